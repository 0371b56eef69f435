// The text selection inside messages and the located excerpt highlight:
// the selection events' rules, the quoted fragment, the scroll band, and
// both through a headless window over the local example.

#include "veska/desktop/chat_preview/message_list/text_selection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::text_selection_test {
namespace {

using namespace std::chrono;
using Kind = ui::SelectionEventKind;
using State = TextSelectionState;

// An index into the view's `chats`, not an id. Selections, spoiler keys and composer states below
// carry the same index.
constexpr std::size_t k_chat = 1;
const year_month_day k_day = 2025y / March / 5;

TEST(TextSelection, EventsMoveTheSelection) {
  struct Step {
    std::uint64_t message;
    Kind kind;
    std::size_t offset;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // In order: chat, message, anchor, head, state. Anchor and head are byte offsets, and a
    // default value, written {} in the table, is no selection.
    MessageTextSelection want;
  };
  // Press sets anchor and head to one offset; Drag and Release move the head only, so 8, 4, 2 ends
  // as anchor 8 and head 2, not swapped. Move is the end event: from the same message it keeps
  // 3..6 and ignores its own offset 9, from another message it clears. Release and Clear count
  // only from the message that owns the selection, while a Press from any message replaces it.
  const Case cases[] = {
      {"press and release at one offset is a click", {{5, Kind::Press, 3}, {5, Kind::Release, 3}}, {}},
      {"a drag keeps its anchor",
       {{5, Kind::Press, 3}, {5, Kind::Drag, 9}},
       {k_chat, 5, 3, 9, State::Dragging}},
      {"head before the anchor is kept",
       {{5, Kind::Press, 8}, {5, Kind::Drag, 4}, {5, Kind::Release, 2}},
       {k_chat, 5, 8, 2, State::Selected}},
      {"another message's release changes nothing",
       {{5, Kind::Press, 3}, {5, Kind::Drag, 6}, {6, Kind::Release, 1}},
       {k_chat, 5, 3, 6, State::Dragging}},
      {"another message's end clears", {{5, Kind::Press, 3}, {5, Kind::Drag, 6}, {6, Kind::Move, 1}}, {}},
      {"an end keeps the range, selected",
       {{5, Kind::Press, 3}, {5, Kind::Drag, 6}, {5, Kind::Move, 9}},
       {k_chat, 5, 3, 6, State::Selected}},
      {"an end of an empty range clears", {{5, Kind::Press, 3}, {5, Kind::Move, 3}}, {}},
      {"a drag without a press does nothing", {{5, Kind::Drag, 3}}, {}},
      {"a drag after the release does nothing",
       {{5, Kind::Press, 1}, {5, Kind::Release, 4}, {5, Kind::Drag, 9}},
       {k_chat, 5, 1, 4, State::Selected}},
      {"another message's clear changes nothing",
       {{5, Kind::Press, 1}, {5, Kind::Release, 4}, {6, Kind::Clear, 0}},
       {k_chat, 5, 1, 4, State::Selected}},
      {"its own clear clears", {{5, Kind::Press, 1}, {5, Kind::Release, 4}, {5, Kind::Clear, 0}}, {}},
      {"a new press starts over",
       {{5, Kind::Press, 1}, {5, Kind::Release, 4}, {6, Kind::Press, 2}},
       {k_chat, 6, 2, 2, State::Dragging}},
  };
  for (const Case& c : cases) {
    MessageTextSelection selection;
    for (const Step& s : c.steps) {
      // Each result is the input of the next step, so a case checks the state at the end of its
      // whole sequence, not one event alone.
      selection = message_list::next_text_selection(selection, k_chat, s.message, s.kind, s.offset);
    }
    EXPECT_EQ(selection, c.want) << c.what;
  }
}

TEST(TextSelection, QuotedFragmentsAreTrimmedWholeCharactersUpTo1024Bytes) {
  // Longer than the limit, so the last two cases fail or pass by the length of the range and not
  // by the end of the text.
  const std::string long_text(1100, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::size_t anchor;
    std::size_t head;
    std::optional<QuoteFragment> want;
  };
  // Offsets are bytes, and Cyrillic letters take two. "  при вет  " is 17 bytes long; trimming
  // 0..17 leaves the text from byte 2. In "один два три" the range 8..22 begins with a space, so
  // the fragment starts at 9. Offset 9 lies past the 8 bytes of "один", and offset 1 splits the
  // first letter of "жук". A range of 1034 - 10 = 1024 bytes is accepted; one byte more is refused
  // rather than cut.
  const Case cases[] = {
      {"the range trimmed, head first", "  при вет  ", 17, 0, QuoteFragment{2, "при вет"}},
      {"a middle part, head first", "один два три", 22, 8, QuoteFragment{9, "два три"}},
      {"past the text", "один", 0, 9, std::nullopt},
      {"inside a character", "жук", 1, 4, std::nullopt},
      {"blank", "a    b", 1, 5, std::nullopt},
      {"equal offsets", "abc", 2, 2, std::nullopt},
      {"1024 bytes", long_text, 10, 1034, QuoteFragment{10, std::string(1024, 'a')}},
      {"1025 bytes", long_text, 10, 1035, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_list::quote_fragment_of(c.text, c.anchor, c.head), c.want) << c.what;
  }
}

TEST(TextSelection, ALocatedHighlightOutsideTheBandGoesTo40Percent) {
  // `scroll` is the distance to move by, or nothing when the place is fine. The target is 100 +
  // 0.4 × 500 = 300, so 577 gives 277 and 20 gives -280. Both edges of the band, 116 and 576,
  // still count as inside.
  struct Case {
    float y;
    std::optional<float> scroll;
  };
  // The list starts at 100 and is 500 high: the band is 116..576.
  const Case cases[] = {{116, std::nullopt}, {576, std::nullopt}, {300, std::nullopt},
                        {115, 115 - 300.0F}, {577, 577 - 300.0F}, {20, 20 - 300.0F}};
  for (const Case& c : cases) EXPECT_EQ(message_list::highlight_scroll(c.y, 100, 500), c.scroll) << c.y;
}

/// The local example in a 1280×800 window with chat 1 open, its history
/// replaced by `count` messages "сообщение N" (every third one the user's).
struct SelectionScreen {
  explicit SelectionScreen(std::size_t count)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed clock and zone keep what is drawn independent of the machine the test runs on.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    // The view is created inside the callback and stored from there, so `view` can be used only
    // after the window has opened. The callback moves `args` away and must not run a second time.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    // The chat is selected before its history is replaced, so the messages put in here are the
    // ones the open chat shows.
    update([&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, k_chat, cx);
      auto& messages = self.chats[k_chat].messages;
      messages.clear();
      for (std::size_t n = 1; n <= count; ++n) {
        // Messages 3, 6, 9 and so on are the user's own. The number serves as id and as the end of
        // the text, which lets a test find a row by either.
        const bool own = n % 3 == 0;
        messages.push_back(testing::row(n, own ? "Алексей Петров" : "Анна", own ? 9 : 1, k_day, own, "09:00",
                                        "сообщение " + std::to_string(n)));
      }
      // The list holds its own item count, one more than there are messages, and has to be reset
      // because the messages were swapped without it knowing.
      self.chats[k_chat].message_list.reset(messages.size() + 1);
    });
  }
  // Runs a change to the view as the app would: the notification asks for a redraw, and running
  // until idle finishes it, so that the checks after a call see the new layout and any follow-up
  // work.
  template <class F>
  void update(F&& step) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }
  /// The bounds of the first text element drawn with `text` (a bubble's
  /// text ends in the spaces that keep room for its time).
  quirn::Bounds text_bounds(const std::string& text) const {
    const std::string dump = window->dump();
    // The space after the text is part of the search: without it "сообщение 2" would also match
    // "сообщение 20".
    const std::size_t at = dump.find("text \"" + text + " ");
    EXPECT_NE(at, std::string::npos) << text << "\n" << dump;
    // Skips the six characters of `text "` so that the search finds the closing quote and not the
    // opening one. A failed first search is passed on as it is.
    const std::size_t end = at == std::string::npos ? at : dump.find("\" ", at + 6);
    float x = 0, y = 0, w = 0, h = 0;
    // The numbers follow the closing quote and a space, hence `end + 2`. All four must be read. A
    // failure is recorded but does not stop the test, so the caller goes on with zero or partly
    // filled bounds.
    if (end == std::string::npos || std::sscanf(dump.c_str() + end + 2, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
      ADD_FAILURE() << "no bounds for " << text;
    }
    return {{x, y}, {w, h}};
  }
  // Moves the platform's clock, not real time, then runs the timers that have come due. Calls add
  // up: 2000 ms and 1500 ms reach 3500 ms.
  void advance(milliseconds by) {
    platform->advance_clock(duration_cast<quirn::Duration>(by));
    window->run_until_idle();
  }

  // Declared so that the platform exists before the app made from it, and the window, last in the
  // list, is destroyed first.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Optional because it can open only in the constructor's body, after the UI library has been
  // initialised.
  std::optional<quirn::TestWindow> window;
};

