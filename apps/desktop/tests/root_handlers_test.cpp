// The chat root's input rules, and the sidebar resize driven through a
// headless window over the local example.

#include "offline_view_support.hpp"
#include "composer_error_support.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "online_support.hpp"
#include "calls/call_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

// The settings context wins over the panel context: with both flags set the result is the same as
// with the settings alone, so bindings scoped to the community panel do not match while the
// settings are shown.
TEST(RootKeyContext, ByPanelAndSettings) {
  EXPECT_EQ(root_key_context(false, false), "VeskaUi");
  EXPECT_EQ(root_key_context(true, false), "VeskaUi VeskaCommunityPanel");
  EXPECT_EQ(root_key_context(false, true), "VeskaUi VeskaSettings");
  EXPECT_EQ(root_key_context(true, true), "VeskaUi VeskaSettings");
}

// Checks two pure rules without a window: when a press becomes a drag, and when the presence mark
// is due again. Both are fed plain points and times, so each boundary can be hit exactly.
TEST(RootRules, DragThresholdsAndPresenceMark) {
  struct Drag {
    quirn::Point pointer;
    quirn::Duration since;
    float distance;
    bool starts;
  };
  // Two ways to start: far enough at once (14 for an item, 18 for a room), or a shorter distance
  // after a hold. 6 after 120 ms starts, 5.9 after 500 ms does not, and 10 fails at 50 ms yet
  // passes at 150 ms. The pairs 14/13.9 and 18/17 pin the first limit from both sides.
  const Drag drags[] = {
      {{14, 0}, 0ms, k_item_drag_distance, true},   {{13.9f, 0}, 0ms, k_item_drag_distance, false},
      {{0, 18}, 0ms, k_room_drag_distance, true},   {{0, 17}, 0ms, k_room_drag_distance, false},
      {{6, 0}, 120ms, k_item_drag_distance, true},  {{5.9f, 0}, 500ms, k_item_drag_distance, false},
      {{10, 0}, 50ms, k_item_drag_distance, false}, {{10, 0}, 150ms, k_item_drag_distance, true},
  };
  for (const Drag& d : drags) {
    // The press lies at the origin, so the pointer's coordinates are the distance moved. The rows
    // use both axes, as sideways and vertical movement both count.
    EXPECT_EQ(drag_threshold_met({0, 0}, d.pointer, d.since, d.distance), d.starts)
        << d.pointer.x << "," << d.pointer.y << " after " << d.since.count();
  }

  // A default-constructed instant is the clock's zero. The current time is set one hour after it,
  // so that subtracting up to 120 s below still gives an instant after zero.
  const quirn::Instant start{};
  struct Mark {
    bool active;
    // Empty means that nothing has been published before, which is a different case from a
    // publication long ago.
    std::optional<quirn::Duration> previous_ago;
    bool publishes;
  };
  // An active mark is repeated from exactly 120 s on; at 119.9 s it is still held back. An
  // inactive mark goes out after just 1 s, and a first mark with no predecessor goes out at once.
  const Mark marks[] = {
      {true, std::chrono::duration_cast<quirn::Duration>(119'900ms), false},
      {true, std::chrono::duration_cast<quirn::Duration>(120s), true},
      {false, std::chrono::duration_cast<quirn::Duration>(1s), true},
      {true, std::nullopt, true},
  };
  const quirn::Instant now = start + 1h;
  for (const Mark& m : marks) {
    std::optional<quirn::Instant> previous;
    if (m.previous_ago) previous = now - *m.previous_ago;
    EXPECT_EQ(presence_publish_due(m.active, previous, now), m.publishes);
  }
}

// Checks the mapping from a key press to a format, by letter and modifiers, and the separate rule
// for which typed key is recorded at startup. Neither needs a focused input here; the tests named
// RootKeys drive the same keys through a window.
TEST(RootRules, FormattingShortcutsOnBothLayoutsAndTheStartupKey) {
  const quirn::Modifiers ctrl{.control = true};
  const quirn::Modifiers ctrl_shift{.control = true, .shift = true};
  const quirn::Modifiers ctrl_alt{.control = true, .alt = true};
  struct Case {
    quirn::Modifiers modifiers;
    std::string_view key;
    bool repeat;
    std::optional<FormatShortcut> format;
  };
  // Russian letters stand for the Latin letter on the same physical key: "И" is B, "г" is U, "у"
  // is E, "ь" is M, "й" is Q. The upper-case "И" shows that letter case does not matter there.
  // Shift picks another format on the same key: Ctrl+E is monospace, Ctrl+Shift+E a code block.
  // The last four rows are refusals: a repeated key, an added Alt, no Control, and a letter
  // without a format.
  const Case cases[] = {
      {ctrl, "b", false, FormatShortcut::Bold},
      {ctrl, "И", false, FormatShortcut::Bold},
      {ctrl, "i", false, FormatShortcut::Italic},
      {ctrl, "г", false, FormatShortcut::Underline},
      {ctrl, "e", false, FormatShortcut::Monospace},
      {ctrl_shift, "e", false, FormatShortcut::CodeBlock},
      {ctrl_shift, "у", false, FormatShortcut::CodeBlock},
      {ctrl, "k", false, FormatShortcut::Link},
      {ctrl_shift, "x", false, FormatShortcut::Strikethrough},
      {ctrl_shift, "ь", false, FormatShortcut::Monospace},
      {ctrl, ">", false, FormatShortcut::Quote},  // Ctrl+Shift+. on the US layout, Shift cleared
      {ctrl, "ю", false, FormatShortcut::Quote},  // the same key on the Russian layout
      {ctrl_shift, "й", false, FormatShortcut::Quote},
      {ctrl_shift, "p", false, FormatShortcut::Spoiler},
      {ctrl_shift, "n", false, FormatShortcut::ClearFormatting},
      {ctrl, "b", true, std::nullopt},
      {ctrl_alt, "b", false, std::nullopt},
      {{}, "b", false, std::nullopt},
      {ctrl, "z", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Shift is printed along with the key because "e" occurs both with and without it, so the
    // letter alone would not tell which row failed.
    EXPECT_EQ(format_shortcut(c.modifiers, c.key, c.repeat), c.format) << c.key << " shift " << c.modifiers.shift;
  }

  // "a" and "Ф" share one physical key, so both layouts record it. A modifier, a key repeat or
  // another letter rules the press out.
  EXPECT_TRUE(startup_key_recorded({}, "a", false));
  EXPECT_TRUE(startup_key_recorded({}, "Ф", false));
  EXPECT_FALSE(startup_key_recorded(ctrl, "a", false));
  EXPECT_FALSE(startup_key_recorded({}, "a", true));
  EXPECT_FALSE(startup_key_recorded({}, "b", false));
}

// A chat screen in a 1280x800 headless window, with its own platform and app, so that tests share
// no state. Tests change the view through update(), let the window settle with run_until_idle(),
// and then look at read().
struct Screen {
  /// The local example; `online`: a signed-in online view with one empty
  /// chat, its chat screen shown.
  explicit Screen(bool online = false)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // EXPECT and not ASSERT: a fatal gtest assertion returns from the enclosing function with
    // void, which a constructor cannot do.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The batches are numbered from 1 to k_key_table_batches inclusive. Without these bindings the
    // keystrokes in the tests would have no actions from the key table to run.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.online = online;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed clock and time zone keep anything derived from the local time the same on every run
    // and every machine.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
    // The callback fills in view while the window opens, so view is usable only after emplace()
    // has run. It takes args by reference and moves them out, which is fine for a callback that is
    // run once.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        ChatPreview made = ChatPreview::new_view(std::move(args), cx);
        if (online) {
          made.online->session = testing::test_session();
          ChatEntry chat;
          // The composer is made for chat index 0, the place this entry gets when it is pushed as
          // the one chat of the online view. The entry has to be complete before the push, as it
          // is moved into the list.
          chat.composer = message_tools::composer::new_composer_input(made, 0, false, true, cx);
          chat.direct.emplace();
          // One row, aligned to the bottom, drawn as a plain box 20 high. This gives the chat
          // screen a list to lay out without any message content.
          chat.message_list = quirn::ListState(1, quirn::ListAlignment::Bottom, 300,
                                               [](std::size_t, quirn::ElementContext&) -> quirn::AnyElement {
                                                 return quirn::AnyElement(quirn::div().h(20));
                                               });
          made.chats.push_back(std::move(chat));
        }
        return made;
      });
      return view;
    }));
  }
  const ChatPreview& read() const { return app->read(view); }
  // decltype(auto) passes on exactly what the callback returns, including nothing at all, so
  // update() serves for both changes and queries.
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  // Goes through update_entity() even though it only reads, because focus_handle() needs the app,
  // which is reached here through the entity's context.
  quirn::FocusHandle focus_of(const quirn::Entity<ui::TextInput>& input) {
    return app->update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& cx) { return field.focus_handle(cx.app()); });
  }
  /// Opens chat `chat`, whose composer takes the focus.
  void open_chat(std::size_t chat) {
    // Selecting the chat and settling the window belong together: tests type or compare the focus
    // right after this call. The index has to name an existing chat.
    update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat, cx); });
    window->run_until_idle();
  }
  // The index is not range-checked; a chat that does not exist is undefined behaviour and not a
  // test failure.
  quirn::Entity<ui::TextInput> composer(std::size_t chat) const { return read().chats[chat].composer; }
  std::string composer_text(std::size_t chat) const { return app->read(composer(chat)).text(); }

  // The order of these members matters. The app is created from the platform, so platform has to
  // come first, and destruction runs backwards: the window goes before the view handle, the app
  // and the platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

