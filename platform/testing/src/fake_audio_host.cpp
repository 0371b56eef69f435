/*
 * Stands in for the audio host in voice tests without touching sound hardware: an opened stream is
 * only a record of its callbacks, which run when the test calls in. The stream object holds the
 * lasting reference to that record and the host keeps weak ones, so destroying the stream object
 * is what closes it. Delivering, rendering and failing pick the newest record under the host's
 * lock, let that lock go, then run the callback under the stream's own lock. Counting nests the
 * two, host first and stream second. Audio flows only after a successful start, while errors can
 * be reported before it.
 */
#include "veska/platform/testing/fake_audio_host.hpp"

namespace veska::platform::testing {

using voice::AudioFailure;
using voice::StreamCallbacks;
using voice::StreamFormat;

/// One stream as the host sees it: its callbacks while it lives, run under
/// its lock so that destroying the stream waits for a callback in flight.
struct FakeAudioHost::Core {
  std::mutex mutex;
  StreamCallbacks callbacks;
  StreamFormat format;
  bool started = false;
  // Needed besides the weak references: a thread that has just picked this record keeps it in
  // existence after the stream object is gone, and learns here that it must not use it.
  bool alive = true;
};

namespace {

class FakeStream final : public voice::AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::Core> core, bool start_fails) : m_core(std::move(core)), m_start_fails(start_fails) {}
  ~FakeStream() override {
    // The mutex is not recursive, so a callback must not destroy its own stream. The guard ends
    // with this body, before the member that keeps the mutex in existence is released.
    const std::lock_guard lock(m_core->mutex);
    m_core->alive = false;
    // Releases whatever the callbacks captured now, even while another thread still holds the
    // record.
    m_core->callbacks = {};
  }
  bool start() override {
    if (m_start_fails) return false;
    const std::lock_guard lock(m_core->mutex);
    m_core->started = true;
    return true;
  }

 private:
  std::shared_ptr<FakeAudioHost::Core> m_core;
  bool m_start_fails;
};

std::size_t count_live(const std::vector<std::weak_ptr<FakeAudioHost::Core>>& cores) {
  std::size_t n = 0;
  for (const auto& weak : cores) {
    if (auto core = weak.lock()) {
      const std::lock_guard lock(core->mutex);
      if (core->alive) ++n;
    }
  }
  return n;
}

}  // namespace

// Walks backwards, since streams are appended as they open, and skips expired entries. The result
// may be unstarted or closed a moment later, so callers check its state again under its lock.
std::shared_ptr<FakeAudioHost::Core> FakeAudioHost::newest(bool capture_side) const {
  const std::lock_guard lock(m_mutex);
  const auto& cores = capture_side ? m_captures : m_playbacks;
  for (auto it = cores.rbegin(); it != cores.rend(); ++it) {
    if (auto core = it->lock()) return core;
  }
  return nullptr;
}

bool FakeAudioHost::deliver_bytes(std::span<const std::byte> bytes) {
  auto core = newest(true);
  if (!core) return false;
  const std::lock_guard lock(core->mutex);
  if (!core->alive || !core->started || !core->callbacks.data) return false;
  // The callback gets a writable copy that lasts only for the call, so nothing it writes reaches
  // the caller's samples.
  std::vector<std::byte> copy(bytes.begin(), bytes.end());
  core->callbacks.data(copy);
  return true;
}

bool FakeAudioHost::deliver(std::span<const std::int16_t> samples) { return deliver_bytes(std::as_bytes(samples)); }

std::vector<float> FakeAudioHost::render(std::size_t frames) {
  auto core = newest(false);
  if (!core) return {};
  const std::lock_guard lock(core->mutex);
  if (!core->alive || !core->started || !core->callbacks.data) return {};
  // Sized from the format the stream was opened with: 480 frames of 2 channels give 960 floats.
  // Samples the callback leaves alone stay silent.
  std::vector<float> out(frames * core->format.channels, 0.0F);
  core->callbacks.data(std::as_writable_bytes(std::span<float>(out)));
  return out;
}

void FakeAudioHost::fail_capture() {
  if (auto core = newest(true)) {
    const std::lock_guard lock(core->mutex);
    if (core->alive && core->callbacks.error) core->callbacks.error();
  }
}

void FakeAudioHost::fail_playback() {
  if (auto core = newest(false)) {
    const std::lock_guard lock(core->mutex);
    if (core->alive && core->callbacks.error) core->callbacks.error();
  }
}

std::size_t FakeAudioHost::live_captures() const {
  const std::lock_guard lock(m_mutex);
  return count_live(m_captures);
}

std::size_t FakeAudioHost::live_playbacks() const {
  const std::lock_guard lock(m_mutex);
  return count_live(m_playbacks);
}

std::optional<std::string> FakeAudioHost::last_capture_device() const {
  const std::lock_guard lock(m_mutex);
  return m_capture_device;
}

std::optional<std::string> FakeAudioHost::last_playback_device() const {
  const std::lock_guard lock(m_mutex);
  return m_playback_device;
}

std::expected<StreamFormat, AudioFailure> FakeAudioHost::capture_format(const std::optional<std::string>&) { return capture.format; }
std::expected<StreamFormat, AudioFailure> FakeAudioHost::playback_format(const std::optional<std::string>&) { return playback.format; }

std::expected<std::unique_ptr<voice::AudioStream>, AudioFailure> FakeAudioHost::open_capture(const std::optional<std::string>& device,
                                                                                           const StreamFormat& format,
                                                                                           StreamCallbacks callbacks) {
  return open(true, device, format, std::move(callbacks));
}

std::expected<std::unique_ptr<voice::AudioStream>, AudioFailure> FakeAudioHost::open_playback(const std::optional<std::string>& device,
                                                                                            const StreamFormat& format,
                                                                                            StreamCallbacks callbacks) {
  return open(false, device, format, std::move(callbacks));
}

std::expected<std::unique_ptr<voice::AudioStream>, AudioFailure> FakeAudioHost::open(bool capture_side, const std::optional<std::string>& device,
                                                                                   const StreamFormat& format,
                                                                                   StreamCallbacks callbacks) {
  // The plans are read without the host's lock, so a test sets them before other threads open
  // streams.
  const Plan& plan = capture_side ? capture : playback;
  // A failed open returns before anything is recorded: no stream is added and the last device name
  // stays as it was.
  if (plan.open_failure) return std::unexpected(*plan.open_failure);
  auto core = std::make_shared<Core>();
  core->callbacks = std::move(callbacks);
  core->format = format;
  {
    // The record is complete before it is listed, so a thread that finds it never sees it half
    // filled.
    const std::lock_guard lock(m_mutex);
    (capture_side ? m_captures : m_playbacks).push_back(core);
    (capture_side ? m_capture_device : m_playback_device) = device;
  }
  // Hands over the only strong reference. Whether starting fails is fixed here; changing the plan
  // later affects only later streams.
  return std::unique_ptr<voice::AudioStream>(std::make_unique<FakeStream>(std::move(core), plan.start_fails));
}

ScopedFakeAudioHost::ScopedFakeAudioHost() : m_host(std::make_shared<FakeAudioHost>()) {
  voice::install_audio_host(m_host);
  // Clears the process-wide device choices, so that one test's selection does not carry over into
  // the next.
  voice::set_selected_input_device(std::nullopt);
  voice::set_selected_output_device(std::nullopt);
}

ScopedFakeAudioHost::~ScopedFakeAudioHost() { voice::install_audio_host(nullptr); }

}  // namespace veska::platform::testing
