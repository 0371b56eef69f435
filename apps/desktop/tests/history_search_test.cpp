// The history search: local hits over the loaded messages, the server
// search against the kit (debounce, filters, pages, late answers), the
// period's date syntax and its local day boundaries; the panel and the
// period dialog in a headless window of the local example (goldens, the
// dialog's Tab trap and its Escape order); a result's click in the signed-in
// window, which brings its message into view and highlights it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::history_search_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::year_month_day;

// 24 × 60 × 60 × 1,000. Messages are placed this far apart and the period cases count in it, so
// day n after the first message is the day of message n + 1. The zone of these tests is UTC, where
// days do not vary in length.
constexpr std::int64_t k_day_ms = 86'400'000;
/// 2024-03-05 00:00 UTC.
constexpr std::int64_t k_march_fifth = 1'709'596'800'000;

// Converts to the duration type that the test platform's clock is advanced by.
quirn::Duration ms(std::chrono::milliseconds value) { return std::chrono::duration_cast<quirn::Duration>(value); }

// Goes through the input's own entity, so the view hears of the text as it would of typing. The
// test that an edit clears the period's error relies on this.
void set_input(ViewContext& cx, const quirn::Entity<ui::TextInput>& input, std::string_view text) {
  cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) { field.set_text(text, ui::InputWindow{}, icx); });
}

// --- Local mode ---

/// The local example (no network runtime) with chat 1 selected, its loaded
/// messages replaced by `texts` (oldest first, a day apart from 5 March
/// 2024) and its history search open.
struct LocalSearch {
  // The order matters: the chat is selected first, then its messages are replaced, and the search
  // opens last over the replaced list.
  explicit LocalSearch(std::vector<std::string> texts) {
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // A fixed clock makes "today" 5 March 2024, which is the month the period's calendar opens on
    // for an empty input.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::milliseconds(k_march_fifth)), "UTC");
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, 1, cx);
      std::vector<ChatMessage> messages;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        ChatMessage message;
        // Positions count from 1, so the expected lists below name the first text as 1.
        message.id = i + 1;
        message.created_at_ms = k_march_fifth + static_cast<std::int64_t>(i) * k_day_ms;
        message.text = texts[i];
        messages.push_back(std::move(message));
      }
      v.chats[1].messages = std::move(messages);
      message_tools::search::open_history_search(v, 1, cx);
    });
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    // Passes on what the callback returns, which hits() uses to get its list out of the update.
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Types the query and reads the hits within one update, without waiting for a redraw. The ids
  // come in the panel's order, newest first.
  std::vector<std::uint64_t> hits(std::string_view query) {
    return update([&](ChatPreview& v, ViewContext& cx) {
      set_input(cx, v.message_tools->find_in_chat_input, query);
      std::vector<std::uint64_t> ids;
      // Copies the ids out, since the hits are pointers to messages and should not be kept past a
      // change to the list.
      for (const ChatMessage* hit : message_tools::search::history_search_hits(v, 1, cx.app())) ids.push_back(hit->id);
      return ids;
    });
  }

  // The member order is needed: the app is created from the platform, and on destruction the view
  // goes first, then the app, then the platform.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
};

// One table for the rules of a local hit: the query's case and length, the two ends of the period,
// and names of attachments.
TEST(LocalHistoryHits, QueryPeriodAndAttachmentRules) {
  std::string letters;
  // The letter takes two bytes in UTF-8, so 128 of them make exactly the 256 bytes that are still
  // searched.
  for (int i = 0; i < 128; ++i) letters += "я";
  struct Case {
    const char* name;
    std::string query;
    // Whole days after 5 March; nothing leaves that side of the period open.
    std::optional<std::int64_t> from_day;
    std::optional<std::int64_t> until_day;
    std::vector<std::uint64_t> want;
  };
  // The third text holds both long queries, so it is the length of the 257-byte one, not its
  // content, that leaves it without a hit.
  const std::vector<std::string> texts = {"Встреча в среду", "обед", letters + "x", "файл без слов", "встреча отменена"};
  // Message n lies on day n − 1. A start of day 2 therefore gives messages 3, 4 and 5, and days 1
  // to 3 with the end excluded give 2 and 3.
  const Case cases[] = {
      {"spaces only, no period", "   ", {}, {}, {}},
      {"upper-case Cyrillic, newest first", "ВСТРЕЧА", {}, {}, {5, 1}},
      {"256 bytes are searched", letters, {}, {}, {3}},
      {"257 bytes are not", letters + "x", {}, {}, {}},
      {"empty query with a start: at or after it", "", 2, {}, {5, 4, 3}},
      {"the end is exclusive", "", 1, 3, {3, 2}},
      {"the period narrows a query", "встреча", 1, {}, {5}},
      {"an attachment's name in other case", "ОТЧЁТ.pdf", {}, {}, {4}},
  };
  LocalSearch search(texts);
  search.update([](ChatPreview& v, ViewContext&) {
    AttachmentItem item;
    item.name = "Отчёт.PDF";
    // Filed under chat 1 and position 4. That message's text does not contain the name, so the hit
    // can come from the attachment alone.
    v.message_tools->loaded_messages[{1, 4}].more_attachments.push_back(item);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search.update([&](ChatPreview& v, ViewContext&) {
      HistoryPeriod& period = v.message_tools->history_period;
      // Both ends are written for each case, because the cases share one view and would otherwise
      // inherit the period of the case before.
      period.from_ms = c.from_day ? std::optional(k_march_fifth + *c.from_day * k_day_ms) : std::nullopt;
      period.until_ms = c.until_day ? std::optional(k_march_fifth + *c.until_day * k_day_ms) : std::nullopt;
    });
    EXPECT_EQ(search.hits(c.query), c.want);
  }
}

// The first search gives the view a chance to keep lowered texts. The message is then changed in
// place, with its id and the number of messages as before, so a stale lowered text would show up
// as a missing hit.
TEST(LocalHistoryHits, AChangedMessageIsLoweredAgainAndEnterOpensTheNewestHit) {
  LocalSearch search({"встреча утром", "ничего", "ВСТРЕЧА вечером"});
  EXPECT_EQ(search.hits("встреча"), (std::vector<std::uint64_t>{3, 1}));
  // Index 1 is the message at position 2, which joins the hits between 3 and 1.
  search.update([](ChatPreview& v, ViewContext&) { v.chats[1].messages[1].text = "новая встреча"; });
  EXPECT_EQ(search.hits("встреча"), (std::vector<std::uint64_t>{3, 2, 1}));
  // Enter in the query opens the first hit: the search closes on it.
  search.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::state::on_find_in_chat_input(v, ui::TextInputEvent::Submitted, cx);
  });
  const MessageTools& tools = *search.read().message_tools;
  EXPECT_FALSE(tools.history_search_chat.has_value());
  ASSERT_TRUE(tools.current_match.has_value());
  // Position 3 is the newest of the three hits, the one at the top of the list.
  EXPECT_EQ(tools.current_match->position, 3U);
  EXPECT_TRUE(tools.history_period.empty());
}