// Two halves of one decision: call_menu_key() judges the key press alone, call_menu_allowed()
// judges the state of the view. The test that sends Shift+F10 through a window, further down,
// joins them.
TEST(CallMenuKey, ShiftF10AloneAndOnlyWhenTheSelectedChatsCallHasATileSelected) {
  struct Key {
    quirn::Modifiers modifiers;
    std::string_view key;
    bool repeat;
    bool opens;
  };
  // Shift has to be the sole modifier. Control, Alt or the platform key beside it, a repeat, a
  // missing Shift or a neighbouring function key each refuse.
  const Key keys[] = {
      {{.shift = true}, "f10", false, true},
      {{.control = true, .shift = true}, "f10", false, false},
      {{.alt = true, .shift = true}, "f10", false, false},
      {{.shift = true, .platform = true}, "f10", false, false},
      {{.shift = true}, "f10", true, false},
      {{}, "f10", false, false},
      {{.shift = true}, "f9", false, false},
  };
  for (const Key& k : keys) {
    EXPECT_EQ(call_menu_key(k.modifiers, k.key, k.repeat), k.opens) << k.key << " ctrl " << k.modifiers.control;
  }

  // Each row spoils one condition of an otherwise open way.
  struct Gate {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing; each one
    // gets the view it is to change.
    void (*spoil)(ChatPreview&);
    bool allowed;
  };
  const Gate gates[] = {
      {"nothing spoilt", [](ChatPreview&) {}, true},
      {"settings", [](ChatPreview& v) { testing::show_settings(v); }, false},
      {"profile card", [](ChatPreview& v) { v.profile_stack.cards.emplace_back(); }, false},
      {"card focus pending", [](ChatPreview& v) { v.profile_stack.focus_pending = true; }, false},
      {"dialog", [](ChatPreview& v) { v.profiles->qr_dialog = profiles::QrDialog{}; }, false},
      {"picker", [](ChatPreview& v) { v.popover = VoiceInvitePicker{}; }, false},
      {"network panel", [](ChatPreview& v) { v.connection_samples.panel_open = true; }, false},
      {"call of another chat", [](ChatPreview& v) { v.call_surface_state->call_view->chat_index = 0; }, false},
      {"no call", [](ChatPreview& v) { v.call_surface_state->call_view.reset(); }, false},
      {"call hidden", [](ChatPreview& v) { v.call_surface_state->call_hidden = true; }, false},
      {"no tile", [](ChatPreview& v) { v.call_surface_state->tile_selected = false; }, false},
      {"surface pop-up", [](ChatPreview& v) { v.call_surface_state->popup_open = true; }, false},
      {"voice menu", [](ChatPreview& v) { v.call_surface_state->participant_menu.open = true; }, false},
      {"call menu", [](ChatPreview& v) { v.call_surface_state->call_menu = calls::k_call_menu_share_picker; }, false},
  };
  for (const Gate& g : gates) {
    // A new view for each row, so that what one row spoils cannot refuse the next one as well.
    ChatPreview view = offline_view();
    // The selected chat and the chat of the call are both 1. The row "call of another chat" sets
    // the call's index to 0 and so breaks just this match.
    view.selected_chat = 1;
    testing::show_call(view, 1).tile_selected = true;
    g.spoil(view);
    EXPECT_EQ(call_menu_allowed(view), g.allowed) << g.what;
  }
}

// Starts from an online view in which the switch is on, a chat is selected and the chat search
// exists, then changes one thing per row and asks whether F6 may still move the focus.
TEST(SearchComposerSwitch, F6IsAllowedOnlyOnlineWithTheSwitchOnAndNothingOverTheChat) {
  // Each row spoils one condition of an otherwise open way.
  struct Gate {
    const char* what;
    void (*spoil)(ChatPreview&);
    bool allowed;
  };
  // The second row stays allowed on purpose: a call surface of chat 0 does not cover the selected
  // chat 1. The same helper called with chat 1 gives the refusal further down the table.
  const Gate gates[] = {
      {"nothing spoilt", [](ChatPreview&) {}, true},
      {"call surface of another chat", [](ChatPreview& v) { testing::show_call(v, 0); }, true},
      {"offline", [](ChatPreview& v) { v.online.reset(); }, false},
      {"switch off", [](ChatPreview& v) { testing::set_keyboard_navigation(v, false); }, false},
      {"no performance page state", [](ChatPreview& v) { v.settings->performance.reset(); }, false},
      {"settings", [](ChatPreview& v) { testing::show_settings(v); }, false},
      {"community management", [](ChatPreview& v) { v.community_management_open = true; }, false},
      {"dialog", [](ChatPreview& v) { v.profiles->qr_dialog = profiles::QrDialog{}; }, false},
      {"profile card", [](ChatPreview& v) { v.profile_stack.cards.emplace_back(); }, false},
      {"card focus pending", [](ChatPreview& v) { v.profile_stack.focus_pending = true; }, false},
      {"call surface of the selected chat", [](ChatPreview& v) { testing::show_call(v, 1); }, false},
      {"no chat search", [](ChatPreview& v) { v.chat_search_input.reset(); }, false},
  };
  for (const Gate& g : gates) {
    // The fixture is declared before the view and is therefore destroyed after it, so the app that
    // owns the search input's entity outlives the view that holds it.
    testing::OnlineFixture f;
    ChatPreview view = ChatPreview::create_online(f.setup());
    // Has to come before the row's change: the "switch off" row turns the same setting off again,
    // and in the opposite order it would be overwritten.
    testing::set_keyboard_navigation(view, true);
    view.selected_chat = 1;
    // The view is built without a window here, so the search input is put in by hand. The "no chat
    // search" row takes it out again.
    view.chat_search_input = f.app->new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("chat-search", "Поиск", "Поиск"); });
    g.spoil(view);
    EXPECT_EQ(search_composer_switch_allowed(view), g.allowed) << g.what;
  }
}

// With the history search open for the selected chat, F6 goes to that field and not to the search
// of the chat list. Both focus checks are needed to tell the two search fields apart.
TEST(SearchComposerSwitch, F6MovesToTheHistorySearchWhileItIsOpenForTheChat) {
  Screen screen(true);
  auto& w = *screen.window;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    testing::set_keyboard_navigation(view, true);
    reading::select_chat(view, 0, cx);
    // The same index as the chat selected above; the history search has to belong to the chat on
    // screen to be the target.
    view.message_tools->history_search_chat = 0;
  });
  // Lets the selection, the focus and the drawing settle first, so that the key meets the screen
  // with the chat open.
  w.run_until_idle();
  w.keystroke("f6");
  EXPECT_TRUE(w.last_key().handled());
  EXPECT_TRUE(w.is_focused(screen.focus_of(screen.read().message_tools->find_in_chat_input)));
  EXPECT_FALSE(w.is_focused(screen.focus_of(*screen.read().chat_search_input)));
}

