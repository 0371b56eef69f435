/*
 * Exercises chimes from the rendered samples up to the process-wide call. The first tests compare
 * rendered frames with durations, levels and pitches; the next hand the output callback small
 * buffers and read its reports from a ChimeEvents channel. The player tests start play_chime_now
 * on another thread while the test thread acts as device and clock: it pulls buffers from the fake
 * host, then moves the test clock to the timer the player should have set. The worker tests give
 * NotificationSounds a function of their own to see which requests reach it; the last test goes
 * through play_chime.
 */
#include "veska/platform/audio/chimes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform::audio {
namespace {
namespace chimes_test {

using namespace std::chrono_literals;
using voice::DeviceDirection;
using Kind = ChimeKind;

// The largest absolute sample over both channels, 0 for an empty vector. A NaN sample does not
// raise the peak, since std::max keeps its first argument when the comparison is false.
float peak_of(const std::vector<float>& frames) {
  float peak = 0;
  for (const float v : frames) peak = std::max(peak, std::abs(v));
  return peak;
}

// The amplitude of one frequency in the left channel of [from, to) frames.
double tone(const std::vector<float>& stereo, double frequency, std::size_t from, std::size_t to) {
  // This is the Goertzel recurrence: a resonator tuned to w radians per frame, which picks out one
  // frequency without a full transform. The 48000 is fixed, so only chimes rendered at 48 kHz may
  // be measured here.
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  double s1 = 0;
  double s2 = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double s = stereo[2 * n] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // The root is the magnitude of the bin, and 2 / N turns it into the amplitude of a sine.
  // Rounding can push the sum slightly below zero when the tone is absent, so it is clamped before
  // the root. The range must not be empty, as its length is the divisor.
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2)) / static_cast<double>(to - from);
}

TEST(RenderChime, EveryKindLastsItsTimeStartsAndEndsSilentAndPeaksAtItsLevel) {
  for (std::uint8_t k = 0; k < k_chime_kinds; ++k) {
    SCOPED_TRACE(static_cast<int>(k));
    const auto kind = static_cast<Kind>(k);
    const auto frames = render_chime(kind, 48000, 100);
    // At 48 kHz a millisecond is 48 frames, and each frame holds a left and a right sample. The
    // ASSERT matters because the checks below index the first and last frames.
    ASSERT_EQ(frames.size(), 2 * static_cast<std::size_t>(48 * chime_duration(kind).count()));
    EXPECT_EQ(frames[0], 0.0F);
    EXPECT_EQ(frames[1], 0.0F);
    EXPECT_EQ(frames[frames.size() - 2], 0.0F);
    EXPECT_EQ(frames.back(), 0.0F);
    EXPECT_NEAR(peak_of(frames), chime_peak_level(kind), 1e-6);
    EXPECT_EQ(render_chime(kind, 48000, 100), frames) << "the same arguments give the same frames";
    const auto half = render_chime(kind, 48000, 50);
    EXPECT_NEAR(peak_of(half), chime_peak_level(kind) / 2, 1e-6);
    // Volumes above 100 count as 100, so 150 gives the very same samples, while 50 above gives
    // exactly half the level.
    EXPECT_EQ(render_chime(kind, 48000, 150), frames);
    // Another rate: the same duration.
    EXPECT_EQ(render_chime(kind, 44100, 100).size(),
              2 * static_cast<std::size_t>(44100ULL * static_cast<unsigned long long>(chime_duration(kind).count()) / 1000));
  }
  // 62,880 frames at 48 kHz are 1,310 ms, a fixed figure beside the loop's checks, which take the
  // duration from chime_duration itself.
  EXPECT_EQ(render_chime(Kind::Message, 48000, 100).size(), 2U * 62880U);
  EXPECT_NEAR(peak_of(render_chime(Kind::CommunityMessage, 48000, 100)), 0.184F, 1e-6);
  // A comb shorter than one frame is one frame long; nothing breaks.
  EXPECT_EQ(render_chime(Kind::MicrophoneMuted, 20, 100).size(), 2U * 7U);
}

