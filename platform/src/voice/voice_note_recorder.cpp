// The voice-message recorder: a capture stream appends 48 kHz mono samples
// to a shared buffer; the `veska-voice-note` thread runs them through the
// capture chain 20 ms at a time while the user speaks, converts them to
// 24 kHz, and answers once with the clip when the recording is finished.

#include "veska/platform/voice/voice_note.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>

#include "veska/media/session/mono_resampler.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/platform/audio/capture_processing.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"
#include "veska/platform/voice/voice_note_cleaner.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::voice {
namespace {

using namespace std::chrono_literals;

// One block of the capture chain: 960 samples are 20 ms at 48 kHz.
constexpr std::size_t k_frame = 960;
// Samples behind one live level bar, about 83 ms at 48 kHz.
constexpr std::size_t k_level_window = 4000;
// About a thousandth of full scale; a clip that never leaves this band counts as silent.
constexpr std::int16_t k_silence_bound = 31;
// Shorter than a 20 ms block, so a waiting thread picks up a new block soon after it is complete.
constexpr auto k_processing_idle = 8ms;
constexpr auto k_mic_silence_limit = 2s;

/// The capture buffer shared by the stream, the processing thread and the
/// recorder: 48 kHz mono samples, only ever appended.
using CaptureBuffer = media::session::RecordingBuffer;

/// What the stream's callbacks report: a failure, and when data last came.
struct CaptureMarks {
  // Atomic because the stream's callbacks write these marks while the recorder reads them without
  // a lock.
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> last_data_ns{0};
};

// True for an empty vector as well, where the lambda and its front() never run.
bool constant(const std::vector<std::int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [&](std::int16_t s) { return s == samples.front(); });
}

bool within_silence(const std::vector<std::int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s >= -k_silence_bound && s <= k_silence_bound; });
}

using ClipSender = runtime::Oneshot<std::optional<VoiceNoteClip>>::Sender;

// Before the stop it takes only full blocks and sleeps while there is none. After the stop it runs
// through the remaining samples and then through silence until the chain's delay is flushed. It
// sends one answer, empty when nothing usable was recorded, or leaves without one when the
// receiver is gone.
void run_voice_note_processing(const std::shared_ptr<CaptureBuffer>& buffer, const std::shared_ptr<std::atomic<bool>>& stop,
                               ClipSender sender) {
  std::optional<VoiceNoteCleaner> cleaner;
  std::size_t j = 0;
  std::optional<std::size_t> stop_at;
  bool unusable = false;
  for (;;) {
    // Checked on every round, idle ones included, so dropping the receiver ends the thread after
    // at most one block or one sleep.
    if (sender.is_closed()) return;
    // Built before the first block, on this thread: the first suppressor of
    // a process times its tiers.
    if (!cleaner) cleaner.emplace();
    const std::span<float, k_frame> block = cleaner->block();
    // Whatever the captured samples do not fill stays zero; this is the silence that pushes the
    // last speech out of the chain.
    std::fill(block.begin(), block.end(), 0.0F);
    std::size_t keep = k_frame;
    std::uint32_t backlog = 0;
    {
      std::unique_lock lock(buffer->mutex);
      const std::vector<std::int16_t>& samples = buffer->samples;
      const std::size_t length = samples.size();
      if (!stop_at) {
        if (stop->load(std::memory_order_acquire)) {
          // Judged on the raw capture: fewer than two samples, or all of them equal, means the
          // microphone delivered no signal.
          if (length < 2 || constant(samples)) {
            unusable = true;
            break;
          }
          // Runs past the recording by the chain's delay. VoiceNoteCleaner::process drops as many
          // samples at the front, so the clip covers the captured length with neither its start
          // nor its end cut off.
          stop_at = length + k_voice_chain_delay;
        } else if (length < j + k_frame) {
          // Unlocked before the sleep, otherwise the capture callback could not append the samples
          // being waited for.
          lock.unlock();
          std::this_thread::sleep_for(k_processing_idle);
          continue;
        }
      }
      if (stop_at && j >= *stop_at) break;
      // Once j has passed the captured length this end lies before j, the copy does nothing and
      // the block is pure silence.
      const std::size_t end = std::min(length, j + k_frame);
      for (std::size_t i = j; i < end; ++i) block[i - j] = static_cast<float>(samples[i]) * (1.0F / 32768.0F);
      // The last block is trimmed to the stop point. With 2000 samples and a delay of, say, 480,
      // the point is 2480 and the third block, at 1920, keeps 560.
      if (stop_at) keep = std::min(*stop_at - j, k_frame);
      // Tells the chain how much audio is waiting behind this block, in whole units of
      // k_capture_half, and 0 when the thread keeps up.
      backlog = static_cast<std::uint32_t>(std::min<std::size_t>(
          length > j + k_frame ? (length - (j + k_frame)) / audio::k_capture_half : 0, std::numeric_limits<std::uint32_t>::max()));
    }
    // Runs with the buffer unlocked, so slow processing does not hold up the capture callback.
    cleaner->process(j, keep, backlog);
    j += k_frame;
  }
  // The samples are moved out before the cleaner that owns them is destroyed.
  std::vector<std::int16_t> out = cleaner->take();
  cleaner.reset();
  // Silence is judged again on the processed samples, because a recording of nothing but noise may
  // be quiet only after the chain. An empty result counts as silence too.
  if (unusable || within_silence(out)) {
    sender.send(std::optional<VoiceNoteClip>());
  } else {
    sender.send(std::optional<VoiceNoteClip>(VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(std::move(out)), k_voice_clip_rate}));
  }
}

