// A chime stream's two callbacks and the channel through which they tell
// the waiting player that the chime is played out (or the device is lost).
// The data callback neither allocates nor blocks: a silence fill, a
// convert-and-copy loop, and at most one non-blocking send per stream.

#include <algorithm>
#include <limits>

#include "veska/platform/audio/chimes.hpp"

namespace veska::platform::audio {

// Callers change what a waiter checks before they call this. The empty lock section then waits out
// a waiter that has tested its condition under the mutex but is not yet asleep; without it the
// notification could fall into that gap and be lost.
void ChimeWake::notify() {
  { const std::lock_guard lock(mutex); }
  changed.notify_all();
}

// State shared by the receiver and its senders. `senders` counts the handles not yet released, and
// `wake` may be null, in which case nobody is notified.
struct ChimeEvents::Sender::Shared {
  explicit Shared(std::shared_ptr<ChimeWake> w) : wake(std::move(w)) {}
  media::session::BoundedQueue<ChimeEvent> queue{ChimeEvents::k_capacity};
  std::atomic<std::size_t> senders{0};
  std::atomic<bool> closed{false};
  std::shared_ptr<ChimeWake> wake;
  void notify() const {
    if (wake) wake->notify();
  }
};

ChimeEvents::ChimeEvents(std::shared_ptr<ChimeWake> wake) : m_shared(std::make_shared<Sender::Shared>(std::move(wake))) {}

ChimeEvents::Sender ChimeEvents::sender() {
  // The count rises here because the private constructor only adopts the pointer; `release()`
  // takes it back.
  m_shared->senders.fetch_add(1, std::memory_order_acq_rel);
  return Sender(m_shared);
}

std::optional<ChimeEvent> ChimeEvents::try_recv() { return m_shared->queue.try_pop(); }

bool ChimeEvents::senders_gone() const { return m_shared->senders.load(std::memory_order_acquire) == 0; }

void ChimeEvents::close() {
  // The flag goes up before the drain, so a send that begins afterwards is refused instead of
  // refilling the queue.
  m_shared->closed.store(true, std::memory_order_release);
  m_shared->queue.drain();
}

ChimeEvents::Sender::Sender(std::shared_ptr<Shared> shared) noexcept : m_shared(std::move(shared)) {}

// The source is left null, so its `release()` does nothing and the moved handle is still counted
// once.
ChimeEvents::Sender::Sender(Sender&& other) noexcept : m_shared(std::move(other.m_shared)) {}

ChimeEvents::Sender& ChimeEvents::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    m_shared = std::move(other.m_shared);
  }
  return *this;
}

ChimeEvents::Sender::~Sender() { release(); }

void ChimeEvents::Sender::release() noexcept {
  if (!m_shared) return;
  // The count drops before the wake-up, so a waiter that re-checks `senders_gone()` sees the new
  // value.
  m_shared->senders.fetch_sub(1, std::memory_order_acq_rel);
  m_shared->notify();
  m_shared.reset();
}

bool ChimeEvents::Sender::send(const ChimeEvent& event) noexcept {
  if (!m_shared || m_shared->closed.load(std::memory_order_acquire)) return false;
  ChimeEvent copy = event;
  if (!m_shared->queue.try_push(copy)) return false;
  m_shared->notify();
  return true;
}

// Must list the same formats as the switch in `fill_chime_buffer`: one accepted only here would
// leave the buffer unfilled and never report Drained.
bool chime_stream_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int16:
    case SampleFormat::Int24:
    case SampleFormat::Int32:
    case SampleFormat::Int64:
    case SampleFormat::Uint8:
    case SampleFormat::Float32:
    case SampleFormat::Float64: return true;
    default: return false;
  }
}