// Runs three drags on one screen, so each begins from the width the last one left. This also shows
// that a release outside the window really ended the drag before the next press.
TEST(SidebarResize, DragsTheChatListWithinItsLimitsAndEndsOnAnyRelease) {
  Screen screen;
  auto& w = *screen.window;
  // The list begins 8 from the window's left edge, and the press lands 4 beyond its right edge, on
  // the handle.
  const float handle_x = 8 + chat_list_width(screen.read(), 1280) + 4;
  struct Step {
    float to_x;
    bool release_outside;
    float width;
  };
  // The width follows the pointer as x - 8 and is held between 352 and 560. 300 gives 292, raised
  // to 352; 700 gives 692, cut to 560; 450.5 gives 442.5, kept with its fraction.
  for (const Step step : {Step{300, false, 352}, Step{700, true, 560}, Step{450.5f, false, 442.5f}}) {
    // user_list_width is optional and is first relied on after a drag has set it, so the first
    // step uses the position worked out above. Later steps find the handle at 8 + 352 + 4 = 364
    // and 8 + 560 + 4 = 572.
    const float from = step.to_x == 300 ? handle_x : 8 + *screen.read().user_list_width + 4;
    w.mouse_down({from, 400});
    // Fatal, because without a running resize the moves below would test nothing.
    ASSERT_TRUE(screen.read().sidebar_resizing) << step.to_x;
    w.mouse_move({step.to_x, 400}, quirn::MouseButton::Left);
    EXPECT_EQ(screen.read().user_list_width, std::optional<float>(step.width)) << step.to_x;
    // Over the conversation, away from the handle, the drag keeps its cursor.
    w.run_until_idle();
    // Far right of the handle at any permitted width, so the cursor seen here comes from the
    // running drag and not from hovering over the handle.
    w.mouse_move({900, 300}, quirn::MouseButton::Left);
    EXPECT_EQ(screen.platform->cursor_style(), quirn::CursorStyle::ResizeLeftRight) << step.to_x;
    // Goes back to the step's own x. The detour to 900 drags the list to its upper limit, and
    // without this move the width would stay at 560.
    w.mouse_move({step.to_x, 400}, quirn::MouseButton::Left);
    // The point 1500,-40 lies beyond the right and the top edge of the 1280x800 window, so that
    // step checks a release the window's contents are not under.
    w.mouse_up(step.release_outside ? quirn::Point{1500, -40} : quirn::Point{step.to_x, 400});
    EXPECT_FALSE(screen.read().sidebar_resizing) << step.to_x;
    w.run_until_idle();
    // The same point as during the drag, now with no button held: the resize cursor has to be
    // gone.
    w.mouse_move({900, 300});
    EXPECT_EQ(screen.platform->cursor_style(), quirn::CursorStyle::Arrow) << step.to_x;
    // The width used for layout has to agree with the stored one at this window size, so the
    // limits are not applied differently a second time.
    EXPECT_EQ(chat_list_width(screen.read(), 1280), step.width) << step.to_x;
  }
  // Once ended, moves no longer change the width.
  w.mouse_move({400, 400});
  // With a drag still running, x 400 would have given 392.
  EXPECT_EQ(screen.read().user_list_width, std::optional<float>(442.5f));
}

// Three starting states for the same key. The screen is built anew for each, since the key changes
// the selection, the focus and the palette.
TEST(RootActions, CtrlFLeavesACommunityAndFocusesTheChatSearch) {
  struct Case {
    const char* what;
    bool community_selected;
    bool settings_open;
    bool focused;
  };
  for (const Case c : {Case{"plain", false, false, true}, Case{"from a community", true, false, true},
                       Case{"settings open: consumed", false, true, false}}) {
    SCOPED_TRACE(c.what);
    Screen screen;
    auto& w = *screen.window;
    screen.app->update_entity(screen.view, [&](ChatPreview& view, ViewContext& cx) {
      if (c.community_selected) view.selected_community = 0;
      if (c.settings_open) (void)testing::show_settings(view, cx);
      view.refocus_view = true;  // the root holds the focus, as when nothing else does
      cx.notify();
    });
    w.run_until_idle();
    // Read after settling and before the key, so that the comparison below counts just the change
    // made by Ctrl+F.
    const std::uint64_t generation = screen.read().selection_generation;
    w.keystroke("ctrl-f");
    w.run_until_idle();
    const ChatPreview& view = screen.read();
    // The search input is a separate entity, so asking for its focus handle needs an update of
    // that entity, not of the view.
    const auto search_focus = screen.app->update_entity(
        *view.chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& cx) { return input.focus_handle(cx.app()); });
    EXPECT_EQ(w.is_focused(search_focus), c.focused);
    // The palette opens exactly when the search takes the focus; with the settings open neither
    // happens.
    EXPECT_EQ(view.search_palette_open, c.focused);
    // Without the settings, no community may remain selected afterwards. In the row with the
    // settings open this check passes whatever the selection is.
    EXPECT_FALSE(screen.read().selected_community.has_value() && !c.settings_open);
    // Leaving a community counts as one change of selection. Ctrl+F in a plain chat view must not
    // raise the counter.
    EXPECT_EQ(view.selection_generation, generation + (c.community_selected ? 1 : 0));
  }
}

/// The root view of a secondary window.
struct Blank {
  static constexpr std::string_view k_type_name = "root_handlers_test::Blank";
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Blank>&) { return quirn::div().size_full(); }
};

/// A test dialog of two focusable buttons drawn in the QR card's layer.
struct TestDialog {
  explicit TestDialog(quirn::App& app) : dialog(app.focus_handle()), first(app.focus_handle()), last(app.focus_handle()) {
    // The container can hold the focus but is no Tab stop, so Tab has just the two buttons inside
    // the dialog to go to.
    dialog.tab_stop(false);
  }
  quirn::FocusHandle dialog, first, last;

  // Builds new elements on each call but tracks the same three handles, which is how the focus
  // survives a redraw.
  quirn::Div element() const {
    return quirn::div()
        .id("test-dialog")
        .track_focus(dialog)
        .absolute()
        .top(100)
        .left(100)
        .child(quirn::div().id("dialog-first").track_focus(first).size(20))
        .child(quirn::div().id("dialog-last").track_focus(last).size(20));
  }
  OverlaySlot slot(std::function<void(quirn::Div&, ViewContext&)> decorate = {}) const {
    // Captures a copy of the dialog, not its address, so the slot stays valid even if the view
    // draws it after the TestDialog is gone. The copied handles still name the same focus targets,
    // so tests can compare against the originals.
    return [*this, decorate](ChatPreview&, const OverlayFrame&, quirn::ElementContext&,
                             ViewContext& cx) -> std::optional<quirn::AnyElement> {
      auto element = this->element();
      // The place where a test hangs the focus listeners under test on the dialog. An empty
      // function means the plain dialog.
      if (decorate) decorate(element, cx);
      return quirn::AnyElement(std::move(element));
    };
  }
};

// The layers count from 1 and the slots from 0, hence the subtraction.
constexpr std::size_t k_qr_layer = static_cast<std::size_t>(OverlayLayer::QrCard) - 1;

/// An open QR dialog of `window` with its focus trap and the focus it gives back.
profiles::QrDialog qr_dialog(WindowIdentity window, std::optional<DialogFocus> focus,
                             std::optional<quirn::FocusHandle> restore) {
  profiles::QrDialog dialog;
  // The identity decides which window's Escape and Tab concern this dialog; one that names another
  // window is left alone by the keys of this one.
  dialog.window = std::move(window);
  dialog.focus = std::move(focus);
  dialog.restore_focus = std::move(restore);
  dialog.title = "QR";
  return dialog;
}

