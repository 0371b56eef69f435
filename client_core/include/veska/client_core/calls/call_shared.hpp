#pragma once

/// The control block of the account's direct call, shared by the interface,
/// the media session and the direct-call worker under one mutex. The lock
/// is only ever held for short looks and updates, never across an await,
/// and never while a session is stopped (stopping may wait for its thread).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "veska/client_core/calls/voice_call_engine.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/notify.hpp"

namespace veska::client_core::calls {

class CallShared {
 public:
  struct State {
    /// The running session; only present while `call_id` is set.
    std::unique_ptr<VoiceCall> engine;
    /// When the relay grant of the running session is to be renewed.
    std::optional<runtime::Clock::SteadyTime> relay_refresh_at;
    protocol::Uuid call_id;  ///< nil: no current call
    bool muted = false;
    bool deafened = false;
    std::uint8_t peer_level = 100;          ///< percent, at most 200
    std::uint8_t screen_audio_level = 100;  ///< percent, at most 200; a setting that outlives every call

    /// The own choices as a session takes them over.
    [[nodiscard]] VoiceCallAudio audio() const noexcept { return {muted, deafened, peer_level, screen_audio_level}; }
  };

  /// The state under the block's lock; unlocks when dropped.
  class Guard {
   public:
    State* operator->() noexcept { return m_state; }
    State& operator*() noexcept { return *m_state; }

   private:
    friend class CallShared;
    Guard(std::mutex& mutex, State& state) : m_lock(mutex), m_state(&state) {}
    std::unique_lock<std::mutex> m_lock;
    State* m_state;
  };

  explicit CallShared(std::shared_ptr<VoiceCallEngine> engine) : m_engine(std::move(engine)) {}

  [[nodiscard]] Guard lock() { return Guard(m_mutex, m_state); }
  /// What starts the sessions of the account's direct calls.
  [[nodiscard]] VoiceCallEngine& call_engine() noexcept { return *m_engine; }
  /// Woken whenever the block changes; one stored permit for a late waiter.
  [[nodiscard]] runtime::Notify& changed() noexcept { return m_changed; }

  /// Makes `call_id` the current call with the peer's level and the own
  /// muted and deafened flags both `muted`; a different previous call's
  /// session is dropped. The same call changes nothing. Wakes nobody: the
  /// command that follows does.
  void begin_call(const protocol::Uuid& call_id, std::uint8_t peer_level, bool muted);
  /// When `call` is the current call: drops its session and resets the block.
  void release_call(const protocol::Uuid& call);
  /// The same reset whatever the current call is; an empty block stays as it is.
  void clear();
  [[nodiscard]] bool is_current_call(const protocol::Uuid& call);
  /// Stores the screen-share loudness (at most 200) and hands it to a running session.
  void set_screen_audio_level(std::uint8_t percent);
  /// While `call` is the current call: stores the peer's loudness (at most
  /// 200) and hands it to a running session at once; false otherwise.
  [[nodiscard]] bool set_call_peer_level(const protocol::Uuid& call, std::uint8_t percent);
  /// The running session's status signal; none without a session.
  [[nodiscard]] std::optional<runtime::Signal> status_signal();

 private:
  std::unique_ptr<VoiceCall> reset_locked();
  void wake_changed() { m_changed.notify_one(); }

  std::shared_ptr<VoiceCallEngine> m_engine;
  std::mutex m_mutex;
  State m_state;
  runtime::Notify m_changed;
};

}  // namespace veska::client_core::calls
