// Bounds-checked reads of a TIFF structure (a TIFF file, an EXIF record) in its own byte
// order, and writes of numbers in a given order: what the EXIF walk (ImageMetadata.cpp) and
// the TIFF EXIF copier (TiffExif.cpp) share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TarnUtils {

// Reads of a TIFF structure in its own byte order; every access is checked against its
// length.
class TiffBytes {
 public:
  TiffBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // False unless the data start with a TIFF header ("II*\0" or "MM\0*") and an offset.
  bool ReadHeader() {
    if (size_ < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I')
      big_ = false;
    else if (data_[0] == 'M' && data_[1] == 'M')
      big_ = true;
    else
      return false;
    return U16(2) == 42;
  }
  bool Has(std::uint64_t at, std::uint64_t count) const {
    return at <= size_ && count <= size_ - at;
  }
  // The caller has checked Has(at, 2) or Has(at, 4).
  std::uint32_t U16(std::uint64_t at) const {
    const std::uint8_t* p = data_ + at;
    return big_ ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
  }
  std::uint32_t U32(std::uint64_t at) const {
    return big_ ? U16(at) << 16 | U16(at + 2) : U16(at + 2) << 16 | U16(at);
  }
  bool Big() const { return big_; }
  std::size_t Size() const { return size_; }
  // The caller has checked Has(at, ...).
  const std::uint8_t* At(std::uint64_t at) const { return data_ + at; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool big_ = false;
};

inline void PutTiff16(std::uint8_t* p, std::uint32_t v, bool big) {
  if (big) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
  } else {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
  }
}
inline void PutTiff32(std::uint8_t* p, std::uint32_t v, bool big) {
  PutTiff16(p + (big ? 0 : 2), v >> 16, big);
  PutTiff16(p + (big ? 2 : 0), v & 0xFFFF, big);
}

}  // namespace TarnUtils