// Opens three things at once and presses Escape four times. The order is dialog, network panel,
// picker, and the fourth press is left unhandled so that the focused input may use it.
TEST(EscapeCascade, ClosesOneThingPerPressThenLeavesTheKeyToTheInput) {
  Screen screen;
  auto& w = *screen.window;
  screen.open_chat(1);
  const auto composer_focus = screen.focus_of(screen.composer(1));
  ASSERT_TRUE(w.is_focused(composer_focus));
  TestDialog dialog(*screen.app);
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    view.overlay_slots[k_qr_layer] = dialog.slot();
    // No focus trap is given, so the composer keeps the focus and the text typed below lands in it
    // while the dialog is open.
    view.profiles->qr_dialog = qr_dialog(*view.main_window_identity, std::nullopt, composer_focus);
    view.connection_samples.panel_open = true;
    view.popover = VoiceInvitePicker{};
    cx.notify();
  });
  w.run_until_idle();
  w.type_text("черновик");

  struct Step {
    bool dialog, panel, picker;
  };
  // Each row is the whole state after one press. Checking all three every time catches a press
  // that closes two things as well as one that closes them in the wrong order.
  for (const Step expected : {Step{false, true, true}, Step{false, false, true}, Step{false, false, false}}) {
    w.keystroke("escape");
    w.run_until_idle();
    EXPECT_EQ(screen.read().profiles->qr_dialog.has_value(), expected.dialog);
    EXPECT_EQ(screen.read().connection_samples.panel_open, expected.panel);
    EXPECT_EQ(screen.read().popover.has_value(), expected.picker);
  }
  // Nothing left to close: the key goes on and the composer keeps its text.
  w.keystroke("escape");
  // Unhandled is the point here: a root that swallowed every Escape would keep it from the input.
  EXPECT_FALSE(w.last_key().handled());
  EXPECT_EQ(screen.composer_text(1), "черновик");
  // The dialog gave the focus back to the composer; the panel to the view.
  EXPECT_TRUE(w.is_focused(*screen.read().focus_handle) || w.is_focused(composer_focus));
}

TEST(EscapeCascade, ShiftEscapeAndAnotherWindowsDialogCloseNothing) {
  Screen screen;
  auto& w = *screen.window;
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // Works on a copy, so the main window's own identity stays as it was and keeps differing from
    // the dialog's.
    WindowIdentity elsewhere = *view.main_window_identity;
    elsewhere.app_word += 1;  // one part differs: another window
    view.profiles->qr_dialog = qr_dialog(elsewhere, std::nullopt, std::nullopt);
    view.refocus_view = true;
    cx.notify();
  });
  w.run_until_idle();
  w.keystroke("shift-escape");
  w.keystroke("escape");
  // Checked after both presses: Shift+Escape is not the closing key, and plain Escape must not
  // reach into another window.
  EXPECT_TRUE(screen.read().profiles->qr_dialog.has_value());
  // Closing the picker twice: the second call finds nothing.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    view.popover = VoiceInvitePicker{};
    // The result tells whether something was closed, which is what lets an Escape handler go on to
    // the next candidate. Closing the dialog from this window also reports false, as the dialog
    // belongs elsewhere.
    EXPECT_TRUE(close_popover(view, w.window(), cx));
    EXPECT_FALSE(close_popover(view, w.window(), cx));
    EXPECT_FALSE(close_dialog_in(view, w.window(), cx));
  });
}

TEST(EscapeCascade, TheTopCardsMenuThenAStartedRoomDragThenThePicker) {
  Screen screen;
  auto& w = *screen.window;
  screen.open_chat(1);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.profile_stack.cards.emplace_back();
    // Only the second card, the top one, has its menu open. The cards themselves stay on the stack
    // throughout, which the loop below relies on when it reads back().
    view.profile_stack.cards.emplace_back().menu_open = true;
    ListDrag drag;
    // A started drag is one that Escape can cancel; a mere press is not and would be skipped.
    drag.started = true;
    view.room_drag = drag;
    view.popover = VoiceInvitePicker{};
    cx.notify();
  });
  struct Step {
    bool menu, drag, picker;
  };
  // The state is read right after each key without settling the window, so the closing has to
  // happen while the key is handled and not in later work.
  for (const Step expected : {Step{false, true, true}, Step{false, false, true}, Step{false, false, false}}) {
    w.keystroke("escape");
    EXPECT_EQ(screen.read().profile_stack.cards.back().menu_open, expected.menu);
    EXPECT_EQ(screen.read().room_drag.has_value(), expected.drag);
    EXPECT_EQ(screen.read().popover.has_value(), expected.picker);
  }
}

// One view drawn in two windows, with the settings assigned to one of them. Escape goes to the
// main window both times and may close the settings only where that window shows them.
TEST(RootKeyContext, SettingsKeysOnlyInTheWindowThatShowsThem) {
  struct Case {
    const char* what;
    bool settings_elsewhere;
    bool closes;
  };
  for (const Case c : {Case{"in this window", false, true}, Case{"in their own window", true, false}}) {
    Screen screen;
    auto& w = *screen.window;
    // Hands back the existing view, not a new one, so both windows share all state and differ only
    // in their identity.
    quirn::TestWindow elsewhere =
        quirn::TestWindow::open(screen.app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return screen.view; });
    w.run_until_idle();
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      // Page 0: Escape there closes the settings.
      settings::open_settings(view, c.settings_elsewhere ? elsewhere.window() : w.window(), cx);
    });
    w.run_until_idle();
    w.keystroke("escape");
    // The settings stay open when they belong to the other window, although the shared view knows
    // about them.
    EXPECT_EQ(settings::settings_shown(screen.read()), !c.closes) << c.what;
  }
}

TEST(EscapeCascade, TheAudioAndVideoPageLeavesBeforeThePicker) {
  // Page 5 goes back (to the index) at once and the picker behind it stays;
  // on another page the cascade closes the picker and the page stays.
  for (const std::uint8_t page : {std::uint8_t{5}, std::uint8_t{3}}) {
    // Cast to int because a std::uint8_t is streamed as a character and would leave the trace
    // unreadable.
    SCOPED_TRACE(static_cast<int>(page));
    Screen screen;
    auto& w = *screen.window;
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      (void)testing::show_settings(view, cx, page);
      view.popover = VoiceInvitePicker{};
      view.refocus_view = true;
      cx.notify();
    });
    w.run_until_idle();
    w.keystroke("escape");
    w.run_until_idle();
    const bool audio_page = page == 5;
    // Holds for both pages, as neither press closes the settings, and has to be fatal because the
    // next line reads through settings->window.
    ASSERT_TRUE(settings::settings_shown(screen.read()));
    // The two checks mirror each other: from page 5 the page changes and the picker stays, from
    // page 3 the page stays and the picker goes. One press does one of the two, not both.
    EXPECT_EQ(screen.read().settings->window->page, audio_page ? settings::k_index_page : page);
    EXPECT_EQ(screen.read().popover.has_value(), audio_page);
  }
}

// A single Escape does three things here: it clears the typed text, closes the palette and gives
// the focus back to the composer of the open chat.
TEST(EscapeCascade, EscapeInTheChatSearchReturnsToTheComposer) {
  Screen screen;
  auto& w = *screen.window;
  screen.open_chat(1);
  w.keystroke("ctrl-f");
  w.run_until_idle();
  // Confirms that the search has the focus; otherwise the text would go into the composer and the
  // Escape below would test another path.
  ASSERT_TRUE(w.is_focused(screen.focus_of(*screen.read().chat_search_input)));
  w.type_text("мар");
  w.keystroke("escape");
  w.run_until_idle();
  EXPECT_EQ(screen.app->read(*screen.read().chat_search_input).text(), "");
  EXPECT_FALSE(screen.read().search_palette_open);
  EXPECT_TRUE(w.is_focused(screen.focus_of(screen.composer(1))));
}

