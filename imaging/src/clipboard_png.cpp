/*
 * Maps quirn's format to this module's own, decodes the bytes with `decode_image` and passes the
 * first frame to `encode_png`. The first step that fails ends the call with its message, and no
 * state is kept between calls.
 */
#include "veska/imaging/clipboard_png.hpp"

#include "veska/imaging/image.hpp"

namespace veska::imaging {

std::expected<std::vector<std::uint8_t>, std::string> clipboard_png(std::span<const std::uint8_t> bytes,
                                                                    quirn::ImageFormat format) {
  ImageFormat ours;
  switch (format) {
    case quirn::ImageFormat::Png: ours = ImageFormat::Png; break;
    case quirn::ImageFormat::Jpeg: ours = ImageFormat::Jpeg; break;
    case quirn::ImageFormat::Webp: ours = ImageFormat::Webp; break;
    case quirn::ImageFormat::Gif: ours = ImageFormat::Gif; break;
    case quirn::ImageFormat::Bmp: ours = ImageFormat::Bmp; break;
    case quirn::ImageFormat::Tiff: ours = ImageFormat::Tiff; break;
    case quirn::ImageFormat::Ico: return std::unexpected(std::string("Image format Ico has no decoder equivalent"));
    case quirn::ImageFormat::Pnm: return std::unexpected(std::string("Image format Pnm has no decoder equivalent"));
    case quirn::ImageFormat::Svg: return std::unexpected(std::string("Image format Svg has no decoder equivalent"));
    // Returning here means `ours` is set on every path that reaches the decoder.
    default: return std::unexpected(std::string("Unknown image format has no decoder equivalent"));
  }
  // Only the memory bounds this decode: the sides may be as large as it allows.
  DecodeLimits limits;
  limits.max_side = 0xFFFFFFFFu;
  limits.max_decoded_bytes = k_clipboard_decode_limit;
  auto decoded = decode_image(bytes, ours, limits);
  if (!decoded) return std::unexpected("Failed to decode image for PNG conversion: " + decoded.error().message);
  // Relies on a successful decode holding at least one frame. Its pixels are already the
  // straight-alpha BGRA that the encoder takes, so nothing is converted in between.
  auto png = encode_png(decoded->frames.front().bgra, decoded->width, decoded->height);
  if (!png) return std::unexpected("Failed to encode PNG: " + png.error());
  return std::move(*png);
}

}  // namespace veska::imaging
