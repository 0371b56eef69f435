// The scheduled queue page against the kit's fake chat service: the list
// and the count with their throttle and generations, a row's edit (its
// save, a save while typing on, a 404) and cancel, answers of an earlier
// page instance, writing on the page and Escape's order.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace scheduled_queue_test {

using namespace std::chrono_literals;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using Record = veska::testing::FakeChatService::ScheduledRecord;

/// 18.12.2026 10:00 UTC, a day after the client's clock.
constexpr std::int64_t k_tomorrow_ten_ms = 1'797'588'000'000;
// Both ids have to be well-formed UUIDs, because the tests pass them through
// protocol::Uuid::parse(...).value() to name a row.
const std::string k_first = "11111111-1111-4111-8111-111111111111";
const std::string k_second = "22222222-2222-4222-8222-222222222222";

/// Two direct chats on a server with delivery modes, chat 0 open, its
/// queue holding two messages.
struct QueueFixture {
  // The body runs once both members exist, so the chats and the queue are on the fake service
  // before the client opens chat 0. The first record has a time and the second has none. A missing
  // time is how the service stores "when online", as the edit test shows.
  QueueFixture() {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    service.chats.add_conversation({.id = testing::peer_id(2), .username = "peer2"});
    service.chats.add_scheduled(thread(), Record{.id = k_first, .at_ms = k_tomorrow_ten_ms, .content = "первое"});
    service.chats.add_scheduled(thread(), Record{.id = k_second, .at_ms = std::nullopt, .content = "второе"});
    testing::open_with_delivery_modes(client);
  }

  // Declared before the client, which takes it in its initializer. Members are destroyed in
  // reverse order, so the service also outlives the client.
  DirectService service;
  // The position in this list is the chat index used in the tests: chat 0 is peer 1, whose thread
  // holds the queue, and chat 1 is peer 2.
  DirectClient client{service, {ClientChat{.peer = 1}, ClientChat{.peer = 2}}};

