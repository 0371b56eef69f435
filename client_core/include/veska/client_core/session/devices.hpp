#pragma once

/// The account's signed-in devices, page by page, and ending one of them.

#include <expected>
#include <optional>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/session_records.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::session {

struct SessionPage {
  std::vector<SessionEntry> sessions;
  std::optional<Uuid> next;  ///< none on the last page

  static const json::RecordDesc& json_record();
  friend bool operator==(const SessionPage&, const SessionPage&) = default;
};

/// One page, after the cursor when one is given.
runtime::Async<std::expected<SessionPage, ClientError>> list_sessions(ApiClient api, Session session,
                                                                      std::optional<Uuid> after);
runtime::Async<std::expected<void, ClientError>> revoke_session(ApiClient api, Session session, Uuid session_id);

}  // namespace veska::client_core::session
