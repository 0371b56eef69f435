// The Windows audio host on WASAPI. Without a sound server (Wine's mmdevapi
// runs over PulseAudio) it lists no endpoint and every question about one
// answers "none"; against the private daemon of with_private_pulse.sh it
// lists the daemon's endpoints with their defaults and mix formats, its
// capture streams carry the sine source's tone, its playback streams reach
// the null sink's monitor, and streams stop cleanly while cores are busy.
// There is no echo canceller.

#include <gtest/gtest.h>

#include <windows.h>

#include <mmdeviceapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "veska/platform/audio/echo_canceller.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/tone_check.hpp"
#include "veska/windows_backend/windows_platform.hpp"

namespace veska::platform::voice {
namespace {

// An empty PULSE_SERVER counts as unset. The answer splits the suite: the device-less test skips
// when it is true, the tests against the daemon skip when it is false.
bool private_pulse() {
  const char* server = std::getenv("PULSE_SERVER");
  return server && *server;
}

TEST(WindowsAudioHost, HasNoDeviceInEitherDirection) {
  if (private_pulse()) GTEST_SKIP() << "a sound server is set (PULSE_SERVER)";
  // Installing null clears whatever host an earlier test may have left; `audio_host()` must still
  // answer one afterwards.
  install_audio_host(nullptr);
  const auto host = audio_host();
  ASSERT_NE(host, nullptr);
  for (const DeviceDirection direction : {DeviceDirection::Input, DeviceDirection::Output}) {
    const auto list = host->list_devices(direction);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(host->default_device(direction).has_value());
    // A device without a name stands for the system default, so this asks what the default
    // resolves to when there is no endpoint at all.
    const AudioDevice system_default{};
    const auto id = host->device_id(system_default, direction);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, audio::StreamErrorKind::DeviceNotAvailable);
    EXPECT_FALSE(host->default_config(system_default, direction).has_value());
    const auto stream = host->build_stream(system_default, direction, DeviceConfig{}, DeviceStreamCallbacks{},
                                           std::chrono::seconds(2));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, audio::StreamErrorKind::DeviceNotAvailable);
  }
  EXPECT_EQ(host->capture_format(std::nullopt).error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->playback_format("Speakers").error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->open_capture(std::nullopt, StreamFormat{}, StreamCallbacks{}).error(), AudioFailure::NoDevice);
  EXPECT_EQ(host->open_playback(std::nullopt, StreamFormat{}, StreamCallbacks{}).error(), AudioFailure::NoDevice);
}

// The daemon's defaults: the null sink (48 kHz stereo) and the sine source
// (48 kHz mono), both offered as 32-bit float by the shared-mode engine.
TEST(WindowsAudioHostPulse, ListsTheDaemonsEndpointsWithTheirDefaults) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  // `other` is the direction in which the case's own identifier must be refused further down.
  struct Case {
    DeviceDirection direction;
    DeviceDirection other;
    std::uint16_t channels;
  };
  for (const Case& c : {Case{DeviceDirection::Output, DeviceDirection::Input, 2},
                        Case{DeviceDirection::Input, DeviceDirection::Output, 1}}) {
    SCOPED_TRACE(c.direction == DeviceDirection::Output ? "output" : "input");
    const auto list = host->list_devices(c.direction);
    ASSERT_TRUE(list.has_value()) << list.error().text();
    ASSERT_FALSE(list->empty());
    const auto system_default = host->default_device(c.direction);
    ASSERT_TRUE(system_default.has_value());
    // The default is handed out unnamed, so it keeps meaning whatever the default is at the time;
    // `device_id` has to resolve it to a concrete endpoint.
    EXPECT_FALSE(system_default->name.has_value());
    const auto id = host->device_id(*system_default, c.direction);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    // An entry's `name` holds the endpoint identifier and its `description` the readable text, so
    // the resolved identifier is looked up by `name`.
    const auto listed = std::ranges::find(*list, *id, &AudioDeviceEntry::name);
    ASSERT_NE(listed, list->end()) << *id;
    EXPECT_FALSE(listed->description.empty());

    const auto config = host->default_config(*system_default, c.direction);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(config->rate, 48000u);
    EXPECT_EQ(config->channels, c.channels);
    EXPECT_EQ(config->format, audio::SampleFormat::Float32);
    // The same endpoint by its identifier gives the same configuration.
    const auto by_name = host->default_config(host->named_device(c.direction, *id), c.direction);
    ASSERT_TRUE(by_name.has_value()) << by_name.error().text();
    EXPECT_EQ(by_name->channels, c.channels);

    // Its identifier is no device of the other direction, and a made-up one none at all.
    for (const std::string& name : {*id, std::string("{0.0.0.00000000}.{no-such-endpoint}"), std::string()}) {
      // The real identifier is tried in the wrong direction, the other names in the case's own.
      // With output as the case, its identifier is asked for as an input.
      const DeviceDirection direction = name == *id ? c.other : c.direction;
      const auto refused = host->default_config(host->named_device(direction, name), direction);
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_EQ(refused.error().kind, audio::StreamErrorKind::DeviceNotAvailable) << name;
    }
  }
}

using namespace std::chrono_literals;

/// The first channel of what a stream delivers, as floats, and whether any
/// callback came after the test dropped the stream.
class Recording {
 public:
  Recording(std::uint16_t channels, audio::SampleFormat format) : channels_(channels), format_(format) {}

