// The session results against the loopback service and the in-memory
// credential store: a new session saved and installed, and a sign-out
// settled here and on the server.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "sign_in_form_support.hpp"
#include "veska/desktop/chat_preview/resume.hpp"
#include "veska/desktop/chat_preview/session_vault.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::FakeCredentialStore;
using testing::ChainFixture;

// The store entry under which this fixture's sign-in is saved: the shared prefix, then a key made
// from the installations folder and the connection. It depends on the bound server, so it is
// worked out per fixture and not kept as a constant.
std::string target_of(const ChainFixture& fx) {
  return std::string(k_session_target_prefix) + session_key(fx.folders.installations(), fx.connection()).value();
}

// Builds a session as if the server had just issued it, attached to the fixture's own connection.
// Only the token varies between calls on one fixture, so the length of the saved record depends on
// the token alone.
client_core::session::Session issued(const ChainFixture& fx, std::string token) {
  client_core::session::IssuedSession session;
  session.token = veska::Secret(std::move(token));
  const auto conn = fx.connection();
  // The fixed session id turns up again as the stored user name and in the name of the marker
  // file, which is how the tests recognise this session.
  session.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(), conn.info.installation_id,
                                           conn.info.installation_id,
                                           protocol::Uuid::parse(testing::k_session_id).value(), 100};
  return client_core::session::attach_session(conn, std::move(session)).value();
}

/// A token that makes the saved sign-in exactly `size` bytes long.
std::string token_for_record_of(const ChainFixture& fx, std::size_t size) {
  // Measures the record with a token of one character, then makes up the difference. If that
  // record took 400 bytes, a size of 600 would need 600 - 400 + 1 = 201 characters. The size asked
  // for must not be below the measured one, or the unsigned subtraction wraps.
  const std::size_t one = client_core::session::SavedLogin::serialize(issued(fx, "t")).value().expose().size();
  return std::string(size - one + 1, 't');
}

/// Bound, on the sign-in screen, nothing saved.
void open_bound(ChainFixture& fx) {
  // The origin is written before the view opens, so the start already has a server to bind to.
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.begin();
  // Epoch 1 with no sign-in in flight is the baseline the tests count from; an installed session
  // then shows as epoch 2.
  fx.run_until([](const OnlineState& s) { return s.session_epoch == 1 && !s.sign_in_in_flight; });
}

