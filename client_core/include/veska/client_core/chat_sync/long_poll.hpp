#pragma once

/// The interface long poll: POST /api/v1/chat/ui/wait with what the
/// interface watches and the version of the last accepted answer, each
/// answer checked and handed to the interface as one update. It steps aside
/// while the chat socket is chosen or delivering.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::chat_sync {

inline constexpr std::chrono::seconds k_ui_wait_timeout{28};
inline constexpr std::size_t k_ui_wait_limit = 262144;
inline constexpr std::chrono::seconds k_ui_wait_first_backoff{1};
inline constexpr std::chrono::seconds k_ui_wait_max_backoff{30};

/// The body of one long-poll request: {"interest":…,"after":…}, compact.
[[nodiscard]] std::string ui_wait_body(const SyncInterest& interest, const std::optional<UiVersion>& after);

/// One long-poll request: status 200, at most 262,144 body bytes, a
/// `UiUpdate` that passes the snapshot check against `interest` and `after`.
runtime::Async<std::expected<UiUpdate, ClientError>> request_ui_update(ApiClient api, session::Session session,
                                                                       SyncInterest interest,
                                                                       std::optional<UiVersion> after);

/// The long poll of one run (see the file comment). Every answer and every
/// failure becomes one update; failures are followed by a back-off of 1, 2,
/// 4, 8, 16, then 30 s, reset by an accepted answer. Returns when the
/// interest or socket-version channel closes or the update receiver is gone.
/// Runs as a task of a runtime (its request is a task of its own).
runtime::Async<void> wait_ui_updates(ApiClient api, InterestWatch::Receiver interest,
                                     SocketVersionWatch::Receiver socket_version, session::Session session,
                                     UpdateChannel::Sender updates);

}  // namespace veska::client_core::chat_sync