// Texts long enough to be searched many positions at a time, with the
// match at the start, the end or in upper case and a near miss that holds
// the query's rare bytes at their distance; positions out of list order, so
// the attachment names are looked up both on the walk and off it, and
// records of other chats that must not count.
TEST(LocalHistoryHits, LongTextsAndAttachmentsOutOfPositionOrder) {
  const std::string filler = "обычные слова без нужного места ";
  // Hits by text are the first, fourth and fifth. The second and third hold a word one letter off,
  // and the last holds neither.
  LocalSearch search({"встреча" + filler + filler, filler + "вструча" + filler, filler + "вструча",
                      filler + "ВСТРЕЧА" + filler, filler + filler + "встреча", "обед"});
  search.update([](ChatPreview& v, ViewContext&) {
    // Given to the six texts in turn, so the list order is 7, 6, 2, 4, 9, 8.
    const std::uint64_t positions[] = {7, 6, 2, 4, 9, 8};
    for (std::size_t i = 0; i < std::size(positions); ++i) v.chats[1].messages[i].id = positions[i];
    const auto attach = [&](std::size_t chat, std::uint64_t position, std::string name) {
      AttachmentItem item;
      item.name = std::move(name);
      v.message_tools->loaded_messages[{chat, position}].first_attachment = item;
    };
    // Makes the near miss at position 6 a hit through its attachment; the one at position 2 gets a
    // name that does not match.
    attach(1, 6, "Встреча.txt");
    attach(1, 2, "обед.txt");
    attach(0, 1, "встреча.doc");
    // Position 8 exists in chat 1 too, so a lookup by position that ignored the chat would wrongly
    // report it.
    attach(2, 8, "встреча.doc");
  });
  // Newest first means the list walked backwards, not sorted by position: of 7, 6, 4, 9 in list
  // order the result is 9, 4, 6, 7.
  EXPECT_EQ(search.hits("ВСТРЕЧА"), (std::vector<std::uint64_t>{9, 4, 6, 7}));
}

// Two ways in which opening a result must leave the search as it is: no hit to open, and the
// period dialog lying over the panel.
TEST(LocalHistoryHits, EnterWithoutHitsOrWithTheDialogOpenDoesNothing) {
  LocalSearch search({"обед"});
  EXPECT_TRUE(search.hits("встреча").empty());
  search.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::state::on_find_in_chat_input(v, ui::TextInputEvent::Submitted, cx);
  });
  EXPECT_TRUE(search.read().message_tools->history_search_chat.has_value());
  // Shows that there is a hit now, so in the next step it is the dialog and not an empty list that
  // stops the jump.
  EXPECT_EQ(search.hits("обед").size(), 1U);
  search.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::search::open_history_period_dialog(v, cx);
    message_tools::search::open_search_result(v, 1, 1, cx);
  });
  EXPECT_TRUE(search.read().message_tools->history_search_chat.has_value()) << "the period dialog is open";
}

// --- The period ---

