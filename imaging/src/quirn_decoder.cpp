/*
 * Turns encoded picture bytes into the decoded frames the quirn component works with, behind its
 * ImageDecoder interface. The installed object forwards each call through an exception guard to
 * one free function for pictures and another for SVG masks. Pictures then split three ways: SVG is
 * rasterised at its own size, a single-frame request for a common format goes to the still-picture
 * decode, and the rest goes to the general decoder. Errors travel back as plain strings, and pixel
 * buffers are moved, not copied, into the result.
 */
#include "veska/imaging/quirn_decoder.hpp"

#include <cmath>
#include <memory>
#include <string_view>

#include "veska/imaging/image.hpp"
#include "veska/imaging/svg.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::imaging {

namespace {

std::expected<quirn::DecodedImage, std::string> decode_svg(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits) {
  const auto document = SvgDocument::parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!document) return std::unexpected(document.error().message);
  const auto size = document->size();
  // Rounded up so that a fractional size still covers the drawing: 24.2 x 10 becomes 25 x 10
  // pixels.
  const double width = std::ceil(size.width), height = std::ceil(size.height);
  // Written as a negated test so that a NaN size fails too. The product is taken in double, where
  // it cannot wrap, at 4 bytes a pixel: 1000 x 500 needs 2,000,000 bytes. This must come before
  // the casts below and before the renderer is asked for pixels.
  if (!(width >= 1 && height >= 1) || width > limits.max_side || height > limits.max_side ||
      width * height * 4 > static_cast<double>(limits.max_decoded_bytes)) {
    return std::unexpected(std::string("svg: the drawing's size is outside the limits"));
  }
  quirn::DecodedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  auto pixels = document->render_bgra(image.width, image.height);
  if (!pixels) return std::unexpected(std::move(pixels.error().message));
  image.frames.push_back({std::move(*pixels), std::chrono::milliseconds(0)});
  return image;
}

// The mask has the size the caller asks for; the drawing's own size plays no part here.
std::expected<std::vector<std::uint8_t>, std::string> render_mask(std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t width, std::uint32_t height) {
  const auto document = SvgDocument::parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!document) return std::unexpected(document.error().message);
  auto mask = document->render_mask(width, height);
  if (!mask) return std::unexpected(std::move(mask.error().message));
  return std::move(*mask);
}

std::expected<quirn::DecodedImage, std::string> decode_any(std::span<const std::uint8_t> bytes,
                                                           quirn::ImageFormat format, const quirn::ImageLimits& asked) {
  DecodeLimits limits;
  limits.max_side = asked.max_side;
  limits.max_decoded_bytes = asked.max_decoded_bytes;
  limits.max_frames = asked.max_frames;
  ImageFormat ours;
  // The two enums are separate types, so each value is mapped by name and their numeric order may
  // differ. SVG leaves here because it has no counterpart in the mapping.
  switch (format) {
    case quirn::ImageFormat::Png: ours = ImageFormat::Png; break;
    case quirn::ImageFormat::Jpeg: ours = ImageFormat::Jpeg; break;
    case quirn::ImageFormat::Webp: ours = ImageFormat::Webp; break;
    case quirn::ImageFormat::Gif: ours = ImageFormat::Gif; break;
    case quirn::ImageFormat::Bmp: ours = ImageFormat::Bmp; break;
    case quirn::ImageFormat::Tiff: ours = ImageFormat::Tiff; break;
    case quirn::ImageFormat::Svg: return decode_svg(bytes, limits);
    case quirn::ImageFormat::Ico: return std::unexpected(std::string("ico: no decoder for this format"));
    case quirn::ImageFormat::Pnm: return std::unexpected(std::string("pnm: no decoder for this format"));
    default: return std::unexpected(std::string("unknown image format"));
  }
  // A still picture (an avatar, a cached thumbnail) takes the one still
  // decode: sniffed, sized from its header, its first frame, upright.
  if (asked.max_frames == 1 && (ours == ImageFormat::Png || ours == ImageFormat::Jpeg ||
                                ours == ImageFormat::Webp || ours == ImageFormat::Gif)) {
    // This call finds the format again from the bytes' signature, so `ours` only decides whether
    // the path is taken. BMP and TIFF stay out of it because that decode refuses them, even for
    // one frame.
    auto still = decode_still_picture(bytes, limits);
    if (!still) return std::unexpected(std::move(still.error().message));
    quirn::DecodedImage image;
    image.width = still->width;
    image.height = still->height;
    image.frames.push_back({std::move(still->bgra), std::chrono::milliseconds(0)});
    return image;
  }
  auto decoded = decode_image(bytes, ours, limits);
  if (!decoded) return std::unexpected(std::move(decoded.error().message));
  quirn::DecodedImage image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.frames.reserve(decoded->frames.size());
  // The frames are moved out of `decoded`, which is not used again; each keeps its delay.
  for (ImageFrame& frame : decoded->frames) image.frames.push_back({std::move(frame.bgra), frame.delay});
  return image;
}

// The component's boundary: the codec libraries and the allocations for
// canvases may throw (out of memory); that is a refused picture too.
template <typename F>
auto catching(F work) -> decltype(work()) {
  // Both kinds of failure end up in the same expected type, so a caller has one error path to
  // handle.
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("image: the decoder failed: ") + e.what());
  }
}

// Holds no state, so the one shared const instance can answer every call.
class Decoder final : public quirn::ImageDecoder {
 public:
  std::expected<std::vector<std::uint8_t>, std::string> render_svg_mask(std::span<const std::uint8_t> bytes,
                                                                       std::uint32_t width,
                                                                       std::uint32_t height) const override {
    return catching([&] { return render_mask(bytes, width, height); });
  }

  std::expected<quirn::DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes, quirn::ImageFormat format,
                                                         const quirn::ImageLimits& limits) const override {
    return catching([&] { return decode_any(bytes, format, limits); });
  }
};

}  // namespace

void install_quirn_image_decoder() { quirn::install_image_decoder(std::make_shared<const Decoder>()); }

}  // namespace veska::imaging