  // Runs on the stream's thread while the test's thread waits in `wait_until`, so samples and the
  // call count change only under the mutex. `bytes` is read during the call and not kept.
  void take(std::span<const std::byte> bytes) {
    // Counted before the lock is taken, so a late callback is noted even if its buffer is empty.
    // It means something only if the test drops the stream first and calls `close` after that.
    if (closed_.load()) late_.fetch_add(1);
    // Any format other than Float32 is read as 16-bit integers.
    const std::size_t width = format_ == audio::SampleFormat::Float32 ? 4 : 2;
    // Integer division drops an incomplete frame at the end. A 1920-byte buffer of mono floats
    // gives 1920 / 4 = 480 frames, and so does one of 16-bit stereo.
    const std::size_t frames = bytes.size() / (width * channels_);
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < frames; ++i) {
      // Stepping by whole frames lands on the first channel each time, which leaves the other
      // channels out.
      const std::byte* at = bytes.data() + i * width * channels_;
      float value = 0;
      // The samples are copied out with memcpy because a byte span promises no alignment for a
      // float or a 16-bit integer.
      if (width == 4) {
        std::memcpy(&value, at, 4);
      } else {
        std::int16_t sample = 0;
        std::memcpy(&sample, at, 2);
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        value = static_cast<float>(sample) / 32768.0F;
      }
      samples_.push_back(value);
    }
    // Counts buffers and not frames, so tests can wait for a number of callbacks whatever their
    // size.
    calls_ += 1;
    more_.notify_all();
  }

  /// Waits until `check` holds for the samples so far, or `limit` passes.
  template <typename Check>
  bool wait_until(Check check, std::chrono::milliseconds limit) {
    // `check` runs with the mutex held, which keeps the span valid while it looks; it must not
    // call `take` or `describe`, which lock the same mutex. It is evaluated at least once even
    // with a limit of zero, so a zero limit works as a plain look at the current state.
    std::unique_lock lock(mutex_);
    return more_.wait_for(lock, limit, [&] { return check(std::span<const float>(samples_), calls_); });
  }

  // To be called after the stream has been dropped: from then on each `take` counts as late.
  void close() { closed_.store(true); }
  [[nodiscard]] std::string describe() {
    const std::lock_guard lock(mutex_);
    return std::to_string(calls_) + " buffers, " + std::to_string(samples_.size()) + " frames";
  }
  [[nodiscard]] int late() const { return late_.load(); }

 private:
  const std::uint16_t channels_;
  const audio::SampleFormat format_;
  std::mutex mutex_;
  std::condition_variable more_;
  // Grows for as long as the recording lives and is not trimmed; checks look at its tail.
  std::vector<float> samples_;
  std::size_t calls_ = 0;
  // Atomic because `take` reads it before it holds the mutex, and `close` sets it without the
  // mutex.
  std::atomic<bool> closed_{false};
  std::atomic<int> late_{0};
};

/// Fills interleaved buffers with a sine on every channel.
struct SineWriter {
  double frequency;
  std::uint32_t rate;
  std::uint16_t channels;
  audio::SampleFormat format;
  // Kept between calls so that the sine runs on smoothly from one buffer to the next; starting
  // again at zero would put a jump at each buffer's edge and spoil the tone.
  double phase = 0;

  void fill(std::span<std::byte> bytes) {
    const std::size_t width = format == audio::SampleFormat::Float32 ? 4 : 2;
    const std::size_t frames = bytes.size() / (width * channels);
    for (std::size_t i = 0; i < frames; ++i) {
      const float value = static_cast<float>(0.5 * std::sin(phase));
      // The wrap keeps the phase below one turn, so precision does not fade in a long run. At 1000
      // Hz and 48000 frames per second the step is 2π/48, so a cycle takes 48 frames.
      phase = std::fmod(phase + 2 * std::numbers::pi * frequency / rate, 2 * std::numbers::pi);
      for (std::uint16_t c = 0; c < channels; ++c) {
        // The offset counts samples, then bytes: frame 3, channel 1 of a stereo float buffer lies
        // at (3 * 2 + 1) * 4 = 28.
        std::byte* at = bytes.data() + (i * channels + c) * width;
        if (width == 4) {
          std::memcpy(at, &value, 4);
        } else {
          // Scaling by 32767 keeps even a value of 1.0 inside the 16-bit range; the peak of 0.5
          // written here becomes 16383.
          const auto sample = static_cast<std::int16_t>(value * 32767.0F);
          std::memcpy(at, &sample, 2);
        }
      }
    }
  }
};

/// A stream opened the way voice sessions open one, or the way voice messages do.
enum class Path : std::uint8_t { DeviceStream, VoiceMessage };

// On success `stream` is set and `failure` is empty; on failure `stream` is null and `failure`
// carries the text for the assertion message.
struct Opened {
  std::unique_ptr<AudioStream> stream;
  std::string failure;
};

// Opens the same kind of stream through either API, so a test can run one body over both paths.
// `data` serves both directions: a capture reads the span it is given, a playback stream must fill
// it. The stream is returned unstarted; callers call `start` themselves.
Opened open_stream(AudioHost& host, Path path, DeviceDirection direction, const std::optional<std::string>& name,
                   const DeviceConfig& config, std::function<void(std::span<std::byte>)> data) {
  if (path == Path::DeviceStream) {
    DeviceStreamCallbacks callbacks;
    callbacks.data = std::move(data);
    // Without a name the device follows the default, and the two flags tell which direction it
    // belongs to.
    const AudioDevice device = name ? host.named_device(direction, *name)
                                    : AudioDevice{std::nullopt, direction == DeviceDirection::Input,
                                                  direction == DeviceDirection::Output};
    // The last argument bounds how long opening may take; the voice message calls below are given
    // no such limit.
    auto stream = host.build_stream(device, direction, config, std::move(callbacks), 2s);
    if (!stream) return {nullptr, stream.error().text()};
    return {std::move(*stream), {}};
  }
  StreamCallbacks callbacks;
  callbacks.data = std::move(data);
  const StreamFormat format{config.rate, config.channels, config.format};
  auto stream = direction == DeviceDirection::Input ? host.open_capture(name, format, std::move(callbacks))
                                                    : host.open_playback(name, format, std::move(callbacks));
  // This path reports a bare enumerator, so its number is all the message can carry.
  if (!stream) return {nullptr, "failure " + std::to_string(static_cast<int>(stream.error()))};
  return {std::move(*stream), {}};
}

/// The config a path gives the default device of `direction`.
DeviceConfig config_for(AudioHost& host, Path path, DeviceDirection direction, const std::optional<std::string>& name) {
  if (path == Path::VoiceMessage) {
    const auto format = direction == DeviceDirection::Input ? host.capture_format(name) : host.playback_format(name);
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here and an empty config returned.
    EXPECT_TRUE(format.has_value());
    if (!format) return {};
    return DeviceConfig{format->rate, format->channels, format->type};
  }
  const AudioDevice device = name ? host.named_device(direction, *name)
                                  : AudioDevice{std::nullopt, direction == DeviceDirection::Input,
                                                direction == DeviceDirection::Output};
  const auto config = host.default_config(device, direction);
  EXPECT_TRUE(config.has_value());
  return config.value_or(DeviceConfig{});
}

/// Whether the last second of `samples` carries `frequency`; `seen` keeps the last answer.
bool last_second_has(std::span<const float> samples, double frequency, testing::ToneCheck& seen) {
  // 48000 samples are a second only at 48 kHz. With fewer the answer is false and `seen` stays as
  // it was, so a failure message then describes an earlier check or none.
  if (samples.size() < 48000) return false;
  // Looking at the tail alone lets the silence of a starting stream, or the tone of a previous
  // device, age out of the check after a second.
  seen = testing::check_tone(samples.last(48000), frequency);
  return seen.passed;
}

