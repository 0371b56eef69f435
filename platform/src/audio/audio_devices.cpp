// A voice session's audio front end: the device worker's passes and the
// session side's frame operations. The worker opens and closes streams (which
// blocks) on its own thread and hands each new stream's rings to the session
// as an event; the session's engine thread never waits for a device.

#include "veska/platform/audio/audio_devices.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "veska/platform/audio/capture_processing.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::audio {
namespace {

using voice::DeviceDirection;
using namespace std::chrono_literals;

constexpr auto k_watchdog_limit = 2s;
constexpr std::size_t k_capture_backlog_limit = 4800;
constexpr std::size_t k_reference_backlog_limit = 1920;
constexpr std::size_t k_pair_batch = 512;

/// Held by every worker of the process while it closes and opens streams,
/// so a session that ends and one that starts never set up devices at once.
std::mutex& stream_lock() {
  static std::mutex* const lock = new std::mutex();  // never destroyed: a worker may hold it while statics go
  return *lock;
}

}  // namespace

/// The worker's wait between passes: the clock's timer ends it, and so does
/// the session when it stops the worker. A timer armed for an earlier wait
/// carries that wait's number and wakes nothing later.
struct DeviceWorkerWake {
  // Guards the three fields below. wait numbers the current sleep, and stop is never cleared, so
  // once it is set each later sleep_on returns at once.
  std::mutex mutex;
  std::condition_variable ready;
  std::uint64_t wait = 0;
  bool fired = false;
  bool stop = false;

  void end() {
    {
      // Setting the flag under the mutex keeps it from slipping in between a sleeper's test and
      // its block, where the notification would be lost.
      const std::lock_guard lock(mutex);
      stop = true;
    }
    ready.notify_all();
  }
};

namespace {

/// Waits on `clock` for `duration`, or until `wake` is told to end.
void sleep_on(runtime::Clock& clock, runtime::Clock::Duration duration, const std::shared_ptr<DeviceWorkerWake>& wake) {
  std::uint64_t wait = 0;
  {
    const std::lock_guard lock(wake->mutex);
    if (wake->stop) return;
    // The number is taken and fired cleared before the timer is armed; a timer that ends at once
    // would otherwise have its mark wiped.
    wait = ++wake->wait;
    wake->fired = false;
  }
  // The waker holds its own reference to wake, so a callback that runs late still finds the mutex
  // alive even when the worker has gone.
  const std::uint64_t timer = clock.arm(clock.now() + duration, runtime::Waker::from([wake, wait]() noexcept {
    {
      const std::lock_guard lock(wake->mutex);
      if (wake->wait != wait) return;
      wake->fired = true;
    }
    wake->ready.notify_all();
  }));
  {
    std::unique_lock lock(wake->mutex);
    wake->ready.wait(lock, [&] { return wake->fired || wake->stop; });
  }
  clock.disarm(timer);
}

// One direction's stream as the worker holds it. The flag is shared with the link sent to the
// session, so both sides see the same failure; device_id is what the next pass compares to detect
// a changed device.
struct Slot {
  std::unique_ptr<voice::AudioStream> stream;
  std::shared_ptr<StreamFailureFlag> flag;
  std::optional<std::string> device_id;
  [[nodiscard]] bool held() const { return stream != nullptr; }
};

/// What one direction's step did.
template <typename Link>
struct StepOutcome {
  // Both flags are set when a running stream is replaced. closed alone leaves link empty, which
  // tells the session that this direction has no device now; neither flag means no event is sent.
  bool opened = false;
  bool closed = false;
  std::optional<Link> link;
};

// Owns both streams and lives on the device thread. The session sees its work through queued
// events and the shared flags and rings.
class Worker {
 public:
  Worker(std::shared_ptr<DeviceEventQueue> events, std::shared_ptr<media::session::VoiceStatus> audio_state,
         std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<DeviceWorkerWake> wake, AudioDevicesOptions options)
      : m_events(std::move(events)),
        m_audio_state(std::move(audio_state)),
        m_stop(std::move(stop)),
        m_wake(std::move(wake)),
        m_host(std::move(options.host)),
        m_clock(std::move(options.clock)),
        m_last_check(m_clock->now()) {}

  // The selected names are read anew on each pass, so a changed choice is picked up without a
  // signal. The watchdog runs ahead of speaker_step, so a speaker it marks failed is closed in the
  // same pass.
  void run() {
    for (;;) {
      if (m_stop->load() || m_audio_state->stopped.load()) break;
      const std::optional<std::string> microphone_name = voice::selected_input_device();
      const std::optional<std::string> speaker_name = voice::selected_output_device();
      if (m_speaker.held()) watch_speaker();
      if (!speaker_step(speaker_name)) break;
      if (!microphone_step(microphone_name)) break;
      sleep_on(*m_clock, AudioDevices::k_pass, m_wake);
    }
    exit_sequence();
  }

