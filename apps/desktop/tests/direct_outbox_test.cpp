// The direct outbox against the kit's fake chat service: a composer's Enter
// goes through the outbox file to one POST per client id; passing failures
// keep the message queued with its key, final ones mark it rejected.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace direct_outbox_test {

using veska::testing::ChatFault;
using veska::testing::ChatPerson;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;

// Each client gets this fixed instant through LocalClock::fixed, so nothing that reads the view's
// clock depends on the day or time zone of the test machine.
const LocalClock::TimePoint k_start = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

// Pads `n` to twelve digits so the text stays a well-formed UUID: 1 gives
// 00000000-0000-4000-8000-000000000001. Client uses it twice for each peer, for the service's
// conversation and for the chat's second member, and the two must agree.
std::string person_id(std::size_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
  return text;
}

/// The loopback service and the account's folder, kept across restarts of
/// the client.
struct Service {
  // The member initializers run before this body, so `server` is already there to take the route,
  // and the route is in place before a Client can be built on this object.
  Service() {
    (void)veska::desktop::testing::scramble_protection();
    // The client checks the installation before it sends.
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
  }
  // Declaring the copies deleted also rules out moves, so the object stays where it was built.
  // Client keeps a plain reference to it.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // The server stops before any member goes away. After this body the members are destroyed in
  // reverse order: `chats`, then `server`, then `folders`.
  ~Service() { server->stop(); }

  testing::LocalAppData folders;
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::Off).value();
  // Must stay declared after `server`, which its initializer dereferences. The account is the same
  // one that scope() and the client's session identity use.
  FakeChatService chats{*server, std::string(testing::k_account)};

  // Parses the same JSON that the instance route serves, so the installation in the client's
  // session and the one the service reports agree.
  [[nodiscard]] client_core::Connection connection() const {
    return client_core::Connection{client_core::InstanceInfo::deserialize(testing::instance_json()).value(),
                                   server->base_url() + "/"};
  }
  // Gives the same folder and ids on each call. That is how a second Client, or a test writing
  // through Mailbox, reaches the file the first Client used.
  [[nodiscard]] AccountFilesScope scope() const {
    return AccountFilesScope{.folder = folders.root() / "account",
                             .account_id = protocol::Uuid::parse(testing::k_account).value(),
                             .session_id = protocol::Uuid::parse(testing::k_session_id).value()};
  }
  /// The outbox file's queue.
  [[nodiscard]] std::deque<Queued> file_queue() const { return AccountFiles::load_mailbox(scope()).value().queue; }
  /// The stored messages of every conversation, by content.
  [[nodiscard]] std::map<std::string, std::vector<veska::testing::StoredChatMessage>> stored(
      const std::vector<std::string>& conversations) const {
    // A text stored twice gives one key with two entries, and a text never stored gives no key.
    // The map's size therefore counts different texts, not messages; check the vector's length to
    // catch duplicates.
    std::map<std::string, std::vector<veska::testing::StoredChatMessage>> by_content;
    for (const auto& conversation : conversations) {
      for (auto& message : chats.messages(conversation)) by_content[message.content].push_back(message);
    }
    return by_content;
  }
};