TEST(TextSelection, DraggingOverAMessageSelectsItsTextForAQuote) {
  SelectionScreen screen(4);
  auto& w = *screen.window;
  const std::string text = "сообщение 3";
  const quirn::Bounds at = screen.text_bounds(text);
  const float mid = at.origin.y + at.size.height / 2;
  // Half a pixel inside the left edge, so the press hits the text element and lands on byte 0.
  w.mouse_down({at.origin.x + 0.5F, mid});
  // The button goes along with the move: with it held the move is a drag, and without it the
  // selection would not follow.
  w.mouse_move({at.origin.x + at.size.width / 2, mid}, quirn::MouseButton::Left);
  w.mouse_move({at.origin.x + at.size.width - 0.5F, mid}, quirn::MouseButton::Left);
  w.mouse_up({at.origin.x + at.size.width - 0.5F, mid});
  const MessageTextSelection& selection = screen.read().message_tools->text_selection;
  // "сообщение 3" is 18 + 1 + 1 = 20 bytes. The drawn text goes on with the spaces for the time,
  // yet the head stops at 20, the end of the message's own text.
  EXPECT_EQ(selection, (MessageTextSelection{k_chat, 3, 0, text.size(), State::Selected}));
  EXPECT_EQ(message_list::selected_quote_fragment(screen.read(), k_chat, 3), (QuoteFragment{0, text}));
  // The selection belongs to one message; asked about another, there is nothing to quote.
  EXPECT_EQ(message_list::selected_quote_fragment(screen.read(), k_chat, 2), std::nullopt);
  // A press and release at one place in the text is a click: no selection.
  w.click({at.origin.x + 0.5F, mid});
  EXPECT_EQ(screen.read().message_tools->text_selection.state, State::None);
}

