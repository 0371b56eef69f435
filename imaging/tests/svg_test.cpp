/*
 * Checks the SVG rasteriser in two ways: embedded drawings against PNGs made by `rsvg-convert`,
 * and small documents written in the test against values worked out by hand. The comparison first
 * collects all conversions in one shell script, runs it once, then decodes each PNG and holds its
 * alpha against a mask of the same size. The other tests go straight from `SvgDocument::parse` to
 * the pixels, or expect `parse` to fail, and touch no files.
 */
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

// Reads the same memory as characters without a copy, so the result is good only while the bytes
// exist.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Divides the sum of the mask by what a full mask would have, so 100 pixels at 255 in a 20 × 20
// mask give 0.25. The mask must not be empty, since its size is the divisor.
float coverage_of(const std::vector<std::uint8_t>& mask) {
  return static_cast<float>(std::accumulate(mask.begin(), mask.end(), 0.0)) / static_cast<float>(mask.size() * 255);
}

// Every embedded drawing at 24 and 48 px against librsvg's rendering of the
// same document: the mean difference of coverage stays under 2 %.
TEST(SvgRaster, EmbeddedDrawingsMatchLibrsvg) {
  const ui::EmbeddedAssets assets;
  // The process id gives each running test process a directory of its own, which the test removes
  // at the end.
  const auto directory = std::filesystem::temp_directory_path() / ("veska-svg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  struct Job {
    std::string path;
    std::string file;
    std::uint32_t width, height;
  };
  std::vector<Job> jobs;
  // The script has to stop at its first failing command, because a shell otherwise returns the
  // status of the last one and the check on `std::system` would miss the rest.
  std::string script = "set -e\n";
  const auto paths = assets.list("");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto bytes = assets.load(paths[i]);
    const auto source = directory / (std::to_string(i) + ".svg");
    std::ofstream(source, std::ios::binary) << text_of(*bytes);
    // The document is parsed here for its size, which sets the widths of both jobs, and a drawing
    // that fails to parse is named before any conversion runs.
    const auto document = SvgDocument::parse(text_of(*bytes));
    ASSERT_TRUE(document.has_value()) << paths[i] << ": " << document.error().message;
    for (const std::uint32_t side : {24u, 48u}) {
      // Non-square drawings keep their proportions.
      const auto size = document->size();
      // Height is fixed and width scales with it: a 10 × 20 drawing at 48 px becomes 48 * 10 / 20
      // = 24 wide. The value goes to the converter and into the job, so both pictures have the
      // same size.
      const auto width = static_cast<std::uint32_t>(std::lround(side * size.width / size.height));
      const auto out = directory / (std::to_string(i) + "-" + std::to_string(side) + ".png");
      script += "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(side) + " '" +
                source.string() + "' -o '" + out.string() + "'\n";
      jobs.push_back({paths[i], out.string(), width, side});
    }
  }
  const auto script_file = directory / "render.sh";
  std::ofstream(script_file) << script;
  // One shell renders all the jobs, and nothing below may read a PNG before it has returned 0.
  ASSERT_EQ(std::system(("sh '" + script_file.string() + "'").c_str()), 0);

  double worst = 0;
  std::string worst_path;
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.path + " at " + std::to_string(job.height));
    std::ifstream in(job.file, std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    const auto reference = decode_image(png);
    ASSERT_TRUE(reference.has_value()) << reference.error().message;
    // Equal widths are needed for one running index to mean the same pixel in both pictures.
    ASSERT_EQ(reference->width, job.width);
    const auto ours = SvgDocument::parse(text_of(*assets.load(job.path)))->render_mask(job.width, job.height);
    ASSERT_EQ(ours.size(), std::size_t{job.width} * job.height);
    double difference = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // Only the alpha of the reference counts, the fourth byte of each BGRA pixel, because a mask
      // holds coverage and no colour.
      difference += std::abs(static_cast<int>(ours[i]) - reference->frames[0].bgra[i * 4 + 3]);
    }
    // Dividing by 255 a pixel turns the sum into a share of full coverage, so the limit of 0.02 is
    // a mean difference of about 5 levels in 255.
    const double mean = difference / static_cast<double>(ours.size() * 255);
    EXPECT_LT(mean, 0.02);
    // Without this a rasteriser that draws nothing could pass on a drawing whose reference is
    // nearly blank.
    EXPECT_GT(coverage_of(ours), 0.01);
    // The worst case is kept only for the line printed at the end, which shows how much room is
    // left below the limit.
    if (mean > worst) {
      worst = mean;
      worst_path = job.path + " at " + std::to_string(job.height);
    }
  }
  std::filesystem::remove_all(directory);
  std::printf("worst mean coverage difference: %.4f (%s)\n", worst, worst_path.c_str());
}