/// The null sink's monitor among the capture endpoints (the daemon's only
/// other capture endpoint besides the sine source).
std::optional<std::string> monitor_endpoint(AudioHost& host) {
  // Both a failed listing and a listing without a match answer none, which the callers assert
  // against.
  const auto inputs = host.list_devices(DeviceDirection::Input);
  if (!inputs) return std::nullopt;
  for (const AudioDeviceEntry& entry : *inputs) {
    std::string lower = entry.description;
    // Taking the character as unsigned matters: `std::tolower` is undefined for negative values,
    // which the bytes of a non-ASCII description would be. The folded copy is for matching only;
    // the identifier is returned untouched.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("monitor") != std::string::npos) return entry.name;
  }
  return std::nullopt;
}

TEST(WindowsAudioHostPulse, ACaptureStreamCarriesTheSineSourcesTone) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  for (const Path path : {Path::DeviceStream, Path::VoiceMessage}) {
    SCOPED_TRACE(path == Path::DeviceStream ? "device stream" : "voice message");
    const DeviceConfig config = config_for(*host, path, DeviceDirection::Input, std::nullopt);
    // `last_second_has` takes 48000 samples for a second, so another rate would make its answer
    // meaningless.
    ASSERT_EQ(config.rate, 48000u);
    // Declared before the stream that writes into it. If an assertion returns early, locals are
    // destroyed in reverse order and the stream goes first.
    Recording heard(config.channels, config.format);
    Opened opened = open_stream(*host, path, DeviceDirection::Input, std::nullopt, config,
                                [&](std::span<std::byte> bytes) { heard.take(bytes); });
    ASSERT_NE(opened.stream, nullptr) << opened.failure;
    ASSERT_TRUE(opened.stream->start());
    testing::ToneCheck seen;
    // `seen` is written inside the wait by the test's own thread, so it can be read without a lock
    // once the wait is over.
    EXPECT_TRUE(heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 440, seen); }, 20s))
        << "no 440 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();
    // The order is the point of the last check: the stream is dropped first, then the recording
    // closed, so a callback that begins afterwards shows up as late.
    opened.stream.reset();
    heard.close();
    EXPECT_EQ(heard.late(), 0);
  }
}

// Calls, rooms and voice messages must not wait behind other work: with the
// platform dispatcher's spawner installed (as the program does), each
// stream's thread runs at time-critical priority; without one, at the
// normal priority.
TEST(WindowsAudioHostPulse, StreamsRunOnTheDispatchersTimeCriticalThreads) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  windows_backend::WindowsPlatformOptions options;
  options.headless = windows_backend::Headless::Yes;
  auto platform = windows_backend::WindowsPlatform::create(std::move(options));
  ASSERT_TRUE(platform) << platform.error().message;
  // The streams' threads are to come from this dispatcher. The spawner below holds its own copy of
  // the handle.
  const auto dispatcher = (*platform)->foreground_executor().dispatcher();
  install_audio_host(nullptr);
  const auto host = audio_host();
  for (const bool realtime : {true, false}) {
    // The spawner is set before the round's streams are opened, so that each of them starts its
    // thread under it. An empty one stands for none installed.
    install_realtime_spawner(realtime ? RealtimeSpawner([dispatcher](std::move_only_function<void()> work) {
      dispatcher->spawn_realtime(std::move(work));
    })
                                      : RealtimeSpawner{});
    for (const auto direction : {DeviceDirection::Input, DeviceDirection::Output}) {
      for (const Path path : {Path::DeviceStream, Path::VoiceMessage}) {
        SCOPED_TRACE(std::string(realtime ? "spawner, " : "no spawner, ") +
                     (direction == DeviceDirection::Input ? "capture, " : "playback, ") +
                     (path == Path::DeviceStream ? "device stream" : "voice message"));
        const DeviceConfig config = config_for(*host, path, direction, std::nullopt);
        // These outlive the stream because they are declared before it; its callback uses them by
        // reference.
        std::mutex guard;
        std::condition_variable seen;
        std::optional<int> priority;
        Opened opened = open_stream(*host, path, direction, std::nullopt, config, [&](std::span<std::byte> bytes) {
          // For playback this writes silence. A captured buffer is overwritten too, which does no
          // harm as its content is not looked at.
          std::ranges::fill(bytes, std::byte{0});
          const std::lock_guard lock(guard);
          // The priority is that of the thread making the callback, so it has to be asked for here
          // and not on the test's thread. The first buffer settles it.
          if (!priority) priority = GetThreadPriority(GetCurrentThread());
          seen.notify_all();
        });
        ASSERT_NE(opened.stream, nullptr) << opened.failure;
        ASSERT_TRUE(opened.stream->start());
        {
          // The lock lives in a block of its own so that it is released before the stream is
          // dropped. A callback waiting for `guard` could not finish otherwise, and dropping the
          // stream might wait for it.
          std::unique_lock lock(guard);
          ASSERT_TRUE(seen.wait_for(lock, 10s, [&] { return priority.has_value(); })) << "no buffer within 10 s";
        }
        opened.stream.reset();
        // Read without the lock, since the stream and its callbacks are gone by now.
        EXPECT_EQ(*priority, realtime ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
      }
    }
  }
  // The spawner is process-wide, so it is removed for the tests that follow.
  install_realtime_spawner({});
}

