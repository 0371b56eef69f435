// The settings window over the local example's main window and over a
// second window showing the same root view (as the call's pop-out does):
// opening from the rail, the card's frame and animations, the back steps,
// focus wrapping, the backdrop, and the actions menu's sign-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "settings_support.hpp"
#include "veska/client_core/account/preferences_sync.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/ui/text_input_actions.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using settings::SettingsWindow;

/// The local example in a headless window with the program's key table.
struct SettingsScreen {
  // The steps run in a fixed order: UI setup, key bindings, the window with its view, then the
  // animation switch. The constructor ends by running the window until idle, so a test starts from
  // a drawn, settled screen with the settings closed.
  explicit SettingsScreen(quirn::Size size = {1280, 800}, bool animations = false)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // Batches are numbered from 1, so the bound is inclusive; starting at 0 or stopping one short
    // would ask for a wrong batch or leave its keys unbound.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed time and zone keep anything drawn from the clock the same on each run and machine.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
    // The callback runs while the window opens and stores the entity in `view`, which the next
    // statement already needs. It moves `args` away, so it can serve only one call.
    window.emplace(quirn::TestWindow::open(app, {"", size.width, size.height}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    // The view already exists here, so the switch is written into it and the view notified. This
    // happens before any test opens the settings, so no card starts with the wrong animation
    // setting.
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = animations;
      cx.notify();
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  // Null means the settings are closed. The pointer leads into the view's own state, so it must
  // not be kept across an update, click or keystroke that may close them; the tests call this
  // again after each step.
  [[nodiscard]] const SettingsWindow* record() const {
    return read().settings->window ? &*read().settings->window : nullptr;
  }
  /// A second window drawing the same root view.
  [[nodiscard]] quirn::TestWindow second_window() const {
    // The callback returns the existing entity instead of making one, so both windows share a
    // single settings record and a change made through one is visible in the other.
    return quirn::TestWindow::open(app, {"", 1000, 700}, [&](quirn::Window&, quirn::App&) { return view; });
  }
  /// Opens the settings in `w` on `page` as an opener selecting it would.
  void open(quirn::TestWindow& w, std::uint8_t page = settings::k_account_menu_page) {
    // Opening comes first because it creates the record that selecting a page works on. A fresh
    // record starts on the account menu, so the second call moves it to `page`.
    update([&](ChatPreview& v, ViewContext& cx) {
      settings::open_settings(v, w.window(), cx);
      settings::select_settings_page(v, page, w.window(), cx);
    });
    w.run_until_idle();
  }

  // Members are built in this order and destroyed in reverse: the app needs the platform to be
  // created, and the window goes away before the view handle, the app and the platform it uses.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

/// The bounds of `#id` in the window's last frame.
quirn::Bounds bounds_of(quirn::TestWindow& w, std::string_view id) {
  // Drawing first makes the dump show the current state and not the frame before the last change.
  w.draw();
  const std::string dump = w.dump();
  // The trailing space ends the id, so looking for "settings" does not match "#settings-page".
  const std::string needle = "#" + std::string(id) + " ";
  const std::size_t at = dump.find(needle);
  quirn::Bounds found{};
  // A function that returns a value cannot use ASSERT, so a missing id is recorded here and zero
  // bounds are returned on the next line; the caller goes on with them.
  EXPECT_NE(at, std::string::npos) << id << "\n" << dump;
  if (at == std::string::npos) return found;
  // The numbers follow the id as "x,y WxH": "386,64 508x300" gives the origin (386, 64) and the
  // size 508 by 300. A result other than 4 means that the dump's format has changed.
  EXPECT_EQ(std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &found.origin.x, &found.origin.y,
                        &found.size.width, &found.size.height),
            4);
  return found;
}

// Clicks the centre of the element as drawn now. The ASSERT leaves only this helper when the id is
// missing, so the calling test continues and needs its own check of the outcome.
void click(quirn::TestWindow& w, std::string_view id) {
  w.draw();
  const auto at = desktop::testing::find_centre(w.dump(), "#" + std::string(id) + " ");
  ASSERT_TRUE(at.has_value()) << id << "\n" << w.dump();
  w.click(*at);
  w.run_until_idle();
}

TEST(SettingsWindow, TheRailButtonOpensTheAccountMenuAndASecondOpenKeepsTheRecord) {
  SettingsScreen screen;
  click(*screen.window, "settings");
  ASSERT_NE(screen.record(), nullptr);
  EXPECT_EQ(screen.record()->page, settings::k_account_menu_page);
  EXPECT_TRUE(screen.window->is_focused(screen.record()->root_focus));
  EXPECT_NE(screen.window->dump().find("#settings-page "), std::string::npos);
  // The second open comes while the general page is selected. Had it replaced the record, the page
  // would be the account menu again.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    settings::select_settings_page(v, settings::k_general_page, screen.window->window(), cx);
    settings::open_settings(v, screen.window->window(), cx);
  });
  EXPECT_EQ(screen.record()->page, settings::k_general_page);
  // Back to the index, the account menu, then closed: after the pointer click
  // the focus goes to the view, not to the rail button.
  for (int step = 0; step < 3; ++step) screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_EQ(screen.record(), nullptr);
  EXPECT_TRUE(screen.window->is_focused(*screen.read().focus_handle));
}

