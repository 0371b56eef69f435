#include "veska/client_core/calls/call_shared.hpp"

namespace veska::client_core::calls {

void CallShared::begin_call(const protocol::Uuid& call) {
  std::unique_ptr<VoiceCall> previous;
  {
    std::lock_guard lock(m_mutex);
    if (m_state.call == call) return;
    previous = std::move(m_state.media);
    m_state.relay_renewal.reset();
    m_state.call = call;
  }
  m_changed.notify_one();
}

std::unique_ptr<VoiceCall> CallShared::reset_locked() {
  std::unique_ptr<VoiceCall> media = std::move(m_state.media);
  m_state.relay_renewal.reset();
  m_state.call = protocol::Uuid{};
  m_state.muted = false;
  m_state.deafened = false;
  m_state.peer_volume = 100;
  return media;
}

void CallShared::release_call(const protocol::Uuid& call) {
  // The session is stopped outside the lock: stopping may wait for its thread.
  std::unique_ptr<VoiceCall> media;
  {
    std::lock_guard lock(m_mutex);
    if (call.is_nil() || m_state.call != call) return;
    media = reset_locked();
  }
  m_changed.notify_one();
}

void CallShared::clear() {
  std::unique_ptr<VoiceCall> media;
  {
    std::lock_guard lock(m_mutex);
    if (m_state.call.is_nil() && !m_state.media) return;
    media = reset_locked();
  }
  m_changed.notify_one();
}

bool CallShared::is_current_call(const protocol::Uuid& call) {
  std::lock_guard lock(m_mutex);
  return m_state.call == call;
}

}  // namespace veska::client_core::calls
