// The emoji picker: its lines, the skin-tone choice and long press on the
// test clock, the composer's hover popover, the reaction picker, and
// whole-file goldens of its layouts in the local example's window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/emoji/picker.hpp"
#include "veska/desktop/chat_preview/emoji/tones.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace emoji_picker_test {

using namespace std::chrono_literals;
using emoji::EmojiPickerRow;

// Tests the emoji picker on two levels: the line builder and size functions are called directly,
// the rest runs the local example in a headless window. There, a change is applied through `act`
// or the mouse, the window runs until idle, and the result is read from the picker state, the
// composer text or the window's text dump. Hover delays and long presses move on when a test
// advances the platform's clock, so the order of clock steps and releases is part of each test.
// The fixed time here feeds the view's local clock, which keeps what it draws the same on each
// run.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// The local example in a 1280×800 headless window, with the message tools.
struct Screen {
  // The order matters: the fonts are set up before the window opens, and `view` is filled by the
  // callback that builds the window, so `act` works only once the window exists. Pass 600 for a
  // window too narrow for the docked panel.
  explicit Screen(float width = 1280)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", width, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
    act([](ChatPreview& v, ViewContext& cx) {
      // `picker`, `search` and most tests use the tools without a null check, so they are created
      // here if the view came without them. Chat 1, selected next, is the chat the helpers name.
      if (!v.message_tools) v.message_tools = MessageTools::create(cx);
      reading::select_chat(v, 1, cx);
    });
  }
  // Lets the window settle after the change but passes no clock time: a long press started here
  // stays pending until `advance_clock`.
  template <class F>
  void act(F&& fn) {
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }
  const emoji::EmojiPickerState& picker() const { return *read().message_tools->emoji_picker; }
  void hover_emoji_button(bool hovered) {
    // The number before `hovered` names the part: 0 is the button, 1 the popover itself. The two
    // are tracked apart, so leaving one while on the other does not close the picker.
    act([hovered](ChatPreview& v, ViewContext& cx) { emoji::set_emoji_popover_hover(v, 1, 0, 0, hovered, cx); });
  }
  void search(std::string text, bool docked = false) {
    act([&](ChatPreview& v, ViewContext& cx) {
      // The docked and the floating picker have an input each, so `docked` must match the picker
      // that the test has open.
      const auto& field = docked ? v.message_tools->docked_emoji_search_input : v.message_tools->emoji_search_input;
      cx.update_entity(field, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  std::string composer_text() const {
    return app->read(message_tools::composer::chat_composer_input(read(), 1)).text();
  }
  // A plain substring search over the dump. Pass the id with its "div#" and its closing space, or
  // a longer id that starts the same would match.
  bool shows(std::string_view id) const { return window->dump().find(id) != std::string::npos; }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;
};

/// The bounds of the first dump line at or after `from` holding `head`
/// ("x,y wxh" right after it); none without one.
std::optional<quirn::Bounds> bounds_in(const std::string& dump, std::string_view head, std::size_t from = 0) {
  // A `from` that is itself a failed find (`npos`) gives none here, so callers can pass the result
  // of another search unchecked.
  const std::size_t at = dump.find(head, from);
  if (at == std::string::npos) return std::nullopt;
  float x = 0, y = 0, w = 0, h = 0;
  // Reads right behind `head`, so `head` must end with the space before the numbers. "12,8 300x40"
  // gives origin 12,8 and size 300 by 40; fewer than four numbers count as not found.
  if (std::sscanf(dump.c_str() + at + head.size(), "%f,%f %fx%f", &x, &y, &w, &h) != 4) return std::nullopt;
  return quirn::Bounds{{x, y}, {w, h}};
}

/// Opens the composer's floating picker (hovering its button) or the docked one.
void open_picker(Screen& screen, bool docked) {
  if (docked) {
    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "emoji"));
    screen.window->run_until_idle();
  } else {
    screen.hover_emoji_button(true);
  }
}

/// Closes what `open_picker` opened.
void close_picker(Screen& screen, bool docked) {
  if (docked) {
    // The button toggles the panel, so this is the same click that opened it; calling it with the
    // panel closed would open it.
    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "emoji"));
    screen.window->run_until_idle();
  } else {
    screen.hover_emoji_button(false);
    // Both parts have to be left, since either one hovered keeps the popover. The 200 ms that
    // follow then go past its 160 ms closing delay.
    screen.act([](ChatPreview& v, ViewContext& cx) { emoji::set_emoji_popover_hover(v, 1, 0, 1, false, cx); });
    screen.platform->advance_clock(200ms);
    screen.window->run_until_idle();
  }
}