// Worked numbers: a 1000 px window gives x = (1000 − 508) / 2 = 246. At 400 px high, 0.08 H is 32,
// so the pad is 44 and the height limit is 400 − 2 · 44 = 312. At 1000 px high the pad is 80.
TEST(SettingsFrame, TheCardFollowsTheWindowSize) {
  struct Case {
    const char* name;
    quirn::Size window;
    std::uint8_t page;
    quirn::Bounds card;
    bool height_is_limit;
  };
  // x = (W − width) / 2 on pages but 0; top = pad = min(H / 4, max(0.08 H, 44)).
  const Case cases[] = {
      {"narrow: the account menu's 288 px limit", {300, 800}, 0, {{8, 32}, {268, 760}}, false},
      {"wide: the settings card's 508 px", {1000, 800}, 4, {{246, 64}, {508, 0}}, false},
      {"low: pad 44, at most 312 px high", {1280, 400}, 4, {{386, 44}, {508, 312}}, true},
      {"high: pad 80", {1280, 1000}, 4, {{386, 80}, {508, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsScreen screen(c.window);
    screen.open(*screen.window, c.page);
    const quirn::Bounds card = bounds_of(*screen.window, "settings-page");
    EXPECT_FLOAT_EQ(card.origin.x, c.card.origin.x);
    EXPECT_FLOAT_EQ(card.origin.y, c.card.origin.y);
    EXPECT_FLOAT_EQ(card.size.width, c.card.size.width);
    // The account menu's height is fixed by the window: 800 less 32 above and 8 below is 760. The
    // rows with height 0 make no claim about the height.
    if (c.page == settings::k_account_menu_page) {
      EXPECT_FLOAT_EQ(card.size.height, c.card.size.height);
    }
    // 312 is an upper bound and not an exact height, as a page with little content may be shorter.
    if (c.height_is_limit) {
      EXPECT_LE(card.size.height, c.card.size.height);
    }
  }
}

TEST(SettingsFrame, TheAccountMenuSlidesInAndPagesFadeInOnlyWithAnimations) {
  struct Case {
    const char* name;
    bool animations;
    std::uint8_t page;
    quirn::Duration at;
    /// The card's offset from its place at that time: −288 (1 − p) across on
    /// page 0, 8 (1 − p) down on the others, p eased.
    float progress;
  };
  // Both animations share this curve, so one value serves the slide at 160 of 320 ms and the fade
  // at 75 of 150 ms.
  const float half = ease_out_bezier(0.5F);
  const Case cases[] = {
      {"slide at the start", true, 0, 0ms, 0},
      {"slide halfway", true, 0, 160ms, half},
      {"slide at its end", true, 0, 320ms, 1},
      {"fade at the start", true, 4, 0ms, 0},
      {"fade halfway", true, 4, 75ms, half},
      {"fade at its end", true, 4, 150ms, 1},
      {"no slide with animations off", false, 0, 0ms, 1},
      {"no fade with animations off", false, 4, 0ms, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsScreen screen({1280, 800}, c.animations);
    screen.open(*screen.window, c.page);
    // The test clock stands still until it is advanced, so the animation begun by `open` is caught
    // at exactly `c.at`.
    screen.platform->advance_clock(c.at);
    screen.window->draw();
    const quirn::Bounds card = bounds_of(*screen.window, "settings-page");
    if (c.page == settings::k_account_menu_page) {
      // At progress 0 the card starts at 8 − 288 = −280, out of the window to the left, and at
      // progress 1 it rests at 8. Only x moves; y stays at 32.
      EXPECT_NEAR(card.origin.x, 8 - 288 * (1 - c.progress), 0.5F);
      EXPECT_NEAR(card.origin.y, 32, 0.01F);
    } else {
      EXPECT_NEAR(card.origin.x, 386, 0.01F);
      // The card starts 8 px low, at 72, and rises to 64, while its x is already final.
      EXPECT_NEAR(card.origin.y, 64 + 8 * (1 - c.progress), 0.05F);
    }
  }
}

TEST(SettingsBack, EscapeStepsBackOneLevelInEitherWindow) {
  struct Case {
    const char* name;
    std::uint8_t page;
    bool actions_menu;
    std::uint8_t legal_document;
    /// None: the settings close.
    std::optional<std::uint8_t> page_after;
  };
  const Case cases[] = {
      {"the actions menu closes first", 0, true, settings::k_no_legal_document, 0},
      {"the open document closes first", 12, false, 1, 12},
      {"the language page goes to the index", 11, false, settings::k_no_legal_document, 1},
      {"the general page goes to the index", 4, false, settings::k_no_legal_document, 1},
      {"the index goes to the account menu", 1, false, settings::k_no_legal_document, 0},
      {"the own profile goes to the account menu", 2, false, settings::k_no_legal_document, 0},
      {"the profile editor goes to the own profile", 3, false, settings::k_no_legal_document, 2},
      {"the account menu closes", 0, false, settings::k_no_legal_document, std::nullopt},
  };
  // Each case gets a new screen, so no state leaks between cases, and runs once per window to show
  // that the key works wherever the settings were opened.
  for (const bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (second ? " (second window)" : ""));
      SettingsScreen screen;
      std::optional<quirn::TestWindow> other;
      if (second) other.emplace(screen.second_window());
      quirn::TestWindow& w = second ? *other : *screen.window;
      screen.open(w, c.page);
      // The menu and the document are set directly, after the page was selected, so that a single
      // Escape meets exactly the state named in the case.
      screen.update([&](ChatPreview& v, ViewContext& cx) {
        v.settings->window->actions_menu_open = c.actions_menu;
        v.settings->window->legal_document = c.legal_document;
        cx.notify();
      });
      w.run_until_idle();
      w.keystroke("escape");
      w.run_until_idle();
      // The record is gone once the settings close, so the checks below, which read it, must be
      // skipped.
      if (!c.page_after) {
        EXPECT_EQ(screen.record(), nullptr);
        continue;
      }
      ASSERT_NE(screen.record(), nullptr);
      EXPECT_EQ(screen.record()->page, *c.page_after);
      EXPECT_FALSE(screen.record()->actions_menu_open);
      EXPECT_EQ(screen.record()->legal_document, settings::k_no_legal_document);
      // Focus must be back on the card's root after a step; this is what lets the next Escape be
      // handled by the settings too.
      EXPECT_TRUE(w.is_focused(screen.record()->root_focus));
    }
  }
}

// The back button takes one step, from the language page to the index. The close button skips the
// remaining step to the account menu and ends the settings at once.
TEST(SettingsBack, TheBackButtonStepsBackAndTheCloseButtonCloses) {
  SettingsScreen screen;
  screen.open(*screen.window, settings::k_language_page);
  click(*screen.window, "settings-back");
  ASSERT_NE(screen.record(), nullptr);
  EXPECT_EQ(screen.record()->page, settings::k_index_page);
  click(*screen.window, "settings-close");
  EXPECT_EQ(screen.record(), nullptr);
}

TEST(SettingsBack, EscapeInATextFieldGoesBackOnlyOnTheProfileEditorAndPrivacyPages) {
  struct Case {
    std::uint8_t page;
    std::uint8_t page_after;
  };
  // Pages 3 and 9 step back to 2 and 1. Page 4 stays where it is, although the Escape key outside
  // a field takes it to the index, so the two routes must remain distinct.
  for (const Case c : {Case{3, 2}, Case{9, 1}, Case{4, 4}, Case{12, 12}}) {
    // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.page));
    SettingsScreen screen;
    screen.open(*screen.window, c.page);
    // What a text field inside the card sends for Escape.
    screen.window->cx().dispatch_action(quirn::AnyAction(ui::text_input::Cancel{}));
    screen.window->run_until_idle();
    ASSERT_NE(screen.record(), nullptr);
    EXPECT_EQ(screen.record()->page, c.page_after);
  }
}

TEST(SettingsFocus, TabAndShiftTabWrapInsideTheCardInEitherWindow) {
  enum class Button : std::uint8_t { Back, Close, Actions };
  struct Case {
    std::uint8_t page;
    Button from;
    bool forward;
    Button to;
  };
  // Pages whose area holds no tab stop, so the header's buttons are the card's ends.
  const Case cases[] = {
      {10, Button::Close, true, Button::Back},   {10, Button::Back, false, Button::Close},
      {0, Button::Close, true, Button::Close},
      {0, Button::Actions, false, Button::Close},
  };
  // Returns a reference into the record, so it is used at once and looked up again after the
  // keystroke.
  const auto handle = [](const SettingsWindow& record, Button button) -> const quirn::FocusHandle& {
    return button == Button::Back ? record.back_focus : button == Button::Close ? record.close_focus : record.actions_focus;
  };
  for (const bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "page " << int(c.page) << (c.forward ? " tab" : " shift-tab")
                                      << (second ? " (second window)" : ""));
      SettingsScreen screen;
      std::optional<quirn::TestWindow> other;
      if (second) other.emplace(screen.second_window());
      quirn::TestWindow& w = second ? *other : *screen.window;
      screen.open(w, c.page);
      // The starting button is focused directly and a frame drawn before the key, so Tab is tested
      // from a known place and not from where `open` left the focus.
      w.cx().focus(handle(*screen.record(), c.from));
      w.draw();
      w.keystroke(c.forward ? "tab" : "shift-tab");
      w.run_until_idle();
      EXPECT_TRUE(w.is_focused(handle(*screen.record(), c.to)));
    }
  }
}