TEST(HistoryPeriodDates, ParseTable) {
  struct Case {
    const char* text;
    // Which field the text is from: a bare year means 1 January for the start and 31 December for
    // the end.
    bool is_end;
    // Empty without an error means a blank field, that is, no bound on that side.
    std::optional<year_month_day> want;
    bool error = false;
  };
  using std::chrono::year;
  // Both the day.month.year and the year-month-day forms parse, and a day or month may have one
  // digit. Dates missing from the calendar are errors, such as 29 February 2023 or month 13, and
  // so are year 0, a two-digit year and a trailing dot.
  const Case cases[] = {
      {"2024", false, year(2024) / 1 / 1},
      {"2024", true, year(2024) / 12 / 31},
      {"  ", false, std::nullopt},
      {"29.02.2023", false, std::nullopt, true},
      {"29.02.2024", false, year(2024) / 2 / 29},
      {"1.2.2024", false, year(2024) / 2 / 1},
      {"2024-02-01", false, year(2024) / 2 / 1},
      {"0000", false, std::nullopt, true},
      {"0001", false, year(1) / 1 / 1},
      {"5.13.2024", false, std::nullopt, true},
      {"05.03.24", false, std::nullopt, true},
      {"1.2.2024.", false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_history_date(c.text, c.is_end);
    ASSERT_EQ(!parsed.has_value(), c.error);
    if (!parsed) {
      // There is one message for all bad dates, whatever is wrong with them.
      EXPECT_EQ(parsed.error(), k_history_date_error);
      continue;
    }
    // Compares the optional inside the result, so a blank field has to give an empty value and not
    // just a success.
    EXPECT_EQ(*parsed, c.want);
  }
}

// A local day does not have to begin at midnight, or to exist at all, so its start is looked up in
// the zone's rules.
TEST(HistoryPeriodDates, LocalDayStartsSkipMissingHours) {
  using std::chrono::year;
  struct Case {
    const char* zone;
    year_month_day day;
    // The start of the day in UTC milliseconds; nothing means the zone has no such day.
    std::optional<std::int64_t> want_ms;
  };
  // Worked values: Santiago's 01:00 at −03 is 04:00 UTC on the same date. Moscow's midnight is
  // three hours before that of UTC: 1,709,596,800,000 − 10,800,000 = 1,709,586,000,000.
  const Case cases[] = {
      // Midnight is skipped in Santiago on 2022-09-11: the day starts at 01:00 (-03).
      {"America/Santiago", year(2022) / 9 / 11, 1'662'868'800'000},
      // Samoa skipped the whole of 2011-12-30.
      {"Pacific/Apia", year(2011) / 12 / 30, std::nullopt},
      {"Pacific/Apia", year(2011) / 12 / 31, 1'325'239'200'000},
      // A day without a change.
      {"Europe/Moscow", year(2024) / 3 / 5, 1'709'586'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The instant plays no part here; the clock is used for its zone.
    const auto clock = LocalClock::fixed(LocalClock::TimePoint{}, c.zone);
    const auto start = clock->resolve_local_datetime(c.day);
    if (!c.want_ms) {
      ASSERT_FALSE(start.has_value());
      EXPECT_EQ(start.error(), "Эта дата отсутствует в местном часовом поясе");
    } else {
      ASSERT_TRUE(start.has_value());
      EXPECT_EQ(*start, *c.want_ms);
    }
  }
}

// Takes typed dates through the dialog to the stored period. The two fields name days, both
// included, while the period stores a first millisecond and an excluded end.
TEST(HistoryPeriodApply, ErrorsAndBounds) {
  struct Case {
    const char* name;
    const char* from;
    // The last day included. The stored end is the start of the day after it, so 5 March in both
    // fields gives a period of exactly one day. For 2024 the ends are 366 × 86,400,000 ms apart.
    const char* through;
    // When both fields could fail, the start is the one reported: in the first case 31 February
    // wins although the year 2023 by itself is fine.
    std::optional<std::string> error;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> until_ms;
  };
  // The clock's zone is UTC.
  const Case cases[] = {
      {"a bad from date wins", "31.02.2024", "2023", std::string(k_history_date_error), {}, {}},
      {"reversed", "06.03.2024", "05.03.2024", std::string(k_history_period_reversed), {}, {}},
      {"one day", "05.03.2024", "2024-03-05", {}, k_march_fifth, k_march_fifth + k_day_ms},
      {"only the through date", "", "05.03.2024", {}, {}, k_march_fifth + k_day_ms},
      {"only the from date", "05.03.2024", " ", {}, k_march_fifth, {}},
      {"the whole year", "2024", "2024", {}, 1'704'067'200'000, 1'735'689'600'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each case, so no error, dialog or period is left over from the one before.
    LocalSearch search({"обед"});
    // Typing and applying are separate updates, as keys and the click are.
    search.update([&](ChatPreview& v, ViewContext& cx) {
      message_tools::search::open_history_period_dialog(v, cx);
      ASSERT_TRUE(v.message_tools->history_period_form.has_value());
      set_input(cx, v.message_tools->history_period_form->from_input, c.from);
      set_input(cx, v.message_tools->history_period_form->through_input, c.through);
    });
    search.update([](ChatPreview& v, ViewContext& cx) { message_tools::search::apply_history_period(v, cx); });
    const MessageTools& tools = *search.read().message_tools;
    EXPECT_EQ(tools.history_period_error, c.error);
    EXPECT_EQ(tools.history_period_dialog.has_value(), c.error.has_value()) << "an error keeps the dialog open";
    // In the failing cases both expected bounds are empty: an error leaves the period unset and
    // does not store the half that parsed.
    EXPECT_EQ(tools.history_period.from_ms, c.from_ms);
    EXPECT_EQ(tools.history_period.until_ms, c.until_ms);
  }
}

// An error belongs to the text it was raised for and goes away with the next edit. The date typed
// for that then decides the month on which the calendar opens.
TEST(HistoryPeriodApply, AnEditClearsTheErrorAndTheCalendarToggles) {
  LocalSearch search({"обед"});
  search.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::search::open_history_period_dialog(v, cx);
    set_input(cx, v.message_tools->history_period_form->from_input, "x");
  });
  search.update([](ChatPreview& v, ViewContext& cx) { message_tools::search::apply_history_period(v, cx); });
  ASSERT_TRUE(search.read().message_tools->history_period_error.has_value());
  search.update([](ChatPreview& v, ViewContext& cx) {
    set_input(cx, v.message_tools->history_period_form->from_input, "1.2.2021");
  });
  EXPECT_FALSE(search.read().message_tools->history_period_error.has_value());
  using std::chrono::year;
  // which is the button pressed, 0 for the start and 1 for the end. calendar_for names the input
  // whose calendar is open, with 2 for none. month is the first day of the month shown.
  struct Step {
    std::uint8_t which;
    std::uint8_t calendar_for;
    std::optional<year_month_day> month;
  };
  // The from input's date; the through input is empty: today (March 2024); the same button closes.
  const Step steps[] = {{0, 0, year(2021) / 2 / 1}, {1, 1, year(2024) / 3 / 1}, {1, 2, std::nullopt}};
  for (const Step& step : steps) {
    // The steps build on each other: the second moves the open calendar to the other input, and
    // the third closes it because it presses the same button again.
    search.update(
        [&](ChatPreview& v, ViewContext& cx) { message_tools::search::toggle_period_calendar(v, step.which, cx); });
    const HistoryPeriodForm& form = *search.read().message_tools->history_period_form;
    EXPECT_EQ(form.calendar_for, step.calendar_for);
    EXPECT_EQ(form.calendar_month, step.month);
  }
}

// --- Server mode, against the kit ---

struct Service : testing::DirectService {
  // Eight messages in pages of three, so a search matching them all gives 8, 7, 6, then 5, 4, 3,
  // and leaves a third page unread.
  Service() {
    conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 8);
    chats.set_search_page_size(3);
  }
  std::string conversation;
};