std::vector<std::string_view> headings(const std::vector<EmojiPickerRow>& rows) {
  std::vector<std::string_view> out;
  for (const EmojiPickerRow& row : rows) {
    if (row.is_heading()) out.push_back(row.heading);
  }
  return out;
}

TEST(EmojiPickerLines, SectionsRecentAndColumns) {
  const auto all = emoji::build_picker_lines(nullptr, {}, {}, 8);
  EXPECT_EQ(headings(all), (std::vector<std::string_view>{"Люди", "Природа", "Еда", "Активность", "Путешествия",
                                                         "Объекты", "Символы", "Флаги"}));
  // 529 people emoji: 66 full lines of 8 and one of 1.
  EXPECT_EQ(all[1].cells.size(), 8u);
  EXPECT_EQ(all[67].cells.size(), 1u);
  EXPECT_TRUE(all[68].is_heading());

  // Eleven entries of which ten are emoji. The last is skipped, so the recent section has a line
  // of 8 and one of 2, where counting it would give 3.
  std::vector<std::string> recent = {"😀", "👍🏽", "🍇", "🐯", "🚀", "❤️", "🔥", "🎉", "👋", "😂", "not emoji"};
  const auto with_recent = emoji::build_picker_lines(nullptr, recent, {}, 8);
  EXPECT_EQ(with_recent[0].heading, "Недавние");
  EXPECT_EQ(with_recent[1].cells.size(), 8u);
  EXPECT_EQ(with_recent[1].cells[1].display, "👍🏽");
  EXPECT_EQ(with_recent[2].cells.size(), 2u);
  EXPECT_EQ(with_recent[3].heading, "Люди");

  // A query hides the recent section; nothing found leaves no line.
  const auto query = emoji::make_emoji_query("привет");
  const auto found = emoji::build_picker_lines(&*query, recent, {}, 7);
  // "👋" is also in `recent`, so finding it under "Люди" shows that the recent section was left out
  // and not merely moved.
  EXPECT_EQ(found[0].heading, "Люди");
  EXPECT_EQ(found[1].cells[0].display, "👋");
  // The query itself is valid and gets dereferenced below; it just matches nothing, and then the
  // headings go too.
  const auto none = emoji::make_emoji_query("щщщзз");
  EXPECT_TRUE(emoji::build_picker_lines(&*none, recent, {}, 7).empty());
}

TEST(EmojiPickerSizes, CallersSizes) {
  // 340 is the first width with room for the eighth column. For the reaction picker, a height of
  // 800 gives 300, and one as small as 50 still gives 1 and not zero or less.
  EXPECT_EQ(emoji::docked_picker_columns(339), 7u);
  EXPECT_EQ(emoji::docked_picker_columns(340), 8u);
  EXPECT_EQ(emoji::reaction_picker_height(800), 300);
  EXPECT_EQ(emoji::reaction_picker_height(50), 1);
}

TEST(EmojiLongPress, HoldOpensTonesAShortClickInserts) {
  Screen screen;
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::start_emoji_long_press(v, "👋", cx); });
  screen.platform->advance_clock(300ms);
  EXPECT_FALSE(screen.picker().tone_choice.open());
  // Released at 300 ms on the cell: the click inserts the emoji.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::pick_emoji_cell(v, 1, std::nullopt, "👋", "👋", cx); });
  // Adds up to 800 ms since the press, well past the 500 ms at which the choice would open. It
  // staying closed shows that the pick also ended the pending press.
  screen.platform->advance_clock(500ms);
  EXPECT_FALSE(screen.picker().tone_choice.open());
  EXPECT_EQ(screen.composer_text(), "👋");
  EXPECT_EQ(screen.read().message_tools->recent_emoji.front(), "👋");

  // Held for 500 ms: the choice opens, and the release on the cell picks nothing.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::start_emoji_long_press(v, "👋", cx); });
  screen.platform->advance_clock(500ms);
  EXPECT_TRUE(screen.picker().tone_choice.is_for(std::string_view("👋")));
  // The release after a long press arrives as a pick on the same cell. It has to be swallowed, or
  // holding for the tones would also type the plain emoji; the composer keeps the single "👋" from
  // the first half.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::pick_emoji_cell(v, 1, std::nullopt, "👋", "👋", cx); });
  EXPECT_EQ(screen.composer_text(), "👋");
}

