/*
 * Tests the start-up call ui_init and the colour conversion to_hsla. ui_init registers the fonts
 * first; only when that succeeds do the key bindings, the Windows table and the asset source
 * follow. The fixture gives an app a text system that records or refuses fonts, so both outcomes
 * can be seen without real font files. Windows opened on that app then show that closing one drops
 * its flags and that Tab reaches the root of a focused element.
 */
#include "veska/ui/init.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/asset_source.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/key_dispatch.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/assets.hpp"

namespace veska::ui {
namespace {

/// Records the font registrations, refuses them when asked, and knows only
/// the families registered with it.
class RecordingTextSystem final : public quirn::FixedAdvanceTextSystem {
 public:
  // Counts the call even when it refuses, but then adds no family, so a failed registration leaves
  // all_font_names() as it was.
  std::expected<void, quirn::Error> add_fonts(std::vector<quirn::FontData> fonts) override {
    ++calls;
    if (refuse) return std::unexpected(quirn::Error("font file refused"));
    for (const auto& f : fonts) families.push_back(f.family().value_or("?"));
    return {};
  }
  std::vector<std::string> all_font_names() override { return families; }
  bool refuse = false;
  int calls = 0;
  std::vector<std::string> families;
};

struct Blank {
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Blank>&) { return quirn::div().size_full(); }
};

// Has static storage, so borrowed font data can point to it for the whole run. The recorder asks a
// font only for its family name.
constexpr std::uint8_t k_bytes[] = {0, 1, 0, 0};

BuiltinFonts fonts() {
  BuiltinFonts f;
  f.golos_text.push_back(quirn::FontData::borrowed(k_bytes).named("Golos Text"));
  f.golos_text.push_back(quirn::FontData::borrowed(k_bytes).named("Golos Text"));
  f.emoji.push_back(quirn::FontData::borrowed(k_bytes).named("Veska Emoji"));
  return f;
}

class UiInitTest : public ::testing::Test {
 protected:
  // Member initialisers run in declaration order before this body: platform has to stand above
  // app, and app already exists when its platform gets the recording text system.
  UiInitTest() { platform->set_text_system(text); }
  std::shared_ptr<RecordingTextSystem> text = std::make_shared<RecordingTextSystem>();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);

  /// The action a key takes in a focused plain element under a "VeskaUi" root.
  std::string action_for(std::string_view written) {
    quirn::KeyDownEvent event;
    // The spelling must parse, since the stroke is used directly.
    auto stroke = quirn::Keystroke::parse(written);
    event.key_press.modifiers = stroke->modifiers;
    event.key_press.key = stroke->key;
    // Level 0 is the root with the key context and the listeners, level 1 the plain focused
    // element, left empty. The listeners do nothing because the answer is read from the outcome.
    std::vector<quirn::KeyDispatchLevel> path(2);
    path[0].context = *quirn::KeyContext::parse("VeskaUi");
    path[0].action_listeners.push_back(quirn::action_listener<FocusNext>([](const FocusNext&, quirn::ActionEvent&) {}));
    path[0].action_listeners.push_back(
        quirn::action_listener<FocusPrevious>([](const FocusPrevious&, quirn::ActionEvent&) {}));
    auto outcome = quirn::dispatch_key_down(event, path, app->keymap(), nullptr, nullptr);
    return std::string(outcome.action.name());
  }
};

TEST(ToHsla, FollowsTheConversionTable) {
  struct Case {
    std::uint8_t r, g, b;
    float a;
    quirn::Hsla want;
  };
  // In the last row red is largest and d = 255 − 128 = 127. The hue is (128 − 200) / 127, about
  // −0.567; adding 6 and dividing by 6 gives about 0.906.
  const Case cases[] = {
      {0, 0, 0, 1, {0, 0, 0, 1}},
      {255, 255, 255, 1, {0, 0, 1, 1}},
      {255, 0, 0, 1, {0, 1, 0.5f, 1}},
      {0, 255, 0, 1, {1.0f / 3, 1, 0.5f, 1}},
      {0, 0, 255, 1, {2.0f / 3, 1, 0.5f, 1}},
      {255, 0, 255, 1, {5.0f / 6, 1, 0.5f, 1}},
      {128, 128, 128, 0.5f, {0, 0, 128.0f / 255, 0.5f}},
      // Red ties with green: the red rule gives hue 1/6.
      {255, 255, 0, 1, {1.0f / 6, 1, 0.5f, 1}},
      // Green ties with blue: the green rule gives hue 1/2.
      {0, 255, 255, 1, {0.5f, 1, 0.5f, 1}},
      // Light colour: saturation d / (2 − 2l); red largest with g < b wraps into 0..1.
      {255, 128, 200, 0.25f, {(6.0f - 72.0f / 127) / 6, 1, (255 + 128) / 510.0f, 0.25f}},
  };
  for (const auto& c : cases) {
    const quirn::Hsla got = to_hsla(c.r, c.g, c.b, c.a);
    // Cast to int, or the bytes would be printed as characters.
    SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    EXPECT_NEAR(got.h, c.want.h, 1e-5);
    EXPECT_NEAR(got.s, c.want.s, 1e-5);
    EXPECT_NEAR(got.l, c.want.l, 1e-5);
    EXPECT_EQ(got.a, c.want.a);
    EXPECT_GE(got.h, 0);
    EXPECT_LT(got.h, 1);
  }
}

