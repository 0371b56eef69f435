// The fake host's endpoints of voice sessions: a scripted device table with
// defaults, streams the test runs by hand from its own thread.

#include <algorithm>

#include "veska/platform/testing/fake_audio_host.hpp"

namespace veska::platform::testing {

using voice::DeviceDirection;
using voice::StreamError;

/// One device stream: its callbacks while it lives, run under its lock so
/// that destroying the stream waits for a callback in flight.
struct FakeAudioHost::DeviceCore {
  std::mutex mutex;
  voice::DeviceStreamCallbacks callbacks;
  DeviceDirection direction = DeviceDirection::Output;
  // The name in the handle the stream was built with, not the endpoint it resolved to; empty when
  // the handle named none.
  std::string device;
  bool started = false;
  bool alive = true;
};

namespace {

class FakeDeviceStream final : public voice::AudioStream {
 public:
  FakeDeviceStream(std::shared_ptr<FakeAudioHost::DeviceCore> core, bool start_fails)
      : m_core(std::move(core)), m_start_fails(start_fails) {}
  ~FakeDeviceStream() override {
    // Waits for a running callback, which therefore must not destroy the stream it belongs to.
    const std::lock_guard lock(m_core->mutex);
    m_core->alive = false;
    m_core->callbacks = {};
  }
  bool start() override {
    if (m_start_fails) return false;
    const std::lock_guard lock(m_core->mutex);
    m_core->started = true;
    return true;
  }

 private:
  std::shared_ptr<FakeAudioHost::DeviceCore> m_core;
  bool m_start_fails;
};

// The answer for a handle that resolves to nothing: an unplugged endpoint, a missing default, or a
// default naming an endpoint that is not in the table.
StreamError gone() { return StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt}; }

}  // namespace

void FakeAudioHost::set_devices(std::vector<Device> devices) {
  const std::lock_guard lock(m_mutex);
  m_devices = std::move(devices);
}

void FakeAudioHost::set_default(DeviceDirection direction, std::optional<std::string> name) {
  const std::lock_guard lock(m_mutex);
  if (name) {
    // The name is not checked against the table, so a test can set a default whose endpoint is
    // absent; using it then fails as not available.
    m_defaults[direction] = std::move(*name);
  } else {
    m_defaults.erase(direction);
  }
}

void FakeAudioHost::set_enumeration_fails(bool fails) {
  const std::lock_guard lock(m_mutex);
  m_enumeration_fails = fails;
}

void FakeAudioHost::set_device_id_fails(bool fails) {
  const std::lock_guard lock(m_mutex);
  m_device_id_fails = fails;
}

// The caller must hold the host's lock; taking it here would deadlock, as the mutex is not
// recursive. The endpoint is returned as a copy, so replacing the table later does not change it.
std::optional<FakeAudioHost::Device> FakeAudioHost::resolve(const voice::AudioDevice& device, DeviceDirection direction) const {
  std::string name;
  if (device.name) {
    name = *device.name;
  } else {
    // A handle without a name is looked up afresh at each call. If the input default moves from
    // "a" to "b", the same handle resolves to "b" from then on.
    const auto it = m_defaults.find(direction);
    if (it == m_defaults.end()) return std::nullopt;
    name = it->second;
  }
  for (const Device& d : m_devices) {
    // Direction counts as well as name, so an input and an output may share one name.
    if (d.name == name && d.direction == direction) return d;
  }
  return std::nullopt;
}

std::vector<std::string> FakeAudioHost::live_device_streams(DeviceDirection direction) const {
  const std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& weak : m_device_streams) {
    if (auto core = weak.lock()) {
      // Taken inside the host's lock, the order used wherever both are held. This waits for a
      // callback in flight, so a stream's callback must not call this method.
      const std::lock_guard core_lock(core->mutex);
      if (core->alive && core->direction == direction) out.push_back(core->device);
    }
  }
  return out;
}

std::vector<std::size_t> FakeAudioHost::live_at_builds() const {
  const std::lock_guard lock(m_mutex);
  return m_live_at_builds;
}

bool FakeAudioHost::run_device_stream(DeviceDirection direction, std::span<std::byte> bytes) {
  std::shared_ptr<DeviceCore> newest;
  {
    const std::lock_guard lock(m_mutex);
    // Stops at the newest stream of this direction that still exists. The host's lock ends with
    // this block, so the callback does not run under it.
    for (auto it = m_device_streams.rbegin(); it != m_device_streams.rend() && !newest; ++it) {
      if (auto core = it->lock(); core && core->direction == direction) newest = core;
    }
  }
  if (!newest) return false;
  const std::lock_guard lock(newest->mutex);
  if (!newest->alive || !newest->started) return false;
  // The timed callback wins over the plain one for output and gets default timing here. Input
  // ignores it.
  if (direction == DeviceDirection::Output && newest->callbacks.timed_output) {
    newest->callbacks.timed_output(bytes, voice::OutputTiming{});
    return true;
  }
  if (!newest->callbacks.data) return false;
  // Passes the caller's buffer itself, without a copy: what a playback callback writes is what the
  // test reads back.
  newest->callbacks.data(bytes);
  return true;
}

