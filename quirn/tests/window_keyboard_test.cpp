// Keyboard use of a window: focus handles and Tab inside a dialog, actions
// bound in nested key contexts, typed and composed text reaching the focused
// editor, all driven through the test window.

#include <gtest/gtest.h>

#include <map>

#include "test_editor.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace window_keyboard_test {

struct Paste {
  static constexpr std::string_view k_action_name = "window_keys::Paste";
};
struct Cancel {
  static constexpr std::string_view k_action_name = "window_keys::Cancel";
};
struct CloseDialog {
  static constexpr std::string_view k_action_name = "window_keys::CloseDialog";
};
struct FocusNext {
  static constexpr std::string_view k_action_name = "window_keys::FocusNext";
};
struct FocusPrevious {
  static constexpr std::string_view k_action_name = "window_keys::FocusPrevious";
};
VESKA_QUIRN_ACTION(Paste);
VESKA_QUIRN_ACTION(Cancel);
VESKA_QUIRN_ACTION(CloseDialog);
VESKA_QUIRN_ACTION(FocusNext);
VESKA_QUIRN_ACTION(FocusPrevious);

/// A page with a search field behind a dialog holding a text field and two
/// buttons: root "VeskaUi" > dialog "VeskaDialog" > field "VeskaTextInput".
struct Screen {
  std::shared_ptr<test_support::Editor> editor = std::make_shared<test_support::Editor>();
  std::vector<std::string> log;
  std::optional<FocusHandle> search, dialog, field, ok, cancel;

  AnyElement render(ElementContext& cx) {
    if (!field) return div();  // the window's first frame comes before the handles
    Div field_box = std::move(div()
                         .track_focus(*field)
                         .key_context("VeskaTextInput")
                         .w(200)
                         .h(30)
                         .on_action<Paste>([this](const Paste&, ActionEvent&) { log.push_back("field paste"); })
                         .on_action<Cancel>([this](const Cancel&, ActionEvent& e) {
                           if (editor->marked) {
                             editor->replace_text_in_range(std::nullopt, "");
                             log.push_back("field cancels composition");
                           } else {
                             e.propagate();
                           }
                         })
                         .child(canvas([this, &cx](Bounds b, ElementContext&) {
                                  if (cx.is_focused(*field)) cx.set_input_handler(editor, b);
                                })
                                    .w(200)
                                    .h(30)));
    Div dialog_box = std::move(div()
                          .track_focus(*dialog)
                          .key_context("VeskaDialog")
                          .on_action<CloseDialog>([this](const CloseDialog&, ActionEvent&) { log.push_back("dialog closes"); })
                          .child(std::move(field_box))
                          .child(div().track_focus(*ok).w(50).h(20))
                          .child(div().track_focus(*cancel).w(50).h(20)));
    return div()
        .key_context("VeskaUi")
        .size_full()
        .on_action<Paste>(
            [this](const Paste&, ActionEvent& e) {
              log.push_back("root sees paste");
              e.propagate();
            },
            DispatchPhase::Capture)
        .on_action<FocusNext>([this, &cx](const FocusNext&, ActionEvent&) { cx.focus_next(&*dialog); })
        .on_action<FocusPrevious>([this, &cx](const FocusPrevious&, ActionEvent&) { cx.focus_previous(&*dialog); })
        .child(div().track_focus(*search).w(100).h(20))
        .child(std::move(dialog_box));
  }
};

class WindowKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TestWindow>(Size{400, 300}, 1.0f,
                                          [this](ElementContext& cx) { return screen.render(cx); });
    App& app = window->app();
    screen.search = app.focus_handle();
    screen.dialog = app.focus_handle();
    screen.field = app.focus_handle();
    screen.ok = app.focus_handle();
    screen.cancel = app.focus_handle();
    screen.ok->tab_index(1);
    screen.dialog->tab_stop(false);
    app.keymap().add_bindings({KeyBinding::builtin("ctrl-v", Paste{}, "VeskaTextInput"),
                               KeyBinding::builtin("ctrl-М", Paste{}, "VeskaTextInput"),
                               KeyBinding::builtin("escape", Cancel{}, "VeskaTextInput"),
                               KeyBinding::builtin("escape", CloseDialog{}, "VeskaDialog"),
                               KeyBinding::builtin("tab", FocusNext{}, "VeskaUi"),
                               KeyBinding::builtin("shift-tab", FocusPrevious{}, "VeskaUi")});
    window->draw();
    window->cx().focus(*screen.field);
    window->draw();
  }
  Screen screen;
  std::unique_ptr<TestWindow> window;
};