TEST(SettingsClicks, TheBackdropClosesAndPressesInTheCardOrAnotherWindowDoNot) {
  SettingsScreen screen;
  // Opened before the settings, so both windows already show the view when only this one receives
  // the card.
  quirn::TestWindow other = screen.second_window();
  screen.open(other, settings::k_general_page);
  // The main window shows no settings: its press reaches the chat screen.
  screen.window->click({640, 10});
  screen.window->run_until_idle();
  ASSERT_NE(screen.record(), nullptr);
  const quirn::Bounds card = bounds_of(other, "settings-page");
  other.click(card.center());
  other.run_until_idle();
  ASSERT_NE(screen.record(), nullptr);
  // Halfway between the window's left edge and the card: with the card at 246 the press lands at x
  // = 123, on the backdrop, level with the card's middle.
  other.click({card.left() / 2, card.center().y});
  other.run_until_idle();
  EXPECT_EQ(screen.record(), nullptr);
}

// Escape back from a page to the index and again to the account menu, which
// slides in anew: a click on "Мой профиль" right after lands on the row, not
// on the backdrop the row has not reached yet (which closed the settings).
TEST(SettingsClicks, AClickRightAfterEscapeBroughtTheAccountMenuBackOpensTheProfile) {
  for (const std::uint8_t page : {settings::k_audio_video_page, settings::k_privacy_page}) {
    SCOPED_TRACE(static_cast<int>(page));
    SettingsScreen screen({1280, 800}, true);
    // 400 ms outlasts both the 320 ms slide and the 150 ms fade, so the card is at rest after each
    // call.
    const auto settle = [&] { screen.platform->advance_clock(400ms); };
    click(*screen.window, "settings");
    settle();
    // Measured while the menu is at rest. The last click reuses this point, where the row will end
    // up, because by then the row is still on its way.
    const quirn::Point row = bounds_of(*screen.window, "my-profile").center();
    click(*screen.window, "settings-index");
    settle();
    click(*screen.window, "settings-section-" + std::to_string(page));
    settle();
    ASSERT_NE(screen.record(), nullptr);
    ASSERT_EQ(screen.record()->page, page);
    screen.window->keystroke("escape");
    settle();
    ASSERT_EQ(screen.record()->page, settings::k_index_page);
    // Deliberately not followed by `settle`: the account menu has just begun to slide in from the
    // left when the click arrives.
    screen.window->keystroke("escape");
    ASSERT_EQ(screen.record()->page, settings::k_account_menu_page);
    screen.window->click(row);
    screen.window->run_until_idle();
    ASSERT_NE(screen.record(), nullptr) << "the press closed the settings";
    EXPECT_EQ(screen.record()->page, settings::k_own_profile_page);
  }
}

