// Deleting and restoring a community against the loopback service: the
// e-mail way from the first code to the countdown and back, the proof each
// way sends, the error texts, and answers that come late or carry an older
// revision.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/base/log.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_lifecycle_test {

using namespace room_screen;
using client_core::ClientError;
using Fake = veska::testing::FakeChatService;
using Route = Fake::CommunityRoute;
namespace cv = community_view;

/// The signed-in owner of "Клуб" on a server offering the lifecycle steps.
struct Owner {
  RoomScreen screen{{"messages.batch_details", "communities", "community.lifecycle"}};
  // The community and the account are put into the service before signing in, so what the client
  // loads at sign-in already holds both. The profile's e-mail, password and authenticator flags
  // decide which proof the dialog offers, and each test picks its case through them.
  explicit Owner(Fake::ProfileRecord profile) {
    screen.service.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
    screen.service.set_profile(std::move(profile));
    screen.sign_in();
  }
  void open(LifecycleAction action) {
    // Over the community's information, where its tiles open the dialog.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The information dialog replaces whatever is open, then the lifecycle dialog is stacked
      // over it (third argument false). That lower card matters: it is what comes to the front
      // again once a deletion succeeds.
      open_community_form(v, cv::Info{CommunityTarget::guild(screen.community())}, true, cx);
      open_community_form(v, cv::Lifecycle{screen.community(), action}, false, cx);
    });
    // The dialog is busy until the account's confirmation methods are known. Waiting here means
    // that the tests read the method fields and type only after that answer.
    screen.wait_view([](const ChatPreview& v) { return !v.profile_stack.top_form()->lifecycle->busy; }, "the methods",
                     &*screen.window);
  }
  // Dereferences both the front form and its lifecycle part, so call it only while a lifecycle
  // dialog is in front. The reference points into the live view, so it follows later updates.
  [[nodiscard]] const LifecycleConfirmation& state() const { return *screen.read().profile_stack.top_form()->lifecycle; }
  // Replaces the field's whole content instead of appending, which lets one dialog take several
  // codes in a row. The assertion leaves this helper only; the calling test goes on after a
  // failure.
  void type(CommunityFormField tag, std::string_view text) {
    const CommunityTextField* field = screen.read().profile_stack.top_form()->field(tag);
    ASSERT_NE(field, nullptr);
    set_input_text(*screen.app, field->input, text);
  }
  // Searches the text dump of the window, which holds element ids as well as labels. A pattern
  // with its own quotes, such as "\"Получить код\"", matches a complete label and not a part of a
  // longer one.
  [[nodiscard]] bool shows(std::string_view text) const {
    return screen.window->dump().find(std::string(text)) != std::string::npos;
  }
  /// The body the front dialog would send now (none: nothing to send).
  [[nodiscard]] std::optional<std::string> proof() const {
    // Built anew on each call and not sent, so moving the body out of it leaves the dialog
    // untouched.
    auto built = lifecycle_proof(*screen.read().profile_stack.top_form(), *screen.app);
    if (!built) return std::nullopt;
    return built->take_body();
  }
};

/// Every record written meanwhile, at every level, from every thread.
class CapturedLog {
 public:
  // The old level is saved in the initializer list, before the body lowers it to Trace. The sink
  // captures its own shared pointer to the records, so a thread still inside the sink keeps them
  // alive even if this object is gone.
  CapturedLog() : m_level(log::min_level()) {
    log::set_min_level(log::Level::Trace);
    m_previous = log::set_sink([records = m_records](const log::Record& record) {
      const std::lock_guard lock(records->mutex);
      // Tag and text become one owned line: a search covers both, and nothing refers to the record
      // after the sink returns.
      records->lines.push_back(std::string(record.tag) + " " + std::string(record.text));
    });
  }
  // A copy would put the previous sink and level back a second time when destroyed.
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  // Sink and level are global to the program, so both are put back for the tests that run
  // afterwards.
  ~CapturedLog() {
    log::set_sink(std::move(m_previous));
    log::set_min_level(m_level);
  }
  /// The first record holding `text`; empty when none does.
  [[nodiscard]] std::string holding(std::string_view text) const {
    // Other threads may still be logging, hence the lock. The line is returned by value because a
    // reference into the vector would not be protected once the lock is released.
    const std::lock_guard lock(m_records->mutex);
    for (const std::string& line : m_records->lines) {
      if (line.find(text) != std::string::npos) return line;
    }
    return {};
  }