/// Chats 0 (the kit's conversation) and 1 (another peer), chat 0 selected
/// with its history search open.
struct Client : testing::DirectClient {
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 2}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      // Marks the account as having the capability by hand, before the search opens, so these
      // tests need not wait for the server to announce it.
      v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
      v.selected_chat = 0;
      message_tools::search::open_history_search(v, 0, cx);
    });
  }
  // Moves the test clock and runs the work that has become due. Answers from the service come in
  // separately and are awaited with wait_settled().
  void advance(std::chrono::milliseconds by) {
    fx.platform->advance_clock(ms(by));
    fx.platform->run_until_idle();
  }
  void type(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) { set_input(cx, v.message_tools->find_in_chat_input, text); });
  }
  // Needs a server search to exist, so call it after something has been typed or filtered.
  const ServerHistorySearch& record() const { return *read().message_tools->server_search; }
  // Typing already sets loading, so this waits for the answer and does not return early during the
  // debounce.
  void wait_settled(std::string_view what) {
    wait_for([](const ChatPreview& v) { return v.message_tools->server_search && !v.message_tools->server_search->loading; },
             what);
  }
};

// The keys come at 0, 100 and 200 ms, and each restarts the wait of 220 ms. The request is due at
// 420 ms: nothing has gone out at 200 + 219 = 419, and one more millisecond sends it.
TEST(ServerHistorySearch, ThreeKeysIn220MsSendOneRequestWithTheLastText) {
  Service service;
  Client client(service);
  client.type("с");
  client.advance(100ms);
  client.type("со");
  client.advance(100ms);
  client.type("сообщение");
  client.advance(219ms);
  EXPECT_TRUE(service.chats.search_requests().empty());
  EXPECT_TRUE(client.record().loading) << "\"Ищем сообщения…\" at once";
  client.advance(1ms);
  client.wait_settled("the first page");
  const auto requests = service.chats.search_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].query, "сообщение");
  // The first page is asked for without a cursor.
  EXPECT_FALSE(requests[0].before.has_value());
  // Newest first, one page of three, a cursor for the next.
  std::vector<std::uint64_t> ids;
  // Uses the same function as the local tests, so the order and the rows are those the panel
  // shows.
  for (const ChatMessage* hit : client.fx.update(
           [](ChatPreview&v, ViewContext&cx) { return message_tools::search::history_search_hits(v, 0, cx.app()); })) {
    ids.push_back(hit->id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{8, 7, 6}));
  ASSERT_TRUE(client.record().next_before.has_value());

  // Two clicks on "Следующая страница": one request, the page appended.
  client.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::search::load_next_history_page(v, cx);
    // Comes while the first click's page is still loading and must not send a second request.
    message_tools::search::load_next_history_page(v, cx);
  });
  client.wait_settled("the second page");
  ASSERT_EQ(service.chats.search_requests().size(), 2U);
  // The cursor is the oldest position of the first page, so the second continues below it without
  // repeating message 6.
  EXPECT_EQ(service.chats.search_requests()[1].before, std::optional<std::int64_t>(6));
  EXPECT_EQ(client.record().results.size(), 6U);
  // Tells a page added below the rows from a list that was replaced.
  EXPECT_TRUE(client.record().appended);
}

// The author and the kind reach the request in the form the server expects. Each change of a
// filter starts a search of its own, without any text in the query.
TEST(ServerHistorySearch, FiltersGoOutAndTheChosenChipClearsTheKind) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // The leading @ signs and the trailing space are dropped before sending, so the request
    // carries "name".
    set_input(cx, v.message_tools->history_author_input, "@@name ");
    // Chip 3 goes out as the kind "link". It is changed in the same update as the author, and both
    // end up in one request.
    message_list::toggle_history_filter_chip(v, 3, cx);
  });
  client.advance(220ms);
  client.wait_settled("the filtered page");
  // A second click on the chosen chip takes the kind off again, and the search is repeated without
  // it.
  client.update([](ChatPreview& v, ViewContext& cx) { message_list::toggle_history_filter_chip(v, 3, cx); });
  client.advance(220ms);
  client.wait_settled("the page without a kind");
  const auto requests = service.chats.search_requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].author, std::optional<std::string>("name"));
  EXPECT_EQ(requests[0].kind, std::optional<std::string>("link"));
  EXPECT_EQ(requests[0].query, "");
  EXPECT_FALSE(requests[1].kind.has_value());
}