/// The root view signed in against the service, one direct chat per peer.
struct Client {
  // Builds the signed-in state by hand instead of going through the sign-in flow. Index i means
  // the same dialog in `conversations`, in `view.chats` and in the composers. With `with_outbox`
  // false the view has no outbox until a test calls start_session_files_load.
  explicit Client(Service& service, std::size_t peers, bool with_outbox = true) : service(service) {
    for (std::size_t i = 0; i < peers; ++i) {
      // Ids start at 1, so chat 0 talks to person 1. The loop that fills `view.chats` uses the
      // same i + 1; change both together.
      conversations.push_back(service.chats.add_conversation({.id = person_id(i + 1), .username = "peer"}));
    }
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    // The overrides from here on must follow the assignment from fx.setup(), which replaces the
    // whole setup. System certificate roots are not needed because the service runs with TLS off.
    args.online_setup.http_options.system_roots = false;
    args.online_setup.credentials = credentials;
    args.local_clock = LocalClock::fixed(k_start, "UTC");
    // The session, chats and outbox scope are all set before the callback returns the view, so the
    // entity never exists in a signed-out state that a test could observe.
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      client_core::session::IssuedSession issued;
      issued.token = veska::Secret("token");
      const auto connection = service.connection();
      issued.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                                       connection.info.installation_id, connection.info.installation_id,
                                                       protocol::Uuid::parse(testing::k_session_id).value(), 100};
      view.online->session = std::make_shared<const client_core::session::Session>(
          client_core::session::attach_session(connection, std::move(issued)).value());
      view.online->bound_installation = BoundInstallation{.session_target = "Veska/session/v1/test",
                                                          .installations_dir = service.folders.installations(),
                                                          .session_key = std::string(64, 'a')};
      for (std::size_t i = 0; i < peers; ++i) {
        ChatEntry entry;
        // The composer is told its chat index here, so entries have to be pushed in index order.
        entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
        entry.direct.emplace();
        entry.direct->first_member = protocol::Uuid::parse(testing::k_account).value();
        entry.direct->second_member = protocol::Uuid::parse(person_id(i + 1)).value();
        view.chats.push_back(std::move(entry));
      }
      // Only names the outbox; nothing is read from it. Messages already in the file do not appear
      // in `outgoing_queue` this way.
      if (with_outbox) view.online->account_files = service.scope();
      return view;
    });
  }

  // The Service has to outlive the Client, so tests declare it first. Several clients may use one
  // Service in turn, which is how a restart is played.
  Service& service;
  std::shared_ptr<client_core::FakeCredentialStore> credentials = std::make_shared<client_core::FakeCredentialStore>();
  testing::OnlineFixture fx;
  std::vector<std::string> conversations;

  template <typename F>
  void update(F&& fn) {
    fx.update(std::forward<F>(fn));
  }
  const OnlineState& online() const { return fx.online(); }
  /// Types `text` into chat `chat`'s composer and presses Enter.
  void enter(std::size_t chat, const std::string& text) {
    // Sets the text and delivers the Submitted event within one update, then returns without
    // waiting for the outbox write or the send. Callers use settle() or run_until() before
    // checking results, or call again at once to test overlapping presses.
    update([&](ChatPreview& view, ViewContext& cx) {
      if (view.selected_chat != chat) reading::select_chat(view, chat, cx);
      cx.update_entity(view.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(text, ui::InputWindow{}, icx);
      });
      on_composer_event(view, chat, ui::TextInputEvent::Submitted, cx);
    });
  }
  // Drains the client's ready work before each look at the state. One drain is not enough: replies
  // from the loopback server arrive in real time, so the wait repeats until `done` holds.
  void run_until(const std::function<bool(const OnlineState&)>& done, std::string_view what) {
    testing::wait_real(
        [&] {
          fx.platform->run_until_idle();
          return done(online());
        },
        what);
  }
  /// No outbox write and no send in flight.
  void settle() {
    // Both conditions are needed, because a finished write is followed by a send. Rest does not
    // mean an empty queue: after a 503 the message is still in `outgoing_queue` and settle()
    // returns.
    run_until([](const OnlineState& s) { return s.pending_queue_writes.empty() && !s.sending_key; },
              "the outbox and the send to rest");
  }
  [[nodiscard]] const ui::TextInput& composer(std::size_t chat) const {
    return fx.app->read(fx.read().chats[chat].composer);
  }
  // Reads the queue in memory, in order, rejected entries included. The file's copy comes from
  // Service::file_queue().
  [[nodiscard]] std::vector<std::string> queued_contents() const {
    std::vector<std::string> contents;
    for (const Queued& entry : online().outgoing_queue) contents.push_back(entry.content);
    return contents;
  }
};

