// BMP: a small reader of our own for the uncompressed forms (1, 4, 8, 16,
// 24 and 32 bits, with or without bit-field masks, bottom-up or top-down)
// and the 24-bit writer that the Windows clipboard's bitmap format needs.

#include <bit>
#include <cstring>

#include "decoders.hpp"

namespace veska::imaging {

namespace detail {

namespace {

// Low byte first. Neither reader checks bounds, so each caller must already have proved that the
// bytes exist.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up
  // 24 bits as an int would land in the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// One colour channel given by a bit mask, scaled to eight bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // Derives shift and maximum from the mask: 0x03e0 has five trailing zeros, so shift is 5 and max
  // is 0x03e0 >> 5 = 31.
  static Channel of(std::uint32_t mask) {
    Channel channel;
    channel.mask = mask;
    // A zero mask means the channel is absent. Returning here avoids a shift by 32, and `read`
    // tests the mask again before it would divide by a zero max.
    if (mask == 0) return channel;
    channel.shift = std::countr_zero(mask);
    channel.max = mask >> channel.shift;
    return channel;
  }
  // Scales the masked bits so that a full field gives 255. With mask 0x03e0, value 0x0200 holds
  // 16, and 16 × 255 / 31 = 131. `absent` is the result when the file has no such channel.
  std::uint8_t read(std::uint32_t value, std::uint8_t absent) const {
    if (mask == 0) return absent;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
  }
};

constexpr std::uint32_t k_rgb = 0;
constexpr std::uint32_t k_bitfields = 3;
constexpr std::uint32_t k_alpha_bitfields = 6;

}  // namespace

DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  // 26 bytes are the 14-byte file header plus the smallest information header of 12, which covers
  // the fixed reads below up to offset 25. Longer headers have their own length check.
  if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::unexpected(malformed(ImageFormat::Bmp, "not a BMP file"));
  }
  const std::uint32_t pixel_offset = u32_at(bytes, 10);
  const std::uint32_t header_size = u32_at(bytes, 14);
  // 64 bits wide, so that negating a height of -2147483648 further down does not overflow.
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = k_rgb, colors_used = 0;
  std::size_t palette_entry = 4;
  // The 12-byte header stores unsigned 16-bit sides, so its height is never negative, and its
  // palette entries take three bytes instead of four.
  if (header_size == 12) {
    width = u16_at(bytes, 18);
    height = u16_at(bytes, 20);
    bits = u16_at(bytes, 24);
    palette_entry = 3;
  } else if (header_size >= 40 && header_size <= 124 && bytes.size() >= 14 + std::size_t{header_size}) {
    width = static_cast<std::int32_t>(u32_at(bytes, 18));
    height = static_cast<std::int32_t>(u32_at(bytes, 22));
    bits = u16_at(bytes, 28);
    compression = u32_at(bytes, 30);
    colors_used = u32_at(bytes, 46);
  } else {
    return std::unexpected(malformed(ImageFormat::Bmp, "unsupported header"));
  }
  // A negative height marks rows stored top first. The sign is remembered here and removed before
  // the size check, which takes unsigned sides.
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width < 0) return std::unexpected(malformed(ImageFormat::Bmp, "negative width"));
  if (auto checked = check_size(ImageFormat::Bmp, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                1, limits);
      !checked) {
    return std::unexpected(checked.error());
  }
  if (compression != k_rgb && compression != k_bitfields && compression != k_alpha_bitfields) {
    return std::unexpected(malformed(ImageFormat::Bmp, "compressed bitmaps are not supported"));
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::unexpected(malformed(ImageFormat::Bmp, "unsupported bit depth"));
  }

  // Masks: in the header from version 3 on, or right after a 40-byte header.
  Channel red, green, blue, alpha;
  if (compression == k_bitfields || compression == k_alpha_bitfields) {
    if (bits != 16 && bits != 32) return std::unexpected(malformed(ImageFormat::Bmp, "bit fields need 16 or 32 bits"));
    // The fourth mask occupies bytes 66 to 69, which belong to the header only when it has at
    // least 56 bytes (14 + 56 = 70). Otherwise alpha keeps its zero mask and every pixel reads as
    // opaque.
    const bool with_alpha = compression == k_alpha_bitfields || header_size >= 56;
    // A 40-byte header guarantees only 54 bytes, so the masks behind it need this check. They
    // start at 54 (14 + 40) whether they follow the header or lie inside a longer one.
    if (bytes.size() < 54 + (with_alpha ? 16u : 12u)) return std::unexpected(malformed(ImageFormat::Bmp, "truncated"));
    red = Channel::of(u32_at(bytes, 54));
    green = Channel::of(u32_at(bytes, 58));
    blue = Channel::of(u32_at(bytes, 62));
    if (with_alpha) alpha = Channel::of(u32_at(bytes, 66));
  } else if (bits == 16) {
    // Five bits a channel. The top bit is ignored, and alpha stays absent.
    red = Channel::of(0x7c00);
    green = Channel::of(0x03e0);
    blue = Channel::of(0x001f);
  } else if (bits == 32) {
    // Uncompressed 32-bit rows carry an unused fourth byte (often zero), so
    // they are opaque; only bit fields name an alpha channel.
    red = Channel::of(0x00ff0000);
    green = Channel::of(0x0000ff00);
    blue = Channel::of(0x000000ff);
  }

  std::vector<std::uint8_t> palette;  // BGRA
  if (bits <= 8) {
    // Zero colours used means a full palette, 16 entries at 4 bits. A larger count than the depth
    // can index is capped.
    const std::size_t count = colors_used != 0 ? std::min<std::uint32_t>(colors_used, 1u << bits) : 1u << bits;
    const std::size_t start = 14 + std::size_t{header_size} +
                              (compression == k_bitfields && header_size == 40 ? 12 : 0);
    if (start + count * palette_entry > bytes.size()) {
      return std::unexpected(malformed(ImageFormat::Bmp, "truncated palette"));
    }
    // Sized for every index the depth can express, not just for `count`, so a pixel naming a
    // missing entry stays inside the buffer and gets transparent black.
    palette.resize(std::size_t{1} << bits << 2, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = bytes.data() + start + i * palette_entry;
      palette[i * 4] = entry[0];
      palette[i * 4 + 1] = entry[1];
      palette[i * 4 + 2] = entry[2];
      palette[i * 4 + 3] = 255;
    }
  }

  const auto columns = static_cast<std::uint32_t>(width);
  const auto rows = static_cast<std::uint32_t>(height);
  // Rows are padded to whole 32-bit words: 5 columns of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const std::uint64_t stride = (std::uint64_t{bits} * columns + 31) / 32 * 4;
  // The offset is compared first so that the subtraction cannot wrap. Passing this means every row
  // lies within the file, and the loop below reads without further checks.
  if (pixel_offset > bytes.size() || stride * rows > bytes.size() - pixel_offset) {
    return std::unexpected(malformed(ImageFormat::Bmp, "truncated pixel data"));
  }

  DecodedImage image = still_image(ImageFormat::Bmp, columns, rows);
  std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Output is top-down, so a bottom-up file of 3 rows fills y = 0 from stored row 2.
    const std::uint8_t* source = bytes.data() + pixel_offset + stride * (top_down ? y : rows - 1 - y);
    std::uint8_t* out = pixels.data() + std::size_t{y} * columns * 4;
    for (std::uint32_t x = 0; x < columns; ++x, out += 4) {
      if (bits <= 8) {
        const std::uint32_t bit = x * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives bit 8, so byte 1
        // shifted by 4, and x = 3 takes the low half of the same byte.
        const std::uint32_t index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        std::memcpy(out, palette.data() + std::size_t{index} * 4, 4);
      } else if (bits == 24) {
        out[0] = source[x * 3];
        out[1] = source[x * 3 + 1];
        out[2] = source[x * 3 + 2];
        out[3] = 255;
      } else {
        const std::uint32_t value = bits == 16 ? source[x * 2] | (source[x * 2 + 1] << 8)
                                               : source[x * 4] | (source[x * 4 + 1] << 8) |
                                                     (source[x * 4 + 2] << 16) |
                                                     (std::uint32_t{source[x * 4 + 3]} << 24);
        out[0] = blue.read(value, 0);
        out[1] = green.read(value, 0);
        out[2] = red.read(value, 0);
        out[3] = alpha.read(value, 255);
      }
    }
  }
  return image;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, std::string> encode_bmp24(std::span<const std::uint8_t> bgra,
                                                                   std::uint32_t width, std::uint32_t height) {
  // Dividing the buffer size avoids overflow in width × height × 4; zero sides are rejected before
  // the division. A longer buffer is accepted and its tail ignored.
  if (width == 0 || height == 0 || bgra.size() / 4 / width < height) {
    return std::unexpected(std::string("bmp: the pixels do not match the size"));
  }
  const std::uint64_t stride = (std::uint64_t{width} * 3 + 3) / 4 * 4;
  const std::uint64_t pixel_bytes = stride * height;
  const std::uint64_t file_size = 54 + pixel_bytes;
  // The header's sides are signed: a height above 0x7fffffff would read back as negative, meaning
  // top-down.
  if (width > 0x7fffffff || height > 0x7fffffff || file_size > 0xffffffff) {
    return std::unexpected(std::string("bmp: the picture is too large for the format"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(file_size));
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  // The field order is the file layout: 14 bytes of file header, then the information header from
  // its own size, 40, onwards. `decode_bmp` reads the same offsets.
  out.push_back('B');
  out.push_back('M');
  put32(static_cast<std::uint32_t>(file_size));
  put32(0);
  put32(54);
  put32(40);
  put32(width);
  put32(height);  // positive: bottom row first
  put16(1);
  put16(24);
  put32(0);
  put32(static_cast<std::uint32_t>(pixel_bytes));
  put32(2835);  // 72 dpi
  put32(2835);
  put32(0);
  put32(0);
  // The test precedes the decrement, so the unsigned counter still handles row 0 and then stops.
  for (std::uint32_t row = height; row-- > 0;) {
    const std::uint8_t* source = bgra.data() + std::size_t{row} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      out.push_back(source[x * 4]);
      out.push_back(source[x * 4 + 1]);
      out.push_back(source[x * 4 + 2]);
    }
    // Fills the row up to the stride: width 5 has 15 colour bytes and gets one zero, width 4 gets
    // none.
    for (std::uint64_t pad = std::uint64_t{width} * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

}  // namespace veska::imaging
