/*
 * Tests buttons and icon buttons in two layers. Table tests call look() and accessibility_node()
 * directly, with no window, and compare colours, sizes, names and states over a range of settings;
 * other tests render the controls in a test window and drive clicks, hover time and keys through
 * it. The keyboard tests share a fixture that runs ui_init before a window opens, and their panels
 * handle FocusNext to move focus on Tab. Handlers append to a vector the test owns, so its order
 * shows what fired, and golden dumps record how the controls were drawn.
 */
#include "veska/ui/button.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/quirn/test_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/assets.hpp"
#include "veska/ui/init.hpp"

namespace veska::ui {
namespace {

using quirn::Hsla;
using quirn::rgb;
using quirn::rgb_alpha;

// Gives the tests a labelled button with a fixed id; a panel that shows several overrides the id
// so that they stay distinct.
Button button(ButtonVariant variant, ButtonSize size = ButtonSize::Regular) {
  Button b;
  b.label = "Войти";
  b.id = "sign-in";
  b.variant = variant;
  b.size = size;
  return b;
}

TEST(ButtonLooks, FollowTheVariantAndStateTable) {
  const Hsla white = rgb(0xFFFFFF);
  struct Case {
    const char* name;
    Button button;
    bool contrast_focused;
    ButtonLook want;
  };
  // Compact and disabled are combined so that one row proves the smaller sizes survive the
  // inactive look.
  auto disabled = button(ButtonVariant::Primary, ButtonSize::Compact);
  disabled.disabled = true;
  auto loading = button(ButtonVariant::Secondary);
  loading.loading = true;
  // Compact changes only the first two numbers, 36 and 16 to 32 and 12. An inactive button gets
  // 0.5, false and no values in the last three colours but keeps its variant's fill; loading also
  // swaps the label. Contrast focus empties the same three colours and replaces fill and text:
  // white under dark text for primary, blue under white text for danger.
  const Case cases[] = {
      {"primary", button(ButtonVariant::Primary), false,
       {36, 16, 12, 1, true, "Войти", rgb(0x2F6CA4), white, rgb(0x3475AE), rgb(0x3475AE), rgb(0x245985)}},
      {"secondary compact", button(ButtonVariant::Secondary, ButtonSize::Compact), false,
       {32, 12, 12, 1, true, "Войти", rgb_alpha(0x111318, 0.85f), white, rgb_alpha(0xFFFFFF, 0.10f),
        rgb_alpha(0xFFFFFF, 0.06f), rgb_alpha(0xFFFFFF, 0.06f)}},
      {"ghost", button(ButtonVariant::Ghost), false,
       {36, 16, 12, 1, true, "Войти", Hsla{}, white, rgb_alpha(0xFFFFFF, 0.10f), rgb_alpha(0x111318, 0.85f),
        rgb_alpha(0x111318, 0.85f)}},
      {"danger", button(ButtonVariant::Danger), false,
       {36, 16, 12, 1, true, "Войти", Hsla{}, rgb(0xFF4444), rgb_alpha(0xFF4444, 0.1f), rgb_alpha(0xFF4444, 0.1f),
        rgb_alpha(0xFF4444, 0.1f)}},
      {"primary contrast focus", button(ButtonVariant::Primary), true,
       {36, 16, 12, 1, true, "Войти", white, rgb(0x0B0D12), std::nullopt, std::nullopt, std::nullopt}},
      {"danger contrast focus", button(ButtonVariant::Danger), true,
       {36, 16, 12, 1, true, "Войти", rgb(0x3475AE), white, std::nullopt, std::nullopt, std::nullopt}},
      {"disabled", disabled, true,
       {32, 12, 12, 0.5f, false, "Войти", rgb(0x2F6CA4), white, std::nullopt, std::nullopt, std::nullopt}},
      {"loading", loading, false,
       {36, 16, 12, 0.5f, false, "Загрузка…", rgb_alpha(0x111318, 0.85f), white, std::nullopt, std::nullopt,
        std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A disabled button never shows keyboard focus, whatever the window says.
    EXPECT_EQ(c.button.look(c.contrast_focused && !c.button.inactive()), c.want);
  }
}

TEST(ButtonLooks, AccessibilityNamesTheShownLabelAndMarksDisabledAndBusy) {
  struct Case {
    bool disabled, loading;
    const char* name;
    bool want_disabled, want_busy;
  };
  // Loading counts as disabled as well as busy, and the name follows the label on screen, so
  // assistive tools get the loading text rather than the original label.
  const Case cases[] = {
      {false, false, "Войти", false, false},
      {true, false, "Войти", true, false},
      {false, true, "Загрузка…", true, true},
  };
  for (const auto& c : cases) {
    auto b = button(ButtonVariant::Primary);
    b.disabled = c.disabled;
    b.loading = c.loading;
    const auto node = b.accessibility_node();
    EXPECT_EQ(node.role, quirn::AccessibilityRole::Button);
    EXPECT_EQ(node.name, c.name);
    EXPECT_EQ(node.automation_id, "sign-in");
    EXPECT_EQ(node.states.disabled, c.want_disabled);
    EXPECT_EQ(node.states.busy, c.want_busy);
    EXPECT_FALSE(node.states.invalid);
  }
}

TEST(IconButtonLooks, RadiusTintAndExpandedFollowTheirRules) {
  struct Case {
    const char* name;
    IconButton button;
    bool high_contrast, contrast_focused;
    float radius;
    std::optional<Hsla> background;
    Hsla icon;
    std::optional<Hsla> icon_hover;
    std::optional<bool> expanded;
  };
  // Each row edits a fresh button that already has an id and label, so a row states only what
  // differs from the defaults.
  auto make = [](auto&& edit) {
    IconButton b;
    b.id = "attach";
    b.label = "Прикрепить файл";
    edit(b);
    return b;
  };
  const Hsla white = rgb(0xFFFFFF);
  // Radius is 16 with accent, sized or not, 12 with a 40 px size alone and 8 otherwise. Only the
  // selected rows report expanded, and an explicit false wins over the true that selected implies.
  // The highlighted tint holds even in high contrast, where a plain icon turns white.
  const Case cases[] = {
      {"default", make([](IconButton&) {}), false, false, 8, std::nullopt, rgb(0x8B8D94), white, std::nullopt},
      {"high contrast", make([](IconButton&) {}), true, false, 8, std::nullopt, white, white, std::nullopt},
      {"sized", make([](IconButton& b) { b.size = quirn::Size{40, 40}; }), false, false, 12, std::nullopt,
       rgb(0x8B8D94), white, std::nullopt},
      {"accent sized", make([](IconButton& b) { b.accent = true, b.size = quirn::Size{40, 40}; }), false, false, 16,
       rgb(0x2F6CA4), white, std::nullopt, std::nullopt},
      {"selected", make([](IconButton& b) { b.selected = true; }), false, false, 8, rgb_alpha(0xFFFFFF, 0.1f),
       rgb(0x4A9FD8), std::nullopt, true},
      {"selected, collapsed", make([](IconButton& b) { b.selected = true, b.expanded = false; }), false, false, 8,
       rgb_alpha(0xFFFFFF, 0.1f), rgb(0x4A9FD8), std::nullopt, false},
      {"highlighted", make([](IconButton& b) { b.highlighted = true; }), true, false, 8, std::nullopt, rgb(0x4A9FD8),
       white, std::nullopt},
      // Contrast focus wins over selected and accent.
      {"selected contrast focus", make([](IconButton& b) { b.selected = true; }), false, true, 8, rgb(0x3475AE), white,
       std::nullopt, true},
      {"accent contrast focus", make([](IconButton& b) { b.accent = true; }), false, true, 16, white, rgb(0x0B0D12),
       std::nullopt, std::nullopt},
      {"disabled", make([](IconButton& b) { b.disabled = true; }), false, true, 8, std::nullopt, rgb(0x8B8D94),
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The focus flag goes in unmasked here, unlike in the Button table, so the disabled row shows
    // that look() itself ignores contrast focus.
    const auto look = c.button.look(c.high_contrast, c.contrast_focused);
    EXPECT_EQ(look.radius, c.radius);
    EXPECT_EQ(look.background, c.background);
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.icon_hover, c.icon_hover);
    EXPECT_EQ(look.interactive, !c.button.disabled);
    EXPECT_EQ(look.opacity, c.button.disabled ? 0.5f : 1.0f);
    const auto node = c.button.accessibility_node();
    EXPECT_EQ(node.states.expanded, c.expanded);
    EXPECT_EQ(node.name, "Прикрепить файл");
    EXPECT_EQ(node.states.disabled, c.button.disabled);
    // A disabled icon button explains itself with a fixed text; an enabled one reports no
    // description at all, which differs from an empty one.
    EXPECT_EQ(node.description,
              c.button.disabled ? std::optional<std::string>("Недоступно в локальном примере") : std::nullopt);
  }
}

TEST(IconButtonLooks, EveryIconIsInTheEmbeddedTable) {
  EmbeddedAssets assets;
  // The cast relies on the icon names running from 0 without gaps up to the count; a new name
  // inside that range is checked with no change here.
  for (std::size_t i = 0; i < k_icon_name_count; ++i) {
    EXPECT_TRUE(assets.load(icon_path(static_cast<IconName>(i))).has_value()) << icon_path(static_cast<IconName>(i));
  }
  // Pins the spelling: a name of two words becomes a path with a hyphen.
  EXPECT_EQ(icon_path(IconName::UserPlus), "icons/user-plus.svg");
}

TEST(IconButtonLooks, ShiftF10AsksForTheContextActionOncePerPress) {
  struct Case {
    const char* key;
    bool shift, ctrl, repeat, want;
  };
  // Shift is required and Ctrl may be held with it, but a repeat from a held key is refused, so
  // one long press asks once.
  const Case cases[] = {
      {"f10", true, false, false, true},
      {"f10", true, true, false, true},
      {"f10", true, false, true, false},
      {"f10", false, false, false, false},
      {"f9", true, false, false, false},
  };
  for (const auto& c : cases) {
    quirn::KeyDownEvent e;
    e.key_press.key = c.key;
    e.key_press.modifiers.shift = c.shift;
    e.key_press.modifiers.control = c.ctrl;
    e.is_repeat = c.repeat;
    EXPECT_EQ(is_context_key(e), c.want) << c.key << c.shift << c.ctrl << c.repeat;
  }
}

// An icon button's label shows as its tooltip once the pointer has rested
// on it for the framework's delay, and goes when the pointer leaves; a
// button without a label shows none.
TEST(IconButtonTooltip, TheLabelShowsAfterTheHoverDelayAndGoesOnLeave) {
  quirn::TestWindow w({240, 120}, 1, [&](quirn::ElementContext& cx) -> quirn::AnyElement {
    IconButton call;
    call.id = "voice";
    call.label = "Голосовой звонок";
    call.icon = IconName::Phone;
    IconButton bare;
    bare.id = "bare";
    bare.icon = IconName::Video;
    return quirn::AnyElement(
        quirn::div().size_full().flex().gap(40).child(std::move(call).render(cx)).child(std::move(bare).render(cx)));
  });
  // Dumps the window afresh on every call, so the same check can follow each clock step.
  const auto tip_shown = [&] { return w.dump().find("text \"Голосовой звонок\"") != std::string::npos; };
  w.mouse_move({16, 16});
  w.platform().advance_clock(quirn::k_tooltip_delay / 2);
  EXPECT_FALSE(tip_shown()) << "before the delay";
  // Together with the half before it this makes one and a half delays since the pointer arrived.
  w.platform().advance_clock(quirn::k_tooltip_delay);
  EXPECT_TRUE(tip_shown()) << w.dump();
  EXPECT_NE(w.dump_accessibility().find("\"Голосовой звонок\""), std::string::npos);
  w.mouse_move({200, 100});
  EXPECT_FALSE(tip_shown()) << "the pointer left";
  w.mouse_move({88, 16});  // the bare button
  // Two full delays rule out a tooltip that is merely late; with no label text to search for, the
  // next check looks for label-tip instead.
  w.platform().advance_clock(quirn::k_tooltip_delay * 2);
  EXPECT_EQ(w.dump().find("label-tip"), std::string::npos) << "no label, no tooltip";
}

TEST(ButtonScreen, RendersTheLooksAndActsOnlyWhileActive) {
  std::vector<std::string> log;
  quirn::TestWindow w({240, 200}, 1, [&](quirn::ElementContext& cx) -> quirn::AnyElement {
    auto send = button(ButtonVariant::Primary);
    send.icon = "icons/send.svg";
    send.on_click = [&](const quirn::ClickEvent&, quirn::ElementContext&) { log.emplace_back("sign-in"); };
    auto busy = button(ButtonVariant::Secondary, ButtonSize::Compact);
    busy.id = "busy";
    busy.loading = true;
    busy.on_click = [&](const quirn::ClickEvent&, quirn::ElementContext&) { log.emplace_back("busy"); };
    IconButton more;
    more.id = "more";
    more.label = "Ещё";
    more.icon = IconName::MoreHorizontal;
    more.disabled = true;
    more.on_click = [&](const quirn::ClickEvent&, quirn::ElementContext&) { log.emplace_back("more click"); };
    // The context action is not tied to disabled: this button must refuse the click yet still
    // report the right press.
    more.on_context = [&](quirn::Point at, quirn::ElementContext&) {
      log.push_back("more context at " + std::to_string(int(at.x)));
    };
    return quirn::AnyElement(quirn::div()
                                 .flex()
                                 .flex_col()
                                 .items_start()
                                 .gap(8)
                                 .child(std::move(send).render(cx))
                                 .child(std::move(busy).render(cx))
                                 .child(std::move(more).render(cx)));
  });
  quirn::TestWindow::expect_golden("buttons", w.dump());
  quirn::TestWindow::expect_golden("buttons_a11y", w.dump_accessibility());
  // The column puts the 36 px button at y 0 to 36, the 32 px loading one at 44 to 76 and the icon
  // button from 84, so these clicks land on one each. Changing a size or the gap moves the
  // targets.
  w.click({20, 18});
  w.click({20, 56});
  w.click({10, 90});
  // A press alone is enough for the context action, with no release sent; the logged 12 is the
  // pointer's x.
  w.mouse_down({12, 90}, quirn::MouseButton::Right);
  EXPECT_EQ(log, (std::vector<std::string>{"sign-in", "more context at 12"}));
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

/// A primary button, a disabled one and an icon button with a context action,
/// each tracking a focus handle.
struct Panel {
  // The test makes the handles and passes copies in, so it can ask the window which button holds
  // focus.
  quirn::FocusHandle first, second, third;
  std::vector<std::string>* log = nullptr;
  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<Panel>&) {
    Button ok = button(ButtonVariant::Primary).track_focus(first);
    Button off = button(ButtonVariant::Ghost).track_focus(second);
    off.id = "off";
    off.disabled = true;
    IconButton more;
    more.id = "more";
    more.label = "Ещё";
    more.focus_handle = third;
    more.on_context = [this](quirn::Point, quirn::ElementContext&) { log->emplace_back("context"); };
    // The root answers FocusNext, the action behind Tab in these tests, by moving focus one stop.
    return quirn::AnyElement(quirn::div()
                                 .id("panel")
                                 .key_context("VeskaUi")
                                 .on_action<FocusNext>([&cx](const FocusNext&, quirn::ActionEvent&) { cx.focus_next(); })
                                 .flex()
                                 .flex_col()
                                 .items_start()
                                 .child(std::move(ok).render(cx))
                                 .child(std::move(off).render(cx))
                                 .child(std::move(more).render(cx)));
  }
};

class ButtonFocusTest : public ::testing::Test {
 protected:
  ButtonFocusTest() {
    // Members are initialised before this body runs, so app is ready although it is declared
    // below. EXPECT is used because a fatal ASSERT returns from the function with a value, which a
    // constructor does not allow.
    EXPECT_TRUE(ui_init(*app, BuiltinFonts{}).has_value());
  }
  // Declared before app, whose initialiser uses it; members are built in declaration order.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::vector<std::string> log;
};

TEST_F(ButtonFocusTest, TabSkipsADisabledButtonAndShiftF10CallsTheContextActionOncePerPress) {
  Panel panel{app->focus_handle(), app->focus_handle(), app->focus_handle(), &log};
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 240, 200}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<Panel>([&](quirn::Context<Panel>&) { return panel; });
  });
  w.click({20, 18});
  ASSERT_TRUE(w.is_focused(panel.first));
  w.keystroke("tab");
  EXPECT_TRUE(w.is_focused(panel.third)) << "the disabled button takes no focus";
  w.keystroke("shift-f10");
  w.keystroke("ctrl-shift-f10");
  // Built by hand because a held key needs is_repeat set; the log must stay at the two entries
  // from the fresh presses, one without Ctrl and one with it.
  quirn::KeyDownEvent held;
  held.key_press.key = "f10";
  held.key_press.modifiers.shift = true;
  held.is_repeat = true;
  w.dispatch(held);
  EXPECT_EQ(log, (std::vector<std::string>{"context", "context"}));
}

TEST_F(ButtonFocusTest, KeyboardFocusUnderEnhancedIndicatorsShowsTheContrastLook) {
  Panel panel{app->focus_handle(), app->focus_handle(), app->focus_handle(), &log};
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 240, 200}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<Panel>([&](quirn::Context<Panel>&) { return panel; });
  });
  // The window's id is the key, so this can only be set once the window is open. The pair is high
  // contrast off, enhanced focus on.
  app->update_global<Windows>([&](Windows& t, quirn::App&) { t.flags[w.window().id()] = {false, true}; });
  w.click({20, 18});
  // Focus from the click would not show the contrast look, so it has to come back by keyboard. Two
  // tabs are enough since the disabled button is skipped: first to third, then third to first.
  w.keystroke("tab");
  w.keystroke("tab");  // round to the first button, by keyboard
  ASSERT_TRUE(w.is_focused(panel.first));
  w.draw();
  // The first button in the contrast look: a white fill with dark text.
  quirn::TestWindow::expect_golden("button_enhanced_keyboard_focus", w.dump());
}

}  // namespace
}  // namespace veska::ui

