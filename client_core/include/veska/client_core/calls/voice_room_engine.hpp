#pragma once

/// The seam between a voice room's session and its media engine. The
/// engine runs on its own thread; it reports over a bounded channel of
/// `RoomEvent` and keeps a shared status block that the session copies.
/// Dropping the room handle stops the engine.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/client_core/calls/screen_share.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/notify.hpp"

namespace veska::client_core::calls {

/// What the engine reports to the session.
struct RoomEvent {
  enum class Kind : std::uint8_t { LocalOffer, Connected, Disconnected, SyncNeeded, Ended };
  Kind kind = Kind::SyncNeeded;
  std::string sdp;  ///< LocalOffer
  friend bool operator==(const RoomEvent&, const RoomEvent&) = default;
};
using RoomEventChannel = runtime::Bounded<RoomEvent>;

/// The live part of the engine's status block, as the engine gives it.
struct RoomEngineStatus {
  /// Four 8-bit link levels per participant slot: sending, receiving,
  /// screen sending, screen receiving.
  std::array<std::uint32_t, 256> slot_levels{};
  /// The own levels in the same four bytes; the screen bytes are 0 while
  /// nothing is published or received.
  std::uint32_t own_levels = 0;
  /// The slot whose screen is received, 0xFFFF for none.
  std::uint16_t sharer_slot = 0xFFFF;
  /// Whether the room hears the user now (never while muted).
  bool self_speaking = false;
  /// Whether the room's screen track is up, so sharing can be offered.
  bool screen_track = false;
  /// The set of slots heard in the last 360 ms: bit s % 64 of word s / 64.
  std::array<std::uint64_t, 4> speaking{};
};

/// How a room's engine is started.
struct VoiceRoomStart {
  std::string authority;            ///< host:port of the media server
  std::uint16_t participants = 2;   ///< the membership's capacity, at least 2
  bool screen = false;              ///< the membership's screen flag
  AudioState audio;                 ///< the own audio state
  std::optional<RelayGrant> relay;  ///< without its urls
};

/// One running engine of a voice room.
class VoiceRoom {
 public:
  virtual ~VoiceRoom() = default;
  /// Hands over the remote answer of a synchronisation; refused with the engine's text.
  [[nodiscard]] virtual std::expected<void, std::string> apply_answer(std::string sdp) = 0;
  /// The screen-share loudness in percent (at most 200).
  virtual void set_screen_audio_level(std::uint8_t percent) = 0;
  /// The own muted and deafened flags.
  virtual void set_audio(const AudioState& audio) = 0;
  /// Plays each participant slot at its level in percent (at most 200; 100
  /// plays as received).
  virtual void apply_peer_levels(const std::array<std::uint8_t, 256>& /*levels*/) {}
  /// A copy of the live status block.
  [[nodiscard]] virtual RoomEngineStatus status() const = 0;
  /// Woken when the room has news for the screen (a track, a frame, a
  /// share status); none from an engine without screen sharing.
  [[nodiscard]] virtual std::shared_ptr<runtime::Notify> screen_signal() { return nullptr; }
  /// Starts sharing a window or screen in the room; refused with the engine's text.
  [[nodiscard]] virtual std::expected<void, std::string> start_screen_share(const ScreenShareRequest& /*request*/) {
    return std::unexpected(std::string(k_video_track_not_ready));
  }
  /// As `VoiceCall::poll_screen`: the own share and, when wanted, the newest
  /// remote frame of the room's sharer.
  [[nodiscard]] virtual ScreenPoll poll_screen(bool /*remote_wanted*/, bool /*own_preview_wanted*/) { return {}; }
  /// As `VoiceCall::stop_screen_share`: ends the own share in the room.
  virtual void stop_screen_share() {}
};

/// Starts voice-room engines.
class VoiceRoomEngine {
 public:
  virtual ~VoiceRoomEngine() = default;
  /// The running room and the receiving end of its events, or the engine's refusal.
  [[nodiscard]] virtual std::expected<std::pair<std::unique_ptr<VoiceRoom>, RoomEventChannel::Receiver>, std::string>
  start(VoiceRoomStart start) = 0;
};

}  // namespace veska::client_core::calls