 private:
  void watch_speaker() {
    const auto now = m_clock->now();
    const auto elapsed = now > m_last_check ? now - m_last_check : runtime::Clock::Duration::zero();
    // At most one pass length is added at a time, so a pass held up by a blocking open does not
    // count as a long stall. Five seconds between two passes still add no more than k_pass.
    const auto step = std::min<runtime::Clock::Duration>(elapsed, AudioDevices::k_pass);
    const std::uint64_t callbacks = m_speaker.flag->callbacks.load();
    if (callbacks == m_last_callbacks) {
      m_stalled += step;
      // A speaker that runs but asks for nothing (a device gone without an
      // error) is as good as failed.
      if (m_stalled >= k_watchdog_limit) m_speaker.flag->failed.store(true);
    } else {
      m_stalled = runtime::Clock::Duration::zero();
      m_last_callbacks = callbacks;
    }
    m_last_check = now;
  }

  bool speaker_step(const std::optional<std::string>& name) {
    auto outcome = device_step<SpeakerLink>(DeviceDirection::Output, name, m_speaker,
                                            [&](const AudioDevice& device, const std::shared_ptr<StreamFailureFlag>& flag)
                                                -> std::optional<std::pair<std::unique_ptr<voice::AudioStream>, SpeakerLink>> {
                                              auto opened = open_speaker_stream(*m_host, m_audio_state, device, flag);
                                              if (!opened) return std::nullopt;  // dropped: neither shown nor logged
                                              SpeakerLink link{flag, opened->fill_target, opened->ring, opened->left,
                                                               opened->right};
                                              return std::pair(std::move(opened->stream), std::move(link));
                                            });
    if (!outcome.opened && !outcome.closed) return true;
    const auto before_send = m_clock->now();
    if (!send(DeviceEvent{DeviceEvent::Kind::SpeakerChanged, std::move(outcome.link), std::nullopt})) return false;
    m_stalled = runtime::Clock::Duration::zero();
    m_last_callbacks = 0;
    m_last_check = before_send;
    return true;
  }

  bool microphone_step(const std::optional<std::string>& name) {
    auto outcome = device_step<MicrophoneLink>(DeviceDirection::Input, name, m_microphone,
                                               [&](const AudioDevice& device, const std::shared_ptr<StreamFailureFlag>& flag)
                                                   -> std::optional<std::pair<std::unique_ptr<voice::AudioStream>, MicrophoneLink>> {
                                                 auto opened = open_microphone_stream(*m_host, m_audio_state, device, flag);
                                                 if (!opened) return std::nullopt;
                                                 MicrophoneLink link{opened->capture_ring, flag};
                                                 return std::pair(std::move(opened->stream), std::move(link));
                                               });
    if (!outcome.opened && !outcome.closed) return true;
    return send(DeviceEvent{DeviceEvent::Kind::MicrophoneChanged, std::nullopt, std::move(outcome.link)});
  }

  template <typename Link, typename Open>
  StepOutcome<Link> device_step(DeviceDirection direction, const std::optional<std::string>& name, Slot& slot, Open open) {
    StepOutcome<Link> outcome;
    std::optional<AudioDevice> device = direction == DeviceDirection::Output ? find_output_device(*m_host, name)
                                                                             : find_input_device(*m_host, name);
    if (!slot.held() && !device) return outcome;
    std::optional<std::string> id;
    if (device) {
      // An id that cannot be read stays empty, and two empty ids compare equal, so a stream opened
      // without one is kept while it stays unreadable.
      if (auto found = m_host->device_id(*device, direction)) id = std::move(*found);
    }
    bool close_first = false;
    // A healthy stream is kept when no device is found or the id is unchanged. A failed one is
    // closed before the open, so the same device can be taken again; a healthy one being replaced
    // stays until its successor runs, and if that open fails it simply carries on.
    if (slot.held()) {
      if (slot.flag->failed.load()) {
        close_first = true;
      } else if (!device || slot.device_id == id) {
        return outcome;  // kept
      }
    }
    // Taken only once something may change, so idle passes of several workers do not wait for each
    // other. It is held through the open, which may block.
    const std::lock_guard lock(stream_lock());
    if (close_first) {
      slot.stream.reset();
      slot.flag.reset();
      outcome.closed = true;
    }
    if (device) {
      auto flag = std::make_shared<StreamFailureFlag>();
      if (auto opened = open(*device, flag)) {
        // The new stream runs: only now does the old one go.
        if (slot.held()) outcome.closed = true;
        slot.stream.reset();
        slot.stream = std::move(opened->first);
        slot.flag = flag;
        slot.device_id = id;
        outcome.opened = true;
        outcome.link = std::move(opened->second);
      }
    }
    return outcome;
  }

