#pragma once

// The per-format decoders behind decode_image, and the checks they share.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "veska/imaging/image.hpp"

namespace veska::imaging::detail {

using DecodeResult = std::expected<DecodedImage, DecodeError>;

DecodeResult decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_exr(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

DecodeError malformed(ImageFormat format, std::string_view detail);

/// Checks a canvas of `frames` pictures against the limits before anything is
/// allocated for it; also refuses empty pictures.
[[nodiscard]] std::expected<void, DecodeError> check_size(ImageFormat format, std::uint64_t width, std::uint64_t height,
                                            std::uint64_t frames, const DecodeLimits& limits);

/// Bytes of one BGRA canvas (the size was checked, so this cannot overflow).
inline std::size_t canvas_bytes(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::size_t>(width) * height * 4;
}

/// A still picture of a checked size with one frame of zeroed pixels, for a
/// decoder to fill (`image.frames[0].bgra`).
inline DecodedImage still_image(ImageFormat format, std::uint32_t width, std::uint32_t height,
                                Orientation orientation = Orientation::TopLeft) {
  DecodedImage image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.orientation = orientation;
  image.frames.resize(1);
  image.frames[0].bgra.resize(canvas_bytes(width, height));
  return image;
}

}  // namespace veska::imaging::detail
