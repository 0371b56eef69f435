// The one decode of a still picture chosen by the user or sent by a server:
// recognised by its signature, its size checked from the header before the
// decoder allocates anything, its first frame only, turned upright.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "veska/imaging/image.hpp"

namespace veska::imaging {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// The picture formats that are recognised only to be refused by name.
bool other_picture_format(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv)) return true;  // TIFF
  if (starts_with(bytes, "DDS "sv) || starts_with(bytes, "BM"sv)) return true;
  if (starts_with(bytes, "\0\0\1\0"sv)) return true;  // ICO
  if (starts_with(bytes, "#?RADIANCE"sv) || starts_with(bytes, "#?RGBE"sv)) return true;
  if (starts_with(bytes, "ftyp"sv, 4) && (starts_with(bytes, "avif"sv, 8) || starts_with(bytes, "avis"sv, 8))) {
    return true;
  }
  if (starts_with(bytes, "\x76\x2f\x31\x01"sv) || starts_with(bytes, "qoif"sv) || starts_with(bytes, "farbfeld"sv)) {
    return true;
  }
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';  // PNM family
}

std::optional<ImageFormat> still_format(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF89a"sv) || starts_with(bytes, "GIF87a"sv)) return ImageFormat::Gif;
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::Webp;
  return std::nullopt;
}

StillPictureFailure failure(StillPictureError kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace

std::expected<Bitmap, StillPictureFailure> decode_still_picture(std::span<const std::uint8_t> bytes,
                                                                const DecodeLimits& limits) {
  const auto format = still_format(bytes);
  if (!format) {
    if (other_picture_format(bytes)) {
      return std::unexpected(failure(StillPictureError::OtherFormat, "picture of a format not accepted here"));
    }
    return std::unexpected(failure(StillPictureError::Unrecognised, "unknown image format"));
  }
  // The header's size decides before the decoder runs; a header the reader
  // cannot make out is left to the decoder, which checks the same limits.
  const auto size = read_size(bytes);
  if (size) {
    const auto [width, height] = *size;
    if (width > limits.max_side || height > limits.max_side) {
      return std::unexpected(failure(StillPictureError::TooLarge, std::string(format_name(*format)) + ": " +
                                                                      std::to_string(width) + " x " +
                                                                      std::to_string(height) + " over the side limit"));
    }
    if (std::uint64_t{width} * height * 4 > limits.max_decoded_bytes) {
      return std::unexpected(failure(StillPictureError::TooManyPixels,
                                     std::string(format_name(*format)) + ": " + std::to_string(width) + " x " +
                                         std::to_string(height) + " over the memory limit"));
    }
  }
  DecodeLimits first_frame = limits;
  first_frame.max_frames = 1;
  auto decoded = decode_image(bytes, *format, first_frame);
  if (!decoded) {
    // Past the header's checks only the decoder's own working memory (a
    // GIF's canvas larger than the picture) can be too much.
    const StillPictureError kind = decoded.error().kind != DecodeErrorKind::TooLarge ? StillPictureError::Malformed
                                   : size ? StillPictureError::TooManyPixels
                                          : StillPictureError::TooLarge;
    return std::unexpected(failure(kind, std::move(decoded.error().message)));
  }
  if (decoded->width == 0 || decoded->height == 0 || decoded->frames.empty()) {
    return std::unexpected(failure(StillPictureError::Malformed, "empty picture"));
  }
  Bitmap picture{decoded->width, decoded->height, std::move(decoded->frames.front().bgra)};
  return apply_orientation(std::move(picture), decoded->orientation);
}

}  // namespace veska::imaging
