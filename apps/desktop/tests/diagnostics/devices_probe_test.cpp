// The probe window's device check against a scripted audio host: counts,
// default rates, and the texts of a host that cannot list.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "diagnostics/probe/worker/devices_probe.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using platform::voice::AudioDevice;
using platform::voice::AudioDeviceEntry;
using platform::voice::DeviceConfig;
using platform::voice::DeviceDirection;
using platform::voice::StreamError;

/// What the scripted host answers.
struct HostScript {
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  bool lists_fail = false;
  std::optional<AudioDevice> default_input;
  std::optional<AudioDevice> default_output;
  std::optional<std::uint32_t> input_rate;
  std::optional<std::uint32_t> output_rate;
};

// The script is a base class, so each override reads its fields by plain name. The host keeps its
// own copy of the script and records no calls; a test sees only what the probe makes of the
// answers.
struct ScriptedHost final : platform::voice::AudioHost, HostScript {
  explicit ScriptedHost(HostScript script) : HostScript(std::move(script)) {}

  std::expected<std::vector<AudioDeviceEntry>, StreamError> list_devices(DeviceDirection direction) override {
    // The failure is checked before the direction, so both lists fail together. The ListFails case
    // expects this very text back as the text of ProbeFailed.
    if (lists_fail) return std::unexpected(StreamError{{}, std::string("Звуковой сервер недоступен")});
    // The entries are default-constructed because only their number counts: inputs = 2 gives a
    // vector of two blank entries.
    return std::vector<AudioDeviceEntry>(direction == DeviceDirection::Input ? inputs : outputs);
  }
  std::optional<AudioDevice> default_device(DeviceDirection direction) override {
    return direction == DeviceDirection::Input ? default_input : default_output;
  }
  // The device is ignored and the rate follows from the direction alone. The host therefore
  // answers 48000 for an output even when the device it was handed is k_input, so refusing such a
  // device is left to the probe.
  std::expected<DeviceConfig, StreamError> default_config(const AudioDevice&, DeviceDirection direction) override {
    const auto rate = direction == DeviceDirection::Input ? input_rate : output_rate;
    if (!rate) return std::unexpected(StreamError{{}, std::string("нет настройки")});
    return DeviceConfig{*rate, 2, {}};
  }
  // No stream is opened by the device check.
  std::expected<platform::voice::StreamFormat, platform::voice::AudioFailure> capture_format(
      const std::optional<std::string>&) override {
    // The stream overrides exist because the interface needs them; each answers with a failure, so
    // a probe that tried to open a stream would get none.
    return std::unexpected(platform::voice::AudioFailure{});
  }
  std::expected<platform::voice::StreamFormat, platform::voice::AudioFailure> playback_format(
      const std::optional<std::string>&) override {
    return std::unexpected(platform::voice::AudioFailure{});
  }
  std::expected<std::unique_ptr<platform::voice::AudioStream>, platform::voice::AudioFailure> open_capture(
      const std::optional<std::string>&, const platform::voice::StreamFormat&,
      platform::voice::StreamCallbacks) override {
    return std::unexpected(platform::voice::AudioFailure{});
  }
  std::expected<std::unique_ptr<platform::voice::AudioStream>, platform::voice::AudioFailure> open_playback(
      const std::optional<std::string>&, const platform::voice::StreamFormat&,
      platform::voice::StreamCallbacks) override {
    return std::unexpected(platform::voice::AudioFailure{});
  }
};

// The two devices differ just in their swapped flags. Giving k_input as the default output is how
// a case scripts a default of the wrong flow.
const AudioDevice k_input{std::nullopt, true, false};
const AudioDevice k_output{std::nullopt, false, true};

// One row of the table. An empty `result` marks a case that must fail, and `status` is then the
// error text; otherwise `status` is the summary and `result` holds the record's members in order.
struct DevicesCase {
  std::string name;
  HostScript host;
  std::string status;
  std::vector<std::string> result;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of its bytes.
void PrintTo(const DevicesCase& c, std::ostream* out) { *out << c.name; }

class DevicesProbe : public ::testing::TestWithParam<DevicesCase> {};

TEST_P(DevicesProbe, CountsEachListAndReadsOnlyUsableDefaults) {
  const DevicesCase& c = GetParam();
  ScriptedHost scripted(c.host);
  const ProbeOutcome outcome = devices_outcome(scripted);
  if (c.result.empty()) {
    // The alternative is asserted before std::get, which would throw on the wrong one and hide the
    // real mismatch.
    ASSERT_TRUE(std::holds_alternative<ProbeFailed>(outcome));
    EXPECT_EQ(std::get<ProbeFailed>(outcome).text, c.status);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<ProbeFinished>(outcome));
  const ProbeFinished& finished = std::get<ProbeFinished>(outcome);
  EXPECT_EQ(finished.summary, c.status);
  // This has to be an assertion that stops the test, since the lines below index both elements.
  ASSERT_EQ(finished.record.size(), 2u);
  EXPECT_EQ(finished.record[0].key, "probe");
  // A literal is kept as it stands in the JSON text, so a string carries its own quotes while
  // 48000 and null are bare.
  EXPECT_EQ(finished.record[0].literal, "\"devices\"");
  ASSERT_TRUE(finished.record[1].is_object);
  std::vector<std::string> members;
  // Each member is flattened to key=literal, such as "output_devices=1". Comparing whole vectors
  // then checks names, values, order and the absence of extra members at once.
  for (const ProbeRecordMember& member : finished.record[1].object) members.push_back(member.key + "=" + member.literal);
  EXPECT_EQ(members, c.result);
}

// Arguments come in input/output pairs. `fail` defaults to false, so only the list failure case
// has to name it.
HostScript host(std::size_t inputs, std::size_t outputs, std::optional<AudioDevice> in, std::optional<AudioDevice> out,
                  std::optional<std::uint32_t> in_rate, std::optional<std::uint32_t> out_rate, bool fail = false) {
  HostScript h;
  h.inputs = inputs, h.outputs = outputs, h.default_input = in, h.default_output = out;
  h.input_rate = in_rate, h.output_rate = out_rate, h.lists_fail = fail;
  return h;
}

// In UnreadableAndWrongFlow the two missing rates have different causes: the input has a fitting
// device but no scripted rate, and the output has a rate of 48000 but an input device. The names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicesProbe,
    ::testing::Values(
        DevicesCase{"BothDefaults", host(2, 1, k_input, k_output, 48000, 44100),
                    "Входов: 2, выходов: 1. Частота по умолчанию: 48000 / 44100 Гц",
                    {"input_devices=2", "output_devices=1", "default_input_rate=48000", "default_output_rate=44100"}},
        DevicesCase{"NoMicrophone", host(0, 1, std::nullopt, k_output, std::nullopt, 48000),
                    "Входов: 0, выходов: 1. Частота по умолчанию: нет / 48000 Гц",
                    {"input_devices=0", "output_devices=1", "default_input_rate=null", "default_output_rate=48000"}},
        // Counted, but a default without a readable configuration or of the
        // other data flow gives no rate.
        DevicesCase{"UnreadableAndWrongFlow", host(1, 1, k_input, k_input, std::nullopt, 48000),
                    "Входов: 1, выходов: 1. Частота по умолчанию: нет / нет Гц",
                    {"input_devices=1", "output_devices=1", "default_input_rate=null", "default_output_rate=null"}},
        DevicesCase{"ListFails", host(1, 1, k_input, k_output, 48000, 48000, true), "Звуковой сервер недоступен", {}}),
    [](const ::testing::TestParamInfo<DevicesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
