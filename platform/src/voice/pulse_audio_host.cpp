// The PulseAudio host: each stream has its own threaded main loop and
// connection, so a stream's callbacks run on its own thread and destroying
// it stops that thread before returning. Every wait on the server is bounded
// by the 2 s activation time-out.

#include <pulse/pulseaudio.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>
#include <thread>

#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The limit holds for each wait, not for a whole operation. Opening a voice-message stream may
// wait for the connection, a named lookup, the default lookup and the stream itself, up to 8 s in
// the worst case.
constexpr auto k_activation_timeout = 2s;
constexpr std::uint32_t k_capture_rate = 48000;

/// One connection to the sound server with its main-loop thread.
class PulseConnection {
 public:
  PulseConnection() = default;
  // The class owns raw PulseAudio handles, so a copy would free them twice.
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // The order matters: stopping the loop ends its thread, after which the context can be taken
  // down without the lock, and the loop is freed last because the context was built on its API.
  // The null checks cover a connect that failed half-way. It must not run on the loop's own
  // thread, nor with the loop's lock held.
  ~PulseConnection() {
    if (m_loop != nullptr) pa_threaded_mainloop_stop(m_loop);
    if (m_context != nullptr) {
      pa_context_disconnect(m_context);
      pa_context_unref(m_context);
    }
    if (m_loop != nullptr) pa_threaded_mainloop_free(m_loop);
  }

