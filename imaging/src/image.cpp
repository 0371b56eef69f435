/*
 * Chooses a decoder for encoded picture bytes and holds the error and limit helpers the decoders
 * share. Bytes of unstated format go through sniff_format, and both decode_image overloads end in
 * one switch that passes bytes and limits on to the format's decoder. Decoders call back into
 * check_size before they allocate pixels and into malformed for their error text. exif_orientation
 * stands apart from that path: the JPEG decoder calls it on saved marker data. No state is kept
 * between calls.
 */
#include "veska/imaging/image.hpp"

#include <cstring>

#include "decoders.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::imaging {

namespace detail {

// Builds messages such as "gif: no frames". The detail is copied into the string, so a caller may
// pass a view of a local buffer, as decode_jpeg does with its error text.
DecodeError malformed(ImageFormat format, std::string_view detail) {
  std::string message(format_name(format));
  message += ": ";
  message += detail;
  return {DecodeErrorKind::Malformed, std::move(message)};
}

// The empty-picture test must come first: a zero side would make the division by pixels * 4 below
// a division by zero.
std::expected<void, DecodeError> check_size(ImageFormat format, std::uint64_t width, std::uint64_t height,
                                            std::uint64_t frames, const DecodeLimits& limits) {
  const std::string name(format_name(format));
  if (width == 0 || height == 0) return std::unexpected(malformed(format, "empty picture"));
  if (width > limits.max_side || height > limits.max_side) {
    return std::unexpected(DecodeError{DecodeErrorKind::TooLarge,
                                       name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                                           " exceeds the side limit of " + std::to_string(limits.max_side)});
  }
  // Both sides are below 2^32 here, so their product fits 64 bits; the frame
  // count is compared by division so that nothing overflows.
  const std::uint64_t pixels = width * height;
  // The first test also keeps pixels * 4 from overflowing in the second. With a limit of
  // 10,000,000 bytes, a 1000 x 1000 picture takes 4,000,000 a frame; the quotient is 2, so two
  // frames pass and three are refused.
  if (pixels > limits.max_decoded_bytes / 4 || frames > limits.max_decoded_bytes / (pixels * 4)) {
    return std::unexpected(DecodeError{DecodeErrorKind::TooLarge,
                                       name + ": " + std::to_string(frames) + " frame(s) of " +
                                           std::to_string(width) + " x " + std::to_string(height) +
                                           " exceed the memory limit of " +
                                           std::to_string(limits.max_decoded_bytes) + " bytes"});
  }
  return {};
}

}  // namespace detail

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Exr: return "exr";
  }
  // Reached only by a value outside the enumerators, so error messages still get a name.
  return "image";
}

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes) {
  // quirn knows the magic numbers of the formats an image value carries;
  // OpenEXR is the one it does not.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x76\x2f\x31\x01", 4) == 0) return ImageFormat::Exr;
  const auto format = quirn::sniff_image_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case quirn::ImageFormat::Png: return ImageFormat::Png;
    case quirn::ImageFormat::Jpeg: return ImageFormat::Jpeg;
    case quirn::ImageFormat::Webp: return ImageFormat::Webp;
    case quirn::ImageFormat::Gif: return ImageFormat::Gif;
    case quirn::ImageFormat::Tiff: return ImageFormat::Tiff;
    case quirn::ImageFormat::Bmp: return ImageFormat::Bmp;
    // A format quirn recognises but this switch does not list counts as unknown, and decode_image
    // then reports UnknownFormat.
    default: return std::nullopt;
  }
}

std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes,
                                                      const DecodeLimits& limits) {
  const auto format = sniff_format(bytes);
  if (!format) return std::unexpected(DecodeError{DecodeErrorKind::UnknownFormat, "unknown image format"});
  return decode_image(bytes, *format, limits);
}

// Takes the format at the caller's word and compares no signature; a mismatch is left for the
// decoder to find, as decode_exr and decode_jpeg do from the leading bytes.
std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                      const DecodeLimits& limits) {
  switch (format) {
    case ImageFormat::Png: return detail::decode_png(bytes, limits);
    case ImageFormat::Jpeg: return detail::decode_jpeg(bytes, limits);
    case ImageFormat::Webp: return detail::decode_webp(bytes, limits);
    case ImageFormat::Gif: return detail::decode_gif(bytes, limits);
    case ImageFormat::Tiff: return detail::decode_tiff(bytes, limits);
    case ImageFormat::Bmp: return detail::decode_bmp(bytes, limits);
    case ImageFormat::Exr: return detail::decode_exr(bytes, limits);
  }
  return std::unexpected(DecodeError{DecodeErrorKind::UnknownFormat, "unknown image format"});
}

namespace {

std::uint32_t read_u16(const std::uint8_t* p, bool little) {
  return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}
// The top byte is widened to unsigned before its shift by 24, since 0x80 or more would not fit a
// signed int there. The caller must have checked that four bytes are readable.
std::uint32_t read_u32(const std::uint8_t* p, bool little) {
  return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

std::optional<Orientation> exif_orientation(std::span<const std::uint8_t> exif) {
  // Accepts the data with or without its "Exif" prefix. Offsets inside count from the byte-order
  // mark, so the prefix has to be cut off before any is used.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  if (exif.size() < 8) return std::nullopt;
  bool little;
  if (exif[0] == 'I' && exif[1] == 'I') {
    little = true;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  if (read_u16(exif.data() + 2, little) != 42) return std::nullopt;
  // Held in 64 bits so that adding 2 to an offset near 2^32 cannot wrap past the bounds check.
  const std::uint64_t directory = read_u32(exif.data() + 4, little);
  if (directory + 2 > exif.size()) return std::nullopt;
  const std::uint32_t entries = read_u16(exif.data() + directory, little);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes each after a two-byte count: with the directory at 8, entry 1 starts at
    // 8 + 2 + 12 = 22.
    const std::uint64_t at = directory + 2 + std::uint64_t{i} * 12;
    if (at + 12 > exif.size()) return std::nullopt;
    const std::uint8_t* entry = exif.data() + at;
    if (read_u16(entry, little) != 0x0112) continue;
    // A SHORT value sits in the first two bytes of the value field.
    if (read_u16(entry + 2, little) != 3) return std::nullopt;
    const std::uint32_t value = read_u16(entry + 8, little);
    // Keeps the cast within the eight orientations. It also means 0 is never returned, which the
    // JPEG decoder relies on to mark "none found".
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<Orientation>(value);
  }
  return std::nullopt;
}

}  // namespace veska::imaging