 private:
  // The mutex lives beside the lines it guards, so whoever shares the records shares the lock too.
  struct Records {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Records> m_records = std::make_shared<Records>();
  log::Sink m_previous;
  log::Level m_level;
};

TEST(CommunityLifecycle, AMailedCodeSchedulesTheDeletionAndAnotherRestores) {
  // Declared before the owner: sign-in is captured as well, and since locals are destroyed in
  // reverse order the capture outlasts the screen.
  const CapturedLog captured;
  Owner owner({.username = "alexey", .first_name = "Алексей", .last_name = "", .email = "a@example.invalid",
               .has_password = true, .totp_enabled = false});
  owner.open(LifecycleAction::Delete);
  EXPECT_EQ(owner.state().has_email, EmailPresence::Yes);
  ASSERT_TRUE(owner.state().use_email) << "mail only: the e-mail way at once";
  EXPECT_TRUE(owner.shows("\"Получить код\""));
  EXPECT_FALSE(owner.shows("guild-lifecycle-code")) << "no code field before a code was mailed";

  // Presses the drawn button, so the request takes the user's path. The challenge that arrives
  // names this mailed code and must come back in the confirming body, here as "lifecycle-1".
  ASSERT_TRUE(desktop::testing::click_element(*owner.screen.window, "guild-lifecycle-send-email"));
  owner.screen.wait_view([](const ChatPreview& v) { return v.profile_stack.top_form()->lifecycle->challenge.has_value(); },
                         "the mailed code", &*owner.screen.window);
  EXPECT_TRUE(owner.shows("Код отправлен на почту аккаунта."));
  EXPECT_TRUE(owner.shows("Повторить через ")) << owner.screen.window->dump();
  owner.type(CommunityFormField::Code, Fake::k_lifecycle_code);
  owner.screen.update([](ChatPreview& v, ViewContext& cx) { submit_community_form(v, cx); });
  // Waits on the community entry and not on the dialog, because the dialog closes when the
  // deletion is accepted.
  owner.screen.wait_view([&](const ChatPreview& v) { return v.communities[owner.screen.community()].pending_deletion(); },
                         "the deletion", &*owner.screen.window);
  // The lifecycle card is gone and the information card beneath it is in front again. Index 0 is
  // the owner's single community.
  EXPECT_EQ(owner.screen.read().profile_stack.top_form()->view, CommunityView(cv::Info{CommunityTarget::guild(0)}));
  EXPECT_TRUE(owner.shows("Сервер удалён"));
  // Seven days are 10080 minutes. As soon as part of the first minute has passed, 10079 whole
  // minutes are left, which is 6 * 1440 + 23 * 60 + 59, so either text is right depending on how
  // long the test took.
  EXPECT_TRUE(owner.shows("До полного удаления 6 д. 23 ч. 59 мин.") || owner.shows("До полного удаления 7 д. 00 ч. 00 мин."))
      << owner.screen.window->dump();
  // One body means the confirmation was sent once. The service records the step's name, a space
  // and the JSON; a password that was not typed is sent as null, not left out.
  ASSERT_EQ(owner.screen.service.lifecycle_bodies().size(), 1U);
  EXPECT_EQ(owner.screen.service.lifecycle_bodies()[0],
            R"(delete {"method":"email","challenge":"lifecycle-1","code":"123456","password":null})");

  // "Восстановить" opens the restore dialog over the card.
  ASSERT_TRUE(desktop::testing::click_element(*owner.screen.window, "pending-guild-action"));
  // The click opens the restore dialog without Owner::open, so the wait for the methods is
  // repeated here.
  owner.screen.wait_view([](const ChatPreview& v) { return !v.profile_stack.top_form()->lifecycle->busy; },
                         "the methods", &*owner.screen.window);
  ASSERT_TRUE(desktop::testing::click_element(*owner.screen.window, "guild-lifecycle-send-email"));
  owner.screen.wait_view([](const ChatPreview& v) { return v.profile_stack.top_form()->lifecycle->challenge.has_value(); },
                         "the second code", &*owner.screen.window);
  owner.type(CommunityFormField::Code, Fake::k_lifecycle_code);
  // The deletion went through the general submit_community_form; calling the confirming function
  // directly covers the other entry to the same step.
  owner.screen.update([](ChatPreview& v, ViewContext& cx) { confirm_community_lifecycle(v, cx); });
  owner.screen.wait_view([&](const ChatPreview& v) { return !v.communities[owner.screen.community()].pending_deletion(); },
                         "the restore", &*owner.screen.window);
  // Asks the service's own list, so the restore is shown to have reached it and not just the
  // client's copy.
  EXPECT_FALSE(owner.screen.service.listed_communities().at(0).delete_at_ms.has_value());
  // An empty result means no record matched. Since capture runs at Trace, even the most detailed
  // records are searched for the code.
  EXPECT_EQ(captured.holding(Fake::k_lifecycle_code), "") << "the code reached the log";
  EXPECT_EQ(captured.holding(R"("method":)"), "") << "a lifecycle body reached the log";
}

TEST(CommunityLifecycle, AMailCooldownOnlyRestartsTheWait) {
  Owner owner({.username = "alexey", .first_name = "Алексей", .last_name = "", .email = "a@example.invalid",
               .has_password = true, .totp_enabled = false});
  owner.open(LifecycleAction::Delete);
  owner.screen.update([](ChatPreview& v, ViewContext& cx) {
    // The deadline comes from the runtime's own clock, the one the wait is measured with, so the
    // drawn text can be compared with exactly 30 seconds.
    const quirn::Instant now = v.online->runtime->clock()->now();
    // The refusal is handed straight to the function that takes the answer, with no request made.
    // It carries the current epoch and the front dialog's operation id, so it counts as the answer
    // to this dialog.
    apply_lifecycle_email_code(v, std::unexpected(ClientError::mail_cooldown(now + std::chrono::seconds(30))),
                               v.online->community_sync->communities_epoch, v.profile_stack.top_form()->operation_id,
                               cx);
  });
  // A cooldown is not shown as an error and brings no challenge; the countdown on the button is
  // its single visible effect.
  EXPECT_EQ(owner.screen.read().profile_stack.top()->error, std::nullopt);
  EXPECT_FALSE(owner.state().challenge.has_value());
  // The update changed the state; the window is drawn again before its dump is searched.
  owner.screen.window->draw();
  EXPECT_TRUE(owner.shows("Повторить через 30 с")) << owner.screen.window->dump();
  (void)desktop::testing::click_element(*owner.screen.window, "guild-lifecycle-send-email");
  // The click above may find nothing to press, so its result is ignored and the sending function
  // is called directly: it has to respect the wait by itself.
  owner.screen.update([](ChatPreview& v, ViewContext& cx) { send_lifecycle_email_code(v, cx); });
  EXPECT_FALSE(owner.state().busy) << "no code is asked for while the wait lasts";
  // Lets any queued request reach the service first; otherwise a count of zero would prove
  // nothing.
  owner.screen.platform->run_until_idle();
  EXPECT_EQ(owner.screen.service.community_requests(Route::LifecycleCode), 0U);
}

TEST(CommunityLifecycle, TheProofEachWaySends) {
  Owner owner({.username = "alexey", .first_name = "Алексей", .last_name = "", .email = "a@example.invalid",
               .has_password = true, .totp_enabled = true});
  owner.open(LifecycleAction::Delete);
  ASSERT_FALSE(owner.state().use_email) << "with an authenticator it comes first";
  EXPECT_TRUE(owner.shows("\"Подтвердить паролем и почтой\""));
  struct Case {
    const char* code;
    std::optional<std::string> body;
  };
  // A code is exactly six ASCII digits, taken as text: "012345" keeps its leading zero, and spaces
  // are refused instead of trimmed. The last case is six digit characters in twelve bytes, so
  // neither counting characters nor a Unicode digit test would be enough to refuse it.
  const Case codes[] = {
      {"123456", R"({"method":"authenticator","code":"123456"})"},
      {"012345", R"({"method":"authenticator","code":"012345"})"},
      {" 12345", std::nullopt},
      {"12345 ", std::nullopt},
      {"1234567", std::nullopt},
      {"12345", std::nullopt},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", std::nullopt},  // Arabic-Indic digits
  };
  for (const Case& c : codes) {
    SCOPED_TRACE(c.code);
    owner.type(CommunityFormField::Code, c.code);
    EXPECT_EQ(owner.proof(), c.body);
  }
  // Switching to the mail clears the code; the password goes with it.
  owner.screen.update([](ChatPreview& v, ViewContext& cx) {
    // The challenge is planted by hand, as if a code had been mailed earlier. With it present, the
    // empty proof that follows can come only from the cleared code field.
    v.profile_stack.top_form()->lifecycle->challenge = "lifecycle-7";
    switch_lifecycle_method(v, cx);
  });
  EXPECT_TRUE(owner.state().use_email);
  EXPECT_EQ(owner.proof(), std::nullopt) << "the typed code went with the switch";
  owner.type(CommunityFormField::Code, "654321");
  owner.type(CommunityFormField::Password, "секрет");
  EXPECT_EQ(owner.proof(), R"({"method":"email","challenge":"lifecycle-7","code":"654321","password":"секрет"})");
  // And back: the challenge stays for the next time.
  owner.screen.update([](ChatPreview& v, ViewContext& cx) { switch_lifecycle_method(v, cx); });
  EXPECT_EQ(owner.state().challenge, std::optional<std::string>("lifecycle-7"));

  // Neither e-mail nor authenticator: the password alone.
  Owner plain({.username = "alexey", .first_name = "Алексей", .last_name = "", .email = "",
               .has_password = true, .totp_enabled = false});
  plain.open(LifecycleAction::Delete);
  EXPECT_TRUE(plain.shows("Подтверждение паролем"));
  // An empty password gives nothing to send, not a body with an empty string.
  EXPECT_EQ(plain.proof(), std::nullopt);
  plain.type(CommunityFormField::Password, Fake::k_lifecycle_password);
  EXPECT_EQ(plain.proof(), R"({"method":"password","password":")" + std::string(Fake::k_lifecycle_password) + R"("})");
}

TEST(CommunityLifecycle, ErrorTexts) {
  struct Case {
    ClientError error;
    std::string_view text;
  };
  // The shared text for statuses that have no line of their own: 402, 405, 428 and 500 in this
  // table.
  constexpr std::string_view k_again = "Действие временно недоступно. Попробуйте ещё раз.";
  // 400 and 401 share one text that does not tell whether the code or the password was wrong. The
  // last case carries no status at all and reads as a connection problem.
  const Case cases[] = {
      {ClientError::status(400), "Код или пароль не подошёл. Проверьте данные и попробуйте ещё раз."},
      {ClientError::status(401), "Код или пароль не подошёл. Проверьте данные и попробуйте ещё раз."},
      {ClientError::status(402), k_again},
      {ClientError::status(403), "Этот способ подтверждения недоступен для аккаунта."},
      {ClientError::status(404), "Сервер недоступен или права владельца изменились."},
      {ClientError::status(405), k_again},
      {ClientError::status(409), "Состояние сервера изменилось. Откройте его профиль снова."},
      {ClientError::status(428), k_again},
      {ClientError::status(429), "Слишком много попыток. Повторите через минуту."},
      {ClientError::status(500), k_again},
      {ClientError::response_too_large(), "Нет связи с Veska. Проверьте подключение и попробуйте ещё раз."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(lifecycle_error_text(c.error), c.text);
  }
}

TEST(CommunityLifecycle, AWrongCodeShowsItsLineAndLateOrOlderAnswers) {
  Owner owner({.username = "alexey", .first_name = "Алексей", .last_name = "", .email = "",
               .has_password = true, .totp_enabled = true});
  owner.open(LifecycleAction::Delete);
  // Well formed, so it is sent, but it differs from the code the service accepts; the refusal
  // therefore comes from the service and not from the local format rule.
  owner.type(CommunityFormField::Code, "111111");
  owner.screen.update([](ChatPreview& v, ViewContext& cx) { confirm_community_lifecycle(v, cx); });
  owner.screen.wait_view([](const ChatPreview& v) { return !v.profile_stack.top_form()->lifecycle->busy; },
                         "the refusal", &*owner.screen.window);
  EXPECT_EQ(owner.screen.read().profile_stack.top()->error,
            std::optional<std::string>("Код или пароль не подошёл. Проверьте данные и попробуйте ещё раз."));
  // A refused attempt is recorded as well, so the first entry is this one.
  const std::string body = owner.screen.service.lifecycle_bodies().at(0);
  EXPECT_EQ(body, R"(delete {"method":"authenticator","code":"111111"})");

  // An answer after the dialog closed still updates the community; one with
  // an older revision than the entry's changes nothing.
  const protocol::Uuid id = owner.screen.read().communities[0].community_id;
  // Read while the dialog is still open, as a request started from it would have done; the answers
  // below then arrive with a matching epoch after every dialog has closed.
  const std::uint64_t epoch = owner.screen.read().online->community_sync->communities_epoch;
  owner.screen.update([&](ChatPreview& v, ViewContext& cx) {
    close_community_forms(v, cx);
    const std::uint64_t stored = v.communities[0].revision;
    // The state pairs the deletion time in milliseconds with the revision it belongs to. Both
    // answers carry the same time, so the revision alone decides which one is applied.
    client_core::communities::GuildLifecycleState old{1'900'000'000'000, *protocol::Position::create(0)};
    apply_lifecycle_result(v, old, epoch, protocol::Uuid{}, 0, id, cx);
    EXPECT_FALSE(v.communities[0].deletion_at.has_value()) << "revision 0 is older than " << stored;
    // One above the stored revision is the smallest newer one. The entry takes the deletion time
    // from it although no dialog is left to receive the answer.
    client_core::communities::GuildLifecycleState late{
        1'900'000'000'000, *protocol::Position::create(static_cast<std::int64_t>(stored) + 1)};
    apply_lifecycle_result(v, late, epoch, protocol::Uuid{}, 0, id, cx);
    EXPECT_EQ(v.communities[0].deletion_at, std::optional<std::int64_t>(1'900'000'000'000));
    EXPECT_TRUE(v.profile_stack.cards.empty()) << "a late answer opens nothing";
  });
}

}  // namespace community_lifecycle_test
}  // namespace
}  // namespace veska::desktop::chat_preview
