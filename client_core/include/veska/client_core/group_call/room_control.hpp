#pragma once

/// The two blocks between the interface and one voice-room session: the
/// control block the interface acts through, and the published status it
/// reads. Both are shared (reference-counted) by the interface and the
/// room's tasks.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/client_core/group_call/requests.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::client_core::group_call {

/// The engine's live state as published: every level clamped to 0..3, the
/// sharer slot present only below 256.
struct LiveState {
  std::array<std::uint32_t, 256> slot_levels{};
  std::uint32_t own_levels = 0;
  std::optional<std::uint16_t> sharer_slot;
  bool self_speaking = false;
  bool screen_track = false;
  std::array<std::uint64_t, 4> speaking{};
  friend bool operator==(const LiveState&, const LiveState&) = default;
};

/// Whether the room reports voice from `slot`; a slot of 256 or more never speaks.
[[nodiscard]] bool slot_speaking(const LiveState& live, std::uint32_t slot) noexcept;

/// The engine's status with every state code above 3 read as 3.
[[nodiscard]] LiveState live_state_of(const calls::RoomEngineStatus& status) noexcept;

/// The control block of one voice-room session.
class RoomShared {
 public:
  explicit RoomShared(std::shared_ptr<calls::VoiceRoomEngine> engine) : m_engine(std::move(engine)) {}

  /// Wakes one waiter when an engine is stored into or taken out of `media`.
  runtime::Notify changed;
  /// Woken by the interface when the own audio state changed.
  runtime::Notify sync_now;
  /// Woken (all waiters) to end the session.
  runtime::Notify leave;
  std::atomic<bool> closed{false};
  std::atomic<bool> screen_sharing{false};

  [[nodiscard]] calls::VoiceRoomEngine& engine() noexcept { return *m_engine; }

  /// The running engine under the `media` lock.
  class MediaGuard {
   public:
    std::unique_ptr<calls::VoiceRoom>& operator*() noexcept { return *m_media; }
    std::unique_ptr<calls::VoiceRoom>* operator->() noexcept { return m_media; }

   private:
    friend class RoomShared;
    MediaGuard(std::mutex& mutex, std::unique_ptr<calls::VoiceRoom>& media) : m_lock(mutex), m_media(&media) {}
    std::unique_lock<std::mutex> m_lock;
    std::unique_ptr<calls::VoiceRoom>* m_media;
  };
  [[nodiscard]] MediaGuard media() { return MediaGuard(m_media_mutex, m_media); }

  /// The own audio state, none until the interface set one.
  [[nodiscard]] std::optional<calls::AudioState> audio() const;
  /// Stores changed own muted and deafened flags, hands them to a running
  /// engine and wakes `sync_now`; unchanged flags do nothing. The two
  /// locks are taken one after the other, never both.
  void set_mute(bool muted, bool deafened);
  [[nodiscard]] std::uint8_t screen_audio_level() const noexcept { return m_screen_audio_level.load(); }
  /// Stores the screen-share loudness and hands it (at most 200) to a running engine.
  void set_screen_audio_level(std::uint8_t percent);
  /// Takes the engine out (stopping it outside the lock), clears
  /// `screen_sharing` and wakes one waiter of `changed`.
  void clear();
  /// Ends the session for good: `closed`, the engine taken out, every
  /// waiter of `changed` and `leave` woken.
  void close();

 private:
  std::shared_ptr<calls::VoiceRoomEngine> m_engine;
  std::mutex m_media_mutex;
  std::unique_ptr<calls::VoiceRoom> m_media;
  mutable std::mutex m_audio_mutex;
  std::optional<calls::AudioState> m_audio;
  std::atomic<std::uint8_t> m_screen_audio_level{100};
};

/// The published state of one voice-room session.
struct RoomStatusValue {
  std::optional<Membership> membership;
  std::optional<runtime::Clock::SteadyTime> joined_at;
  std::uint8_t status = 2;  ///< 2 connecting, 3 connected
  std::vector<calls::Member> members;
  std::optional<std::string> end_text;
  LiveState live;
  friend bool operator==(const RoomStatusValue&, const RoomStatusValue&) = default;
};

/// One value, a version and every reader woken on a change. Writers are
/// serialised, so that a field written by one never undoes another's.
class RoomStatus {
 public:
  using Watch = runtime::Watch<RoomStatusValue>;

  RoomStatus();
  [[nodiscard]] Watch::Receiver subscribe() const { return m_sender.subscribe(); }
  [[nodiscard]] RoomStatusValue get() const { return m_sender.get(); }

  /// Writes `change` into a copy of the value and publishes it; with
  /// `Publish::WhenChanged` an unchanged value keeps the version.
  enum class Publish : std::uint8_t { Always, WhenChanged };
  template <class F>
  void update(Publish when, F change) {
    std::lock_guard lock(m_write_mutex);
    RoomStatusValue value = m_sender.get();
    const RoomStatusValue before = when == Publish::WhenChanged ? value : RoomStatusValue{};
    change(value);
    if (when == Publish::WhenChanged && value == before) return;
    m_sender.send(std::move(value));
  }

  /// The connection code and the member list, published only when either changed.
  void publish_members(std::uint8_t status, std::vector<calls::Member> members);
  /// The connection code, always published.
  void publish_status(std::uint8_t status);
  /// The live state, published only when it changed.
  void publish_live(const LiveState& live);

 private:
  std::mutex m_write_mutex;
  Watch::Sender m_sender;
};

}  // namespace veska::client_core::group_call