TEST_F(WindowKeyboard, TypedAndComposedTextReachTheFocusedField) {
  window->type_text("Привет, ");
  window->keystroke("ctrl-shift-f11");  // bound to nothing, types nothing
  window->keystroke("ы", "s");
  EXPECT_EQ(screen.editor->text, "Привет, ы");
  EXPECT_EQ(window->last_key().taken, KeyDispatchOutcome::Taken::TypedText);

  window->set_composition("k");
  window->set_composition("かな", Utf16Range{1, 1});
  EXPECT_EQ(screen.editor->text, "Привет, ыかな");
  window->commit_composition("仮名");
  EXPECT_EQ(screen.editor->text, "Привет, ы仮名");
  EXPECT_FALSE(screen.editor->marked);
  // The input method's window follows the caret, after the eleventh unit.
  window->draw();  // the test editor is no view: nothing redraws by itself
  EXPECT_EQ(window->platform_window().ime_position(), (Bounds{{88, 0}, {0, 20}}));

  // Escape during a composition stays in the field; the next one closes the dialog.
  window->set_composition("x");
  window->keystroke("escape");
  EXPECT_EQ(screen.editor->text, "Привет, ы仮名");
  window->keystroke("escape");
  EXPECT_EQ(screen.log, (std::vector<std::string>{"field cancels composition", "dialog closes"}));
}

TEST_F(WindowKeyboard, TextTypedRightAfterAClickReachesTheFieldTheClickFocused) {
  window->cx().focus(*screen.ok);
  window->draw();
  // A click on the field and a key typed before the platform's next frame
  // (the test window's own helpers would draw it in between).
  TestPlatformWindow& pw = window->platform_window();
  pw.simulate_input(MouseDownEvent{MouseButton::Left, {110, 10}, {}, 1});
  pw.simulate_input(MouseUpEvent{MouseButton::Left, {110, 10}, {}, 1});
  ASSERT_TRUE(window->is_focused(*screen.field));
  KeyDownEvent key;
  key.key_press.key = key.us_key = "д";
  key.key_press.key_char = "д";
  pw.simulate_input(key);
  EXPECT_EQ(screen.editor->text, "д");
}

TEST(WindowKeyboardOpening, TextTypedRightAfterAClickOpenedADialogReachesTheFieldItsFirstFrameFocuses) {
  // The click opens a dialog; drawing it, the dialog moves the keyboard to
  // its field, as a view does when it shows a dialog.
  auto editor = std::make_shared<test_support::Editor>();
  bool open = false;
  bool focus_asked = false;
  std::optional<FocusHandle> field;
  TestWindow window(Size{400, 300}, 1.0f, [&](ElementContext& cx) {
    auto root = div().size_full().child(div().id("open").w(100).h(20).focusable().on_click([&](const ClickEvent&, ElementContext& ccx) {
      open = true;
      ccx.refresh();
    }));
    if (!open || !field) return AnyElement(std::move(root));
    if (!std::exchange(focus_asked, true)) cx.focus(*field);
    root.child(div().id("field").track_focus(*field).w(200).h(30).child(canvas([&](Bounds b, ElementContext& pcx) {
                                                                   if (pcx.is_focused(*field)) pcx.set_input_handler(editor, b);
                                                                 })
                                                                   .w(200)
                                                                   .h(30)));
    return AnyElement(std::move(root));
  });
  field = window.app().focus_handle();
  window.draw();
  // The click and a key before the platform's next frame.
  TestPlatformWindow& pw = window.platform_window();
  pw.simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  pw.simulate_input(MouseUpEvent{MouseButton::Left, {10, 10}, {}, 1});
  ASSERT_TRUE(open);
  KeyDownEvent key;
  key.key_press.key = key.us_key = "д";
  key.key_press.key_char = "д";
  pw.simulate_input(key);
  EXPECT_TRUE(window.is_focused(*field));
  EXPECT_EQ(editor->text, "д");
}