TEST_F(UiInitTest, RegistersBothFontsInOneCallThenKeysTableAndAssets) {
  // The asset source belongs to no single app, so one left by an earlier test could otherwise
  // satisfy the check below.
  quirn::install_asset_source(nullptr);
  EXPECT_FALSE(font_is_registered(*app));
  ASSERT_TRUE(ui_init(*app, fonts()).has_value());
  EXPECT_EQ(text->calls, 1);
  EXPECT_EQ(text->families, (std::vector<std::string>{"Golos Text", "Golos Text", "Veska Emoji"}));
  EXPECT_TRUE(font_is_registered(*app));

  EXPECT_EQ(action_for("tab"), "veska_ui::FocusNext");
  EXPECT_EQ(action_for("shift-tab"), "veska_ui::FocusPrevious");
  // The text input's batch comes first, the two focus bindings last.
  auto bindings = app->keymap().bindings();
  // The text input's 37 bindings take indexes 0 to 36, so the focus pair sits at 37 and 38.
  ASSERT_EQ(bindings.size(), 37u + 2u);
  EXPECT_EQ(bindings[37].action.name(), "veska_ui::FocusNext");
  EXPECT_EQ(bindings[38].action.name(), "veska_ui::FocusPrevious");

  ASSERT_NE(quirn::asset_source(), nullptr);
  EXPECT_TRUE(quirn::asset_source()->load("brand/mark.svg").has_value());
  EXPECT_TRUE(app->global<Windows>().flags.empty());
}

TEST_F(UiInitTest, ARefusedFontReturnsTheErrorAndInstallsNothingElse) {
  // Cleared so that a source found at the end could only come from ui_init.
  quirn::install_asset_source(nullptr);
  text->refuse = true;
  auto result = ui_init(*app, fonts());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "font file refused");
  EXPECT_TRUE(app->keymap().bindings().empty());
  EXPECT_FALSE(app->has_global<Windows>());
  EXPECT_EQ(quirn::asset_source(), nullptr);
  EXPECT_FALSE(font_is_registered(*app));
}

TEST_F(UiInitTest, ClosingAWindowDropsItsDisplayFlags) {
  ASSERT_TRUE(ui_init(*app, fonts()).has_value());
  auto open = [&] {
    return quirn::TestWindow::open(app, {}, [](quirn::Window&, quirn::App& a) {
      return a.new_entity<Blank>([](quirn::Context<Blank>&) { return Blank{}; });
    });
  };
  quirn::TestWindow first = open();
  quirn::TestWindow second = open();
  const quirn::WindowId a = first.window().id();
  const quirn::WindowId b = second.window().id();
  // The two windows get opposite flags, so the check on b would also notice an entry mixed up with
  // the other.
  app->update_global<Windows>([&](Windows& w, quirn::App&) {
    w.flags[a] = {true, false};
    w.flags[b] = {false, true};
  });
  app->update([&](quirn::App& x) { x.close_window(a); });
  // Lets work queued by the close finish before the table is read.
  platform->run_until_idle();
  EXPECT_FALSE(app->global<Windows>().flags.contains(a));
  EXPECT_EQ(app->global<Windows>().flags.at(b), (WindowDisplayFlags{false, true}));
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

struct FocusRoot {
  quirn::FocusHandle field;
  // Points at the test's counter; it must be set before the first FocusNext, as the handler
  // increments through it.
  int* next = nullptr;
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<FocusRoot>&) {
    return quirn::AnyElement(
        quirn::div()
            .id("root")
            .key_context("VeskaUi")
            .size_full()
            .on_action<FocusNext>([this](const FocusNext&, quirn::ActionEvent&) { ++*next; })
            .child(quirn::div().id("field").track_focus(field).size(20)));
  }
};

TEST_F(UiInitTest, TabInAVeskaUiRootDispatchesFocusNextThroughTheWindow) {
  ASSERT_TRUE(ui_init(*app, fonts()).has_value());
  // Declared before the window, so the counter outlives the root that points to it.
  int next = 0;
  quirn::FocusHandle field = app->focus_handle();
  quirn::TestWindow w = quirn::TestWindow::open(app, {}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<FocusRoot>([&](quirn::Context<FocusRoot>&) { return FocusRoot{field, &next}; });
  });
  // The 20 px field lies in the top left corner, so this click lands in it and gives it focus.
  w.click({10, 10});
  ASSERT_TRUE(w.is_focused(field));
  w.keystroke("tab");
  EXPECT_EQ(w.last_key().action.name(), "veska_ui::FocusNext");
  EXPECT_EQ(next, 1);
}

}  // namespace
}  // namespace veska::ui
