// Direct calls on real sound servers, each side's microphone a continuous
// tone and its speakers a null sink: two call engines, each in a process of
// its own with a private PulseAudio daemon of its own, hear each other's
// tone directly and through a real relay (coturn) over UDP and, with the
// relay's UDP port closed, over TLS; and within one process a voice message
// recorded during a muted call comes from the call's own microphone.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_events.hpp"
#include "sink_tone.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/platform/voice/audio_host.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/testing/coturn.hpp"
#include "veska/testing/side_processes.hpp"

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

/// Whether an offer carries the engine's own relayed candidate, from its
/// relay set-up, and no host candidate (relay-only), or the other way round.
void expect_relayed_only(const std::string& offer, bool relay_only) {
  EXPECT_EQ(offer.find(" typ relay") != std::string::npos, relay_only) << offer;
  EXPECT_EQ(offer.find(" typ host") == std::string::npos, relay_only) << offer;
}

// Side A calls side B directly, which answers; nothing when a step failed
// (the failure is recorded).
std::optional<ConnectedCall> connect(const std::shared_ptr<SideHost>& side_a, const std::shared_ptr<SideHost>& side_b) {
  auto caller = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::nullopt, std::nullopt, engine_on(side_a));
  if (!caller) {
    ADD_FAILURE() << caller.error();
    return std::nullopt;
  }
  auto offer = next_event(*caller);
  if (!offer || offer->kind != CallEvent::Kind::LocalOffer) {
    ADD_FAILURE() << "no offer within 10 s";
    return std::nullopt;
  }
  expect_relayed_only(offer->text, false);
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
  auto call = connect(side_a, side_b);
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

// Within one daemon, two sinks and two tone microphones: during a call side
// A mutes and records a voice message from the call's microphone.
TEST(PulseCall, AVoiceMessageDuringAMutedCallComesFromTheCallsMicrophone) {
  for (const char* module : {"module-null-sink sink_name=veska_call_a rate=48000 channels=2",
                             "module-null-sink sink_name=veska_call_b rate=48000 channels=2"}) {
    ASSERT_EQ(std::system((std::string("pactl load-module ") + module + " > /dev/null").c_str()), 0) << module;
  }
  auto system = voice::make_pulse_audio_host();
  ToneMicrophone microphone_a(*system, "veska_call_tone_a", 440);
  ToneMicrophone microphone_b(*system, "veska_call_tone_b", 660);
  ASSERT_TRUE(microphone_a.playing() && microphone_b.playing()) << "the continuous microphones did not start";
  auto side_a = std::make_shared<SideHost>(system, "veska_call_a", microphone_a.source());
  auto side_b = std::make_shared<SideHost>(system, "veska_call_b", microphone_b.source());
  record_from_the_muted_call(side_a, side_b);
}

// ------------------------------------------------- a call between processes

using veska::testing::env_or_empty;
using veska::testing::read_file;
using veska::testing::wait_for_marker;
using veska::testing::write_file;

/// The caller's relay, from the environment the parent gave: the relay's
/// port, user and password, and its TLS port when the call goes over TLS.
std::optional<media::session::RelayConfig> relay_from_environment() {
  const std::string port = env_or_empty("VESKA_CALL_RELAY_PORT");
  if (port.empty()) return std::nullopt;
  media::session::RelayConfig relay;
  relay.username = Secret(env_or_empty("VESKA_CALL_RELAY_USER"));
  relay.password = Secret(env_or_empty("VESKA_CALL_RELAY_PASSWORD"));
  relay.server.bytes = {127, 0, 0, 1};
  relay.server.port = static_cast<std::uint16_t>(std::stoi(port));
  relay.relay_only = true;
  if (const std::string tls_port = env_or_empty("VESKA_CALL_RELAY_TLS_PORT"); !tls_port.empty()) {
    relay.tls_host = "localhost";
    relay.tls_port = static_cast<std::uint16_t>(std::stoi(tls_port));
  }
  return relay;
}

