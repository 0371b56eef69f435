// The send-mode menu and scheduled sending against the kit's fake chat
// service: when a mode may be chosen, the scheduling dialog's start and its
// apply paths, and the scheduling request's client id, in-flight rule and
// answers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/schedule_rules.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace delivery_menu_test {

using namespace std::chrono_literals;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

/// The client's clock: 17.12.2026 09:05:00 in UTC (the support's zone).
constexpr std::int64_t k_now_ms = 1'797'498'300'000;
/// 18.12.2026 10:00 UTC.
constexpr std::int64_t k_tomorrow_ten_ms = k_now_ms + 89'700'000;

/// Two direct chats (peers 1 and 2) on a server with delivery modes; chat 0 open.
struct MenuFixture {
  // Both members exist before this body runs, but the client is opened only after the service
  // knows the two conversations.
  MenuFixture() {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    service.chats.add_conversation({.id = testing::peer_id(2), .username = "peer2"});
    testing::open_with_delivery_modes(client);
  }

  // Declared before the client, which is built from it, so it is also destroyed after the client.
  DirectService service;
  // The order sets the chat indexes used in the tests: chat 0 is peer 1 and chat 1 is peer 2.
  DirectClient client{service, {ClientChat{.peer = 1}, ClientChat{.peer = 2}}};

  // The key in the path is made from the account's own id and peer 1's, so this is chat 0's path.
  // Tests set the answer for it before they submit.
  [[nodiscard]] std::string scheduled_path() const {
    const auto peer = protocol::Uuid::parse(testing::peer_id(1)).value();
    return "/api/v1/social/dm/" + protocol::DmKey::create(testing::own_account(), peer).value().to_string() +
           "/scheduled";
  }
  // Replaces the whole text of chat 0's composer; it does not append to what is there.
  void type(const std::string& text) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(view.chats[0].composer, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  [[nodiscard]] std::string composer_text() const {
    return std::string(client.fx.app->read(client.read().chats[0].composer).text());
  }
  [[nodiscard]] std::optional<std::string> composer_error() const {
    return client.fx.app->read(client.read().chats[0].composer).error_text();
  }
  // Counts from the start of the fixture, so a helper that waits for one more request has to
  // remember the earlier count.
  [[nodiscard]] std::size_t posts() const { return service.requests("POST", "/scheduled"); }
  /// Submits chat 0 at `at_ms` (mode 0) and waits for its answer.
  void schedule_at(std::int64_t at_ms) {
    // Taken before the submit, so that repeated calls in one test each wait for their own request.
    const std::size_t before = posts();
    client.update([&](ChatPreview& view, ViewContext& cx) { submit_composer_at(view, 0, k_delivery_at, at_ms, cx); });
    // The request count alone would be reached while the answer is still on its way. The chat
    // leaves scheduling_chats when the answer is handled, so both conditions are needed before a
    // test looks at the composer.
    client.wait_for([&](const ChatPreview& v) { return posts() == before + 1 && v.message_tools->scheduling_chats.empty(); },
                    "the scheduling answer");
  }
  /// The body of the `n`th scheduling request.
  [[nodiscard]] std::string request_body(std::size_t n) const {
    // `n` starts at 0 and counts scheduling posts only; other requests on the server are skipped
    // without raising `seen`.
    std::size_t seen = 0;
    for (const auto& request : service.server->requests()) {
      if (request.method != "POST" || request.target.find("/scheduled") == std::string::npos) continue;
      if (seen++ == n) return request.body;
    }
    // With too few requests the body is empty, and client_id() then returns an empty string as
    // well.
    return {};
  }
  /// The client id of the `n`th scheduling request.
  [[nodiscard]] std::string client_id(std::size_t n) const {
    const std::string body = request_body(n);
    // The opening quote is part of the search, so a longer key that merely ends in "id" does not
    // match.
    const auto at = body.find("\"id\":\"");
    // Skips the 6 characters of the searched text and takes 36, the length of a UUID in text form.
    return at == std::string::npos ? std::string() : body.substr(at + 6, 36);
  }
};

TEST(DeliveryMenu, WhenAModeMayBeChosen) {
  struct Case {
    const char* what;
    std::string text;
    // Runs after the text is typed, so it can add to or spoil a state that would otherwise allow
    // the choice.
    std::function<void(ChatPreview&, ViewContext&)> prepare;
    std::size_t chat;
    bool allowed;
  };
  const auto nothing = [](ChatPreview&, ViewContext&) {};
  const Case cases[] = {
      {"text", "Привет", nothing, 0, true},
      {"blank text", " \n\t ", nothing, 0, false},
      {"an attachment without text", "",
       [](ChatPreview& view, ViewContext&) {
         // A name is enough: the check needs a pending attachment to be present, not its contents.
         AttachmentItem item;
         item.name = "a.txt";
         view.message_tools->conversation(0).pending_attachments.push_back(item);
       },
       0, true},
      {"scheduling in flight", "Привет",
       [](ChatPreview& view, ViewContext&) { view.message_tools->scheduling_chats.insert(0); }, 0, false},
      {"another chat", "Привет", nothing, 1, false},
      {"a composition runs", "Привет",
       [](ChatPreview& view, ViewContext& cx) {
         cx.update_entity(view.chats[0].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
           ui::InputWindow window;
           window.focused = true;
           // Leaves an unfinished composition in the focused field. The committed text would allow
           // a choice by itself, so the refusal comes from the composition.
           input.input_method_replace(true, std::nullopt, "при", std::nullopt, window, icx);
         });
       },
       0, false},
  };
  for (const Case& c : cases) {
    MenuFixture f;
    f.type(c.text);
    bool allowed = false;
    // Starts as the wrong answer, so the check below fails if the lambda never runs.
    bool from_dialog = true;
    // The preparation gets an update of its own and is complete before the question is asked.
    f.client.update([&](ChatPreview& view, ViewContext& cx) { c.prepare(view, cx); });
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      // The flag tells where the choice is made: false for the composer, true for the attachment
      // dialog.
      allowed = message_tools::delivery_modes::can_choose_delivery_mode(view, c.chat, false, cx);
      from_dialog = message_tools::delivery_modes::can_choose_delivery_mode(view, c.chat, true, cx);
    });
    EXPECT_EQ(allowed, c.allowed) << c.what;
    // Without the attachment dialog nothing can be sent from it.
    EXPECT_FALSE(from_dialog) << c.what;
  }
}

