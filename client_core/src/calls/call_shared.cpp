#include "veska/client_core/calls/call_shared.hpp"

#include <algorithm>

namespace veska::client_core::calls {

namespace {
constexpr std::uint8_t k_highest_level = 200;
}  // namespace

void CallShared::begin_call(const protocol::Uuid& call_id, std::uint8_t peer_level, bool muted) {
  // A previous call's session is stopped outside the lock: stopping may wait for its thread.
  std::unique_ptr<VoiceCall> previous;
  std::lock_guard lock(m_mutex);
  if (m_state.call_id == call_id) return;
  previous = std::move(m_state.engine);
  m_state.relay_refresh_at.reset();
  m_state.call_id = call_id;
  m_state.muted = muted;
  m_state.deafened = muted;
  m_state.peer_level = std::min(peer_level, k_highest_level);
  // `previous` is declared before the lock, so it is dropped after the unlock.
}

std::unique_ptr<VoiceCall> CallShared::reset_locked() {
  std::unique_ptr<VoiceCall> engine = std::move(m_state.engine);
  m_state.relay_refresh_at.reset();
  m_state.call_id = protocol::Uuid{};
  m_state.muted = false;
  m_state.deafened = false;
  m_state.peer_level = 100;
  return engine;
}

void CallShared::release_call(const protocol::Uuid& call) {
  std::unique_ptr<VoiceCall> engine;
  {
    std::lock_guard lock(m_mutex);
    if (call.is_nil() || m_state.call_id != call) return;
    engine = reset_locked();
  }
  wake_changed();
}

void CallShared::clear() {
  std::unique_ptr<VoiceCall> engine;
  {
    std::lock_guard lock(m_mutex);
    if (m_state.call_id.is_nil() && !m_state.engine) return;
    engine = reset_locked();
  }
  wake_changed();
}

bool CallShared::is_current_call(const protocol::Uuid& call) {
  std::lock_guard lock(m_mutex);
  return m_state.call_id == call;
}

void CallShared::set_screen_audio_level(std::uint8_t percent) {
  std::lock_guard lock(m_mutex);
  m_state.screen_audio_level = std::min(percent, k_highest_level);
  if (m_state.engine) m_state.engine->apply_audio(m_state.audio());
}

bool CallShared::set_call_peer_level(const protocol::Uuid& call, std::uint8_t percent) {
  std::lock_guard lock(m_mutex);
  if (call.is_nil() || m_state.call_id != call) return false;
  m_state.peer_level = std::min(percent, k_highest_level);
  if (m_state.engine) m_state.engine->apply_audio(m_state.audio());
  return true;
}

std::optional<runtime::Signal> CallShared::status_signal() {
  std::lock_guard lock(m_mutex);
  if (!m_state.engine) return std::nullopt;
  return m_state.engine->status_signal();
}

}  // namespace veska::client_core::calls
