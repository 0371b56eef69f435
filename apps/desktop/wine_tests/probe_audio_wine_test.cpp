// The probe window's audio checks on the Windows program's own sound host
// (WASAPI), run as the worker runs them. Against the private PulseAudio of
// with_private_pulse.sh (a null sink, a 440 Hz sine source), which Wine's
// mmdevapi reaches through winepulse, the device check counts the daemon's
// endpoints, the microphone hears the sine, the quiet tone is written whole
// and the system sound is heard back through the default output's loopback
// capture. Without a sound server each check says what is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"
#include "veska/platform/voice/audio_host.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

bool private_pulse() {
  const char* server = std::getenv("PULSE_SERVER");
  return server && *server;
}

/// Runs one check on the worker's body, as a button's run does, and takes its outcome.
ProbeOutcome run_check(ProbeKind kind) {
  platform::voice::install_audio_host(nullptr);
  auto channel = std::make_shared<ProbeChannel>();
  run_probe_worker(channel, kind, 0, ProbeRunBlocks{});
  std::optional<ProbeOutcome> outcome;
  EXPECT_EQ(channel->poll(outcome), ProbeChannel::State::Ready);
  return outcome.value_or(ProbeFailed{"no outcome"});
}

/// The literal of a member of the record's "result", or none.
std::optional<std::string> member(const ProbeRecord& record, std::string_view key) {
  for (const ProbeRecordMember& nested : record) {
    if (nested.key != "result") continue;
    for (const ProbeRecordMember& m : nested.object) {
      if (m.key == key) return m.literal;
    }
  }
  return std::nullopt;
}

double number(const ProbeRecord& record, std::string_view key) {
  const std::optional<std::string> literal = member(record, key);
  EXPECT_TRUE(literal.has_value()) << "no member " << key;
  return literal ? std::strtod(literal->c_str(), nullptr) : -1;
}

std::string failure_of(const ProbeOutcome& outcome) {
  const auto* failed = std::get_if<ProbeFailed>(&outcome);
  return failed ? failed->text : std::string();
}

TEST(ProbeAudioWine, WithoutASoundServerEachCheckSaysWhatIsMissing) {
  if (private_pulse()) GTEST_SKIP() << "a sound server is set (PULSE_SERVER)";
  const ProbeOutcome devices = run_check(ProbeKind::Devices);
  const auto* listed = std::get_if<ProbeFinished>(&devices);
  ASSERT_NE(listed, nullptr) << failure_of(devices);
  EXPECT_EQ(listed->summary, "Входов: 0, выходов: 0. Частота по умолчанию: нет / нет Гц");
  EXPECT_EQ(member(listed->record, "default_output_rate"), "null");

  const struct {
    ProbeKind kind;
    std::string_view text;
  } cases[] = {
      {ProbeKind::Microphone, "Микрофон по умолчанию недоступен"},
      {ProbeKind::QuietTone, "Устройство вывода по умолчанию недоступно"},
      {ProbeKind::SystemSound, "Устройство вывода недоступно"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(probe_title(c.kind));
    EXPECT_EQ(failure_of(run_check(c.kind)), c.text);
  }
}

TEST(ProbeAudioWinePulse, TheDeviceCheckCountsTheDaemonsEndpoints) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  const ProbeOutcome outcome = run_check(ProbeKind::Devices);
  const auto* finished = std::get_if<ProbeFinished>(&outcome);
  ASSERT_NE(finished, nullptr) << failure_of(outcome);
  // The sine source and the null sink's monitor; the null sink.
  EXPECT_GE(number(finished->record, "input_devices"), 2);
  EXPECT_GE(number(finished->record, "output_devices"), 1);
  EXPECT_EQ(number(finished->record, "default_input_rate"), 48000);
  EXPECT_EQ(number(finished->record, "default_output_rate"), 48000);
}

TEST(ProbeAudioWinePulse, TheMicrophoneHearsTheSineSource) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  const ProbeOutcome outcome = run_check(ProbeKind::Microphone);
  const auto* finished = std::get_if<ProbeFinished>(&outcome);
  ASSERT_NE(finished, nullptr) << failure_of(outcome);
  EXPECT_EQ(member(finished->record, "direction"), "\"input\"");
  // Five seconds of it, and the sine at a tenth of full scale.
  EXPECT_GT(number(finished->record, "sample_frames"), 48000.0 * 3);
  EXPECT_GT(number(finished->record, "maximum_peak"), 0.05);
  EXPECT_LE(number(finished->record, "maximum_peak"), 1.0);
  EXPECT_EQ(member(finished->record, "cancelled"), "false");
}

// The whole second of the tone, and the tail the check waits for past it,
// however late the device starts taking it.
TEST(ProbeAudioWinePulse, TheQuietToneIsWrittenWhole) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  const ProbeOutcome outcome = run_check(ProbeKind::QuietTone);
  const auto* finished = std::get_if<ProbeFinished>(&outcome);
  ASSERT_NE(finished, nullptr) << failure_of(outcome);
  EXPECT_EQ(member(finished->record, "direction"), "\"output\"");
  EXPECT_GE(number(finished->record, "sample_frames"), 48000 + 4800);
}

// The tone played on the default output comes back through WASAPI's
// loopback capture of that output.
TEST(ProbeAudioWinePulse, TheSystemSoundIsHeardThroughLoopback) {
  if (!private_pulse()) GTEST_SKIP() << "runs under with_private_pulse.sh";
  const ProbeOutcome outcome = run_check(ProbeKind::SystemSound);
  const auto* finished = std::get_if<ProbeFinished>(&outcome);
  ASSERT_NE(finished, nullptr) << failure_of(outcome);
  EXPECT_EQ(member(finished->record, "direction"), "\"system-loopback\"");
  // The tone's amplitude is 0.04; silence would be 0.
  EXPECT_GT(number(finished->record, "maximum_peak"), 0.01);
  EXPECT_GT(number(finished->record, "callbacks"), 2);
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