TEST(TextSelection, AnUnrevealedSpoilerIsNeverQuoted) {
  SelectionScreen screen(4);
  screen.update([](ChatPreview& view, ViewContext&) {
    // The spoiler covers bytes 0..18, the whole word, and leaves out the space and the digit. The
    // selection runs backwards from 20 to 4, so it lies partly inside.
    view.message_tools->loaded_messages[{k_chat, 2}].extras.formats = {
        {0, 18, protocol::FormatStyle{protocol::FormatStyle::Kind::Spoiler, {}}}};
    view.message_tools->text_selection = {k_chat, 2, 20, 4, State::Selected};
  });
  // The quote is refused as a whole. The two bytes outside the spoiler are not offered alone,
  // since a shortened quote would not be what the user selected.
  EXPECT_EQ(message_list::selected_quote_fragment(screen.read(), k_chat, 2), std::nullopt);
  // The key names chat, message and the exact byte range. After revealing, bytes 4..20 give
  // "общение 2": the first two letters take four bytes.
  screen.update([](ChatPreview& view, ViewContext&) { view.message_tools->revealed_spoilers.insert({k_chat, 2, 0, 18}); });
  EXPECT_EQ(message_list::selected_quote_fragment(screen.read(), k_chat, 2), (QuoteFragment{4, "общение 2"}));
  // Outside the spoiler the selection was never held back.
  screen.update([](ChatPreview& view, ViewContext&) {
    view.message_tools->revealed_spoilers.clear();
    // Starts at 18, where the spoiler ends; the end is exclusive, so the two do not overlap.
    // Trimming the space moves the quote's start to 19.
    view.message_tools->text_selection = {k_chat, 2, 18, 20, State::Selected};
  });
  EXPECT_EQ(message_list::selected_quote_fragment(screen.read(), k_chat, 2), (QuoteFragment{19, "2"}));
}