TEST(EmojiLongPress, SecondPressReplacesAndRightPressToggles) {
  Screen screen;
  // Both presses come before any time passes, so one 500 ms step would fire either. Only the later
  // one opens its choice.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    emoji::start_emoji_long_press(v, "👋", cx);
    emoji::start_emoji_long_press(v, "👍", cx);
  });
  screen.platform->advance_clock(500ms);
  EXPECT_TRUE(screen.picker().tone_choice.is_for(std::string_view("👍")));
  // A right press on the same emoji closes its choice; twice opens it again.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::toggle_skin_tone_choice(v, "👍", cx); });
  EXPECT_FALSE(screen.picker().tone_choice.open());
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::toggle_skin_tone_choice(v, "👍", cx); });
  EXPECT_TRUE(screen.picker().tone_choice.open());
  // Leaving the cell drops a pending press.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // The choice is open at this point, so this call closes it. The check at the end therefore
    // fails both if the toggle did not close it and if the cancelled press still fired.
    emoji::toggle_skin_tone_choice(v, "👍", cx);
    emoji::start_emoji_long_press(v, "👋", cx);
    emoji::cancel_emoji_long_press(v);
  });
  screen.platform->advance_clock(600ms);
  EXPECT_FALSE(screen.picker().tone_choice.open());
}

TEST(EmojiTonesChoice, OneEmojiAndAllEmoji) {
  Screen screen;
  screen.act([](ChatPreview& v, ViewContext& cx) {
    emoji::toggle_skin_tone_choice(v, "👋", cx);
    // The third argument sets the scope: with a base emoji the tone is kept for that emoji and the
    // result is typed; with none, as further down, the tone becomes the default for all.
    emoji::choose_emoji_tone(v, "👋🏽", std::string("👋"), 1, std::nullopt, cx);
  });
  EXPECT_FALSE(screen.picker().tone_choice.open());
  EXPECT_EQ(screen.picker().tones.custom.at("👋"), "👋🏽");
  EXPECT_EQ(screen.composer_text(), "👋🏽");
  // The next opening shows it under "Недавние".
  const auto lines = emoji::build_picker_lines(nullptr, screen.read().message_tools->recent_emoji,
                                               screen.picker().tones, 8);
  // The recent list keeps the emoji in the tone that was picked, so its first cell shows "👋🏽" and
  // not the plain wave.
  EXPECT_EQ(lines[0].heading, "Недавние");
  EXPECT_EQ(lines[1].cells[0].display, "👋🏽");

  // For all emoji: the default tone, every own choice dropped, nothing typed.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    emoji::choose_emoji_tone(v, "👋🏿", std::nullopt, 1, std::nullopt, cx);
  });
  // The default is taken from the emoji handed in: "👋🏿" carries the darkest of the five skin
  // tones, which is number 5. The own choice for "👋" made above is gone with it.
  EXPECT_EQ(screen.picker().tones.default_tone, 5);
  EXPECT_TRUE(screen.picker().tones.custom.empty());
  EXPECT_EQ(screen.composer_text(), "👋🏽");
}

TEST(EmojiPopoverHover, OpensClosesAfter160MsAndStaysWhileHovered) {
  Screen screen;
  screen.hover_emoji_button(true);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
  // From the button onto the popover within 160 ms: it stays.
  screen.hover_emoji_button(false);
  // The pointer is off the button and on the popover before any time passes, so the 200 ms step
  // would close it only if the closing delay ignored the second part.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::set_emoji_popover_hover(v, 1, 0, 1, true, cx); });
  screen.platform->advance_clock(200ms);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
  // Off both: it closes 160 ms after the last leave, not before.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::set_emoji_popover_hover(v, 1, 0, 1, false, cx); });
  // 150 ms lies just before the 160 ms limit; the 20 ms step below brings it to 170 and crosses
  // it.
  screen.platform->advance_clock(150ms);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
  screen.platform->advance_clock(20ms);
  EXPECT_FALSE(screen.shows("div#composer-emoji-panel "));
  // Re-entry before the timer cancels it; a held popover stays.
  screen.hover_emoji_button(true);
  screen.hover_emoji_button(false);
  screen.hover_emoji_button(true);
  screen.platform->advance_clock(300ms);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
  // An open tone choice holds the popover: the pointer then leaves the button and 300 ms go by,
  // but it stays so that the choice can be made.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::toggle_skin_tone_choice(v, std::nullopt, cx); });
  screen.hover_emoji_button(false);
  screen.platform->advance_clock(300ms);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
  // Another chat's button moves it there.
  screen.act([](ChatPreview& v, ViewContext& cx) { emoji::set_emoji_popover_hover(v, 2, 0, 0, true, cx); });
  EXPECT_EQ(screen.picker().emoji_slot.anchor, 2u);
}

