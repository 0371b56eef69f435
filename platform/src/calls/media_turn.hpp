#pragma once

// What a direct call's and a voice room's media turns do alike: the
// microphone's frames out, the mixed playback in, and the own screen
// share's frames and sound handed to the session.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "veska/media/session/voice_session_link.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/noise_suppressor.hpp"

namespace veska::platform::calls::turn {

using Clock = std::chrono::steady_clock;
using Frame = std::span<float, audio::AudioDevices::k_frame>;
using Block = std::span<float, 2 * audio::AudioDevices::k_frame>;

/// A frame with more energy than this counts as voice even when the capture
/// chain did not mark it (a mean power of about -54 dBFS).
inline constexpr float k_voice_energy = 0.00384F;
inline constexpr auto k_playout_step = std::chrono::milliseconds(20);

/// Every processed microphone frame goes to `send` (zeros while muted); a
/// frame of voice sets `voice_at`. The first failed send is returned.
template <class Send>
auto send_microphone(audio::AudioDevices& devices, NoiseSuppressor& suppressor, Frame frame, bool muted,
                     Clock::time_point now, std::optional<Clock::time_point>& voice_at, Send&& send)
    -> decltype(send(frame)) {
  while (devices.take_processed_frame(suppressor, frame)) {
    if (muted) {
      std::ranges::fill(frame, 0.0F);
    } else {
      float energy = 0;
      for (const float sample : frame) energy += sample * sample;
      if (suppressor.speaking() || energy > k_voice_energy) voice_at = now;
    }
    if (auto sent = send(frame); !sent) return sent;
  }
  return {};
}

/// Mixes (`mix` fills a zeroed block) and queues 20 ms blocks until the
/// speaker's ring holds its fill target; without a speaker, one block each
/// 20 ms, so the received voices are still taken at their pace.
template <class Mix>
void play_mixed(audio::AudioDevices& devices, Clock::time_point now, Clock::time_point& next_at, Block block,
                Mix&& mix) {
  for (int frames = 0; frames < 8; ++frames) {
    if (!devices.has_speaker()) {
      if (now < next_at) break;
      next_at = now + k_playout_step;
    } else if (devices.queued_pairs() >= devices.fill_target()) {
      break;
    }
    std::ranges::fill(block, 0.0F);
    mix(block);
    devices.play_frame(block);
  }
}

/// The own share's queued frames: those of share `generation` go to `send`
/// while `sending` (a failed send publishes "Видеодорожка недоступна" and
/// drops the rest), any other is dropped. Then its sound blocks, which go
/// to `send_sound` only while `sound`.
template <class Send, class SendSound>
void send_share(media::session::VoiceSessionLink& link, std::uint64_t generation, bool sending, bool sound,
                Send&& send, SendSound&& send_sound) {
  while (auto frame = link.screen_frames.try_pop()) {
    // A frame made for an earlier share is never sent.
    if (!sending || frame->generation != generation) continue;
    if (!send(std::move(frame->bytes), frame->timestamp)) {
      link.share.publish(generation, media::session::ShareFailed{"Видеодорожка недоступна"});
      sending = false;
    }
  }
  if (!link.screen_audio_frames) return;
  while (auto block = link.screen_audio_frames->try_pop()) {
    if (sound) send_sound(*block);
  }
}

}  // namespace veska::platform::calls::turn