  // The service's key for chat 0, built from the two account ids. Records added or read under
  // another key would not belong to the open chat.
  [[nodiscard]] static std::string thread() {
    const auto peer = protocol::Uuid::parse(testing::peer_id(1)).value();
    return "dm/" + protocol::DmKey::create(testing::own_account(), peer).value().to_string();
  }
  // Counts requests that have reached the service, answered or not, so a stalled one is included.
  // Fetching a row for editing, saving it and cancelling it all count under ScheduledMessage.
  [[nodiscard]] std::size_t asked(ChatRoute route) const { return service.chats.scheduled_requests(route); }
  // Needs an open page, since it dereferences the optional. The reference points into the view, so
  // tests call it again after closing or reopening the page.
  [[nodiscard]] const ScheduledQueue& page() const { return *client.read().message_tools->scheduled_queue; }
  // Null both when chat 0 has no composer state and when that state has no edit, so a wait can
  // poll it before either exists. The pointer goes into the view's own state, so take it anew
  // after an update that may end the edit.
  [[nodiscard]] const ScheduledEdit* edit() const {
    const auto& states = client.read().message_tools->composer_states;
    const auto found = states.find(0);
    return found == states.end() || !found->second.scheduled_edit ? nullptr : &*found->second.scheduled_edit;
  }
  [[nodiscard]] std::string text_of(const quirn::Entity<ui::TextInput>& input) const {
    return std::string(client.fx.app->read(input).text());
  }
  [[nodiscard]] std::optional<std::string> error_of(const quirn::Entity<ui::TextInput>& input) const {
    return client.fx.app->read(input).error_text();
  }
  // Replaces the whole text rather than adding to it, so callers pass the full new content.
  void type(const quirn::Entity<ui::TextInput>& input, const std::string& text) {
    client.update([&](ChatPreview&, ViewContext& cx) {
      cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  /// Opens the page and waits for its list.
  void open_loaded() {
    // A failed list also ends this wait: the test with the 500 opens its page this way and finds
    // the error already there.
    client.update(
        [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::open_scheduled_queue(view, 0, cx); });
    wait_idle("the list");
  }
  void wait_idle(std::string_view what) {
    client.wait_for(
        [](const ChatPreview& v) {
          const auto& page = v.message_tools->scheduled_queue;
          // A closed page counts as idle, so this alone does not prove that a page is open. Asking
          // for loaded as well keeps a page whose first list has not come in from passing.
          return !page || (!page->loading && !page->busy && page->loaded);
        },
        what);
  }
  /// Opens the first row for editing and waits for the edit.
  void open_edit() {
    open_loaded();
    client.update([](ChatPreview& view, ViewContext& cx) {
      message_tools::delivery_modes::start_scheduled_edit(view, 0, protocol::Uuid::parse(k_first).value(), cx);
    });
    // The row's content is fetched from the service first, so the edit appears only after an
    // answer. This costs one ScheduledMessage request, which later counts have to include.
    client.wait_for([&](const ChatPreview&) { return edit() != nullptr; }, "the edit");
  }
  /// Enter in the edit input, and its answer.
  void save() {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // Puts the focus in the edit input first, so that a later check for the page's composer in
      // pending_focus proves that the save moved it. The call returns before the answer, and
      // callers then wait for saving to drop or for the edit to go.
      view.pending_focus = view.message_tools->composer_states.at(0).scheduled_edit->input;
      message_tools::delivery_modes::save_scheduled_edit(view, 0, cx);
    });
  }
};

TEST(ScheduledQueue, OpensOnlyWhereItCanAndListsAndCountsTheQueue) {
  QueueFixture f;
  // Another chat than the selected one, and a server without delivery modes, open nothing.
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::open_scheduled_queue(view, 1, cx);
    EXPECT_FALSE(view.message_tools->scheduled_queue.has_value());
    // An emptied capability set stands for a server without delivery modes. It is put back before
    // the third call, which would otherwise be refused for the same reason.
    auto& modes = view.message_tools->capability_sets.delivery_modes;
    const auto saved = modes;
    modes = {};
    message_tools::delivery_modes::open_scheduled_queue(view, 0, cx);
    EXPECT_FALSE(view.message_tools->scheduled_queue.has_value());
    modes = saved;
    message_tools::delivery_modes::open_scheduled_queue(view, 0, cx);
    // An ASSERT in a lambda leaves only the lambda, so the test body would go on after a failure
    // here. It still guards the dereferences that follow.
    ASSERT_TRUE(view.message_tools->scheduled_queue.has_value());
    // The flags are read in the same update that opened the page, before an answer can be handled:
    // the request is under way and there is no list yet.
    EXPECT_TRUE(view.message_tools->scheduled_queue->loading);
    EXPECT_FALSE(view.message_tools->scheduled_queue->loaded);
    // The page's composer is the chat's composer now, and takes the focus.
    const auto queue = view.message_tools->composer_states.at(0).queue_input;
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(message_tools::composer::chat_composer_input(view, 0).id(), queue->id());
    EXPECT_EQ(view.pending_focus, *queue);
  });
  f.wait_idle("the list");
  // Stops the test before messages[0] is read from a list that may be empty.
  ASSERT_EQ(f.page().messages.size(), 2U);
  EXPECT_EQ(f.page().messages[0].preview, "первое");
  EXPECT_EQ(f.client.read().message_tools->scheduled_counts.at(0), 2U);
  EXPECT_FALSE(f.page().error.has_value());

  // Text typed into the page's composer survives closing and reopening the page.
  const auto queue = *f.client.read().message_tools->composer_states.at(0).queue_input;
  f.type(queue, "на потом");
  f.client.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::close_scheduled_queue(view, cx); });
  // With the page closed, the chat's composer is the conversation's own again. The page's input is
  // kept in composer_states, which is why its text can come back.
  EXPECT_EQ(message_tools::composer::chat_composer_input(f.client.read(), 0).id(),
            f.client.read().chats[0].composer.id());
  f.open_loaded();
  EXPECT_EQ(f.text_of(message_tools::composer::chat_composer_input(f.client.read(), 0)), "на потом");
  // One list request for each of the two successful openings. The two refused ones sent nothing.
  EXPECT_EQ(f.asked(ChatRoute::ScheduledList), 2U);
}

