// The community header style: recognising a colour block, what the palette
// and pattern options store, the accent tint, and the band's layers (golden
// outlines of every shape, the corner radius, the clamped slant, sizes too
// small or not numbers).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <memory>
#include <optional>

#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_header_style_test {

using client_core::communities::GuildColorBlock;

/// The layers as text, one step per line: the shapes' golden outlines.
std::string describe_band_layers(const std::vector<BandLayer>& layers) {
  std::string out;
  char line[128];
  for (const BandLayer& layer : layers) {
    if (layer.fill.tag == quirn::BackgroundTag::LinearGradient) {
      out += "layer gradient\n";
    } else {
      std::snprintf(line, sizeof line, "layer solid l=%.2f a=%.2f\n", layer.fill.solid.l, layer.fill.solid.a);
      out += line;
    }
    for (const BandStep& step : layer.steps) {
      switch (step.kind) {
        case BandStep::Kind::Move: std::snprintf(line, sizeof line, "  M %.2f %.2f\n", step.to.x, step.to.y); break;
        case BandStep::Kind::Line: std::snprintf(line, sizeof line, "  L %.2f %.2f\n", step.to.x, step.to.y); break;
        case BandStep::Kind::Quadratic:
          std::snprintf(line, sizeof line, "  Q %.2f %.2f %.2f %.2f\n", step.control.x, step.control.y, step.to.x,
                        step.to.y);
          break;
        case BandStep::Kind::Close: std::snprintf(line, sizeof line, "  Z\n"); break;
      }
      out += line;
    }
  }
  return out;
}

constexpr std::uint32_t k_amber_start = 0xD98125;
constexpr std::uint32_t k_amber_end = 0xFFC465;
constexpr std::uint32_t k_lagoon_start = 0x237D91;
constexpr std::uint32_t k_lagoon_end = 0x74CFDF;

TEST(HeaderStyle, ColorBlockSelection) {
  struct Case {
    GuildColorBlock block;
    std::optional<HeaderSelection> selection;
  };
  const Case cases[] = {
      {{k_amber_start, k_amber_end, 57, 19}, HeaderSelection{0, 0}},
      {{k_lagoon_start, k_lagoon_end, 55, 0}, HeaderSelection{9, 1}},
      {{k_lagoon_start, k_lagoon_end, 60, 22}, HeaderSelection{3, 1}},
      {{k_amber_start, k_amber_end, 57, 20}, std::nullopt},
      {{k_amber_start, k_amber_end, 55, 1}, std::nullopt},
      // A palette's colours swapped, or one colour of another palette.
      {{k_amber_end, k_amber_start, 57, 19}, std::nullopt},
      {{k_amber_start, k_lagoon_end, 57, 19}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.block.width) << "/" << int(c.block.slant));
    EXPECT_EQ(color_block_selection(c.block), c.selection);
  }
}

TEST(HeaderStyle, OptionsKeepTheOtherHalfOfTheSelection) {
  // "Складка" selected in "Ирис": a palette keeps the fold, a pattern the colours.
  const HeaderSelection fold{8, 2};
  EXPECT_EQ(palette_block(1, fold), (GuildColorBlock{k_lagoon_start, k_lagoon_end, 58, 25}));
  EXPECT_EQ(pattern_block(3, fold), (GuildColorBlock{0x6553AC, 0xB6A1F1, 60, 22}));
  // Without a selection: the diagonal's shape, the amber colours.
  EXPECT_EQ(palette_block(1, std::nullopt), (GuildColorBlock{k_lagoon_start, k_lagoon_end, 57, 19}));
  EXPECT_EQ(pattern_block(9, std::nullopt), (GuildColorBlock{k_amber_start, k_amber_end, 55, 0}));
}

TEST(HeaderStyle, AccentTintBlendsTwelvePercentOverTheBase) {
  const quirn::Hsla base = header_accent_tint(std::nullopt);
  EXPECT_EQ(base, quirn::hsla(0.6190476F, 0.1707317F, 0.0803922F, 1.0F));
  const quirn::Rgba b = base.to_rgba();
  const quirn::Rgba white = header_accent_tint(0xFFFFFF).to_rgba();
  EXPECT_NEAR(white.r, 0.12F + 0.88F * b.r, 1e-4);
  EXPECT_NEAR(white.g, 0.12F + 0.88F * b.g, 1e-4);
  EXPECT_NEAR(white.b, 0.12F + 0.88F * b.b, 1e-4);
  EXPECT_EQ(white.a, 1.0F);
  // The top byte of a hostile value is no colour.
  EXPECT_EQ(header_accent_tint(0xFF000000), header_accent_tint(0x000000));
}