namespace veska::ui {
namespace {

/// Two buttons that bring no focus handle of their own, and what the
/// contrast focus ring gave a third control on each frame.
struct BareButtons {
  // One entry for each render: the ring's focus id, if it has a handle, and whether it asks to be
  // drawn. Ids can be compared between frames.
  std::vector<std::pair<std::optional<quirn::FocusId>, bool>>* rings = nullptr;
  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<BareButtons>&) {
    // No element here takes the probe's handle, so it gains no focus and its draw flag must stay
    // false.
    const ContrastFocus ring = contrast_focus_ring(window_accessibility(*cx.app(), cx.window()->id()).enhanced_focus,
                                                   "probe", std::nullopt, cx);
    rings->emplace_back(ring.handle ? std::optional(ring.handle->id()) : std::nullopt, ring.draw);
    Button ok = button(ButtonVariant::Primary);
    ok.id = "ok";
    IconButton more;
    more.id = "more";
    more.label = "Ещё";
    return quirn::AnyElement(quirn::div()
                                 .id("panel")
                                 .key_context("VeskaUi")
                                 .on_action<FocusNext>([&cx](const FocusNext&, quirn::ActionEvent&) { cx.focus_next(); })
                                 .flex()
                                 .flex_col()
                                 .items_start()
                                 .child(std::move(ok).render(cx))
                                 .child(std::move(more).render(cx)));
  }
};

TEST_F(ButtonFocusTest, TheRingKeepsAHandleForAButtonWithoutOneAndShowsTheLookOnlyAfterKeys) {
  for (const bool enhanced : {true, false}) {
    SCOPED_TRACE(enhanced);
    // Declared before the window, whose render writes to it, so it is destroyed after it.
    std::vector<std::pair<std::optional<quirn::FocusId>, bool>> rings;
    quirn::TestWindow w = quirn::TestWindow::open(app, {"", 240, 200}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<BareButtons>([&](quirn::Context<BareButtons>&) { return BareButtons{&rings}; });
    });
    // Flags belong to a window id, so the second pass's new window gets none from the first.
    app->update_global<Windows>([&](Windows& t, quirn::App&) {
      if (enhanced) t.flags[w.window().id()] = {false, true};
    });
    // Two frames are drawn so that the last two entries can be compared; a handle made anew on
    // each frame would give differing ids.
    w.draw();
    w.draw();
    ASSERT_GE(rings.size(), 2U);
    if (enhanced) {
      // The same handle every frame, never drawn as focused without focus.
      ASSERT_TRUE(rings.back().first);
      EXPECT_EQ(rings.back().first, rings[rings.size() - 2].first);
    } else {
      EXPECT_FALSE(rings.back().first) << "no handle is made with the indicators off";
    }
    EXPECT_FALSE(rings.back().second);

    // A click focuses the button without the contrast look; Tab onto it and back shows it.
    quirn::GoldenLog log;
    w.click({20, 18});
    w.draw();
    log.add("a click: the focus look, not the contrast look", w.dump());
    // There are two buttons, so two tabs come back to the first, now focused by keyboard.
    w.keystroke("tab");
    w.keystroke("tab");
    w.draw();
    log.add(enhanced ? "tab round to it: the contrast look" : "tab round to it: the focus look", w.dump());
    quirn::TestWindow::expect_golden(enhanced ? "button_bare_enhanced" : "button_bare_plain", log.text());
  }
}