TEST(DirectOutbox, SendClassesKeepOrRejectTheMessageAndTheNextOneFollows) {
  // `rejected` tells a final refusal from a passing failure. `ends_session` marks the 401 case,
  // where the message stays unrejected in the file but the client loses its session.
  struct Case {
    const char* name;
    ChatFault fault;
    bool rejected;
    bool ends_session;
  };
  const Case cases[] = {
      {"429", {.status = 429}, false, false},
      {"503", {.status = 503}, false, false},
      {"transport", {.kind = ChatFault::Kind::Drop}, false, false},
      {"401", {.status = 401}, false, true},
      {"422", {.status = 422}, true, false},
      {"403", {.status = 403}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and client for each case, so a leftover outbox file or the session ended by
    // 401 cannot affect the next row.
    Service service;
    Client client(service, 2);
    // One failure is scripted and the first Enter's send uses it up. The sends after the second
    // Enter therefore get through.
    service.chats.fail(ChatRoute::Send, c.fault);

    client.enter(0, "первое");
    client.settle();
    EXPECT_EQ(service.chats.message_count(), 0U);
    // The file holds the message as it was written: a failure leaves it, a
    // final one marks it.
    const auto file = service.file_queue();
    // Asserted rather than expected because front() on an empty queue would be undefined.
    ASSERT_EQ(file.size(), 1U);
    const Uuid key = file.front().key;
    EXPECT_EQ(file.front().rejected, c.rejected);
    if (c.ends_session) {
      // The session ends (the fake keyring holds no saved sign-in to remove,
      // which the text's second sentence tells); the outbox keeps the message.
      client.run_until([](const OnlineState& s) { return s.session == nullptr && !s.sign_in_in_flight; },
                       "the session to end");
      ASSERT_TRUE(client.online().sign_in_message.has_value());
      EXPECT_TRUE(client.online().sign_in_message->starts_with("Сеанс завершён."));
      // Ending the session clears only the queue in memory. The file was seen above to hold the
      // entry.
      EXPECT_TRUE(client.online().outgoing_queue.empty());
      // The remaining steps send more messages, which needs a session.
      continue;
    }
    ASSERT_EQ(client.online().outgoing_queue.size(), 1U);
    // Compares whole entries, so the key and the rejected mark must match in memory and in the
    // file, not just the text.
    EXPECT_EQ(client.online().outgoing_queue, file);
    EXPECT_TRUE(client.composer(0).error_text().has_value());
    // A dropped connection has no HTTP status to build the expected text from, so the transport
    // case only checks that some error is shown.
    if (c.fault.kind == ChatFault::Kind::Status) {
      EXPECT_EQ(client.composer(0).error_text(),
                std::optional(client_error_text(client_core::ClientError::status(static_cast<std::uint16_t>(
                    c.fault.status)))));
    }
    // The composer keeps a plain text until the service has it.
    EXPECT_EQ(client.composer(0).text(), "первое");
    // The chat remembers which queued entry its composer text belongs to. The key must be the one
    // written to the file, or a repeated Enter could not be matched to that entry.
    EXPECT_EQ(client.fx.read().chats[0].direct->pending_key, std::optional(key));

    // The next message: a waiting head goes first, with its own key; a
    // rejected one is passed over.
    client.enter(1, "второе");
    // settle() could return in the gap between the two sends. This also asks that whatever remains
    // is rejected: after a 503 the queue must become empty, while after a 422 the first message
    // may stay.
    client.run_until(
        [](const OnlineState& s) {
          return s.pending_queue_writes.empty() && !s.sending_key &&
                 std::ranges::all_of(s.outgoing_queue, [](const Queued& q) { return q.rejected; });
        },
        "the queue to drain");
    const auto stored = service.stored(client.conversations);
    EXPECT_EQ(stored.count("второе"), 1U);
    EXPECT_EQ(stored.count("первое"), c.rejected ? 0U : 1U);
    if (!c.rejected) {
      // The key was read from the file before the retry, so equality shows that the second attempt
      // reused it instead of making a new one.
      EXPECT_EQ(stored.at("первое").at(0).client_message_id, key.to_string());
    }
    EXPECT_EQ(client.online().outgoing_queue, service.file_queue());
    EXPECT_EQ(client.queued_contents(), c.rejected ? std::vector<std::string>{"первое"} : std::vector<std::string>{});
    // Confirmed messages empty their composers.
    EXPECT_EQ(client.composer(1).text(), "");

    if (c.rejected) {
      // The same text again sends the rejected message, with its key.
      client.enter(0, "первое");
      // The queue holds the rejected entry when this wait starts, so the condition cannot be met
      // before that entry has gone.
      client.run_until([](const OnlineState& s) { return s.outgoing_queue.empty() && !s.sending_key; },
                       "the rejected message to go again");
      EXPECT_EQ(service.stored(client.conversations).at("первое").at(0).client_message_id, key.to_string());
      EXPECT_TRUE(service.file_queue().empty());
    }
  }
}

TEST(DirectOutbox, EnterTwiceStoresOneMessage) {
  Service service;
  Client client(service, 1);
  // The delay keeps the send in flight long enough for the third press to land during it.
  service.chats.fail(ChatRoute::Send, {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(150)});
  // The second press finds the first one still on its way to the file.
  client.enter(0, "Привет");
  client.enter(0, "Привет");
  // A message is written to the file before it is sent, so a set `sending_key` also means the
  // write from the first press is over.
  client.run_until([](const OnlineState& s) { return s.sending_key.has_value(); }, "the send");
  // A press while it is in flight resends the queued one: nothing new.
  client.enter(0, "Привет");
  // Checked straight after the press, with no draining in between: the third Enter must neither
  // add an entry nor start a write.
  EXPECT_EQ(client.online().outgoing_queue.size(), 1U);
  EXPECT_TRUE(client.online().pending_queue_writes.empty());
  client.run_until([](const OnlineState& s) { return s.outgoing_queue.empty() && !s.sending_key; }, "the send");
  EXPECT_EQ(service.chats.message_count(), 1U);
  EXPECT_EQ(client.composer(0).text(), "");
  EXPECT_FALSE(client.fx.read().chats[0].direct->pending_key.has_value());
}

TEST(DirectOutbox, AWriteWhoseChatNowHoldsAnotherConversationIsQueuedWithoutTouchingItsComposer) {
  Service service;
  Client client(service, 2);
  // The write is on its way when the list is rebuilt: chat 0 now holds the
  // second conversation.
  service.chats.fail(ChatRoute::Send, {.status = 503});
  client.enter(0, "первое");
  // Only the `direct` parts change places; the composers stay. The conversation of the message
  // being written is now at index 1, while its text was typed at index 0.
  client.update([](ChatPreview& view, ViewContext&) { std::swap(view.chats[0].direct, view.chats[1].direct); });
  client.update([](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.chats[0].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      // A text of its own makes any wrong clearing or overwriting of this composer visible in the
      // checks below.
      input.set_text("другое", ui::InputWindow{}, icx);
    });
  });
  client.settle();
  // The message is in the file and the queue all the same; the failure
  // shows under the chat that holds its conversation now.
  ASSERT_EQ(client.queued_contents(), std::vector<std::string>{"первое"});
  EXPECT_EQ(client.online().outgoing_queue, service.file_queue());
  EXPECT_EQ(client.composer(0).text(), "другое");
  EXPECT_FALSE(client.composer(0).error_text().has_value());
  EXPECT_TRUE(client.composer(1).error_text().has_value());
  // The key follows the conversation to chat 1, although nothing was ever typed into that
  // composer.
  EXPECT_EQ(client.fx.read().chats[1].direct->pending_key, std::optional(client.online().outgoing_queue.front().key));
  EXPECT_FALSE(client.fx.read().chats[0].direct->pending_key.has_value());
}