TEST(SettingsActions, TheMenuSignsOutOfTheLocalAccountOrSaysThereIsNone) {
  for (const bool account : {true, false}) {
    SCOPED_TRACE(account ? "a local account" : "no local account");
    SettingsScreen screen;
    // Without a local account the "logout" element is a note and not a button, so it must be
    // removed before the menu is drawn.
    if (!account) screen.update([](ChatPreview& v, ViewContext&) { v.local_session->local_account.reset(); });
    screen.open(*screen.window);
    click(*screen.window, "settings-actions");
    ASSERT_NE(screen.record(), nullptr) << screen.window->dump();
    ASSERT_TRUE(screen.record()->actions_menu_open);
    const std::string dump = screen.window->dump();
    const std::string golden = account ? "settings_actions_local" : "settings_actions_no_account";
    // Only the card's subtree is compared, so changes to the chat screen behind it do not touch
    // these golden files.
    quirn::TestWindow::expect_golden(golden, testing::element_dump(dump, "div#settings-page "));
    quirn::TestWindow::expect_golden(
        golden + "_a11y", testing::renumbered_dump(testing::element_dump(screen.window->dump_accessibility(), "name=\"Меню\"")));
    if (account) {
      // Signing out of the local account closes the settings and puts the account form in their
      // place.
      click(*screen.window, "logout");
      EXPECT_EQ(screen.record(), nullptr);
      EXPECT_TRUE(static_cast<bool>(screen.read().account_form));
      continue;
    }
    // The note's top line, inside the header.
    const quirn::Bounds note = bounds_of(*screen.window, "logout");
    // 6 px below the note's top edge. The press must be absorbed: the menu stays open and no
    // account form appears.
    screen.window->click({note.center().x, note.top() + 6});
    screen.window->run_until_idle();
    ASSERT_NE(screen.record(), nullptr);
    EXPECT_TRUE(screen.record()->actions_menu_open);
    EXPECT_FALSE(static_cast<bool>(screen.read().account_form));
  }
}