// The answer is held back until another chat is selected. It still arrives and is handled, but
// must not fill the record with rows of a chat that is no longer shown.
TEST(ServerHistorySearch, AnAnswerAfterSwitchingChatsIsDropped) {
  Service service;
  Client client(service);
  // Set before the request leaves, and long enough for the switch below to come first.
  service.chats.fail(veska::testing::ChatRoute::Search,
                     {.kind = veska::testing::ChatFault::Kind::Delay, .delay = 300ms});
  client.type("сообщение");
  client.advance(220ms);
  // Taken before the switch, so the wait below sees the late answer as the next one handled.
  // Without it the checks could pass simply because nothing had arrived yet.
  const std::uint64_t from = client.read().online->results_handled;
  client.update([](ChatPreview& v, ViewContext&) { v.selected_chat = 1; });
  client.wait_results(from, 1, "the late answer");
  // Loading stays set because the dropped answer does not even end the search it belonged to.
  EXPECT_TRUE(client.record().loading) << "the answer applied nothing";
  EXPECT_TRUE(client.record().results.empty());
}

// A failure on a later page leaves the rows already shown in place, while a failed first page has
// none to keep.
TEST(ServerHistorySearch, AFailedFirstPageEmptiesAFailedSecondKeepsTheRows) {
  Service service;
  Client client(service);
  client.type("сообщение");
  client.advance(220ms);
  client.wait_settled("the first page");
  ASSERT_EQ(client.record().results.size(), 3U);
  service.chats.fail(veska::testing::ChatRoute::Search, {.kind = veska::testing::ChatFault::Kind::Status, .status = 503});
  // Loading the next page involves no typing, so the test does not advance the clock by the
  // debounce here, as it does after the restart below.
  client.update([](ChatPreview& v, ViewContext& cx) { message_tools::search::load_next_history_page(v, cx); });
  client.wait_settled("the failed second page");
  EXPECT_TRUE(client.record().failed);
  // The first page's three rows, beside the failed mark.
  EXPECT_EQ(client.record().results.size(), 3U);
  // Retry restarts from the first page; it fails and empties the list.
  service.chats.fail(veska::testing::ChatRoute::Search, {.kind = veska::testing::ChatFault::Kind::Status, .status = 503});
  client.update([](ChatPreview& v, ViewContext& cx) { message_tools::state::restart_history_search(v, cx); });
  // Checked before the clock moves, so the rows are cleared by the restart itself and not by the
  // failure that follows.
  EXPECT_TRUE(client.record().results.empty()) << "a restart empties the list at once";
  client.advance(220ms);
  client.wait_settled("the failed first page");
  EXPECT_TRUE(client.record().failed);
  EXPECT_TRUE(client.record().results.empty());
}

// The dates typed in the dialog reach the server as the same two bounds the local search would
// use: the start of 2024 and, excluded, the start of 2025.
TEST(ServerHistorySearch, ThePeriodSetsTheBoundsOfTheRequest) {
  Service service;
  Client client(service);
  client.update([](ChatPreview& v, ViewContext& cx) {
    // Added on top of the capability the client starts with, before the dialog is opened.
    v.message_tools->capability_sets.scoped_search.insert(v.online->session->account_key());
    message_tools::search::open_history_period_dialog(v, cx);
    ASSERT_TRUE(v.message_tools->history_period_form.has_value());
    set_input(cx, v.message_tools->history_period_form->from_input, "2024");
    set_input(cx, v.message_tools->history_period_form->through_input, "2024");
    message_tools::search::apply_history_period(v, cx);
  });
  EXPECT_FALSE(client.read().message_tools->history_period_dialog.has_value());
  // Applying the period starts a search after the same 220 ms as typing does.
  client.advance(220ms);
  client.wait_settled("the period's page");
  const auto requests = service.chats.search_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].from_ms, std::optional<std::int64_t>(1'704'067'200'000));
  EXPECT_EQ(requests[0].until_ms, std::optional<std::int64_t>(1'735'689'600'000));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::history_search_test

