/*
 * Renders SVG documents with the program's own rasteriser and with the `rsvg-convert` command,
 * then compares the two pixel by pixel. Each test writes its SVG into a temporary directory, has
 * the shell run the converter, and decodes the PNG it leaves; the alpha of that PNG is the
 * reference for a coverage mask. The embedded drawings are judged by the mean over a whole
 * picture, the large drawing also row by row. The command has to be on the path of the shell, as a
 * failed conversion ends the test.
 */
#include "veska/imaging/svg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string_view>

#include "veska/imaging/image.hpp"
#include "veska/ui/assets.hpp"

namespace veska::imaging {
namespace {

// The view borrows the bytes and copies nothing, so their owner has to outlive each use of it.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

float coverage_of(const std::vector<std::uint8_t>& mask) {
  return static_cast<float>(std::accumulate(mask.begin(), mask.end(), 0.0)) / static_cast<float>(mask.size() * 255);
}

// Every embedded drawing at 24 and 48 px against librsvg's rendering of the
// same document: the mean difference of coverage stays under 2 %.
TEST(SvgRaster, EmbeddedDrawingsMatchLibrsvg) {
  const ui::EmbeddedAssets assets;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto directory = std::filesystem::temp_directory_path() / ("veska-svg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  struct Job {
    std::string path;
    std::string file;
    std::uint32_t width, height;
  };
  std::vector<Job> jobs;
  // With `set -e` the shell stops at the first conversion that fails and returns its status.
  // Without it only the last command would decide the result checked below, and an earlier failure
  // would show up later as an unreadable PNG.
  std::string script = "set -e\n";
  const auto paths = assets.list("");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto bytes = assets.load(paths[i]);
    // Files are named by index, so an asset path with slashes in it needs no matching directories
    // here.
    const auto source = directory / (std::to_string(i) + ".svg");
    std::ofstream(source, std::ios::binary) << text_of(*bytes);
    const auto document = SvgDocument::parse(text_of(*bytes));
    ASSERT_TRUE(document.has_value()) << paths[i] << ": " << document.error().message;
    for (const std::uint32_t side : {24u, 48u}) {
      // Non-square drawings keep their proportions.
      const auto size = document->size();
      // `side` is the height, and the width follows from the drawing's proportions: a 30 × 20
      // drawing at 24 px is 24 * 30 / 20 = 36 wide. Both renderers get this one rounded width, so
      // neither rounds for itself.
      const auto width = static_cast<std::uint32_t>(std::lround(side * size.width / size.height));
      const auto out = directory / (std::to_string(i) + "-" + std::to_string(side) + ".png");
      script += "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(side) + " '" +
                source.string() + "' -o '" + out.string() + "'\n";
      jobs.push_back({paths[i], out.string(), width, side});
    }
  }
  const auto script_file = directory / "render.sh";
  std::ofstream(script_file) << script;
  ASSERT_EQ(std::system(("sh '" + script_file.string() + "'").c_str()), 0);

  double worst = 0;
  std::string worst_path;
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.path + " at " + std::to_string(job.height));
    std::ifstream in(job.file, std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    const auto reference = decode_image(png);
    ASSERT_TRUE(reference.has_value()) << reference.error().message;
    // The loop below walks both pictures with one index, so a different row length would compare
    // unrelated pixels.
    ASSERT_EQ(reference->width, job.width);
    const auto drawn = SvgDocument::parse(text_of(*assets.load(job.path)))->render_mask(job.width, job.height);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
    const std::vector<std::uint8_t>& ours = *drawn;
    ASSERT_EQ(ours.size(), std::size_t{job.width} * job.height);
    double difference = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // The mask has one byte a pixel and the reference four, with alpha last: pixel 2 is byte 2
      // here and byte 11 there.
      difference += std::abs(static_cast<int>(ours[i]) - reference->frames[0].bgra[i * 4 + 3]);
    }
    const double mean = difference / static_cast<double>(ours.size() * 255);
    EXPECT_LT(mean, 0.02);
    // Two blank pictures would agree perfectly, so the drawing must also cover more than 1 % of
    // its canvas.
    EXPECT_GT(coverage_of(ours), 0.01);
    if (mean > worst) {
      worst = mean;
      worst_path = job.path + " at " + std::to_string(job.height);
    }
  }
  std::filesystem::remove_all(directory);
  std::printf("worst mean coverage difference: %.4f (%s)\n", worst, worst_path.c_str());
}