TEST(WindowsAudioHostPulse, APlaybackStreamsFramesReachTheNullSinksMonitor) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  const std::optional<std::string> monitor = monitor_endpoint(*host);
  ASSERT_TRUE(monitor.has_value()) << "no monitor among the capture endpoints";
  // The listening side uses the device path throughout; just the playing side changes with `path`,
  // so a failure in one round points at that path.
  const DeviceConfig listen_config = config_for(*host, Path::DeviceStream, DeviceDirection::Input, monitor);
  ASSERT_EQ(listen_config.rate, 48000u);
  for (const Path path : {Path::DeviceStream, Path::VoiceMessage}) {
    SCOPED_TRACE(path == Path::DeviceStream ? "device stream" : "voice message");
    const DeviceConfig config = config_for(*host, path, DeviceDirection::Output, std::nullopt);
    // The callback advances its phase by reference, and the stream's thread is the one that
    // touches it while the stream runs. It is declared before the stream so that it outlives it.
    SineWriter sine{1000, config.rate, config.channels, config.format};
    Opened played = open_stream(*host, path, DeviceDirection::Output, std::nullopt, config,
                                [&](std::span<std::byte> bytes) { sine.fill(bytes); });
    ASSERT_NE(played.stream, nullptr) << played.failure;
    Recording heard(listen_config.channels, listen_config.format);
    Opened listened = open_stream(*host, Path::DeviceStream, DeviceDirection::Input, monitor, listen_config,
                                  [&](std::span<std::byte> bytes) { heard.take(bytes); });
    ASSERT_NE(listened.stream, nullptr) << listened.failure;
    // The listener starts first, so it is already recording when playback begins.
    ASSERT_TRUE(listened.stream->start());
    ASSERT_TRUE(played.stream->start());
    testing::ToneCheck seen;
    // 1000 Hz differs from the sine source's 440 Hz, so hearing the microphone by mistake would
    // not pass.
    EXPECT_TRUE(heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 1000, seen); }, 20s))
        << "the monitor carried no 1000 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();
    played.stream.reset();
    listened.stream.reset();
    heard.close();
    EXPECT_EQ(heard.late(), 0);
  }
}

// WASAPI's loopback capture of the default output hears what plays there,
// in the output's own mix format; a capture endpoint has no loopback.
TEST(WindowsAudioHostPulse, ALoopbackCaptureHearsWhatTheDefaultOutputPlays) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  const std::optional<AudioDevice> output = host->default_device(DeviceDirection::Output);
  ASSERT_TRUE(output.has_value());
  const AudioDevice loopback = host->loopback_device(*output);
  EXPECT_TRUE(loopback.input && loopback.loopback);
  // A loopback device is an output that is captured from, so it is asked for, and later opened, in
  // the input direction.
  const auto config = host->default_config(loopback, DeviceDirection::Input);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  const auto played_config = host->default_config(*output, DeviceDirection::Output);
  ASSERT_TRUE(played_config.has_value());
  EXPECT_EQ(config->rate, played_config->rate);
  EXPECT_EQ(config->channels, played_config->channels);
  // The loopback of the output named by its identifier is the same endpoint.
  const auto sink = host->device_id(*output, DeviceDirection::Output);
  ASSERT_TRUE(sink.has_value());
  // A failed lookup turns into an empty string here and so shows up as a mismatch.
  EXPECT_EQ(host->device_id(loopback, DeviceDirection::Input).value_or(""), *sink);

  SineWriter sine{1000, config->rate, config->channels, config->format};
  DeviceStreamCallbacks play;
  play.data = [&](std::span<std::byte> bytes) { sine.fill(bytes); };
  // Playback takes the loopback's config as well, since the capture runs in the output's mix
  // format.
  auto played = host->build_stream(*output, DeviceDirection::Output, *config, std::move(play), 2s);
  ASSERT_TRUE(played.has_value()) << played.error().text();
  Recording heard(config->channels, config->format);
  std::atomic<int> errors{0};
  DeviceStreamCallbacks listen;
  listen.data = [&](std::span<std::byte> bytes) { heard.take(bytes); };
  // Counts reports of whatever kind, a moved route included: with a steady default there should be
  // none.
  listen.error = [&](audio::StreamErrorKind) { errors.fetch_add(1); };
  auto listened = host->build_stream(loopback, DeviceDirection::Input, *config, std::move(listen), 2s);
  ASSERT_TRUE(listened.has_value()) << listened.error().text();
  // The other way round from the monitor test, playback starts first. The wait looks for a full
  // second of tone at the tail, so the order makes no difference to it.
  ASSERT_TRUE((*played)->start());
  ASSERT_TRUE((*listened)->start());
  testing::ToneCheck seen;
  EXPECT_TRUE(heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 1000, seen); }, 20s))
      << "the loopback carried no 1000 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();
  listened->reset();
  played->reset();
  heard.close();
  EXPECT_EQ(heard.late(), 0);
  EXPECT_EQ(errors.load(), 0);

  // The sine source is a capture endpoint: nothing plays on it to hear back.
  const auto source = host->device_id(AudioDevice{std::nullopt, true, false}, DeviceDirection::Input);
  ASSERT_TRUE(source.has_value());
  // The microphone's identifier is passed off as an output. Both asking for its config and opening
  // it must fail, as no render endpoint has that identifier.
  const AudioDevice not_an_output = host->loopback_device(host->named_device(DeviceDirection::Output, *source));
  EXPECT_FALSE(host->default_config(not_an_output, DeviceDirection::Input).has_value());
  DeviceStreamCallbacks none;
  const auto refused = host->build_stream(not_an_output, DeviceDirection::Input, *config, std::move(none), 2s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, audio::StreamErrorKind::DeviceNotAvailable);
}