  /// Connects without spawning a server; false when none answers in time.
  bool connect() {
    // To be called once per object. Whatever was created before a failing step stays in the
    // members for the destructor to release.
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Veska");
    if (m_context == nullptr) return false;
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The thread starts only after the context is set up, so the calls above need no lock; from
    // here on every call on the context does.
    if (pa_threaded_mainloop_start(m_loop) < 0) return false;
    return wait_until([this] {
      const pa_context_state_t state = pa_context_get_state(m_context);
      if (state == PA_CONTEXT_READY) return 1;
      // The states between connecting and ready count as good and keep the wait going; a failed or
      // terminated context ends it at once instead of using up the time-out.
      return PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
  }

  /// Polls `check` under the loop's lock until it says 1 (true) or -1
  /// (false), or the time-out passes (false).
  template <typename F>
  bool wait_until(F check, std::chrono::milliseconds limit = k_activation_timeout) {
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // The lock is held for the check only. Between checks it must be free, because the loop
      // thread needs it to process the server's answers. For the same reason this must not be
      // called with the lock held or from a callback.
      pa_threaded_mainloop_lock(m_loop);
      const int answer = check();
      pa_threaded_mainloop_unlock(m_loop);
      if (answer != 0) return answer > 0;
      // Tested after the check, so even a limit of zero asks once.
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  /// Runs an operation made by `start` under the lock and waits for it.
  template <typename F>
  bool run(F start) {
    // The request is sent under the lock, which keeps the loop thread from running its callback
    // before `operation` is set.
    pa_threaded_mainloop_lock(m_loop);
    pa_operation* operation = start();
    pa_threaded_mainloop_unlock(m_loop);
    if (operation == nullptr) return false;
    // Any state but running ends the wait, a cancelled operation included. True therefore means
    // that the operation is over, not that it found anything; the callers learn that from what
    // their callback stored.
    const bool done = wait_until([&] { return pa_operation_get_state(operation) == PA_OPERATION_RUNNING ? 0 : 1; });
    pa_threaded_mainloop_lock(m_loop);
    // The callbacks write into variables on the caller's stack. Cancelling under the lock makes
    // sure that a late answer does not reach them after the caller has returned.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(m_loop);
    return done;
  }

  pa_threaded_mainloop* loop() const { return m_loop; }
  pa_context* context() const { return m_context; }

 private:
  // Both stay null until connect; the destructor relies on that.
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
};

/// What a device lookup found.
struct DeviceInfo {
  // Set only when the server has delivered an entry, so an unknown name leaves it false even
  // though the lookup itself ended normally.
  bool found = false;
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Serves both sources and sinks, whose info types share these field names. The server's answer
// ends with a call whose `eol` is non-zero, positive at the end and negative on an error, and that
// call carries no entry. It runs on the loop thread, and the values are copied because `info` is
// valid only during the call.
template <typename Info>
void keep_info(pa_context*, const Info* info, int eol, void* user) {
  if (eol != 0 || info == nullptr) return;
  auto* out = static_cast<DeviceInfo*>(user);
  out->found = true;
  out->name = info->name;
  out->spec = info->sample_spec;
  out->map = info->channel_map;
}

// The side of a stream inside this host; build_stream maps the public DeviceDirection onto it.
enum class Direction : std::uint8_t { Capture, Playback };

/// The named device of `direction`, else the server's default one.
std::expected<DeviceInfo, AudioFailure> find_device(PulseConnection& connection, Direction direction,
                                                    const std::optional<std::string>& name) {
  auto lookup = [&](const char* wanted) {
    DeviceInfo info;
    const bool done = connection.run([&] {
      return direction == Direction::Capture
                 ? pa_context_get_source_info_by_name(connection.context(), wanted, keep_info<pa_source_info>, &info)
                 : pa_context_get_sink_info_by_name(connection.context(), wanted, keep_info<pa_sink_info>, &info);
    });
    // An entry may have arrived before the time-out without the closing call; such an answer is
    // not used.
    if (!done) info.found = false;
    return info;
  };
  // A named device that has gone is no error here: the lookup goes on to the default one, so a
  // recording still starts after a headset is unplugged. device_info below does not fall back this
  // way.
  if (name) {
    DeviceInfo named = lookup(name->c_str());
    if (named.found) return named;
  }
  // The server itself resolves these special names, so the default need not be asked for first.
  DeviceInfo fallback = lookup(direction == Direction::Capture ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@");
  if (!fallback.found) return std::unexpected(AudioFailure::NoDevice);
  if (!pa_sample_spec_valid(&fallback.spec)) return std::unexpected(AudioFailure::Format);
  return fallback;
}


/// PulseAudio's native formats as ours; big-endian and companded ones are
/// formats no stream of ours is built for.
audio::SampleFormat sample_format_of(pa_sample_format_t format) {
  // The two 24-bit formats differ in size: S24LE packs a sample into 3 bytes, S24_32LE keeps it in
  // 4. A stereo frame is 6 bytes in one and 8 in the other, so swapping them would shift every
  // sample.
  switch (format) {
    case PA_SAMPLE_U8: return audio::SampleFormat::Uint8;
    case PA_SAMPLE_S16LE: return audio::SampleFormat::Int16;
    case PA_SAMPLE_S24LE: return audio::SampleFormat::Int24Packed;
    case PA_SAMPLE_S24_32LE: return audio::SampleFormat::Int24;
    case PA_SAMPLE_S32LE: return audio::SampleFormat::Int32;
    case PA_SAMPLE_FLOAT32LE: return audio::SampleFormat::Float32;
    default: return audio::SampleFormat::Other;
  }
}

// The inverse of sample_format_of for the formats it names. Other has no counterpart and gives
// nothing, which build_stream reports as an unsupported configuration.
std::optional<pa_sample_format_t> pulse_format_of(audio::SampleFormat format) {
  switch (format) {
    case audio::SampleFormat::Uint8: return PA_SAMPLE_U8;
    case audio::SampleFormat::Int16: return PA_SAMPLE_S16LE;
    case audio::SampleFormat::Int24Packed: return PA_SAMPLE_S24LE;
    case audio::SampleFormat::Int24: return PA_SAMPLE_S24_32LE;
    case audio::SampleFormat::Int32: return PA_SAMPLE_S32LE;
    case audio::SampleFormat::Float32: return PA_SAMPLE_FLOAT32LE;
    default: return std::nullopt;
  }
}

/// A server with more endpoints than this is not one we list in full.
constexpr std::size_t k_listed_endpoints = 4096;

// Called once for each endpoint. Entries past the limit are passed over, and the listing still
// ends as a success with the first 4096. A missing name or description becomes an empty string.
template <typename Info>
void keep_entry(pa_context*, const Info* info, int eol, void* user) {
  if (eol != 0 || info == nullptr) return;
  auto* out = static_cast<std::vector<AudioDeviceEntry>*>(user);
  if (out->size() >= k_listed_endpoints) return;
  out->push_back(AudioDeviceEntry{info->name != nullptr ? info->name : "", info->description != nullptr ? info->description : ""});
}

// `answered` tells a server that replied without a default device from one that did not reply;
// both would leave the names empty.
struct ServerDefaults {
  bool answered = false;
  std::string sink;
  std::string source;
};

// The names are copied here because they belong to the server info, which is gone after the call.
void keep_defaults(pa_context*, const pa_server_info* info, void* user) {
  auto* out = static_cast<ServerDefaults*>(user);
  if (info == nullptr) return;
  out->answered = true;
  if (info->default_sink_name != nullptr) out->sink = info->default_sink_name;
  if (info->default_source_name != nullptr) out->source = info->default_source_name;
}

StreamError host_gone() { return StreamError{audio::StreamErrorKind::HostUnavailable, std::nullopt}; }
StreamError device_gone() { return StreamError{audio::StreamErrorKind::DeviceNotAvailable, std::nullopt}; }

// PulseAudio holds `this` as the user pointer of its callbacks, so the object must stay at one
// address; it is handed around by unique_ptr for that. The callbacks run on the connection's loop
// thread with its lock held. None of them may destroy the stream, because the destructor stops
// that very thread and waits for it.
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::unique_ptr<PulseConnection> connection, StreamCallbacks callbacks)
      : m_connection(std::move(connection)), m_data(std::move(callbacks.data)) {
    // This kind of error callback takes no argument, so the error kind is dropped. It is wrapped
    // only when set: a lambda around an empty function would make m_error look usable and throw
    // when called.
    if (callbacks.error) m_error = [error = std::move(callbacks.error)](audio::StreamErrorKind) { error(); };
  }
  // Used for device-level streams; only this constructor can set m_timed, which also changes the
  // flags chosen in open_spec.
  PulseStream(std::unique_ptr<PulseConnection> connection, DeviceStreamCallbacks callbacks)
      : m_connection(std::move(connection)),
        m_data(std::move(callbacks.data)),
        m_error(std::move(callbacks.error)),
        m_timed(std::move(callbacks.timed_output)) {}

  ~PulseStream() override {
    if (m_stream != nullptr) {
      pa_threaded_mainloop_lock(m_connection->loop());
      // The callbacks go first, since disconnecting ends the stream and on_state would otherwise
      // report an intended close as a lost device. The loop is still running here, hence the lock,
      // which must be released again before the connection is reset.
      pa_stream_set_state_callback(m_stream, nullptr, nullptr);
      pa_stream_set_read_callback(m_stream, nullptr, nullptr);
      pa_stream_set_write_callback(m_stream, nullptr, nullptr);
      pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
      pa_stream_disconnect(m_stream);
      pa_stream_unref(m_stream);
      pa_threaded_mainloop_unlock(m_connection->loop());
    }
    m_connection.reset();  // stops the loop thread: no callback after this
  }

  bool open(Direction direction, const DeviceInfo& device, const StreamFormat& format) {
    pa_sample_spec spec{};
    // Float32 is passed on as it is; any other type is opened as 16-bit samples, which the server
    // converts.
    spec.format = format.type == audio::SampleFormat::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = format.rate;
    spec.channels = static_cast<std::uint8_t>(format.channels);
    // A channel map is valid only for its own channel count. A six-channel device played with two
    // channels therefore gets the automatic layout from open_spec and not its own map.
    const bool device_layout = direction == Direction::Playback && device.map.channels == spec.channels;
    // The resolved name is passed even when find_device fell back to the default, so such a stream
    // is pinned too and ends with its device instead of moving.
    return open_spec(direction, device.name.c_str(), spec, device_layout ? &device.map : nullptr, true, "Голосовое сообщение",
                     k_activation_timeout);
  }

  /// Connects a stream of `spec` to the device named `device` (none: the
  /// server's default, which the server then moves the stream along with);
  /// a named stream is pinned to its device and ends with it.
  bool open_spec(Direction direction, const char* device, const pa_sample_spec& spec, const pa_channel_map* layout, bool pinned,
                 const char* name, std::chrono::milliseconds limit) {
    // Set before the stream is connected, since on_write rounds by it. For 16-bit stereo it is 2 x
    // 2 = 4 bytes.
    m_frame_bytes = pa_frame_size(&spec);
    pa_channel_map map{};
    if (layout == nullptr) pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    // The connection's loop thread is already running, so the stream is created and connected
    // under its lock.
    pa_threaded_mainloop_lock(m_connection->loop());
    m_stream = pa_stream_new(m_connection->context(), name, &spec, layout != nullptr ? layout : &map);
    bool connected = false;
    if (m_stream != nullptr) {
      pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
      pa_stream_set_moved_callback(m_stream, &PulseStream::on_moved, this);
      pa_buffer_attr attr{};
      // The largest unsigned value leaves a setting to the server.
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      // 20 ms buffers both ways.
      const auto chunk = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
      // `fragsize` counts for capture and `tlength` for playback. At 48 kHz, 16-bit mono, 20 ms
      // are 960 frames or 1920 bytes, so playback aims at 3840 bytes, 40 ms, in the buffer.
      attr.fragsize = chunk;
      attr.tlength = 2 * chunk;
      // The stream is created paused and waits for start(). PA_STREAM_ADJUST_LATENCY asks the
      // server to fit the device's own latency to the sizes above.
      auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      if (pinned) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
      // A stream that reports its timing keeps the server's latency at hand.
      if (m_timed) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (direction == Direction::Capture) {
        // Data callbacks are installed before connecting, so the first request or fragment already
        // finds them.
        pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);
        connected = pa_stream_connect_record(m_stream, device, &attr, flags) == 0;
      } else {
        pa_stream_set_write_callback(m_stream, &PulseStream::on_write, this);
        connected = pa_stream_connect_playback(m_stream, device, &attr, flags, nullptr, nullptr) == 0;
      }
    }
    pa_threaded_mainloop_unlock(m_connection->loop());
    // A stream that was created but not connected stays in m_stream, and the destructor releases
    // it.
    if (!connected) return false;
    // Waited for with the lock released, because the loop thread has to bring the stream to its
    // ready state. A failed stream ends the wait early, and `limit` is the caller's own, not
    // always the 2 s default.
    return m_connection->wait_until(
        [this] {
          const pa_stream_state_t state = pa_stream_get_state(m_stream);
          if (state == PA_STREAM_READY) return 1;
          return PA_STREAM_IS_GOOD(state) ? 0 : -1;
        },
        limit);
  }

  // Uncorks the stream and then looks at its state once. The second check answers 1 or -1, never
  // 0, so it does not wait; it catches a stream that broke while the uncork request was under way.
  bool start() override {
    return m_connection->run([this] { return pa_stream_cork(m_stream, 0, nullptr, nullptr); }) &&
           m_connection->wait_until([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY ? 1 : -1; });
  }

 private:
  // Runs for every change of state, but only the two final states are reported. A stream that
  // fails while it is still being opened is reported here too, besides the false from open_spec.
  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // The server ends a stream whose device went away.
      if (self->m_error) self->m_error(audio::StreamErrorKind::DeviceNotAvailable);
    }
  }