TEST(WindowPressAfterAClose, APressRightAfterAKeyClosedADialogReachesWhatTheDialogCovered) {
  // Escape closes a dialog whose backdrop covers the row; the press comes
  // before the platform's next frame, against the frame that still shows it.
  bool open = true;
  int clicks = 0;
  int backdrop_presses = 0;
  std::optional<FocusHandle> focus;
  TestWindow window(Size{400, 300}, 1.0f, [&](ElementContext&) {
    auto root = div().size_full().relative_pos().track_focus(*focus);
    root.on_key_down([&](const KeyDownEvent& event, KeyEventControl& control) {
      if (event.key_press.key != "escape" || !open) return;
      open = false;
      control.element_context()->refresh();
    });
    root.child(div().id("row").w(100).h(20).on_click([&](const ClickEvent&, ElementContext&) { ++clicks; }));
    if (open) {
      root.child(div().id("backdrop").absolute().inset_0().occlude().on_mouse_down(
          MouseButton::Left, [&](const MouseDownEvent&, ElementContext& bcx) {
            ++backdrop_presses;
            bcx.stop_propagation();
          }));
    }
    return AnyElement(std::move(root));
  });
  focus = window.app().focus_handle();
  window.cx().focus(*focus);
  window.draw();
  TestPlatformWindow& pw = window.platform_window();
  KeyDownEvent escape;
  escape.key_press.key = escape.us_key = "escape";
  pw.simulate_input(escape);
  ASSERT_FALSE(open);
  pw.simulate_input(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  pw.simulate_input(MouseUpEvent{MouseButton::Left, {10, 10}, {}, 1});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(backdrop_presses, 0);
}

TEST(WindowPressAfterAClose, APressWhileALayerSlidesBackInLandsWhereItComesToRest) {
  // A menu that slides in from wholly left of its place, beside a ring that
  // pulses for good: the press at the menu's place comes in its first frame.
  int clicks = 0;
  TestWindow window(Size{400, 300}, 1.0f, [&](ElementContext&) {
    Div menu = div().id("menu").w(100).h(40).on_click([&](const ClickEvent&, ElementContext&) { ++clicks; });
    return AnyElement(div()
                          .size_full()
                          .child(with_animation(std::move(menu), "menu-in", Animation{std::chrono::milliseconds(300)},
                                                [](Div d, float t) {
                                                  d.relative_pos().left(200 * (t - 1));
                                                  return d;
                                                }))
                          .child(with_animation(div().id("ring").w(10).h(10).bg(rgb(0xFFFFFF)), "ring",
                                                Animation{std::chrono::milliseconds(800), linear, true},
                                                [](Div d, float t) {
                                                  d.opacity(0.2f + 0.5f * t);
                                                  return d;
                                                })));
  });
  ASSERT_NE(window.dump().find("div#menu -200,0 "), std::string::npos) << window.dump();
  window.click({50, 20});
  EXPECT_EQ(clicks, 1) << "the press went where the menu was passing";
  EXPECT_NE(window.dump().find("div#menu 0,0 "), std::string::npos) << window.dump();
  EXPECT_NE(window.dump().find("opacity=0.2"), std::string::npos) << "a repeating animation runs on\n" << window.dump();
}

TEST_F(WindowKeyboard, ShortcutsMatchUnderEitherLayoutAndTheRootSeesPasteFirst) {
  window->keystroke("ctrl-v");
  window->keystroke("ctrl-м", "v");  // the Russian layout's own letter
  window->keystroke("ctrl-у", "e");  // bound under neither name: nothing
  EXPECT_EQ(screen.log, (std::vector<std::string>{"root sees paste", "field paste", "root sees paste", "field paste"}));
  EXPECT_EQ(window->last_key().taken, KeyDispatchOutcome::Taken::Nothing);
  EXPECT_EQ(screen.editor->text, "");  // a shortcut types nothing
}

TEST_F(WindowKeyboard, TabCyclesInsideTheDialogThatContainsTheFocus) {
  EXPECT_TRUE(window->cx().contains_focused(*screen.dialog));
  // Inside the dialog: the button with tab index 1 first, then paint order;
  // the search field behind the dialog is never reached.
  std::vector<std::string> visited;
  auto where = [&] {
    if (window->is_focused(*screen.ok)) return "ok";
    if (window->is_focused(*screen.cancel)) return "cancel";
    if (window->is_focused(*screen.field)) return "field";
    if (window->is_focused(*screen.search)) return "search";
    return "none";
  };
  for (int i = 0; i < 4; ++i) {
    window->keystroke("tab");
    visited.push_back(where());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"cancel", "ok", "field", "cancel"}));
  EXPECT_TRUE(window->cx().keyboard_focus_last());
  window->keystroke("shift-tab");
  EXPECT_STREQ(where(), "field");

  // Without a trap around the focus, Tab goes through the whole window:
  // ok (tab index 1), then search, field, cancel in paint order.
  window->cx().focus(*screen.search);
  window->draw();
  EXPECT_FALSE(window->cx().contains_focused(*screen.dialog));
  window->keystroke("tab");
  EXPECT_STREQ(where(), "field");
}