  // False means the session has gone or the queue refused the event. Either way run leaves its
  // loop, since the session would no longer know which streams exist.
  bool send(DeviceEvent event) {
    if (!m_events->receiver_alive.load()) return false;
    return m_events->events.try_push(std::move(event));
  }

  // The streams close under the lock and before the worker lets go of the shared state they were
  // opened with.
  void exit_sequence() {
    {
      const std::lock_guard lock(stream_lock());
      m_microphone.stream.reset();
      m_speaker.stream.reset();
    }
    m_events.reset();
    m_audio_state.reset();
    m_stop.reset();
  }

  std::shared_ptr<DeviceEventQueue> m_events;
  std::shared_ptr<media::session::VoiceStatus> m_audio_state;
  std::shared_ptr<std::atomic<bool>> m_stop;
  std::shared_ptr<DeviceWorkerWake> m_wake;
  std::shared_ptr<AudioHost> m_host;
  std::shared_ptr<runtime::Clock> m_clock;
  Slot m_speaker;
  Slot m_microphone;
  runtime::Clock::SteadyTime m_last_check;
  std::uint64_t m_last_callbacks = 0;
  runtime::Clock::Duration m_stalled{0};
};

void run_device_worker(std::shared_ptr<DeviceEventQueue> events, std::shared_ptr<media::session::VoiceStatus> audio_state,
                       std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<DeviceWorkerWake> wake,
                       AudioDevicesOptions options) {
  // An exception that left the thread's function would terminate the process.
  try {
    Worker worker(std::move(events), std::move(audio_state), std::move(stop), std::move(wake), std::move(options));
    worker.run();
  } catch (...) {
    // Out of memory while opening a device: the worker ends, its streams
    // with it, and the session runs without devices.
  }
}

}  // namespace

// Runs the worker on the caller's own thread. Its wake is private, so a stop is noticed only when
// the clock ends the current wait. options must already carry a host and a clock, as the defaults
// are filled in by start.
void audio_device_worker_main(std::shared_ptr<DeviceEventQueue> events, std::shared_ptr<media::session::VoiceStatus> audio_state,
                              std::shared_ptr<std::atomic<bool>> stop, AudioDevicesOptions options) {
  run_device_worker(std::move(events), std::move(audio_state), std::move(stop), std::make_shared<DeviceWorkerWake>(),
                    std::move(options));
}