TEST(DirectOutbox, RefusalsLeaveTheTextInTheComposer) {
  Service service;
  Client client(service, 2);
  // A full outbox (100 messages of another conversation) refuses a new one.
  const AccountFilesScope scope = service.scope();
  for (int i = 0; i < 100; ++i) {
    Queued entry;
    // The entries belong to chat 1's conversation while the refused message is typed in chat 0, so
    // the limit is shown to count the whole outbox, not one conversation.
    entry.conversation = protocol::parse_dm_key(client.conversations[1]).value();
    entry.key = client_core::message_actions::random_uuid();
    entry.content = "старое " + std::to_string(i);
    entry.rejected = true;
    // Writes to the file behind the client's back. The client's queue in memory stays empty, so
    // the refusal that follows can only come from the file's content.
    ASSERT_TRUE(Mailbox::enqueue(scope, std::move(entry)).has_value());
  }
  client.enter(0, "сто первое");
  client.settle();
  EXPECT_EQ(client.composer(0).error_text(),
            std::optional<std::string>("Не удалось сохранить сообщение в очереди. Очередь заполнена. Текст сохранён "
                                       "в поле ввода. Текст остался в поле ввода."));
  EXPECT_EQ(client.composer(0).text(), "сто первое");
  EXPECT_TRUE(client.online().outgoing_queue.empty());

  // 16385 bytes: the composer refuses the text with the online limit, and
  // the queue refuses it before the outbox; 16384 go out.
  client.enter(1, std::string(16385, 'a'));
  EXPECT_EQ(client.composer(1).error_text(), std::optional<std::string>("Лимит сообщения — 16 КиБ."));
  EXPECT_TRUE(client.online().pending_queue_writes.empty());
  // Calls the queue directly to get past the composer's own length check, which would otherwise
  // stop this text first.
  client.update([&](ChatPreview& view, ViewContext& cx) {
    client_core::dm::OutgoingMessage message;
    message.content = std::string(16385, 'a');
    direct_chats::queue_direct_message(view, 1, protocol::parse_dm_key(client.conversations[1]).value(),
                                       std::move(message), cx);
  });
  EXPECT_EQ(client.composer(1).error_text(), std::optional<std::string>("Неверный диалог или текст сообщения"));
  EXPECT_TRUE(client.online().pending_queue_writes.empty());
  // Takes one old entry out, 100 down to 99, so that the next message has room. Without this the
  // 16384-byte text would be refused for a full outbox, not judged by its length.
  ASSERT_TRUE(Mailbox::finish_send(scope, service.file_queue().front().key, false).has_value());
  // Exactly 16 × 1024 one-byte characters, the largest text that passes. The old entries remain in
  // the file afterwards, so this test does not compare it with the queue in memory.
  client.enter(1, std::string(16384, 'a'));
  client.run_until([](const OnlineState& s) { return s.outgoing_queue.empty() && !s.sending_key && s.pending_queue_writes.empty(); },
                   "the long message to go");
  EXPECT_EQ(service.chats.messages(client.conversations[1]).size(), 1U);

}