TEST(DeliveryMenu, OpeningClosingAndTheDialogStart) {
  MenuFixture f;
  f.type("Привет");
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    // An empty popup is enough, since the check below is only that opening the menu removes it.
    view.message_tools->chat_popup = ChatPopup{};
    message_tools::delivery_modes::open_delivery_menu(view, 0, 0, quirn::Point{400, 600}, "composer-send", cx);
    // The message menu closes: the two are never open together.
    EXPECT_FALSE(view.message_tools->chat_popup.has_value());
    // The menu is one variant: monostate when closed, the list of modes, or the scheduling form.
    // The list and the form therefore cannot be open at once.
    const auto* list = std::get_if<DeliveryModeList>(&view.message_tools->delivery_menu);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->chat, 0U);
    EXPECT_FALSE(list->with_attachments);

    // The form takes the list's place in the variant, so `list` must not be used from here on.
    message_tools::delivery_modes::open_schedule_form(view, 0, false, cx);
    const auto* form = std::get_if<ScheduleForm>(&view.message_tools->delivery_menu);
    ASSERT_NE(form, nullptr);
    // now + 300 s: 17.12.2026 09:10 UTC.
    EXPECT_EQ(cx.read(form->date_input).text(), "17.12.2026");
    EXPECT_EQ(cx.read(form->time_input).text(), "09:10");
    EXPECT_FALSE(form->when_online);
    EXPECT_FALSE(form->editing_time);
    // Focus is checked as a request stored in pending_focus, not as focus that has already moved.
    EXPECT_EQ(view.pending_focus, form->date_input);

    // The calendar: an unparsable date shows today's month; a second click hides it.
    cx.update_entity(form->date_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("31.02.2027", ui::InputWindow{}, icx);
    });
    message_tools::delivery_modes::toggle_schedule_calendar(view, cx);
    // The form is changed in place, so the pointer taken above stays usable until the menu closes.
    // The shown month is kept as its first day.
    EXPECT_EQ(form->calendar_month, std::chrono::year{2026} / 12 / 1);
    message_tools::delivery_modes::shift_schedule_month(view, 1, cx);
    // The step from December crosses into the next year.
    EXPECT_EQ(form->calendar_month, std::chrono::year{2027} / 1 / 1);
    message_tools::delivery_modes::pick_schedule_day(view, std::chrono::year{2027} / 1 / 5, cx);
    // The picked day overwrites the unparsable text, hides the calendar and hands focus on to the
    // time field.
    EXPECT_EQ(cx.read(form->date_input).text(), "05.01.2027");
    EXPECT_FALSE(form->calendar_month.has_value());
    EXPECT_EQ(view.pending_focus, form->time_input);

    // The result tells whether there was a menu to close, which is why the second call below
    // returns false. `form` is gone after this call.
    EXPECT_TRUE(message_tools::delivery_modes::close_delivery_menu(view, cx));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view.message_tools->delivery_menu));
    // Focus goes back to the composer.
    EXPECT_EQ(view.pending_focus, view.chats[0].composer);
    EXPECT_FALSE(message_tools::delivery_modes::close_delivery_menu(view, cx));

    // Escape's cascade closes the menu, then has nothing more of it to close.
    message_tools::delivery_modes::open_delivery_menu(view, 0, 0, quirn::Point{400, 600}, "composer-send", cx);
    EXPECT_TRUE(message_tools::menus::dismiss_topmost_overlay(view, cx));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view.message_tools->delivery_menu));
    // Another chat than the selected one opens nothing.
    message_tools::delivery_modes::open_delivery_menu(view, 1, 0, quirn::Point{400, 600}, "composer-send", cx);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view.message_tools->delivery_menu));
  });
}