TEST(TextSelection, AReplyWithQuoteQuotesTheSelectedFragment) {
  SelectionScreen screen(4);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The selection is put in place before the call because the reply reads it from the view; the
    // call itself gets only the chat and the message.
    view.message_tools->text_selection = {k_chat, 2, 20, 4, State::Selected};
    message_tools::menus::reply_with_quote(view, k_chat, 2, cx);
  });
  // Composer state is kept per chat, and `at` throws if the reply did not create it for this one.
  const ConversationTools& tools = screen.read().message_tools->composer_states.at(k_chat);
  ASSERT_TRUE(tools.reply_target.has_value());
  EXPECT_EQ(tools.reply_target->position, 2U);
  EXPECT_EQ(tools.quote, (QuoteFragment{4, "общение 2"}));
}

TEST(TextSelection, EscapesCascadeClearsTheSelectionOnTheWayAndGoesOn) {
  SelectionScreen screen(4);
  bool closed = false;
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    view.message_tools->text_selection = {k_chat, 2, 20, 4, State::Selected};
    view.message_tools->side_panel = true;
    // One call does both: the selection is cleared in passing and does not use up the dismissal,
    // so the side panel closes as well. Treating the selection as an overlay of its own would
    // leave the panel open here.
    closed = message_tools::menus::dismiss_topmost_overlay(view, cx);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(screen.read().message_tools->text_selection.state, State::None);
  EXPECT_FALSE(screen.read().message_tools->side_panel);
}

TEST(TextSelection, TheJumpedToExcerptReportsItsPlaceOnceAndGoesThreeSecondsLater) {
  // Enough rows that message 20 is off screen at first; with a short list the jump would have
  // nothing to scroll.
  SelectionScreen screen(60);
  auto& w = *screen.window;
  // The list shows its newest rows; message 20 lies far above. The jump
  // leaves the selected text.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.message_tools->text_selection = {k_chat, 59, 0, 4, State::Selected};
    message_list::open_reply(view, k_chat, 20, message_list::ExcerptMode::Anywhere, 0, "сообщение", cx);
  });
  w.run_until_idle();
  EXPECT_EQ(screen.read().message_tools->text_selection, MessageTextSelection{});
  // Each jump has its own token. `located_highlight` takes that token once the highlight's place
  // has been reported, which is how later reports for the same jump are told apart.
  const std::uint64_t first = screen.read().message_tools->excerpts->excerpt_highlight_token;
  EXPECT_EQ(screen.read().message_tools->excerpts->located_highlight, first);
  // Brought to 40 % of the list: inside the band now, so a later report moves nothing.
  const quirn::Bounds list = screen.read().chats[k_chat].message_list.viewport_bounds();
  const quirn::Bounds shown = screen.text_bounds("сообщение 20");
  // Checked against the band rather than an exact 40 %, so the test does not depend on row
  // heights.
  EXPECT_GE(shown.origin.y, list.origin.y + message_list::k_highlight_top_band);
  EXPECT_LE(shown.origin.y, list.origin.y + list.size.height - message_list::k_highlight_bottom_band);
  const quirn::ListOffset before = screen.read().chats[k_chat].message_list.logical_scroll_top();
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // The last number is the reported height, 0, which is above the band. For a jump not yet
    // located it would scroll; this one is located, so the offset must stay the same.
    message_list::on_message_selection(view, k_chat, 20, {Kind::Position, 0, 0}, cx);  // far above: would scroll
  });
  EXPECT_EQ(screen.read().chats[k_chat].message_list.logical_scroll_top(), before);

  // A second jump within the 3 s: the first timer leaves it alone.
  screen.advance(2000ms);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_list::open_reply(view, k_chat, 21, message_list::ExcerptMode::Anywhere, 0, "сообщение", cx);
  });
  const std::uint64_t second = screen.read().message_tools->excerpts->excerpt_highlight_token;
  // The rest of the test means something only if the jumps can be told apart: with equal tokens
  // the first timer would remove the second highlight.
  ASSERT_NE(second, first);
  EXPECT_EQ(screen.read().message_tools->excerpts->located_highlight, second);
  // Now 3500 ms: the first timer has run, and the highlight on message 21 must still be there.
  screen.advance(1500ms);
  ASSERT_TRUE(screen.read().message_tools->excerpts->excerpt_highlight.has_value());
  EXPECT_EQ(screen.read().message_tools->excerpts->excerpt_highlight->message, 21U);
  // Now 5100 ms, past the second timer's 5000 ms, so the highlight is gone.
  screen.advance(1600ms);
  EXPECT_FALSE(screen.read().message_tools->excerpts->excerpt_highlight.has_value());
}