// The voice messages' recorder and player on the WASAPI streams: a second of
// the sine source is recorded at 24 kHz with its 440 Hz, and a clip plays to
// its end.
TEST(WindowsAudioHostPulse, AVoiceMessageRecordsTheSineAndPlaysToItsEnd) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  // Polls every 10 ms and asks once more after the deadline, so a condition that came true during
  // the last sleep still counts.
  const auto within = [](std::chrono::milliseconds limit, auto done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return done();
  };
  auto recorder = VoiceNoteRecorder::start();
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_TRUE(within(20s, [&] { return recorder->captured() >= 48'000; })) << "captured " << recorder->captured();
  // Finishing hands back a receiver, and the clip arrives through it later; `wait_voice_note`
  // waits for it.
  auto receiver = recorder->finish();
  ASSERT_TRUE(receiver);
  auto answer = wait_voice_note(*receiver);
  // Two layers can be empty, the answer and the clip inside it, and both are dereferenced next.
  ASSERT_TRUE(answer && *answer);
  const auto& samples = *(*answer)->samples;
  // Also guards the loop below, whose start `size - 24'000 + 1` would wrap around for a shorter
  // clip.
  ASSERT_GE(samples.size(), 24'000U);
  std::size_t crossings = 0;
  // Compares neighbours over the last 24,000 samples, one second at 24 kHz. A sine rises through
  // zero once a cycle, so the count is its frequency in Hz. Starting one sample in gives the first
  // comparison a predecessor.
  for (std::size_t i = samples.size() - 24'000 + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  // A few crossings of slack allow for the cut at both ends of the second and for samples close to
  // zero.
  EXPECT_NEAR(static_cast<double>(crossings), 440.0, 5.0);

  std::vector<std::int16_t> tone(24'000);
  // A sawtooth from -10000 to 9800 that repeats every 100 samples. The sum is unsigned and wraps
  // for the lower half, and the cast to 16 bits brings the negative value back: for i = 0 it gives
  // -10000, for i = 50 it gives 0.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 100) * 200 - 10'000);
  auto player = VoiceNotePlayer::start(VoiceNoteClip{std::make_shared<const std::vector<std::int16_t>>(tone), 24000}, 1.0,
                                       1.0F);
  ASSERT_TRUE(player) << player.error().text();
  // The clip is a second long, so 20 s leaves ample time even on a slow machine.
  ASSERT_TRUE(within(20s, [&] { return player->progress().ended; })) << "fraction " << player->progress().fraction;
  // Reaching the end must also show as a full fraction, and as an end that was not caused by a
  // failure.
  EXPECT_FLOAT_EQ(player->progress().fraction, 1.0F);
  EXPECT_FALSE(player->progress().failed);
}

// A voice session's devices on the WASAPI host: its speakers' 1 kHz reaches
// the null sink's monitor and its microphone frames carry the sine source.
TEST(WindowsAudioHostPulse, AVoiceSessionSoundsAndHearsThroughTheDefaults) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  const std::optional<std::string> monitor = monitor_endpoint(*host);
  ASSERT_TRUE(monitor.has_value()) << "no monitor among the capture endpoints";
  const DeviceConfig listen_config = config_for(*host, Path::DeviceStream, DeviceDirection::Input, monitor);
  Recording heard(listen_config.channels, listen_config.format);
  Opened listened = open_stream(*host, Path::DeviceStream, DeviceDirection::Input, monitor, listen_config,
                                [&](std::span<std::byte> bytes) { heard.take(bytes); });
  ASSERT_NE(listened.stream, nullptr) << listened.failure;
  // The monitor is recorded before the session exists, so its speakers are heard from their first
  // frame.
  ASSERT_TRUE(listened.stream->start());

  noise_suppression_status().mode.store(3);  // pass-through: a pure tone is no speech to a suppressor
  NoiseSuppressor suppressor = NoiseSuppressor::create();
  auto devices = audio::AudioDevices::start(media::session::new_voice_audio_state(), audio::AudioDevicesOptions{host, nullptr});
  ASSERT_TRUE(devices.has_value()) << devices.error();
  constexpr std::size_t k_frame = audio::AudioDevices::k_frame;
  std::size_t tonal_frames = 0;
  std::size_t frames = 0;
  double phase = 0;
  testing::ToneCheck seen;
  bool played = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Both directions are awaited in one loop: it ends early once the monitor has carried the tone
  // and 20 microphone frames were tonal, and at the deadline otherwise. The checks after it tell
  // which half was missing.
  while (std::chrono::steady_clock::now() < deadline && !(played && tonal_frames >= 20)) {
    // Called on each pass, ahead of taking and playing frames, so that a device which comes up or
    // changes meanwhile is taken up by this loop.
    devices->apply_device_updates();
    std::array<float, k_frame> frame{};
    // Takes all the frames that are ready before the speakers are fed again.
    while (devices->take_processed_frame(suppressor, frame)) {
      ++frames;
      // A 20 ms frame of 440 Hz crosses zero about 17.6 times.
      std::size_t crossings = 0;
      // Counts crossings in both directions, hence two per cycle: 440 * 2 * 0.02 s = 17.6. The
      // test's own 1000 Hz would give about 40 and fall outside the range of 16 to 20.
      for (std::size_t i = 1; i < frame.size(); ++i) crossings += (frame[i - 1] < 0) != (frame[i] < 0) ? 1 : 0;
      if (crossings >= 16 && crossings <= 20 && testing::rms(frame) > 0.05) ++tonal_frames;
    }
    // Tops the queue up to the session's target. At most eight frames go out per pass, so a queue
    // that does not grow cannot keep the loop from reading the microphone or seeing the deadline.
    for (int guard = 0; guard < 8 && devices->has_speaker() && devices->queued_pairs() < devices->fill_target(); ++guard) {
      // One frame of interleaved stereo: each value goes to the left and the right slot of its
      // pair.
      std::array<float, 2 * k_frame> pairs{};
      for (std::size_t i = 0; i < k_frame; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(phase));
        // `phase` lives outside both loops, so the tone goes on unbroken across frames and passes.
        phase = std::fmod(phase + 2 * std::numbers::pi * 1000.0 / 48000.0, 2 * std::numbers::pi);
        pairs[2 * i] = v;
        pairs[2 * i + 1] = v;
      }
      devices->play_frame(pairs);
    }
    // With a limit of zero this looks once and does not wait, which would starve the speakers.
    // Once the tone was heard the answer is kept, even if it breaks off later.
    if (!played) played = heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 1000, seen); }, 0ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(devices->has_speaker());
  EXPECT_TRUE(devices->has_microphone());
  EXPECT_TRUE(played) << "the monitor carried no 1000 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();
  EXPECT_GE(tonal_frames, 20U) << "of " << frames << " microphone frames";
  // The mode is shared by the process, so it is set back for later tests.
  noise_suppression_status().mode.store(0);
}

/// Makes the endpoint `id` Wine's default capture endpoint the way its
/// settings do (none goes back to the daemon's default), and puts that back
/// when dropped.
class WineDefaultInput {
 public:
  // Constructing changes nothing. The object is there for its destructor, which clears the setting
  // however the test ends; declare it before the first call of `set`.
  WineDefaultInput() = default;
  WineDefaultInput(const WineDefaultInput&) = delete;
  WineDefaultInput& operator=(const WineDefaultInput&) = delete;
  ~WineDefaultInput() { set(std::nullopt); }

  static bool set(const std::optional<std::string>& id) {
    constexpr const wchar_t* k_key = L"Software\\Wine\\Drivers\\winepulse.drv";
    if (!id) {
      const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, k_key, L"DefaultInput");
      // A value that is not there leaves the default in place already, so that counts as success.
      return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    // Endpoint identifiers are ASCII.
    const std::wstring wide(id->begin(), id->end());
    // The size is in bytes and includes the terminator: an identifier of 55 characters gives 56 *
    // 2 = 112.
    return RegSetKeyValueW(HKEY_CURRENT_USER, k_key, L"DefaultInput", REG_SZ, wide.c_str(),
                           static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
};

// A capture stream on the system default hears the sine source; when the
// default becomes the null sink's monitor, the stream says it moved and
// carries what a playback stream plays there.
TEST(WindowsAudioHostPulse, AStreamOnTheDefaultFollowsTheNewDefault) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  const std::optional<std::string> monitor = monitor_endpoint(*host);
  ASSERT_TRUE(monitor.has_value()) << "no monitor among the capture endpoints";
  // No name, so the stream is bound to the default itself and has to follow it. Naming the sine
  // source here would pin it.
  const AudioDevice input{std::nullopt, true, false};
  const auto sine_id = host->device_id(input, DeviceDirection::Input);
  ASSERT_TRUE(sine_id.has_value());
  const DeviceConfig out = config_for(*host, Path::DeviceStream, DeviceDirection::Output, std::nullopt);
  SineWriter tone{1000, out.rate, out.channels, out.format};
  Opened played = open_stream(*host, Path::DeviceStream, DeviceDirection::Output, std::nullopt, out,
                              [&](std::span<std::byte> bytes) { tone.fill(bytes); });
  ASSERT_NE(played.stream, nullptr) << played.failure;
  // The tone plays before the default changes, so the monitor has something to carry as soon as
  // the stream moves there.
  ASSERT_TRUE(played.stream->start());

  const DeviceConfig in = config_for(*host, Path::DeviceStream, DeviceDirection::Input, std::nullopt);
  // Decodes with the layout of the first device throughout, so the tone after the move is
  // recognised only if the stream keeps delivering that layout.
  Recording heard(in.channels, in.format);
  std::atomic<int> moved{0};
  std::atomic<int> failed{0};
  DeviceStreamCallbacks callbacks;
  callbacks.data = [&](std::span<std::byte> bytes) { heard.take(bytes); };
  // A changed route is reported through the error callback as well, so it is counted apart from
  // real failures.
  callbacks.error = [&](audio::StreamErrorKind kind) {
    (kind == audio::StreamErrorKind::RouteChanged ? moved : failed).fetch_add(1);
  };
  auto capture = host->build_stream(input, DeviceDirection::Input, in, std::move(callbacks), 2s);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  ASSERT_TRUE((*capture)->start());
  testing::ToneCheck seen;
  // Shows that the stream starts out on the sine source; without this the later 1000 Hz would not
  // prove a move.
  ASSERT_TRUE(heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 440, seen); }, 20s))
      << "no 440 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();

  // In place before the setting is written, so an assertion that fails further down still clears
  // it.
  const WineDefaultInput restore;
  ASSERT_TRUE(WineDefaultInput::set(*monitor));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (moved.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GT(moved.load(), 0) << "the stream did not move within 20 s; the default is now "
                             << host->device_id(input, DeviceDirection::Input).value_or("none");
  // The host's own lookup must agree with the move that the stream reported.
  EXPECT_EQ(host->device_id(input, DeviceDirection::Input).value_or(""), *monitor);
  // The 440 Hz from before the move is still in the recording, but the check takes the last second
  // alone, so it passes once a full second of the new tone has come in.
  EXPECT_TRUE(heard.wait_until([&](std::span<const float> s, std::size_t) { return last_second_has(s, 1000, seen); }, 20s))
      << "the moved stream carried no 1000 Hz tone within 20 s: " << seen.describe() << "; " << heard.describe();
  EXPECT_EQ(failed.load(), 0);
  capture->reset();
  heard.close();
  EXPECT_EQ(heard.late(), 0);
}

/// The identifiers of the console-default capture changes this process is
/// told of, registered with an enumerator of its own.
class CaptureDefaultNotices final : public IMMNotificationClient {
 public:
  CaptureDefaultNotices() {
    // The result is kept because a failed initialisation must not be balanced by CoUninitialize in
    // the destructor.
    com_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Registration is tried only if the enumerator was created. If it fails the enumerator is
    // dropped, so a non-null `enumerator_` means created and registered, which is what
    // `registered` answers.
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator_))) &&
        FAILED(enumerator_->RegisterEndpointNotificationCallback(this))) {
      enumerator_->Release();
      enumerator_ = nullptr;
    }
  }
  CaptureDefaultNotices(const CaptureDefaultNotices&) = delete;
  CaptureDefaultNotices& operator=(const CaptureDefaultNotices&) = delete;
  ~CaptureDefaultNotices() {
    if (enumerator_) {
      // Unregistering comes first, so that no notice reaches this object while its members are
      // being destroyed; the enumerator is then released before COM is shut down.
      enumerator_->UnregisterEndpointNotificationCallback(this);
      enumerator_->Release();
    }
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  [[nodiscard]] bool registered() const { return enumerator_ != nullptr; }

  /// Waits until a notice has named `id`, or `limit` passes.
  bool wait_for(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Searches all the notices so far, so one that came before the wait began is found too.
    return arrived_.wait_for(lock, limit, [&] { return std::ranges::find(ids_, id) != ids_.end(); });
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // No reference is counted when the pointer is handed out, as the lifetime does not depend on
    // counts here.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *out = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack and outlives its registration.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // The constant counts never reach zero, so no caller can be led to believe that it freed the
  // object.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
    // A change is announced once for each role, so taking the console role alone avoids
    // duplicates. The identifier is null when no default device is left.
    if (flow != eCapture || role != eConsole || !id) return S_OK;
    std::string narrow;
    for (const wchar_t* c = id; *c; ++c) narrow += static_cast<char>(*c);  // identifiers are ASCII
    // Notices come in on a thread that is not the test's, which meanwhile waits in `wait_for`.
    const std::lock_guard lock(mutex_);
    ids_.push_back(std::move(narrow));
    arrived_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  HRESULT com_ = E_FAIL;
  IMMDeviceEnumerator* enumerator_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> ids_;
};

// A notice that names the device a default-following stream already has
// (Wine sends one when the user's setting is written with the device that is
// already the default) moves nothing and reports nothing; the next real
// change still moves it.
TEST(WindowsAudioHostPulse, ANoticeNamingTheStreamsOwnDeviceMovesNothing) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  const std::optional<std::string> monitor = monitor_endpoint(*host);
  ASSERT_TRUE(monitor.has_value()) << "no monitor among the capture endpoints";
  const AudioDevice input{std::nullopt, true, false};
  const auto sine_id = host->device_id(input, DeviceDirection::Input);
  ASSERT_TRUE(sine_id.has_value());
  const DeviceConfig in = config_for(*host, Path::DeviceStream, DeviceDirection::Input, std::nullopt);
  Recording heard(in.channels, in.format);
  std::atomic<int> moved{0};
  std::atomic<int> failed{0};
  DeviceStreamCallbacks callbacks;
  callbacks.data = [&](std::span<std::byte> bytes) { heard.take(bytes); };
  callbacks.error = [&](audio::StreamErrorKind kind) {
    (kind == audio::StreamErrorKind::RouteChanged ? moved : failed).fetch_add(1);
  };
  auto capture = host->build_stream(input, DeviceDirection::Input, in, std::move(callbacks), 2s);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  ASSERT_TRUE((*capture)->start());
  // The stream has to be running on its first device before a notice can put it to the test.
  ASSERT_TRUE(heard.wait_until([](std::span<const float>, std::size_t calls) { return calls > 0; }, 20s))
      << "the capture stream delivered nothing within 20 s";

  // Registered before the setting is written, or the notice could pass unseen and the wait below
  // would run out.
  CaptureDefaultNotices notices;
  ASSERT_TRUE(notices.registered());
  const WineDefaultInput restore;
  ASSERT_TRUE(WineDefaultInput::set(*sine_id));
  // Proves that a notice was really sent; without it the zero count of moves would hold for lack
  // of any stimulus.
  ASSERT_TRUE(notices.wait_for(*sine_id, 20s)) << "Wine sent no notice naming the default it already had";
  // The stream's thread handles its notice between its blocks: fifty more
  // blocks leave it time to have done so.
  std::size_t calls_at_notice = 0;
  // Used as a locked read: the condition stores the current count, and the zero limit makes it
  // return at once.
  heard.wait_until([&](std::span<const float>, std::size_t calls) { return (calls_at_notice = calls) > 0; }, 0ms);
  ASSERT_TRUE(heard.wait_until([&](std::span<const float>, std::size_t calls) { return calls >= calls_at_notice + 50; },
                               20s))
      << heard.describe();
  EXPECT_EQ(moved.load(), 0) << "the stream took a notice naming its own device for a change";

  ASSERT_TRUE(WineDefaultInput::set(*monitor));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (moved.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Exactly one: the notice for the stream's own device must not be made up for here, nor the real
  // change be reported twice.
  EXPECT_EQ(moved.load(), 1) << "a real change of the default moves the stream once";
  EXPECT_EQ(failed.load(), 0);
  capture->reset();
}

// Streams of both directions opened, run and dropped in a row while every
// core is busy and the default microphone keeps changing: each delivers,
// each stops, and none calls back once dropped.
TEST(WindowsAudioHostPulse, StreamsStopCleanlyWhileCoresAreBusy) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  install_audio_host(nullptr);
  const auto host = audio_host();
  // Configs and both identifiers are fetched before the switching starts, while the default still
  // stands still.
  const DeviceConfig in = config_for(*host, Path::DeviceStream, DeviceDirection::Input, std::nullopt);
  const DeviceConfig out = config_for(*host, Path::DeviceStream, DeviceDirection::Output, std::nullopt);
  const std::optional<std::string> monitor = monitor_endpoint(*host);
  const auto sine = host->device_id(AudioDevice{std::nullopt, true, false}, DeviceDirection::Input);
  ASSERT_TRUE(monitor && sine.has_value());
  const testing::BusyCores busy;
  // Declared before `join`, so it is destroyed after the thread has ended; the other way round the
  // thread could write the setting again once it was cleared.
  const WineDefaultInput restore;
  std::atomic<bool> switching{true};
  std::thread switcher([&] {
    // Even passes choose the monitor and odd ones the sine source, so the default flips about
    // every 15 ms and changes can fall into opening, running and dropping alike.
    for (int i = 0; switching.load(); ++i) {
      WineDefaultInput::set(i % 2 == 0 ? *monitor : *sine);
      std::this_thread::sleep_for(15ms);
    }
  });
  // Ends the thread on each way out of the test. A failed assertion returns early, and destroying
  // a thread that is still joinable would terminate the process. The flag goes down first, or the
  // join would wait forever.
  struct Join {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~Join() {
      flag.store(false);
      thread.join();
    }
  } join{switching, switcher};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // State is fresh in each round and declared before the streams, so a callback that came late
    // would be counted in its own round.
    Recording heard(in.channels, in.format);
    std::atomic<int> asked{0};
    std::atomic<bool> played_closed{false};
    std::atomic<int> played_late{0};
    Opened capture = open_stream(*host, Path::DeviceStream, DeviceDirection::Input, std::nullopt, in,
                                 [&](std::span<std::byte> bytes) { heard.take(bytes); });
    Opened render = open_stream(*host, Path::DeviceStream, DeviceDirection::Output, std::nullopt, out,
                                [&](std::span<std::byte> bytes) {
                                  // The playback side's counterpart of the count that `Recording`
                                  // keeps for captures.
                                  if (played_closed.load()) played_late.fetch_add(1);
                                  std::memset(bytes.data(), 0, bytes.size());
                                  asked.fetch_add(1);
                                });
    ASSERT_NE(capture.stream, nullptr) << capture.failure;
    ASSERT_NE(render.stream, nullptr) << render.failure;
    ASSERT_TRUE(capture.stream->start());
    ASSERT_TRUE(render.stream->start());
    // Both streams must have called back before they are dropped, so that each round stops streams
    // that are really at work.
    ASSERT_TRUE(heard.wait_until([](std::span<const float>, std::size_t calls) { return calls > 0; }, 20s))
        << "the capture stream delivered nothing within 20 s";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(asked.load(), 0) << "the playback stream asked for nothing within 20 s";
    // Alternate which stream goes first.
    if (round % 2 == 0) {
      // The order of dropping changes from round to round, so neither stream can depend on the
      // other still being there.
      capture.stream.reset();
      render.stream.reset();
    } else {
      render.stream.reset();
      capture.stream.reset();
    }
    heard.close();
    // Set once both streams are gone: from here on a request for data is a late one.
    played_closed.store(true);
    EXPECT_EQ(heard.late(), 0);
    EXPECT_EQ(played_late.load(), 0);
  }
}