/// Buttons of each kind without handles of their own, counting their clicks.
struct KeyboardButtons {
  std::vector<std::string>* clicks = nullptr;
  quirn::AnyElement render(quirn::ElementContext& cx, quirn::Context<KeyboardButtons>&) {
    auto panel = quirn::div()
                     .id("panel")
                     .key_context("VeskaUi")
                     .on_action<FocusNext>([&cx](const FocusNext&, quirn::ActionEvent&) { cx.focus_next(); })
                     .flex()
                     .flex_col()
                     .items_start();
    // The ids use the enum's number, so the expected clicks read button-0 for primary and button-1
    // for secondary.
    for (const ButtonVariant variant : {ButtonVariant::Primary, ButtonVariant::Secondary, ButtonVariant::Ghost}) {
      Button b = button(variant);
      b.id = "button-" + std::to_string(static_cast<int>(variant));
      // The id is copied into the handler because b is moved from on the next line.
      b.on_click = [this, id = b.id](const quirn::ClickEvent&, quirn::ElementContext&) { clicks->push_back(id); };
      panel.child(std::move(b).render(cx));
    }
    IconButton more;
    more.id = "more";
    more.label = "Ещё";
    more.on_click = [this](const quirn::ClickEvent&, quirn::ElementContext&) { clicks->emplace_back("more"); };
    panel.child(std::move(more).render(cx));
    return quirn::AnyElement(std::move(panel));
  }
};