namespace veska::desktop::chat_preview::history_search_panel_test {
namespace {

using namespace std::chrono_literals;

/// 2024-03-05 12:00 UTC.
constexpr std::int64_t k_noon = 1'709'640'000'000;
// The distance between the four messages, and the unit of the periods set directly in the goldens.
constexpr std::int64_t k_day_ms = 86'400'000;

/// The lines of `dump` from the one holding `start` through its subtree, or
/// "(none)" when no line holds it.
std::string subtree(const std::string& dump, std::string_view start) {
  std::string out = testing::dump_subtree(dump, start);
  // Writes the absence out, so a golden shows that the panel was missing and not just an empty
  // entry.
  return out.empty() ? "(none)\n" : out;
}

/// The local example in a 1280×800 window, chat 1 selected with four
/// messages of its own and its history search open; no animations.
struct Screen {
  // The interface is set up before the window opens, so fonts are in place when the first frame is
  // laid out. The view is created inside the window's callback and kept, and its chat is filled
  // once the window exists.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::milliseconds(k_noon)), "UTC");
        return ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      // Keeps the dumps independent of how far an animation has run.
      v.animations_enabled = false;
      reading::select_chat(v, 1, cx);
      // Line breaks and a tab are included because the panel's summaries have to fit on one line.
      const char* texts[] = {"Встреча в среду", "обед\nв час", "Перенесём встречу\nна четверг,\tхорошо?", "ничего"};
      std::vector<ChatMessage> messages;
      for (std::size_t i = 0; i < std::size(texts); ++i) {
        ChatMessage message;
        message.id = i + 1;
        message.created_at_ms = k_noon + static_cast<std::int64_t>(i) * k_day_ms;
        // The message's day, rounded down in UTC to agree with the clock's zone: noon on 5 March
        // gives 5 March.
        message.local_date = std::chrono::year_month_day{
            std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(
                std::chrono::milliseconds(message.created_at_ms)))};
        message.text = texts[i];
        // The third message is the user's own, so the panel has to show an author's name in place
        // of "Вы".
        message.outgoing = i == 2;
        message.author = message.outgoing ? "Вы" : "Анна";
        messages.push_back(std::move(message));
      }
      v.chats[1].messages = std::move(messages);
      // The list has one row more than there are messages. The jump tests count the same way,
      // finding a message's row at its index plus one.
      v.chats[1].message_list.reset(v.chats[1].messages.size() + 1);
      message_tools::search::open_history_search(v, 1, cx);
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  quirn::TestWindow& w() { return *window; }
  // Lets the window settle afterwards, so the next dump or click sees the new rows.
  void type_query(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(v.message_tools->find_in_chat_input,
                       [&](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text(text, ui::InputWindow{}, icx); });
    });
    window->run_until_idle();
  }
  // Records the panel twice under one label, as laid out and as told to assistive technology, so a
  // change in either shows in the golden.
  void log_panel(quirn::GoldenLog& log, std::string_view label) {
    window->run_until_idle();
    log.add(label, subtree(window->dump(), "div#history-search-panel"));
    log.add(std::string(label) + ", accessibility", subtree(window->dump_accessibility(), "name=\"Поиск в чате\""));
  }

  // Declared so that the window is destroyed first, then the view, the app and the platform, each
  // before what it was built on.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(HistorySearchPanel, LocalPanelGoldens) {
  Screen screen;
  quirn::GoldenLog log;
  screen.log_panel(log, "nothing to search");
  // Matches the first and the third message, in either case and with different endings.
  screen.type_query("встреч");
  screen.log_panel(log, "two hits, newest first, own name for Вы, one-line summaries");
  std::string letters;
  // 129 letters of two bytes are 258 bytes, over the 256 that are searched.
  for (int i = 0; i < 129; ++i) letters += "ж";
  screen.type_query(letters);
  screen.log_panel(log, "129 Cyrillic letters");
  screen.type_query("");
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The end is excluded, and the second message lies exactly on it, so one message is left. The
    // two texts are what the panel shows for the period and are not parsed here, so they need not
    // agree with the bounds.
    v.message_tools->history_period = HistoryPeriod{k_noon, k_noon + k_day_ms, "2023", "2024"};
    // The state was written directly, so the view has to be told to draw again.
    cx.notify();
  });
  screen.log_panel(log, "period 2023 – 2024: the first day only");
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // No start, and an end ten days on, well past the fourth message.
    v.message_tools->history_period = HistoryPeriod{std::nullopt, k_noon + 10 * k_day_ms, "", "2024"};
    cx.notify();
  });
  screen.log_panel(log, "period through 2024: every message");
  quirn::TestWindow::expect_golden("history_search_panel", log.text());
}

TEST(HistorySearchPanel, ARowClickJumpsAndClosesTheSearch) {
  Screen screen;
  screen.type_query("встреч");
  // The row's id carries the message's position, so this is the older of the two hits and not the
  // one Enter would open.
  screen.w().click(desktop::testing::centre_of(screen.w(), "history-result-1"));
  screen.w().run_until_idle();
  const MessageTools& tools = *screen.read().message_tools;
  EXPECT_FALSE(tools.history_search_chat.has_value());
  ASSERT_TRUE(tools.current_match.has_value());
  EXPECT_EQ(tools.current_match->position, 1U);
}