std::expected<AudioDevices, std::string> AudioDevices::start(std::shared_ptr<media::session::VoiceStatus> audio_state,
                                                             AudioDevicesOptions options) {
  if (!options.host) options.host = voice::audio_host();
  if (!options.clock) options.clock = runtime::real_clock();
  AudioDevices devices;
  devices.m_voice = audio_state;
  devices.m_queue = std::make_shared<DeviceEventQueue>();
  devices.m_stop = std::make_shared<std::atomic<bool>>(false);
  devices.m_wake = std::make_shared<DeviceWorkerWake>();
  devices.m_reference = std::make_shared<SampleRing<float>>(k_reference_ring_samples);
  try {
    // The worker gets shared pointers and no pointer to devices, so the object can be moved to the
    // caller while the thread runs.
    devices.m_worker = std::thread([events = devices.m_queue, audio_state = std::move(audio_state), stop = devices.m_stop,
                                    wake = devices.m_wake, options = std::move(options)]() mutable {
      runtime::name_current_thread("veska-voice-devices");
      run_device_worker(std::move(events), std::move(audio_state), std::move(stop), std::move(wake), std::move(options));
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("Не удалось запустить обработку аудиоустройств"));
  }
  return devices;
}

AudioDevices::AudioDevices(AudioDevices&&) noexcept = default;
// The old worker is joined first, because assigning over a joinable std::thread terminates the
// process. The object moved from keeps null pointers, which finish_worker and apply_device_updates
// allow for.
AudioDevices& AudioDevices::operator=(AudioDevices&& other) noexcept {
  if (this == &other) return *this;
  finish_worker();
  m_voice = std::move(other.m_voice);
  m_queue = std::move(other.m_queue);
  m_stop = std::move(other.m_stop);
  m_wake = std::move(other.m_wake);
  m_worker = std::move(other.m_worker);
  m_reference = std::move(other.m_reference);
  m_speaker = std::move(other.m_speaker);
  m_microphone = std::move(other.m_microphone);
  m_speaker_changes = other.m_speaker_changes;
  return *this;
}

AudioDevices::~AudioDevices() { finish_worker(); }

// Both flags are set before the wake, so the woken worker finds them on its next test. Calling it
// twice does no harm, as the join is skipped once done.
void AudioDevices::finish_worker() noexcept {
  if (m_stop) m_stop->store(true);
  if (m_queue) m_queue->receiver_alive.store(false);
  if (m_wake) m_wake->end();
  // A pass under way finishes its device step first (bounded by the
  // stream's activation limit); the worker then closes its streams.
  if (m_worker.joinable()) m_worker.join();
}

// Drains the queue on the session's side; when several changes wait, the last one for each
// direction stands. An event without a link clears that direction, and take_processed_frame or
// play_frame then returns early.
void AudioDevices::apply_device_updates() {
  if (!m_queue) return;
  while (std::optional<DeviceEvent> event = m_queue->events.try_pop()) {
    if (event->kind == DeviceEvent::Kind::SpeakerChanged) {
      m_speaker = std::move(event->speaker);
      ++m_speaker_changes;
      // The old speaker's far end no longer matches what will be heard.
      m_reference->clear();
    } else {
      m_microphone = std::move(event->microphone);
    }
  }
}

// Returns false when no working microphone is linked or less than a frame waits. The caller must
// use frame only after true.
bool AudioDevices::take_processed_frame(NoiseSuppressor& suppressor, std::span<float, k_frame> frame) {
  if (!m_microphone || m_microphone->failure_flag->failed.load(std::memory_order_relaxed)) return false;
  CaptureRing& ring = *m_microphone->capture_ring;
  while (ring.size() > k_capture_backlog_limit) ring.discard(k_frame);
  if (ring.size() < k_frame) return false;
  if (ring.pop(frame.data(), k_frame) != k_frame) return false;
  while (m_reference->size() > k_reference_backlog_limit) m_reference->discard(k_frame);
  std::array<float, k_frame> reference{};
  // A reference frame is taken only along with a captured one, so the two rings move in step. If
  // less than a whole frame waits, the capture is processed as having no far end.
  const bool has_reference = m_reference->size() >= k_frame && m_reference->pop(reference.data(), k_frame) == k_frame;
  // Whole halves still waiting after this frame was taken, rounded down; the tier controller reads
  // a lasting count as processing falling behind.
  const auto backlog = static_cast<std::uint32_t>(ring.size() / k_capture_half);
  process_capture_frame(suppressor, frame,
                        has_reference ? std::optional(std::span<const float, k_frame>(reference)) : std::nullopt,
                        m_voice->muted.load(std::memory_order_relaxed), backlog);
  return true;
}

// Takes interleaved left and right samples. When deafened, it still pushes silence to both the
// speaker and the echo reference, so the two stay fed at the usual pace.
void AudioDevices::play_frame(std::span<const float, 2 * k_frame> pairs) {
  if (!m_speaker || m_speaker->failure_flag->failed.load(std::memory_order_relaxed)) return;
  const bool deafened = m_voice->deafened.load(std::memory_order_relaxed);
  std::array<float, k_frame> mono{};
  std::array<float, 2 * k_frame> clean{};
  if (!deafened) {
    for (std::size_t i = 0; i < k_frame; ++i) {
      const float l = pairs[2 * i];
      const float r = pairs[2 * i + 1];
      mono[i] = (l + r) * 0.5F;  // the far end as played, before the device's clamp
      // Clamping would let a NaN through, so it is replaced by silence first.
      clean[2 * i] = std::isfinite(l) ? std::clamp(l, -1.0F, 1.0F) : 0.0F;
      clean[2 * i + 1] = std::isfinite(r) ? std::clamp(r, -1.0F, 1.0F) : 0.0F;
    }
  }
  StereoPair batch[k_pair_batch];
  std::size_t filled = 0;
  PlaybackRing& ring = *m_speaker->ring;
  // The callback may emit more pairs than the batch holds, so a full batch is pushed before the
  // next pair is stored; the rest follows after the call.
  media::session::step_pairs(m_speaker->left, m_speaker->right, clean.data(), k_frame, [&](float l, float r) {
    if (filled == k_pair_batch) {
      ring.push(batch, filled);
      filled = 0;
    }
    batch[filled++] = StereoPair{l, r};
  });
  ring.push(batch, filled);
  m_reference->push(mono.data(), mono.size());
}

}  // namespace veska::platform::audio