TEST(DirectOutbox, AMessageQueuedDuring503sGoesOutAfterARestartWithItsKey) {
  Service service;
  // The first 503 answers the Enter, the second the explicit resume. The next send, made by the
  // restarted client, succeeds.
  service.chats.fail(ChatRoute::Send, {.status = 503, .times = 2});
  Uuid key;
  std::vector<std::string> conversations;
  {
    // The inner block destroys this client before the next one starts. Only the Service, with its
    // folder and stored messages, carries over, so the key and conversations are copied out.
    Client before(service, 1);
    conversations = before.conversations;
    before.enter(0, "после перезапуска");
    before.settle();
    before.update([](ChatPreview& view, ViewContext& cx) { direct_chats::resume_direct_work(view, cx); });
    before.settle();
    ASSERT_EQ(before.online().outgoing_queue.size(), 1U);
    key = before.online().outgoing_queue.front().key;
  }
  EXPECT_EQ(service.chats.message_count(), 0U);

  // The session starts again: its outbox is read and sending resumes.
  Client after(service, 0, false);
  after.update([&](ChatPreview& view, ViewContext& cx) {
    start_session_files_load(view, cx, SessionFilesLocation{.account_folder = service.scope().folder, .session_name = ""});
  });
  // `account_files` is part of the condition because the queue also starts out empty. Without it
  // the wait would end before the outbox had been read.
  after.run_until([](const OnlineState& s) { return s.account_files && s.outgoing_queue.empty() && !s.sending_key; },
                  "the restored message to go");
  const auto stored = service.chats.messages(conversations[0]);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].client_message_id, key.to_string());
  EXPECT_TRUE(service.file_queue().empty());
  EXPECT_FALSE(after.online().status_message.has_value());
}