// Sizes on both sides of the store's limit of 2,560 bytes. A save that the store refuses does not
// cost the user the session: it is installed all the same, with a notice that it was not saved.
TEST(SessionResults, AnIssuedSessionIsSavedThenInstalled) {
  const struct {
    const char* name;
    std::size_t record_size;
    bool saved;
  } cases[] = {
      {"saved", 600, true},
      {"the largest secret the store takes", 2560, true},
      {"a secret one byte over", 2561, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    open_bound(fx);
    // The token is sized anew for each fixture, because the record is serialized from that
    // fixture's own connection.
    auto session = issued(fx, token_for_record_of(fx, c.record_size));
    const std::string record(client_core::session::SavedLogin::serialize(session).value().expose());
    // Checks the premise of the case: without the exact size, the rows for 2,560 and 2,561 bytes
    // would not test the limit.
    ASSERT_EQ(record.size(), c.record_size);
    fx.update([&](ChatPreview& view, ViewContext& cx) { online::accept_issued_session(view, cx, session); });
    EXPECT_EQ(fx.online().session, nullptr);  // not before the vault answered
    fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
    const auto notice = c.saved ? std::nullopt : std::optional<std::string>(k_session_not_saved_text);
    EXPECT_EQ(fx.online().sign_in_message, notice);
    EXPECT_EQ(fx.online().session_epoch, 2U);
    // The store must hold the very bytes serialized before the sign-in, or nothing at all: a
    // refused secret is not cut to fit.
    EXPECT_EQ(fx.store->stored_secret(target_of(fx)), c.saved ? std::optional(record) : std::nullopt);
    EXPECT_EQ(fx.store->stored_user_name(target_of(fx)),
              c.saved ? std::optional<std::string>(testing::k_session_id) : std::nullopt);
  }
}

// A sign-in publishes presence only when the last activity is at least 120 s old or unknown: 119 s
// gives no publication, 120 s gives one. With tracking off, even 1,000 s gives none.
TEST(SessionResults, ASignInCountsAsUserActivityForPresence) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    bool tracking;
    std::optional<quirn::Duration> previous;
    int publications;
  } cases[] = {
      {"no earlier activity", true, std::nullopt, 1},
      {"119 s ago", true, 119s, 0},
      {"120 s ago", true, 120s, 1},
      {"presence not tracked", false, 1000s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainFixture fx;
    open_bound(fx);
    int publications = 0;
    quirn::Instant now{};
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      // Read in the same update that accepts the session, from the app's own clock, so the age of
      // the earlier activity is exact and the time recorded by the sign-in can be compared for
      // equality.
      now = cx.app().foreground_executor().now();
      view.presence_tracking = c.tracking;
      view.presence_active = true;
      if (c.previous) view.last_user_input = now - *c.previous;
      view.hooks.publish_presence = [&](ChatPreview&, ViewContext&) { ++publications; };
      online::accept_issued_session(view, cx, issued(fx, "token"));
    });
    // Checked without waiting for the save: the publication belongs to accepting the session, not
    // to installing it.
    EXPECT_EQ(publications, c.publications);
    fx.update([&](ChatPreview& view, ViewContext&) {
      // The sign-in is the last activity whenever presence is tracked.
      if (c.tracking) {
        EXPECT_EQ(view.last_user_input, now);
      }
      // The hook holds a reference to this round's counter, which is destroyed before the fixture
      // because it was declared after it. Clearing the hook keeps the view from calling into a
      // dead variable.
      view.hooks.publish_presence = nullptr;
    });
  }
}

// The user goes back to the sign-in screen while the save is still under way, so its result
// arrives for a sign-in that no longer counts.
TEST(SessionResults, ASaveResultAfterAReturnToSignInIsDroppedAndItsSavedSignInRemoved) {
  ChainFixture fx;
  open_bound(fx);
  const std::uint64_t handled = fx.online().results_handled;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    online::accept_issued_session(view, cx, issued(fx, "token"));
    // Both calls share one update, so the save's result cannot reach the view between them.
    online::return_to_sign_in(view, cx, std::nullopt);
  });
  // A dropped result changes nothing visible in the session, so the wait is on the counter of
  // handled results.
  fx.run_until([&](const OnlineState& s) { return s.results_handled == handled + 1; });
  EXPECT_EQ(fx.online().session, nullptr);
  EXPECT_EQ(fx.online().session_epoch, 2U);
  // The session nobody uses is closed: its marker set, its saved sign-in
  // gone, so the next start does not resume it.
  const auto marker = session_vault::account_folder(*fx.online().bound_installation) /
                      (std::string(testing::k_session_id) + ".lock");
  // The cleanup ends after the result is handled, so it is polled for. With an error code,
  // file_size does not throw while the marker is absent but returns the largest value, which is
  // not 1, and the wait goes on.
  fx.platform->run_until([&] {
    std::error_code error;
    return std::filesystem::file_size(marker, error) == 1U && !fx.store->stored_user_name(target_of(fx)).has_value();
  });
  EXPECT_EQ(fx.online().session, nullptr);
}

