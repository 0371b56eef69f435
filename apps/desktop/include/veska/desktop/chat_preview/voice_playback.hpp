#pragma once

/// The state a voice-message player shares with its audio thread: where
/// playback stands and whether it is paused or has ended. The audio thread
/// advances the position; the interface pauses, resumes and rewinds.

#include <cstdint>
#include <mutex>

namespace veska::desktop::chat_preview {

struct VoicePlaybackStatus {
  /// Guards every field below.
  std::mutex mutex;
  /// Samples played so far.
  double position = 0;
  bool paused = false;
  bool ended = false;
};

/// The play/pause button: a message played to its end starts again from the
/// beginning; the paused flag flips and the ended flag clears. Takes the
/// status lock.
void toggle_playback(VoicePlaybackStatus& status, std::uint64_t total_samples);

}  // namespace veska::desktop::chat_preview
