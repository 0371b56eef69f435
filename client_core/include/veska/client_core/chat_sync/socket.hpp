#pragma once

/// The chat WebSocket: GET /api/v1/chat/socket on the server's base URL,
/// upgraded on a fresh connection of the API's HTTP client (its TLS and
/// host checks), numbered subscriptions from the client, `SocketUpdate`
/// messages from the server.
///
/// One reader per connection takes the messages off the stream and turns
/// each into one outcome, handed over through a channel of capacity 1; the
/// subscriptions are written on the same strand, so one read and one write
/// are in flight at most. Dropping the last handle of a connection stops
/// its reader and drops the connection without a closing handshake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/chat_sync/versions.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::chat_sync {

inline constexpr std::chrono::seconds k_socket_handshake_timeout{8};
inline constexpr std::chrono::seconds k_socket_write_timeout{8};
inline constexpr std::chrono::seconds k_pong_timeout{8};
inline constexpr std::chrono::seconds k_socket_silence{40};
inline constexpr std::chrono::seconds k_socket_first_backoff{8};
inline constexpr std::chrono::seconds k_socket_max_backoff{120};
inline constexpr std::size_t k_socket_message_limit = 262144;
inline constexpr std::size_t k_socket_write_buffer = 4096;
/// The close code that means the server refuses the session.
inline constexpr std::uint16_t k_policy_violation = 1008;

inline constexpr std::string_view k_invalid_websocket_text = "Некорректный ответ WebSocket Veska";
inline constexpr std::string_view k_invalid_event_text = "Некорректное событие Veska";
inline constexpr std::string_view k_invalid_subscription_text = "Некорректная подписка Veska";

/// What one read of the socket gives: an accepted update; nothing (the
/// connection is alive, the message carried no update); or the error that
/// ends the connection.
using SocketOutcome = std::expected<std::optional<SocketUpdate>, ClientError>;

/// Decodes and accepts one text message: InvalidResponse when it is no
/// well-formed `SocketUpdate`; Incompatible "Некорректное событие Veska"
/// for serial 0, a chat version whose digests are not 64 hexadecimal
/// digits, or neither chat nor ui.
[[nodiscard]] SocketOutcome classify_socket_text(std::string_view text);

/// True when some value of `name` (case ignored) is visible ASCII and one
/// of its comma-separated pieces, trimmed, equals `token` ignoring ASCII case.
[[nodiscard]] bool header_has_token(const std::vector<std::pair<std::string, std::string>>& headers,
                                    std::string_view name, std::string_view token);

/// The accept value that answers a handshake key: Base64 of the SHA-1 of
/// the key followed by the protocol's fixed GUID.
[[nodiscard]] std::string websocket_accept_for(std::string_view key);

/// The checks of a 101 answer's headers, in order: connection lists
/// "upgrade", upgrade lists "websocket", sec-websocket-accept (its first
/// value visible ASCII) answers `key`, no sec-websocket-extensions, no
/// sec-websocket-protocol.
[[nodiscard]] bool upgrade_answer_ok(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view key);

/// The subscription text: {"serial":…,"interest":…}, compact.
[[nodiscard]] std::string subscription_text(const SyncInterest& interest, std::uint64_t serial);

/// The reconnect jitter of a session: its session id as an unsigned 128-bit
/// number, modulo 4001, in milliseconds.
[[nodiscard]] std::chrono::milliseconds socket_jitter(const Uuid& session_id);

/// One open chat socket. A shared handle: the connection lives while a copy does.
class ChatSocket {
 public:
  class Owner;
  explicit ChatSocket(std::shared_ptr<Owner> owner) noexcept : m_owner(std::move(owner)) {}

  /// What the handle holds (defined inside the service client).
  [[nodiscard]] const std::shared_ptr<Owner>& owner() const noexcept { return m_owner; }

 private:
  friend runtime::Async<std::expected<void, ClientError>> send_socket_interest(ChatSocket socket,
                                                                               SyncInterest interest,
                                                                               std::uint64_t serial);
  friend runtime::Async<SocketOutcome> read_socket_updates(ChatSocket socket);
  std::shared_ptr<Owner> m_owner;
};

/// Opens the chat socket (see the file comment): a Transport error when the
/// connection, TLS or the answer's head fails or takes more than 8 s;
/// Status for an answer other than 101; Incompatible "Некорректный ответ
/// WebSocket Veska" when its headers fail `upgrade_answer_ok`; the error of
/// the authorised request unchanged. Runs as a task of a runtime.
runtime::Async<std::expected<ChatSocket, ClientError>> connect_chat_socket(ApiClient api, session::Session session);

/// Sends one subscription and waits until it is written: RealtimeDisconnected
/// when the socket fails or 8 s pass first.
runtime::Async<std::expected<void, ClientError>> send_socket_interest(ChatSocket socket, SyncInterest interest,
                                                                      std::uint64_t serial);

/// The next outcome of the connection's reader (RealtimeDisconnected once it
/// has ended). Abandoning the wait loses nothing. Test seam: `run_chat_socket`
/// races the reader's receive itself against its silence timer and interest
/// watch; the tests and the socket benchmark read one outcome through this.
runtime::Async<SocketOutcome> read_socket_updates(ChatSocket socket);

/// Keeps the chat socket connected for a signed-in session: subscribes with
/// the current interest, checks and hands on each update, publishes chat
/// versions, ends a connection after 40 s without a reader outcome, and
/// reconnects after jitter plus a back-off of 8, 16, 32, 64, then 120 s
/// (back to 8 s after a connection that delivered a chat version). Only
/// the loss of such a connection, and a refused authorisation (HTTP 401 or
/// a close with 1008), reach the interface. Completes when the
/// interest sender or the update receiver is gone. Runs as a task of a runtime.
runtime::Async<void> run_chat_socket(ApiClient api, session::Session session, InterestWatch::Receiver interest,
                                     UpdateChannel::Sender updates, SocketVersionWatch::Sender versions);

/// The supervisor of one run: the interface long poll alone, or beside the
/// chat socket (whichever ends first ends the run). Runs as a task of a runtime.
runtime::Async<void> run_chat_sync(ApiClient api, InterestWatch::Receiver interest, session::Session session,
                                   UpdateChannel::Sender updates, SocketVersionWatch::Sender versions,
                                   bool use_socket);

}  // namespace veska::client_core::chat_sync