TEST(SettingsActions, TheMenusLowerHalfIsTheMenusNotTheRowBeneathAndTabReachesItInsideTheCard) {
  for (const bool account : {true, false}) {
    SCOPED_TRACE(account ? "a local account" : "no local account");
    SettingsScreen screen;
    if (!account) screen.update([](ChatPreview& v, ViewContext&) { v.local_session->local_account.reset(); });
    screen.open(*screen.window);
    click(*screen.window, "settings-actions");
    ASSERT_NE(screen.record(), nullptr);
    // The menu's lower half lies over the account menu's first row ("Мой профиль").
    const quirn::Bounds item = bounds_of(*screen.window, "logout");
    // Checks the test's own premise: if the item ended inside the header, it would not cover the
    // row and the click below would prove nothing.
    ASSERT_GT(item.bottom(), bounds_of(*screen.window, "settings-header").bottom());
    if (!account) {
      // Tab goes from the actions button to the close button: the note is no stop.
      screen.window->cx().focus(screen.record()->actions_focus);
      screen.window->keystroke("tab");
      EXPECT_TRUE(screen.window->is_focused(screen.record()->close_focus));
    } else {
      // From the actions button Tab reaches "Выйти", still inside the card.
      screen.window->cx().focus(screen.record()->actions_focus);
      screen.window->keystroke("tab");
      EXPECT_TRUE(screen.window->is_focused(screen.record()->sign_out_focus));
      EXPECT_TRUE(screen.window->cx().contains_focused(screen.record()->root_focus));
    }
    // 4 px above the item's lower edge, the part that lies over the row. A press falling through
    // would open the own profile.
    screen.window->click({item.center().x, item.bottom() - 4});
    screen.window->run_until_idle();
    if (account) {
      EXPECT_EQ(screen.record(), nullptr);
      EXPECT_TRUE(static_cast<bool>(screen.read().account_form));
      continue;
    }
    ASSERT_NE(screen.record(), nullptr);
    // Still on the account menu, so the row beneath did not receive the press.
    EXPECT_EQ(screen.record()->page, settings::k_account_menu_page);
    EXPECT_TRUE(screen.record()->actions_menu_open);
  }
}