TEST(RenderChime, PlaysItsNotesInTurnAndSpreadsOnlyTheWideTimbres) {
  // Message: 369.99 Hz alone for its first 88 ms, then 466.16 Hz joins.
  const auto message = render_chime(Kind::Message, 48000, 100);
  // The second note's onset as a frame index: 88 ms of 48 frames is 4,224. The windows below start
  // 480 frames (10 ms) after a note's onset to stay clear of its attack.
  const std::size_t second_onset = 48 * 88;
  EXPECT_GT(tone(message, 369.99, 480, second_onset), 10 * tone(message, 466.16, 480, second_onset));
  // The same frequency is measured before and after the onset, so the note must really start there
  // and not merely be present somewhere in the chime.
  EXPECT_GT(tone(message, 466.16, second_onset + 480, second_onset + 4800),
            3 * tone(message, 466.16, 480, second_onset));

  // The grace note of ScreenShareStopped starts at 38 ms: silence before it.
  const auto stopped = render_chime(Kind::ScreenShareStopped, 48000, 100);
  EXPECT_TRUE(std::all_of(stopped.begin(), stopped.begin() + 2 * 48 * 38, [](float v) { return v == 0.0F; }));
  // Looks ten frames past the onset, because a note may begin on a zero sample.
  EXPECT_NE(stopped[2 * (48 * 38 + 10)], 0.0F);

  // Left and right differ by the side signal alone: little for the bell,
  // much for the voice timbre.
  const auto spread = [](const std::vector<float>& f) {
    // The ratio of the summed |L - R| to the summed |L + R|: 0 when both channels are equal,
    // larger the wider the sound. A wholly silent chime would divide by zero.
    double diff = 0;
    double sum = 0;
    for (std::size_t i = 0; i + 1 < f.size(); i += 2) {
      diff += std::abs(f[i] - f[i + 1]);
      sum += std::abs(f[i] + f[i + 1]);
    }
    return diff / sum;
  };
  EXPECT_LT(spread(message), 0.1);
  EXPECT_GT(spread(render_chime(Kind::VoiceJoined, 48000, 100)), 0.3);
}

// ---- the stream's callbacks ----

voice::OutputTiming at(std::int64_t callback_ns, std::int64_t playback_ns) {
  // Splits a nanosecond count into whole seconds and the rest: 1,005,000,000 becomes {1,
  // 5,000,000}. Counts must not be negative, as the remainder is cast to an unsigned type.
  const auto instant = [](std::int64_t ns) {
    return voice::StreamInstant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  };
  return {instant(callback_ns), instant(playback_ns)};
}

// A writable byte view of the vector's own storage, the shape in which a device hands over its
// buffer. It is valid only while the vector lives and is not reallocated.
template <typename T>
std::span<std::byte> bytes_of(std::vector<T>& v) {
  return std::as_writable_bytes(std::span<T>(v));
}