TEST(ScheduledQueue, AFailedListShowsItsErrorAnEqualListRendersNothingAnew) {
  QueueFixture f;
  // Without a times value the fault covers one request: the opening uses it up and the first
  // reload below succeeds.
  f.service.chats.fail(ChatRoute::ScheduledList, ChatFault{.status = 500});
  f.open_loaded();
  EXPECT_EQ(f.page().error, "Не удалось загрузить отложенные сообщения.");
  EXPECT_TRUE(f.page().messages.empty());
  // The list is asked again on the count's retry schedule.
  EXPECT_TRUE(
      f.client.read().online->area_retries[static_cast<std::size_t>(SyncArea::ScheduledCount)].due_at().has_value());

  int notified = 0;
  auto observer = f.client.fx.app->observe(*f.client.fx.view,
                                           [&](const quirn::Entity<ChatPreview>&, quirn::App&) { ++notified; });
  // Asks for the list directly on the open page, so the test does not depend on when the scheduled
  // retry falls due.
  const auto reload = [&] {
    f.client.update(
        [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::load_scheduled_list(view, 0, cx); });
    f.wait_idle("the list again");
  };
  // The error goes with the list: drawn anew.
  reload();
  EXPECT_FALSE(f.page().error.has_value());
  EXPECT_EQ(f.page().messages.size(), 2U);
  // The reload before this one had changes to draw, so the counter starts again from zero. What
  // follows then measures the equal list alone.
  notified = 0;
  // The same rows again: the view is not notified.
  reload();
  // Zero covers the whole reload, its start as well as its answer: setting and clearing the
  // loading flag over the same rows must not notify either.
  EXPECT_EQ(notified, 0);
  // The same failure twice: drawn once.
  f.service.chats.fail(ChatRoute::ScheduledList, ChatFault{.status = 500, .times = 2});
  reload();
  // The first failure changes the error from none to a text, which makes one notification. The
  // counter is not reset before the second failure, so staying at 1 shows that the same text again
  // adds nothing.
  EXPECT_EQ(notified, 1);
  reload();
  EXPECT_EQ(notified, 1);
  // The old rows stay under the error.
  EXPECT_EQ(f.page().messages.size(), 2U);
}

TEST(ScheduledQueue, TheCountIsThrottledPerChat) {
  QueueFixture f;
  const auto advance = [&](std::chrono::milliseconds by) {
    // Time moves only by this call, so the limits can be tested to within 200 ms without real
    // waiting.
    f.client.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(by));
  };
  /// Refreshes the count; whether a request started.
  const auto refresh = [&] {
    std::uint64_t started = 0;
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      // The generation goes up when a request starts, so the difference tells at once whether this
      // call started one. The service's own count would lag behind, because the request reaches it
      // later.
      const std::uint64_t before = view.message_tools->schedules->scheduled_count_generation;
      message_tools::delivery_modes::refresh_scheduled_count(view, cx);
      started = view.message_tools->schedules->scheduled_count_generation - before;
    });
    return started == 1;
  };
  EXPECT_TRUE(refresh());
  f.client.wait_for([&](const ChatPreview& v) { return v.message_tools->scheduled_counts.contains(0); }, "the count");
  EXPECT_EQ(f.client.read().message_tools->scheduled_counts.at(0), 2U);
  // The count's interval is bracketed: with the first refresh at 0 ms, the one at 3900 ms is
  // refused and the one at 4100 ms starts. The refused call does not restart the interval, or 4100
  // ms would be only 200 ms into a new one.
  advance(3900ms);
  EXPECT_FALSE(refresh());
  advance(200ms);
  EXPECT_TRUE(refresh());
  // A list request holds the count back 3 s.
  advance(5s);
  // The 5 s before this let the count's own interval run out, so the refusal below can only come
  // from the list request.
  f.open_loaded();
  f.client.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::close_scheduled_queue(view, cx); });
  // The same bracket for the list: 2900 ms after it a refresh is refused, 3100 ms after it one
  // starts. By then the last count is more than 7 s old.
  advance(2900ms);
  EXPECT_FALSE(refresh());
  advance(200ms);
  EXPECT_TRUE(refresh());
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledCount) >= 2; }, "the counts");
}

