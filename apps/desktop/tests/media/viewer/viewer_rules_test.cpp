// The media viewer's pure rules: the window's placement, the zoom step with
// its snap, the fitted box and the helpers over encoded pictures and names.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/window_state.hpp"

namespace veska::desktop::chat_preview::media::viewer {
namespace {

// The usable area equals the full bounds, as on a display without panels, so the expected
// positions follow from one rectangle.
quirn::PlatformDisplay display_at(std::uint64_t id, quirn::Bounds work) {
  quirn::PlatformDisplay display;
  display.id = id;
  display.bounds = work;
  display.visible_bounds = work;
  return display;
}

// Written through the same type that window states are saved with, so the cases do not spell out
// the JSON keys.
std::string saved(float x, float y, float width, float height, bool maximized = false) {
  return SavedWindowState{{x, y, width, height}, maximized}.to_json();
}

// Two kinds of refusal differ. A damaged file or values out of range are dropped entirely, which
// gives the default size and the maximised state. Valid bounds that no display shows well enough
// keep their size and flag, and are only shrunk to fit and centred.
TEST(ViewerPlacement, SavedBoundsDefaultsAndLimits) {
  const quirn::PlatformDisplay main = display_at(1, {{0, 0}, {1920, 1040}});
  const quirn::PlatformDisplay side = display_at(2, {{1920, 0}, {1280, 1024}});
  struct Case {
    const char* name;
    std::optional<quirn::PlatformDisplay> display;
    std::vector<quirn::PlatformDisplay> displays;
    std::optional<std::string> file;
    quirn::Bounds bounds;
    bool maximized;
    std::optional<std::uint64_t> on;
  };
  // The default is 920 × 640 or 0.82 of the work area, whichever is smaller on each side: 1024 ×
  // 0.82 = 839.68, centred at (1024 − 839.68) / 2 = 92.16. A window larger than the display starts
  // at 0 instead of a negative position. For the overlap cases, 1920 − 1801 = 119 falls short,
  // while 1920 − 1800 = 120 and 1040 − 980 = 60 are just enough.
  const Case cases[] = {
      {"no file: maximised, 920x640 centred", main, {main}, std::nullopt, {{500, 200}, {920, 640}}, true, 1},
      {"small work area: 0.82 of it", display_at(3, {{0, 0}, {1024, 700}}), {}, std::nullopt,
       {{92.16F, 63.0F}, {839.68F, 574.0F}}, true, 3},
      {"tiny work area: the minimum size", display_at(4, {{0, 0}, {400, 300}}), {}, std::nullopt,
       {{0, 0}, {460, 340}}, true, 4},
      {"no display at all: 1280 x 720 stands in", std::nullopt, {}, std::nullopt, {{180, 64.8F}, {920, 590.4F}}, true,
       std::nullopt},
      {"saved on the second display", main, {main, side}, saved(2000, 100, 700, 500), {{2000, 100}, {700, 500}},
       false, 2},
      {"saved maximised keeps its flag", main, {main}, saved(100, 100, 700, 500, true), {{100, 100}, {700, 500}},
       true, 1},
      {"x at -32000 is refused", main, {main}, saved(-32000, 100, 700, 500), {{500, 200}, {920, 640}}, true, 1},
      {"width 459 is refused", main, {main}, saved(100, 100, 459, 500), {{500, 200}, {920, 640}}, true, 1},
      {"width 460 is kept", main, {main}, saved(100, 100, 460, 500), {{100, 100}, {460, 500}}, false, 1},
      {"height 4320 on no display: shrunk and centred", main, {main}, saved(5000, 0, 800, 4320),
       {{560, 0}, {800, 1040}}, false, 1},
      {"height 4321 is refused", main, {main}, saved(100, 0, 800, 4321), {{500, 200}, {920, 640}}, true, 1},
      {"overlap 119 wide is not enough", main, {main}, saved(1801, 100, 500, 500), {{710, 270}, {500, 500}}, false,
       1},
      {"overlap 120 x 60 is enough", main, {main}, saved(1800, 980, 500, 500), {{1800, 980}, {500, 500}}, false, 1},
      {"a detached display: centred on the chosen one", main, {main}, saved(3400, 100, 700, 500),
       {{610, 270}, {700, 500}}, false, 1},
      {"damaged file: the default", main, {main}, std::string("{\"x\": 1"), {{500, 200}, {920, 640}}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewerPlacement placement = place_viewer_window({c.display, c.displays, c.file});
    // Compared with a tolerance, since factors such as 0.82 are not exact in floating point.
    EXPECT_NEAR(placement.bounds.origin.x, c.bounds.origin.x, 0.01);
    EXPECT_NEAR(placement.bounds.origin.y, c.bounds.origin.y, 0.01);
    EXPECT_NEAR(placement.bounds.size.width, c.bounds.size.width, 0.01);
    EXPECT_NEAR(placement.bounds.size.height, c.bounds.size.height, 0.01);
    EXPECT_EQ(placement.maximized, c.maximized);
    // Holds no id when there was no display to choose from.
    EXPECT_EQ(placement.display, c.on);
  }
}

TEST(ViewerZoom, StepsClampSnapAndPivot) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const quirn::Size stage{800, 600};
  struct Case {
    const char* name;
    float scale;
    float steps;
    quirn::Point pivot;
    float expected;
  };
  // Each step multiplies the scale by 1.18, so a tenth of a step gives 1.18^0.1, about 1.0167.
  // Results are held between 0.25 and 5: three steps out from 0.3 would give about 0.18 and end at
  // 0.25. Steps that are zero or not finite, and a scale that is not positive, leave the scale as
  // it was.
  const Case cases[] = {
      {"one step in", 1.0F, 1, {400, 300}, 1.18F},
      {"one step back snaps to 1.0", 1.18F, -1, {400, 300}, 1.0F},
      {"a small step leaves 1.0", 1.0F, 0.1F, {400, 300}, 1.01668F},
      // Snapping only when nearer 1.0 lets touchpad steps go on growing.
      {"a second small step goes on", 1.01668F, 0.1F, {400, 300}, 1.03364F},
      {"least scale", 0.3F, -3, {400, 300}, 0.25F},
      {"largest scale", 4.5F, 3, {400, 300}, 5.0F},
      {"zero steps", 1.5F, 0, {400, 300}, 1.5F},
      {"not a number", 1.5F, nan, {400, 300}, 1.5F},
      {"infinite", 1.5F, infinity, {400, 300}, 1.5F},
      {"non-positive scale", 0.0F, 1, {400, 300}, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same size is passed for stage and picture, so at scale 1.0 the picture fills the stage
    // exactly.
    const ZoomState next = zoom_step({c.scale, {}}, c.steps, c.pivot, stage, stage);
    EXPECT_NEAR(next.scale, c.expected, 1e-4);
  }
  // The picture's top-left point stays under a pivot at the stage's corner.
  const ZoomState corner = zoom_step({1.0F, {}}, 1, {0, 0}, stage, stage);
  // The pan is counted from the centred position. At 1.18 the 800 wide picture grows by 144, half
  // of it to the left, so a pan of 72 brings the left edge back; vertically it is 600 × 0.18 / 2 =
  // 54.
  EXPECT_NEAR(corner.pan.x, 72, 0.01);
  EXPECT_NEAR(corner.pan.y, 54, 0.01);
  // Zooming out until the picture fits centres it again.
  const ZoomState back = zoom_step(corner, -2, {0, 0}, stage, stage);
  // Two steps back from 1.18 give about 0.85, smaller than the stage, so the pan must be exactly
  // zero and not merely small.
  EXPECT_EQ(back.pan.x, 0);
  EXPECT_EQ(back.pan.y, 0);
}

TEST(ViewerBox, FitsThePictureIntoTheWindow) {
  using Pixels = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    quirn::Size viewport;
    Pixels pixels;
    bool full;
    quirn::Size expected;
  };
  // The box may take 0.92 of the window's width and 0.9 of its height: 1600 × 1200 in a window 800
  // high becomes 720 high and 960 wide. Full files are not scaled up, but previews may be. With no
  // known size, 640 × 480 is limited side by side, so a small window gives 320 × 0.92 = 294.4 by
  // 240 × 0.9 = 216.
  const Case cases[] = {
      {"full file never enlarged", {1280, 800}, std::pair{400U, 300U}, true, {400, 300}},
      {"large preview fitted", {1280, 800}, std::pair{1600U, 1200U}, false, {960, 720}},
      {"preview of a large picture grows", {1920, 1080}, std::pair{800U, 600U}, false, {1296, 972}},
      {"tiny picture at least 48", {1280, 800}, std::pair{10U, 10U}, true, {48, 48}},
      {"unknown size", {1000, 700}, std::nullopt, false, {640, 480}},
      {"small window as 320 x 240", {300, 200}, std::nullopt, false, {294.4F, 216}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const quirn::Size box = fitted_picture_box(c.viewport, c.pixels, c.full);
    EXPECT_NEAR(box.width, c.expected.width, 0.05);
    EXPECT_NEAR(box.height, c.expected.height, 0.05);
  }
  // Units change at 1024: 1023 stays in bytes, 1536 / 1024 is 1.5, and 3 × 1,048,576 gives 3.0 of
  // the next unit.
  EXPECT_EQ(viewer_size_text(1023), "1023 Б");
  EXPECT_EQ(viewer_size_text(1536), "1.5 КБ");
  EXPECT_EQ(viewer_size_text(3'145'728), "3.0 МБ");
}

TEST(ViewerPictures, ExtensionsFormatsAndDimensions) {
  // The list holds extensions without the dot and in lower case; the path's letter case is
  // ignored.
  const std::string_view jpg[] = {"jpg"};
  EXPECT_TRUE(path_has_extension_in("/a/photo.JPG", jpg));
  // None of these has an extension: a leading dot starts a hidden name, and a dot at the end has
  // nothing after it.
  for (const char* name : {".jpg", "..", "photo.", "photo", "/a/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(path_has_extension_in(name, jpg));
  }
  const auto format_of = [](std::vector<std::uint8_t> bytes) { return image_from_bytes(std::move(bytes))->format(); };
  EXPECT_EQ(format_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0}), quirn::ImageFormat::Png);
  EXPECT_EQ(format_of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), quirn::ImageFormat::Webp);
  // WebP is recognised by the four letters at offset 8 alone, whatever the first four bytes are.
  EXPECT_EQ(format_of({'x', 'x', 'x', 'x', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), quirn::ImageFormat::Webp);
  // Bytes that match no known signature are labelled JPEG instead of being refused.
  EXPECT_EQ(format_of({1, 2, 3, 4, 5, 6, 7}), quirn::ImageFormat::Jpeg);
  // Equal bytes give equal ids, even for two separately built images.
  EXPECT_EQ(image_from_bytes({1, 2, 3})->id(), image_from_bytes({1, 2, 3})->id());
  // A PNG header of 3 x 2 pixels; a zero side or garbage gives nothing.
  std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0,    0,    0,    3,    0,    0,    0,    2,    8, 6, 0, 0,  0};
  // The 29 bytes above are the signature and the header chunk up to its checksum; the four zeros
  // added stand where the checksum belongs.
  png.resize(33, 0);
  EXPECT_EQ(image_dimensions(png), std::optional(std::pair{3U, 2U}));
  // Byte 19 is the lowest byte of the big-endian width at 16 to 19, so clearing it turns 3 into 0.
  png[19] = 0;
  EXPECT_EQ(image_dimensions(png), std::nullopt);
  EXPECT_EQ(image_dimensions(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::media::viewer