bool FakeAudioHost::run_output_stream(std::span<std::byte> bytes, const voice::OutputTiming& timing) {
  std::shared_ptr<DeviceCore> newest;
  {
    const std::lock_guard lock(m_mutex);
    for (auto it = m_device_streams.rbegin(); it != m_device_streams.rend() && !newest; ++it) {
      if (auto core = it->lock(); core && core->direction == DeviceDirection::Output) newest = core;
    }
  }
  if (!newest) return false;
  const std::lock_guard lock(newest->mutex);
  if (!newest->alive || !newest->started) return false;
  // Tells the caller whether a callback ran: with neither one set the result is false and the
  // buffer is untouched.
  if (newest->callbacks.timed_output) {
    newest->callbacks.timed_output(bytes, timing);
  } else if (newest->callbacks.data) {
    newest->callbacks.data(bytes);
  } else {
    return false;
  }
  return true;
}

bool FakeAudioHost::has_started_stream(DeviceDirection direction) const {
  const std::lock_guard lock(m_mutex);
  for (const auto& weak : m_device_streams) {
    if (auto core = weak.lock()) {
      const std::lock_guard core_lock(core->mutex);
      if (core->alive && core->started && core->direction == direction) return true;
    }
  }
  return false;
}

void FakeAudioHost::fail_device_stream(DeviceDirection direction, audio::StreamErrorKind kind) {
  std::shared_ptr<DeviceCore> newest;
  {
    const std::lock_guard lock(m_mutex);
    for (auto it = m_device_streams.rbegin(); it != m_device_streams.rend() && !newest; ++it) {
      if (auto core = it->lock(); core && core->direction == direction) newest = core;
    }
  }
  if (!newest) return;
  const std::lock_guard lock(newest->mutex);
  // The stream need not have been started, and it stays live afterwards until its owner destroys
  // it.
  if (newest->alive && newest->callbacks.error) newest->callbacks.error(kind);
}

std::expected<std::vector<voice::AudioDeviceEntry>, StreamError> FakeAudioHost::list_devices(DeviceDirection direction) {
  const std::lock_guard lock(m_mutex);
  if (m_enumeration_fails) return std::unexpected(StreamError{audio::StreamErrorKind::BackendOther, std::nullopt});
  std::vector<voice::AudioDeviceEntry> out;
  // Keeps the table's order. A direction without endpoints gives an empty list, not an error.
  for (const Device& d : m_devices) {
    if (d.direction == direction) out.push_back(voice::AudioDeviceEntry{d.name, d.description});
  }
  return out;
}

std::optional<voice::AudioDevice> FakeAudioHost::default_device(DeviceDirection direction) {
  const std::lock_guard lock(m_mutex);
  if (!m_defaults.contains(direction)) return std::nullopt;
  // Carries no name, so it follows later changes of the default. Only the default's presence is
  // checked, not whether its endpoint is in the table.
  return voice::AudioDevice{std::nullopt, direction == DeviceDirection::Input, direction == DeviceDirection::Output};
}

std::expected<std::string, StreamError> FakeAudioHost::device_id(const voice::AudioDevice& device, DeviceDirection direction) {
  const std::lock_guard lock(m_mutex);
  // Checked before the lookup, so this failure hides a missing endpoint. On success a nameless
  // handle yields the name of the endpoint it stands for now.
  if (m_device_id_fails) return std::unexpected(StreamError{audio::StreamErrorKind::BackendOther, std::nullopt});
  const auto found = resolve(device, direction);
  if (!found) return std::unexpected(gone());
  return found->name;
}

std::expected<voice::DeviceConfig, StreamError> FakeAudioHost::default_config(const voice::AudioDevice& device,
                                                                             DeviceDirection direction) {
  const std::lock_guard lock(m_mutex);
  const auto found = resolve(device, direction);
  if (!found) return std::unexpected(gone());
  if (found->config_fails) return std::unexpected(StreamError{audio::StreamErrorKind::UnsupportedConfig, "no configuration"});
  return found->config;
}

std::expected<std::unique_ptr<voice::AudioStream>, StreamError> FakeAudioHost::build_stream(
    const voice::AudioDevice& device, DeviceDirection direction, const voice::DeviceConfig&, voice::DeviceStreamCallbacks callbacks,
    std::chrono::milliseconds activation_limit) {
  const std::lock_guard lock(m_mutex);
  const auto found = resolve(device, direction);
  if (!found) return std::unexpected(gone());
  // The delay is compared, never waited for. With a limit of 500 ms, an activation of 500 ms
  // succeeds and one of 501 ms fails at once.
  if (found->build_fails || found->activation > activation_limit) {
    return std::unexpected(StreamError{audio::StreamErrorKind::BackendOther, std::nullopt});
  }
  // Counted before the new stream is listed, so it does not count itself. Building a replacement
  // while the old stream is open records 1; closing the old one first records 0.
  std::size_t live = 0;
  for (const auto& weak : m_device_streams) {
    if (auto other = weak.lock()) {
      const std::lock_guard other_lock(other->mutex);
      if (other->alive && other->direction == direction) ++live;
    }
  }
  // Reached only by builds that succeed, so failed attempts leave no entry. Both directions share
  // this list, in build order.
  m_live_at_builds.push_back(live);
  auto core = std::make_shared<DeviceCore>();
  core->callbacks = std::move(callbacks);
  core->direction = direction;
  core->device = device.name ? *device.name : std::string();
  m_device_streams.push_back(core);
  // The host's list holds only a weak reference, so the returned object decides how long the
  // stream lives. The start outcome is copied from the table now; later edits do not reach this
  // stream.
  return std::unique_ptr<voice::AudioStream>(std::make_unique<FakeDeviceStream>(core, found->start_fails));
}

}  // namespace veska::platform::testing