// A drawing much taller than the rows the rasteriser paints at a time, of
// odd sizes, with shapes, a gradient, a pattern and a stroke crossing those
// bands, against librsvg row by row: premultiplied colour (and the mask's
// coverage) may differ along edges, never by a band or a row gone wrong.
TEST(SvgRaster, ALargeDrawingMatchesLibrsvgInEveryRow) {
  // Edges at 3.5 and 7.25 fall inside pixels, and the translucent shapes overlap, so blending
  // order counts as well as coverage. The ring spans rows 113.5 to 402.5 (258 ± 140 ± 4.5) and the
  // triangle rows 20 to 510.
  constexpr std::string_view k_document =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="333" height="517" viewBox="0 0 333 517">)svg"
      R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#204080"/>)svg"
      R"svg(<stop offset="1" stop-color="#f0a020" stop-opacity="0.5"/></linearGradient>)svg"
      R"svg(<pattern id="p" width="23" height="19" patternUnits="userSpaceOnUse">)svg"
      R"svg(<circle cx="11" cy="9" r="5" fill="#ffffff"/></pattern></defs>)svg"
      R"svg(<rect x="3.5" y="7.25" width="320" height="500" fill="url(#g)"/>)svg"
      R"svg(<rect width="333" height="517" fill="url(#p)" opacity="0.3"/>)svg"
      R"svg(<circle cx="166" cy="258" r="140" fill="none" stroke="#10c060" stroke-width="9" stroke-opacity="0.8"/>)svg"
      R"svg(<path d="M10 500 L320 20 L300 510 Z" fill="#c02040" fill-opacity="0.6"/></svg>)svg";
  constexpr std::uint32_t k_width = 333, k_height = 517;
  const auto directory = std::filesystem::temp_directory_path() / ("veska-svg-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto source = directory / "large.svg";
  const auto png = directory / "large.png";
  std::ofstream(source, std::ios::binary) << k_document;
  ASSERT_EQ(std::system(("rsvg-convert '" + source.string() + "' -o '" + png.string() + "'").c_str()), 0);
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // The PNG is in memory by now, so the directory can go before the assertions below, which may
  // leave the test early.
  std::filesystem::remove_all(directory);
  const auto reference = decode_image(bytes);
  ASSERT_TRUE(reference.has_value()) << reference.error().message;
  ASSERT_EQ(reference->width, k_width);
  ASSERT_EQ(reference->height, k_height);
  const std::vector<std::uint8_t>& theirs = reference->frames[0].bgra;

  const auto document = SvgDocument::parse(k_document);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const auto colour = document->render_bgra(k_width, k_height);
  const auto mask = document->render_mask(k_width, k_height);
  ASSERT_TRUE(colour.has_value() && mask.has_value());
  ASSERT_EQ(colour->size(), theirs.size());
  // Weights a byte by its pixel's alpha, so that colour nobody can see does not count: 200 against
  // 0 at alpha 0 gives 0 for both. The index finds the alpha byte of the same pixel, for example 9
  // - 1 + 3 = 11.
  const auto premultiplied = [](const std::vector<std::uint8_t>& bgra, std::size_t i) {
    return static_cast<double>(bgra[i]) * bgra[i - i % 4 + 3] / 255;
  };
  double total = 0;
  for (std::uint32_t y = 0; y < k_height; ++y) {
    double row = 0, row_mask = 0;
    for (std::uint32_t x = 0; x < k_width; ++x) {
      const std::size_t pixel = std::size_t{y} * k_width + x;
      for (std::size_t c = 0; c < 4; ++c) {
        row += std::abs(premultiplied(*colour, pixel * 4 + c) - premultiplied(theirs, pixel * 4 + c));
      }
      row_mask += std::abs(static_cast<int>((*mask)[pixel]) - theirs[pixel * 4 + 3]);
    }
    total += row;
    // The row limit finds what the total would hide: one row wrong by 255 in every byte adds only
    // 255 / 517, about 0.5, to the mean of the picture, which is under the limit of 1.0 below.
    EXPECT_LT(row / (k_width * 4), 3.0) << "row " << y;
    EXPECT_LT(row_mask / k_width, 3.0) << "mask row " << y;
  }
  EXPECT_LT(total / (std::size_t{k_width} * k_height * 4), 1.0);
}

}  // namespace
}  // namespace veska::imaging