/// The process's device enumerator while it lives (registered in place of
/// the system's class, which it hands every call to) until `fail_lookups`:
/// from then on its default lookup throws, as a failure on a stream's
/// thread would. It keeps the notification client a stream registers, so
/// the test can tell the stream its default changed.
class ThrowingEnumerator final : public IMMDeviceEnumerator, public IClassFactory {
 public:
  ThrowingEnumerator() {
    com_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The system's enumerator is created before this class is registered. The other way round the
    // call would come back to this very object, and each forwarded call would end up calling
    // itself.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&system_))) ||
        FAILED(CoRegisterClassObject(__uuidof(MMDeviceEnumerator), static_cast<IClassFactory*>(this),
                                     CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_))) {
      // Zero marks that one of the two steps failed, and `registered` reads it.
      cookie_ = 0;
    }
  }
  ThrowingEnumerator(const ThrowingEnumerator&) = delete;
  ThrowingEnumerator& operator=(const ThrowingEnumerator&) = delete;
  ~ThrowingEnumerator() {
    // Revoked first, so that no new caller gets this object while it goes away; the system's
    // enumerator is released next, and COM is shut down last.
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    if (system_) system_->Release();
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  [[nodiscard]] bool registered() const { return cookie_ != 0; }
  // One-way: lookups keep failing for the rest of the object's life. The flag is atomic because
  // streams look up the default on their own threads.
  void fail_lookups() { failing_.store(true); }
  /// Tells the stream's registered client that the capture default changed.
  bool announce_new_capture_default() {
    // The client is called with the mutex held, so it cannot be unregistered in the middle of the
    // call; in turn it must not register or unregister from within it. The made-up identifier
    // matches no device a stream may have, so it cannot be taken for the stream's own.
    const std::lock_guard lock(mutex_);
    return client_ && SUCCEEDED(client_->OnDefaultDeviceChanged(eCapture, eConsole, L"{0.0.1.00000000}.{moved}"));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Each base brings its own IUnknown. Answering IUnknown through the enumerator base alone
    // gives callers one and the same pointer, which COM takes as an object's identity.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMDeviceEnumerator)) {
      *out = static_cast<IMMDeviceEnumerator*>(this);
    } else if (iid == __uuidof(IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Lives on the test's stack and outlives every stream.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Creating an instance hands out this same object each time, so all streams share its flag and
    // its one client.
    return QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD states, IMMDeviceCollection** out) override {
    return system_->EnumAudioEndpoints(flow, states, out);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** out) override {
    // The exception leaves through the caller, so it surfaces on whichever thread asked for the
    // default.
    if (failing_.load()) throw std::runtime_error("the test's enumerator failed");
    return system_->GetDefaultAudioEndpoint(flow, role, out);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override { return system_->GetDevice(id, out); }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    const std::lock_guard lock(mutex_);
    // Keeps the latest client alone, enough for tests with one stream. The call is still passed
    // on, so real notices arrive as well.
    client_ = client;
    return system_->RegisterEndpointNotificationCallback(client);
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    const std::lock_guard lock(mutex_);
    // Another client's leaving must not clear the one that is remembered.
    if (client_ == client) client_ = nullptr;
    return system_->UnregisterEndpointNotificationCallback(client);
  }

 private:
  HRESULT com_ = E_FAIL;
  IMMDeviceEnumerator* system_ = nullptr;
  DWORD cookie_ = 0;
  std::atomic<bool> failing_{false};
  std::mutex mutex_;
  IMMNotificationClient* client_ = nullptr;
};

// A stream whose thread fails before the device answered makes `open`
// answer at once with the failure, not wait out its limit and call the
// device unanswering; so every time, while every core is busy.
TEST(WindowsAudioHost, AStreamThatFailsOnItsThreadBeforeOpeningSaysWhy) {
  // Declared before the host and the streams, so it is destroyed after them.
  ThrowingEnumerator enumerator;
  ASSERT_TRUE(enumerator.registered());
  // Fails from the start, so the stream's thread gets no further than its first lookup. That needs
  // no sound server, so the test is not skipped without one.
  enumerator.fail_lookups();
  install_audio_host(nullptr);
  const auto host = audio_host();
  const testing::BusyCores busy;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto stream = host->build_stream(AudioDevice{std::nullopt, true, false}, DeviceDirection::Input,
                                           DeviceConfig{48000, 1, audio::SampleFormat::Float32},
                                           DeviceStreamCallbacks{}, 2s);
    ASSERT_FALSE(stream.has_value());
    // The kind sets a failure on the thread apart from a missing device, and the text must carry
    // the exception's own message.
    ASSERT_EQ(stream.error().kind, audio::StreamErrorKind::BackendOther) << stream.error().text();
    ASSERT_NE(stream.error().text().find("the test's enumerator failed"), std::string::npos) << stream.error().text();
  }
}