TEST(DeliveryMenu, ApplyingTheDialog) {
  MenuFixture f;
  f.service.server->route("POST", f.scheduled_path(), {.status = 204});
  f.type("Привет");
  // Needs the scheduling form to be open: std::get throws for any other state of the menu. The
  // second use in this test therefore relies on the first, refused one leaving the dialog in
  // place.
  const auto set_fields = [&](std::string_view date, std::string_view time) {
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      auto& form = std::get<ScheduleForm>(view.message_tools->delivery_menu);
      cx.update_entity(form.date_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(date, ui::InputWindow{}, icx);
      });
      cx.update_entity(form.time_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(time, ui::InputWindow{}, icx);
      });
      // A successful apply closes the menu and destroys the form, so `form` is not touched after
      // this call.
      message_tools::delivery_modes::apply_schedule_form(view, cx);
    });
  };
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    // The message id may be random because the test later looks only for the presence of a reply
    // in the request.
    view.message_tools->conversation(0).reply_target = ReplyTarget{
        .message_id = client_core::message_actions::random_uuid(), .position = 7, .author = "peer1", .excerpt = "привет"};
    message_tools::delivery_modes::open_delivery_menu(view, 0, 0, quirn::Point{400, 600}, "composer-send", cx);
    message_tools::delivery_modes::open_schedule_form(view, 0, false, cx);
  });
  // The current minute has started: refused, the dialog stays with its error.
  set_fields("17.12.2026", "09:05");
  {
    // 09:05 means 09:05:00, exactly the fixed current time, so a time equal to now is already too
    // late. The block keeps this pointer from being used after the menu has closed.
    const auto* form = std::get_if<ScheduleForm>(&f.client.read().message_tools->delivery_menu);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->error, k_schedule_form_error);
  }
  // A tab switch removes the error.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::select_schedule_tab(view, 1, cx);
    EXPECT_FALSE(std::get<ScheduleForm>(view.message_tools->delivery_menu).error.has_value());
    // Goes back to the first tab so that the next apply uses the date and time fields; the request
    // below has the kind "at".
    message_tools::delivery_modes::select_schedule_tab(view, 0, cx);
  });
  // Tomorrow 10:00: the menu closes and the message is scheduled.
  set_fields("18.12.2026", "10:00");
  // The menu closes with the apply itself. This is checked before the server's answer is awaited.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.client.read().message_tools->delivery_menu));
  f.client.wait_for([&](const ChatPreview& v) { return f.posts() == 1 && v.message_tools->scheduling_chats.empty(); },
                    "the scheduling answer");
  const std::string body = f.request_body(0);
  // The offset of 89,700,000 ms is 24 h 55 min, from 09:05 to 10:00 the next day. The closing
  // brace in the searched text makes sure that the number ends there.
  EXPECT_NE(body.find(R"("when":{"kind":"at","at_ms":)" + std::to_string(k_tomorrow_ten_ms) + "}"), std::string::npos)
      << body;
  // The quote after the colon demands a string value, so a null reply would not match.
  EXPECT_NE(body.find(R"("reply_to":")"), std::string::npos) << body;
  EXPECT_EQ(f.composer_text(), "");
  // The reply went out with the message: the composer drops it.
  EXPECT_FALSE(f.client.read().message_tools->composer_states.at(0).reply_target.has_value());
  EXPECT_EQ(f.client.read().message_tools->composer_states.at(0).hint, "В очереди · 18.12.2026 · 10:00");
}

