// The GIF tab's justified grid and the MP4 sampling of GIF clips:
//   BM_PackGifRows: the rows of 10,000 GIFs of mixed ratios in a 366 px
//     grid; target at most 0.1 ms.
//   BM_DecodeGifVideo: a scripted 10 s clip of 320 × 240 frames at 30 fps
//     sampled and fitted at tile size (80 frames of 149 × 112); the reader
//     hands over ready frames, so this is the sampling and fitting alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/gifs/gif_rows.hpp"

namespace {

namespace gifs = veska::desktop::chat_preview::gifs;
namespace screen_capture = veska::screen_capture;

void BM_PackGifRows(benchmark::State& state) {
  std::vector<float> ratios;
  ratios.reserve(10'000);
  const float pattern[] = {1.7777778F, 1.0F, 0.6F, 3.0F, 1.33F, 0.75F, 1.5F};
  for (std::size_t i = 0; i < 10'000; ++i) ratios.push_back(pattern[i % 7]);
  for (auto _ : state) {
    auto rows = gifs::pack_gif_rows(ratios, 366);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_PackGifRows)->Unit(benchmark::kMicrosecond);

class BenchReader final : public screen_capture::GifVideoReader {
 public:
  BenchReader() : m_pixels(320U * 240 * 4, 0x7f) {}
  [[nodiscard]] std::optional<std::uint64_t> duration() const override { return 100'000'000; }
  [[nodiscard]] screen_capture::VideoCodec codec() const override { return screen_capture::VideoCodec::H264; }
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> native_size() const override { return {320, 240}; }
  screen_capture::VideoRead read() override {
    screen_capture::VideoRead out;
    if (m_next == 300) {
      out.end_of_stream = true;
      return out;
    }
    out.timestamp = m_next * 10'000'000LL / 30;
    out.duration = 333'333;
    out.sample = true;
    ++m_next;
    return out;
  }
  bool copy_sample(screen_capture::VideoFrame& frame) override {
    frame.width = 320;
    frame.height = 240;
    frame.bgra.assign(m_pixels.begin(), m_pixels.end());
    return true;
  }

 private:
  std::vector<std::uint8_t> m_pixels;
  std::int64_t m_next = 0;
};

void BM_DecodeGifVideo(benchmark::State& state) {
  for (auto _ : state) {
    BenchReader reader;
    auto gif = gifs::decode_gif_video(reader, gifs::GifSize::Preview);
    benchmark::DoNotOptimize(gif.size);
  }
}
BENCHMARK(BM_DecodeGifVideo)->Unit(benchmark::kMillisecond);

}  // namespace
