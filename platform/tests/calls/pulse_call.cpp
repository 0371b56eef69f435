// Two direct-call engines on one private PulseAudio daemon, each with its own
// null sink as speakers and its own continuous tone as microphone: the tone
// of each side's microphone is heard on the other side's sink, directly and
// through a real relay (coturn) over UDP and over TLS.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>

#include "call_events.hpp"
#include "sink_tone.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/testing/coturn.hpp"

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;
using voice::AudioDevice;
using voice::AudioHost;
using voice::DeviceDirection;

/// The system's host, with one side's sink and source as its defaults.
class SideHost final : public AudioHost {
 public:
  SideHost(std::shared_ptr<AudioHost> inner, std::string sink, std::string source)
      : m_inner(std::move(inner)), m_sink(std::move(sink)), m_source(std::move(source)) {}

  std::expected<std::vector<voice::AudioDeviceEntry>, voice::StreamError> list_devices(DeviceDirection direction) override {
    return m_inner->list_devices(direction);
  }
  std::optional<AudioDevice> default_device(DeviceDirection direction) override {
    return m_inner->named_device(direction, direction == DeviceDirection::Output ? m_sink : m_source);
  }
  AudioDevice named_device(DeviceDirection direction, const std::string& name) override {
    return m_inner->named_device(direction, name);
  }
  std::expected<std::string, voice::StreamError> device_id(const AudioDevice& device, DeviceDirection direction) override {
    return m_inner->device_id(device, direction);
  }
  std::expected<voice::DeviceConfig, voice::StreamError> default_config(const AudioDevice& device,
                                                                        DeviceDirection direction) override {
    return m_inner->default_config(device, direction);
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::StreamError> build_stream(
      const AudioDevice& device, DeviceDirection direction, const voice::DeviceConfig& config,
      voice::DeviceStreamCallbacks callbacks, std::chrono::milliseconds activation_limit) override {
    return m_inner->build_stream(device, direction, config, std::move(callbacks), activation_limit);
  }
  std::expected<voice::StreamFormat, voice::AudioFailure> capture_format(const std::optional<std::string>& device) override {
    return m_inner->capture_format(device);
  }
  std::expected<voice::StreamFormat, voice::AudioFailure> playback_format(const std::optional<std::string>& device) override {
    return m_inner->playback_format(device);
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_capture(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override {
    return m_inner->open_capture(device, format, std::move(callbacks));
  }
  std::expected<std::unique_ptr<voice::AudioStream>, voice::AudioFailure> open_playback(
      const std::optional<std::string>& device, const voice::StreamFormat& format, voice::StreamCallbacks callbacks) override {
    return m_inner->open_playback(device, format, std::move(callbacks));
  }

 private:
  std::shared_ptr<AudioHost> m_inner;
  std::string m_sink;
  std::string m_source;
};

using test::engine_on;
using test::next_event;
using test::SinkRecording;
using test::ToneMicrophone;
using test::wait_for_clean_tone;

struct ConnectedCall {
  VoiceCall caller;
  VoiceCall callee;
};

// The caller (side A, through `relay` when given) calls side B, which
// answers; nothing when a step failed (the failure is recorded).
std::optional<ConnectedCall> connect(const std::shared_ptr<SideHost>& side_a, const std::shared_ptr<SideHost>& side_b,
                                     std::optional<media::session::RelayConfig> relay) {
  const bool relay_only = relay && relay->relay_only;
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::move(relay), std::nullopt, engine_on(side_a));
  if (!caller) {
    ADD_FAILURE() << caller.error();
    return std::nullopt;
  }
  auto offer = next_event(*caller);
  if (!offer || offer->kind != CallEvent::Kind::LocalOffer) {
    ADD_FAILURE() << "no offer within 10 s";
    return std::nullopt;
  }
  // The relayed candidate is the engine's own, from its relay set-up.
  EXPECT_EQ(offer->text.find(" typ relay") != std::string::npos, relay_only) << offer->text;
  EXPECT_EQ(offer->text.find(" typ host") == std::string::npos, relay_only) << offer->text;
  auto callee = VoiceCall::start(offer->text, "127.0.0.1:9", std::nullopt, std::nullopt, engine_on(side_b));
  if (!callee) {
    ADD_FAILURE() << callee.error();
    return std::nullopt;
  }
  auto answer = next_event(*callee);
  if (!answer || answer->kind != CallEvent::Kind::LocalAnswer || !caller->apply_answer(answer->text)) {
    ADD_FAILURE() << "no answer within 10 s, or the caller refused it";
    return std::nullopt;
  }
  auto connected = next_event(*caller);
  if (!connected || connected->kind != CallEvent::Kind::Connected) {
    ADD_FAILURE() << "the caller did not connect";
    return std::nullopt;
  }

  return ConnectedCall{std::move(*caller), std::move(*callee)};
}

// One call between the two sides, the caller going through `relay` when
// given: each side's tone is heard on the other side's speakers, checked by
// its spectrum; the check tells the two tones apart.
void call_and_hear(const std::shared_ptr<AudioHost>& system, const std::shared_ptr<SideHost>& side_a,
                   const std::shared_ptr<SideHost>& side_b, std::optional<media::session::RelayConfig> relay) {
  // Fresh recordings: what an earlier call played is not this call's.
  SinkRecording heard_by_a(*system, "veska_call_a");
  SinkRecording heard_by_b(*system, "veska_call_b");
  ASSERT_TRUE(heard_by_a.recording() && heard_by_b.recording()) << "the sinks' monitors cannot be recorded";
  auto call = connect(side_a, side_b, std::move(relay));
  if (!call) return;
  const auto at_b = wait_for_clean_tone(heard_by_b, 440, 15s);
  EXPECT_TRUE(at_b.passed) << "the callee's speakers did not play 440 Hz within 15 s: " << at_b.describe();
  const auto at_a = wait_for_clean_tone(heard_by_a, 660, 15s);
  EXPECT_TRUE(at_a.passed) << "the caller's speakers did not play 660 Hz within 15 s: " << at_a.describe();
  const auto wrong = veska::testing::check_tone(heard_by_a.last_second(), 440);
  EXPECT_FALSE(wrong.passed) << "660 Hz passed for 440 Hz: " << wrong.describe();
}

/// The capture streams the daemon serves now under the name a voice message's
/// own microphone stream takes. The calls' streams ("Звонок") are not counted:
/// the two engines open and close theirs on their own threads, and an ended
/// call's may still be closing, so their number says nothing about the
/// recording.
std::size_t voice_message_capture_streams() {
  FILE* list = ::popen("pactl list source-outputs", "r");
  if (list == nullptr) return 0;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, list)) > 0;) text.append(buffer, got);
  ::pclose(list);
  std::size_t count = 0;
  const std::string name = "media.name = \"Голосовое сообщение\"";
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + name.size())) ++count;
  return count;
}

