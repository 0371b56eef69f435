#pragma once

/// Reading and changing who may call the account.

#include <cstddef>
#include <expected>
#include <vector>

#include "veska/client_core/dm/person.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::calls {

/// Call privacy: everyone, or nobody but the exceptions (null in place of
/// the list is refused).
struct Privacy {
  bool allow_all = false;
  std::vector<dm::PersonMatch> exceptions;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Privacy&, const Privacy&) = default;
};

inline constexpr std::size_t k_call_privacy_limit = 131072;

/// The body of a change: {"allow_all":…,"exceptions":["<id>",…]}, both
/// members always written (no exceptions: an empty array).
struct CallPrivacyUpdate {
  bool allow_all = false;
  std::vector<protocol::Uuid> exceptions;

  [[nodiscard]] std::string body() const;
  friend bool operator==(const CallPrivacyUpdate&, const CallPrivacyUpdate&) = default;
};

/// GET /api/v1/calls/privacy.
[[nodiscard]] runtime::Async<std::expected<Privacy, ClientError>> get_call_privacy(ApiClient api, session::Session session);

/// PUT /api/v1/calls/privacy: the privacy the service answers.
[[nodiscard]] runtime::Async<std::expected<Privacy, ClientError>> put_call_privacy(ApiClient api, session::Session session,
                                                                                  CallPrivacyUpdate update);

/// Reads (no update) or changes the call privacy.
[[nodiscard]] runtime::Async<std::expected<Privacy, ClientError>> call_privacy_task(
    ApiClient api, session::Session session, std::optional<CallPrivacyUpdate> update);

}  // namespace veska::client_core::calls
