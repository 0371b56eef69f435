/*
 * Brings a saved login back to life and ends a session. Restoring runs from the credential entry
 * through the parsed session and a fresh probe of the server to a check of the session itself, and
 * stops at the first step that fails. The token goes out only after the probe has succeeded.
 * Signing out is separate and can wait for a store to close first.
 */
#include "session/endpoint_call.hpp"
#include "veska/client_core/session/restore.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/client_core/session/saved_records.hpp"

namespace veska::client_core::session {

namespace {

constexpr std::size_t k_session_answer_limit = 8192;

// The four ids must match exactly, while the expiry may stay or move later. With a saved expiry of
// 1000, an answer of 1000 or 2000 passes and 999 does not.
bool same_session(const Identity& saved, const Identity& answer) {
  return saved.account_id == answer.account_id && saved.authority_id == answer.authority_id &&
         saved.installation_id == answer.installation_id && saved.session_id == answer.session_id &&
         answer.expires_at >= saved.expires_at;
}

}  // namespace

runtime::Async<RestoreOutcome> restore_session(Connection connection, runtime::JoinHandle<CredentialRead> saved_entry,
                                               ApiClient api) {
  auto finished = co_await runtime::wait(saved_entry);
  // The entry has three layers: the task that read it, the store's own result, and the optional
  // credential. Failure of either of the first two counts as unreadable; an empty optional means
  // nothing was saved.
  if (!finished) co_return RestoreOutcome{RestoreOutcome::StoreUnreadable{}};
  CredentialRead entry = std::move(*finished);
  if (!entry) co_return RestoreOutcome{RestoreOutcome::StoreUnreadable{}};
  if (!entry->has_value()) co_return RestoreOutcome{RestoreOutcome::NothingSaved{}};
  StoredCredential credential = std::move(**entry);
  // Kept apart from the credential because each outcome from here on, failed or restored, hands
  // the name back.
  std::string user_name = credential.user_name;

  auto session = read_saved_login(connection, credential.user_name, credential.secret.view());
  // Wiped before the result is examined and before the next await, so this copy does not stay in
  // memory during the network calls, whether or not the login could be read.
  credential.secret.wipe();
  if (!session) co_return RestoreOutcome{RestoreOutcome::Failed{std::move(session).error(), std::move(user_name)}};

  // The server must still be the same installation before the token goes to it.
  auto probed = co_await revalidate_connection(api, connection);
  if (!probed) co_return RestoreOutcome{RestoreOutcome::Failed{std::move(probed).error(), std::move(user_name)}};

  // The session is passed as a copy, since the original is moved into the outcome below.
  auto checked = co_await check_session(api, *session);
  if (!checked) co_return RestoreOutcome{RestoreOutcome::Failed{std::move(checked).error(), std::move(user_name)}};
  co_return RestoreOutcome{RestoreOutcome::Restored{std::move(*session), std::move(user_name)}};
}

runtime::Async<std::expected<void, ClientError>> check_session(ApiClient api, Session session) {
  endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/session",
                      .headers = {HttpHeader{"x-veska-session-refresh", "1"}}, .limit = k_session_answer_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto answer, co_await endpoint::fetch_json<Identity>(api, session, std::move(call)));
  // Any mismatch gives this same error, including a different account or an earlier expiry.
  if (!same_session(session.identity(), answer)) co_return std::unexpected(ClientError::different_installation());
  co_return std::expected<void, ClientError>();
}

runtime::Async<std::expected<void, ClientError>> sign_out(ApiClient api, Session session) {
  endpoint::Call call{.method = HttpMethod::Delete, .path = "/api/v1/session"};
  // `fetch_status` rather than `send_write`, which would turn the 401 accepted below into an
  // error.
  VESKA_CO_ASSIGN_OR_RETURN(const std::uint16_t status,
                            co_await endpoint::fetch_status(std::move(api), std::move(session), std::move(call)));
  // A 401 means the server no longer knows the session: it is gone either way.
  if (status != 204 && status != 401) co_return std::unexpected(ClientError::status(status));
  co_return std::expected<void, ClientError>();
}

// The sign-out request starts only once the store close has finished, and it runs even when that
// close reports false. The two results are reported separately, and the sign-out's error is
// reduced to a yes or no. The shared pointer keeps the session alive during the wait; it must not
// be null.
runtime::Async<SignOutResult> finish_sign_out(runtime::Async<bool> store_close, ApiClient api,
                                              std::shared_ptr<const Session> session) {
  const bool closed = co_await std::move(store_close);
  const auto signed_out = co_await sign_out(std::move(api), *session);
  co_return SignOutResult{closed, signed_out.has_value()};
}

}  // namespace veska::client_core::session