TEST(ScheduledQueue, AnEditOpensSavesAndEnds) {
  QueueFixture f;
  f.open_loaded();
  // Holds the answer back until release_stalls, so the busy page can be examined for as long as
  // the test needs.
  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.kind = ChatFault::Kind::Stall});
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // An open send-mode menu closes when the edit opens.
    view.message_tools->delivery_menu = DeliveryModeList{0, quirn::Point{400, 600}, false};
    message_tools::delivery_modes::start_scheduled_edit(view, 0, protocol::Uuid::parse(k_first).value(), cx);
    // Busy: a second click on any row sends nothing.
    EXPECT_TRUE(view.message_tools->scheduled_queue->busy);
    // The cancel and the second edit would each send a ScheduledMessage request. The count of
    // exactly 1 after the edit has opened shows that both were ignored.
    message_tools::delivery_modes::cancel_scheduled_message(view, 0, protocol::Uuid::parse(k_second).value(), cx);
    message_tools::delivery_modes::start_scheduled_edit(view, 0, protocol::Uuid::parse(k_second).value(), cx);
  });
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledMessage) == 1; }, "the fetch");
  // Released only after the wait above has seen the fetch arrive, because a release before that
  // would find nothing to let go.
  f.service.server->release_stalls();
  f.client.wait_for([&](const ChatPreview&) { return f.edit() != nullptr; }, "the edit");
  EXPECT_EQ(f.asked(ChatRoute::ScheduledMessage), 1U);
  // Used only until the next update. The save ends this edit, so the code further down asks
  // f.edit() again.
  const ScheduledEdit& edit = *f.edit();
  EXPECT_EQ(f.text_of(edit.input), "первое");
  // The input's id carries the message's id, which ties the field to the row being edited.
  EXPECT_EQ(f.client.fx.app->read(edit.input).id(), "scheduled-edit-" + k_first);
  EXPECT_FALSE(f.page().busy);
  EXPECT_EQ(f.client.read().pending_focus, edit.input);
  // The edit's input takes precedence over the page's own composer as the chat's input, although
  // the page is still open.
  EXPECT_EQ(message_tools::composer::chat_composer_input(f.client.read(), 0).id(), edit.input.id());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.client.read().message_tools->delivery_menu));

  // A new time for the edit: applied to the edit alone, nothing sent.
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::edit_scheduled_time(view, 0, cx);
    auto& form = std::get<ScheduleForm>(view.message_tools->delivery_menu);
    EXPECT_TRUE(form.editing_time);
    // The form starts from the message's stored time. 10:00 UTC reads as 10:00 here, so this
    // client's clock shows UTC.
    EXPECT_EQ(cx.read(form.time_input).text(), "10:00");
    // Tab 1 is the "when online" choice, as the edit's time below shows. It needs no date or time
    // text before the form is applied.
    message_tools::delivery_modes::select_schedule_tab(view, 1, cx);
    message_tools::delivery_modes::apply_schedule_form(view, cx);
  });
  EXPECT_EQ(f.edit()->when, client_core::message_actions::ScheduleTime::when_online());
  EXPECT_EQ(f.asked(ChatRoute::ScheduledMessage), 1U);

  f.type(f.edit()->input, "первое, исправленное");
  // Taken before the save, so that the reload it causes can be told from the list that opened the
  // page.
  const std::size_t lists = f.asked(ChatRoute::ScheduledList);
  f.save();
  // The flag is set in the same update as the save, so a wait for it to drop cannot end before the
  // answer.
  EXPECT_TRUE(f.edit()->saving);
  // Saving: the edit neither closes nor changes its time.
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::cancel_scheduled_edit(view, 0, cx);
    message_tools::delivery_modes::edit_scheduled_time(view, 0, cx);
  });
  EXPECT_NE(f.edit(), nullptr);
  f.client.wait_for([&](const ChatPreview&) { return f.edit() == nullptr; }, "the save");
  const auto stored = f.service.chats.scheduled(QueueFixture::thread());
  // Still two records: the save changes the message in place rather than adding one.
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0].content, "первое, исправленное");
  // The time chosen in the form reached the service only with this save: the record began at
  // 18.12.2026 10:00 and now has no time.
  EXPECT_EQ(stored[0].at_ms, std::nullopt);
  // The page's composer takes the focus back; the list reloads.
  EXPECT_EQ(f.client.read().pending_focus, *f.client.read().message_tools->composer_states.at(0).queue_input);
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledList) == lists + 1; }, "the reload");
}

