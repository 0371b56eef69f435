#pragma once

/// Bringing a saved sign-in back at start-up, and ending a session on the
/// server after sign-out.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/credential_store.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::client_core::session {

/// The text shown when the credential store cannot be read.
#if defined(_WIN32)
inline constexpr std::string_view k_store_unreadable_text =
    "Windows не удалось прочитать сохранённый вход. Войдите снова.";
#else
inline constexpr std::string_view k_store_unreadable_text =
    "Не удалось прочитать сохранённый вход из связки ключей. Войдите снова.";
#endif

struct RestoreOutcome {
  struct NothingSaved {};
  struct StoreUnreadable {
    std::string_view text = k_store_unreadable_text;
  };
  /// An entry was read but the session was not restored.
  struct Failed {
    ClientError error;
    std::string user_name;
  };
  struct Restored {
    Session session;
    std::string user_name;
  };
  std::variant<NothingSaved, StoreUnreadable, Failed, Restored> outcome;
};

/// Awaits the saved-entry read, checks the record, re-probes the server and
/// asks it for the session. The restored session is the saved one: the
/// server's answer is only compared. The read is a running job (spawned by
/// the start-up chain when it starts), so it goes on while the chain does
/// other work; a read that did not finish counts as an unreadable store.
runtime::Async<RestoreOutcome> restore_session(Connection connection, runtime::JoinHandle<CredentialRead> saved_entry,
                                               ApiClient api);

/// GET /api/v1/session with x-veska-session-refresh; the answer must name the
/// same session and expire no earlier.
runtime::Async<std::expected<void, ClientError>> check_session(ApiClient api, Session session);

/// DELETE /api/v1/session: 204 and 401 both mean the session is gone.
runtime::Async<std::expected<void, ClientError>> sign_out(ApiClient api, Session session);

struct SignOutResult {
  bool store_closed = false;  ///< the close task's flag, unchanged
  bool signed_out = false;
};
/// Waits for the session-store close, then signs out; the error is dropped.
runtime::Async<SignOutResult> finish_sign_out(runtime::Async<bool> store_close, ApiClient api,
                                              std::shared_ptr<const Session> session);

}  // namespace veska::client_core::session
