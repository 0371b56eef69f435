// Link previews: reading a large page head, and making the thumbnail of a
// full-HD JPEG next to a plain libjpeg-turbo decode of the same file.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "veska/client_core/link_preview/page_preview.hpp"
#include "veska/client_core/link_preview/thumbnail.hpp"
#include "veska/imaging/image.hpp"

namespace {

namespace link_preview = veska::client_core::link_preview;

// A 256 KiB head: 200 meta tags with entities among filler, the title last.
std::string large_head() {
  std::string out = "<html><head>";
  for (int i = 0; i < 200; ++i) {
    out += R"(<meta name="k)" + std::to_string(i) + R"(" content="value &amp; more &#x41;&hellip; )" +
           std::to_string(i) + "\">\n";
    // The description comes once, halfway through the filler, so it is found only after a hundred
    // unrelated tags.
    if (i == 100) out += R"(<meta property="og:description" content="Описание &laquo;страницы&raquo;">)";
    out += "<script>var a = '" + std::string(1200, 'x') + "';</script>\n";
  }
  out += R"(<meta property="og:image" content="/i.png">)";
  // The tags so far take about 258,700 bytes, so this pads with spaces up to 262,080. A longer
  // body would be cut here instead, losing its last tags. The title adds 40 bytes, which keeps the
  // head just under 256 KiB.
  out.resize(262144 - 64, ' ');
  out += "<title>Late &mdash; title</title></head>";
  return out;
}

void BM_ExtractPageMeta(benchmark::State& state) {
  const std::string head = large_head();
  const auto url = veska::protocol::Url::parse("https://www.news.example/a").value();
  for (auto _ : state) benchmark::DoNotOptimize(link_preview::extract_page_meta(head, url));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK(BM_ExtractPageMeta)->Unit(benchmark::kMicrosecond);

std::string photo_1080() {
  std::vector<std::uint8_t> bgra(std::size_t{1920} * 1080 * 4);
  // 7680 is the byte length of one row (1920 × 4), so `i / 7680` is the row number and shifts the
  // pattern by one on each row: row 0 starts with 0, row 1 with 1.
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>((i * 7 + i / 7680) % 256);
  // The pattern also ran over the alpha bytes; this makes each pixel opaque.
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  const auto jpeg = veska::imaging::encode_jpeg(bgra, 1920, 1080, 85).value();
  return std::string(jpeg.begin(), jpeg.end());
}

void BM_MakeThumbnail(benchmark::State& state) {
  const std::string jpeg = photo_1080();
  for (auto _ : state) {
    auto thumbnail = link_preview::make_thumbnail(jpeg);
    // The 1920-pixel width must come out as 640, a third, so a picture handed back at another size
    // is not timed as a thumbnail.
    if (!thumbnail || thumbnail->width != 640) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(thumbnail);
  }
}
BENCHMARK(BM_MakeThumbnail)->Unit(benchmark::kMillisecond);

void BM_PlainJpegDecode1080(benchmark::State& state) {
  const std::string jpeg = photo_1080();
  // The span only views the bytes of `jpeg`, which has to outlive the loop.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
  for (auto _ : state) {
    auto decoded = veska::imaging::decode_image(data, veska::imaging::ImageFormat::Jpeg);
    if (!decoded) state.SkipWithError("no decode");
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_PlainJpegDecode1080)->Unit(benchmark::kMillisecond);

}  // namespace
