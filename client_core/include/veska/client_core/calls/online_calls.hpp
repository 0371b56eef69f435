#pragma once

/// The direct-call worker's record of the account's direct call, what it
/// publishes to the interface, one synchronisation round with the call
/// service, and the worker itself. The interface never calls the call
/// service: it sends `CallCommand` items and reads the published
/// `CallSnapshot`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::client_core::calls {

inline constexpr const char* k_media_broken_text = "Голосовое соединение прервалось. Проверьте сеть и аудиоустройства.";

/// The state byte of a published call.
enum class CallState : std::uint8_t { Outgoing = 0, Ringing = 1, Accepted = 2, Connected = 3 };

enum class PeerPermission : std::uint8_t { Unknown, Yes, No };

/// The call as the interface sees it.
struct CallDescriptor {
  protocol::Uuid id;
  protocol::Uuid peer;
  std::string peer_name;
  std::optional<std::string> peer_display_name;
  CallState state = CallState::Outgoing;
  friend bool operator==(const CallDescriptor&, const CallDescriptor&) = default;
};

/// The published value: the call, the checked peer and its permission, the
/// failure of the last command on the ringing call, and a general text.
struct CallSnapshot {
  std::optional<CallDescriptor> call;
  protocol::Uuid checked_peer;
  PeerPermission peer_permission = PeerPermission::Unknown;
  std::optional<std::string> answer_error;
  std::optional<std::string> notice;
  friend bool operator==(const CallSnapshot&, const CallSnapshot&) = default;
};

using CallSnapshotWatch = runtime::Watch<CallSnapshot>;
/// The peer whose call permission the interface wants (nil: none).
using PeerCheckWatch = runtime::Watch<protocol::Uuid>;
/// The marker of the account's call state from chat synchronisation; only
/// its presence and its changes matter here.
using CallMarkerWatch = runtime::Watch<std::optional<std::string>>;

/// A request of the interface to the worker: start (call id and peer),
/// accept, decline or end a call; `EndLocally` is the worker's own, for a
/// call it forgets before the service has confirmed the end.
struct CallCommand {
  enum class Kind : std::uint8_t { Start = 0, Accept = 1, Decline = 2, End = 3, EndLocally = 4 };
  Kind kind = Kind::Start;
  protocol::Uuid call;
  protocol::Uuid peer;
};
using CallCommandChannel = runtime::Bounded<CallCommand>;

/// The worker's record, borrowed exclusively by one round at a time.
struct OnlineCalls {
  OnlineCalls(ApiClient api, session::Session session, std::shared_ptr<CallShared> shared, PeerCheckWatch::Receiver peer_check,
              CallSnapshotWatch::Sender published);

  std::optional<Description> pending_description;
  protocol::Uuid seen_call;
  std::uint32_t seen_generation = 0;
  std::optional<std::uint32_t> local_generation;
  bool media_connected = false;
  std::optional<CallDescriptor> descriptor;
  protocol::Uuid checked_peer;
  PeerPermission peer_permission = PeerPermission::Unknown;
  protocol::Uuid active_call;
  protocol::Uuid ended_call;
  /// The failure of the last Accept or End command, for that call.
  protocol::Uuid error_call;
  std::string error_text;

  ApiClient api;
  session::Session session;
  std::shared_ptr<CallShared> shared;
  PeerCheckWatch::Receiver peer_check;
  CallSnapshotWatch::Sender published;

  /// Publishes the record with an optional general text; the watch is only
  /// written when the value differs from the published one.
  void store_call(std::optional<std::string> notice);
  /// Takes the call's descriptor over and publishes without a text.
  void apply_direct_call(const DirectCall& call);
  /// Forgets the negotiation: no generation, nothing seen, nothing pending, not connected.
  void reset_media();
};

/// How a media step ended when it did not fail with a request error.
enum class MediaStep : std::uint8_t { Started, Broken, Gone };

/// Asks for the relay grant and starts the call's media session in
/// `shared`, as the offering side without `remote_offer` and as the
/// answering side with it. Gone when `shared` no longer names the call,
/// Broken when the engine refuses.
[[nodiscard]] runtime::Async<std::expected<MediaStep, ClientError>> start_direct_media(
    protocol::Uuid call, std::shared_ptr<CallShared> shared, ApiClient api, session::Session session,
    std::optional<std::string> remote_offer);

/// One synchronisation round (the record stays exclusive to it until it ends).
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> sync_direct_call(std::shared_ptr<OnlineCalls> record);

/// The user text of a failed call request.
[[nodiscard]] std::string call_error_text(const ClientError& error);

/// The worker: commands first, then peer-check and marker changes, media
/// news and the round timer, in that fixed order. Ends when the command
/// channel closes or a watch's sender goes, without telling the service.
runtime::Async<void> run_direct_calls(std::shared_ptr<OnlineCalls> record, CallMarkerWatch::Receiver marker,
                                      CallCommandChannel::Receiver commands);

}  // namespace veska::client_core::calls