TEST(SvgRaster, FillRulesAndShapes) {
  struct Case {
    const char* name;
    const char* document;
    float coverage;  // of a 20 × 20 mask
  };
  // Each share is the painted area over 400. The scaled rectangle becomes 10 × 20, so 200 / 400 =
  // 0.5, while the translated one starts at x = 20, just off the canvas, and leaves nothing. Half
  // opacity over the full canvas counts as 0.5, since a mask records alpha. The two nested squares
  // differ only in fill rule: 1.0 with non-zero, 0.75 when even-odd cuts out the inner 10 × 10.
  const Case cases[] = {
      {"rect half", R"x(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20"><rect width="10" height="20"/></svg>)x",
       0.5f},
      {"nested square, non-zero",
       R"x(<svg viewBox="0 0 20 20"><path d="M0 0h20v20H0zM5 5h10v10H5z"/></svg>)x", 1.0f},
      {"nested square, even-odd",
       R"x(<svg viewBox="0 0 20 20"><path fill-rule="evenodd" d="M0 0h20v20H0zM5 5h10v10H5z"/></svg>)x", 0.75f},
      {"circle", R"x(<svg viewBox="0 0 20 20"><circle cx="10" cy="10" r="10"/></svg>)x", 0.7854f},
      {"translated out", R"x(<svg viewBox="0 0 20 20"><g transform="translate(20 0)"><rect width="10" height="20"/></g></svg>)x",
       0.0f},
      {"scaled", R"x(<svg viewBox="0 0 20 20"><rect transform="scale(2)" width="5" height="10"/></svg>)x", 0.5f},
      {"stroke butt", R"x(<svg viewBox="0 0 20 20"><line x1="0" y1="10" x2="20" y2="10" stroke="#000" stroke-width="4"/></svg>)x",
       0.2f},
      {"opacity", R"x(<svg viewBox="0 0 20 20"><rect width="20" height="20" opacity="0.5"/></svg>)x", 0.5f},
      {"no paint", R"x(<svg viewBox="0 0 20 20"><rect width="20" height="20" fill="none"/></svg>)x", 0.0f},
      {"entities and comments",
       R"x(<?xml version="1.0"?><!-- x --><svg viewBox="0 0 20 20"><title>a &amp; b &#x41;</title><rect width="20" height="20"/></svg>)x",
       1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = SvgDocument::parse(c.document);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    // A difference of 0.01 is worth four full pixels, enough for the curved edge of the circle but
    // far too little to confuse two fill rules.
    EXPECT_NEAR(coverage_of(document->render_mask(20, 20)), c.coverage, 0.01f);
  }
}

// Strokes of contours running opposite ways add up where they cross.
TEST(SvgRaster, CrossingStrokesOfOppositeContoursUnite) {
  // The two squares are drawn in opposite directions, and each stroke covers 2 units to both sides
  // of its outline. At (6, 14) the second square's left side, x 4 to 8, meets the first one's
  // bottom side, y 12 to 16; a crossing that cancelled out would not reach 255.
  const auto document = SvgDocument::parse(
      R"x(<svg viewBox="0 0 20 20" fill="none" stroke="#000" stroke-width="4">)x"
      R"x(<path d="M2 2h12v12H2z"/><path d="M6 6v12h12V6z"/><path d="M0 10h20"/></svg>)x");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const auto mask = document->render_mask(20, 20);
  for (const auto& [x, y] : {std::pair{14, 6}, std::pair{6, 14}, std::pair{14, 10}, std::pair{6, 10}}) {
    EXPECT_EQ(mask[static_cast<std::size_t>(y * 20 + x)], 255) << x << "," << y;
  }
  // Column 10 lies between the first square's side strokes, x 0 to 4 and 12 to 16, and right of
  // the second one's left side, which ends at x = 8. Only the line, y 8 to 12, can cover this
  // pixel.
  EXPECT_EQ(mask[10 * 20 + 10], 255) << "the open line through the middle";
  EXPECT_EQ(mask[2 * 20 + 18], 0) << "outside every stroke";
}

TEST(SvgRaster, PaintsColoursAndGradients) {
  const auto document = SvgDocument::parse(
      R"x(<svg viewBox="0 0 10 1"><defs><linearGradient id="g"><stop offset="0" stop-color="#000"/>)x"
      R"x(<stop offset="1" stop-color="#fff"/></linearGradient></defs>)x"
      R"x(<rect width="10" height="1" fill="url(#g)"/></svg>)x");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const auto pixels = document->render_bgra(10, 1);
  // Samples are taken at pixel centres, so neither end reaches pure black or white: the last of
  // ten pixels lies at 9.5 / 10 = 0.95, which is 242 of 255.
  EXPECT_NEAR(pixels[0], 13, 2);       // t = 0.05
  EXPECT_NEAR(pixels[9 * 4], 242, 2);  // t = 0.95
  EXPECT_EQ(pixels[9 * 4 + 3], 255);

  const auto tinted = SvgDocument::parse(R"x(<svg viewBox="0 0 1 1"><rect width="1" height="1" fill="currentColor"/></svg>)x");
  // The colour passed in replaces `currentColor`. Its first part is red, which lands in the third
  // byte of the BGRA pixel.
  const auto red = tinted->render_bgra(1, 1, {1, 0, 0, 1});
  EXPECT_THAT(red, testing::ElementsAre(0, 0, 255, 255));
}

// A refusal shows as a result without a value. The list mixes broken markup, such as a missing end
// tag or text after the root, with well-formed XML whose content is wrong: a line command short of
// a coordinate, an unknown transform, or a root other than `svg`.
TEST(SvgRaster, MalformedDocumentsAreRefused) {
  const char* cases[] = {
      "",
      "<svg",
      "<svg viewBox='0 0 1 1'><g></svg>",
      "<svg viewBox='0 0 1 1'></svg><svg/>",
      "<!DOCTYPE svg [<!ENTITY x 'y'>]><svg/>",
      "<svg viewBox='0 0 1 1'><title>&x;</title></svg>",
      "<svg viewBox='0 0 1 1'><path d='M0 0 L1'/></svg>",
      "<svg viewBox='0 0 1 1'><path d='L1 1'/></svg>",
      "<svg viewBox='0 0 1 1'><rect transform='spin(3)'/></svg>",
      "<svg viewBox='0 0 0 1'/>",
      "<svg a='1' a='2'/>",
      "<html/>",
  };
  for (const char* text : cases) EXPECT_FALSE(SvgDocument::parse(text).has_value()) << text;
  // Nesting of 300 groups, none of them closed, has to end in an ordinary error from `parse`.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<g>";
  EXPECT_FALSE(SvgDocument::parse("<svg>" + deep).has_value());
}

}  // namespace
}  // namespace veska::imaging
