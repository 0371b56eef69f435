// JPEG encoding through libjpeg-turbo, straight from BGRA rows (the encoder
// skips the fourth byte). Like the decoder, the error manager's exit jumps
// back into the one function that set it, whose frame holds only trivially
// destructible objects besides the output buffer libjpeg allocates.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "veska/imaging/image.hpp"

namespace veska::imaging {

namespace {

struct EncodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_encode_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<EncodeError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

bool compress(jpeg_compress_struct& info, EncodeError& error, const std::uint8_t* pixels, std::uint32_t width,
              std::uint32_t height, int quality, unsigned char** output, unsigned long* size) {
  if (setjmp(error.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, output, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * 4;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels + std::size_t{info.next_scanline} * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> bgra,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int quality) {
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      bgra.size() != std::size_t{width} * height * 4) {
    return std::unexpected(std::string("jpeg: bad picture size"));
  }
  jpeg_compress_struct info{};
  EncodeError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_encode_exit;
  unsigned char* output = nullptr;
  unsigned long size = 0;
  const bool done = compress(info, error, bgra.data(), width, height, std::clamp(quality, 1, 100), &output, &size);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes;
  if (done) bytes.assign(output, output + size);
  std::free(output);
  if (!done) return std::unexpected("jpeg: " + std::string(error.message));
  return bytes;
}

}  // namespace veska::imaging