// The requests are numbered from 0. Request 1 repeats request 0 and keeps its id; 2 has a new time
// and 3 a new text, so each gets a new id; 4 repeats 3 after another failure and keeps the id
// again.
TEST(ScheduledSending, ClientIdKeptAfterAFailureAndNewAfterAChange) {
  MenuFixture f;
  f.service.server->route("POST", f.scheduled_path(), {.status = 500});
  f.type("Привет");
  f.schedule_at(k_tomorrow_ten_ms);
  EXPECT_EQ(f.composer_error(), "Не удалось отложить сообщение. Черновик сохранён.");
  EXPECT_EQ(f.composer_text(), "Привет");

  f.schedule_at(k_tomorrow_ten_ms);
  EXPECT_EQ(f.client_id(1), f.client_id(0));
  // Two missing ids would compare equal as empty strings, so the length is checked as well.
  EXPECT_EQ(f.client_id(0).size(), 36U);
  // 60,000 ms later is 10:01, and a change of time alone is enough for a new id.
  f.schedule_at(k_tomorrow_ten_ms + 60'000);
  EXPECT_NE(f.client_id(2), f.client_id(1));
  // Here the time stays the same and only the text differs from the previous attempt.
  f.type("Привет!");
  f.schedule_at(k_tomorrow_ten_ms + 60'000);
  EXPECT_NE(f.client_id(3), f.client_id(2));

  // Success: the unchanged composer empties and the hint tells the time.
  f.service.server->route("POST", f.scheduled_path(), {.status = 204});
  // Text and time match the failed attempt before it; only the server's answer has changed.
  f.schedule_at(k_tomorrow_ten_ms + 60'000);
  EXPECT_EQ(f.client_id(4), f.client_id(3));
  EXPECT_EQ(f.composer_text(), "");
  // After a success no attempt is left over whose id a later message could take.
  EXPECT_TRUE(f.client.read().message_tools->schedules->pending_schedules.empty());
  EXPECT_EQ(f.client.read().message_tools->composer_states.at(0).hint, "В очереди · 18.12.2026 · 10:01");
}

TEST(ScheduledSending, EnterSendsInThePendingModeOnceElseTheOrdinaryWay) {
  struct Case {
    const char* what;
    bool pending;
    bool scheduled_edit;
    std::size_t scheduled_posts;
  };
  const Case cases[] = {
      {"no pending choice: the ordinary send", false, false, 0},
      {"a pending choice schedules", true, false, 1},
      {"an open scheduled edit keeps Enter ordinary", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFixture f;
    f.service.server->route("POST", f.scheduled_path(), {.status = 204});
    f.type("Привет");
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      if (c.pending) {
        auto& tools = view.message_tools->conversation(0);
        // Sets the mode and its time directly in the chat's record, without going through the
        // menu.
        tools.pending_send_mode = k_delivery_at;
        tools.pending_send_value = k_tomorrow_ten_ms;
      }
      if (c.scheduled_edit) testing::show_scheduled_queue(view, 0, cx, true);
      // Delivers the composer's submit event directly, after the choice and the scheduled edit are
      // in place.
      on_composer_event(view, 0, ui::TextInputEvent::Submitted, cx);
    });
    // With an ordinary send the set has no entry for the chat, so the wait ends at once; when
    // scheduling, it lasts until the answer is handled.
    f.client.wait_for([&](const ChatPreview& v) { return v.message_tools->scheduling_chats.empty(); },
                      "the send's answer");
    EXPECT_EQ(f.posts(), c.scheduled_posts);
    const auto& states = f.client.read().message_tools->composer_states;
    // Looks the chat up without at(), which would throw if the chat has no record.
    const auto found = states.find(0);
    // The choice is used up by the send it made.
    EXPECT_EQ(found != states.end() && found->second.pending_send_mode.has_value(), c.pending && c.scheduled_posts == 0);
  }
}

TEST(ScheduledSending, OneRequestPerChatAndChangedTextKept) {
  MenuFixture f;
  // The stalled answer keeps the request in flight until release_stalls(), which leaves time to
  // act in between.
  f.service.server->route("POST", f.scheduled_path(), {.status = 204, .stall = true});
  f.type("Привет");
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    submit_composer_at(view, 0, k_delivery_at, k_tomorrow_ten_ms, cx);
    // Submitted in the same update, so the first request cannot have been answered yet. Another
    // mode makes no difference: the chat already has a request running, and this one is dropped.
    submit_composer_at(view, 0, k_delivery_when_online, 0, cx);
  });
  f.client.wait_for([&](const ChatPreview&) { return f.posts() == 1; }, "the first request");
  EXPECT_TRUE(f.client.read().message_tools->scheduling_chats.contains(0));
  // Typing on while the request runs: the success leaves the text alone.
  f.type("Привет, как дела?");
  // The new text has to be in the composer before the release, otherwise the success could find
  // the old text and clear it.
  f.service.server->release_stalls();
  f.client.wait_for([](const ChatPreview& v) { return v.message_tools->scheduling_chats.empty(); },
                    "the scheduling answer");
  // Counted again after the answer, to show that the second submit was not merely put off until
  // the first finished.
  EXPECT_EQ(f.posts(), 1U);
  EXPECT_EQ(f.composer_text(), "Привет, как дела?");
  // The hint still reports the first message's time although the composer now holds another text.
  EXPECT_EQ(f.client.read().message_tools->composer_states.at(0).hint, "В очереди · 18.12.2026 · 10:00");
}