TEST(DirectOutbox, AnOutboxThatDoesNotReadIsReportedAndKept) {
  Service service;
  Client client(service, 1, false);
  const AccountFilesScope scope = service.scope();
  // Nothing has been queued yet, so the test makes the folder itself before it writes the file.
  std::filesystem::create_directories(scope.folder);
  {
    std::FILE* file = std::fopen(AccountFiles::mailbox_path(scope).c_str(), "wb");
    std::fputs("not protected", file);
    std::fclose(file);
  }
  client.update([&](ChatPreview& view, ViewContext& cx) {
    start_session_files_load(view, cx, SessionFilesLocation{.account_folder = scope.folder, .session_name = ""});
  });
  // The scope is set even though the outbox could not be read, so its presence means the load has
  // finished, not that it succeeded.
  client.run_until([](const OnlineState& s) { return s.account_files.has_value(); }, "the session files");
  EXPECT_EQ(client.online().status_message, std::optional<std::string>("Не удалось открыть локальную очередь сообщений."));
  EXPECT_TRUE(client.online().outgoing_queue.empty());
  EXPECT_TRUE(std::filesystem::exists(AccountFiles::mailbox_path(scope)));
}

TEST(DeliveryCalendar, MonthButtonsMoveTheShownMonthOnlyOnACalendarPage) {
  using namespace std::chrono;
  struct Case {
    SendModePage page;
    year_month_day shown;
    int direction;
    year_month_day expected;
  };
  // A date that none of the rows can produce by moving a month, so an unchanged value cannot be
  // mistaken for a computed one.
  const year_month_day untouched = 2000y / 1 / 1;
  // The rows cover both year changes and days the new month lacks: 31 January 2027 plus one month
  // becomes 28 February, and 31 March 2028 minus one becomes 29 February because 2028 is a leap
  // year.
  const Case cases[] = {
      {SendModePage::DeliveryCalendar, 2027y / January / 15, -1, 2026y / December / 15},
      {SendModePage::DeliveryCalendar, 2026y / December / 1, 1, 2027y / January / 1},
      {SendModePage::ScheduledDateDialog, 2027y / January / 31, 1, 2027y / February / 28},
      {SendModePage::ScheduledDateDialog, 2028y / March / 31, -1, 2028y / February / 29},
      {SendModePage::Closed, 2027y / January / 15, -1, untouched},
      {SendModePage::Main, 2027y / January / 15, 1, untouched},
  };
  Service service;
  Client client(service, 0, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.page) << " " << c.direction);
    client.update([&](ChatPreview& view, ViewContext& cx) {
      view.message_tools->send_mode_page = c.page;
      // Differs from `c.shown` on purpose: the new month has to be worked out from the date passed
      // in, not from the one stored here.
      view.message_tools->delivery_month = untouched;
      direct_chats::move_delivery_month(view, c.shown, c.direction, cx);
    });
    EXPECT_EQ(client.fx.read().message_tools->delivery_month, c.expected);
  }
  // Without the message tools nothing happens either.
  client.update([](ChatPreview& view, ViewContext& cx) {
    // No expectation follows, since the state that could change is gone. The test passes if the
    // call returns without touching the missing tools.
    view.message_tools.reset();
    direct_chats::move_delivery_month(view, 2027y / January / 15, -1, cx);
  });
}

