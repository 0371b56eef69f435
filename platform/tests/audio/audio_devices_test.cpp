// A voice session's devices on the fake host and a test clock: the lists
// and lookups, the stream checks, the worker's passes and the session side.

#include "veska/platform/audio/audio_devices.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioHost;
using voice::DeviceConfig;
using voice::DeviceDirection;

constexpr auto In = DeviceDirection::Input;
constexpr auto Out = DeviceDirection::Output;

FakeAudioHost::Device device(std::string name, std::string description, DeviceDirection direction,
                             DeviceConfig config = DeviceConfig{48000, 2, SampleFormat::Float32}) {
  FakeAudioHost::Device d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.direction = direction;
  d.config = config;
  return d;
}

/// The process-wide choice starts at the defaults in every test.
class Selection {
 public:
  Selection() { clear(); }
  ~Selection() { clear(); }

 private:
  static void clear() {
    voice::set_selected_input_device(std::nullopt);
    voice::set_selected_output_device(std::nullopt);
  }
};

// ---- lists, lookups, selection ----

TEST(AudioDeviceLists, LabelFirstThenNamesInOrderWithoutBlanksOrRepeats) {
  FakeAudioHost host;
  host.set_devices({device("a", "  Колонки ", Out), device("b", "", Out), device("c", "Колонки", Out),
                    device("d", "Наушники\tUSB", Out), device("e", std::string(1025, 'x'), Out),
                    device("m", "Микрофон", In)});
  EXPECT_EQ(list_output_devices(host),
            (std::vector<std::string>{"Динамики по умолчанию", "Колонки", "Наушники USB"}));
  EXPECT_EQ(list_input_devices(host), (std::vector<std::string>{"Микрофон по умолчанию", "Микрофон"}));
  host.set_enumeration_fails(true);
  EXPECT_EQ(list_output_devices(host), (std::vector<std::string>{"Динамики по умолчанию"}));
}

TEST(AudioDeviceLists, TenThousandDevicesStayBounded) {
  FakeAudioHost host;
  std::vector<FakeAudioHost::Device> many;
  for (int i = 0; i < 10000; ++i) many.push_back(device("sink" + std::to_string(i), "Устройство " + std::to_string(i), Out));
  host.set_devices(std::move(many));
  const auto names = list_output_devices(host);
  EXPECT_LE(names.size(), 513U);
  EXPECT_EQ(names[1], "Устройство 0");
}

TEST(AudioDeviceLists, LookupTakesTheFirstExactNameElseTheDefault) {
  FakeAudioHost host;
  host.set_devices({device("a", "Колонки", Out), device("b", "Колонки", Out), device("c", "Другие", Out)});
  host.set_default(Out, "c");
  auto found = find_output_device(host, std::string("Колонки"));
  ASSERT_TRUE(found && found->name);
  EXPECT_EQ(*found->name, "a");
  for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("колонки"), std::optional<std::string>("Колонки ")}) {
    found = find_output_device(host, name);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->name.has_value());  // the default, which follows the system's choice
  }
  host.set_default(Out, std::nullopt);
  EXPECT_FALSE(find_output_device(host, std::string("Нет такого")).has_value());
  EXPECT_FALSE(find_input_device(host, std::nullopt).has_value());
}

TEST(AudioDeviceSelection, TrimmedLabelsAndBlanksMeanTheDefault) {
  const Selection selection;
  struct Case {
    std::optional<std::string> set;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {std::string("  Динамики по умолчанию  "), "Динамики по умолчанию"},
      {std::string(" \t "), "Динамики по умолчанию"},
      {std::string(""), "Динамики по умолчанию"},
      {std::nullopt, "Динамики по умолчанию"},
      {std::string("\u00a0Наушники\u3000"), "Наушники"},
  };
  for (const Case& c : cases) {
    voice::set_selected_output_device(c.set);
    EXPECT_EQ(voice::selected_output_device_name(), c.shown);
  }
  voice::set_selected_input_device(std::string("Микрофон по умолчанию"));
  EXPECT_FALSE(voice::selected_input_device().has_value());
  EXPECT_EQ(voice::selected_input_device_name(), "Микрофон по умолчанию");
}