// A long own name wraps onto the header's second row instead of losing its
// end; only a name longer than two rows is cut.
TEST(SettingsActions, TheAccountMenuShowsALongNameWhole) {
  SettingsScreen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // This ASSERT leaves only the lambda, so it protects the two assignments from an empty profile
    // but does not end the test.
    ASSERT_TRUE(v.profiles->preview_profile.has_value());
    v.profiles->preview_profile->first_name = "Тестовый";
    v.profiles->preview_profile->last_name = "Пользователь Приложения";
    cx.notify();
  });
  screen.open(*screen.window);
  const std::string name = testing::element_dump(screen.window->dump(), "div#settings-account-name ");
  ASSERT_FALSE(name.empty()) << screen.window->dump();
  // An ellipsis would mean the name was cut. The height range that follows also checks the space
  // the name takes, which the text alone does not show.
  EXPECT_EQ(name.find("…"), std::string::npos) << name;
  const quirn::Bounds box = bounds_of(*screen.window, "settings-account-name");
  EXPECT_GE(box.size.height, 36.0F) << name;
  EXPECT_LE(box.size.height, 68.0F) << name;
}

TEST(SettingsActions, APressOutsideTheActionsClosesTheMenu) {
  SettingsScreen screen;
  screen.open(*screen.window);
  click(*screen.window, "settings-actions");
  ASSERT_NE(screen.record(), nullptr);
  ASSERT_TRUE(screen.record()->actions_menu_open);
  // Below the menu, inside the card.
  const quirn::Bounds card = bounds_of(*screen.window, "settings-page");
  // 20 px in from the card's lower left corner. The point is inside the card on purpose: a press
  // on the backdrop would close the settings altogether, not just the menu.
  screen.window->click({card.left() + 20, card.bottom() - 20});
  screen.window->run_until_idle();
  ASSERT_NE(screen.record(), nullptr);
  EXPECT_FALSE(screen.record()->actions_menu_open);
}

TEST(SettingsActions, SigningOutFromTheMenuEndsTheSessionOnceAndShowsTheSignIn) {
  room_screen::RoomScreen screen;
  screen.sign_in();
  // The route must be in place before the sign-out is clicked; the same path is counted at the
  // end.
  screen.server->route("DELETE", "/api/v1/session", {.status = 204});
  // With animations off the card is at its final place at once, which the clicks and the golden
  // dumps rely on.
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  quirn::TestWindow& w = *screen.window;
  click(w, "settings");
  click(w, "settings-actions");
  quirn::TestWindow::expect_golden("settings_actions_online", testing::element_dump(w.dump(), "div#settings-page "));
  quirn::TestWindow::expect_golden("settings_actions_online_a11y",
                                   testing::renumbered_dump(testing::element_dump(w.dump_accessibility(), "name=\"Меню\"")));
  click(w, "logout");
  // The settings are already gone here, before the test waits for the request to finish.
  EXPECT_FALSE(settings::settings_shown(screen.read()));
  // Waits for the request to complete; counting hits or reading the session earlier could catch it
  // halfway.
  screen.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
  // Exactly one request: a sign-out that fired twice would fail here even though the session ends
  // either way.
  EXPECT_EQ(screen.server->hits("DELETE", "/api/v1/session"), 1U);
  EXPECT_EQ(screen.online().session, nullptr);
  w.run_until_idle();
  EXPECT_NE(w.dump().find("#login-submit "), std::string::npos);
}