  // The stream goes on after a move, so this is news for the owner and not an end. Streams opened
  // as pinned ask the server not to move them.
  static void on_moved(pa_stream*, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->m_error) self->m_error(audio::StreamErrorKind::RouteChanged);
  }

  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // Takes every fragment that is ready, not just one. Zero bytes mean that the buffer is empty,
    // and in that case nothing may be dropped.
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole in the stream (data null) carries nothing to hand over.
      if (data != nullptr && self->m_data) {
        // The span is writable only because playback uses the same callback type; captured bytes
        // are meant to be read. They are valid until the drop below, so a handler that needs them
        // longer has to copy them.
        self->m_data(std::span<std::byte>(static_cast<std::byte*>(const_cast<void*>(data)), bytes));
      }
      // Needed after a hole as well: otherwise the next peek would return the same piece and the
      // loop would not end.
      pa_stream_drop(stream);
    }
  }

  static void on_write(pa_stream* stream, std::size_t wanted, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    void* data = nullptr;
    // Goes in as the size asked for and comes back as the size of the buffer the server's library
    // lends, which may be smaller.
    std::size_t bytes = wanted;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
    // Only whole frames may be written. With 4-byte frames a buffer of 1923 bytes is cut to 1920.
    bytes -= bytes % self->m_frame_bytes;
    // Cleared first, so that whatever the callback leaves unfilled does not play old memory
    // contents. The full length is written below in either case.
    std::memset(data, 0, bytes);
    const std::span<std::byte> buffer(static_cast<std::byte*>(data), bytes);
    // The timed callback takes precedence when both are set; each request is answered by one of
    // them only.
    if (self->m_timed) {
      self->m_timed(buffer, output_timing(stream));
    } else if (self->m_data) {
      self->m_data(buffer);
    }
    // The pointer must be the one lent by pa_stream_begin_write, which is also why no free
    // function is passed: the memory is not ours.
    pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  /// Now on the monotonic clock, and when the first frame written now will
  /// be heard: now plus the server's latency (now itself while the server
  /// has not told it yet).
  static OutputTiming output_timing(pa_stream* stream) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const StreamInstant callback{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
    pa_usec_t latency = 0;
    int negative = 0;
    // A negative latency is treated like an unknown one, so the playback time is never earlier
    // than the callback time.
    if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative != 0) return {callback, callback};
    // The latency comes in microseconds. Example: at 5 s and 999,000,000 ns with a latency of
    // 40,000 us the sum is 1,039,000,000 ns, which carries one second and gives 6 s and 39,000,000
    // ns. The 64-bit sum leaves room for far more than a second before the split.
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(now.tv_nsec) + latency * 1000ULL;
    return {callback, StreamInstant{callback.seconds + static_cast<std::int64_t>(nanoseconds / 1'000'000'000ULL),
                                    static_cast<std::uint32_t>(nanoseconds % 1'000'000'000ULL)}};
  }

  // Declared first and therefore destroyed last by default, after the callbacks it may still be
  // calling. That is why the destructor resets it by hand while the other members still exist.
  std::unique_ptr<PulseConnection> m_connection;
  std::function<void(std::span<std::byte>)> m_data;
  std::function<void(audio::StreamErrorKind)> m_error;
  std::function<void(std::span<std::byte>, const OutputTiming&)> m_timed;
  pa_stream* m_stream = nullptr;
  // One until open_spec sets the real size, so the remainder in on_write never divides by zero.
  std::size_t m_frame_bytes = 1;
};

// Holds no state: each query opens a connection of its own and drops it on return, and each stream
// keeps the one it was opened on. Calls from several threads therefore do not meet here. One group
// of methods works with AudioDevice and DeviceConfig and fails when a named device is missing; the
// other takes an optional name and falls back to the default device.
class PulseAudioHost final : public AudioHost {
 public:
  std::expected<std::vector<AudioDeviceEntry>, StreamError> list_devices(DeviceDirection direction) override {
    PulseConnection connection;
    if (!connection.connect()) return std::unexpected(host_gone());
    std::vector<AudioDeviceEntry> entries;
    const bool done = connection.run([&] {
      return direction == DeviceDirection::Input
                 ? pa_context_get_source_info_list(connection.context(), keep_entry<pa_source_info>, &entries)
                 : pa_context_get_sink_info_list(connection.context(), keep_entry<pa_sink_info>, &entries);
    });
    // The server was reached but did not finish the list in time; the entries received so far are
    // thrown away rather than shown as complete.
    if (!done) return std::unexpected(StreamError{audio::StreamErrorKind::BackendOther, std::nullopt});
    return entries;
  }

  // Asks the server only whether a default exists. The returned device carries no name, so a
  // stream built for it later follows the default of that time.
  std::optional<AudioDevice> default_device(DeviceDirection direction) override {
    const auto name = server_default(direction);
    if (!name || name->empty()) return std::nullopt;
    return AudioDevice{std::nullopt, direction == DeviceDirection::Input, direction == DeviceDirection::Output};
  }

  std::expected<std::string, StreamError> device_id(const AudioDevice& device, DeviceDirection direction) override {
    // A named device is answered without contacting the server, so the result does not prove that
    // the device is present.
    if (device.name) return *device.name;
    auto name = server_default(direction);
    if (!name || name->empty()) return std::unexpected(device_gone());
    return std::move(*name);
  }

  std::expected<DeviceConfig, StreamError> default_config(const AudioDevice& device, DeviceDirection direction) override {
    PulseConnection connection;
    if (!connection.connect()) return std::unexpected(host_gone());
    const auto info = device_info(connection, device, direction);
    if (!info.found) return std::unexpected(device_gone());
    // A device whose native format has no equivalent reports Other; passing that configuration
    // back to build_stream is refused, so the caller has to choose another format.
    return DeviceConfig{info.spec.rate, info.spec.channels, sample_format_of(info.spec.format)};
  }

  std::expected<std::unique_ptr<AudioStream>, StreamError> build_stream(const AudioDevice& device, DeviceDirection direction,
                                                                        const DeviceConfig& config, DeviceStreamCallbacks callbacks,
                                                                        std::chrono::milliseconds activation_limit) override {
    const auto format = pulse_format_of(config.format);
    // The channel count is tested before it is narrowed to 8 bits below; otherwise 258 channels
    // would turn into 2 and pass.
    if (!format || config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
      return std::unexpected(StreamError{audio::StreamErrorKind::UnsupportedConfig, std::nullopt});
    }
    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect()) return std::unexpected(host_gone());
    // The lookup uses the connection that the stream will own, so it must come before the
    // connection is moved. The result is a copy and stays valid afterwards.
    const auto info = device_info(*connection, device, direction);
    if (!info.found) return std::unexpected(device_gone());
    pa_sample_spec spec{};
    spec.format = *format;
    spec.rate = config.rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(StreamError{audio::StreamErrorKind::UnsupportedConfig, std::nullopt});
    // The device's own speaker layout is used when the counts agree, here for capture as well;
    // otherwise the automatic one applies.
    const bool device_layout = info.map.channels == spec.channels;
    const Direction side = direction == DeviceDirection::Input ? Direction::Capture : Direction::Playback;
    auto stream = std::make_unique<PulseStream>(std::move(connection), std::move(callbacks));
    // The default device's stream goes by no name, so the server moves it
    // along when the default changes; a named one stays on its device.
    const char* target = device.name ? device.name->c_str() : nullptr;
    if (!stream->open_spec(side, target, spec, device_layout ? &info.map : nullptr, device.name.has_value(), "Звонок",
                           activation_limit)) {
      return std::unexpected(StreamError{audio::StreamErrorKind::BackendOther, std::nullopt});
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  static std::optional<std::string> server_default(DeviceDirection direction) {
    PulseConnection connection;
    if (!connection.connect()) return std::nullopt;
    ServerDefaults defaults;
    const bool done = connection.run([&] { return pa_context_get_server_info(connection.context(), keep_defaults, &defaults); });
    // No answer gives an empty optional, while a server without a default device gives an empty
    // name. Callers check for both.
    if (!done || !defaults.answered) return std::nullopt;
    return direction == DeviceDirection::Input ? defaults.source : defaults.sink;
  }

  // Looks up the named device, or the server's default for an unnamed one, without falling back
  // from one to the other. A missing device comes back with `found` false.
  static DeviceInfo device_info(PulseConnection& connection, const AudioDevice& device, DeviceDirection direction) {
    DeviceInfo info;
    const std::string wanted =
        device.name ? *device.name : std::string(direction == DeviceDirection::Input ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@");
    const bool done = connection.run([&] {
      return direction == DeviceDirection::Input
                 ? pa_context_get_source_info_by_name(connection.context(), wanted.c_str(), keep_info<pa_source_info>, &info)
                 : pa_context_get_sink_info_by_name(connection.context(), wanted.c_str(), keep_info<pa_sink_info>, &info);
    });
    if (!done) info.found = false;
    return info;
  }

 public:
  std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>& device) override {
    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect()) return std::unexpected(AudioFailure::NoDevice);
    // Only the device's presence matters here: its own format is not used for the result.
    const auto info = find_device(*connection, Direction::Capture, device);
    if (!info) return std::unexpected(info.error());
    // The server converts: voice messages are recorded as 16-bit mono 48 kHz.
    return StreamFormat{k_capture_rate, 1, audio::SampleFormat::Int16};
  }

  std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>& device) override {
    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect()) return std::unexpected(AudioFailure::NoDevice);
    const auto info = find_device(*connection, Direction::Playback, device);
    if (!info) return std::unexpected(info.error());
    // Playback keeps the device's own rate and channel count, so the server has no need to
    // resample or remix for it; only the sample type is fixed, to 32-bit float.
    return StreamFormat{info->spec.rate, info->spec.channels, audio::SampleFormat::Float32};
  }

  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(const std::optional<std::string>& device,
                                                                         const StreamFormat& format,
                                                                         StreamCallbacks callbacks) override {
    return open(Direction::Capture, device, format, std::move(callbacks));
  }

  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(const std::optional<std::string>& device,
                                                                          const StreamFormat& format,
                                                                          StreamCallbacks callbacks) override {
    return open(Direction::Playback, device, format, std::move(callbacks));
  }

 private:
  // The error tells how far it got: NoDevice for a missing server or device, Format for a default
  // device with an unusable sample format, Open when the stream itself did not become ready. Every
  // failure also closes the connection. The returned stream is still paused until start() is
  // called.
  static std::expected<std::unique_ptr<AudioStream>, AudioFailure> open(Direction direction, const std::optional<std::string>& device,
                                                                        const StreamFormat& format, StreamCallbacks callbacks) {
    auto connection = std::make_unique<PulseConnection>();
    if (!connection->connect()) return std::unexpected(AudioFailure::NoDevice);
    const auto info = find_device(*connection, direction, device);
    if (!info) return std::unexpected(info.error());
    auto stream = std::make_unique<PulseStream>(std::move(connection), std::move(callbacks));
    if (!stream->open(direction, *info, format)) return std::unexpected(AudioFailure::Open);
    return std::unique_ptr<AudioStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(); }

// The factory that audio_host calls on first use when no other host has been installed.
std::shared_ptr<AudioHost> make_system_audio_host() { return make_pulse_audio_host(); }

}  // namespace veska::platform::voice