std::int64_t ticks(const runtime::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

// Blocks until the thread answers or ends. An empty outer optional means it ended without an
// answer; a filled one around an empty clip means it finished but found nothing usable.
std::optional<std::optional<VoiceNoteClip>> wait_voice_note(VoiceNoteProcessing& receiver) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable ready;
    bool woken = false;
  };
  // Shared with the waker, so a wake that arrives after this function has returned still finds the
  // signal alive.
  auto signal = std::make_shared<Signal>();
  const runtime::Waker waker = runtime::Waker::from([signal]() noexcept {
    const std::lock_guard lock(signal->mutex);
    signal->woken = true;
    signal->ready.notify_all();
  });
  for (;;) {
    if (auto out = receiver.poll(waker)) return std::move(*out);
    std::unique_lock lock(signal->mutex);
    // The flag remembers a wake that comes between the poll and this wait; with the condition
    // variable alone it would be lost and the wait might never end.
    signal->ready.wait(lock, [&] { return signal->woken; });
    signal->woken = false;
  }
}

VoiceNoteCleaner::VoiceNoteCleaner() : VoiceNoteCleaner(NoiseSuppressor::create()) {}

// The resampler is kept for the whole recording, so its state carries over from one block to the
// next and the joins stay smooth.
VoiceNoteCleaner::VoiceNoteCleaner(NoiseSuppressor processor)
    : m_processor(std::move(processor)),
      m_resampler(media::session::MonoResampler::make(48000, k_voice_clip_rate, k_voice_note_alpha)) {}

// Expects the block returned by block() to be filled. Here at is the block's position in the
// recording at 48 kHz, and keep is how many of its samples belong to the clip. Blocks must come in
// order, since the processor and the resampler carry state.
void VoiceNoteCleaner::process(std::size_t at, std::size_t keep, std::uint32_t backlog) {
  audio::process_capture_frame(m_processor, m_block, std::nullopt, false, backlog);
  keep = std::min(keep, m_block.size());
  // Drops the first k_voice_chain_delay samples over as many blocks as needed: for a delay of
  // 1000, the block at 0 would lose all 960 and the block at 960 the first 40.
  const std::size_t skip = std::min(keep, at >= k_voice_chain_delay ? 0 : k_voice_chain_delay - at);
  std::array<float, media::session::MonoResampler::k_max_outputs> emitted{};
  for (std::size_t i = skip; i < keep; ++i) {
    // std::clamp lets NaN through, and casting NaN to an integer is undefined, so anything not
    // finite becomes silence.
    const float v = std::isfinite(m_block[i]) ? std::clamp(m_block[i], -1.0F, 1.0F) : 0.0F;
    // A step may give no output at all: going from 48 kHz to 24 kHz, there is about one sample for
    // every two put in.
    const std::size_t count = m_resampler.step(v, emitted.data());
    for (std::size_t k = 0; k < count; ++k) {
      const float scaled = std::round(emitted[k] * 32767.0F);
      m_output.push_back(static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F)));
    }
  }
}

// Leaves the cleaner's output empty, so it is called once, after the last block.
std::vector<std::int16_t> VoiceNoteCleaner::take() { return std::move(m_output); }

VoiceNoteProcessing::VoiceNoteProcessing(Parts parts)
    : m_stop(std::move(parts.stop)), m_receiver(std::move(parts.receiver)), m_thread(std::move(parts.thread)) {}

VoiceNoteProcessing::VoiceNoteProcessing(VoiceNoteProcessing&&) noexcept = default;

