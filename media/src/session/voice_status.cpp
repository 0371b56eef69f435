#include "veska/media/session/voice_status.hpp"

namespace veska::media::session {

std::optional<RelayConfig> VoiceStatus::relay_config() {
  const std::lock_guard lock(relay_mutex);
  return relay;
}

void VoiceStatus::set_relay(std::optional<RelayConfig> config) {
  std::optional<RelayConfig> old;
  {
    const std::lock_guard lock(relay_mutex);
    old = std::exchange(relay, std::move(config));
  }
  // The old credentials are wiped outside the lock, as `old` goes.
}

std::shared_ptr<VoiceStatus> new_voice_audio_state() {
  auto status = std::make_shared<VoiceStatus>();
  status->link = VoiceSessionLink::create();
  return status;
}

}  // namespace veska::media::session