// Runs the same round trip for two ways of holding a trap: a dialog tied to the window by its
// identity, and the history period dialog, whose listeners are attached to its own element.
TEST(FocusTraps, TabStaysInsideTheWindowsDialogAndTheHistoryPeriodDialog) {
  for (const bool history_dialog : {false, true}) {
    SCOPED_TRACE(history_dialog ? "history period dialog" : "open dialog");
    Screen screen;
    auto& w = *screen.window;
    TestDialog dialog(*screen.app);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      // After the container come the target for Shift+Tab and then the one for Tab. Tab off the
      // last button therefore lands on the first, and Shift+Tab off the first lands on the last.
      const DialogFocus focus{dialog.dialog, dialog.last, dialog.first};
      if (history_dialog) {
        // The QR layer is borrowed just to draw the dialog. What makes it the history period
        // dialog is the listener attached here together with the focus stored below; both are
        // needed.
        view.overlay_slots[k_qr_layer] = dialog.slot(on_history_period_focus);
        view.message_tools->history_period_dialog = focus;
      } else {
        view.overlay_slots[k_qr_layer] = dialog.slot();
        view.profiles->qr_dialog = qr_dialog(*view.main_window_identity, focus, std::nullopt);
      }
      cx.notify();
    });
    w.run_until_idle();
    // Starts on the last button, where an ordinary Tab would leave the dialog.
    w.cx().focus(dialog.last);
    w.run_until_idle();
    w.keystroke("tab");
    w.run_until_idle();
    EXPECT_TRUE(w.is_focused(dialog.first));  // round to the forward target, not behind the dialog
    w.keystroke("shift-tab");
    w.run_until_idle();
    EXPECT_TRUE(w.is_focused(dialog.last));
    if (history_dialog) {
      // Ctrl+F inside the dialog never reaches the root.
      w.keystroke("ctrl-f");
      w.run_until_idle();
      EXPECT_FALSE(screen.read().search_palette_open);
      EXPECT_TRUE(w.is_focused(dialog.last));
    }
  }
}

// The call dialog is drawn beside the chat root and not inside it, so the root's own key handling
// cannot be relied on to keep Tab in. Its trap is attached to the dialog's element by the layer
// hook.
TEST(FocusTraps, TheRingingCallsDialogKeepsTabAndHoldsItWhileItsAnswerIsSent) {
  enum class Call { None, Idle, Busy };
  enum class Start { Search, First, Last };
  struct Case {
    const char* what;
    Call call;
    Start start;
    const char* key;
    Start ends;
  };
  // Idle rows move or go round; busy rows start at the same edges and must stay where they are.
  // The comparison shows that it is the busy flag, not the position, that holds the focus.
  const Case cases[] = {
      {"Tab inside the dialog", Call::Idle, Start::First, "tab", Start::Last},
      {"Tab off the last goes round to the forward target", Call::Idle, Start::Last, "tab", Start::First},
      {"Shift+Tab off the first goes round to the backward target", Call::Idle, Start::First, "shift-tab",
       Start::Last},
      {"busy: Tab stays", Call::Busy, Start::Last, "tab", Start::Last},
      {"busy: Shift+Tab stays", Call::Busy, Start::First, "shift-tab", Start::First},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen(true);
    auto& w = *screen.window;
    TestDialog dialog(*screen.app);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      // The ringing call's layer above the finished screen, as the call
      // dialog draws it: its own key context, the dialog beside the root.
      view.hooks.incoming_call_layer = [&dialog](ChatPreview& v, quirn::AnyElement screen_root, quirn::ElementContext&,
                                                 ViewContext& vcx) {
        auto layer = quirn::div().key_context("VeskaUi").size_full().child(std::move(screen_root));
        // The dialog exists only while a direct call has a slot. Without one the hook returns the
        // screen in a bare wrapper.
        if (v.call_surface_state && v.call_surface_state->direct_call && v.call_surface_state->direct_call->slot) {
          auto element = dialog.element();
          on_incoming_call_focus(element, vcx);
          layer.child(std::move(element));
        }
        return quirn::AnyElement(std::move(layer));
      };
      if (c.call != Call::None) {
        calls::DirectCallSlot slot(DialogFocus{dialog.dialog, dialog.last, dialog.first});
        slot.busy = c.call == Call::Busy;
        // The call state and the direct call are both optional. Each is reused when present and
        // created when not, so nothing already stored in them is lost.
        auto& state = view.call_surface_state ? *view.call_surface_state : view.call_surface_state.emplace();
        (state.direct_call ? *state.direct_call : state.direct_call.emplace()).slot = std::move(slot);
      }
      cx.notify();
    });
    w.run_until_idle();
    ASSERT_NE(w.dump().find("div#chat-root"), std::string::npos);  // the chat screen, not the sign-in
    auto handle = [&](Start at) { return at == Start::First ? dialog.first : dialog.last; };
    w.cx().focus(handle(c.start));
    w.run_until_idle();
    w.keystroke(c.key);
    // Needed in the busy rows too: the key has to be consumed there, as an unhandled Tab could
    // still move the focus by other means.
    EXPECT_TRUE(w.last_key().handled());
    w.run_until_idle();
    EXPECT_TRUE(w.is_focused(handle(c.ends)));
  }
  // No call rings: Tab walks the chat screen and Shift+Tab walks back.
  Screen screen(true);
  auto& w = *screen.window;
  const auto search = screen.focus_of(*screen.read().chat_search_input);
  w.cx().focus(search);
  w.run_until_idle();
  w.keystroke("tab");
  EXPECT_TRUE(w.last_key().handled());
  w.run_until_idle();
  EXPECT_FALSE(w.is_focused(search));
  w.keystroke("shift-tab");
  w.run_until_idle();
  EXPECT_TRUE(w.is_focused(search));
}

// Checks both outcomes of a shortcut: a span on the draft, or no span and a hint. The text must
// stay unchanged in either case, as the key must not be typed.
TEST(RootKeys, FormattingShortcutsApplyInTheFocusedComposerOnly) {
  struct Case {
    const char* keys;
    // The key at the same place on the US layout, passed along with the keystroke. It is given
    // only for the Russian letter, where the binding is found through "b".
    const char* us_key;
    bool select;
    std::optional<protocol::FormatStyle::Kind> span;
    std::optional<std::string> error;
  };
  // The last two rows are refusals: bold without a selection, and a link when no address has been
  // copied. Their hints ask the user to select text, or to copy the address and then select the
  // caption.
  const Case cases[] = {
      {"ctrl-b", "", true, protocol::FormatStyle::Kind::Bold, std::nullopt},
      {"ctrl-и", "b", true, protocol::FormatStyle::Kind::Bold, std::nullopt},
      {"ctrl-shift-x", "", true, protocol::FormatStyle::Kind::Strike, std::nullopt},
      {"ctrl->", "", true, protocol::FormatStyle::Kind::Quote, std::nullopt},
      {"ctrl-b", "", false, std::nullopt, "Выделите текст сообщения"},
      {"ctrl-k", "", true, std::nullopt, "Скопируйте адрес ссылки, затем выделите её подпись"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Screen screen;
    auto& w = *screen.window;
    screen.open_chat(1);
    w.type_text("жирный");
    if (c.select) w.keystroke("ctrl-a");
    w.keystroke(c.keys, c.us_key);
    w.run_until_idle();
    EXPECT_EQ(screen.composer_text(1), "жирный");  // the composer never saw the key
    const auto& spans = screen.app->read(screen.composer(1)).draft().spans();
    if (c.span) {
      ASSERT_EQ(spans.size(), 1U);
      EXPECT_EQ(spans[0].style.kind, *c.span);
      // The span's end counts bytes, not letters: the six Cyrillic letters take 12 bytes in UTF-8,
      // so a count in characters would give 6 and fail.
      EXPECT_EQ(spans[0].end, std::string("жирный").size());
    } else {
      EXPECT_TRUE(spans.empty());
    }
    // A refusal is a conversation hint under the composer, not its error line.
    const auto& states = screen.read().message_tools->composer_states;
    // The states are looked up by chat index, and a chat may have no entry. A missing entry counts
    // as no hint.
    const auto state = states.find(1);
    EXPECT_EQ(state == states.end() ? std::nullopt : state->second.hint, c.error);
    EXPECT_EQ(composer_error(screen.read(), 1), std::nullopt);
  }
  // Ctrl+Shift+N takes the formatting off the selection again.
  Screen screen;
  auto& w = *screen.window;
  screen.open_chat(1);
  w.type_text("текст");
  w.keystroke("ctrl-a");
  w.keystroke("ctrl-i");
  w.keystroke("ctrl-shift-n");
  // The selection has to survive Ctrl+I, since Ctrl+Shift+N works on what is selected and no new
  // selection is made in between.
  EXPECT_TRUE(screen.app->read(screen.composer(1)).draft().spans().empty());
  // Without the composer's focus the shortcut does nothing.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.refocus_view = true;
    cx.notify();
  });
  w.run_until_idle();
  w.keystroke("ctrl-b");
  EXPECT_EQ(composer_error(screen.read(), 1), std::nullopt);
  const auto& states = screen.read().message_tools->composer_states;
  // Passes both when the chat has no entry and when its entry has no hint.
  EXPECT_TRUE(states.find(1) == states.end() || !states.find(1)->second.hint);
}