TEST(AudioDeviceSelection, HandsFreeByName) {
  struct Case {
    const char* name;
    bool hands_free;
  };
  for (const Case& c : std::vector<Case>{{"Гарнитура (Hands-Free AG Audio)", true},
                                         {"HANDSFREE headset", true},
                                         {"ag AUDIO", true},
                                         {"BTHHFENUM device", true},
                                         {"Наушники (Stereo)", false},
                                         {"Hands free", false}}) {
    EXPECT_EQ(is_hands_free_device(c.name), c.hands_free) << c.name;
  }
}

// ---- stream checks ----

TEST(DeviceStreams, ConfigurationIsCheckedBeforeTheFormat) {
  struct Case {
    DeviceConfig config;
    const char* microphone;
    const char* speaker;
  };
  const char* ok = "";
  const char* configuration = "Неподдерживаемая конфигурация аудиоустройства";
  const char* format = "Неподдерживаемый формат аудиоустройства";
  const std::vector<Case> cases = {
      {{8000, 1, SampleFormat::Int16}, ok, ok},
      {{384000, 64, SampleFormat::Float64}, ok, ok},
      {{7999, 1, SampleFormat::Int16}, configuration, configuration},
      {{384001, 2, SampleFormat::Int16}, configuration, configuration},
      {{48000, 0, SampleFormat::Int16}, configuration, configuration},
      {{48000, 65, SampleFormat::Int16}, configuration, configuration},
      {{1, 2, SampleFormat::Other}, configuration, configuration},
      {{48000, 2, SampleFormat::Int24Packed}, format, format},
      {{48000, 2, SampleFormat::Int64}, format, format},
      {{44100, 2, SampleFormat::Uint32}, ok, ok},
  };
  for (const Case& c : cases) {
    FakeAudioHost host;
    host.set_devices({device("mic", "Микрофон", In, c.config), device("out", "Колонки", Out, c.config)});
    const auto voice = media::session::new_voice_audio_state();
    const auto mic = open_microphone_stream(host, voice, host.named_device(In, "mic"), std::make_shared<StreamFailureFlag>());
    const auto out = open_speaker_stream(host, voice, host.named_device(Out, "out"), std::make_shared<StreamFailureFlag>());
    EXPECT_EQ(mic ? std::string() : mic.error(), c.microphone) << c.config.rate << "/" << c.config.channels;
    EXPECT_EQ(out ? std::string() : out.error(), c.speaker) << c.config.rate << "/" << c.config.channels;
  }
}

TEST(DeviceStreams, RingAndFillTargetPerRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t ring;
    std::uint64_t fill;
  };
  for (const Case& c : std::vector<Case>{{48000, 3840, 1920}, {44100, 3528, 1764}, {16000, 1920, 960}, {24000, 1920, 960},
                                         {32000, 2560, 1280}, {96000, 7680, 3840}}) {
    FakeAudioHost host;
    host.set_devices({device("out", "Колонки", Out, DeviceConfig{c.rate, 2, SampleFormat::Int16})});
    auto speaker = open_speaker_stream(host, media::session::new_voice_audio_state(), host.named_device(Out, "out"),
                                       std::make_shared<StreamFailureFlag>());
    ASSERT_TRUE(speaker.has_value()) << speaker.error();
    EXPECT_EQ(speaker->ring->capacity(), c.ring) << c.rate;
    EXPECT_EQ(speaker->fill_target, c.fill) << c.rate;
    EXPECT_EQ(speaker->ring->size(), 0U);
    EXPECT_FLOAT_EQ(speaker->left.alpha, media::session::playback_alpha(c.rate));
  }
}

TEST(DeviceStreams, FailuresLeaveNothingRunning) {
  FakeAudioHost host;
  auto mic = device("mic", "Микрофон", In);
  auto slow = device("slow", "Медленный", In);
  slow.activation = 2001ms;
  auto dead = device("dead", "Не стартует", In);
  dead.start_fails = true;
  host.set_devices({mic, slow, dead, device("out", "Колонки", Out)});
  const auto voice = media::session::new_voice_audio_state();
  auto flag = std::make_shared<StreamFailureFlag>();
  EXPECT_FALSE(open_microphone_stream(host, voice, host.named_device(Out, "out"), flag).has_value());  // not a capture endpoint
  EXPECT_EQ(flag.use_count(), 1);
  EXPECT_EQ(open_microphone_stream(host, voice, host.named_device(In, "slow"), flag).error(),
            "Не удалось создать аудиопоток микрофона");
  EXPECT_FALSE(open_microphone_stream(host, voice, host.named_device(In, "dead"), flag).has_value());
  EXPECT_TRUE(host.live_device_streams(In).empty());
  EXPECT_EQ(flag.use_count(), 1);
  const auto running = open_microphone_stream(host, voice, host.named_device(In, "mic"), flag);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(host.live_device_streams(In).size(), 1U);
  EXPECT_EQ(running->capture_ring->size(), 0U);
}

