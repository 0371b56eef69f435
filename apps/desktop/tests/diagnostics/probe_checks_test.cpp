// The probe window's device, sound and capture checks: their streams on a
// scripted audio host (the test plays the audio threads), their texts and
// records, the capture check's refusals, and the window's side of a run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "diagnostics/probe/worker/capture_probe.hpp"
#include "diagnostics/probe/worker/stream_probes.hpp"
#include "diagnostics/probe/worker/transport_probe.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/testing/busy_cores.hpp"

#include "probe_window.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using platform::audio::SampleFormat;
using platform::testing::FakeAudioHost;
using platform::voice::DeviceDirection;
using namespace std::chrono_literals;

/// A microphone, a stereo float sink and the sink's monitor, as defaults.
std::shared_ptr<FakeAudioHost> scripted_host(SampleFormat microphone_format = SampleFormat::Int16) {
  // The one script behind the stream tests, so block sizes and expected numbers elsewhere lean on
  // these formats: mono 48 kHz for the microphone, stereo float for the sink and its monitor.
  auto host = std::make_shared<FakeAudioHost>();
  // The monitor is listed as an input, which is why the device check further down expects two
  // inputs and one output.
  host->set_devices({
      {"mic", "Микрофон", DeviceDirection::Input, {48000, 1, microphone_format}},
      {"sink", "Динамики", DeviceDirection::Output, {48000, 2, SampleFormat::Float32}},
      {"sink.monitor", "Монитор", DeviceDirection::Input, {48000, 2, SampleFormat::Float32}},
  });
  // The microphone, not the monitor, is the default input. The refusal cases clear one of these
  // defaults to reach the texts for a missing device.
  host->set_default(DeviceDirection::Input, "mic");
  host->set_default(DeviceDirection::Output, "sink");
  return host;
}

/// Plays the audio threads of the host's streams until stopped: 480-frame
/// blocks every 2 ms of real time, the microphone at `level`, the sink's output echoed
/// into its monitor times `echo`. `each_block(n)` runs after the n-th block
/// some stream took (from 0). A device that wakes late takes its first turn
/// after `start_after`; one that stalls takes no block after `block_limit`.
class AudioThreads {
 public:
  // `level` and `echo` are fixed for the object's life. Passing 0 for `level` fills the microphone
  // block with zero bytes, which is silence in Int16 and in Float32 alike. That matters because
  // blocks are offered by direction, and the microphone and the monitor are both inputs.
  AudioThreads(std::shared_ptr<FakeAudioHost> host, float level, float echo,
               std::function<void(FakeAudioHost&, int)> each_block = {},
               std::chrono::milliseconds start_after = 0ms, int block_limit = -1)
      : m_host(std::move(host)), m_thread([this, level, echo, each_block, start_after, block_limit](std::stop_token stop) {
          // One mono Int16 block of 480 samples. A level of 0.5 gives 0.5 * 32767 = 16383.5,
          // stored as 16383, so tests compare peaks with a tolerance of 0.001.
          std::vector<std::int16_t> mic(480, static_cast<std::int16_t>(level * 32767));
          // 960 floats are 480 stereo frames, the same 10 ms of sound at 48 kHz as the microphone
          // block.
          std::vector<float> played(960);
          // The late start is waited out in 2 ms steps so that a stop request still ends the
          // thread promptly, and the turn clock begins only after it.
          const auto woken = std::chrono::steady_clock::now() + start_after;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < woken) std::this_thread::sleep_for(2ms);
          // Turns are owed by the clock, not by the sleeps: one that comes
          // late on a loaded machine runs every turn it owes, as a device
          // keeps its rate whatever its client's threads do (a second of
          // tone must be played within the check's two).
          const auto begin = std::chrono::steady_clock::now();
          // Turns and blocks are counted apart: `turns` follows the clock even when no stream is
          // open, while `block` moves only when a stream took something.
          std::int64_t turns = 0;
          for (int block = 0; !stop.stop_requested();) {
            // Whole 2 ms periods since `begin`, plus one so the first turn is due at once. After 7
            // ms that is 3 + 1 = 4 turns, and if only two have run, the inner loop runs two more.
            const std::int64_t owed = (std::chrono::steady_clock::now() - begin) / 2ms + 1;
            // With the default limit of -1 the comparison never stops the loop, since `block`
            // starts at 0 and grows. Once a real limit is reached no further turn runs and the
            // thread only sleeps until it is stopped, which plays the stalled device. The stop is
            // checked here too, so a long backlog cannot hold up the join.
            for (; turns < owed && !stop.stop_requested() && block != block_limit; ++turns) {
              // The microphone block is offered on every turn. The result tells whether a stream
              // took it, and a turn nobody took leaves the block number alone.
              bool ran = m_host->run_device_stream(DeviceDirection::Input, std::as_writable_bytes(std::span(mic)));
              // The output must run before the echo, because it fills `played` with what the check
              // has just written.
              if (m_host->run_device_stream(DeviceDirection::Output, std::as_writable_bytes(std::span(played)))) {
                ran = true;
                // Scaled in place: an echo of 1 returns the sound unchanged, and 0 hands the
                // monitor silence while blocks keep flowing.
                for (float& sample : played) sample *= echo;
                // The result is not needed, as the turn already counts through the output.
                m_host->run_device_stream(DeviceDirection::Input, std::as_writable_bytes(std::span(played)));
              }
              // Blocks count from the first a stream took: on a loaded machine
              // the check may open its stream after this thread's first turns.
              if (ran) {
                // Runs on this thread after the block was delivered and before the number grows. A
                // callback that acts on block 3 therefore acts once four blocks have gone through.
                if (each_block) each_block(*m_host, block);
                ++block;
              }
            }
            // Only paces the loop. An overlong sleep loses nothing, because the next pass computes
            // the owed turns from the clock again.
            std::this_thread::sleep_for(2ms);
          }
        }) {}

 private:
  // Declared before the thread, whose body uses it at once. Destruction goes the other way: the
  // jthread requests a stop and joins first, and only then is the host released.
  std::shared_ptr<FakeAudioHost> m_host;
  std::jthread m_thread;
};