// One open dialog goes through three stages: its look, then the focus staying inside, then Escape.
// The goldens are compared before the focus is moved, and the calendar opened for them is still
// open when Escape is first pressed.
TEST(HistoryPeriodDialog, DialogGoldensTabTrapAndEscapeOrder) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) { message_tools::search::open_history_period_dialog(v, cx); });
  screen.w().run_until_idle();
  quirn::GoldenLog log;
  log.add("open", subtree(screen.w().dump(), "div#history-period-layer"));
  screen.update([](ChatPreview& v, ViewContext& cx) {
    cx.update_entity(v.message_tools->history_period_form->from_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      // The calendar takes its month and the marked day from this text, so the date is typed
      // before the calendar is opened.
      input.set_text("5.3.2024", ui::InputWindow{}, icx);
    });
    message_tools::search::toggle_period_calendar(v, 0, cx);
  });
  screen.w().run_until_idle();
  const std::string dump = screen.w().dump();
  log.add("calendar of March 2024 with the 5th marked", subtree(dump, "div#history-period-layer"));
  log.add("calendar accessibility", subtree(screen.w().dump_accessibility(), "name=\"Период поиска\""));
  quirn::TestWindow::expect_golden("history_period_dialog", log.text());

  // Tab from "Применить" (the card's last stop) wraps to "Отмена".
  const DialogFocus focus = *screen.read().message_tools->history_period_dialog;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Focus is asked for through the view and takes effect once it is drawn again, hence the
    // notify and the wait before the check.
    v.pending_focus_handle = focus.backward;
    cx.notify();
  });
  screen.w().run_until_idle();
  // Makes sure the Tab below starts from the last stop; otherwise reaching the first one would
  // prove nothing about wrapping.
  ASSERT_TRUE(screen.w().is_focused(focus.backward));
  screen.w().keystroke("tab");
  screen.w().run_until_idle();
  EXPECT_TRUE(screen.w().is_focused(focus.forward)) << "Tab stays in the dialog";

  // Escape: the calendar hides first (focus to its input), then the dialog closes.
  EXPECT_TRUE(screen.update([](ChatPreview& v, ViewContext& cx) { return message_tools::menus::chat_escape(v, cx); }));
  ASSERT_TRUE(screen.read().message_tools->history_period_dialog.has_value());
  // 2 means no calendar is open; the dialog itself is still there after the first Escape.
  EXPECT_EQ(screen.read().message_tools->history_period_form->calendar_for, 2);
  // The return value says that the key was used, so it does not go on to close the search behind
  // the dialog.
  EXPECT_TRUE(screen.update([](ChatPreview& v, ViewContext& cx) { return message_tools::menus::chat_escape(v, cx); }));
  EXPECT_FALSE(screen.read().message_tools->history_period_dialog.has_value());
  EXPECT_TRUE(screen.read().message_tools->history_search_chat.has_value()) << "the search stays open";
}

}  // namespace
}  // namespace veska::desktop::chat_preview::history_search_panel_test

namespace veska::desktop::chat_preview::history_search_jump_test {
namespace {

using namespace std::chrono_literals;
using desktop::testing::click_element;
using testing::ChainFixture;
using veska::testing::FakeChatService;

const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));
// Six pages of 50, so the newest page holds positions 251 to 300.
constexpr std::size_t k_history = 300;

/// The signed-in window against the kit's fake chat service (with or
/// without the server's reading state): Борис's chat of 300 messages open
/// at its newest page of 50.
struct JumpScreen : ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::size_t boris = 0;
  // Noted by click_only_result() just before the click, so the test can tell whether the jump
  // changed it.
  bool followed_tail_before_click = false;

  // Prepares the server completely before any window opens: what it can do, the two conversations,
  // the history and how far it was read. The tests then sign in with sign_in_and_open().
  explicit JumpScreen(bool reading_state) : ChainFixture(testing::DirectRoutes::FromTest) {
    std::vector<std::string> features = {"messages.batch_details"};
    if (reading_state) features.emplace_back("messages.reading_state");
    // The announced features decide whether the client gets a reading state, which is how the two
    // halves of the test differ.
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    const std::string conversation =
        chats.add_conversation({.id = testing::person_id(2), .username = "boris", .display_name = "Борис"});
    chats.add_history(conversation, k_history);
    // Read to the end: the chat opens at its newest page.
    if (reading_state) chats.set_reading(conversation, static_cast<std::int64_t>(k_history));
  }

  // Signs in with a stored session, opens the chat by a click and returns once the list has come
  // to rest. A jump that began while the chat was still loading or scrolling could be undone by
  // that.
  void sign_in_and_open() {
    window.emplace(open_online_window([](NewViewArgs& args) { args.local_clock = LocalClock::fixed(k_now, "UTC"); }));
    // Has to be stored before begin(), under the key for this installation and connection, for the
    // window to find it.
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    wait_for([](const ChatPreview& v) { return v.chats.size() == 2; }, "the conversation list");
    // Looked up by title, so the test does not depend on the order in which the two chats are
    // listed.
    boris = read().chats[0].title == "Борис" ? 0 : 1;
    // A failure here ends just this helper, so the test checks for it after the call.
    ASSERT_TRUE(click_element(*window, "chat-" + std::to_string(boris)));
    wait_for(
        [this](const ChatPreview& v) {
          // The view may hold no reading record for the chat, which counts as settled. If there is
          // one, no fetch, scroll or target may be pending in it.
          const auto found = v.reading.find(boris);
          const bool settled = found == v.reading.end() ||
                               (found->second.phase == 0 && !found->second.fetch_in_flight &&
                                !found->second.loading_newer && found->second.scroll_request.kind == 0 &&
                                !found->second.scroll_request_pending && !found->second.target_pending &&
                                !found->second.scroll_to_latest);
          return v.chats[boris].messages.size() == 50 && !v.chats[boris].direct->latest_loading && settled;
        },
        "the newest page");
  }

  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }
  void advance(std::chrono::milliseconds by) {
    platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(by));
    window->run_until_idle();
  }

  /// Searches Борис's history for `query` and clicks the one result: the
  /// message's position.
  std::uint64_t click_only_result(std::string_view query) {
    // The open chat's details come first (this kit answers them 404, which
    // forgets the chat's tools, a search running then among them).
    wait_for(
        [&](const ChatPreview& v) {
          if (!v.message_tools->server->details_awaited) return true;
          // The clock is moved on from inside the condition, 10 ms with each look, so that work
          // waiting for time to pass can run while the test waits.
          platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(10ms));
          return false;
        },
        "the open chat's details");
    update([&](ChatPreview& v, ViewContext& cx) {
      message_tools::search::open_history_search(v, boris, cx);
      cx.update_entity(v.message_tools->find_in_chat_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(query, ui::InputWindow{}, icx);
      });
    });
    // The debounce of the search; the request goes out at its end.
    advance(220ms);
    wait_for([](const ChatPreview& v) { return v.message_tools->server_search && !v.message_tools->server_search->loading; },
             "the search's page");
    const auto& hits = read().message_tools->server_search->results;
    EXPECT_EQ(hits.size(), 1U);
    // Returning 0 is unambiguous, since positions start at 1. The checks above are not fatal ones,
    // which cannot be used in a function that returns a value.
    if (hits.empty()) return 0;
    // Read before the click: opening the result closes the search, after which the reference to
    // its hits is not to be used.
    const std::uint64_t position = hits.front().id;
    // The row has to have been drawn before it can be found and clicked.
    window->draw();
    followed_tail_before_click = read().chats[boris].message_list.is_following_tail();
    EXPECT_TRUE(click_element(*window, "history-result-" + std::to_string(position))) << window->dump();
    window->run_until_idle();
    return position;
  }

  /// The message's row lies inside the list's viewport in the last frame.
  [[nodiscard]] bool shown(std::uint64_t position) const {
    const ChatEntry& chat = read().chats[boris];
    // A position that is not loaded counts as not shown.
    const auto row = std::ranges::find(chat.messages, position, &ChatMessage::id);
    if (row == chat.messages.end()) return false;
    // One is added for the extra row the list has ahead of the messages.
    const auto bounds = chat.message_list.bounds_for_item(static_cast<std::size_t>(row - chat.messages.begin()) + 1);
    const quirn::Bounds list = chat.message_list.viewport_bounds();
    // The whole row has to fit, not just part of it; half a pixel at either edge allows for
    // rounding.
    return bounds && bounds->origin.y >= list.origin.y - 0.5F &&
           bounds->origin.y + bounds->size.height <= list.origin.y + list.size.height + 0.5F;
  }
  /// The message's column shows the current-hit background.
  [[nodiscard]] bool highlighted(std::uint64_t position) {
    window->draw();
    const std::string dump = window->dump();
    // The closing space keeps position 4 from matching the row of 42.
    const std::string id = "div#message-actions-" + std::to_string(position) + " ";
    const std::size_t at = dump.find(id);
    if (at == std::string::npos) return false;
    // Cut to the element's own line, so a background on one of its children does not count.
    const std::string line = dump.substr(at, dump.find('\n', at) - at);
    return line.find(" bg=") != std::string::npos;
  }
};