// ---- the worker ----

class WorkerHarness {
 public:
  WorkerHarness() {
    host->set_devices({device("sinkA", "Колонки", Out), device("sinkB", "Наушники", Out), device("mic", "Микрофон", In)});
    host->set_default(Out, "sinkA");
    host->set_default(In, "mic");
  }
  ~WorkerHarness() { finish(); }

  void start() {
    m_thread = std::thread(audio_device_worker_main, queue, voice, stop, AudioDevicesOptions{host, clock});
    wait_pass();
  }
  /// One more pass of the worker.
  void pass() {
    clock->advance(200ms);
    wait_pass();
  }
  /// One more pass, or the worker's end.
  void pass_or_end() {
    clock->advance(200ms);
    const auto next = clock->now() + 200ms;
    ASSERT_TRUE(clock->wait_until([&] { return clock->has_timer_at(next) || host->live_device_streams(Out).empty(); })
                    .has_value());
  }
  std::vector<DeviceEvent> events() {
    std::vector<DeviceEvent> out;
    while (auto event = queue->events.try_pop()) out.push_back(std::move(*event));
    return out;
  }
  void finish() {
    if (!m_thread.joinable()) return;
    stop->store(true);
    clock->advance(200ms);
    m_thread.join();
  }

  const Selection selection;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<DeviceEventQueue> queue = std::make_shared<DeviceEventQueue>();
  std::shared_ptr<media::session::VoiceStatus> voice = media::session::new_voice_audio_state();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

 private:
  void wait_pass() { ASSERT_TRUE(clock->wait_for_timer_in(200ms).has_value()) << "the worker did not finish its pass"; }
  std::thread m_thread;
};

bool speaker_with_link(const DeviceEvent& e) { return e.kind == DeviceEvent::Kind::SpeakerChanged && e.speaker.has_value(); }

TEST(AudioDeviceWorker, FirstPassOpensSpeakerThenMicrophoneAndThenStaysQuiet) {
  WorkerHarness w;
  w.start();
  auto events = w.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_TRUE(speaker_with_link(events[0]));
  EXPECT_EQ(events[1].kind, DeviceEvent::Kind::MicrophoneChanged);
  EXPECT_TRUE(events[1].microphone.has_value());
  for (int i = 0; i < 3; ++i) w.pass();
  EXPECT_TRUE(w.events().empty());
  EXPECT_EQ(w.host->live_device_streams(Out), (std::vector<std::string>{""}));
}

TEST(AudioDeviceWorker, ChosenSpeakersUnpluggedAndBackReopenFirstThenClose) {
  WorkerHarness w;
  voice::set_selected_output_device(std::string("Наушники"));
  w.start();
  EXPECT_EQ(w.host->live_device_streams(Out), (std::vector<std::string>{"sinkB"}));
  (void)w.events();
  w.host->set_devices({device("sinkA", "Колонки", Out), device("mic", "Микрофон", In)});  // unplugged
  w.pass();
  auto events = w.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(speaker_with_link(events[0]));
  EXPECT_EQ(w.host->live_device_streams(Out), (std::vector<std::string>{""}));
  w.host->set_devices({device("sinkA", "Колонки", Out), device("sinkB", "Наушники", Out), device("mic", "Микрофон", In)});
  w.pass();
  events = w.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(speaker_with_link(events[0]));
  EXPECT_EQ(w.host->live_device_streams(Out), (std::vector<std::string>{"sinkB"}));
  // Each replacement was built while the old stream still played.
  const auto live = w.host->live_at_builds();
  ASSERT_GE(live.size(), 4U);
  EXPECT_EQ(live[live.size() - 1], 1U);
  EXPECT_EQ(live[live.size() - 2], 1U);
}

TEST(AudioDeviceWorker, ANewChoiceThatCannotOpenKeepsTheOldOnePlaying) {
  WorkerHarness w;
  w.start();
  (void)w.events();
  auto broken = device("sinkB", "Наушники", Out);
  broken.build_fails = true;
  w.host->set_devices({device("sinkA", "Колонки", Out), broken, device("mic", "Микрофон", In)});
  voice::set_selected_output_device(std::string("Наушники"));
  for (int i = 0; i < 3; ++i) w.pass();
  EXPECT_TRUE(w.events().empty());
  EXPECT_EQ(w.host->live_device_streams(Out), (std::vector<std::string>{""}));
}