TEST(HeaderBand, GoldenOutlinesOfEveryShape) {
  quirn::GoldenLog log;
  for (std::size_t pattern = 0; pattern < k_header_patterns.size(); ++pattern) {
    const GuildColorBlock block = pattern_block(pattern, HeaderSelection{0, 1});
    log.add(std::string(k_header_patterns[pattern].name),
            describe_band_layers(header_band_layers({{10, 20}, {300, 120}}, block)));
  }
  // A named shape's values with foreign colours is the slanted band.
  log.add("steps without a palette",
          describe_band_layers(header_band_layers({{0, 0}, {300, 120}}, {0x123456, 0x654321, 61, 28})));
  quirn::TestWindow::expect_golden("header_band_shapes", log.text());
}

TEST(HeaderBand, RadiusClampAndSizesThatPaintNothing) {
  EXPECT_EQ(band_corner_radius({{0, 0}, {20, 30}}), 10);
  EXPECT_EQ(band_corner_radius({{0, 0}, {100, 30}}), 12);
  EXPECT_EQ(band_corner_radius({{0, 0}, {100, 16}}), 8);

  // Slant 95 on a band 100 wide: the top-left corner stops at right − r.
  const auto slanted = header_band_layers({{0, 0}, {100, 30}}, {0x123456, 0x654321, 57, 95});
  ASSERT_EQ(slanted.size(), 3U);
  EXPECT_EQ(slanted[0].steps[0].to, quirn::Point(88, 0));
  // Slant 0: a vertical left edge, the shade a rectangle at the left.
  const auto upright = header_band_layers({{0, 0}, {100, 30}}, {0x123456, 0x654321, 57, 0});
  EXPECT_EQ(upright[0].steps[0].to, quirn::Point(0, 0));
  EXPECT_EQ(upright[1].steps[1].to, quirn::Point(12, 0));
  EXPECT_EQ(upright[1].steps[2].to, quirn::Point(12, 30));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const GuildColorBlock wave{k_lagoon_start, k_lagoon_end, 60, 22};
  const GuildColorBlock plain{0x123456, 0x654321, 60, 22};
  EXPECT_TRUE(header_band_layers({{0, 0}, {1, 30}}, plain).empty());
  EXPECT_TRUE(header_band_layers({{0, 0}, {300, 1}}, wave).empty()) << "a named shape needs height";
  EXPECT_EQ(header_band_layers({{0, 0}, {300, 1}}, plain).size(), 3U);
  EXPECT_TRUE(header_band_layers({{0, 0}, {nan, 30}}, plain).empty());
  EXPECT_TRUE(header_band_layers({{0, 0}, {inf, 30}}, plain).empty());
  EXPECT_TRUE(header_band_layers({{nan, 0}, {300, 30}}, wave).empty());
  EXPECT_TRUE(header_band_layers({{0, 0}, {300, nan}}, wave).empty());
}

TEST(HeaderStylePage, OptionsStageTheStyleAndApplyingShowsTheBand) {
  auto platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  quirn::Entity<ChatPreview> view;
  quirn::TestWindow window = quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      return ChatPreview::new_view(std::move(args), cx);
    });
    return view;
  });
  std::size_t owned = 0;
  app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    while (effective_own_role(v.communities.at(owned)) != GuildRole::Owner) ++owned;
    v.communities[owned].header_style.reset();
    communities::select_community(v, owned, cx);
    open_community_form(v, community_view::Header{owned}, true, cx);
  });
  window.run_until_idle();
  auto edited = [&] { return app->read(view).profile_stack.top_form()->edited_header; };
  ASSERT_EQ(edited(), client_core::communities::GuildHeader{}) << "no style opens as the plain one";

  // "Лагуна", then "Волна": the shape keeps the colours just chosen.
  ASSERT_TRUE(desktop::testing::click_element(window, "guild-header-palette-1")) << window.dump();
  window.run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(window, "guild-header-pattern-3"));
  window.run_until_idle();
  const GuildColorBlock wave{k_lagoon_start, k_lagoon_end, 60, 22};
  EXPECT_EQ(edited(), client_core::communities::GuildHeader{wave});
  EXPECT_EQ(app->read(view).communities[owned].header_style, std::nullopt) << "staged only";

  ASSERT_TRUE(desktop::testing::click_element(window, "apply-guild-header"));
  window.run_until_idle();
  EXPECT_EQ(app->read(view).communities[owned].header_style, client_core::communities::GuildHeader{wave});
  // The room list's header now carries the band in the chosen colours.
  EXPECT_NE(window.dump().find("room-list-header-" + std::to_string(owned)), std::string::npos);
  EXPECT_NE(window.dump().find("canvas"), std::string::npos) << window.dump();
}

}  // namespace community_header_style_test
}  // namespace
}  // namespace veska::desktop::chat_preview
