// PNG through libpng. libpng reports errors by longjmp: every function that
// calls into it with a jump buffer set keeps only trivially destructible
// objects in its own frame, and the buffers it fills are allocated by the
// caller between the calls.

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "decoders.hpp"

namespace veska::imaging {

namespace detail {

namespace {

struct PngReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char error[200];
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, "unexpected end of data");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  if (reader != nullptr) {
    std::strncpy(reader->error, message, sizeof reader->error - 1);
    reader->error[sizeof reader->error - 1] = '\0';
  }
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int orientation;
};

// Reads the header and sets up the BGRA transforms.
bool read_header(png_structp png, png_infop info, PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.orientation = 0;
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif != nullptr) {
    const auto value = exif_orientation({exif, exif_length});
    if (value) header.orientation = static_cast<int>(*value);
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<png_size_t>(header.width) * 4;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

struct PngWriter {
  std::vector<std::uint8_t>* out;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  writer->out->insert(writer->out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

bool write_rows(png_structp png, png_infop info, PngWriter* writer, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, writer, write_bytes, flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Pasted pictures and thumbnails are encoded while the user waits: the
  // fastest deflate level, with each row's filter chosen adaptively.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

DecodeResult decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected(malformed(ImageFormat::Png, "not a PNG file"));
  }
  // The first chunk is the header: its size is checked before libpng sees it
  // (libpng would refuse it too, but only as an unspecific header error).
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    };
    if (auto checked = check_size(ImageFormat::Png, be32(16), be32(20), 1, limits); !checked) {
      return std::unexpected(checked.error());
    }
  }
  PngReader reader{bytes.data(), bytes.size(), 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (png == nullptr) return std::unexpected(malformed(ImageFormat::Png, "cannot create the reader"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(malformed(ImageFormat::Png, "cannot create the reader"));
  }
  png_set_read_fn(png, &reader, read_bytes);
  // libpng itself refuses a header beyond these before it allocates; the
  // ancillary chunk cache and its memory are bounded too.
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
  // Text and the colour profile are never used, yet libpng would inflate each
  // compressed one (up to the limit above, again and again): they are skipped
  // unread.
  static constexpr png_byte k_skipped_chunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, k_skipped_chunks, 5);

  PngHeader header{};
  if (!read_header(png, info, header)) {
    png_destroy_read_struct(&png, &info, nullptr);
    const std::string_view message = reader.error;
    return std::unexpected(malformed(ImageFormat::Png, message.empty() ? "unsupported layout" : message));
  }
  if (auto checked = check_size(ImageFormat::Png, header.width, header.height, 1, limits); !checked) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(checked.error());
  }

  DecodedImage image = still_image(ImageFormat::Png, header.width, header.height,
                                  header.orientation != 0 ? static_cast<Orientation>(header.orientation)
                                                          : Orientation::TopLeft);
  std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = pixels.data() + std::size_t{y} * header.width * 4;
  const bool read = read_rows(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) return std::unexpected(malformed(ImageFormat::Png, reader.error));
  return image;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> bgra,
                                                                 std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX ||
      bgra.size() / 4 / width < height) {
    return std::unexpected(std::string("png: the pixels do not match the size"));
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::on_error, detail::on_warning);
  if (png == nullptr) return std::unexpected(std::string("png: cannot create the writer"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("png: cannot create the writer"));
  }
  std::vector<std::uint8_t> out;
  detail::PngWriter writer{&out};
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(bgra.data() + std::size_t{y} * width * 4);
  }
  const bool written = detail::write_rows(png, info, &writer, width, height, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!written) return std::unexpected(std::string("png: the encoder failed"));
  return out;
}

}  // namespace veska::imaging
