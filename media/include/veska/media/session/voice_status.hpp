#pragma once

/// The shared status block of one voice session (a direct call, a voice room
/// or a LAN room): what the media worker, the audio-device worker and its
/// stream callbacks, the voice-message recorder and the interface read and
/// write. Only `tap` and `relay` (and the link's cells) are locked, each for
/// a copy, a replacement or one buffer's work; every other field has one
/// writer side and is a relaxed atomic.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veska/base/secret.hpp"
#include "veska/media/session/mono_resampler.hpp"
#include "veska/media/session/voice_session_link.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/signal.hpp"

namespace veska::media::session {

/// An IPv4 or IPv6 address with its port.
struct SocketAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  /// The 4 bytes of an IPv4 address (the rest zero) or the 16 of an IPv6
  /// one, in network order.
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

/// Whether the peer reaches the relay over IPv6; unknown takes the local
/// interface's family.
enum class PeerFamily : std::uint8_t { Unknown = 0, V4 = 1, V6 = 2 };

/// The TURN relay of a call or room, made from the service's relay grant.
/// The credentials are secrets: they reach only the relay's wire.
struct RelayConfig {
  Secret username;
  Secret password;
  /// The host name of the relay's TLS endpoint, with its port.
  std::optional<std::string> tls_host;
  std::uint16_t tls_port = 0;
  /// The relay's UDP endpoint, which also answers STUN Binding requests.
  SocketAddress server;
  /// Only through the relay: no host candidate, no reflexive address, and a
  /// relay that cannot be reached fails the set-up.
  bool relay_only = false;
  PeerFamily peer_uses_ipv6 = PeerFamily::Unknown;
};

/// A voice message's capture: 16-bit mono samples at 48 kHz, never more than
/// 8,640,000 (180 s). The stream callbacks append under the lock.
struct RecordingBuffer {
  static constexpr std::size_t k_limit = 8'640'000;
  std::mutex mutex;
  std::vector<std::int16_t> samples;
};

/// A voice message recording from the session's microphone: the call's
/// capture callback feeds it besides the call.
struct CallMicTap {
  /// The device rate the resampler was made for.
  std::uint32_t device_rate = 0;
  /// Made on the first buffer, and again when the device rate changed.
  std::optional<MonoResampler> resampler;
  std::shared_ptr<RecordingBuffer> buffer;
  /// When the tap last saw a microphone buffer; the recorder counts the
  /// microphone as failed once this is 2 s old.
  std::chrono::steady_clock::time_point last_data{};
};

struct VoiceStatus {
  /// The session's screen-share link.
  std::shared_ptr<VoiceSessionLink> link;
  /// Wakes interface-side waiters after the speaking or quality fields changed.
  runtime::Notify changed;
  /// Raised with `changed`, and also when the levels or the peer's mute code
  /// changed: every loop that shows the call listens to it.
  runtime::Signal status_changed;
  /// Present while a voice message records from this session's microphone;
  /// the capture callback only tries this lock.
  std::mutex tap_mutex;
  std::optional<CallMicTap> tap;
  /// The relay the direct call's worker uses for its next session build.
  std::mutex relay_mutex;
  std::optional<RelayConfig> relay;
  /// The media session's receive counters, copied every turn.
  std::array<std::atomic<std::uint64_t>, 2> audio_counters{};
  /// The session's four link-quality levels, copied every turn.
  std::array<std::atomic<std::uint8_t>, 4> local_levels{};
  /// The four levels the peer last reported, each at most 3.
  std::array<std::atomic<std::uint8_t>, 4> peer_levels{};
  /// Whole device frames the session's microphone captured.
  std::atomic<std::uint64_t> captured_frames{0};
  /// Device frames that carried queued audio.
  std::atomic<std::uint64_t> played_frames{0};
  /// The session is ending: workers end at their next turn and both stream
  /// callbacks output silence at once.
  std::atomic<bool> stopped{false};
  /// The microphone is muted (the voice-message tap still hears it).
  std::atomic<bool> muted{false};
  /// The speakers are silenced (their ring still drains).
  std::atomic<bool> deafened{false};
  /// Gain of the peer's voice, percent (at most 200).
  std::atomic<std::uint8_t> peer_volume{100};
  /// Gain of received screen sound, percent (at most 200).
  std::atomic<std::uint8_t> screen_audio_level{100};
  std::atomic<bool> local_speaking{false};
  std::atomic<bool> peer_speaking{false};
  /// The link level (0 to 3) the peer last reported; 255 while none was or
  /// the session is not connected.
  std::atomic<std::uint8_t> quality{255};
  /// The audio state the peer last reported (bit 0 microphone off, bit 1
  /// sound off); 255 while none was or the session is not connected.
  std::atomic<std::uint8_t> peer_audio_state{255};

  /// A copy of the relay, taken under its lock.
  [[nodiscard]] std::optional<RelayConfig> relay_config();
  /// Replaces the relay under its lock.
  void set_relay(std::optional<RelayConfig> config);
};

/// A new status block with the defaults: a new link, no tap, no relay, zero
/// counters, flags clear, both volumes 100, quality 255.
[[nodiscard]] std::shared_ptr<VoiceStatus> new_voice_audio_state();

}  // namespace veska::media::session
