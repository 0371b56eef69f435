#include "veska/imaging/svg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "veska/imaging/image.hpp"
#include "veska/ui/assets.hpp"

namespace veska::imaging {
namespace {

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
  const auto directory = std::filesystem::temp_directory_path() / ("veska-svg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  struct Job {
    std::string path;
    std::string file;
    std::uint32_t width, height;
  };
  std::vector<Job> jobs;
  std::string script = "set -e\n";
  const auto paths = assets.list("");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto bytes = assets.load(paths[i]);
    const auto source = directory / (std::to_string(i) + ".svg");
    std::ofstream(source, std::ios::binary) << text_of(*bytes);
    const auto document = SvgDocument::parse(text_of(*bytes));
    ASSERT_TRUE(document.has_value()) << paths[i] << ": " << document.error().message;
    for (const std::uint32_t side : {24u, 48u}) {
      // Non-square drawings keep their proportions.
      const auto size = document->size();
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
    ASSERT_EQ(reference->width, job.width);
    const auto drawn = SvgDocument::parse(text_of(*assets.load(job.path)))->render_mask(job.width, job.height);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
    const std::vector<std::uint8_t>& ours = *drawn;
    ASSERT_EQ(ours.size(), std::size_t{job.width} * job.height);
    double difference = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      difference += std::abs(static_cast<int>(ours[i]) - reference->frames[0].bgra[i * 4 + 3]);
    }
    const double mean = difference / static_cast<double>(ours.size() * 255);
    EXPECT_LT(mean, 0.02);
    EXPECT_GT(coverage_of(ours), 0.01);
    if (mean > worst) {
      worst = mean;
      worst_path = job.path + " at " + std::to_string(job.height);
    }
  }
  std::filesystem::remove_all(directory);
  std::printf("worst mean coverage difference: %.4f (%s)\n", worst, worst_path.c_str());
}

}  // namespace
}  // namespace veska::imaging