TEST(AudioDeviceWorker, SilentSpeakerIsReplacedOnTheTenthQuietPass) {
  WorkerHarness w;
  w.start();
  (void)w.events();
  for (int pass = 1; pass <= 9; ++pass) {
    w.pass();
    EXPECT_TRUE(w.events().empty()) << pass;
  }
  w.pass();
  const auto events = w.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(speaker_with_link(events[0]));
}

TEST(AudioDeviceWorker, FailedStreamWithoutReplacementClosesOnce) {
  WorkerHarness w;
  w.start();
  (void)w.events();
  w.host->fail_device_stream(Out, StreamErrorKind::RouteChanged);  // not a failure
  w.pass();
  EXPECT_TRUE(w.events().empty());
  w.host->set_default(Out, std::nullopt);
  w.host->set_devices({device("mic", "Микрофон", In)});
  w.host->fail_device_stream(Out, StreamErrorKind::DeviceNotAvailable);
  w.pass();
  const auto events = w.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::SpeakerChanged);
  EXPECT_FALSE(events[0].speaker.has_value());
  w.pass();
  EXPECT_TRUE(w.events().empty());
  EXPECT_TRUE(w.host->live_device_streams(Out).empty());
}

TEST(AudioDeviceWorker, UnreadableIdentifiersKeepTheStream) {
  WorkerHarness w;
  w.host->set_device_id_fails(true);
  w.start();
  (void)w.events();
  w.host->set_default(Out, "sinkB");
  w.pass();
  EXPECT_TRUE(w.events().empty());
}

TEST(AudioDeviceWorker, ASpeakerThatNeverOpensSendsNothing) {
  WorkerHarness w;
  w.host->set_devices({device("sinkA", "Колонки", Out, DeviceConfig{48000, 2, SampleFormat::Int64}), device("mic", "Микрофон", In)});
  w.start();
  for (int i = 0; i < 3; ++i) w.pass();
  const auto events = w.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::MicrophoneChanged);
  EXPECT_EQ(w.host->live_at_builds().size(), 1U);  // the microphone; the speaker never got past its checks
}

TEST(AudioDeviceWorker, AFullEventQueueEndsTheWorkerLikeAGoneSession) {
  WorkerHarness w;
  w.start();
  // Nobody applies events: the default flips every pass until 64 wait.
  for (int i = 0; i < 70 && !w.host->live_device_streams(Out).empty(); ++i) {
    w.host->set_default(Out, i % 2 == 0 ? "sinkB" : "sinkA");
    w.pass_or_end();
  }
  EXPECT_TRUE(w.host->live_device_streams(Out).empty());
  EXPECT_TRUE(w.host->live_device_streams(In).empty());
  EXPECT_EQ(w.queue->events.size(), DeviceEventQueue::k_places);
}

// ---- the session side ----

std::unique_ptr<EchoCanceller> session_without_canceller() { return nullptr; }

class SessionHarness {
 public:
  explicit SessionHarness(DeviceConfig speaker = DeviceConfig{48000, 2, SampleFormat::Float32}) {
    host->set_devices({device("out", "Колонки", Out, speaker), device("mic", "Микрофон", In, DeviceConfig{48000, 1, SampleFormat::Float32})});
    host->set_default(Out, "out");
    host->set_default(In, "mic");
    auto started = AudioDevices::start(voice, AudioDevicesOptions{host, clock});
    EXPECT_TRUE(started.has_value());
    devices.emplace(std::move(*started));
    EXPECT_TRUE(clock->wait_for_timer_in(200ms).has_value());
    devices->apply_device_updates();
    suppressor.use_echo_canceller_factory(&session_without_canceller);
  }
  ~SessionHarness() {
    devices.reset();
    clock->advance(200ms);
    // The worker ends at that pass and closes both streams.
    EXPECT_TRUE(clock->wait_until([&] { return host->live_device_streams(Out).empty() && host->live_device_streams(In).empty(); })
                    .has_value());
  }
  void deliver(std::size_t samples, float value) {
    std::vector<float> data(samples, value);
    ASSERT_TRUE(host->run_device_stream(In, std::as_writable_bytes(std::span<float>(data))));
  }
  std::vector<float> render(std::size_t frames, std::uint16_t channels = 2) {
    std::vector<float> out(frames * channels, -9.0F);
    EXPECT_TRUE(host->run_device_stream(Out, std::as_writable_bytes(std::span<float>(out))));
    return out;
  }