TEST(ScheduledQueue, ASaveKeepsTheEditWhenTypedOnOrGone) {
  QueueFixture f;
  f.open_edit();
  // Typed on while the save runs: the edit stays with the newer text.
  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.kind = ChatFault::Kind::Stall});
  // The stall was set after open_edit, so it catches this save and not the fetch that opened the
  // edit. That fetch was request 1, which makes the save request 2.
  f.save();
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledMessage) == 2; }, "the save");
  // The save was already on the service with the old text "первое", so its answer no longer
  // matches what the field holds. Closing the edit on that answer would lose the new words.
  f.type(f.edit()->input, "первое и ещё");
  f.service.server->release_stalls();
  f.client.wait_for([&](const ChatPreview&) { return !f.edit()->saving; }, "the save's answer");
  EXPECT_EQ(f.text_of(f.edit()->input), "первое и ещё");
  EXPECT_EQ(f.error_of(f.edit()->input), std::nullopt);

  // Already sent: the edit stays with its text, the error under it, the list counted anew.
  const std::size_t lists = f.asked(ChatRoute::ScheduledList);
  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.status = 404});
  f.save();
  // Waits for saving to drop rather than for the edit to go, because after a failure the edit has
  // to stay open with its text.
  f.client.wait_for([&](const ChatPreview&) { return !f.edit()->saving; }, "the 404");
  EXPECT_EQ(f.error_of(f.edit()->input), "Сообщение уже отправлено или недоступно.");
  EXPECT_EQ(f.text_of(f.edit()->input), "первое и ещё");
  // A 404 means the row on the page may be out of date, so the list is asked for once more.
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledList) == lists + 1; }, "the recount");

  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.status = 500});
  f.save();
  f.client.wait_for([&](const ChatPreview&) { return !f.edit()->saving; }, "the 500");
  // A 500 has its own text, which replaces the 404's line under the same field.
  EXPECT_EQ(f.error_of(f.edit()->input), "Не удалось сохранить. Проверьте текст и время отправки.");
  // Typing clears the error.
  f.type(f.edit()->input, "первое и ещё!");
  EXPECT_EQ(f.error_of(f.edit()->input), std::nullopt);

  // Escape ends the edit, then closes the page.
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // Each call closes one layer and returns true. The page is still open after the first call and
    // gone after the second, so one Escape never drops both.
    EXPECT_TRUE(message_tools::menus::dismiss_topmost_overlay(view, cx));
    EXPECT_TRUE(view.message_tools->scheduled_queue.has_value());
    EXPECT_TRUE(message_tools::menus::dismiss_topmost_overlay(view, cx));
    EXPECT_FALSE(view.message_tools->scheduled_queue.has_value());
  });
  EXPECT_EQ(f.edit(), nullptr);
}

TEST(ScheduledQueue, CancellingRemovesTheRowOrSaysItFailed) {
  QueueFixture f;
  f.open_loaded();
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::cancel_scheduled_message(view, 0, protocol::Uuid::parse(k_first).value(), cx);
  });
  // One wait covers both steps, since the page is not idle while the cancel is busy or while the
  // list it causes is loading.
  f.wait_idle("the cancel and its reload");
  ASSERT_EQ(f.page().messages.size(), 1U);
  EXPECT_EQ(f.page().messages[0].preview, "второе");
  // The count follows the row, from 2 to 1, without the test refreshing it.
  EXPECT_EQ(f.client.read().message_tools->scheduled_counts.at(0), 1U);
  EXPECT_EQ(f.service.chats.scheduled(QueueFixture::thread()).size(), 1U);

  const std::size_t lists = f.asked(ChatRoute::ScheduledList);
  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.status = 500});
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::cancel_scheduled_message(view, 0, protocol::Uuid::parse(k_second).value(), cx);
  });
  // A failed cancel reloads the list too. The request is awaited first and its answer after it, so
  // the checks below see the page as the reload left it.
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledList) == lists + 1; }, "the reload");
  f.wait_idle("the reload's answer");
  EXPECT_EQ(f.page().messages.size(), 1U);
  // The reloaded list leaves the failure's line in place.
  EXPECT_EQ(f.page().error, "Не удалось отменить отправку.");
  EXPECT_EQ(f.service.chats.scheduled(QueueFixture::thread()).size(), 1U);
}

