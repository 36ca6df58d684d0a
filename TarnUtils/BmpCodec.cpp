// BMP reading and writing. (Decoder to be completed.)
#include "BmpCodec.h"

namespace TarnUtils {

void DecodeBmp(const std::uint8_t*, std::size_t, TBitmap&) {
  throw ImageError("BMP reading is not available yet");
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap&) {
  throw ImageError("BMP writing is not available yet");
}

}  // namespace TarnUtils