TEST(ProbeStreams, AStreamsFaultsAreDescribedInBitOrder) {
  StreamCounters counters;
  counters.errors = 1;
  counters.error_bits = 1;
  counters.callbacks = 500;
  counters.max_peak = 0.0123F;
  counters.callbacks_at_first_error = 40;
  counters.samples_at_first_error = 38'400;
  EXPECT_EQ(describe_stream_faults("input", counters),
            "Ошибка input: Xrun / разрыв данных; событий 1, блоков 500, пик 0.0123; первая ошибка после 40 блоков / "
            "38400 сэмплов. Проверка не пройдена.");
  // Two error bits give two descriptions joined by a comma, while the number of events comes from
  // `errors` and not from the bits.
  counters.errors = 2;
  counters.error_bits = 16 | 2;
  EXPECT_TRUE(describe_stream_faults("output", counters)
                  .starts_with("Ошибка output: устройство изменилось, доступ запрещён; событий 2,"));
  // No errors means an empty string, so the text doubles as the sign that a stream had no fault.
  EXPECT_EQ(describe_stream_faults("output", StreamCounters{}), "");
}

// Every count of the probes' texts takes its noun's form: "1 кадр",
// "2 кадра", "5 кадров", "21 кадр"; in "A / B кадров" the noun agrees with
// B; after "после" both counts take the genitive, "1 блока", "5 блоков".
TEST(ProbeTexts, EveryCountTakesItsNounsForm) {
  // One count with the noun form each sentence needs: `frames` follows a plain number, `blocks`
  // and `samples` follow "после".
  struct Case {
    std::uint64_t count;
    std::string frames;
    std::string blocks;
    std::string samples;
  };
  // The values sit on the edges of the rule. 11, 12, 14, 111 and 112 take the plural although they
  // end in 1, 2 or 4, while 21, 51 and 1001 go with 1.
  const Case cases[] = {
      {0, "кадров", "блоков", "сэмплов"},    {1, "кадр", "блока", "сэмпла"},      {2, "кадра", "блоков", "сэмплов"},
      {4, "кадра", "блоков", "сэмплов"},     {5, "кадров", "блоков", "сэмплов"},  {11, "кадров", "блоков", "сэмплов"},
      {12, "кадров", "блоков", "сэмплов"},   {14, "кадров", "блоков", "сэмплов"}, {21, "кадр", "блока", "сэмпла"},
      {22, "кадра", "блоков", "сэмплов"},    {51, "кадр", "блока", "сэмпла"},     {111, "кадров", "блоков", "сэмплов"},
      {112, "кадров", "блоков", "сэмплов"},  {1001, "кадр", "блока", "сэмпла"},
  };
  // A failed outcome becomes an empty string, so the comparison reports a readable mismatch where
  // `std::get` would throw.
  const auto summary = [](const ProbeOutcome& outcome) {
    return std::holds_alternative<ProbeFinished>(outcome) ? std::get<ProbeFinished>(outcome).summary : std::string();
  };
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.count);
    SCOPED_TRACE(n);
    // A count of zero also goes through here: a report with 0 frames still yields a finished
    // outcome. Turning an empty capture into a failure is the work of `finish_capture_probe`.
    EXPECT_EQ(summary(capture_outcome(CaptureProbeReport{1000, c.count, 640, 480, false})),
              "Получено " + n + " " + c.frames + " своего окна, 640 × 480. Кадры не сохранены.");
    media::probe::LoopbackProbeResult run;
    // The first count stays 1 so that agreement with the wrong number shows: for 5 the text must
    // read "1 / 5 кадров", not "кадр".
    run.frames_received_a = 1;
    run.frames_received_b = c.count;
    EXPECT_EQ(summary(transport_outcome(run)),
              "Два WebRTC-узла: получено 1 / " + n + " " + c.frames + " Opus. Внешний сервер не использовался.");
    StreamCounters counters;
    // One recorded error is needed to get a text at all, since counters without errors describe as
    // an empty string.
    counters.errors = 1;
    counters.error_bits = 1;
    counters.callbacks_at_first_error = c.count;
    counters.samples_at_first_error = c.count;
    // The same count serves as blocks and samples, so both genitive forms are checked in one
    // sentence. Only the ending is compared; the beginning is covered by the bit-order test.
    const std::string faults = describe_stream_faults("input", counters);
    EXPECT_TRUE(faults.ends_with("первая ошибка после " + n + " " + c.blocks + " / " + n + " " + c.samples +
                                 ". Проверка не пройдена."))
        << faults;
  }
}