// Replaces three hooks by counters and checks when the root calls them and what it does with their
// answer. A hook that returns true has taken the key; false passes it on to the focused input.
TEST(RootKeys, UpPasteAndThePresenceMarkReachTheirHooks) {
  Screen screen;
  auto& w = *screen.window;
  int edits = 0, pastes = 0, presences = 0;
  bool paste_takes = true;
  screen.update([&](ChatPreview& view, ViewContext&) {
    // Counts and returns true in one expression, as the incremented count is above zero.
    view.hooks.start_edit = [&](ChatPreview&, std::size_t, ViewContext&) { return ++edits > 0; };
    view.hooks.paste_into_composer = [&](ChatPreview&, std::size_t, PasteSource, quirn::Window&, ViewContext&) {
      ++pastes;
      return paste_takes;
    };
    view.hooks.publish_presence = [&](ChatPreview&, ViewContext&) { ++presences; };
    // Both flags are set before any input, so that the keys and clicks below are taken as activity
    // of a user who is already present.
    view.presence_tracking = true;
    view.presence_active = true;
  });
  screen.open_chat(1);
  w.keystroke("up");  // the empty focused composer: edits the last own message
  EXPECT_EQ(edits, 1);
  w.type_text("й");
  w.keystroke("up");  // not empty: the input moves its caret
  EXPECT_EQ(edits, 1);

  screen.platform->write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{"вставка", std::nullopt}}});
  w.keystroke("ctrl-v");
  // One call for one press. The same key is sent again below with the hook refusing, so the two
  // texts show the difference between a paste that was taken and one that was passed on.
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(screen.composer_text(1), "й");  // the hook took it
  paste_takes = false;
  w.keystroke("ctrl-v");
  EXPECT_EQ(screen.composer_text(1), "йвставка");  // fell to the input

  // The presence mark: every input while tracking; republished only once
  // 120 whole seconds have passed.
  const int before = presences;
  screen.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(119'900ms));
  w.keystroke("right");
  EXPECT_EQ(presences, before);
  screen.platform->advance_clock(120s);
  // A mouse press counts as activity just as a key does. The clock now stands 239.9 s after the
  // count was taken, well past the limit.
  w.mouse_down({640, 400});
  EXPECT_EQ(presences, before + 1);
}

TEST(RootKeys, TypedAOrEfInTheComposerIsLoggedForTheInputMeasurement) {
  Screen screen;
  auto& w = *screen.window;
  shell::MainWindowShell main;
  // Ties the measurement to this window by its id.
  main.window = w.window().id();
  main.diagnostics.key_downs.emplace();
  screen.app->set_global(std::move(main));
  // Reads the global anew on each call, since the one built above has been moved into the app.
  auto logged = [&] { return screen.app->global<shell::MainWindowShell>().diagnostics.key_downs->size(); };
  w.keystroke("a");  // the composer is not focused yet
  EXPECT_EQ(logged(), 0U);
  screen.open_chat(1);
  struct Key {
    const char* keys;
    std::size_t logged;
  };
  // The numbers are running totals: "a" and "ф" add one each, Ctrl+A and "b" add nothing and leave
  // the total at 2.
  for (const Key k : {Key{"a", 1}, Key{"ф", 2}, Key{"ctrl-a", 2}, Key{"b", 2}}) {
    w.keystroke(k.keys);
    EXPECT_EQ(logged(), k.logged) << k.keys;
  }
  EXPECT_EQ(screen.composer_text(1), "b");  // the keys went on to the composer (Ctrl+A selected "aф")
}

// A request from the main window runs at once; one from another window is put off until the main
// window can take it, and is dropped if that window has closed by then.
TEST(ConversationRequest, RunsInTheMainWindowAndDropsWhenItIsGone) {
  Screen screen;
  std::vector<std::string> opened;
  screen.update([&](ChatPreview& view, ViewContext&) {
    view.hooks.open_person_conversation = [&](ChatPreview&, const std::string& person, ViewContext&) {
      opened.push_back(person);
    };
  });
  // A second window of the same app with an empty root, used only as the place the requests come
  // from.
  auto second = quirn::TestWindow::open(screen.app, {"", 300, 200}, [&](quirn::Window&, quirn::App& a) {
    return a.new_entity<Blank>([](quirn::Context<Blank>&) { return Blank{}; });
  });
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    open_direct_conversation_with(view, "main", screen.window->window(), cx);
    EXPECT_EQ(opened.size(), 1U);  // at once from the main window
    open_direct_conversation_with(view, "second", second.window(), cx);
    // The count is still 1 inside the update; the second name appears only after the window has
    // settled.
    EXPECT_EQ(opened.size(), 1U);  // deferred from another window
  });
  screen.window->run_until_idle();
  EXPECT_EQ(opened, (std::vector<std::string>{"main", "second"}));

  screen.update([&](ChatPreview& view, ViewContext& cx) {
    open_direct_conversation_with(view, "late", second.window(), cx);
    // Closes the main window in the same update that queued the request, so the window is gone
    // before the deferred work runs.
    cx.app().close_window(screen.window->window().id());
  });
  // The second window drives the remaining work, as the main one is closed.
  second.run_until_idle();
  EXPECT_EQ(opened.size(), 2U);  // the main window closed first: dropped silently
}

TEST(ChatPaneListeners, FileDragPictures) {
  Screen screen;
  auto& w = *screen.window;
  screen.open_chat(1);
  const quirn::Point over_pane{900, 400};
  struct Drag {
    std::vector<std::string> paths;
    std::uint8_t pictures;
  };
  // The value is 1 when all dragged paths are pictures and 0 when one of them is not; the
  // extension is matched without regard to case. After the drag leaves it reads 2, the value for
  // no drag.
  for (const Drag& d : {Drag{{"/tmp/PHOTO.JPG", "/tmp/b.webp"}, 1}, Drag{{"/tmp/a.png", "/tmp/c.pdf"}, 0}}) {
    w.drag_files_enter(over_pane, d.paths);
    w.drag_files_move({910, 410});
    EXPECT_EQ(screen.read().file_drag_pictures, d.pictures);
    EXPECT_NE(w.dump().find("bg=#4A9FD82E"), std::string::npos);  // the drop look
    w.drag_files_exit();
    w.run_until_idle();
    EXPECT_EQ(screen.read().file_drag_pictures, 2);
  }
  // Over the chat list the pane hears nothing.
  w.drag_files_enter({100, 400}, {"/tmp/a.png"});
  // x 100 lies over the chat list. The value has to stay at 2 even though the dragged path is a
  // picture.
  EXPECT_EQ(screen.read().file_drag_pictures, 2);
  w.drag_files_exit();
}