namespace {

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

/// An instant as nanoseconds, saturating; one before the clock's zero is 0.
std::uint64_t nanoseconds_of(const voice::StreamInstant& instant) {
  if (instant.seconds < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(instant.seconds);
  // Tested by division, so the product below cannot wrap: with 0 nanoseconds, 18446744073 seconds
  // still fits and 18446744074 saturates.
  if (seconds > (k_max - instant.nanoseconds) / 1'000'000'000ULL) return k_max;
  return seconds * 1'000'000'000ULL + instant.nanoseconds;
}

// Returns the frames taken from the chime. The whole buffer is silenced first, so whatever lies
// past the chime's end or outside a whole frame stays silent.
template <SampleFormat F>
std::size_t write_frames(ChimeStreamState& state, std::span<std::byte> buffer) {
  using S = Sample<F>;
  using T = typename S::Type;
  const std::size_t samples = buffer.size() / sizeof(T);
  std::byte* data = buffer.data();
  for (std::size_t i = 0; i < samples; ++i) write_sample<F>(data, i, S::silence);
  const std::size_t channels = std::max<std::size_t>(1, state.channels);
  // Frames are interleaved stereo pairs; the clamp keeps the unsigned subtraction from wrapping.
  const std::size_t left = (state.frames.size() / 2) - std::min(state.position, state.frames.size() / 2);
  // Whole frames only: 10 samples on 4 channels give 2 frames.
  const std::size_t count = std::min(samples / channels, left);
  for (std::size_t f = 0; f < count; ++f) {
    const float l = state.frames[2 * state.position];
    const float r = state.frames[2 * state.position + 1];
    ++state.position;
    const float m = (l + r) * 0.5F;
    const std::size_t base = f * channels;
    const T mono = S::from_float(m);
    // Every channel gets the mean, then the first two are overwritten with left and right; a mono
    // device keeps the mean.
    for (std::size_t c = 0; c < channels; ++c) write_sample<F>(data, base + c, mono);
    if (channels >= 2) {
      write_sample<F>(data, base, S::from_float(l));
      write_sample<F>(data, base + 1, S::from_float(r));
    }
  }
  return count;
}

}  // namespace

void fill_chime_buffer(ChimeStreamState& state, SampleFormat format, std::span<std::byte> buffer,
                       const voice::OutputTiming& timing) noexcept {
  state.latest_playback_ns = std::max(state.latest_playback_ns, nanoseconds_of(timing.playback));
  std::size_t written = 0;
  switch (format) {
    case SampleFormat::Int16: written = write_frames<SampleFormat::Int16>(state, buffer); break;
    case SampleFormat::Int24: written = write_frames<SampleFormat::Int24>(state, buffer); break;
    case SampleFormat::Int32: written = write_frames<SampleFormat::Int32>(state, buffer); break;
    case SampleFormat::Int64: written = write_frames<SampleFormat::Int64>(state, buffer); break;
    case SampleFormat::Uint8: written = write_frames<SampleFormat::Uint8>(state, buffer); break;
    case SampleFormat::Float32: written = write_frames<SampleFormat::Float32>(state, buffer); break;
    case SampleFormat::Float64: written = write_frames<SampleFormat::Float64>(state, buffer); break;
    default: return;  // the player builds no stream of another format
  }
  // Reached once per stream, as `completion` is dropped below. An empty chime passes on its first
  // callback.
  if (state.position < state.frames.size() / 2 || !state.completion) return;
  const std::uint64_t callback = nanoseconds_of(timing.callback);
  const std::uint64_t latency = state.latest_playback_ns >= callback ? state.latest_playback_ns - callback : 0;
  // Playing time of this buffer's chime frames: 240 at 48000 Hz are 5 ms, so with 20 ms of latency
  // the player is told to wait 25 ms.
  const double tail = state.sample_rate > 0 ? static_cast<double>(written) * 1e9 / state.sample_rate : 0.0;
  constexpr auto k_longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t tail_ns = tail >= static_cast<double>(k_longest) ? k_longest : static_cast<std::uint64_t>(tail);
  // Capped at the signed maximum, and compared before adding, so neither the sum nor the cast
  // below overflows.
  const std::uint64_t total = std::min(k_longest, latency > k_longest - tail_ns ? k_longest : latency + tail_ns);
  (void)state.completion->send(
      ChimeEvent{ChimeEvent::Kind::Drained, std::chrono::nanoseconds(static_cast<std::int64_t>(total)), {}});
  // The error callback holds its own sender, so this release alone does not make `senders_gone()`
  // true during the player's final wait.
  state.completion.reset();
}

// Sent while the player waits out the tail, this counts as an interruption and its text is not
// used.
void chime_stream_error_callback(ChimeEvents::Sender& sender) noexcept {
  (void)sender.send(ChimeEvent{ChimeEvent::Kind::Failed, {}, "Потеряно устройство вывода"});
}

}  // namespace veska::platform::audio