TEST(ScheduledSending, PassedTimeOfAnAttachmentSend) {
  MenuFixture f;
  f.type("Привет");
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    const auto context = message_tools::server::chat_server_context(view, 0);
    ASSERT_TRUE(context.has_value());
    // The answer handler is called directly below with no request behind it, so the in-flight mark
    // it has to remove is set by hand.
    view.message_tools->scheduling_chats.insert(0);
    // The captured time is 1 ms before the client's clock, the smallest step into the past, and
    // the captured text equals what the composer holds.
    message_tools::delivery_modes::ScheduleCapture capture{0,
                                                           context->session->account_key(),
                                                           context->target,
                                                           client_core::message_actions::ScheduleTime::at(k_now_ms - 1),
                                                           std::nullopt,
                                                           true,
                                                           "Привет"};
    // The same status 500 gave the general scheduling error in the earlier test. With an
    // attachment and a time that has passed, the user is told to choose a new time instead.
    message_tools::delivery_modes::on_message_scheduled(view, std::move(capture),
                                                        std::unexpected(client_core::ClientError::status(500)), cx);
    EXPECT_FALSE(view.message_tools->scheduling_chats.contains(0));
  });
  EXPECT_EQ(f.composer_error(), "Время отправки вложения прошло. Выберите новое время в меню отправки.");
  // The failure leaves the typed text in place for the next try.
  EXPECT_EQ(f.composer_text(), "Привет");
}

}  // namespace delivery_menu_test
}  // namespace
}  // namespace veska::desktop::chat_preview
