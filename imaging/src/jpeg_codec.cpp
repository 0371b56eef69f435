// JPEG through libjpeg-turbo. Its error manager's exit is replaced by a
// longjmp back into the calling function, which, like the PNG reader, keeps
// only trivially destructible objects in the frames the jump crosses. A file
// that ends early is an error here, not a picture padded with grey.
// A progressive file may repeat its scans (libjpeg only warns about that),
// each costing a pass over every coefficient: a progress monitor counts the
// scans and refuses the file past a fixed number.

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "decoders.hpp"

namespace veska::imaging::detail {

namespace {

// Ordinary progressive files have about a dozen scans.
constexpr int k_max_scans = 1000;

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Called by libjpeg while it reads the data (at each scan and between rows);
// leaves through the error jump like any other error.
void on_progress(j_common_ptr info) {
  if (info->is_decompressor == 0) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= k_max_scans) return;
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::snprintf(error->message, sizeof error->message, "more than %d scans", k_max_scans);
  std::longjmp(error->jump, 1);
}

void on_message(j_common_ptr info, int level) {
  // Level -1 is a warning about damaged data; running out of data is the one
  // that would otherwise hand back a half-grey picture.
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) on_exit(info);
}

struct JpegHeader {
  JDIMENSION width;
  JDIMENSION height;
  int orientation;
  bool cmyk;
  bool inverted_cmyk;
};

bool read_header(jpeg_decompress_struct& info, JpegError& error, const std::uint8_t* data, std::size_t size,
                 JpegHeader& header) {
  if (setjmp(error.jump)) return false;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&info, TRUE);
  header.width = info.image_width;
  header.height = info.image_height;
  header.orientation = 0;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const auto value = exif_orientation({marker->data, marker->data_length});
    if (value) {
      header.orientation = static_cast<int>(*value);
      break;
    }
  }
  header.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  header.inverted_cmyk = header.cmyk && info.saw_Adobe_marker;
  info.out_color_space = header.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  return true;
}

// The smallest scale of eighths whose output still covers the wanted size.
bool choose_scale(jpeg_decompress_struct& info, JpegError& error, const DecodeLimits& limits, JpegHeader& header) {
  if (setjmp(error.jump)) return false;
  if (limits.jpeg_at_least_width == 0 && limits.jpeg_at_least_height == 0) return true;
  for (unsigned eighths = 1; eighths < 8; ++eighths) {
    const std::uint64_t width = (std::uint64_t{header.width} * eighths + 7) / 8;
    const std::uint64_t height = (std::uint64_t{header.height} * eighths + 7) / 8;
    if (width >= limits.jpeg_at_least_width && height >= limits.jpeg_at_least_height) {
      info.scale_num = eighths;
      info.scale_denom = 8;
      jpeg_calc_output_dimensions(&info);
      header.width = info.output_width;
      header.height = info.output_height;
      return true;
    }
  }
  return true;
}

bool read_pixels(jpeg_decompress_struct& info, JpegError& error, std::uint8_t* pixels, std::size_t stride) {
  if (setjmp(error.jump)) return false;
  jpeg_start_decompress(&info);
  if (info.output_components != 4) return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + std::size_t{info.output_scanline} * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool create(jpeg_decompress_struct& info, JpegError& error) {
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_exit;
  error.manager.emit_message = on_message;
  error.message[0] = '\0';
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  return true;
}

}  // namespace

DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() < 3 || bytes[0] != 0xff || bytes[1] != 0xd8) {
    return std::unexpected(malformed(ImageFormat::Jpeg, "not a JPEG file"));
  }
  jpeg_decompress_struct info{};
  JpegError error{};
  if (!create(info, error)) return std::unexpected(malformed(ImageFormat::Jpeg, error.message));
  // Progressive files keep every coefficient in memory; bound that as well.
  info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limits.max_decoded_bytes, 1ull << 40));
  jpeg_progress_mgr progress{};
  progress.progress_monitor = on_progress;
  info.progress = &progress;

  JpegHeader header{};
  if (!read_header(info, error, bytes.data(), bytes.size(), header)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(malformed(ImageFormat::Jpeg, error.message));
  }
  if (auto checked = check_size(ImageFormat::Jpeg, header.width, header.height, 1, limits); !checked) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(checked.error());
  }
  if (!choose_scale(info, error, limits, header)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(malformed(ImageFormat::Jpeg, error.message));
  }
  if (auto checked = check_size(ImageFormat::Jpeg, header.width, header.height, 1, limits); !checked) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(checked.error());
  }
  DecodedImage image = still_image(ImageFormat::Jpeg, header.width, header.height,
                                  header.orientation != 0 ? static_cast<Orientation>(header.orientation)
                                                          : Orientation::TopLeft);
  std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
  const bool read = read_pixels(info, error, pixels.data(), std::size_t{header.width} * 4);
  jpeg_destroy_decompress(&info);
  if (!read) {
    return std::unexpected(malformed(ImageFormat::Jpeg, error.message[0] != '\0' ? error.message : "bad layout"));
  }
  if (header.cmyk) {
    // Turn CMYK (stored inverted by Adobe's writers) into BGRA in place.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
      if (!header.inverted_cmyk) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      pixels[i] = static_cast<std::uint8_t>(y * k / 255);
      pixels[i + 1] = static_cast<std::uint8_t>(m * k / 255);
      pixels[i + 2] = static_cast<std::uint8_t>(c * k / 255);
      pixels[i + 3] = 255;
    }
  }
  return image;
}

}  // namespace veska::imaging::detail