TEST(FillChimeBuffer, ConvertsToEachFormatAndChannelLayout) {
  // One channel serves all the blocks below. Chimes that run out in the earlier blocks leave
  // reports in it, which is why the last block empties it before checking that nothing was sent.
  ChimeEvents events;
  const auto state_of = [&](std::vector<float> frames, std::uint16_t channels) {
    ChimeStreamState state;
    state.frames = std::move(frames);
    state.channels = channels;
    state.completion = events.sender();
    return state;
  };
  {
    auto state = state_of({0.25F, 0.25F, 0.5F, -0.5F}, 2);
    // Buffers start filled with 7, so a sample the callback failed to write would show up in the
    // comparison.
    std::vector<std::uint8_t> out(6, 7);
    fill_chime_buffer(state, SampleFormat::Uint8, bytes_of(out), {});
    // Unsigned 8-bit samples are centred on 128: 0.25 gives 128 + 32 = 160, 0.5 gives 192 and -0.5
    // gives 64. The third frame lies past the chime and must hold 128, not 0, to be silent.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{160, 160, 192, 64, 128, 128}));
  }
  {
    auto state = state_of({0.25F, 0.25F}, 2);
    std::vector<std::int16_t> out(4, 7);
    fill_chime_buffer(state, SampleFormat::Int16, bytes_of(out), {});
    // 0.25 of 32,768 is 8,192; the second frame is past the end and is zero.
    EXPECT_EQ(out, (std::vector<std::int16_t>{8192, 8192, 0, 0}));
  }
  {
    // Mono: (L + R) / 2.
    auto state = state_of({0.2F, 0.1F}, 1);
    std::vector<float> out(2, 7);
    fill_chime_buffer(state, SampleFormat::Float32, bytes_of(out), {});
    EXPECT_EQ(out, (std::vector<float>{(0.2F + 0.1F) * 0.5F, 0.0F}));
  }
  {
    // Six channels: L, R, then the middle on the other four; the middle
    // is formed in floats, then widened.
    auto state = state_of({0.2F, 0.1F}, 6);
    std::vector<double> out(6, 7);
    fill_chime_buffer(state, SampleFormat::Float64, bytes_of(out), {});
    const double m = static_cast<double>((0.2F + 0.1F) * 0.5F);
    EXPECT_EQ(out, (std::vector<double>{0.2F, 0.1F, m, m, m, m}));
  }
  {
    // 1,001 samples of stereo take 500 frames; the odd one stays silent.
    while (events.try_recv()) {
    }
    // 2,000 samples are 1,000 stereo frames, twice what the buffer can take, so the chime is still
    // unfinished after this call.
    auto state = state_of(std::vector<float>(2000, 0.125F), 2);
    std::vector<std::int32_t> out(1001, 7);
    fill_chime_buffer(state, SampleFormat::Int32, bytes_of(out), {});
    EXPECT_EQ(state.position, 500U);
    // 0.125 of 2^31 is 268,435,456. Index 999 is the right sample of the 500th frame, the last
    // whole one.
    EXPECT_EQ(out[999], 268435456);
    EXPECT_EQ(out[1000], 0);
    EXPECT_FALSE(events.try_recv()) << "frames are left";
  }
}

TEST(FillChimeBuffer, ReportsDrainedOnceWithTheLatencyAndTheLastCallsFrames) {
  struct Case {
    const char* name;
    std::size_t chime_frames;
    std::size_t buffer_frames;
    voice::OutputTiming timing;
    std::chrono::nanoseconds remaining;
  };
  constexpr auto k_max = std::numeric_limits<std::int64_t>::max();
  // The expected time is the chime's frames in this call plus the playback instant less the
  // callback instant. A negative latency counts as zero, leaving 10 ms in the third case, and a
  // sum too large for nanoseconds stops at the largest value instead of overflowing.
  const std::vector<Case> cases = {
      // 30 of 48 frames in the last call at 1,000 Hz: 30 ms, plus 5 ms of latency.
      {"ends mid-buffer", 30, 48, at(1'000'000'000, 1'005'000'000), 35ms},
      {"no frames at all", 0, 48, at(1'000'000'000, 1'020'000'000), 20ms},
      {"playback before the callback", 10, 48, at(2'000'000'000, 1'000'000'000), 10ms},
      {"a playback instant past the largest count", 1, 48,
       voice::OutputTiming{{0, 0}, {k_max, 999'999'999}}, std::chrono::nanoseconds(k_max)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChimeEvents events;
    ChimeStreamState state;
    state.frames.assign(2 * c.chime_frames, 0.1F);
    // At 1,000 Hz one frame lasts one millisecond, so frame counts can be read directly as times.
    state.sample_rate = 1000;
    state.completion = events.sender();
    std::vector<float> out(2 * c.buffer_frames, 7.0F);
    fill_chime_buffer(state, SampleFormat::Float32, bytes_of(out), c.timing);
    // The chime's samples are 0.1 and the buffer began at 7, so each zero was written as silence:
    // 2 * (48 - 30) = 36 in the first case.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0F), static_cast<std::ptrdiff_t>(2 * (c.buffer_frames - c.chime_frames)));
    const auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, ChimeEvent::Kind::Drained);
    EXPECT_EQ(event->remaining, c.remaining);
    EXPECT_FALSE(state.completion) << "the sender goes with the report";
    fill_chime_buffer(state, SampleFormat::Float32, bytes_of(out), c.timing);
    EXPECT_FALSE(events.try_recv()) << "later calls send nothing";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
  }
  // The error callback's report, as often as the channel has room.
  ChimeEvents events;
  auto sender = events.sender();
  // Three errors are reported but only two can be received below: the channel holds two, and a
  // report that finds it full is dropped without blocking the callback.
  for (int i = 0; i < 3; ++i) chime_stream_error_callback(sender);
  EXPECT_EQ(events.try_recv()->text, "Потеряно устройство вывода");
  EXPECT_TRUE(events.try_recv());
  EXPECT_FALSE(events.try_recv());
}