TEST(EmojiPopoverHover, FocusedSearchKeepsItOpen) {
  Screen screen;
  screen.hover_emoji_button(true);
  std::optional<quirn::FocusHandle> focus;
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    // The handle is only fetched inside the update; the focus is set afterwards on the window, and
    // the window then runs until idle before the pointer leaves the button.
    focus = cx.update_entity(v.message_tools->emoji_search_input,
                             [](ui::TextInput& input, ui::TextInput::Cx& icx) { return input.focus_handle(icx.app()); });
  });
  screen.window->cx().focus(*focus);
  screen.window->run_until_idle();
  screen.hover_emoji_button(false);
  // Nearly twice the 160 ms delay with nothing hovered, so the focused field is what keeps the
  // popover here.
  screen.platform->advance_clock(300ms);
  EXPECT_TRUE(screen.shows("div#composer-emoji-panel "));
}

TEST(EmojiPanelButton, DocksWhereTheConversationHasRoomElseOpensThePopup) {
  Screen wide;
  ASSERT_TRUE(desktop::testing::click_element(*wide.window, "emoji"));
  wide.window->run_until_idle();
  EXPECT_TRUE(wide.shows("div#docked-emoji-panel "));
  EXPECT_FALSE(wide.shows("div#composer-emoji-panel "));
  EXPECT_TRUE(wide.read().emoji_panel_docked);
  ASSERT_TRUE(desktop::testing::click_element(*wide.window, "emoji"));
  wide.window->run_until_idle();
  EXPECT_FALSE(wide.shows("div#docked-emoji-panel "));

  // A 600 px window has no room beside the conversation: hovering the
  // button shows the floating picker, a click the popup.
  Screen narrow(600);
  // Uses a real mouse move and not the hover helper, so the path from the button's own hover
  // handling is covered as well.
  narrow.window->mouse_move(desktop::testing::centre_of(*narrow.window, "emoji"));
  narrow.window->run_until_idle();
  EXPECT_TRUE(narrow.shows("div#composer-emoji-panel "));
  EXPECT_FALSE(narrow.shows("div#docked-emoji-panel "));
  ASSERT_TRUE(desktop::testing::click_element(*narrow.window, "emoji"));
  narrow.window->run_until_idle();
  EXPECT_FALSE(narrow.shows("div#docked-emoji-panel "));
  // The click's popup is kept in `chat_popup`, apart from the hover popover's state, so its
  // absence from the docked panel alone would not prove that it opened.
  EXPECT_TRUE(narrow.read().message_tools->chat_popup.has_value());
}

TEST(EmojiPanelButton, DockedPickerFindsTonesAndRemembersAWave) {
  Screen screen;
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "emoji"));
  screen.window->run_until_idle();
  screen.search("привет", true);
  // 👋 leads the matches; held for 500 ms it opens its tones.
  const std::string dump = screen.window->dump();
  const std::size_t first_cell = dump.find("div#", dump.find("div#docked-emoji-row-1 ") + 1);
  ASSERT_NE(first_cell, std::string::npos);
  EXPECT_EQ(dump.compare(first_cell, std::string("div#👋-1 ").size(), "div#👋-1 "), 0) << dump;
  // Taken once and used for both press and release, so the release falls on the same cell even if
  // the tone choice has been drawn in between.
  const quirn::Point wave = desktop::testing::centre_of(*screen.window, "👋-1");
  screen.window->mouse_down(wave);
  screen.platform->advance_clock(500ms);
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.picker().tone_choice.is_for(std::string_view("👋")));
  // This release must not type the plain wave. The composer check below would show "👋👋🏽" if it
  // did.
  screen.window->mouse_up(wave);
  screen.window->run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "👋🏽"));
  screen.window->run_until_idle();
  EXPECT_EQ(screen.composer_text(), "👋🏽");
  // Opened again with the search cleared, the wave in its tone leads "Недавние".
  screen.search("", true);
  ASSERT_NO_FATAL_FAILURE(close_picker(screen, true));
  ASSERT_NO_FATAL_FAILURE(open_picker(screen, true));
  const std::string after = screen.window->dump();
  const std::size_t recent = after.find("text \"Недавние\"");
  ASSERT_NE(recent, std::string::npos);
  EXPECT_EQ(after.find("div#", after.find("div#docked-emoji-row-1 ") + 1), after.find("div#👋🏽-1 "));
}

