#pragma once

/// The seam between the direct-call logic and the media engine of a direct
/// call. The engine runs the call's media session on its own thread; the
/// call logic hands it descriptions and relay credentials and reads its
/// events without waiting, woken by the session's change notification.
/// Dropping the session handle stops the session.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/client_core/calls/screen_share.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/signal.hpp"

namespace veska::client_core::calls {

/// What a running session queues for the call logic.
struct VoiceCallEvent {
  enum class Kind : std::uint8_t { LocalOffer, LocalAnswer, Connected, Disconnected, Failed };
  Kind kind = Kind::Connected;
  /// LocalOffer and LocalAnswer: the SDP; Failed: why the session ended (Russian).
  std::string text;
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

/// The session's status block as the call surface reads it. The engine
/// writes the speaking flags, the peer's mute code and the quality bytes
/// together and then fires its status signal.
struct VoiceCallStatus {
  bool local_speaking = false;
  bool peer_speaking = false;
  /// Below 4: bit 0 the peer's microphone is off, bit 1 their sound is
  /// off; anything larger: not known yet.
  std::uint8_t peer_mute_code = 0xFF;
  /// Link grades 0..3: own send, own receive, own screen send, own screen
  /// receive, then the peer's send, receive, screen send and one spare.
  std::array<std::uint8_t, 8> quality{};
  friend bool operator==(const VoiceCallStatus&, const VoiceCallStatus&) = default;
};

/// One running media session of a direct call. The status reads, the
/// screen poll and `apply_audio` touch only the engine's control block and
/// never block, so callers may make them under `CallShared`'s lock.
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
  /// A copy of the status block's speaking flags, mute code and grades.
  [[nodiscard]] virtual VoiceCallStatus status() const { return {}; }
  /// Raised by the engine whenever `status` changed, and by the surface when
  /// the screen pictures it wants changed; none from an engine that
  /// publishes no status. Several loops listen to it (the status watcher
  /// and the screen pump), each keeping its own wake-up.
  [[nodiscard]] virtual std::optional<runtime::Signal> status_signal() { return std::nullopt; }
  /// Starts sharing a window or screen; refused with the engine's text.
  [[nodiscard]] virtual std::expected<void, std::string> start_screen_share(const ScreenShareRequest& /*request*/) {
    return std::unexpected(std::string(k_video_track_not_ready));
  }
  /// Records whether the own preview is wanted, and gives the own share's
  /// status, its newest preview and, when `remote_wanted`, the peer's
  /// newest frame.
  [[nodiscard]] virtual ScreenPoll poll_screen(bool /*remote_wanted*/, bool /*own_preview_wanted*/) { return {}; }
  /// Ends the own share, its sound and its queued frames; the status turns
  /// `Idle`. Nothing when none runs. Never blocks.
  virtual void stop_screen_share() {}
};

/// Starts media sessions of direct calls.
class VoiceCallEngine {
 public:
  virtual ~VoiceCallEngine() = default;
  /// A started session, or the engine's refusal.
  [[nodiscard]] virtual std::expected<std::unique_ptr<VoiceCall>, std::string> start(VoiceCallStart start) = 0;
};

}  // namespace veska::client_core::calls