TEST(TextSelection, AHighlightInsideTheBandIsNotScrolled) {
  // With six rows message 5 is on screen from the start and already inside the band.
  SelectionScreen screen(6);
  auto& w = *screen.window;
  const quirn::ListOffset before = screen.read().chats[k_chat].message_list.logical_scroll_top();
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_list::open_reply(view, k_chat, 5, message_list::ExcerptMode::Anywhere, 0, "сообщение", cx);
  });
  w.run_until_idle();
  // The highlight counts as located although nothing moved; otherwise a later report could still
  // scroll the list under the reader.
  EXPECT_EQ(screen.read().message_tools->excerpts->located_highlight,
            screen.read().message_tools->excerpts->excerpt_highlight_token);
  EXPECT_EQ(screen.read().chats[k_chat].message_list.logical_scroll_top(), before);
}

TEST(OlderHistory, ADirectChatAsksForAnOlderPageOnlyWhileOneIsLeft) {
  // Needs the online view: asking for an older page takes a session, which the local example does
  // not have.
  testing::OnlineFixture f;
  f.open(ChatPreview::create_online(f.setup()));
  f.update([](ChatPreview& view, ViewContext& cx) {
    view.online->session = testing::test_session();
    ChatEntry entry;
    // Having `direct` filled is what makes the entry a direct chat; its members and paging state
    // live there.
    entry.direct.emplace();
    entry.direct->first_member = testing::person(1);
    entry.direct->second_member = testing::person(2);
    entry.messages = {testing::row(40, "Анна", 2, k_day, false, "09:00", "привет")};
    view.chats.push_back(std::move(entry));
    view.selected_chat = 0;
    // The whole history is loaded: no older page is asked for.
    direct_chats::extend_history_backwards(view, 0, cx);
    EXPECT_FALSE(view.chats[0].direct->older_loading);
    // Another chat than the selected one asks nothing either.
    view.chats[0].direct->older_cursor = protocol::Position::create(39).value();
    view.selected_chat.reset();
    direct_chats::extend_history_backwards(view, 0, cx);
    EXPECT_FALSE(view.chats[0].direct->older_loading);
    view.selected_chat = 0;
    // With a cursor and the chat selected, the request starts. This case comes last because it
    // sets the loading flag, which the two refusals before it need to find false.
    direct_chats::extend_history_backwards(view, 0, cx);
    EXPECT_TRUE(view.chats[0].direct->older_loading);
  });
}

}  // namespace
}  // namespace veska::desktop::chat_preview::text_selection_test
