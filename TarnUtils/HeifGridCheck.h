// Whether the grid of an AVIF or HEIC file covers its picture, read from the file's own boxes.
//
// A grid image is put together from tile images pasted row by row into a picture of the size
// the grid's record gives: each tile at the right of the one before (by its own width), each
// row below the one before (by its tiles' height). libheif allocates the picture and pastes
// the tiles without checking that they cover it, so a file whose tiles fall short leaves part
// of the picture as whatever the memory held before. Its public interface shows neither the
// tiles nor their sizes, hence this reader of just the boxes the check needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TarnUtils {

// "" when the file's primary image (and an auxiliary image of it, such as its alpha) is no
// grid, or is a grid whose tiles number its rows times its columns, share one height in each
// row, and cover its size; else what is wrong, as a short phrase ("its grid's tiles ...").
// Boxes that cannot be read before a grid is found give "" (the decoder refuses the file or
// it has no grid); a grid whose layout cannot be read is refused. A grid whose record gives a
// side of `decoderLimit` or more is left to the decoder, which refuses it by that limit
// before it pastes anything. Reads nothing outside `data`.
std::string HeifGridProblem(const std::uint8_t* data, std::size_t size,
                            std::uint64_t decoderLimit = UINT64_MAX);

}  // namespace TarnUtils
