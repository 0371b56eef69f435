#pragma once

/// Notification chimes: short bell-like sounds synthesised on demand for the
/// output device's rate (no sound files), and the one process-wide worker,
/// `veska-ui-sound`, that plays them one at a time. `play_chime` never waits:
/// a request goes into a queue of 8, and of the requests that wait while a
/// chime plays only the newest is played next. A failed chime is retried
/// twice and then dropped silently.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/media/session/bounded_queue.hpp"
#include "veska/platform/audio/sample_format.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform::audio {

enum class ChimeKind : std::uint8_t {
  Message = 0,
  Mention = 1,
  VoiceJoined = 2,
  VoiceLeft = 3,
  ScreenShareStarted = 4,
  ScreenShareStopped = 5,
  MicrophoneMuted = 6,
  MicrophoneUnmuted = 7,
  SoundOff = 8,
  SoundOn = 9,
  IncomingCall = 10,
  CommunityMessage = 11,
};
inline constexpr std::uint8_t k_chime_kinds = 12;

/// Test seams: the table's figures, which the tests hold `render_chime`'s
/// frames against; the program itself only renders.
/// The loudest sample of `kind` at full volume.
[[nodiscard]] float chime_peak_level(ChimeKind kind);
/// How long `kind` lasts.
[[nodiscard]] std::chrono::milliseconds chime_duration(ChimeKind kind);

/// The whole chime at `sample_rate` (above 0), interleaved stereo (left,
/// right) 32-bit floats, its peak at the kind's level times
/// min(volume, 100) / 100. The same arguments give the same frames.
[[nodiscard]] std::vector<float> render_chime(ChimeKind kind, std::uint32_t sample_rate, std::uint8_t volume);

/// One request: kind 0 to 11, volume in percent.
struct ChimeRequest {
  std::uint8_t kind = 0;
  std::uint8_t volume_percent = 0;
};

/// Wakes the chime worker: the completion channel's senders, its timers and
/// its owner's stop all notify it. `stopped` cuts every wait short.
struct ChimeWake {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stopped{false};
  void notify();
};

/// What one chime stream tells the waiting player.
struct ChimeEvent {
  enum class Kind : std::uint8_t { Drained, Failed };
  Kind kind = Kind::Drained;
  /// Drained: from the callback that wrote the last frame until that frame
  /// is heard.
  std::chrono::nanoseconds remaining{0};
  /// Failed: a fixed text.
  std::string_view text;
};

/// The completion channel of one playback attempt: bounded to 2 events,
/// never waiting on the sending side (an event that does not fit is
/// dropped). It tells the receiver when every sending end is gone.
class ChimeEvents {
 public:
  static constexpr std::size_t k_capacity = 2;

  explicit ChimeEvents(std::shared_ptr<ChimeWake> wake = nullptr);

  class Sender {
   public:
    Sender(Sender&& other) noexcept;
    Sender& operator=(Sender&& other) noexcept;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    /// False when the event was dropped (the channel full, or its receiver gone).
    bool send(const ChimeEvent& event) noexcept;

   private:
    friend class ChimeEvents;
    struct Shared;
    explicit Sender(std::shared_ptr<Shared> shared) noexcept;
    void release() noexcept;
    std::shared_ptr<Shared> m_shared;
  };

  [[nodiscard]] Sender sender();
  [[nodiscard]] std::optional<ChimeEvent> try_recv();
  [[nodiscard]] bool senders_gone() const;
  /// The receiving end goes away: later sends are dropped.
  void close();

 private:
  std::shared_ptr<Sender::Shared> m_shared;
};

/// The data callback's state of one chime stream.
struct ChimeStreamState {
  /// Taken when `Drained` is sent: at most once per stream.
  std::optional<ChimeEvents::Sender> completion;
  /// Interleaved stereo frames at the device rate.
  std::vector<float> frames;
  std::size_t position = 0;
  /// The device's channel count, at least 1.
  std::uint16_t channels = 2;
  double sample_rate = 48000;
  std::uint64_t latest_playback_ns = 0;
};

/// The formats chimes are played in.
[[nodiscard]] bool chime_stream_format(SampleFormat format);

/// The data callback: fills `buffer` (interleaved samples of `format`, one
/// of `chime_stream_format`'s) with the next whole frames of the chime, the
/// rest with silence, and once the last frame is written sends `Drained`.
void fill_chime_buffer(ChimeStreamState& state, SampleFormat format, std::span<std::byte> buffer,
                       const voice::OutputTiming& timing) noexcept;
/// The error callback: `Failed` with "Потеряно устройство вывода".
void chime_stream_error_callback(ChimeEvents::Sender& sender) noexcept;

/// Where `play_chime_now` plays and what its waits read.
struct ChimePlayer {
  /// None: the process's host (`voice::audio_host()`), read afresh per attempt.
  std::shared_ptr<voice::AudioHost> host;
  /// None: the real clock.
  std::shared_ptr<runtime::Clock> clock;
  /// None: the call makes its own.
  std::shared_ptr<ChimeWake> wake;
};

/// Plays one chime on the calling thread and returns once it has been heard
/// or the third attempt failed (that attempt's text). Volume 0 returns at
/// once; above 100 counts as 100.
[[nodiscard]] std::optional<std::string_view> play_chime_now(ChimeKind kind, std::uint8_t volume,
                                                             const ChimePlayer& player = {});

/// The queue of chime requests and its `veska-ui-sound` worker. The
/// process's one is made by the first `play_chime` with a volume above 0;
/// tests make their own around a player of their choice. Destroying it
/// stops the worker (a chime playing is cut short) and joins it.
class NotificationSounds {
 public:
  static constexpr std::size_t k_queue = 8;
  using Play = std::function<void(ChimeRequest)>;

  /// Starts the worker serving `play`; without a thread the queue counts as
  /// closed and every request is dropped.
  [[nodiscard]] static std::unique_ptr<NotificationSounds> start(Play play, std::shared_ptr<ChimeWake> wake = nullptr);
  NotificationSounds(const NotificationSounds&) = delete;
  NotificationSounds& operator=(const NotificationSounds&) = delete;
  ~NotificationSounds();

  /// Queues a request without waiting; false when it was dropped (8 wait
  /// already, or the worker is gone).
  bool offer(ChimeRequest request);

 private:
  NotificationSounds(Play play, std::shared_ptr<ChimeWake> wake);
  /// The worker: waits for a request, keeps the newest of those waiting,
  /// plays it, and again, until stopped.
  void run();

  Play m_play;
  std::shared_ptr<ChimeWake> m_wake;
  media::session::BoundedQueue<ChimeRequest> m_queue{k_queue};
  std::atomic<bool> m_closed{false};
  std::thread m_thread;
};

/// Asks for a chime from any thread without waiting. Volume 0 does nothing
/// at all; a kind above 11 is none and is dropped.
void play_chime(std::uint8_t kind, std::uint8_t volume);

}  // namespace veska::platform::audio