TEST(DirectOutboxStress, ManyEntersInSeveralChatsAreEachStoredOnce) {
  // Keeps the processor loaded for the whole test, so the timing between client and server threads
  // varies more than on an idle machine.
  veska::testing::BusyCores busy;
  Service service;
  Client client(service, 3);
  // The fixed seed gives the same list of faults on each run; only the thread timing differs.
  std::mt19937 random(20261218);
  // Random delays, 503s, drops and drops after storing, scripted up front.
  for (int i = 0; i < 40; ++i) {
    switch (random() % 4) {
      case 0:
        service.chats.fail(ChatRoute::Send,
                           {.kind = ChatFault::Kind::Delay, .delay = std::chrono::milliseconds(random() % 20)});
        break;
      case 1: service.chats.fail(ChatRoute::Send, {.status = 503}); break;
      case 2: service.chats.fail(ChatRoute::Send, {.kind = ChatFault::Kind::Drop}); break;
      // Here the message is stored but the reply is lost. The client has to send it again, and
      // only the unchanged client id lets the service avoid a second copy.
      default: service.chats.fail(ChatRoute::Send, {.kind = ChatFault::Kind::DropAfter}); break;
    }
  }
  constexpr int k_messages = 60;
  std::vector<std::string> texts;
  for (int i = 0; i < k_messages; ++i) {
    const std::size_t chat = static_cast<std::size_t>(i) % 3;
    texts.push_back("сообщение " + std::to_string(i));
    client.enter(chat, texts.back());
    // Waits for the write but not for the send, so later presses overlap with sends and failures
    // still under way.
    client.run_until([](const OnlineState& s) { return s.pending_queue_writes.empty(); }, "the outbox write");
    // Runs after messages 9, 19 and so on up to 59. It restarts sending when an earlier fault has
    // left messages waiting.
    if (i % 10 == 9)
      client.update([](ChatPreview& view, ViewContext& cx) { direct_chats::resume_direct_work(view, cx); });
    // The file and the memory are compared only with no send in flight, since a send that is just
    // finishing updates both and they might be caught between the two steps.
    if (!client.online().sending_key) {
      EXPECT_EQ(client.online().outgoing_queue, service.file_queue());
    }
  }
  // The upkeep's resumes until everything went.
  testing::wait_real(
      [&] {
        client.fx.platform->run_until_idle();
        const OnlineState& s = client.online();
        // Resumes only when sending has stopped with messages left. The scripted faults are
        // limited to 40, so repeated attempts get past them in the end.
        if (!s.sending_key && !s.outgoing_queue.empty()) {
          client.update([](ChatPreview& view, ViewContext& cx) { direct_chats::resume_direct_work(view, cx); });
        }
        return s.outgoing_queue.empty() && !s.sending_key;
      },
      "the queue to drain");
  const auto stored = service.stored(client.conversations);
  // The texts are all different, so 60 keys mean that each arrived at least once. The length check
  // in the loop below adds that none arrived twice.
  ASSERT_EQ(stored.size(), texts.size());
  for (int i = 0; i < k_messages; ++i) {
    const auto found = stored.find(texts[static_cast<std::size_t>(i)]);
    ASSERT_NE(found, stored.end()) << texts[static_cast<std::size_t>(i)];
    ASSERT_EQ(found->second.size(), 1U) << texts[static_cast<std::size_t>(i)];
    // Uses the same i % 3 as the sending loop: message 7 was typed in chat 1 and must be in that
    // conversation.
    EXPECT_EQ(found->second[0].conversation, client.conversations[static_cast<std::size_t>(i) % 3]);
  }
  EXPECT_EQ(client.online().outgoing_queue, service.file_queue());
}

}  // namespace direct_outbox_test
}  // namespace
}  // namespace veska::desktop::chat_preview
