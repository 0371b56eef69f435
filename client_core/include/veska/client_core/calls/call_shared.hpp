#pragma once

/// The control block of the account's direct call, shared by the interface,
/// the media session and the direct-call worker under one mutex. The lock
/// is only ever held for short looks and updates, never across an await.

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
    protocol::Uuid call;  ///< nil: no current call
    std::unique_ptr<VoiceCall> media;
    std::optional<runtime::Clock::SteadyTime> relay_renewal;
    bool muted = false;
    bool deafened = false;
    std::uint16_t peer_volume = 100;
    std::uint16_t screen_audio_level = 100;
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
  [[nodiscard]] VoiceCallEngine& engine() noexcept { return *m_engine; }
  /// Woken whenever the block changes; one stored permit for a late waiter.
  [[nodiscard]] runtime::Notify& changed() noexcept { return m_changed; }

  /// Makes `call` the current call (a different previous call's session is dropped).
  void begin_call(const protocol::Uuid& call);
  /// When `call` is the current call: drops its session and resets the block.
  void release_call(const protocol::Uuid& call);
  /// The same reset whatever the current call is; an empty block stays as it is.
  void clear();
  [[nodiscard]] bool is_current_call(const protocol::Uuid& call);

 private:
  std::unique_ptr<VoiceCall> reset_locked();

  std::shared_ptr<VoiceCallEngine> m_engine;
  std::mutex m_mutex;
  State m_state;
  runtime::Notify m_changed;
};

}  // namespace veska::client_core::calls
