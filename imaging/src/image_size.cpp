// Picture sizes from headers alone: no pixel is decoded, so a size can be
// read from a file of any size at the cost of a few bytes. Each reader checks
// every offset against the bytes it has.

#include <webp/decode.h>

#include <cstring>

#include "veska/imaging/image.hpp"

namespace veska::imaging {

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// These four readers check no bounds; each caller compares the size first. Bytes are widened to
// unsigned before shifting, so a high top byte cannot touch a sign bit.
std::uint32_t big16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t big32(const std::uint8_t* p) { return big16(p) << 16 | big16(p + 2); }
std::uint32_t little16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
std::uint32_t little32(const std::uint8_t* p) { return little16(p + 2) << 16 | little16(p); }

std::optional<Size> png_size(std::span<const std::uint8_t> bytes) {
  // IHDR must be the first chunk: 8 signature bytes and a 4-byte length put its name at 12, and
  // width and height follow at 16 and 20, ending at byte 24.
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  return Size{big32(bytes.data() + 16), big32(bytes.data() + 20)};
}

std::optional<Size> gif_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10) return std::nullopt;
  // This is the logical screen, the same canvas decode_gif composes on, not the size of the first
  // frame.
  return Size{little16(bytes.data() + 6), little16(bytes.data() + 8)};
}

// Steps from segment to segment, starting past the two-byte start marker, until a frame header
// turns up. For example, FF C0 00 11 08 01 E0 02 80 gives 640 x 480.
std::optional<Size> jpeg_size(std::span<const std::uint8_t> bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xff) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xff) {
      ++at;  // fill byte
      continue;
    }
    // These markers stand alone with no length field, so reading one here would take the next
    // marker for a length.
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the step
    // of 2 + length.
    const std::size_t length = big16(bytes.data() + at + 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the frame range but do not start a frame.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (at + 9 > bytes.size() || length < 7) return std::nullopt;
      // Height is stored before width, so the two are read in swapped order.
      return Size{big16(bytes.data() + at + 7), big16(bytes.data() + at + 5)};
    }
    // Compressed data or the end of the picture came before any frame header, and the segment walk
    // cannot go on through it.
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<Size> webp_size(std::span<const std::uint8_t> bytes) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0) return std::nullopt;
  return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<Size> bmp_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 26) return std::nullopt;
  const std::uint32_t header = little32(bytes.data() + 14);
  // The 12-byte header stores 16-bit sides; headers of 40 bytes or more store signed 32-bit ones.
  if (header == 12) return Size{little16(bytes.data() + 18), little16(bytes.data() + 20)};
  if (header < 40) return std::nullopt;
  const auto width = static_cast<std::int32_t>(little32(bytes.data() + 18));
  const auto height = static_cast<std::int32_t>(little32(bytes.data() + 22));
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (width < 0 || height == INT32_MIN) return std::nullopt;
  // A negative height marks rows stored top-down.
  return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

std::optional<Size> tiff_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const bool little = bytes[0] == 'I';
  auto u16 = [&](std::size_t at) { return little ? little16(bytes.data() + at) : big16(bytes.data() + at); };
  auto u32 = [&](std::size_t at) { return little ? little32(bytes.data() + at) : big32(bytes.data() + at); };
  const std::uint64_t directory = u32(4);
  if (directory + 2 > bytes.size()) return std::nullopt;
  const std::uint32_t entries = u16(directory);
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // The walk does not stop once both sides are found: a repeated tag overwrites the earlier value,
  // and a directory cut short yields no size at all.
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directory + 2 + std::uint64_t{i} * 12;
    if (at + 12 > bytes.size()) return std::nullopt;
    const std::uint32_t tag = u16(at);
    if (tag != 256 && tag != 257) continue;
    const std::uint32_t type = u16(at + 2);
    std::uint32_t value = 0;
    // A 16-bit value fills the first half of the four-byte field. Read as 32 bits in a big-endian
    // file, 640 would come out as 640 * 65536.
    if (type == 3) {
      value = u16(at + 8);
    } else if (type == 4) {
      value = u32(at + 8);
    } else {
      return std::nullopt;
    }
    (tag == 256 ? width : height) = value;
  }
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

}  // namespace

// Sides are given as stored, with no orientation applied. OpenEXR has no reader here, so such a
// file yields nullopt, as does a zero side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_size(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_format(bytes);
  if (!format) return std::nullopt;
  std::optional<Size> size;
  switch (*format) {
    case ImageFormat::Png:
      size = png_size(bytes);
      break;
    case ImageFormat::Jpeg:
      size = jpeg_size(bytes);
      break;
    case ImageFormat::Gif:
      size = gif_size(bytes);
      break;
    case ImageFormat::Webp:
      size = webp_size(bytes);
      break;
    case ImageFormat::Bmp:
      size = bmp_size(bytes);
      break;
    case ImageFormat::Tiff:
      size = tiff_size(bytes);
      break;
    case ImageFormat::Exr:
      break;
  }
  if (!size || size->first == 0 || size->second == 0) return std::nullopt;
  return size;
}

}  // namespace veska::imaging