TEST(EmojiPickerSearchField, TheMagnifierSitsInsideTheFieldBeforeItsText) {
  for (const bool docked : {false, true}) {
    SCOPED_TRACE(docked ? "docked" : "popup");
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(open_picker(screen, docked));
    const std::string dump = screen.window->dump();
    const std::string id = docked ? "docked-emoji-search " : "emoji-search ";
    const auto box = bounds_in(dump, "div#" + id);
    ASSERT_TRUE(box.has_value()) << dump;
    const auto text = bounds_in(dump, "text-input #" + id);
    // Starts at the field's own element, because the same icon drawn earlier in the window would
    // otherwise be measured in its place.
    const auto icon = bounds_in(dump, "svg \"icons/search.svg\" ", dump.find("div#" + id));
    ASSERT_TRUE(text.has_value() && icon.has_value()) << dump;
    // Within the field's box, clear of its edge, and left of where the
    // placeholder and the typed text begin.
    EXPECT_GT(icon->origin.x, box->origin.x);
    EXPECT_GE(icon->origin.y, box->origin.y);
    EXPECT_LE(icon->origin.y + icon->size.height, box->origin.y + box->size.height);
    EXPECT_LE(icon->origin.x + icon->size.width, text->origin.x);
  }
}

TEST(EmojiPickerWindow, ASecondClickOnTheSameSpotPicksTheSameEmojiAndTheRecentRowWaitsForTheNextOpening) {
  for (const bool docked : {false, true}) {
    SCOPED_TRACE(docked ? "docked" : "popup");
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(open_picker(screen, docked));
    // A cell a few lines down "Люди": the third of its fifth line.
    const std::string dump = screen.window->dump();
    const std::string row = docked ? "div#docked-emoji-row-5 " : "div#emoji-row-5 ";
    std::size_t cell = dump.find(row);
    ASSERT_NE(cell, std::string::npos) << dump;
    // The search starts at the row's own "div#", so three steps forward end on its third cell.
    for (int n = 0; n < 3; ++n) cell = dump.find("div#", cell + 1);
    // Skips the four characters of "div#" and stops before the space: "div#👋-1 " gives "👋-1".
    const std::string id = dump.substr(cell + 4, dump.find(' ', cell) - cell - 4);
    const auto bounds = bounds_in(dump, "div#" + id + " ");
    ASSERT_TRUE(bounds.has_value()) << dump;
    const quirn::Point at{bounds->origin.x + bounds->size.width / 2, bounds->origin.y + bounds->size.height / 2};
    // Cuts the id at its last hyphen, so "👋-1" leaves the emoji itself, which is what the composer
    // should receive.
    const std::string emoji = id.substr(0, id.rfind('-'));

    screen.window->click(at);
    screen.window->run_until_idle();
    // The same point again, after the window has redrawn. If the first pick had added the recent
    // lines at once, the grid would have shifted and this click would hit another emoji.
    screen.window->click(at);
    screen.window->run_until_idle();
    EXPECT_EQ(screen.composer_text(), emoji + emoji);
    EXPECT_FALSE(screen.shows("text \"Недавние\"")) << "the grid moved under the pointer";

    // Opened again, the picker leads with what was picked.
    ASSERT_NO_FATAL_FAILURE(close_picker(screen, docked));
    // The picker has to be really gone first; otherwise the next step would not be a new opening,
    // and the docked button would close it instead.
    ASSERT_FALSE(screen.shows(docked ? "div#docked-emoji-panel " : "div#composer-emoji-panel "));
    ASSERT_NO_FATAL_FAILURE(open_picker(screen, docked));
    const std::string reopened = screen.window->dump();
    EXPECT_NE(reopened.find("text \"Недавние\""), std::string::npos);
    const std::string first_row = docked ? "div#docked-emoji-row-1 " : "div#emoji-row-1 ";
    EXPECT_EQ(reopened.find("div#", reopened.find(first_row) + 1), reopened.find("div#" + id + " "));
  }
}