// Runs the microphone check against a live audio thread and ties its numbers together: frames to
// blocks, peak to the scripted level, and the elapsed time to the duration asked for.
TEST(ProbeStreams, TheMicrophoneCountsWhatItsStreamDelivers) {
  auto host = scripted_host();
  auto counters = std::make_shared<StreamCounters>();
  const std::atomic<bool> cancel{false};
  StreamProbeResult result;
  {
    // The probe blocks this thread until it is done, so the blocks have to come from another one.
    // The inner scope joins it before the result is examined.
    AudioThreads audio(host, 0.5F, 0);
    result = probe_microphone(*host, 300ms, counters, cancel);
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->direction, "input");
  // About 150 blocks are due in 300 ms at one per 2 ms. The bound is far lower so that a slow
  // start on a loaded machine does not fail the test.
  EXPECT_GT(result->callbacks, 10u);
  // Holds whatever number of blocks arrived, because each one carries 480 frames.
  EXPECT_EQ(result->sample_frames, result->callbacks * 480);
  EXPECT_NEAR(result->maximum_peak, 0.5, 0.001);
  EXPECT_EQ(result->channels, 1);
  EXPECT_GE(result->elapsed_ms, 300u);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(host->live_device_streams(DeviceDirection::Input).size(), 0u) << "the stream was dropped";
}

