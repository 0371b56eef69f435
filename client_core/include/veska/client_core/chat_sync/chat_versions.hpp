#pragma once

/// The chat-version pass: the next chat version, from the chat socket when
/// it delivers or from the long poll GET /api/v1/chat/wait, and, when the
/// direct digest moved, the next page of direct-conversation events with
/// the conversations the interface does not hold yet opened.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/dm/events.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::chat_sync {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

inline constexpr std::chrono::seconds k_chat_wait_timeout{21};
inline constexpr std::size_t k_chat_wait_limit = 512;
inline constexpr std::string_view k_invalid_chat_version_text = "Некорректная версия синхронизации чатов";

/// The account's local store of direct events, as the pass needs it: a
/// blocking write whose outcome does not matter to the pass.
class DirectEventStore {
 public:
  virtual ~DirectEventStore() = default;
  /// Runs on a blocking thread.
  virtual void store_direct_events(std::vector<dm::DeliveryEvent> events) = 0;
};

/// GET /api/v1/chat/wait[?direct=…&guilds=…] (21 s, 512 bytes): the version,
/// none for HTTP 404, Incompatible "Некорректная версия синхронизации
/// чатов" for a digest that is not 64 hexadecimal digits.
runtime::Async<std::expected<std::optional<ChatVersion>, ClientError>> poll_chat_version(
    ApiClient api, session::Session session, std::optional<ChatVersion> known);

/// The next chat version: a socket version that differs from `known`
/// without any request; the long poll only while the socket delivers
/// nothing (dropped as soon as the socket channel changes); waits while the
/// socket is pending or repeats `known`. RealtimeDisconnected once the
/// socket channel's sender is gone.
runtime::Async<std::expected<std::optional<ChatVersion>, ClientError>> next_chat_version(
    ApiClient api, session::Session session, SocketVersionWatch::Receiver socket_version, std::optional<ChatVersion> known);

/// The events of a pass and the conversations it opened, in page order.
struct ChatWaitEvents {
  dm::EventPage page;
  std::vector<dm::Conversation> opened;
};

/// What one pass hands to the interface.
struct ChatWaitSuccess {
  std::optional<ChatWaitEvents> events;
  std::optional<ChatVersion> new_version;
  /// Both versions exist and their `guilds` digests differ.
  bool guilds_changed = false;
};

using ChatWaitOutcome = std::expected<ChatWaitSuccess, ClientError>;

/// The inputs of one pass.
struct ChatWaitInputs {
  std::optional<ChatVersion> known_version;
  /// Absent when the account keeps no local store.
  std::shared_ptr<DirectEventStore> store;
  session::Session session;
  SocketVersionWatch::Receiver socket_version;
  /// The direct conversations the interface holds: its conversation index
  /// (key → chat index), shared unchanged; the interface replaces the whole
  /// map when it changes.
  std::shared_ptr<const std::map<DmKey, std::size_t>> known_conversations;
  Position after;
  /// False: fetch the events at once, without waiting for a version.
  bool wait_for_version = true;
};

/// One pass (see the file comment). Only HTTP 401 and 403 of the version
/// step reach the outcome; any other failure there only means no new
/// version. Any failure of the events, their checks or an opening is the
/// outcome, and nothing of the pass is delivered with it. The store job
/// runs on a blocking thread and is waited for; its result is ignored.
/// Runs as a task of a runtime.
runtime::Async<ChatWaitOutcome> wait_chat_versions(ApiClient api, ChatWaitInputs inputs);

}  // namespace veska::client_core::chat_sync