TEST(EmojiPickerGolden, Layouts) {
  struct Case {
    const char* golden;
    std::function<void(Screen&)> setup;
    bool docked = false;
  };
  // Sets the panel's flag directly and not by a click. A plain field write does not redraw the
  // view, so `notify` has to follow.
  const auto dock = [](Screen& s) {
    s.act([](ChatPreview& v, ViewContext& cx) {
      v.message_tools->side_panel = true;
      cx.notify();
    });
  };
  const Case cases[] = {
      // Picked before the picker opens: they show from its first frame.
      {"emoji_docked_ten_recent",
       [&](Screen& s) {
         s.act([](ChatPreview& v, ViewContext& cx) {
           v.message_tools->recent_emoji = {"😀", "👍🏽", "🍇", "🐯", "🚀", "❤️", "🔥", "🎉", "👋", "😂"};
           cx.notify();
         });
         dock(s);
       },
       true},
      {"emoji_docked_not_found",
       [&](Screen& s) {
         dock(s);
         s.search("щщщзз", true);
       },
       true},
      // A menu over the docked picker hides its skin-tone choice.
      {"emoji_docked_tones_under_menu",
       [&](Screen& s) {
         dock(s);
         s.act([](ChatPreview& v, ViewContext& cx) {
           // Opens the tones first and the menu second, so the golden catches the choice being
           // hidden by the menu. The ASSERTs below leave only this lambda; the EXPECT at its end
           // confirms that the menu is open.
           emoji::toggle_skin_tone_choice(v, "👋", cx);
           ASSERT_TRUE(v.selected_chat.has_value());
           ASSERT_FALSE(v.chats[*v.selected_chat].messages.empty());
           const std::uint64_t message = v.chats[*v.selected_chat].messages.back().id;
           message_tools::menus::open_chat_popover(
               v, ChatPopup{ChatPopupKind::MessageMenu, *v.selected_chat, message, 0, false, {900, 60}}, cx);
           EXPECT_TRUE(v.message_tools->chat_popup.has_value());
         });
       },
       true},
      {"emoji_popup_without_recent", [](Screen&) {}},
      {"emoji_popup_travel", [](Screen& s) { s.search("пут"); }},
      {"emoji_popup_not_found", [](Screen& s) { s.search("щщщзз"); }},
      {"emoji_popup_tones_for_all",
       [](Screen& s) {
         s.act([](ChatPreview& v, ViewContext& cx) { emoji::toggle_skin_tone_choice(v, std::nullopt, cx); });
       }},
      {"emoji_popup_tones_handshake",
       [](Screen& s) {
         s.act([](ChatPreview& v, ViewContext& cx) { emoji::toggle_skin_tone_choice(v, "🤝", cx); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Screen screen;
    // The floating picker is opened before `setup`, which then works on an open picker. The docked
    // cases open theirs inside `setup`, so the one with recent emoji can fill the list beforehand.
    if (!c.docked) screen.hover_emoji_button(true);
    c.setup(screen);
    const char* root = c.docked ? "div#docked-emoji-panel " : "div#composer-emoji-panel ";
    const std::string tree = testing::dump_subtree(screen.window->dump(), root, testing::SubtreeIndent::keep);
    // An empty tree means that the panel was not drawn. Stopping here with the whole dump says so,
    // where the golden comparison would only report a difference.
    ASSERT_FALSE(tree.empty()) << screen.window->dump();
    quirn::TestWindow::expect_golden(c.golden, tree);
    // The same layout as a screen reader meets it. Both kinds of picker are found by the same
    // accessible name, so no separate root is needed here.
    quirn::TestWindow::expect_golden(std::string(c.golden) + "_a11y",
                                     testing::dump_subtree(screen.window->dump_accessibility(), "\"Панель эмодзи\"",
                                                           testing::SubtreeIndent::keep));
  }
}

}  // namespace emoji_picker_test
}  // namespace veska::desktop::chat_preview