// ---- the player ----

testing::FakeAudioHost::Device speakers(std::string name, voice::DeviceConfig config = {48000, 2, SampleFormat::Float32}) {
  testing::FakeAudioHost::Device device;
  device.name = std::move(name);
  device.description = device.name;
  device.direction = DeviceDirection::Output;
  device.config = config;
  return device;
}

// Holds what one play_chime_now call needs and runs that call on a second thread. The test thread
// then drives it in steps: wait for the stream, feed buffers, move the clock, collect the answer.
struct PlayerHarness {
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<ChimeWake> wake = std::make_shared<ChimeWake>();

  // Passing std::nullopt leaves the host without devices and without a default output.
  explicit PlayerHarness(std::optional<testing::FakeAudioHost::Device> device = speakers("Динамики")) {
    if (device) {
      host->set_devices({*device});
      host->set_default(DeviceDirection::Output, device->name);
    }
  }
  // The body runs before the members are destroyed, so the player is told to stop before the
  // future's destructor starts waiting for it.
  ~PlayerHarness() {
    // A test that failed half-way must not leave the player waiting.
    wake->stopped.store(true);
    wake->notify();
  }

  // Plays on a thread of its own; `result` waits for its answer.
  void play(Kind kind, std::uint8_t volume = 100) {
    // std::launch::async is needed: a deferred task would not start until get(), and the test
    // would wait for a stream that nobody opens.
    m_result = std::async(std::launch::async, [this, kind, volume] {
      return play_chime_now(kind, volume, ChimePlayer{host, clock, wake});
    });
  }

  // Waits up to 10 s of real time, since the test clock does not move by itself. The timeout text
  // matches neither std::nullopt nor a text the tests expect. Call it once per play(), because
  // get() leaves the future empty.
  std::optional<std::string_view> result() {
    if (m_result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the player did not return\n" << clock->describe_timers();
      return "no result";
    }
    return m_result.get();
  }