TEST(ScheduledQueue, AnswersOfAnEarlierPageAreDropped) {
  QueueFixture f;
  f.open_loaded();
  // Two stalls, one for the first page's fetch and one for the second page's cancel. Both answers
  // are then still out when the third page is open.
  f.service.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.kind = ChatFault::Kind::Stall, .times = 2});
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::start_scheduled_edit(view, 0, protocol::Uuid::parse(k_first).value(), cx);
  });
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledMessage) == 1; }, "the fetch");
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // Closing and reopening in one update gives a new page for the same chat 0. The chat index
    // alone therefore cannot tell whose answer arrives later.
    message_tools::delivery_modes::close_scheduled_queue(view, cx);
    message_tools::delivery_modes::open_scheduled_queue(view, 0, cx);
  });
  // The new page does not take over the old one's busy flag. Otherwise this wait would not end
  // while the fetch is held, and the cancel below would be ignored.
  f.wait_idle("the new page's list");
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::cancel_scheduled_message(view, 0, protocol::Uuid::parse(k_second).value(), cx);
    message_tools::delivery_modes::close_scheduled_queue(view, cx);
    message_tools::delivery_modes::open_scheduled_queue(view, 0, cx);
  });
  f.client.wait_for([&](const ChatPreview&) { return f.asked(ChatRoute::ScheduledMessage) == 2; }, "the cancel");
  f.wait_idle("the third page's list");
  // A copy of the rows, taken while both answers are held, to compare with the page after they
  // arrive.
  const auto listed = f.page().messages;
  // Read before the release, so that wait_results counts the two late answers from here. Dropped
  // answers change nothing on the page, so there is no page state to wait for.
  const std::uint64_t handled = f.client.read().online->results_handled;
  f.service.server->release_stalls();
  f.client.wait_results(handled, 2, "the late answers");
  EXPECT_EQ(f.edit(), nullptr);
  EXPECT_FALSE(f.page().busy);
  EXPECT_FALSE(f.page().error.has_value());
  // The late cancel leaves the new page's rows as its own list gave them.
  EXPECT_EQ(f.page().messages, listed);
}

TEST(ScheduledQueue, WritingOnThePageSchedulesItsText) {
  QueueFixture f;
  f.open_loaded();
  const auto queue = *f.client.read().message_tools->composer_states.at(0).queue_input;
  // A blank composer opens nothing.
  f.client.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::submit_scheduled_compose(view, 0, cx); });
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.client.read().message_tools->delivery_menu));
  f.type(queue, "Привет");
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    // Starts with the focus in the page's composer, so the check on form.date_input below shows
    // that opening the form moved it.
    view.pending_focus = queue;
    message_tools::delivery_modes::submit_scheduled_compose(view, 0, cx);
    auto& form = std::get<ScheduleForm>(view.message_tools->delivery_menu);
    // Marks that the text comes from the page's composer and not from the conversation's own one.
    EXPECT_TRUE(form.from_queue);
    EXPECT_EQ(view.pending_focus, form.date_input);
    cx.update_entity(form.date_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("18.12.2026", ui::InputWindow{}, icx);
    });
    cx.update_entity(form.time_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("10:00", ui::InputWindow{}, icx);
    });
    message_tools::delivery_modes::apply_schedule_form(view, cx);
    // The form closes as soon as it is applied, before the service has answered.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view.message_tools->delivery_menu));
  });
  f.client.wait_for([](const ChatPreview& v) { return v.message_tools->scheduling_chats.empty(); }, "the scheduling");
  f.wait_idle("the list after it");
  // The page's composer is emptied once its text has been scheduled, so the same message is not
  // left there to be sent again.
  EXPECT_EQ(f.text_of(queue), "");
  const auto stored = f.service.chats.scheduled(QueueFixture::thread());
  ASSERT_EQ(stored.size(), 3U);
  EXPECT_EQ(stored[2].content, "Привет");
  // The typed 18.12.2026 and 10:00 are read in the client's UTC clock and give exactly
  // 1'797'588'000'000 ms.
  EXPECT_EQ(stored[2].at_ms, k_tomorrow_ten_ms);
  EXPECT_EQ(f.page().messages.size(), 3U);
  EXPECT_EQ(f.client.read().message_tools->scheduled_counts.at(0), 3U);
  // The conversation's own composer is untouched.
  EXPECT_EQ(f.text_of(f.client.read().chats[0].composer), "");
}

}  // namespace scheduled_queue_test
}  // namespace
}  // namespace veska::desktop::chat_preview