TEST(SettingsIndexScroll, KeyboardFocusPutsTheEntryAtTheListsTopAndAStaleClickDoesNothing) {
  // A low window: the nine entries do not fit the card.
  SettingsScreen screen({1280, 400});
  screen.open(*screen.window, settings::k_index_page);
  // Down the list, then back up (entries far down stop where the list ends).
  for (const std::size_t entry : {std::size_t{2}, std::size_t{3}, std::size_t{0}}) {
    SCOPED_TRACE(entry);
    // The focus is set as if by keyboard, because that is the kind that scrolls the list. The
    // order 2, 3, 0 covers moving down and then back up to the start.
    screen.window->cx().focus_by_keyboard(screen.record()->index_focus[entry]);
    screen.window->draw();
    screen.window->run_until_idle();
    // `entry` is a position in the list and not a page number, so the page that forms the id is
    // looked up in the entries.
    const std::string id = "settings-section-" + std::to_string(settings::settings_index_entries()[entry].page);
    EXPECT_FLOAT_EQ(bounds_of(*screen.window, id).top(), bounds_of(*screen.window, "settings-root-scroll").top());
  }
  // An entry's action drawn on the index that arrives after the page changed: inert.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    settings::select_settings_page(v, settings::k_general_page, screen.window->window(), cx);
    // The first page argument names where the action was drawn, the second where it leads. The
    // record is on the general page by now, not the index, so the jump to the about page must be
    // dropped.
    settings::run_settings_action(v, settings::k_index_page, settings::k_about_page, screen.window->window(), cx);
  });
  ASSERT_NE(screen.record(), nullptr);
  EXPECT_EQ(screen.record()->page, settings::k_general_page);
}

TEST(SettingsSaving, TheNotificationVolumeAfterSignInReachesTheServiceOnceAChange) {
  // The account's files are protected as on a desktop with a keyring.
  (void)desktop::testing::scramble_protection();
  // Built after the protection call above, so the account's files are created under it.
  room_screen::RoomScreen screen;
  screen.sign_in();
  // The render after the account's preferences built the page states.
  screen.wait_view([](const ChatPreview& v) { return static_cast<bool>(v.settings->notifications); },
                   "the settings' page states");
  // Signing in may already have sent preferences, so the test counts from here and does not expect
  // a total.
  const std::size_t before = screen.service.account_preference_requests("PUT");
  // Changes the slider entity itself, so the new value travels through the page's own handling to
  // the preferences instead of being written there directly.
  auto set_volume = [&](std::uint8_t volume) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.settings->notifications->volume,
                       [&](ui::SettingsSlider& slider, ui::SettingsSlider::Cx& scx) { slider.set_value(volume, scx); });
    });
  };
  set_volume(55);
  screen.wait_view([](const ChatPreview& v) { return v.shared_preferences->get().notifications.volume == 55; },
                   "the volume published");
  // The upload waits for a burst of changes to settle, once the file is
  // written. The clock moves only past that wait: the request's own time
  // limits run on the same clock.
  const auto settle = client_core::account::PreferencesSync::k_settle_delay;
  // The clock moves only when advanced, so the wait can be recognised by a timer due at exactly
  // now plus the settling delay. Advancing before it exists would leave the timer for later and
  // the upload would not start.
  screen.wait_view([&](const ChatPreview&) { return screen.clock->has_timer_at(screen.clock->now() + settle); },
                   "the upload's settling wait");
  screen.clock->advance(settle);
  screen.wait_view([&](const ChatPreview&) { return screen.service.account_preference_requests("PUT") > before; },
                   "the preferences' PUT");
  // The same value again changes nothing and sends nothing.
  set_volume(55);
  // Passes a second full settling delay, enough for an upload to start if the repeated value had
  // counted as a change.
  screen.clock->advance(client_core::account::PreferencesSync::k_settle_delay);
  // There is no event to wait for when nothing should happen, so repeated idle runs give an
  // unwanted request time to show up.
  for (int i = 0; i < 20; ++i) screen.window->run_until_idle();
  // One PUT for the change to 55 and none for its repetition.
  EXPECT_EQ(screen.service.account_preference_requests("PUT"), before + 1);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