  // Waits in real time for a started output stream.
  [[nodiscard]] bool stream_started() const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (host->has_started_stream(DeviceDirection::Output)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Moves the clock to each pending timer that is `step` away, in turn.
  void expect_waits(std::initializer_list<std::chrono::milliseconds> steps) const {
    // Waiting for the timer first is essential: advancing before the player has set it would move
    // the clock too early, and the wait would then end later than the test expects. A failed
    // ASSERT leaves this helper only, not the calling test.
    for (const auto step : steps) {
      ASSERT_TRUE(clock->wait_for_timer_in(step, 10s)) << "no wait of " << step.count() << " ms";
      clock->advance(step);
    }
  }

 private:
  // The future from std::async blocks in its destructor until the task is done. Being declared
  // last, it is destroyed first, while the host, clock and wake that the task reaches through
  // `this` still exist.
  std::future<std::optional<std::string_view>> m_result;
};

TEST(PlayChimeNow, PlaysTheChimeAndWaitsUntilTheDeviceHasPlayedItOut) {
  PlayerHarness h;
  h.play(Kind::MicrophoneMuted, 100);
  ASSERT_TRUE(h.stream_started());
  const auto expected = render_chime(Kind::MicrophoneMuted, 48000, 100);
  std::vector<float> heard;
  std::vector<float> buffer(2 * 480);
  // 18,000 frames in buffers of 480 take 38 calls, the last one half full.
  while (heard.size() < expected.size()) {
    // The device plays each buffer 30 ms after it asks for it.
    ASSERT_TRUE(h.host->run_output_stream(bytes_of(buffer), at(1'000'000'000, 1'030'000'000)));
    heard.insert(heard.end(), buffer.begin(), buffer.end());
  }
  // Cuts off the 240 silent frames that filled up the last buffer, so the comparison is exact.
  heard.resize(expected.size());
  EXPECT_EQ(heard, expected);
  // 375 ms is 18,000 frames: 37 full buffers and 240 frames, 5 ms, in the
  // last one; the device hears that one 30 ms on.
  h.expect_waits({35ms});
  EXPECT_EQ(h.result(), std::nullopt);
  EXPECT_TRUE(h.host->live_device_streams(DeviceDirection::Output).empty());
  // Called directly on the test thread: with volume 0 it returns without any wait, so nobody has
  // to move the clock.
  EXPECT_EQ(play_chime_now(Kind::Message, 0, ChimePlayer{h.host, h.clock, h.wake}), std::nullopt);
  EXPECT_EQ(h.host->live_at_builds().size(), 1U) << "volume 0 opens nothing";
}

TEST(PlayChimeNow, FailuresAreTriedThreeTimesWithTheirTexts) {
  using Device = testing::FakeAudioHost::Device;
  struct Case {
    const char* name;
    std::optional<Device> device;
    std::string_view text;
  };
  // Each device passes the steps before its own and fails at one: format, rate, reading the
  // configuration, building the stream, starting it.
  Device u16 = speakers("u16", {48000, 2, SampleFormat::Uint16});
  Device mute = speakers("rate 0", {0, 2, SampleFormat::Float32});
  Device unreadable = speakers("no config");
  unreadable.config_fails = true;
  Device refuses = speakers("refuses");
  refuses.build_fails = true;
  Device stalls = speakers("stalls");
  stalls.start_fails = true;
  const std::vector<Case> cases = {
      {"no device", std::nullopt, "Устройство вывода недоступно"},
      {"u16 is rendered, never played", u16, "Неподдерживаемый формат вывода"},
      {"rate 0", mute, "Некорректный формат вывода"},
      {"no configuration", unreadable, "Недоступен формат вывода"},
      {"not built", refuses, "Не удалось открыть устройство вывода"},
      {"not started", stalls, "Не удалось начать воспроизведение"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHarness h(c.device);
    h.play(Kind::Message);
    // There are waits of 65 ms and 160 ms between the three attempts and none after the last,
    // whose text is the answer.
    h.expect_waits({65ms, 160ms});
    EXPECT_EQ(h.result(), c.text);
    EXPECT_TRUE(h.host->live_device_streams(DeviceDirection::Output).empty());
  }
}

TEST(PlayChimeNow, ADeviceThatNeverAsksCostsThreeTimesTwoSeconds) {
  PlayerHarness h;
  h.play(Kind::Message);
  ASSERT_TRUE(h.stream_started());
  // The first 2,000 ms is the wait for the drained report and the 65 ms is the pause before the
  // next attempt. In total the chime gives up after 3 * 2,000 + 65 + 160 = 6,225 ms of test time.
  h.expect_waits({2000ms, 65ms});
  ASSERT_TRUE(h.stream_started());
  h.expect_waits({2000ms, 160ms});
  ASSERT_TRUE(h.stream_started());
  h.expect_waits({2000ms});
  EXPECT_EQ(h.result(), "Устройство вывода не ответило");
}

TEST(PlayChimeNow, TakesALatencyOfTwoSecondsAndNotOneNanosecondMore) {
  for (const std::int64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // At 1 kHz the whole 375 ms chime fits one buffer: 375 ms of frames,
    // and a playback instant 1.625 s (+ extra) after the callback.
    PlayerHarness h(speakers("slow", {1000, 2, SampleFormat::Float32}));
    h.play(Kind::MicrophoneMuted);
    // 400 frames are more than the chime's 375, so a single call plays it all and reports it
    // drained.
    std::vector<float> buffer(2 * 400);
    const auto attempt = [&] {
      ASSERT_TRUE(h.stream_started());
      // A step first, so that the report's 2 s wait and the play-out's are told apart.
      h.clock->advance(1ms);
      ASSERT_TRUE(h.host->run_output_stream(bytes_of(buffer), at(1'000'000'000, 2'625'000'000 + extra)));
    };
    attempt();
    // 375 ms + 1,625 ms is exactly the 2 s limit and is waited out. One nanosecond more is refused
    // as a failed attempt, so the player goes through its usual retries.
    if (extra == 0) {
      h.expect_waits({2000ms});
      EXPECT_EQ(h.result(), std::nullopt);
    } else {
      h.expect_waits({65ms});
      attempt();
      h.expect_waits({160ms});
      attempt();
      EXPECT_EQ(h.result(), "Слишком большая задержка устройства вывода");
    }
  }
}

TEST(PlayChimeNow, ADeviceLostMidChimeReplaysItFromTheStartOnTheNextDefault) {
  PlayerHarness h(speakers("Наушники"));
  h.play(Kind::MicrophoneMuted);
  ASSERT_TRUE(h.stream_started());
  std::vector<float> buffer(2 * 480);
  ASSERT_TRUE(h.host->run_output_stream(bytes_of(buffer), {}));
  const std::vector<float> start = buffer;
  // The new default must be in place before the stream fails, because the next attempt looks the
  // device up again.
  h.host->set_devices({speakers("Динамики")});
  h.host->set_default(DeviceDirection::Output, "Динамики");
  h.host->fail_device_stream(DeviceDirection::Output, StreamErrorKind::DeviceNotAvailable);
  h.expect_waits({65ms});
  ASSERT_TRUE(h.stream_started());
  ASSERT_TRUE(h.host->run_output_stream(bytes_of(buffer), {}));
  EXPECT_EQ(buffer, start) << "the next attempt plays from the beginning";
  // One second of buffer holds all that is left. Of the chime's 375 ms the first 10 ms went out in
  // the previous call, so 365 ms remain, with no latency added.
  std::vector<float> rest(2 * 48000);
  ASSERT_TRUE(h.host->run_output_stream(bytes_of(rest), {}));
  h.expect_waits({365ms});
  EXPECT_EQ(h.result(), std::nullopt);
  EXPECT_EQ(h.host->live_at_builds().size(), 2U);
}

// ---- the worker ----

// A player that holds each chime until the test lets it go.
struct HeldPlayer {
  std::shared_ptr<ChimeWake> wake = std::make_shared<ChimeWake>();
  std::vector<ChimeRequest> played;  // under wake->mutex
  std::size_t released = 0;          // under wake->mutex

  // The returned function keeps a pointer to this object, so the player must outlive the sounds it
  // is given to. The tests declare it first for that reason.
  NotificationSounds::Play play() {
    return [this](ChimeRequest request) {
      std::unique_lock lock(wake->mutex);
      played.push_back(request);
      wake->changed.notify_all();
      // The chime's number, counted from 1. It may go once `released` has reached that number, so
      // a release that comes before the wait is not lost. Stopping frees it too.
      const std::size_t mine = played.size();
      wake->changed.wait(lock, [&] { return released >= mine || wake->stopped.load(); });
    };
  }
  // The count changes under the mutex, so the waiting chime cannot miss it between testing its
  // condition and going to sleep.
  void release_one() {
    {
      const std::lock_guard lock(wake->mutex);
      ++released;
    }
    wake->changed.notify_all();
  }
  [[nodiscard]] bool wait_played(std::size_t count) {
    std::unique_lock lock(wake->mutex);
    return wake->changed.wait_for(lock, 10s, [&] { return played.size() >= count; });
  }
  std::vector<ChimeRequest> played_now() {
    const std::lock_guard lock(wake->mutex);
    return played;
  }
};

TEST(NotificationSounds, KeepsEightWaitingAndPlaysOnlyTheNewestNext) {
  HeldPlayer player;
  auto sounds = NotificationSounds::start(player.play(), player.wake);
  ASSERT_TRUE(sounds->offer({0, 100}));
  // Once chime 0 is in the player it no longer takes a place in the queue, so the next eight
  // offers fill it exactly.
  ASSERT_TRUE(player.wait_played(1));
  for (std::uint8_t i = 1; i <= 8; ++i) EXPECT_TRUE(sounds->offer({i, 100})) << static_cast<int>(i);
  EXPECT_FALSE(sounds->offer({9, 100})) << "a ninth waiting request is dropped";
  player.release_one();
  ASSERT_TRUE(player.wait_played(2));
  player.release_one();
  // Gives the worker time to start a third chime if it wrongly kept older requests. A slow machine
  // could hide such a mistake but cannot make a correct worker fail.
  std::this_thread::sleep_for(50ms);
  const auto played = player.played_now();
  ASSERT_EQ(played.size(), 2U) << "one more chime, not eight";
  EXPECT_EQ(played[1].kind, 8);
  // Destroying the worker while it plays cuts the chime short and joins it.
  ASSERT_TRUE(sounds->offer({3, 50}));
  // This is the third chime and only two were released, so it can end only through the `stopped`
  // flag of the wake that player and worker share.
  ASSERT_TRUE(player.wait_played(3));
  sounds.reset();
}

TEST(NotificationSounds, ManyCallersAtOnceNeverWaitAndOneChimePlaysAtATime) {
  veska::testing::BusyCores busy;
  std::atomic<int> playing{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> played{0};
  auto sounds = NotificationSounds::start([&](ChimeRequest) {
    // fetch_add returns the earlier value; anything but 0 means another chime was still inside
    // this function.
    if (playing.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(2ms);
    playing.fetch_sub(1);
    played.fetch_add(1);
  });
  std::vector<std::thread> callers;
  std::atomic<std::int64_t> slowest_us{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 125; ++i) {
        const auto before = std::chrono::steady_clock::now();
        (void)sounds->offer({static_cast<std::uint8_t>((t + i) % k_chime_kinds), 100});
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
        std::int64_t seen = slowest_us.load();
        // Raises the shared maximum without a lock. A failed exchange reloads `seen`, so the loop
        // ends when this value is stored or a larger one is already there.
        while (took.count() > seen && !slowest_us.compare_exchange_weak(seen, took.count())) {
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // What still waits is played before the worker goes (stopping it drops the queue).
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (played.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Destroying the worker joins its thread, so the counters read below are final.
  sounds.reset();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(played.load(), 1) << "nothing played within 10 s";
  // Eight callers make 125 offers each, 1,000 in all; playing every one would mean that nothing
  // was replaced or dropped.
  EXPECT_LT(played.load(), 1000) << "waiting requests are coalesced";
  // A caller takes a lock for a moment at most; on busy cores a moment can
  // be a scheduling slice, never a chime's length.
  EXPECT_LT(slowest_us.load(), 1'000'000);
}

TEST(PlayChime, VolumeZeroStartsNothingAndTheFirstRealRequestPlaysOnTheProcessHost) {
  testing::ScopedFakeAudioHost host;
  host->set_devices({speakers("Динамики")});
  host->set_default(DeviceDirection::Output, "Динамики");
  play_chime(0, 0);
  play_chime(12, 100);  // no such kind
  play_chime(static_cast<std::uint8_t>(Kind::MicrophoneMuted), 100);
  // One deadline covers both loops: opening the stream and closing it must together take less than
  // 10 s of real time.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!host->has_started_stream(DeviceDirection::Output)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the chime never opened the speakers";
    std::this_thread::sleep_for(1ms);
  }
  // A single build shows that neither the request with volume 0 nor the one with an unknown kind
  // opened a stream before this one.
  EXPECT_EQ(host->live_at_builds().size(), 1U);
  // Played out on the real clock: the worker is idle again after it.
  std::vector<float> buffer(2 * 48000);
  ASSERT_TRUE(host->run_output_stream(bytes_of(buffer), {}));
  EXPECT_NEAR(peak_of(buffer), chime_peak_level(Kind::MicrophoneMuted), 1e-6);
  while (!host->live_device_streams(DeviceDirection::Output).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the chime's stream was never closed";
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace chimes_test
}  // namespace
}  // namespace veska::platform::audio
