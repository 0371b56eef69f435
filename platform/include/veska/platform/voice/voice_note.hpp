#pragma once

/// Voice messages on the audio devices: the recorder (its own capture stream
/// and the `veska-voice-note` processing thread), the player (an output
/// stream rendering a decoded message), and the clip's file forms.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veska/platform/voice/audio_host.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::media::session {
struct RecordingBuffer;
struct VoiceStatus;
}  // namespace veska::media::session

namespace veska::platform::voice {

/// A text the user sees, always a literal.
class VoiceText {
 public:
  consteval VoiceText(const char* text) : m_text(text) {}  // NOLINT: a literal converts implicitly
  [[nodiscard]] constexpr std::string_view text() const { return m_text; }
  friend constexpr bool operator==(VoiceText a, VoiceText b) { return a.m_text == b.m_text; }

 private:
  std::string_view m_text;
};

/// Cleaned 16-bit mono samples, shared by the encoders, the levels, the
/// sender and the player.
struct VoiceNoteClip {
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  std::uint32_t rate = 24000;
  [[nodiscard]] std::size_t size() const { return samples ? samples->size() : 0; }
};

/// The rate of recordings and decoded messages.
inline constexpr std::uint32_t k_voice_clip_rate = 24000;
/// The stored capture: at most 180 s at 48 kHz.
inline constexpr std::size_t k_voice_capture_limit = 8'640'000;
/// The shortest recording finishing keeps: 0.2 s at 48 kHz.
inline constexpr std::size_t k_voice_capture_minimum = 9600;
/// The number of live level bars.
inline constexpr std::size_t k_voice_levels = 48;

/// A RIFF/WAVE file of `samples` at `rate`: 44-byte PCM header, mono, 16 bits.
[[nodiscard]] std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t rate);

/// `count` levels of `samples`: the square root of each bucket's peak
/// magnitude (every 4th sample) over 32768.
[[nodiscard]] std::vector<float> voice_waveform_levels(std::span<const std::int16_t> samples, std::size_t count);

/// A received voice file as 24 kHz samples: Ogg Opus, or the WAV form of
/// `encode_wav_mono16` at 24 kHz with 2..8,640,000 data bytes; else nothing.
[[nodiscard]] std::optional<VoiceNoteClip> decode_voice_note_for_playback(std::span<const std::uint8_t> bytes);

// --- Recording ---

/// One recording's processing: its `veska-voice-note` thread, the thread's
/// stop flag and the receiving end of its one answer (an absent clip for a
/// silent recording). The handle owns the thread: dropping it cancels the
/// processing and joins the thread, which ends at its next check.
class VoiceNoteProcessing {
 public:
  using Answer = std::optional<VoiceNoteClip>;

  VoiceNoteProcessing(VoiceNoteProcessing&&) noexcept;
  VoiceNoteProcessing& operator=(VoiceNoteProcessing&&) noexcept;
  ~VoiceNoteProcessing();

  /// Tells the thread the recording is over: it processes what the buffer
  /// holds and answers.
  void stop();
  /// Outer nothing: no answer yet (`waker` is woken when it comes). Inner
  /// nothing: the thread ended without one.
  [[nodiscard]] std::optional<std::optional<Answer>> poll(const runtime::Waker& waker);

  /// What a handle is made of; a test may hand a receiver with no thread.
  struct Parts {
    std::shared_ptr<std::atomic<bool>> stop;
    runtime::Oneshot<Answer>::Receiver receiver;
    runtime::NamedThread thread;
  };
  explicit VoiceNoteProcessing(Parts parts);

 private:
  void end() noexcept;
  std::shared_ptr<std::atomic<bool>> m_stop;
  std::optional<runtime::Oneshot<Answer>::Receiver> m_receiver;
  // Declared last, so a defaulted order of destruction would still drop the
  // receiver (cancelling the thread) before joining it.
  runtime::NamedThread m_thread;
};

/// Starts the processing of `buffer` (48 kHz mono samples the recording
/// appends to). Text: "Не удалось начать обработку записи".
[[nodiscard]] std::expected<VoiceNoteProcessing, VoiceText> start_voice_note_processing(
    std::shared_ptr<media::session::RecordingBuffer> buffer);

/// Waits (blocking) for the processing thread's answer. Outer nothing: the
/// thread ended without one.
[[nodiscard]] std::optional<std::optional<VoiceNoteClip>> wait_voice_note(VoiceNoteProcessing& processing);

/// Lists a running voice session (a direct call's or a voice room's status
/// block, held weakly), so that a recording can borrow its microphone.
void list_running_voice_session(const std::shared_ptr<media::session::VoiceStatus>& session);
/// The newest listed session that still runs (not stopped), if any.
[[nodiscard]] std::shared_ptr<media::session::VoiceStatus> running_voice_session();