TEST(OverlayStack, LayersStackInOrderAndTheCropEditorSitsInItsModalFrame) {
  // The upper cap is applied last: for 400 the 8 % give 32, raised to 44; for 100 they give 8,
  // raised to 44 and then cut to 25.
  EXPECT_EQ(crop_modal_margin(800), 64);    // 8 %
  EXPECT_EQ(crop_modal_margin(400), 44);    // at least 44 px
  EXPECT_EQ(crop_modal_margin(100), 25);    // at most a quarter
  Screen screen;
  auto& w = *screen.window;
  auto marker = [](std::string id) -> OverlaySlot {
    // The id is captured by value, because the slot is called when the view draws, long after
    // marker() has returned.
    return [id](ChatPreview&, const OverlayFrame&, quirn::ElementContext&, ViewContext&) -> std::optional<quirn::AnyElement> {
      return quirn::AnyElement(quirn::div().id(id).absolute().top(0).left(0).size(10));
    };
  };
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // The settings' own layer.
    (void)testing::show_settings(view, cx);
    view.overlay_slots[static_cast<std::size_t>(OverlayLayer::ComposerMenu) - 1] = marker("layer-composer-menu");
    view.overlay_slots[static_cast<std::size_t>(OverlayLayer::CropEditor) - 1] = marker("layer-crop-editor");
    cx.notify();
  });
  w.run_until_idle();
  const std::string dump = w.dump();
  const auto settings = dump.find("div#settings-backdrop");
  const auto menu = dump.find("div#layer-composer-menu");
  const auto modal = dump.find("div#crop-editor-modal 0,0 1280x800");
  ASSERT_NE(settings, std::string::npos);
  ASSERT_NE(menu, std::string::npos);
  ASSERT_NE(modal, std::string::npos) << dump;
  // The dump is written in tree order, so an earlier position means a lower layer: settings, then
  // the composer menu, then the crop editor.
  EXPECT_LT(settings, menu);
  EXPECT_LT(menu, modal);
  // The search starts at the modal, so the same colour on an earlier element would not count. The
  // alpha 8F is 143 of 255, about 0.56.
  EXPECT_NE(dump.find("bg=#0000008F", modal), std::string::npos);  // black at 56 %
}

}  // namespace
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {
namespace {

// Sends the real key through the window with a recording hook. The hook's result decides whether
// the key counts as handled.
TEST(CallMenuKey, OpensTheParticipantMenuAtTheWindowsCentreThroughTheWindow) {
  Screen screen;
  auto& w = *screen.window;
  std::vector<quirn::Point> menus;
  bool menu_opens = true;
  screen.open_chat(1);
  screen.update([&](ChatPreview& view, ViewContext&) {
    view.hooks.open_voice_context_menu = [&](ChatPreview&, quirn::Point at, ViewContext&) {
      menus.push_back(at);
      return menu_opens;
    };
    testing::show_call(view, 1).tile_selected = true;
  });
  // The focus on the view: the composer would take Shift+F10 for its own menu.
  w.cx().focus(*screen.read().focus_handle);
  w.run_until_idle();
  w.keystroke("shift-f10");
  ASSERT_EQ(menus.size(), 1u);
  // Half of 1280x800. The key has no pointer position of its own, so the menu is placed at the
  // window's centre.
  EXPECT_EQ(menus[0], (quirn::Point{640, 400}));
  EXPECT_TRUE(w.last_key().handled());
  // Not opened by its owner: the key goes on.
  menu_opens = false;
  w.keystroke("shift-f10");
  // The hook was asked again but declined, so the call is counted while the key stays unhandled.
  EXPECT_EQ(menus.size(), 2u);
  EXPECT_FALSE(w.last_key().handled());
  // Held down, or with Control, nothing asks.
  w.keystroke("ctrl-shift-f10");
  EXPECT_EQ(menus.size(), 2u);
  // An open pop-up on the call surface closes the gate, so the hook is not even asked, unlike the
  // case above where it was asked and declined.
  screen.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->popup_open = true; });
  w.keystroke("shift-f10");
  EXPECT_EQ(menus.size(), 2u);
}

/// The screen with the list-drag hooks recorded.
struct DragScreen : Screen {
  DragScreen() {
    update([&](ChatPreview& view, ViewContext&) {
      if (!view.message_tools) view.message_tools.emplace();
      view.hooks.update_room_drop_slot = [this](ChatPreview&, quirn::Point at, ViewContext&) { room_slots.push_back(at); };
      // Copies the drag out of the view, so the root has to call this hook before it clears
      // room_drag.
      view.hooks.finish_room_drag = [this](ChatPreview& v, ViewContext&) { finished_rooms.push_back(*v.room_drag); };
      view.hooks.item_drop_target = [](const ChatPreview&, const ItemDrag&, quirn::Point at) -> DropTarget {
        if (at.y < 100) return {};
        return {DropZone::Pinned, static_cast<std::size_t>(at.y / 100)};
      };
      view.hooks.drop_item = [this](ChatPreview&, const ItemDrag& drag, quirn::Point at, ViewContext&) {
        drops.push_back(drag);
        drop_points.push_back(at);
      };
      view.hooks.start_voice_recording = [this](ChatPreview&, bool locked, ViewContext&) {
        recordings.push_back(locked);
      };
    });
  }
  // The app's own clock, the one advance_clock() moves. Presses stamped with real time would make
  // the hold times in the tests meaningless.
  quirn::Instant now() { return app->foreground_executor().now(); }
  /// A press on a list entry at `at`, as the list records it.
  ListDrag press(quirn::Point at) {
    // The pointer starts at the press itself and the drag is not started, so nothing but a later
    // move can make it one.
    ListDrag drag;
    drag.press = at;
    drag.pressed_at = now();
    drag.pointer = at;
    return drag;
  }

  /// A press on a chat row at `at` that has no target yet.
  ItemDrag item_press(quirn::Point at) {
    ItemDrag drag;
    drag.origin = at;
    drag.current = at;
    drag.started_at = now();
    return drag;
  }

  std::vector<quirn::Point> room_slots;
  std::vector<ListDrag> finished_rooms;
  std::vector<ItemDrag> drops;
  std::vector<quirn::Point> drop_points;
  std::vector<bool> recordings;
};

// The same thresholds as in the pure rule, now through mouse moves on the root, for both kinds of
// drag.
TEST(ListDrags, StartPastTheirThresholdsThroughTheRootsMoves) {
  struct Case {
    bool room;
    quirn::Point to;
    std::chrono::milliseconds after;
    bool starts;
  };
  const quirn::Point from{200, 300};
  // Measured from 200,300: an item starts at 14 but not at 13, and a room at 18 but not at 17.
  // Either starts at 6 after 120 ms, while 10 after 50 ms is too early and 5 after 500 ms too
  // short.
  const Case cases[] = {
      {false, {214, 300}, 0ms, true},   {false, {200, 313}, 0ms, false}, {false, {206, 300}, 120ms, true},
      {false, {210, 300}, 50ms, false}, {false, {205, 300}, 500ms, false},
      {true, {200, 318}, 0ms, true},    {true, {217, 300}, 0ms, false},  {true, {200, 306}, 120ms, true},
      {true, {210, 300}, 50ms, false},
  };
  for (const Case& c : cases) {
    DragScreen screen;
    auto& w = *screen.window;
    screen.update([&](ChatPreview& view, ViewContext&) {
      if (c.room) {
        view.room_drag = screen.press(from);
      } else {
        view.item_drag = screen.item_press(from);
      }
    });
    // The clock has to move between the press and the mouse move, as the hold time is measured
    // from the press.
    screen.platform->advance_clock(c.after);
    w.mouse_move(c.to, quirn::MouseButton::Left);
    const std::string trace = std::string(c.room ? "room " : "item ") + std::to_string(c.to.x) + "," +
                              std::to_string(c.to.y) + " after " + std::to_string(c.after.count());
    if (c.room) {
      const auto& drag = screen.read().room_drag;
      ASSERT_TRUE(drag.has_value());
      EXPECT_EQ(drag->started, c.starts) << trace;
      // A room press follows the pointer even before it counts as a drag, unlike the item press
      // below.
      EXPECT_EQ(drag->pointer, c.to);
    } else {
      // An item press follows the pointer only once it is a drag.
      const auto& drag = screen.read().item_drag;
      ASSERT_TRUE(drag.has_value());
      EXPECT_EQ(drag->active, c.starts) << trace;
      EXPECT_EQ(drag->current, c.starts ? c.to : from) << trace;
    }
  }
}