// During a connected call side A mutes and records a voice message: the
// recording comes from the call's own microphone, its 440 Hz tone, and no
// further capture stream opens on the daemon.
void record_from_the_muted_call(const std::shared_ptr<SideHost>& side_a, const std::shared_ptr<SideHost>& side_b) {
  auto call = connect(side_a, side_b, std::nullopt);
  if (!call) return;
  const std::shared_ptr<media::session::VoiceStatus>& status = call->caller.status();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (status->captured_frames.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const std::size_t streams = voice_message_capture_streams();
  status->muted = true;
  auto recorder = voice::VoiceNoteRecorder::start_on_call_microphone(status);
  ASSERT_TRUE(recorder) << "the call's microphone delivered nothing within 10 s";
  ASSERT_TRUE(*recorder) << (*recorder).error().text();
  while ((*recorder)->captured() < 48'000 && std::chrono::steady_clock::now() < deadline + 10s) std::this_thread::sleep_for(10ms);
  ASSERT_GE((*recorder)->captured(), 48'000U) << "the tap took less than a second within 10 s";
  EXPECT_EQ(voice_message_capture_streams(), streams) << "the recording opened a capture stream of its own";
  EXPECT_FALSE((*recorder)->mic_failed());
  auto processing = (*recorder)->finish();
  ASSERT_TRUE(processing);
  const auto answer = voice::wait_voice_note(*processing);
  ASSERT_TRUE(answer && *answer) << "no clip";
  const std::vector<std::int16_t>& clip = *(*answer)->samples;
  ASSERT_GE(clip.size(), 24'000U);
  std::size_t crossings = 0;
  for (std::size_t i = clip.size() - 12'000; i < clip.size(); ++i) crossings += clip[i - 1] < 0 && clip[i] >= 0 ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(crossings) * 2.0, 440.0, 5.0);
}

media::session::RelayConfig relay_of(const veska::testing::CoturnServer& server) {
  media::session::RelayConfig relay;
  relay.username = Secret(server.username());
  relay.password = Secret(server.password());
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = server.port();
  relay.relay_only = true;
  return relay;
}

// Direct; through coturn over UDP, relay-only; and over TLS once the relay's
// UDP port is closed: the call keeps its sound every way.
TEST(PulseCall, EachSidesToneIsHeardOnTheOtherSidesSpeakersDirectAndThroughTheRelay) {
  for (const char* module : {"module-null-sink sink_name=veska_call_a rate=48000 channels=2",
                             "module-null-sink sink_name=veska_call_b rate=48000 channels=2"}) {
    ASSERT_EQ(std::system((std::string("pactl load-module ") + module + " > /dev/null").c_str()), 0) << module;
  }
  auto system = voice::make_pulse_audio_host();
  // Each side's microphone plays its tone without a break.
  ToneMicrophone microphone_a(*system, "veska_call_tone_a", 440);
  ToneMicrophone microphone_b(*system, "veska_call_tone_b", 660);
  ASSERT_TRUE(microphone_a.playing() && microphone_b.playing()) << "the continuous microphones did not start";
  auto side_a = std::make_shared<SideHost>(system, "veska_call_a", microphone_a.source());
  auto side_b = std::make_shared<SideHost>(system, "veska_call_b", microphone_b.source());

  {
    SCOPED_TRACE("direct");
    call_and_hear(system, side_a, side_b, std::nullopt);
  }
  {
    SCOPED_TRACE("a voice message from the muted call's microphone");
    record_from_the_muted_call(side_a, side_b);
  }
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  {
    SCOPED_TRACE("relay-only over UDP");
    auto server = veska::testing::CoturnServer::start({.tls = false});
    ASSERT_TRUE(server) << server.error();
    call_and_hear(system, side_a, side_b, relay_of(**server));
  }
  {
    SCOPED_TRACE("relay-only over TLS, the relay's UDP port closed");
    auto server = veska::testing::CoturnServer::start({.tls = true, .no_udp = true});
    ASSERT_TRUE(server) << server.error();
    // The client trusts the test CA that issued the relay's certificate.
    ::setenv("SSL_CERT_FILE", (*server)->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", (*server)->ca_file().parent_path().c_str(), 1);
    auto relay = relay_of(**server);
    relay.tls_host = "localhost";
    relay.tls_port = (*server)->tls_port();
    call_and_hear(system, side_a, side_b, relay);
    // The relay's UDP port refuses an allocation: the engine's relayed
    // candidate came over TLS.
    const std::atomic<bool> stop{false};
    const auto over_udp =
        media::relay::connect_turn_relay(*media::rtc::Address::parse("127.0.0.1", 0), relay_of(**server), stop, {});
    EXPECT_FALSE(over_udp) << "the relay answered over UDP";
  }
}

}  // namespace
}  // namespace veska::platform::calls