  const Selection selection;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<media::session::VoiceStatus> voice = media::session::new_voice_audio_state();
  std::chrono::nanoseconds step{0};
  NoiseSuppressor suppressor{nullptr, nullptr, SuppressionTier::Bypass, 3, steady_monotonic_clock()};
  std::optional<AudioDevices> devices;
};

TEST(AudioDevicesSession, BacklogAboveOneHundredMillisecondsIsDroppedInFrames) {
  SessionHarness h;
  ASSERT_TRUE(h.devices->has_microphone());
  std::array<float, AudioDevices::k_frame> frame{};
  EXPECT_FALSE(h.devices->take_processed_frame(h.suppressor, frame));  // nothing captured yet
  h.deliver(5000, 0.1F);
  ASSERT_TRUE(h.devices->take_processed_frame(h.suppressor, frame));
  EXPECT_EQ(h.suppressor.tiers().last_backlog, 6U);  // 5000 - 960 dropped - 960 taken = 3080 waiting
  ASSERT_TRUE(h.devices->take_processed_frame(h.suppressor, frame));
  ASSERT_TRUE(h.devices->take_processed_frame(h.suppressor, frame));
  ASSERT_TRUE(h.devices->take_processed_frame(h.suppressor, frame));
  EXPECT_FALSE(h.devices->take_processed_frame(h.suppressor, frame));  // 200 left
}

TEST(AudioDevicesSession, ClampedToTheSpeakersWhileTheReferenceKeepsTheMix) {
  SessionHarness h;
  std::array<float, 2 * AudioDevices::k_frame> pairs{};
  pairs[0] = 1.5F;
  pairs[1] = 0.5F;
  pairs[2] = std::nanf("");
  pairs[3] = -0.25F;
  h.devices->play_frame(pairs);
  EXPECT_EQ(h.devices->queued_pairs(), 960U);
  EXPECT_EQ(h.devices->reference_samples(), 960U);
  const auto out = h.render(2);
  EXPECT_EQ(out, (std::vector<float>{1.0F, 0.5F, 0.0F, -0.25F}));
}

TEST(AudioDevicesSession, DeafenedQueuesZerosForSpeakersAndReference) {
  SessionHarness h;
  h.voice->deafened = true;
  std::array<float, 2 * AudioDevices::k_frame> pairs;
  pairs.fill(0.5F);
  h.devices->play_frame(pairs);
  h.voice->deafened = false;  // the callback itself would silence a deafened session anyway
  for (const float x : h.render(960)) ASSERT_EQ(x, 0.0F);
  EXPECT_EQ(h.devices->reference_samples(), 960U);
}

TEST(AudioDevicesSession, ResamplesToTheDeviceRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t low;
    std::size_t high;
  };
  for (const Case& c : std::vector<Case>{{44100, 880, 882}, {96000, 1919, 1920}, {48000, 960, 960}}) {
    SessionHarness h(DeviceConfig{c.rate, 2, SampleFormat::Float32});
    std::array<float, 2 * AudioDevices::k_frame> pairs;
    for (std::size_t i = 0; i < AudioDevices::k_frame; ++i) {
      pairs[2 * i] = 0.3F;
      pairs[2 * i + 1] = -0.3F;
    }
    h.devices->play_frame(pairs);
    EXPECT_GE(h.devices->queued_pairs(), c.low) << c.rate;
    EXPECT_LE(h.devices->queued_pairs(), c.high) << c.rate;
    const auto first = h.render(1);
    EXPECT_EQ(first[0], 0.3F);
    EXPECT_EQ(first[1], -0.3F);
  }
}

TEST(AudioDevicesSession, DroppingItWhileTheWorkerSleepsClosesMicrophoneThenSpeaker) {
  SessionHarness h;
  EXPECT_EQ(h.host->live_device_streams(Out).size(), 1U);
  EXPECT_EQ(h.host->live_device_streams(In).size(), 1U);
  // The harness's end drops the devices and lets one pass go by: both
  // streams must be gone by then (checked there).
}

}  // namespace
}  // namespace veska::platform::audio