TEST_F(WindowKeyboard, FirstAndLastStopsOfATrapAndAFocusMovedByAKeyShowTheKeyboardLook) {
  // Inside the dialog's trap: ok (tab index 1) first, cancel last.
  window->cx().focus_last(&*screen.dialog);
  EXPECT_TRUE(window->is_focused(*screen.cancel));
  window->cx().focus_first(&*screen.dialog);
  EXPECT_TRUE(window->is_focused(*screen.ok));
  EXPECT_TRUE(window->cx().keyboard_focus_last());
  // A focus asked for by the program takes the pointer's look; one a key
  // moves, the keyboard's, also onto the element that holds it already.
  window->cx().focus(*screen.search);
  EXPECT_FALSE(window->cx().keyboard_focus_last());
  window->cx().focus_by_keyboard(*screen.search);
  EXPECT_TRUE(window->is_focused(*screen.search));
  EXPECT_TRUE(window->cx().keyboard_focus_last());
  window->cx().focus(*screen.search);  // the same element again keeps the look
  EXPECT_TRUE(window->cx().keyboard_focus_last());
  // Without a trap around the focus, the window's first and last stops.
  window->cx().focus_first(&*screen.dialog);
  EXPECT_TRUE(window->is_focused(*screen.ok));
  window->cx().focus(*screen.search);
  window->cx().focus_last();
  EXPECT_TRUE(window->is_focused(*screen.cancel));
}

TEST_F(WindowKeyboard, FocusSubscriptionsHearTheFocusEnterAndLeaveAnElementAndItsInside) {
  std::vector<std::string> heard;
  auto note = [&heard](std::string what) { return [&heard, what](App&) { heard.push_back(what); }; };
  Window& w = window->window();
  std::vector<Subscription> subscriptions;
  subscriptions.push_back(w.on_focus_in(*screen.dialog, note("dialog in")));
  subscriptions.push_back(w.on_focus_out(*screen.dialog, note("dialog out")));
  subscriptions.push_back(w.on_focus_in(*screen.field, note("field in")));
  subscriptions.push_back(w.on_focus_out(*screen.field, note("field out")));
  subscriptions.push_back(w.on_focus_in(*screen.search, note("search in")));
  Subscription cancel_in = w.on_focus_in(*screen.cancel, note("cancel in"));

  window->keystroke("tab");  // field → cancel: still inside the dialog
  window->run_until_idle();
  EXPECT_EQ(heard, (std::vector<std::string>{"field out", "cancel in"}));

  heard.clear();
  window->cx().focus(*screen.search);  // out of the dialog, seen from the next frame
  window->draw();
  window->run_until_idle();
  EXPECT_EQ(heard, (std::vector<std::string>{"dialog out", "search in"}));

  heard.clear();
  cancel_in = Subscription();  // dropped: no longer called
  window->cx().focus(*screen.cancel);
  window->draw();
  window->run_until_idle();
  EXPECT_EQ(heard, (std::vector<std::string>{"dialog in"}));
}