// Covers two kinds of jump, each with and without the server's reading state. Message 42 needs a
// page that is not loaded, while 299 is already on screen and must not be scrolled to. Both
// queries match a single message out of 300.
TEST(HistorySearchJump, AResultClickShowsAndHighlightsItsMessageForThreeSeconds) {
  for (const bool reading_state : {true, false}) {
    SCOPED_TRACE(reading_state ? "with the server's reading state" : "without it");
    // 42 lies far above the loaded newest page; 299 is shown at its end.
    for (const std::string_view query : {"сообщение 42", "сообщение 299"}) {
      SCOPED_TRACE(query);
      // A new window and server for each pair, so no loaded page or highlight carries over.
      JumpScreen screen(reading_state);
      screen.sign_in_and_open();
      // Fatal checks inside sign_in_and_open() leave that function alone; without this line the
      // test would go on with a chat that never opened.
      if (::testing::Test::HasFatalFailure()) return;
      const bool loaded = query == "сообщение 299";
      const std::uint64_t position = screen.click_only_result(query);
      ASSERT_NE(position, 0U);
      EXPECT_FALSE(screen.read().message_tools->history_search_chat.has_value()) << "the search closes";
      // Waits for the message to be among the loaded ones and for scrolls and fetches to finish,
      // since its place in the viewport is not final before that.
      screen.wait_for(
          [&](const ChatPreview& v) {
            const ChatEntry& chat = v.chats[screen.boris];
            const auto found = v.reading.find(screen.boris);
            return std::ranges::find(chat.messages, position, &ChatMessage::id) != chat.messages.end() &&
                   !chat.direct->latest_loading &&
                   (found == v.reading.end() || (found->second.scroll_request.kind == 0 &&
                                                 !found->second.fetch_in_flight && !found->second.loading_newer));
          },
          "the message's page");
      screen.window->draw();
      screen.window->run_until_idle();
      EXPECT_TRUE(screen.shown(position)) << screen.window->dump();
      if (loaded) {
        // If the list had not followed its end before the click, still following it afterwards
        // would say nothing about the jump.
        ASSERT_TRUE(screen.followed_tail_before_click);
        EXPECT_TRUE(screen.read().chats[screen.boris].message_list.is_following_tail())
            << "a message in view is not scrolled to";
      }
      EXPECT_TRUE(screen.highlighted(position));
      // The two steps add up to 3,000 ms: at 2,900 the highlight is still there, and the last 100
      // take it away.
      screen.advance(2900ms);
      EXPECT_TRUE(screen.highlighted(position)) << "still within its 3 s";
      screen.advance(100ms);
      EXPECT_FALSE(screen.highlighted(position)) << "gone after 3 s";
      // The end of the highlight must not move the list: the message stays in view.
      EXPECT_TRUE(screen.shown(position));
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::history_search_jump_test