TEST_F(ButtonFocusTest, TabReachesEveryButtonShowsTheFocusLookAndEnterOrSpaceClicks) {
  std::vector<std::string> clicks;
  quirn::TestWindow w = quirn::TestWindow::open(app, {"", 240, 200}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<KeyboardButtons>([&](quirn::Context<KeyboardButtons>&) { return KeyboardButtons{&clicks}; });
  });
  quirn::GoldenLog log;
  log.add("at rest", w.dump());
  w.click({20, 18});
  // Takes the pointer off the buttons so that later dumps show focus without a hover look.
  w.mouse_move({230, 190});
  log.add("a press focuses the primary button without the focus look", w.dump());
  w.keystroke("tab");
  log.add("tab: the secondary button shows the focus look", w.dump());
  w.keystroke("space");
  w.keystroke("tab");
  log.add("tab: the ghost button", w.dump());
  w.keystroke("shift-enter");  // with a modifier it is no click
  w.keystroke("tab");
  log.add("tab: the icon button", w.dump());
  w.keystroke("enter");
  w.keystroke("tab");
  log.add("tab round to the primary button", w.dump());
  w.keystroke("enter");
  quirn::TestWindow::expect_golden("button_keyboard_focus", log.text());
  // The first button-0 is the mouse click and the last is Enter. Space gives button-1, and
  // button-2 is absent because Shift+Enter did not click the ghost button.
  EXPECT_EQ(clicks, (std::vector<std::string>{"button-0", "button-1", "more", "button-0"}));
}

}  // namespace
}  // namespace veska::ui