TEST(WindowFocus, FocusAskedForWhileAFrameRendersAppliesFromTheNextFrame) {
  std::optional<FocusHandle> a, b;
  std::optional<GlobalElementId> ask;  // what the render asks to focus (none: blur)
  bool asking = false;
  std::vector<std::pair<bool, bool>> seen;  // (a, b) focused, as each frame's elements saw it
  TestWindow w({100, 100}, 1, [&](ElementContext& cx) -> AnyElement {
    if (!a) return div();
    if (asking) {
      asking = false;
      if (ask) {
        cx.focus(*ask);
      } else {
        cx.blur();
      }
    }
    return div()
        .child(div().track_focus(*a).w(10).h(10))
        .child(div().track_focus(*b).w(10).h(10))
        .child(canvas([&](Bounds, ElementContext& cx) { seen.emplace_back(cx.is_focused(*a), cx.is_focused(*b)); }).w(1).h(1));
  });
  a = w.app().focus_handle();
  b = w.app().focus_handle();
  w.cx().focus(*a);  // outside a frame: at once
  EXPECT_TRUE(w.is_focused(*a));
  w.draw();

  struct Case {
    std::optional<GlobalElementId> ask;
    std::pair<bool, bool> before, after;
  };
  const Case cases[] = {
      {focus_element_id(b->id()), {true, false}, {false, true}},
      {std::nullopt, {false, true}, {false, false}},
      {focus_element_id(a->id()), {false, false}, {true, false}},
  };
  for (const Case& c : cases) {
    seen.clear();
    ask = c.ask;
    asking = true;
    const std::uint64_t frames = w.frame_count();
    w.draw();
    // The asking frame kept the old focus throughout; one more frame shows the new one.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{c.before, c.after}));
    EXPECT_EQ(w.frame_count(), frames + 2);
  }
}