class VoiceNoteRecorder {
 public:
  /// Starts recording from the chosen microphone with its `veska-voice-note`
  /// thread. `clock` stamps the microphone's data (the real clock when none).
  /// Texts: "Микрофон недоступен", "Формат микрофона недоступен", "Не
  /// удалось открыть микрофон", "Не удалось включить микрофон", "Не удалось
  /// начать обработку записи".
  [[nodiscard]] static std::expected<VoiceNoteRecorder, VoiceText> start(std::shared_ptr<runtime::Clock> clock = nullptr);
  /// Records from a running session's microphone through its voice-message
  /// tap, opening no stream. Nothing while that microphone has delivered no
  /// frame yet (the caller then records on its own stream). Texts: "Не
  /// удалось начать обработку записи", "Микрофон уже записывает голосовое
  /// сообщение".
  [[nodiscard]] static std::optional<std::expected<VoiceNoteRecorder, VoiceText>> start_on_call_microphone(
      std::shared_ptr<media::session::VoiceStatus> session);

  VoiceNoteRecorder(VoiceNoteRecorder&&) noexcept;
  VoiceNoteRecorder& operator=(VoiceNoteRecorder&&) noexcept;
  /// Dropping an unfinished recorder discards the recording.
  ~VoiceNoteRecorder();

  /// True once the stream failed, or its microphone has delivered nothing for
  /// 2 s (since the start when it never did), or after finishing. From a
  /// call: once the tap saw no buffer for 2 s, or is gone; false while the
  /// tap is busy.
  [[nodiscard]] bool mic_failed() const;
  /// 48 bars of the newest 4 s (4000-sample windows), oldest first; zeros
  /// while another thread holds the buffer.
  [[nodiscard]] std::vector<float> live_levels() const;
  /// The samples captured so far (48 kHz).
  [[nodiscard]] std::size_t captured() const;
  /// Stops capturing. With no failure and at least 0.2 s captured, asks the
  /// thread for the clip and returns its receiver; else nothing.
  [[nodiscard]] std::optional<VoiceNoteProcessing> finish();

  struct State;

 private:
  explicit VoiceNoteRecorder(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// --- Playback ---

/// What the player shares with its stream: every field under `mutex`.
struct VoicePlaybackStatus {
  std::mutex mutex;
  /// The read position in source samples.
  double position = 0;
  /// The speed factor, 1.0 normal.
  double rate = 1.0;
  float volume = 1.0F;
  bool playing = true;
  bool ended = false;
  /// The output stream reported an error.
  bool failed = false;
};

/// The render callback's own state, fixed at start.
struct VoiceRenderState {
  std::shared_ptr<VoicePlaybackStatus> status;
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  std::uint16_t channels = 2;
  /// The message's rate over the device's.
  double step = 0.5;
  float gain = 1.0F;
};

/// Fills one device buffer of interleaved 32-bit floats (`channels` a frame)
/// under the status lock: linear interpolation, speed, gain and volume.
void render_voice_note_frames(VoiceRenderState& state, std::span<float> buffer);
/// The loudness gain of a message with peak magnitude `peak`: 1 to 4.
[[nodiscard]] float voice_playback_gain(std::uint32_t peak);

/// The played fraction and the flags, read together.
struct VoiceProgress {
  float fraction = 0;
  bool playing = false;
  bool ended = false;
  bool failed = false;
};

class VoiceNotePlayer {
 public:
  /// Plays `clip` on the chosen speakers at `rate` and `volume`. Texts: "В
  /// голосовом сообщении нет звука", "Динамики недоступны", "Формат
  /// динамиков недоступен", "Не удалось открыть динамики", "Не удалось
  /// включить звук".
  [[nodiscard]] static std::expected<VoiceNotePlayer, VoiceText> start(const VoiceNoteClip& clip, double rate, float volume);

  VoiceNotePlayer(VoiceNotePlayer&&) noexcept;
  VoiceNotePlayer& operator=(VoiceNotePlayer&&) noexcept;
  /// Ends the output stream.
  ~VoiceNotePlayer();

  [[nodiscard]] VoiceProgress progress() const;
  /// Moves to `fraction` (clamped to 0..1; not a finite number: ignored) and
  /// clears the ended flag.
  void seek(float fraction);
  /// Pauses, resumes, or restarts a message played to its end.
  void toggle_pause();
  void pause();
  /// The speed as given; the volume clamped to 0..1.
  void set_rate_and_volume(double rate, float volume);
  [[nodiscard]] std::uint64_t total() const { return m_total; }
  [[nodiscard]] const std::shared_ptr<VoicePlaybackStatus>& status() const { return m_status; }

 private:
  VoiceNotePlayer() = default;
  std::unique_ptr<AudioStream> m_stream;
  std::shared_ptr<VoicePlaybackStatus> m_status;
  std::uint64_t m_total = 0;
};

}  // namespace veska::platform::voice