/// Whether this process holds an established TCP connection to `port` on
/// this machine: the relay's TLS stream, when the call's relayed candidate
/// came over TLS.
bool connected_over_tcp_to(std::uint16_t port) {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  char remote_port[8];
  std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (remote.ends_with(remote_port) && state == "01" && sockets.contains(inode)) return true;
  }
  return false;
}

// One side of a call between two processes, run by the parent below under
// its own private PulseAudio daemon: the caller plays 440 Hz into its
// microphone and calls (through the relay when given), the callee plays
// 660 Hz and answers; the two meet through marker files. Each hears the
// other's tone on its own speakers, and holds the call until the other
// heard its tone too.
TEST(DISABLED_PulseCallSide, HearsTheOtherSidesTone) {
  const std::string role = env_or_empty("VESKA_CALL_SIDE");
  const std::filesystem::path meeting = env_or_empty("VESKA_CALL_MEETING");
  ASSERT_TRUE((role == "caller" || role == "callee") && !meeting.empty()) << "run by the parent test only";
  const bool calling = role == "caller";
  const std::string other = calling ? "callee" : "caller";
  const auto mark = [&](const std::string& what, const std::string& text = {}) {
    write_file(meeting / (role + "-" + what), text);
  };
  const auto theirs = [&](const std::string& what) { return meeting / (other + "-" + what); };
  // However the side stops, a failure is told to the other side.
  struct TellFailure {
    std::function<void()> tell;
    ~TellFailure() {
      if (::testing::Test::HasFailure()) tell();
    }
  } tell_failure{[&] { mark("failed"); }};

  auto system = voice::make_pulse_audio_host();
  const double own_tone = calling ? 440 : 660;
  const double far_tone = calling ? 660 : 440;
  ToneMicrophone microphone(*system, "veska_call_tone", own_tone);
  ASSERT_TRUE(microphone.playing()) << "the continuous microphone did not start";
  SinkRecording heard(*system, "veska_sink");
  ASSERT_TRUE(heard.recording()) << "the sink's monitor cannot be recorded";
  auto side = std::make_shared<SideHost>(system, "veska_sink", microphone.source());

  std::optional<VoiceCall> call;
  if (calling) {
    auto relay = relay_from_environment();
    const bool relay_only = relay.has_value();
    auto started = VoiceCall::start(std::nullopt, "127.0.0.1:9", std::move(relay), std::nullopt, engine_on(side));
    ASSERT_TRUE(started) << started.error();
    call.emplace(std::move(*started));
    const auto offer = next_event(*call, 30s);
    ASSERT_TRUE(offer && offer->kind == CallEvent::Kind::LocalOffer) << "no offer within 30 s";
    expect_relayed_only(offer->text, relay_only);
    mark("offer", offer->text);
    ASSERT_TRUE(wait_for_marker(theirs("answer"), 60s)) << "no answer from the callee within 60 s";
    ASSERT_TRUE(call->apply_answer(read_file(theirs("answer")))) << "the caller refused the answer";
  } else {
    ASSERT_TRUE(wait_for_marker(theirs("offer"), 60s)) << "no offer from the caller within 60 s";
    auto started =
        VoiceCall::start(read_file(theirs("offer")), "127.0.0.1:9", std::nullopt, std::nullopt, engine_on(side));
    ASSERT_TRUE(started) << started.error();
    call.emplace(std::move(*started));
    const auto answer = next_event(*call, 30s);
    ASSERT_TRUE(answer && answer->kind == CallEvent::Kind::LocalAnswer) << "no answer within 30 s";
    mark("answer", answer->text);
  }
  const auto connected = next_event(*call, 30s);
  ASSERT_TRUE(connected && connected->kind == CallEvent::Kind::Connected)
      << role << " did not connect within 30 s" << (connected ? ": " + connected->text : std::string());
  if (const std::string tls_port = env_or_empty("VESKA_CALL_RELAY_TLS_PORT"); calling && !tls_port.empty()) {
    EXPECT_TRUE(connected_over_tcp_to(static_cast<std::uint16_t>(std::stoi(tls_port))))
        << "the caller holds no connection to the relay's TLS port";
  }

  const auto check = wait_for_clean_tone(heard, far_tone, 30s);
  EXPECT_TRUE(check.passed) << role << "'s speakers did not play " << far_tone << " Hz within 30 s: " << check.describe();
  // The check tells the two tones apart: this side's own is not what it heard.
  const auto wrong = veska::testing::check_tone(heard.last_second(), own_tone);
  EXPECT_FALSE(wrong.passed) << own_tone << " Hz passed for " << far_tone << " Hz: " << wrong.describe();
  if (::testing::Test::HasFailure()) return;
  mark("heard");
  EXPECT_TRUE(wait_for_marker(theirs("heard"), 60s)) << "the " << other << " did not hear this side within 60 s";
}