TEST(WindowFocus, AFocusedElementThatLeavesHandsTheFocusToWhatStandsInItsPlace) {
  // root#root > panel#panel > a, b, c; card#card (a focus of its own, no tab stop) > d, e; other#other > f.
  struct Scene {
    bool panel = true, a = true, a_enabled = true, b = false, c = false, card = false, d = false, e = false,
         other = false;
  };
  enum Handle : std::uint8_t { A, B, C, Card, D, E, F, k_handles };
  struct Case {
    const char* name;
    Scene before;
    Handle focused;
    std::vector<Scene> after;
    Handle expected;
  };
  const Case cases[] = {
      {"a button the panel replaces: the panel's first stop", {}, A, {{.a = false, .b = true, .c = true}}, B},
      {"an ancestor that takes the focus itself", {.panel = false, .card = true, .d = true, .e = true}, D,
       {{.panel = false, .card = true, .e = true}}, Card},
      {"a button disabled meanwhile keeps it", {}, A, {{.a_enabled = false}}, A},
      {"its whole part gone: the first stop of the root", {.other = true}, A, {{.panel = false, .other = true}}, F},
      {"the fallen focus follows the first stop as the view fills in", {}, A,
       {{.a = false, .c = true}, {.a = false, .b = true, .c = true}}, B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = c.before;
    std::vector<FocusHandle> handles;
    TestWindow w({200, 200}, 1, [&](ElementContext&) -> AnyElement {
      if (handles.empty()) return div();
      const auto stop = [&](const char* id, Handle h) { return div().id(id).w(10).h(10).track_focus(handles[h]); };
      Div root = div().id("root").size_full();
      if (scene.panel) {
        Div panel = div().id("panel");
        if (scene.a) panel.child(scene.a_enabled ? stop("a", A) : div().id("a").w(10).h(10));
        if (scene.b) panel.child(stop("b", B));
        if (scene.c) panel.child(stop("c", C));
        root.child(std::move(panel));
      }
      if (scene.card) {
        Div card = div().id("card").track_focus(handles[Card]);
        if (scene.d) card.child(stop("d", D));
        if (scene.e) card.child(stop("e", E));
        root.child(std::move(card));
      }
      if (scene.other) root.child(div().id("other").child(stop("f", F)));
      return AnyElement(std::move(root));
    });
    for (int h = 0; h < k_handles; ++h) handles.push_back(w.app().focus_handle());
    handles[Card].tab_stop(false);
    w.draw();
    w.cx().focus(handles[c.focused]);
    w.draw();
    for (const Scene& next : c.after) {
      scene = next;
      w.draw();
      w.run_until_idle();
    }
    EXPECT_TRUE(w.is_focused(handles[c.expected]));
  }
}

TEST(WindowFocus, KeysWithNothingFocusedReachTheRootElement) {
  std::vector<std::string> keys;
  TestWindow w({100, 100}, 1, [&](ElementContext&) -> AnyElement {
    return div().size_full().on_key_down([&](const KeyDownEvent& e, KeyEventControl&) { keys.push_back(e.key_press.key); });
  });
  w.keystroke("escape");
  EXPECT_EQ(keys, std::vector<std::string>{"escape"});
}

/// A dialog whose header opens a menu over the dialog's first row: the menu
/// is deferred, so it is drawn and hit above the row, and in place or not.
struct MenuOverRows {
  std::vector<std::string> log;
  std::optional<FocusHandle> dialog, open, item, row;
  bool in_place = true;

  AnyElement render(ElementContext& cx) {
    if (!row) return div();
    Deferred menu = deferred(div()
                                 .id("menu")
                                 .accessibility(AccessibilityRole::Menu, std::string("Меню"))
                                 .occlude()
                                 .flex()
                                 .flex_col()
                                 .w(100)
                                 .child(div()
                                            .id("item")
                                            .accessibility(AccessibilityRole::MenuItem, std::string("Пункт"))
                                            .track_focus(*item)
                                            .h(40)
                                            .on_click([this](const ClickEvent&, ElementContext&) { log.push_back("item"); })));
    if (in_place) menu.in_place();
    Div header = std::move(div().id("header").relative_pos().h(30).child(
        div().id("open").accessibility(AccessibilityRole::Button, std::string("Открыть")).track_focus(*open).w(40).h(20)));
    header.child(div().id("anchor").absolute().top(px(20)).left(px(0)).flex().flex_col().child(std::move(menu)));
    return div()
        .key_context("VeskaUi")
        .size_full()
        .on_action<FocusNext>([this, &cx](const FocusNext&, ActionEvent&) { cx.focus_next(&*dialog); })
        .child(div()
                   .id("dialog")
                   .accessibility(AccessibilityRole::Dialog, std::string("Диалог"))
                   .track_focus(*dialog)
                   .key_context("VeskaDialog")
                   .on_action<CloseDialog>([this](const CloseDialog&, ActionEvent&) { log.push_back("dialog closes"); })
                   .flex()
                   .flex_col()
                   .w(200)
                   .child(std::move(header))
                   .child(div()
                              .id("row")
                              .accessibility(AccessibilityRole::Button, std::string("Строка"))
                              .track_focus(*row)
                              .h(40)
                              .on_click([this](const ClickEvent&, ElementContext&) { log.push_back("row"); })));
  }
};

TEST(DeferredInPlace, AMenuOverLaterRowsIsHitOnTopYetKeepsItsPlaceForKeysTabAndAccessibility) {
  struct Case {
    bool in_place;
    /// What Tab reaches from the header's button, twice.
    const char* after_open;
    const char* after_that;
    std::vector<std::string> escape_in_menu;
  };
  const Case cases[] = {
      {true, "item", "row", {"dialog closes"}},
      // Deferred plainly, the menu stands outside the dialog: Tab inside it
      // never reaches the item, and the item's keys miss the dialog.
      {false, "row", "open", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_place ? "in place" : "plain");
    MenuOverRows screen;
    screen.in_place = c.in_place;
    TestWindow w({300, 200}, 1.0F, [&](ElementContext& cx) { return screen.render(cx); });
    App& app = w.app();
    screen.dialog = app.focus_handle();
    screen.dialog->tab_stop(false);
    screen.open = app.focus_handle();
    screen.item = app.focus_handle();
    screen.row = app.focus_handle();
    app.keymap().add_bindings({KeyBinding::builtin("escape", CloseDialog{}, "VeskaDialog"),
                               KeyBinding::builtin("tab", FocusNext{}, "VeskaUi")});
    w.draw();

    // The menu spans 20..60 over the row at 30..70: its lower half is the menu's.
    w.click({50, 50});
    EXPECT_EQ(screen.log, (std::vector<std::string>{"item"}));
    screen.log.clear();

    const std::map<std::string, const FocusHandle*> handles{
        {"open", &*screen.open}, {"item", &*screen.item}, {"row", &*screen.row}};
    w.cx().focus(*screen.open);
    w.draw();
    w.keystroke("tab");
    EXPECT_TRUE(w.is_focused(*handles.at(c.after_open)));
    w.keystroke("tab");
    EXPECT_TRUE(w.is_focused(*handles.at(c.after_that)));

    w.cx().focus(*screen.item);
    w.draw();
    EXPECT_EQ(w.cx().contains_focused(*screen.dialog), c.in_place);
    w.keystroke("escape");
    EXPECT_EQ(screen.log, c.escape_in_menu);

    if (c.in_place) {
      // Both dumps show the menu where it stands: inside the anchor, between the dialog's button and row.
      GoldenLog log;
      log.add("accessibility", w.dump_accessibility());
      log.add("elements", w.dump());
      TestWindow::expect_golden("deferred_in_place", log.text());
    }
  }
}

}  // namespace window_keyboard_test
}  // namespace
}  // namespace veska::quirn
