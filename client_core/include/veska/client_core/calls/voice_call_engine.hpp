#pragma once

/// The seam between the direct-call logic and the media engine of a direct
/// call. The engine runs the call's media session on its own thread; the
/// call logic hands it descriptions and relay credentials and reads its
/// events without waiting, woken by the session's change notification.
/// Dropping the session handle stops the session.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/runtime/notify.hpp"

namespace veska::client_core::calls {

/// What a running session queues for the call logic.
struct VoiceCallEvent {
  enum class Kind : std::uint8_t { LocalOffer, LocalAnswer, Connected, Disconnected, Failed };
  Kind kind = Kind::Connected;
  std::string sdp;  ///< LocalOffer, LocalAnswer
  friend bool operator==(const VoiceCallEvent&, const VoiceCallEvent&) = default;
};

/// How a session is started: as the offering side (no remote offer) or as
/// the answering side of `remote_offer`.
struct VoiceCallStart {
  protocol::Uuid call;
  std::optional<RelayGrant> relay;
  std::string label;  ///< the authority of the session's server
  std::optional<std::string> remote_offer;
};

/// The own and peer audio settings a started session takes over.
struct VoiceCallAudio {
  bool muted = false;
  bool deafened = false;
  std::uint16_t peer_volume = 100;         ///< percent, at most 200
  std::uint16_t screen_audio_level = 100;  ///< percent, at most 200
};

/// One running media session of a direct call.
class VoiceCall {
 public:
  virtual ~VoiceCall() = default;
  /// Queues a remote offer; refused with the engine's text.
  [[nodiscard]] virtual std::expected<void, std::string> apply_offer(std::string sdp) = 0;
  /// Hands over the remote answer; refused with the engine's text.
  [[nodiscard]] virtual std::expected<void, std::string> apply_answer(std::string sdp) = 0;
  /// Replaces the relay configuration the session uses from now on.
  virtual void update_relay(std::optional<RelayGrant> relay) = 0;
  /// The own audio settings and the peer's volume.
  virtual void apply_audio(const VoiceCallAudio& audio) = 0;
  /// The next waiting event, without waiting.
  [[nodiscard]] virtual std::optional<VoiceCallEvent> next_event() = 0;
  /// Signalled when the session has news for the call logic.
  [[nodiscard]] virtual std::shared_ptr<runtime::Notify> change_signal() = 0;
};

/// Starts media sessions of direct calls.
class VoiceCallEngine {
 public:
  virtual ~VoiceCallEngine() = default;
  /// A started session, or the engine's refusal.
  [[nodiscard]] virtual std::expected<std::unique_ptr<VoiceCall>, std::string> start(VoiceCallStart start) = 0;
};

}  // namespace veska::client_core::calls