// The processing held here is cancelled and joined before its members are replaced. Without the
// self check, assigning an object to itself would cancel its own work.
VoiceNoteProcessing& VoiceNoteProcessing::operator=(VoiceNoteProcessing&& other) noexcept {
  if (this != &other) {
    end();
    m_stop = std::move(other.m_stop);
    m_receiver = std::move(other.m_receiver);
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

VoiceNoteProcessing::~VoiceNoteProcessing() { end(); }

void VoiceNoteProcessing::end() noexcept {
  // The dropped receiver is what ends an unanswered thread at its next check;
  // only then is it waited for.
  m_receiver.reset();
  m_thread.join();
}

// Only asks the thread to finish; the answer still comes through poll. The release store pairs
// with the thread's acquire load. Calling it again changes nothing.
void VoiceNoteProcessing::stop() {
  if (m_stop) m_stop->store(true, std::memory_order_release);
}

std::optional<std::optional<VoiceNoteProcessing::Answer>> VoiceNoteProcessing::poll(const runtime::Waker& waker) {
  // Without a receiver no answer can come, so this reports an ended thread at once instead of
  // leaving wait_voice_note blocked.
  if (!m_receiver) return std::optional<std::optional<Answer>>(std::nullopt);
  return m_receiver->poll(waker);
}

// The thread owns its buffer reference, its stop flag and the sender, so it does not depend on the
// recorder staying in place. Failure to create the thread is returned as a text.
std::expected<VoiceNoteProcessing, VoiceText> start_voice_note_processing(std::shared_ptr<CaptureBuffer> buffer) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = runtime::Oneshot<std::optional<VoiceNoteClip>>::channel();
  try {
    runtime::NamedThread thread("veska-voice-note", [buffer = std::move(buffer), stop, sender = std::move(sender)]() mutable {
      // An exception that leaves a thread's function terminates the process, so all of them stop
      // here.
      try {
        run_voice_note_processing(buffer, stop, std::move(sender));
      } catch (...) {
        // Out of memory while processing: the sender goes, and the finish
        // side sees a thread that ended without an answer.
      }
    });
    return VoiceNoteProcessing(VoiceNoteProcessing::Parts{std::move(stop), std::move(receiver), std::move(thread)});
  } catch (const std::system_error&) {
    return std::unexpected(VoiceText("Не удалось начать обработку записи"));
  }
}

struct VoiceNoteRecorder::State {
  // Shared by three sides: the capture appends, the processing thread reads, and the recorder
  // measures levels and length. Its mutex guards the samples.
  std::shared_ptr<CaptureBuffer> buffer;
  /// The running session whose microphone tap feeds the buffer, when the
  /// recording is a call's; else the own stream and its marks.
  std::shared_ptr<media::session::VoiceStatus> session;
  // Set only for an own stream; null for a recording on a call's microphone, so it is tested
  // before use there.
  std::shared_ptr<CaptureMarks> marks;
  std::shared_ptr<runtime::Clock> clock;
  std::optional<VoiceNoteProcessing> processing;
  std::unique_ptr<AudioStream> stream;
  // Makes finish() a one-time call, and mic_failed() report true from then on.
  bool finished = false;
};

namespace {

/// Ends the capture: the own stream closes; a call's tap is taken back when
/// it still feeds this recording.
void release_source(VoiceNoteRecorder::State& state) {
  state.stream.reset();
  if (!state.session) return;
  {
    const std::lock_guard lock(state.session->tap_mutex);
    // The buffer identifies the owner: if the tap now belongs to another recording, it is left
    // alone.
    if (state.session->tap && state.session->tap->buffer == state.buffer) state.session->tap.reset();
  }
  state.session.reset();
}

std::mutex g_sessions_mutex;
// Weak references, so being listed does not keep a session alive; g_sessions_mutex guards the
// list.
std::vector<std::weak_ptr<media::session::VoiceStatus>> g_sessions;

}  // namespace

void list_running_voice_session(const std::shared_ptr<media::session::VoiceStatus>& session) {
  const std::lock_guard lock(g_sessions_mutex);
  std::erase_if(g_sessions, [](const auto& listed) { return listed.expired(); });
  g_sessions.push_back(session);
}

std::shared_ptr<media::session::VoiceStatus> running_voice_session() {
  const std::lock_guard lock(g_sessions_mutex);
  // Searched from the back, so the session listed last wins. One that is stopped but still
  // referenced somewhere is passed over.
  for (auto it = g_sessions.rbegin(); it != g_sessions.rend(); ++it) {
    auto session = it->lock();
    if (session && !session->stopped.load(std::memory_order_acquire)) return session;
  }
  return nullptr;
}

VoiceNoteRecorder::VoiceNoteRecorder(std::unique_ptr<State> state) : m_state(std::move(state)) {}
VoiceNoteRecorder::VoiceNoteRecorder(VoiceNoteRecorder&&) noexcept = default;
VoiceNoteRecorder& VoiceNoteRecorder::operator=(VoiceNoteRecorder&&) noexcept = default;

VoiceNoteRecorder::~VoiceNoteRecorder() {
  // The stream goes first, so no callback appends while the rest is released;
  // then the processing is cancelled and its thread joined.
  if (!m_state) return;
  release_source(*m_state);
  m_state->processing.reset();
}

// The order matters: the device is opened, then the processing thread is created, and only then
// does the stream start, so captured audio always has a reader. A failure at any step returns a
// text, and what was set up before it is released. A null clock means the real one.
std::expected<VoiceNoteRecorder, VoiceText> VoiceNoteRecorder::start(std::shared_ptr<runtime::Clock> clock) {
  if (!clock) clock = runtime::real_clock();
  const std::shared_ptr<AudioHost> host = audio_host();
  const std::optional<std::string> device = selected_input_device();
  const auto format = host->capture_format(device);
  if (!format) return std::unexpected(format.error() == AudioFailure::NoDevice ? VoiceText("Микрофон недоступен") : VoiceText("Формат микрофона недоступен"));
  if ((format->type != audio::SampleFormat::Int16 && format->type != audio::SampleFormat::Float32) || format->channels == 0 || format->rate == 0) {
    return std::unexpected(VoiceText("Формат микрофона недоступен"));
  }

  auto state = std::make_unique<State>();
  state->buffer = std::make_shared<CaptureBuffer>();
  state->marks = std::make_shared<CaptureMarks>();
  // Silence is measured from now, so a microphone that never delivers anything is also reported
  // once the limit has passed.
  state->marks->last_data_ns.store(ticks(*clock));
  state->clock = clock;

  StreamCallbacks callbacks;
  // Brings the device's channels and rate to the 48 kHz mono samples the processing thread
  // expects.
  audio::RecorderCallbackState recording{
      .channels = format->channels,
      .buffer = state->buffer,
      .resampler = media::session::MonoResampler::make(format->rate, 48000, media::session::antialias_alpha(format->rate))};
  // The callback holds its own resampler state and shared references and nothing of the recorder,
  // so the recorder can be moved while the stream runs.
  callbacks.data = [recording = std::move(recording), marks = state->marks, clock,
                    sample_format = format->type](std::span<std::byte> bytes) mutable {
    marks->last_data_ns.store(ticks(*clock), std::memory_order_relaxed);
    audio::recorder_capture_callback(recording, sample_format, bytes);
  };
  callbacks.error = [marks = state->marks] { marks->failed.store(true); };
  auto stream = host->open_capture(device, *format, std::move(callbacks));
  if (!stream) {
    return std::unexpected(stream.error() == AudioFailure::NoDevice ? VoiceText("Микрофон недоступен")
                           : stream.error() == AudioFailure::Format ? VoiceText("Формат микрофона недоступен")
                                                                     : VoiceText("Не удалось открыть микрофон"));
  }

  auto processing = start_voice_note_processing(state->buffer);
  if (!processing) return std::unexpected(processing.error());
  state->processing.emplace(std::move(*processing));
  // On failure the state is destroyed on return, which cancels the waiting thread and joins it.
  if (!(*stream)->start()) return std::unexpected(VoiceText("Не удалось включить микрофон"));
  state->stream = std::move(*stream);
  return VoiceNoteRecorder(std::move(state));
}

// An empty optional means the call has no working microphone to share, which is different from an
// error, where the call's microphone was usable but the recording could not begin.
std::optional<std::expected<VoiceNoteRecorder, VoiceText>> VoiceNoteRecorder::start_on_call_microphone(
    std::shared_ptr<media::session::VoiceStatus> session) {
  // A session that has captured no frames yet would feed nothing into the buffer.
  if (!session || session->captured_frames.load(std::memory_order_relaxed) == 0) return std::nullopt;
  auto state = std::make_unique<State>();
  state->buffer = std::make_shared<CaptureBuffer>();
  auto processing = start_voice_note_processing(state->buffer);
  if (!processing) return std::expected<VoiceNoteRecorder, VoiceText>(std::unexpected(processing.error()));
  {
    // A session has room for one tap, so the check and the registration happen under the same
    // lock; two recordings starting together cannot both take it.
    const std::lock_guard lock(session->tap_mutex);
    // The new processing is dropped (and joined) on the way out, after the
    // lock is released.
    if (session->tap) return std::expected<VoiceNoteRecorder, VoiceText>(std::unexpected(VoiceText("Микрофон уже записывает голосовое сообщение")));
    // No resampler yet: the next microphone buffer makes one for the
    // device's current rate.
    session->tap.emplace(media::session::CallMicTap{0, std::nullopt, state->buffer, std::chrono::steady_clock::now()});
  }
  // Stored only after the tap is registered, since release_source uses the session to take that
  // tap back.
  state->session = std::move(session);
  state->processing.emplace(std::move(*processing));
  return std::expected<VoiceNoteRecorder, VoiceText>(VoiceNoteRecorder(std::move(state)));
}

// Meant to be asked repeatedly while recording: true when the source reported an error, is gone,
// or has been quiet for the whole limit. Quiet means no data arriving, not silent samples.
bool VoiceNoteRecorder::mic_failed() const {
  if (!m_state || m_state->finished) return true;
  if (m_state->session) {
    media::session::VoiceStatus& session = *m_state->session;
    const std::unique_lock lock(session.tap_mutex, std::try_to_lock);
    // A busy lock says nothing about the microphone, so the question is left for the next call
    // instead of making the caller wait.
    if (!lock.owns_lock()) return false;
    if (!session.tap || session.tap->buffer != m_state->buffer) return true;  // the registration is gone
    const auto now = std::chrono::steady_clock::now();
    return now >= session.tap->last_data && now - session.tap->last_data >= k_mic_silence_limit;
  }
  if (m_state->marks->failed.load()) return true;
  // Both times come from the same clock, the one given to start, so they can be compared.
  const std::int64_t silent = ticks(*m_state->clock) - m_state->marks->last_data_ns.load(std::memory_order_relaxed);
  return silent >= std::chrono::nanoseconds(k_mic_silence_limit).count();
}

// Fills the bars from the right, newest sound last. With 10000 samples the last bar covers 6000 to
// 10000, the one before it 2000 to 6000, the next 0 to 2000, and the others stay 0.
std::vector<float> VoiceNoteRecorder::live_levels() const {
  std::vector<float> bars(k_voice_levels, 0.0F);
  if (!m_state) return bars;
  // Never waits for the capture callback or the processing thread; when the buffer is busy, this
  // call returns all zeros.
  std::unique_lock lock(m_state->buffer->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return bars;
  const std::vector<std::int16_t>& samples = m_state->buffer->samples;
  std::size_t end = samples.size();
  for (std::size_t bar = k_voice_levels; bar > 0 && end > 0; --bar) {
    const std::size_t start = end > k_level_window ? end - k_level_window : 0;
    std::uint32_t peak = 0;
    for (std::size_t i = start; i < end; i += 4) {
      const std::int32_t v = samples[i];
      peak = std::max(peak, static_cast<std::uint32_t>(v < 0 ? -v : v));
    }
    bars[bar - 1] = std::sqrt(static_cast<float>(peak) / 32768.0F);
    end = start;
  }
  return bars;
}

// Counted at 48 kHz, before the conversion to the clip's rate, so 48000 is one second.
std::size_t VoiceNoteRecorder::captured() const {
  if (!m_state) return 0;
  const std::lock_guard lock(m_state->buffer->mutex);
  return m_state->buffer->samples.size();
}

// Hands the processing over to the caller, who gets the clip from it with poll or wait_voice_note,
// even after the recorder is gone. Returns nothing for a second call, a failed microphone or a
// recording that is too short.
std::optional<VoiceNoteProcessing> VoiceNoteRecorder::finish() {
  if (!m_state || m_state->finished) return std::nullopt;
  m_state->finished = true;
  // The source is released first, so that the length read below is the final one.
  release_source(*m_state);
  // Taken out of the state, so on the early returns below its destructor cancels the thread and
  // joins it, and no clip is made.
  std::optional<VoiceNoteProcessing> processing = std::exchange(m_state->processing, std::nullopt);
  if (m_state->marks && m_state->marks->failed.load()) return std::nullopt;
  std::size_t length = 0;
  {
    const std::lock_guard lock(m_state->buffer->mutex);
    length = m_state->buffer->samples.size();
  }
  if (length < k_voice_capture_minimum) return std::nullopt;
  // Set after the lock is released, so the thread reads the final count.
  processing->stop();
  return processing;
}

}  // namespace veska::platform::voice