TEST(ProbeStreams, AMicrophoneFaultFailsTheCheckWithItsDescription) {
  auto host = scripted_host();
  auto counters = std::make_shared<StreamCounters>();
  const std::atomic<bool> cancel{false};
  StreamProbeResult result;
  {
    // Numbering starts at 0, so the fault follows the fourth delivered block.
    AudioThreads audio(host, 0.25F, 0, [](FakeAudioHost& h, int block) {
      if (block == 3) h.fail_device_stream(DeviceDirection::Input, platform::audio::StreamErrorKind::Xrun);
    });
    // Long enough for four blocks on a loaded machine: a fault after the
    // stream closed would go unseen.
    result = probe_microphone(*host, 1s, counters, cancel);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Ошибка input: Xrun / разрыв данных; событий 1, блоков ")) << result.error();
  // Four mono blocks of 480 make 1920 samples. The position is exact although the total number of
  // blocks is not, which is why the assertion above stops before that number.
  EXPECT_TRUE(result.error().ends_with("первая ошибка после 4 блоков / 1920 сэмплов. Проверка не пройдена."))
      << result.error();
}

// A way to make a check refuse: `script` alters the standard host before the check runs, and
// `text` is the exact error expected. `name` also becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct RefusalCase {
  std::string name;
  std::function<void(FakeAudioHost&)> script;
  ProbeKind kind;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ProbeStreamRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Gives the three stream checks one signature for the parameterized test. Only the microphone
// check takes a duration, so `duration` has no effect on the other two, and every kind not named
// here runs the system sound check.
StreamProbeResult run_kind(ProbeKind kind, FakeAudioHost& host, const std::shared_ptr<StreamCounters>& counters,
                           const std::atomic<bool>& cancel, std::chrono::nanoseconds duration = 5s) {
  switch (kind) {
    case ProbeKind::Microphone: return probe_microphone(host, duration, counters, cancel);
    case ProbeKind::QuietTone: return probe_quiet_tone(host, counters, cancel);
    default: return probe_system_sound(host, counters, cancel);
  }
}

// No `AudioThreads` runs here, so no block ever reaches a stream. The two cases with an empty
// script and no cancel or overlong duration rely on that: the microphone stays silent and the
// output never starts.
TEST_P(ProbeStreamRefusals, AreTheChecksOwnTexts) {
  const RefusalCase& c = GetParam();
  auto host = scripted_host();
  c.script(*host);
  // The flag is derived from the expected text: only the case that expects a cancelled check
  // starts with it already raised.
  const std::atomic<bool> cancel{c.text == "Проверка отменена"};
  // One nanosecond over the limit shows that ten seconds itself is the boundary. The other cases
  // use 100 ms, so the silent microphone is judged quickly.
  const StreamProbeResult result = run_kind(c.kind, *host, std::make_shared<StreamCounters>(), cancel,
                                            c.name == "MicrophoneOverTenSeconds" ? 10s + 1ns : 100ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.text);
}

// The last argument names each test after its case instead of its index, so adding a case in the
// middle does not rename the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeStreamRefusals,
    ::testing::Values(
        RefusalCase{"MicrophoneOverTenSeconds", [](FakeAudioHost&) {}, ProbeKind::Microphone,
                    "Проверка микрофона ограничена 10 секундами"},
        RefusalCase{"StoppedBeforeItStarted", [](FakeAudioHost&) {}, ProbeKind::SystemSound, "Проверка отменена"},
        RefusalCase{"NoMicrophone", [](FakeAudioHost& h) { h.set_default(DeviceDirection::Input, std::nullopt); },
                    ProbeKind::Microphone, "Микрофон по умолчанию недоступен"},
        RefusalCase{"NoOutputForTheTone",
                    [](FakeAudioHost& h) { h.set_default(DeviceDirection::Output, std::nullopt); },
                    ProbeKind::QuietTone, "Устройство вывода по умолчанию недоступно"},
        RefusalCase{"NoOutputForTheSystemSound",
                    [](FakeAudioHost& h) { h.set_default(DeviceDirection::Output, std::nullopt); },
                    ProbeKind::SystemSound, "Устройство вывода недоступно"},
        RefusalCase{"AMicrophoneFormatOfNoProbe",
                    [](FakeAudioHost& h) {
                      // The device exists and is the default, so the refusal can only come from
                      // its sample format.
                      h.set_devices({{"mic", "", DeviceDirection::Input, {48000, 1, SampleFormat::Int24}}});
                      h.set_default(DeviceDirection::Input, "mic");
                    },
                    ProbeKind::Microphone, "Формат микрофона пока не поддержан испытательным стендом"},
        RefusalCase{"ASinkWithoutChannels",
                    [](FakeAudioHost& h) {
                      // The rate and format are the usual ones, which leaves the channel count of
                      // 0 as the only reason to refuse.
                      h.set_devices({{"sink", "", DeviceDirection::Output, {48000, 0, SampleFormat::Float32}}});
                      h.set_default(DeviceDirection::Output, "sink");
                    },
                    ProbeKind::QuietTone, "Некорректная конфигурация звука"},
        RefusalCase{"ASilentMicrophone", [](FakeAudioHost&) {}, ProbeKind::Microphone,
                    "Устройство не передало ни одного блока звука"},
        RefusalCase{"AnOutputThatNeverStarts", [](FakeAudioHost&) {}, ProbeKind::SystemSound,
                    "Вывод звука не запустился"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The normal run of the tone: level and echo are 0, so the peak can only come from what the check
// itself wrote to the output.
TEST(ProbeStreams, TheQuietToneWritesItsSecondAtTheQuietLevel) {
  auto host = scripted_host();
  auto counters = std::make_shared<StreamCounters>();
  const std::atomic<bool> cancel{false};
  StreamProbeResult result;
  {
    AudioThreads audio(host, 0, 0);
    result = probe_quiet_tone(*host, counters, cancel);
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->direction, "output");
  // At 48 kHz one second is 48000 frames. Strictly more must be asked for, because a tail follows
  // the tone.
  EXPECT_GT(result->sample_frames, 48'000u) << "the whole second was asked for";
  EXPECT_NEAR(result->maximum_peak, 0.04, 0.001);
  EXPECT_EQ(result->channels, 2);
}

// A device takes the tone from whenever it really starts: one that wakes
// late still plays the whole second and the tail after it (with a fixed
// 1.1 s it was asked for half the tone), and one that stops taking blocks fails
// the check within its cap instead of passing with part of the tone.
TEST(ProbeStreams, TheQuietToneWaitsForALateDeviceAndFailsOnAStalledOne) {
  // A null `failure` marks a case that must succeed. In the stalled case 25 blocks of 480 frames
  // are 12000, a quarter of the 48000 the tone needs.
  const struct {
    const char* name;
    std::chrono::milliseconds start_after;
    int block_limit;
    const char* failure;
  } cases[] = {
      {"wakes after a second", 1000ms, -1, nullptr},
      {"stalls after a quarter of the tone", 0ms, 25, "Тестовый сигнал не был выведен полностью"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = scripted_host();
    auto counters = std::make_shared<StreamCounters>();
    const std::atomic<bool> cancel{false};
    StreamProbeResult result;
    // Taken before the audio thread starts, so the measured time includes the late device's wait
    // and the final join.
    const auto started = std::chrono::steady_clock::now();
    {
      AudioThreads audio(host, 0, 0, {}, c.start_after, c.block_limit);
      result = probe_quiet_tone(*host, counters, cancel);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 5s) << "the tone's wait is bounded";
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.failure);
      // The bound sits 100 ms under the three seconds to leave slack for timing. A check that gave
      // up as soon as the blocks stopped would end far earlier and fail here.
      EXPECT_GE(took, 2900ms) << "a stalled device is given the check's whole three seconds";
      // A failed result holds no report, so the checks on the report below must be skipped.
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    // 52800 frames are 1.1 s: the one-second tone plus a tail of 4800 frames, or 100 ms.
    EXPECT_GE(result->sample_frames, 48'000u + 4'800u) << "the whole second and the tail after it";
    EXPECT_NEAR(result->maximum_peak, 0.04, 0.001);
  }
}

// Three runs on one host: the tone comes back, it comes back as silence, and the playback stream
// breaks midway. The later runs take fresh counters so that blocks, peaks and errors of an earlier
// run cannot carry over.
TEST(ProbeStreams, TheSystemSoundIsHeardBackThroughTheMonitor) {
  auto host = scripted_host();
  auto counters = std::make_shared<StreamCounters>();
  const std::atomic<bool> cancel{false};
  StreamProbeResult heard;
  {
    // An echo of 1 returns the tone unchanged, so the peak heard through the monitor equals the
    // 0.04 that was played.
    AudioThreads audio(host, 0, 1);
    heard = probe_system_sound(*host, counters, cancel);
  }
  ASSERT_TRUE(heard.has_value()) << heard.error();
  EXPECT_EQ(heard->direction, "system-loopback");
  EXPECT_NEAR(heard->maximum_peak, 0.04, 0.001);
  // A muted mix reaches the monitor as silence.
  StreamProbeResult muted;
  {
    // Blocks still arrive here, only with zero samples. This separates "nothing heard" from
    // "nothing delivered", which has its own text.
    AudioThreads audio(host, 0, 0);
    muted = probe_system_sound(*host, std::make_shared<StreamCounters>(), cancel);
  }
  ASSERT_FALSE(muted.has_value());
  EXPECT_EQ(muted.error(), "Loopback не обнаружил тестовый сигнал; проверьте маршрут вывода");
  // A fault of the playback side wins over the phase's own text.
  StreamProbeResult faulted;
  {
    // The echo stays at 1, so the tone itself would be heard; the failure can come only from the
    // fault on the output at block 20.
    AudioThreads audio(host, 0, 1, [](FakeAudioHost& h, int block) {
      if (block == 20) h.fail_device_stream(DeviceDirection::Output, platform::audio::StreamErrorKind::DeviceNotAvailable);
    });
    faulted = probe_system_sound(*host, std::make_shared<StreamCounters>(), cancel);
  }
  ASSERT_FALSE(faulted.has_value());
  // The fault is reported under "system-output", not under the report's direction
  // "system-loopback", so the text says which of the two streams broke.
  EXPECT_TRUE(faulted.error().starts_with("Ошибка system-output: устройство недоступно; событий 1,")) << faulted.error();
}

/// The members of a record as "key=value" lines, nested ones indented.
std::string record_text(const ProbeRecord& record, const std::string& indent = "") {
  // Recurses into object members with two more spaces of indent. A leaf prints its literal as
  // stored, so strings keep their quotes: a nested direction comes out as `  direction="input"`
  // under `result:`.
  std::string out;
  for (const ProbeRecordMember& member : record) {
    out += indent + member.key + (member.is_object ? ":\n" + record_text(member.object, indent + "  ") : "=" + member.literal + "\n");
  }
  return out;
}

// An outcome built in advance with the texts it must carry. For a failed one `summary` holds the
// error text and `record` stays empty.
struct OutcomeCase {
  std::string name;
  ProbeOutcome outcome;
  std::string summary;
  std::string record;
};

// Prints the case's name on a failure, as for the refusal cases.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class ProbeOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Compares both faces of an outcome, the sentence shown to the user and the record of values,
// without running a check.
TEST_P(ProbeOutcomes, SayWhatTheCheckMeasured) {
  const OutcomeCase& c = GetParam();
  if (const auto* failed = std::get_if<ProbeFailed>(&c.outcome)) {
    EXPECT_EQ(failed->text, c.summary);
    // Checks the table rather than the outcome: a failure has no record to compare, so a case that
    // lists one is a mistake in the case.
    EXPECT_EQ(c.record, "");
    return;
  }
  const auto* finished = std::get_if<ProbeFinished>(&c.outcome);
  // Fatal on purpose, as the lines below dereference the pointer.
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->summary, c.summary);
  EXPECT_EQ(record_text(finished->record), c.record);
}

// The report is filled by position: elapsed milliseconds, blocks, frames, discontinuities, rate,
// peak, channels. 500 blocks of 480 frames give the 240000. Callers pass string literals for
// `direction`, so the view stays valid in the stored cases.
StreamProbeReport stream_report(std::string_view direction, bool cancelled, std::uint64_t discontinuities, float peak) {
  return StreamProbeReport{direction, 5003, 500, 240'000, discontinuities, 48000, peak, 2, cancelled};
}

// The label says 5 seconds while the measured 5003 ms appears only in the record. A NaN peak,
// which JSON cannot express, must become null there and "не измерен" in the summary. One
// discontinuity is reported as a mark of the start and not as a break in the data.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOutcomes,
    ::testing::Values(
        OutcomeCase{"MicrophoneFinished", stream_outcome(ProbeKind::Microphone, stream_report("input", false, 0, 0.5F)),
                    "Микрофон · 5 секунд: 500 блоков, 48000 Гц, 2 канала. Завершено",
                    "probe=\"microphone\"\nresult:\n  direction=\"input\"\n  elapsed_ms=5003\n  sample_rate=48000\n"
                    "  channels=2\n  callbacks=500\n  sample_frames=240000\n  maximum_peak=0.5\n"
                    "  startup_discontinuities=0\n  cancelled=false\n"},
        OutcomeCase{"MicrophoneStopped", stream_outcome(ProbeKind::Microphone, stream_report("input", true, 0, 0.5F)),
                    "Микрофон · 5 секунд: 500 блоков, 48000 Гц, 2 канала. Остановлено",
                    "probe=\"microphone\"\nresult:\n  direction=\"input\"\n  elapsed_ms=5003\n  sample_rate=48000\n"
                    "  channels=2\n  callbacks=500\n  sample_frames=240000\n  maximum_peak=0.5\n"
                    "  startup_discontinuities=0\n  cancelled=true\n"},
        OutcomeCase{"SystemSoundWithAStartMark",
                    stream_outcome(ProbeKind::SystemSound, stream_report("system-loopback", false, 1, std::nanf(""))),
                    "Системный звук · тестовый сигнал: 500 блоков, 48000 Гц, 2 канала. Завершено Начальная отметка "
                    "запуска: 1. Разрывов после начала данных: 0. Уровень вернувшегося сигнала не измерен.",
                    "probe=\"system-audio\"\nresult:\n  direction=\"system-loopback\"\n  elapsed_ms=5003\n"
                    "  sample_rate=48000\n  channels=2\n  callbacks=500\n  sample_frames=240000\n  maximum_peak=null\n"
                    "  startup_discontinuities=1\n  cancelled=false\n"},
        // The counts take their Russian forms; the system sound says its tone came back.
        OutcomeCase{"SystemSoundHeardOneChannel",
                    stream_outcome(ProbeKind::SystemSound,
                                   StreamProbeReport{"system-loopback", 5003, 21, 240'000, 0, 48000, 0.25F, 1, false}),
                    "Системный звук · тестовый сигнал: 21 блок, 48000 Гц, 1 канал. Завершено. Тестовый сигнал вернулся "
                    "через loopback, пик 0.2500.",
                    "probe=\"system-audio\"\nresult:\n  direction=\"system-loopback\"\n  elapsed_ms=5003\n"
                    "  sample_rate=48000\n  channels=1\n  callbacks=21\n  sample_frames=240000\n  maximum_peak=0.25\n"
                    "  startup_discontinuities=0\n  cancelled=false\n"},
        OutcomeCase{"MicrophoneFewBlocksManyChannels",
                    stream_outcome(ProbeKind::Microphone,
                                   StreamProbeReport{"input", 5003, 3, 240'000, 0, 48000, 0.5F, 11, false}),
                    "Микрофон · 5 секунд: 3 блока, 48000 Гц, 11 каналов. Завершено",
                    "probe=\"microphone\"\nresult:\n  direction=\"input\"\n  elapsed_ms=5003\n  sample_rate=48000\n"
                    "  channels=11\n  callbacks=3\n  sample_frames=240000\n  maximum_peak=0.5\n"
                    "  startup_discontinuities=0\n  cancelled=false\n"},
        OutcomeCase{"ToneFailed", stream_outcome(ProbeKind::QuietTone, std::unexpected(std::string("Проверка отменена"))),
                    "Проверка отменена", ""},
        OutcomeCase{"CaptureFinished", capture_outcome(CaptureProbeReport{3004, 180, 1475, 950, false}),
                    "Получено 180 кадров своего окна, 1475 × 950. Кадры не сохранены.",
                    "probe=\"capture\"\nresult:\n  frames=180\n  width=1475\n  height=950\n  elapsed_ms=3004\n"
                    "  cancelled=false\n"},
        OutcomeCase{"CaptureStopped", capture_outcome(CaptureProbeReport{1200, 12, 640, 480, true}),
                    "Захват остановлен. Получено 12 кадров своего окна, 640 × 480. Кадры не сохранены.",
                    "probe=\"capture\"\nresult:\n  frames=12\n  width=640\n  height=480\n  elapsed_ms=1200\n"
                    "  cancelled=true\n"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

/// A source list that finds one scripted window.
class OneWindow final : public screen_capture::CaptureSources {
 public:
  // An empty optional plays a system on which the probe's window cannot be found.
  explicit OneWindow(std::optional<screen_capture::CaptureSource> window) : m_window(std::move(window)) {}
  std::expected<std::vector<screen_capture::CaptureSource>, screen_capture::CaptureError> list() const override {
    // The list is empty and `preview` below always fails, so a check can reach the scripted window
    // only through the search by title.
    return std::vector<screen_capture::CaptureSource>{};
  }
  std::expected<screen_capture::PreviewFrame, screen_capture::CaptureError> preview(
      const screen_capture::CaptureSource&) const override {
    return std::unexpected(screen_capture::CaptureError("нет"));
  }
  std::expected<std::optional<screen_capture::CaptureSource>, screen_capture::CaptureError> find_titled_window(
      std::string_view title) const override {
    // The title must match exactly. A miss is an empty optional and not an error, which lets the
    // caller tell "no such window" from "the search failed".
    if (m_window && m_window->name == title) return m_window;
    return std::nullopt;
  }

 private:
  std::optional<screen_capture::CaptureSource> m_window;
};

// The window is accepted by its process, not by its title alone: each case here carries the right
// title or none, and only the owner differs.
TEST(ProbeCapture, OnlyThisProgramsOwnWindowIsCaptured) {
  const std::atomic<bool> cancel{false};
  auto counters = std::make_shared<CaptureCounters>();
  // The process is optional because a source may not know its owner. An unknown owner is refused
  // with its own text, not taken for a match.
  const auto window = [](std::optional<std::uint32_t> process) {
    return screen_capture::CaptureSource{std::string(k_probe_window_title), process, 0x400001,
                                         screen_capture::CaptureSource::Kind::Window};
  };
  // 4242 stands for this program's process id. No starter is passed, and none of these attempts
  // may get as far as starting a capture.
  const auto attempt = [&](const screen_capture::CaptureSources& sources) {
    return probe_own_window_capture(sources, k_probe_window_title, 4242, counters, cancel);
  };
  EXPECT_EQ(attempt(OneWindow(window(777))).error(), "Стенд захватывает только собственное окно");
  EXPECT_EQ(attempt(OneWindow(window(std::nullopt))).error(), "Не удалось узнать процесс окна стенда");
  EXPECT_EQ(attempt(OneWindow(std::nullopt)).error(), "Окно стенда не найдено");
  // Where the system has no window capture, its own failure is the check's.
  struct NoCapture final : screen_capture::CaptureSources {
    // `find_titled_window` is not overridden here, so the base class answers the search.
    std::expected<std::vector<screen_capture::CaptureSource>, screen_capture::CaptureError> list() const override {
      return std::unexpected(screen_capture::CaptureError("нет"));
    }
    std::expected<screen_capture::PreviewFrame, screen_capture::CaptureError> preview(
        const screen_capture::CaptureSource&) const override {
      return std::unexpected(screen_capture::CaptureError("нет"));
    }
  };
  EXPECT_EQ(attempt(NoCapture{}).error(), "Захват окон на этой системе недоступен");
  // The counters are shared by all the attempts, so one zero shows that no refusal let a frame
  // through.
  EXPECT_EQ(counters->frames.load(), 0u);

  // Nothing arrived: a stop says so, otherwise the capture came up empty.
  EXPECT_EQ(finish_capture_probe(CaptureCounters{}, std::chrono::steady_clock::now(), true).error(), "Проверка отменена");
  // The same empty counters as above with the stop flag down: the flag alone chooses between the
  // two texts.
  EXPECT_EQ(finish_capture_probe(CaptureCounters{}, std::chrono::steady_clock::now(), false).error(),
            "Захват запустился, но ни одного кадра не получено");
}

/// A capture that starts and never delivers a frame. It ends by itself only
/// after `k_gives_up`, far past the check's cap, so a check that lost its
/// bound fails the timing below instead of hanging the test.
class SilentCapture final : public RunningCapture {
 public:
  // Public so that the timing test can place its upper bound relative to it.
  static constexpr auto k_gives_up = 10s;
  // Holds a reference, so the counter must outlive every capture made with it; the test declares
  // it before the starter.
  explicit SilentCapture(std::atomic<int>& stops) : m_stops(stops) {}
  // Time is the only thing that finishes it. `stop()` does not change the answer, so a check must
  // not wait for `finished()` after stopping.
  bool finished() const override { return std::chrono::steady_clock::now() - m_started > k_gives_up; }
  std::expected<void, std::string> stop() override {
    m_stops.fetch_add(1);
    return {};
  }

 private:
  // Set when the object is built, so the ten seconds run from the moment the starter hands the
  // capture out.
  std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
  std::atomic<int>& m_stops;
};

// Two runs over the same silent source: one is ended by the check's own cap, the other by a stop
// after 300 ms.
TEST(ProbeCapture, ASourceThatNeverDeliversEndsWithinTheCapOrAtAStop) {
  // Owned by 4242, the process passed below, so the checks on ownership pass and the capture
  // really starts.
  const OneWindow own(screen_capture::CaptureSource{std::string(k_probe_window_title), 4242, 0x400001,
                                                    screen_capture::CaptureSource::Kind::Window});
  std::atomic<int> stops{0};
  // Takes the place of the real capture and ignores its options. Each call makes a new
  // `SilentCapture` that reports to the shared counter.
  const StartCapture silent = [&stops](screen_capture::CaptureOptions) {
    return std::expected<std::unique_ptr<RunningCapture>, std::string>(std::make_unique<SilentCapture>(stops));
  };
  auto counters = std::make_shared<CaptureCounters>();

  {
    const std::atomic<bool> cancel{false};
    const auto begin = std::chrono::steady_clock::now();
    const auto result = probe_own_window_capture(own, k_probe_window_title, 4242, counters, cancel, silent);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Захват запустился, но ни одного кадра не получено");
    EXPECT_GE(took, 3s);
    // The limit is 10 s - 2 s = 8 s: well past the three-second cap for a loaded machine, yet
    // clearly before the capture would finish by itself.
    EXPECT_LT(took, SilentCapture::k_gives_up - 2s) << "the three-second cap did not end the wait";
    EXPECT_EQ(stops.load(), 1) << "the capture is stopped before it is judged";
  }
  {
    std::atomic<bool> cancel{false};
    // A plain variable is enough: the stopper writes it before the join and this thread reads it
    // only after.
    std::chrono::steady_clock::time_point raised;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(300ms);
      // Taken before the flag is raised, so the measured delay cannot miss any part of the check's
      // reaction.
      raised = std::chrono::steady_clock::now();
      cancel.store(true);
    });
    const auto result = probe_own_window_capture(own, k_probe_window_title, 4242, counters, cancel, silent);
    // Read before the join, so that waiting for the stopper does not count towards the check's
    // time.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Проверка отменена");
    EXPECT_LT(ended - raised, 2s) << "a stop did not end the wait";
    // The counter goes on from the first run, so 2 means one stop per run, also when the end comes
    // from a cancel.
    EXPECT_EQ(stops.load(), 2);
  }
  EXPECT_EQ(counters->frames.load(), 0u);
}

// ---- the window's side -------------------------------------------------------------

/// The probe window on the scripted host, which its checks use.
struct ProbeOnHost {
  // Declared before `probe`, so it is built first and released last.
  std::shared_ptr<FakeAudioHost> host = scripted_host();
  // The members are complete before this body runs, so the window is already open when the host is
  // installed. Install it before clicking any check that uses sound.
  ProbeOnHost() { platform::voice::install_audio_host(host); }
  // Runs before the members are destroyed: the installed host is cleared first, then the window
  // goes, and this object's share of the host last.
  ~ProbeOnHost() { platform::voice::install_audio_host(nullptr); }
  // A copy would clear the installed host in its destructor while the original still relied on it.
  ProbeOnHost(const ProbeOnHost&) = delete;
  ProbeOnHost& operator=(const ProbeOnHost&) = delete;
  ProbeWindow probe;

  // Reads a text out of the window's dump: it finds the element by id, then takes the first quoted
  // text after it, so it suits elements that hold a text of their own.
  std::string text_of(std::string_view id) {
    const std::string dump = probe.window->dump();
    // The trailing space ends the id, so asking for "probe" does not match "probe-status".
    const std::size_t at = dump.find("div#" + std::string(id) + " ");
    if (at == std::string::npos) return "<none>";
    const std::size_t text = dump.find("text \"", at);
    // 6 is the length of `text "`; the result runs from there to the next quote.
    return dump.substr(text + 6, dump.find('"', text + 6) - text - 6);
  }
  /// Polls as the watcher does until `reached`, for at most 20 s.
  template <class F>
  void poll_until(F reached, std::string_view what) {
    // Measured on the real clock, because the platform's clock moves only when the loop below
    // advances it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!reached()) {
      if (std::chrono::steady_clock::now() > deadline) {
        // Records the failure without ending the test, and the dump shows where the window got
        // stuck. The caller goes on after the return.
        ADD_FAILURE() << "not within 20 s: " << what << "\n" << probe.window->dump();
        return;
      }
      // Moving the platform's clock makes the window's timers due, and `run_until_idle` then runs
      // them. The short real sleep gives the worker and audio threads time to make progress
      // between polls.
      probe.platform->advance_clock(80ms);
      probe.window->run_until_idle();
      std::this_thread::sleep_for(5ms);
    }
  }
};

// Follows a microphone run in the window from click to stop: the status changes at once, the
// progress line then moves with the stream, and it returns to its resting text after the outcome.
TEST(ProbeChecks, TheMicrophoneLineMovesAndAStopEndsTheRun) {
  ProbeOnHost on;
  // Declared after `on`, so the audio thread is joined before the window and the host go away.
  AudioThreads audio(on.host, 0.42F, 0);
  on.probe.window->click(on.probe.centre_of("mic"));
  EXPECT_EQ(on.text_of("probe-status"), "Микрофон · 5 секунд…");
  // The second condition rules out a line with a level but no blocks yet, so the poll ends only
  // when both have moved.
  on.poll_until([&] { return on.text_of("probe-progress").starts_with("Уровень: 42% · блоков: ") &&
                             on.text_of("probe-progress") != "Уровень: 42% · блоков: 0"; },
                "the level and the blocks");
  on.probe.window->click(on.probe.centre_of("cancel"));
  // Read straight after the click, without a poll: the window must acknowledge the stop before the
  // worker has finished.
  EXPECT_EQ(on.text_of("probe-status"), "Останавливаем проверку…");
  on.probe.wait_for_outcome();
  // The number of blocks varies from run to run, so only the two ends of the sentence are
  // compared. "Остановлено" tells a stopped run from one that reached its five seconds.
  EXPECT_TRUE(on.text_of("probe-status").ends_with(" 1 канал. Остановлено")) << on.text_of("probe-status");
  EXPECT_TRUE(on.text_of("probe-status").starts_with("Микрофон · 5 секунд: ")) << on.text_of("probe-status");
  EXPECT_EQ(on.text_of("probe-progress"), "Проверки выполняются отдельно от интерфейса");
}

// Runs two checks in the same window, so it also shows that a finished check leaves the window
// ready for the next and that a new outcome replaces the old text.
TEST(ProbeChecks, AFinishedAndAFailedCheckAsTheWindowShowsThem) {
  ProbeOnHost on;
  on.probe.window->click(on.probe.centre_of("devices"));
  on.probe.wait_for_outcome();
  // The monitor counts as the second input; the two rates are those of the default input and the
  // default output.
  EXPECT_EQ(on.text_of("probe-status"), "Входов: 2, выходов: 1. Частота по умолчанию: 48000 / 48000 Гц");
  quirn::TestWindow::expect_golden("probe_window_finished_a11y", on.probe.window->dump_accessibility());
  // Changed between the runs with the window open, so the next check has to look the default
  // device up anew.
  on.host->set_default(DeviceDirection::Input, std::nullopt);
  on.probe.window->click(on.probe.centre_of("mic"));
  on.probe.wait_for_outcome();
  EXPECT_EQ(on.text_of("probe-status"), "Микрофон по умолчанию недоступен");
  quirn::TestWindow::expect_golden("probe_window_error", on.probe.window->dump());
}

TEST(ProbeChecks, TheCaptureLineCountsFrames) {
  ProbeOnHost on;
  on.probe.window->click(on.probe.centre_of("capture"));
  // Read before any poll, so the line must start from zero as soon as the check begins.
  EXPECT_EQ(on.text_of("probe-progress"), "Кадров: 0");
  on.probe.wait_for_outcome();
  // The test platform's window is no window of the display: the check fails
  // with its own text, never with a report.
  EXPECT_NE(on.text_of("probe-status"), "<none>");
  // A finished or stopped capture would say "Получено" in its summary, so its absence means the
  // check failed. The exact text is left open.
  EXPECT_EQ(on.text_of("probe-status").find("Получено"), std::string::npos) << on.text_of("probe-status");
}

// Uses the plain window without a scripted host, since this check needs no audio device.
TEST(ProbeChecks, AStopEndsTheTransportCheckInTime) {
  ProbeWindow probe;
  probe.window->click(probe.centre_of("transport"));
  // Real time, so the worker gets well into the check before the stop arrives.
  std::this_thread::sleep_for(300ms);
  probe.window->click(probe.centre_of("cancel"));
  // Starts after the click, so only the time from the stop to the outcome is limited.
  const auto stopped = std::chrono::steady_clock::now();
  probe.wait_for_outcome();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
  const std::string dump = probe.window->dump();
  EXPECT_NE(dump.find("text \"Проверка отменена\""), std::string::npos) << dump;
}

// Seven checks with 50 cycles each make 350 runs in one window. Each must end with an outcome and
// take its stop button away before the next begins, so a run that leaks into the following one
// shows up here.
TEST(ProbeChecksStress, FiftyStartsAndStopsOfEachCheckEndEveryRun) {
  // Declared first, so it is destroyed last and stays alive through every run and the closing of
  // the window.
  veska::testing::BusyCores busy;
  ProbeOnHost on;
  AudioThreads audio(on.host, 0.1F, 1);
  for (const std::string_view id : {"devices", "mic", "tone", "system-audio", "capture", "transport", "history-100k"}) {
    for (int cycle = 0; cycle < 50; ++cycle) {
      on.probe.window->click(on.probe.centre_of(id));
      // Half the stops come after a poll, while the check is under way.
      if (cycle % 2 == 1) {
        on.probe.platform->advance_clock(80ms);
        on.probe.window->run_until_idle();
        // Waits 0 to 6 ms depending on the cycle, so the stops land at different points of a
        // check.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 7));
      }
      // A quick check may already be over, and then there is no button to click. Such a cycle
      // still counts as a start and an end.
      if (on.probe.window->dump().find("div#cancel ") != std::string::npos) {
        on.probe.window->click(on.probe.centre_of("cancel"));
      }
      on.probe.wait_for_outcome();
      // The button is there only while a check runs, so its absence shows that the window has left
      // the run.
      EXPECT_EQ(on.probe.window->dump().find("div#cancel "), std::string::npos) << id << " " << cycle;
    }
  }
  // The last run's worker is joined when the window closes.
  on.probe.close();
  // No window may remain registered with the application after the close.
  EXPECT_TRUE(on.probe.app->window_ids().empty());
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