// A running stream whose thread fails says so through its error callback
// instead of going silent.
TEST(WindowsAudioHostPulse, ARunningStreamThatFailsOnItsThreadReportsIt) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  ThrowingEnumerator enumerator;
  ASSERT_TRUE(enumerator.registered());
  install_audio_host(nullptr);
  const auto host = audio_host();
  const AudioDevice input{std::nullopt, true, false};
  // Asked for while lookups still work, as is opening the stream below.
  const DeviceConfig in = config_for(*host, Path::DeviceStream, DeviceDirection::Input, std::nullopt);
  Recording heard(in.channels, in.format);
  std::mutex guard;
  std::condition_variable reported;
  std::vector<audio::StreamErrorKind> errors;
  DeviceStreamCallbacks callbacks;
  callbacks.data = [&](std::span<std::byte> bytes) { heard.take(bytes); };
  callbacks.error = [&](audio::StreamErrorKind kind) {
    const std::lock_guard lock(guard);
    errors.push_back(kind);
    reported.notify_all();
  };
  auto capture = host->build_stream(input, DeviceDirection::Input, in, std::move(callbacks), 2s);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  ASSERT_TRUE((*capture)->start());
  // A buffer has to arrive first, so the failure meets a stream that is running and not one still
  // opening.
  ASSERT_TRUE(heard.wait_until([](std::span<const float>, std::size_t calls) { return calls > 0; }, 20s))
      << "the capture stream delivered nothing within 20 s";
  // The notice makes the thread look the default up again, which now throws.
  enumerator.fail_lookups();
  // False if no stream has registered a client, in which case there would be nothing to wait for.
  ASSERT_TRUE(enumerator.announce_new_capture_default());
  std::unique_lock lock(guard);
  EXPECT_TRUE(reported.wait_for(lock, 20s, [&] { return !errors.empty(); })) << "no error within 20 s";
  // Compared as a whole list, so a second report or another kind would fail. The lock is still
  // held, since the callback writes to it.
  EXPECT_EQ(errors, std::vector<audio::StreamErrorKind>{audio::StreamErrorKind::BackendOther});
  // Released before the stream is dropped, since its error callback takes the same mutex.
  lock.unlock();
  capture->reset();
  heard.close();
}

TEST(WindowsAudioHost, CaptureChainHasNoEchoCanceller) { EXPECT_EQ(audio::new_echo_canceller(), nullptr); }

}  // namespace
}  // namespace veska::platform::voice
