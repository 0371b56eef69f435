// The Windows build has no OpenEXR: an EXR file is refused as a picture its
// decoder cannot take, before any of its bytes are read.

#include "decoders.hpp"

namespace veska::imaging::detail {

DecodeResult decode_exr(std::span<const std::uint8_t>, const DecodeLimits&) {
  return std::unexpected(malformed(ImageFormat::Exr, "unsupported on Windows"));
}

}  // namespace veska::imaging::detail