// Follows one item drag over several targets, then releases it once inside and once outside the
// window.
TEST(ListDrags, ItemTargetsCountTheirChangesDropInsideAndCancelOutside) {
  DragScreen screen;
  auto& w = *screen.window;
  for (const bool outside : {false, true}) {
    screen.drops.clear();
    // The press is at y 150, so the first move to 170 covers 20 and starts the drag at once.
    screen.update([&](ChatPreview& view, ViewContext&) { view.item_drag = screen.item_press({200, 150}); });
    struct Move {
      float y;
      DropZone zone;
      std::size_t target;
      std::uint64_t changes;
    };
    // The counter rises when the target differs from the last one, not with each move: 170 and 180
    // both give index 1 and count once. Losing the target at y 50 is a change too.
    for (const Move m : {Move{170, DropZone::Pinned, 1, 1}, Move{180, DropZone::Pinned, 1, 1},
                         Move{420, DropZone::Pinned, 4, 2}, Move{250, DropZone::Pinned, 2, 3},
                         Move{50, DropZone::None, 0, 4}}) {
      w.mouse_move({200, m.y}, quirn::MouseButton::Left);
      EXPECT_EQ(screen.read().item_drag->zone, m.zone) << m.y;
      EXPECT_EQ(screen.read().item_drag->target_index, m.target) << m.y;
      EXPECT_EQ(screen.read().item_drag->target_changes, m.changes) << m.y;
    }
    // Moving off all targets afterwards does not reset the direction.
    EXPECT_EQ(screen.read().item_drag->direction, -1.0F);  // 4 to 2 went up
    w.mouse_move({200, 150}, quirn::MouseButton::Left);
    w.mouse_move({200, 350}, quirn::MouseButton::Left);
    EXPECT_EQ(screen.read().item_drag->direction, 1.0F);  // 1 to 3
    // x 1400 is beyond the 1280 wide window. The drag ends either way, but only the release inside
    // reaches the drop hook.
    w.mouse_up(outside ? quirn::Point{1400, 350} : quirn::Point{200, 350});
    EXPECT_FALSE(screen.read().item_drag.has_value());
    ASSERT_EQ(screen.drops.size(), outside ? 0u : 1u);
    if (!outside) {
      EXPECT_EQ(screen.drops[0].target_index, 3u);
      EXPECT_EQ(screen.drop_points[0], (quirn::Point{200, 350}));
    }
  }
  // A press that never became a drag drops nothing.
  screen.update([&](ChatPreview& view, ViewContext&) { view.item_drag = screen.item_press({200, 150}); });
  w.mouse_up({202, 150});
  // The loop's last pass released outside and left the record empty, so an entry here could come
  // only from this press.
  EXPECT_TRUE(screen.drops.empty());
  EXPECT_FALSE(screen.read().item_drag.has_value());
}

// Inside the chat list the root just tracks the drag; a drop slot is asked for on each move
// outside. The release finishes the drag wherever it happens, unlike an item drag.
TEST(ListDrags, RoomDragAsksForASlotOnlyOutsideTheListAndFinishesOnAnyRelease) {
  DragScreen screen;
  auto& w = *screen.window;
  const float list = chat_list_width(screen.read(), 1280);
  for (const bool outside : {false, true}) {
    screen.room_slots.clear();
    screen.finished_rooms.clear();
    screen.update([&](ChatPreview& view, ViewContext&) { view.room_drag = screen.press({150, 300}); });
    struct Move {
      float x;
      bool outside_list;
    };
    // The inside runs from x 64 to the list's right edge at width + 8, both included. The first
    // move goes from y 300 to 340, which is 40 and therefore starts the drag before the sideways
    // moves.
    for (const Move m : {Move{150, false}, Move{64, false}, Move{63, true}, Move{list + 8, false}, Move{list + 9, true}}) {
      const std::size_t asked = screen.room_slots.size();
      w.mouse_move({m.x, 340}, quirn::MouseButton::Left);
      EXPECT_EQ(screen.read().room_drag->outside_list, m.outside_list) << m.x;
      EXPECT_EQ(screen.room_slots.size(), asked + (m.outside_list ? 1 : 0)) << m.x;
    }
    w.mouse_up(outside ? quirn::Point{-30, 340} : quirn::Point{150, 340});
    ASSERT_EQ(screen.finished_rooms.size(), 1u) << outside;
    // The record was taken before the view cleared the drag, so it still shows that the drag had
    // started.
    EXPECT_TRUE(screen.finished_rooms[0].started);
    EXPECT_FALSE(screen.read().room_drag.has_value());
  }
}

// Both kinds are pending at once. While they are only presses, Escape passes them by and stays
// unhandled; once started, each press of the key ends one of them.
TEST(ListDrags, EscapeEndsAStartedDragButNotAPress) {
  DragScreen screen;
  auto& w = *screen.window;
  screen.update([&](ChatPreview& view, ViewContext&) {
    view.room_drag = screen.press({150, 300});
    view.item_drag = screen.item_press({200, 150});
  });
  // Opening the chat afterwards does not clear the pending presses, which the checks below depend
  // on.
  screen.open_chat(1);
  w.keystroke("escape");
  EXPECT_FALSE(w.last_key().handled());
  EXPECT_TRUE(screen.read().room_drag.has_value());
  screen.update([](ChatPreview& view, ViewContext&) {
    view.room_drag->started = true;
    view.item_drag->active = true;
  });
  // The item drag goes first, then the room drag.
  w.keystroke("escape");
  EXPECT_TRUE(w.last_key().handled());
  EXPECT_FALSE(screen.read().item_drag.has_value());
  EXPECT_TRUE(screen.read().room_drag.has_value());
  w.keystroke("escape");
  EXPECT_TRUE(w.last_key().handled());
  EXPECT_FALSE(screen.read().room_drag.has_value());
}

// A locked press outlives the release and starts nothing here. An unlocked one ends with the
// release, asks for a recording and puts the focus in the composer.
TEST(VoicePress, LocksWhenSlidUpAndARelaseOfAnUnlockedPressRecordsAndRefocuses) {
  struct Case {
    float to_y;
    bool held;
    bool locked;
  };
  // The press starts at y 500. Sliding up by 32 to 468 does not lock, by 32.5 to 467.5 does. In
  // the last row the pointer is 100 higher but no button is held, so that move does not lock
  // either.
  for (const Case c : {Case{468, true, false}, Case{467.5f, true, true}, Case{400, false, false}}) {
    DragScreen screen;
    auto& w = *screen.window;
    screen.open_chat(1);
    screen.update([](ChatPreview& view, ViewContext&) { view.voice_press = VoicePress{500, false}; });
    // Takes the focus away from the composer first; otherwise the last check could not tell a
    // returned focus from one that never left.
    w.cx().focus(*screen.read().focus_handle);
    w.mouse_move({900, c.to_y}, c.held ? std::optional(quirn::MouseButton::Left) : std::nullopt);
    EXPECT_EQ(screen.read().voice_press->locked, c.locked) << c.to_y;
    w.mouse_up({900, c.to_y});
    EXPECT_EQ(screen.read().voice_press.has_value(), c.locked) << c.to_y;
    // The recorded false is the locked argument of the hook: this recording was started by a
    // simple release.
    EXPECT_EQ(screen.recordings, c.locked ? std::vector<bool>{} : std::vector<bool>{false}) << c.to_y;
    w.run_until_idle();
    EXPECT_EQ(w.is_focused(screen.focus_of(screen.composer(1))), !c.locked) << c.to_y;
  }
}

// Moving the pointer over the sidebar ends chrome that is shown only in passing. An open
// participant menu or a running resize holds it in place.
TEST(CallChrome, PassingChromeEndsOverTheSidebarUnlessAMenuIsOpenOrTheListResizes) {
  struct Case {
    const char* what;
    float x;
    bool menu_open;
    bool resizing;
    bool cut;
  };
  // A separate screen, used only to read the default width from which the edge in the table is
  // worked out.
  Screen probe;
  const float edge = chat_list_width(probe.read(), 1280) + 8;
  // The edge itself still belongs to the sidebar and one unit further does not. The last two rows
  // use x 100, well inside the sidebar, so that only the menu or the resize can prevent the cut.
  const Case cases[] = {
      {"over the sidebar's edge", edge, false, false, true},
      {"over the conversation", edge + 1, false, false, false},
      {"menu open", 100, true, false, false},
      {"resizing", 100, false, true, false},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.update([&](ChatPreview& view, ViewContext&) {
      auto& call = testing::show_call(view, 0);
      call.transient_chrome = true;
      call.participant_menu.open = c.menu_open;
      // An empty task is enough, as the test only looks at whether the timer is still held
      // afterwards.
      call.chrome_timer = quirn::Task<void>();
      view.sidebar_resizing = c.resizing;
    });
    // The resize row moves with the left button held, as a resize does; without it the move would
    // not look like a drag.
    screen.window->mouse_move({c.x, 400}, c.resizing ? std::optional(quirn::MouseButton::Left) : std::nullopt);
    const calls::CallSurfaceState& call = *screen.read().call_surface_state;
    // A cut is three changes together: the chrome is switched off, its generation goes up by one
    // and the timer is dropped. Where nothing is cut, all three stay as they were set.
    EXPECT_EQ(call.transient_chrome, !c.cut) << c.what;
    EXPECT_EQ(call.chrome_generation, c.cut ? 1u : 0u) << c.what;
    EXPECT_EQ(call.chrome_timer.has_value(), !c.cut) << c.what;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