// Crosses the server's answer with the removal of the saved sign-in, since the notice depends on
// both. With 204 and a removal that works there is nothing to tell; a 500 alone reports just the
// server's side.
TEST(SessionResults, SignOutShowsHowItWentHereAndOnTheServer) {
  const struct {
    int server_status;
    bool removal_fails;
    std::optional<std::string_view> notice;
  } cases[] = {
      {204, false, std::nullopt},
      {500, false, "Вы вышли на этом устройстве. Сервер не подтвердил выход."},
      {401, true, k_signed_out_on_server_text},
      {500, true, "Не удалось завершить сеанс на сервере и удалить сохранённый вход на этом ПК."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_status);
    ChainFixture fx;
    fx.write_last_origin_file(fx.origin());
    fx.open_online();
    // Saved before the start, so the session under test comes from a resume and has an entry to
    // remove.
    fx.save_sign_in(target_of(fx));
    fx.begin();
    // Waits for four handled results besides the session, so the start's own work is in before the
    // sign-out begins.
    fx.run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 4; });
    fx.server->route("DELETE", "/api/v1/session", {.status = c.server_status});
    if (c.removal_fails) fx.store->set_fault(FakeCredentialStore::Operation::Remove, "locked");
    fx.update([](ChatPreview& view, ViewContext& cx) { online::sign_out(view, cx); });
    // The session goes at once, within the update; the message and the in-flight flag cover the
    // time until both outcomes are known.
    EXPECT_EQ(fx.online().session, nullptr);
    EXPECT_EQ(fx.online().sign_in_message, std::optional<std::string>("Завершаем сеанс…"));
    EXPECT_TRUE(fx.online().sign_in_in_flight);
    fx.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
    EXPECT_EQ(fx.online().sign_in_message, c.notice ? std::optional<std::string>(*c.notice) : std::nullopt);
    // The entry outlives the sign-out exactly when its removal was made to fail.
    EXPECT_EQ(fx.store->stored_user_name(target_of(fx)).has_value(), c.removal_fails);
    // One request even after a 500 or a 401: the sign-out is not repeated.
    EXPECT_EQ(fx.server->hits("DELETE", "/api/v1/session"), 1U);
    // The session's outbox is retired either way.
    const auto marker = session_vault::account_folder(*fx.online().bound_installation) /
                        (std::string(testing::k_session_id) + ".lock");
    EXPECT_EQ(std::filesystem::file_size(marker), 1U);
  }
}

TEST(SessionResults, TheInterfaceThreadNeverAsksTheCredentialStore) {
  // The start reads the saved sign-in, a sign-in writes it, a sign-out
  // reads and deletes it: each is asked from a task of the network runtime.
  const std::thread::id interface_thread = std::this_thread::get_id();
  ChainFixture fx;
  open_bound(fx);
  fx.update([&](ChatPreview& view, ViewContext& cx) { online::accept_issued_session(view, cx, issued(fx, "token")); });
  fx.run_until([](const OnlineState& s) { return s.session != nullptr; });
  // Shows that there is an entry to delete, so its absence after the sign-out means something.
  ASSERT_EQ(fx.store->stored_user_name(target_of(fx)), std::optional<std::string>(testing::k_session_id));
  fx.server->route("DELETE", "/api/v1/session", {.status = 204});
  fx.update([](ChatPreview& view, ViewContext& cx) { online::sign_out(view, cx); });
  fx.run_until([](const OnlineState& s) { return !s.sign_in_in_flight; });
  EXPECT_FALSE(fx.store->stored_user_name(target_of(fx)).has_value());
  // The exact counts give the last check its weight: four calls did reach the store, and none of
  // them came from this thread.
  EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Read), 2U);
  EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Write), 1U);
  EXPECT_EQ(fx.store->calls(FakeCredentialStore::Operation::Remove), 1U);
  EXPECT_EQ(fx.store->asked_on(interface_thread), 0U);
}

// Nothing is pumped between begin() and the checks, so the form must be gone by the time begin()
// returns, not when the resume is answered.
TEST(SessionResults, TheResumeReleasesAnOpenAccountForm) {
  testing::SignInFixture fx;
  fx.update([](ChatPreview& view, ViewContext& cx) {
    account_preview::open_account_form(view, cx, AccountFormRequest{AccountFormRequest::Register{}});
  });
  ASSERT_TRUE(static_cast<bool>(fx.read().account_form));
  fx.begin();
  EXPECT_FALSE(static_cast<bool>(fx.read().account_form));
  EXPECT_TRUE(fx.online().sign_in_in_flight);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
