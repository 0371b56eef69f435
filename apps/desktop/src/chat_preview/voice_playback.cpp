// The play/pause toggle of the voice-message player.

#include "veska/desktop/chat_preview/voice_playback.hpp"

#include <cmath>
#include <limits>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The position in whole samples, saturated into the unsigned range (a NaN
/// or negative position counts as the start).
std::uint64_t whole_samples(double position) {
  if (!(position > 0)) return 0;
  constexpr double k_top = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  if (position >= k_top) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(position);
}

}  // namespace

void toggle_playback(VoicePlaybackStatus& status, std::uint64_t total_samples) {
  const std::lock_guard lock(status.mutex);
  if (whole_samples(status.position) >= total_samples) status.position = 0;
  status.paused = !status.paused;
  status.ended = false;
}

void ChatPreview::toggle_voice_playback(ViewContext& cx) {
  if (!message_tools || !message_tools->voice_player) return;
  VoicePlayerState& player = *message_tools->voice_player;
  // While a new playback is being prepared the button has nothing to act on yet.
  if (player.preparing || !player.status) return;
  toggle_playback(*player.status, player.total_samples);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
