/*
 * Parses small SVG documents written in the test and checks what they draw against values worked
 * out by hand: the covered share of a 20 × 20 mask, single mask pixels, or BGRA bytes. The last
 * test stays with `SvgDocument::parse` and expects an error for broken markup, bad values and
 * documents that ask for too much. The tests share no state and need neither files nor another
 * renderer.
 */
#include "veska/imaging/svg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace veska::imaging {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace svg_shapes_test {

// Gives 0 for a blank mask and 1 for a full one; 200 full pixels of 400 give 0.5. Half-covered
// pixels count by their value, and the sum runs in double, so it loses nothing before the
// division.
float coverage_of(const std::vector<std::uint8_t>& mask) {
  return static_cast<float>(std::accumulate(mask.begin(), mask.end(), 0.0)) / static_cast<float>(mask.size() * 255);
}

TEST(SvgRaster, FillRulesAndShapes) {
  struct Case {
    const char* name;
    const char* document;
    float coverage;  // of a 20 × 20 mask
  };
  // The expected shares follow from areas on a canvas of 400. Both nested squares wind the same
  // way, so non-zero fills all 400 while even-odd leaves out the inner 100: 300 / 400 = 0.75. The
  // circle is 100π / 400 = 0.7854, and the stroke 4 * 20 / 400 = 0.2. The pattern tile fills 25 of
  // 100 at opacity 0.5, which gives 0.125. In bounding-box units a width of .5 means a tile 10
  // wide, half filled by its 5 wide rectangle.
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
      // A 10 px tile a quarter filled, repeated over the canvas at half opacity.
      {"pattern tiles",
       R"x(<svg viewBox="0 0 20 20"><defs><pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse">)x"
       R"x(<g fill="white"><rect width="5" height="5"/></g></pattern></defs>)x"
       R"x(<rect width="100%" height="100%" fill="url(#p)" opacity=".5"/></svg>)x",
       0.125f},
      {"pattern in bounding-box units",
       R"x(<svg viewBox="0 0 20 20"><pattern id="p" width=".5" height="1"><rect width="5" height="20"/></pattern>)x"
       R"x(<rect width="20" height="20" fill="url(#p)"/></svg>)x",
       0.5f},
      {"pattern content alone is not drawn",
       R"x(<svg viewBox="0 0 20 20"><pattern id="p" width="10" height="10"><rect width="20" height="20"/></pattern></svg>)x",
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = SvgDocument::parse(c.document);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    // The tolerance equals four full pixels of the 400, which leaves room for smoothed edges on
    // the circle.
    EXPECT_NEAR(coverage_of(document->render_mask(20, 20).value()), c.coverage, 0.01f);
  }
}

// Strokes of contours running opposite ways add up where they cross.
TEST(SvgRaster, CrossingStrokesOfOppositeContoursUnite) {
  // The first square runs clockwise and the second anticlockwise. A stroke of 4 reaches 2 to each
  // side, so the first one's right side covers x 12 to 16 and the second one's top covers y 4 to
  // 8: they cross at (14, 6). The horizontal line covers y 8 to 12 and crosses the squares' sides
  // at (14, 10) and (6, 10).
  const auto document = SvgDocument::parse(
      R"x(<svg viewBox="0 0 20 20" fill="none" stroke="#000" stroke-width="4">)x"
      R"x(<path d="M2 2h12v12H2z"/><path d="M6 6v12h12V6z"/><path d="M0 10h20"/></svg>)x");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const auto mask = document->render_mask(20, 20).value();
  for (const auto& [x, y] : {std::pair{14, 6}, std::pair{6, 14}, std::pair{14, 10}, std::pair{6, 10}}) {
    // The mask is stored row by row, 20 bytes each. Exactly 255 is asked for because these pixels
    // lie wholly inside both strokes, where no edge smoothing applies.
    EXPECT_EQ(mask[static_cast<std::size_t>(y * 20 + x)], 255) << x << "," << y;
  }
  EXPECT_EQ(mask[10 * 20 + 10], 255) << "the open line through the middle";
  // At (18, 2) the first square's stroke has ended at x = 16 and the second one's starts only at y
  // = 4.
  EXPECT_EQ(mask[2 * 20 + 18], 0) << "outside every stroke";
}

TEST(SvgRaster, PaintsColoursAndGradients) {
  const auto document = SvgDocument::parse(
      R"x(<svg viewBox="0 0 10 1"><defs><linearGradient id="g"><stop offset="0" stop-color="#000"/>)x"
      R"x(<stop offset="1" stop-color="#fff"/></linearGradient></defs>)x"
      R"x(<rect width="10" height="1" fill="url(#g)"/></svg>)x");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  const auto pixels = document->render_bgra(10, 1).value();
  // A pixel takes the gradient's colour at its centre: the first of ten lies at 0.5 / 10 = 0.05,
  // and 0.05 * 255 is about 13. The stops are mixed in their stored sRGB values; mixing in linear
  // light would give about 63 here.
  EXPECT_NEAR(pixels[0], 13, 2);       // t = 0.05
  EXPECT_NEAR(pixels[9 * 4], 242, 2);  // t = 0.95
  EXPECT_EQ(pixels[9 * 4 + 3], 255);

  const auto tinted = SvgDocument::parse(R"x(<svg viewBox="0 0 1 1"><rect width="1" height="1" fill="currentColor"/></svg>)x");
  // The third argument is the colour that `currentColor` stands for. Red goes in as red, green,
  // blue, alpha from 0 to 1 and comes out as the bytes 0, 0, 255, 255 in BGRA order.
  const auto red = tinted->render_bgra(1, 1, {1, 0, 0, 1}).value();
  EXPECT_THAT(red, testing::ElementsAre(0, 0, 255, 255));
}

// Each text breaks one rule, such as an unclosed tag, a second root, an undeclared entity, a path
// that does not begin with a move, a canvas of no width or a repeated attribute. The pattern of 1
// × 1 tiles over 1000 × 1000 is well formed but would need a million tiles, and `parse` already
// refuses it, before any output size is known.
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
  // A pattern tiled finer than the tile budget allows.
  EXPECT_FALSE(SvgDocument::parse("<svg viewBox='0 0 1000 1000'><pattern id='p' width='1' height='1' "
                                  "patternUnits='userSpaceOnUse'><rect width='.5' height='.5'/></pattern>"
                                  "<rect width='1000' height='1000' fill='url(#p)'/></svg>")
                   .has_value());
  // The text opens 300 groups inside one another and closes none, and `parse` has to return an
  // error for it.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<g>";
  EXPECT_FALSE(SvgDocument::parse("<svg>" + deep).has_value());
}

}  // namespace svg_shapes_test
}  // namespace
}  // namespace veska::imaging
