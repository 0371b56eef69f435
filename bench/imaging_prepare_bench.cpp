// A picked 4,000 × 3,000 photograph stored turned (EXIF orientation 6)
// prepared for sending: copied, decoded, turned upright, its 2,048 upload copy
// and 768 preview made and encoded at quality 85, and hashed, next to a plain
// libjpeg-turbo decode of the same file to BGRA. Target: preparing costs at
// most 2.5 times the plain decode.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/imaging/image.hpp"
#include "imaging_bench_pictures.hpp"

namespace {

namespace fs = std::filesystem;

// The photograph, stored turned as a camera held upright would store it.
std::vector<std::uint8_t> photograph_jpeg() {
  std::vector<std::uint8_t> jpeg = veska::imaging_bench::photograph_jpeg(4000, 3000, 3);
  // EXIF orientation 6: stored turned a quarter to the left.
  const std::vector<std::uint8_t> segment = {0xff, 0xe1, 0, 34, 'E', 'x', 'i', 'f', 0,    0, 'I', 'I',
                                             42,   0,    8, 0,  0,   0,   1,   0,   0x12, 1, 3,   0,
                                             1,    0,    0, 0,  6,   0,   0,   0,   0,    0, 0,   0};
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("veska-prepare-bench-" + std::to_string(::getpid()));
  fs::path picked = folder / "photo.jpg";
  std::vector<std::uint8_t> jpeg = photograph_jpeg();
  Fixture() {
    fs::create_directories(folder);
    std::ofstream(picked, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_PlainJpegDecode(benchmark::State& state) {
  const std::vector<std::uint8_t>& jpeg = fixture().jpeg;
  for (auto _ : state) {
    // A fresh picture each time, as a decoder hands back (the preparation
    // too decodes into new memory).
    std::vector<std::uint8_t> pixels;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    pixels.resize(std::size_t{info.output_width} * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * info.output_width * 4;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_PlainJpegDecode)->Unit(benchmark::kMillisecond);

void BM_PrepareUploadJpeg(benchmark::State& state) {
  using namespace veska::desktop::chat_preview::media::downloads;
  Fixture& data = fixture();
  for (auto _ : state) {
    auto item = prepare_file_attachment(data.picked, PickedAs::PhotoOrVideo, data.folder);
    if (!item || item->media_file == nullptr || item->pixel_size != std::pair<std::uint32_t, std::uint32_t>{576, 768}) {
      state.SkipWithError("the photograph was not prepared as expected");
      break;
    }
    benchmark::DoNotOptimize(item->content_hash.data());
  }
}
BENCHMARK(BM_PrepareUploadJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
