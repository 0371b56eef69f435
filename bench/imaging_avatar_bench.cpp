// The pictures of a profile photo. The avatar square of a 4,000 × 3,000
// photograph (decoded upright, the opening square of 77 % cut out, scaled to
// 512 × 512 with the triangle filter and encoded at quality 92) next to a
// plain libjpeg-turbo decode and encode of the same photograph in the same
// run: target at most 1.5 times. The backdrop of a 512 × 512 avatar
// (decoded, scaled, blurred, faded, encoded): target at most 20 ms. The saved
// QR picture of a 300-byte text: target at most 2 ms.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "veska/imaging/avatar_pictures.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/qr_image.hpp"
#include "imaging_bench_pictures.hpp"

namespace {

std::vector<std::uint8_t> photograph_jpeg(std::uint32_t width, std::uint32_t height) {
  return veska::imaging_bench::photograph_jpeg(width, height, 5);
}

const std::vector<std::uint8_t>& photograph() {
  static const std::vector<std::uint8_t> jpeg = photograph_jpeg(4000, 3000);
  return jpeg;
}

veska::imaging::DecodeLimits photo_limits() {
  veska::imaging::DecodeLimits limits;
  limits.max_decoded_bytes = std::uint64_t{128} << 20;
  return limits;
}

void BM_CropAvatar(benchmark::State& state) {
  const std::vector<std::uint8_t>& jpeg = photograph();
  for (auto _ : state) {
    const auto picture = veska::imaging::decode_still_picture(jpeg, photo_limits());
    // The square the crop dialog opens with: 77 % of the shorter side, centred.
    const auto side = static_cast<std::uint32_t>(0.77 * std::min(picture->width, picture->height));
    auto avatar = veska::imaging::crop_avatar(*picture, (picture->width - side) / 2, (picture->height - side) / 2, side);
    benchmark::DoNotOptimize(avatar->data());
  }
}
BENCHMARK(BM_CropAvatar)->Name("BM_CropAvatar/4000x3000")->Unit(benchmark::kMillisecond);

void BM_PlainJpegDecodeEncode(benchmark::State& state) {
  const std::vector<std::uint8_t>& jpeg = photograph();
  for (auto _ : state) {
    std::vector<std::uint8_t> pixels;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::uint32_t width = info.output_width, height = info.output_height;
    pixels.resize(std::size_t{width} * height * 4);
    while (info.output_scanline < height) {
      JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * width * 4;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    jpeg_compress_struct out{};
    jpeg_error_mgr out_error{};
    out.err = jpeg_std_error(&out_error);
    jpeg_create_compress(&out);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &bytes, &size);
    out.image_width = width;
    out.image_height = height;
    out.input_components = 4;
    out.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, 92, TRUE);
    jpeg_start_compress(&out, TRUE);
    while (out.next_scanline < height) {
      JSAMPROW row = pixels.data() + std::size_t{out.next_scanline} * width * 4;
      jpeg_write_scanlines(&out, &row, 1);
    }
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    benchmark::DoNotOptimize(bytes);
    std::free(bytes);
  }
}
BENCHMARK(BM_PlainJpegDecodeEncode)->Name("BM_PlainJpegDecodeEncode/4000x3000")->Unit(benchmark::kMillisecond);

void BM_ProfileBackdrop(benchmark::State& state) {
  static const std::vector<std::uint8_t> avatar = photograph_jpeg(512, 512);
  for (auto _ : state) {
    const auto photo = veska::imaging::decode_still_picture(avatar, photo_limits());
    auto backdrop = veska::imaging::profile_backdrop(*photo);
    benchmark::DoNotOptimize(backdrop->data());
  }
}
BENCHMARK(BM_ProfileBackdrop)->Unit(benchmark::kMillisecond);

void BM_RenderQrPng(benchmark::State& state) {
  std::string text;
  while (text.size() < 300) text += "ж";
  const auto code = veska::imaging::encode_qr(text);
  for (auto _ : state) {
    auto png = veska::imaging::render_qr_png(*code);
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["modules"] = code->size();
}
BENCHMARK(BM_RenderQrPng)->Unit(benchmark::kMicrosecond);

}  // namespace
