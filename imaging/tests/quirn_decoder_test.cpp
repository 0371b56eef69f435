/*
 * Checks the link through which quirn decodes pictures with this library.
 * install_quirn_image_decoder() fills a slot that quirn::decode_image() then uses, passing on the
 * caller's format and limits. The slot outlives a single test, so each test installs what it needs
 * before decoding. The last test also installs an asset source, draws icons by path in a test
 * window and checks the pixels.
 */
#include "veska/imaging/quirn_decoder.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "veska/imaging/image.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::imaging {
namespace {

// The span borrows the text's memory, so the text must outlive it; the callers here pass views of
// string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(QuirnImageDecoder, DecodesThroughTheSeamOnceInstalled) {
  // Clears a decoder that an earlier test in the same process may have left, so the refusal below
  // does not depend on test order.
  quirn::install_image_decoder(nullptr);
  // Alpha is 200 too, so the exact comparison below also proves that colours come back
  // unmultiplied: premultiplied, 200 would have become about 157.
  const std::vector<std::uint8_t> bgra(2 * 2 * 4, 200);
  const auto png = *encode_png(bgra, 2, 2);
  EXPECT_FALSE(quirn::decode_image(png, quirn::ImageFormat::Png).has_value());

  install_quirn_image_decoder();
  EXPECT_EQ(quirn::sniff_image_format(png), quirn::ImageFormat::Png);
  const auto picture = quirn::decode_image(png, quirn::ImageFormat::Png);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 2u);
  EXPECT_EQ(picture->frames.at(0).bgra, bgra);

  const std::string_view svg = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2" fill="#f00"/></svg>)x";
  EXPECT_EQ(quirn::sniff_image_format(bytes_of(svg)), quirn::ImageFormat::Svg);
  const auto drawing = quirn::decode_image(bytes_of(svg), quirn::ImageFormat::Svg);
  ASSERT_TRUE(drawing.has_value()) << drawing.error();
  EXPECT_EQ(drawing->width, 3u);
  // Byte 2 is the red of the first pixel in BGRA order.
  EXPECT_EQ(drawing->frames.at(0).bgra[2], 255);

  struct Case {
    std::vector<std::uint8_t> bytes;
    quirn::ImageFormat format;
  };
  // The PNG labelled Jpeg shows that the format given by the caller decides, not the content. The
  // other inputs end before a complete picture.
  const Case refused[] = {
      {png, quirn::ImageFormat::Jpeg},
      {{0, 0, 1, 0, 1, 0}, quirn::ImageFormat::Ico},
      {{'P', '6', '\n'}, quirn::ImageFormat::Pnm},
      {{'<', 's', 'v', 'g', '>'}, quirn::ImageFormat::Svg},
  };
  for (const Case& c : refused) EXPECT_FALSE(quirn::decode_image(c.bytes, c.format).has_value());
}

// Each decode keeps to the limits its caller gave, never to the defaults.
TEST(QuirnImageDecoder, KeepsToTheCallersLimits) {
  install_quirn_image_decoder();
  const auto png = *encode_png(std::vector<std::uint8_t>(8 * 2 * 4, 200), 8, 2);
  const std::string_view svg = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"/>)x";
  // Copied into a vector because each case owns its bytes.
  const std::vector<std::uint8_t> drawing(svg.begin(), svg.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    quirn::ImageFormat format;
    quirn::ImageLimits limits;
    std::size_t frames;  // 0: refused
  };
  // Each refused row tightens one limit and leaves the others at their defaults, so the refusal
  // has one cause. Limits are inclusive: the 8 x 2 picture takes 8 * 2 * 4 = 64 bytes, so 8 and 64
  // pass while 7 and 63 fail.
  const Case cases[] = {
      {"within", png, quirn::ImageFormat::Png, {.max_side = 8, .max_decoded_bytes = 64}, 1},
      {"a side too long", png, quirn::ImageFormat::Png, {.max_side = 7}, 0},
      {"a byte too many", png, quirn::ImageFormat::Png, {.max_decoded_bytes = 63}, 0},
      {"a drawing too wide", drawing, quirn::ImageFormat::Svg, {.max_side = 2}, 0},
  };
  for (const Case& c : cases) {
    const auto decoded = quirn::decode_image(c.bytes, c.format, c.limits);
    // A refusal counts as 0 frames, so one comparison covers both outcomes.
    EXPECT_EQ(decoded.has_value() ? decoded->frames.size() : 0, c.frames) << c.name;
  }
}

}  // namespace
}  // namespace veska::imaging

#include "veska/quirn/svg.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/assets.hpp"

namespace veska::imaging {
namespace {

// An icon from the embedded table, drawn through the asset source and the
// rasteriser seams and tinted with the text colour.
TEST(QuirnImageDecoder, IconsDrawFromTheEmbeddedAssets) {
  install_quirn_image_decoder();
  quirn::install_asset_source(std::make_shared<ui::EmbeddedAssets>());
  quirn::TestWindow w({60, 40}, 1, [](quirn::ElementContext&) -> quirn::AnyElement {
    return quirn::div()
        .size_full()
        .bg(quirn::white())
        .child(quirn::svg().path("icons/minus.svg").size(24).text_color(quirn::rgb(0xFF0000)))
        .child(quirn::svg().path("icons/missing.svg").size(24));
  });
  EXPECT_NE(w.dump().find("svg \"icons/minus.svg\" 0,0 24x24 color=#FF0000FF"), std::string::npos) << w.dump();
  // One sprite for two icons: a path without an asset leaves the rest of the window drawing as
  // usual.
  ASSERT_EQ(w.scene().monochrome_sprites().size(), 1u) << "the missing file draws nothing";
  // These pixels are RGBA, unlike the BGRA of decoded pictures, so index 0 is red.
  const quirn::RgbaImage pixels = w.render_rgba();
  // The minus sign: a horizontal stroke through the middle, red on white.
  const auto middle = pixels.at(12, 12);
  // Loose bounds leave room for smoothed edges of the stroke. At the corner green separates the
  // two colours: 255 on the white ground, 0 in pure red.
  EXPECT_GT(middle[0], 200);
  EXPECT_LT(middle[1], 60);
  const auto corner = pixels.at(2, 2);
  EXPECT_EQ(corner[1], 255);
  // Takes the shared asset source away again, so later tests do not find these icons.
  quirn::install_asset_source(nullptr);
}

}  // namespace
}  // namespace veska::imaging
