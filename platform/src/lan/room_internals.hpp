#pragma once

// What the room threads' sources share: the common ending of a room thread.

#include <expected>
#include <optional>
#include <span>

#include "veska/platform/lan/room.hpp"

namespace veska::platform::lan {

/// The same IP, the port aside.
inline bool same_ip(const media::rtc::Address& a, const media::rtc::Address& b) noexcept {
  return a.v6 == b.v6 && a.ip == b.ip;
}

/// Every room thread ends this way: the count cell to 0, the stop flag set
/// (its old value tells whether the user left, unless the thread read it
/// already before it set the flag itself), one final event, and the change
/// signal.
inline void finish_room_thread(LanRoomThreadInput& input, const std::expected<void, LanError>& result,
                               std::optional<bool> user_left_before = std::nullopt) {
  input.count->store(0, std::memory_order_release);
  const bool stopped_before = input.audio->stopped.exchange(true, std::memory_order_acq_rel);
  const bool user_left = user_left_before.value_or(stopped_before);
  if (!result && !user_left) {
    (void)input.events.try_send({LanEvent::Kind::Failed, std::string(result.error().text()), 0});
  } else {
    (void)input.events.try_send({LanEvent::Kind::Ended, {}, 0});
  }
  input.audio->status_changed.raise();
}

/// What one participant hears of a 20 ms frame: the host's microphone and
/// everybody's voice but its own.
inline void mix_without_own(std::span<const float, 960> microphone, std::span<const float, 960> sum,
                            std::span<const float, 960> own, std::span<float, 960> output) noexcept {
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = microphone[i] + sum[i] - own[i];
}

}  // namespace veska::platform::lan