// Each call engine in a process of its own with a PulseAudio daemon of its
// own: directly; through coturn over UDP, relay-only; and over TLS with the
// relay's UDP port closed. Each side hears the other's tone every way.
TEST(PulseCallBetweenProcesses, EachSidesToneIsHeardOnTheOtherSideDirectThroughTheRelayAndOverTls) {
  struct Way {
    const char* name;
    bool relay;
    bool tls;
  };
  for (const Way way : {Way{"direct", false, false}, Way{"relay-only over UDP", true, false},
                        Way{"relay-only over TLS, the relay's UDP port closed", true, true}}) {
    SCOPED_TRACE(way.name);
    std::unique_ptr<veska::testing::CoturnServer> server;
    std::vector<std::string> caller_environment;
    if (way.relay) {
      if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
      auto started = veska::testing::CoturnServer::start({.tls = way.tls, .no_udp = way.tls});
      ASSERT_TRUE(started) << started.error();
      server = std::move(*started);
      caller_environment = {"VESKA_CALL_RELAY_PORT=" + std::to_string(server->port()),
                            "VESKA_CALL_RELAY_USER=" + server->username(),
                            "VESKA_CALL_RELAY_PASSWORD=" + server->password()};
      if (way.tls) {
        // The caller trusts the test CA that issued the relay's certificate.
        caller_environment.insert(caller_environment.end(),
                                  {"VESKA_CALL_RELAY_TLS_PORT=" + std::to_string(server->tls_port()),
                                   "SSL_CERT_FILE=" + server->ca_file().string(),
                                   "SSL_CERT_DIR=" + server->ca_file().parent_path().string()});
      }
    }
    veska::testing::Meeting meeting("veska-call");
    ASSERT_FALSE(meeting.path.empty()) << "no meeting folder";
    const auto launch = [&](const std::string& role, std::vector<std::string> environment) {
      environment.push_back("VESKA_CALL_SIDE=" + role);
      environment.push_back("VESKA_CALL_MEETING=" + meeting.path.string());
      return veska::testing::spawn_side({role, meeting.path, {VESKA_TEST_PRIVATE_PULSE},
                                         "DISABLED_PulseCallSide.HearsTheOtherSidesTone", std::move(environment)});
    };
    veska::testing::Child caller = launch("caller", caller_environment);
    veska::testing::Child callee = launch("callee", {});
    ASSERT_TRUE(caller.pid > 0 && callee.pid > 0) << "the sides did not start";
    veska::testing::wait_for_sides({&caller, &callee}, meeting.path, 150s);
    for (const veska::testing::Child* child : {&caller, &callee}) {
      EXPECT_TRUE(child->passed()) << "the " << child->role << " failed:\n" << read_file(child->log);
      // A side that ran no case would pass without a call.
      EXPECT_TRUE(std::filesystem::exists(meeting.path / (child->role + "-heard")))
          << "the " << child->role << " heard nothing:\n" << read_file(child->log);
    }
    if (way.tls) {
      // The relay's UDP port refuses an allocation: the caller's relayed
      // candidate came over TLS.
      const std::atomic<bool> stop{false};
      const auto over_udp =
          media::relay::connect_turn_relay(*media::rtc::Address::parse("127.0.0.1", 0), relay_of(*server), stop, {});
      EXPECT_FALSE(over_udp) << "the relay answered over UDP";
    }
  }
}
}  // namespace
}  // namespace veska::platform::calls
