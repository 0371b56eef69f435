/*
 * Checks how startup timing is recorded and then written as a JSON report. The tests build a
 * StartupDiagnostics from a fixed start instant and arguments, mark milestones and key presses on
 * it, and read the report back through the JSON reader. Instants are handed in explicitly, so the
 * expected milliseconds are exact. The last test covers the report path and writing to disk.
 */
#include "veska/desktop/startup_diagnostics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "veska/protocol/json.hpp"

namespace veska::desktop {
namespace {

using namespace std::chrono_literals;
namespace json = protocol::json;

const quirn::Instant k_start{std::chrono::seconds(1000)};

// The arguments matter because they decide at recording time whether a key-down log exists at all;
// the default has none.
StartupDiagnostics record(std::vector<std::string> arguments = {}) {
  launcher::NativeArguments native;
  for (const auto& argument : arguments) native.push_back(launcher::native_text(argument));
  return StartupDiagnostics::record(k_start, 1'700'000'000'000'000, native);
}

// A parse failure is reported but does not stop the test, so the checks that follow then run on
// whatever was collected.
json::Value parse(const std::string& text) {
  json::TextReader reader(text);
  json::Value value;
  EXPECT_TRUE(reader.collect(value) && reader.finish()) << reader.error().text();
  return value;
}

// The result points into the object passed in, so that object must outlive it. A missing key gives
// nullptr, which is different from a key whose value is JSON null.
const json::Value* member(const json::Value& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Equal neighbours are allowed, so 3, 3 passes, but a step back such as 5, 4 does not. Unset, NaN
// and negative values each make the record incomplete.
TEST(StartupDiagnostics, CompleteOnlyForSixOrderedFiniteMilestones) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::optional<double>> values;
    bool complete;
  };
  const Case cases[] = {
      {"in order with a tie", {1, 2, 3, 3, 4, 5}, true},
      {"out of order", {1, 2, 3, 3, 5, 4}, false},
      {"one unset", {1, 2, 3, std::nullopt, 5, 6}, false},
      {"not finite", {1, 2, 3, nan, 5, 6}, false},
      {"negative", {-1, 2, 3, 4, 5, 6}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupDiagnostics diagnostics = record();
    // Values are written straight into the array because mark() could not produce them: it raises
    // a negative time to 0.
    for (std::size_t i = 0; i < k_milestone_count; ++i) diagnostics.milestones[i] = c.values[i];
    EXPECT_EQ(diagnostics.complete(), c.complete);
  }
}

// The first mark wins: 1500 us is kept as 1.5 ms and the later 9 s is ignored. An instant one
// second before the start becomes 0.0, and an unmarked milestone stays empty.
TEST(StartupDiagnostics, MilestonesAreSetOnceInMillisecondsAndNeverNegative) {
  StartupDiagnostics diagnostics = record();
  diagnostics.mark(Milestone::WindowCallback, k_start + 1500us);
  diagnostics.mark(Milestone::WindowCallback, k_start + 9s);
  diagnostics.mark(Milestone::ApplicationReady, k_start - 1s);
  EXPECT_EQ(diagnostics.milestone(Milestone::WindowCallback), 1.5);
  EXPECT_EQ(diagnostics.milestone(Milestone::ApplicationReady), 0.0);
  EXPECT_FALSE(diagnostics.milestone(Milestone::ViewReady).has_value());
}

TEST(StartupDiagnostics, KeyDownLogOnlyWithItsFlagAndAtMost64) {
  // The flag must match as a whole argument; one that merely begins with it creates no log, and
  // mark_key_down then does nothing.
  StartupDiagnostics without = record({"--measure-chat-input-x"});
  without.mark_key_down(1);
  EXPECT_FALSE(without.key_downs.has_value());

  StartupDiagnostics with = record({"--measure-chat-input"});
  ASSERT_TRUE(with.key_downs.has_value());
  for (std::uint64_t i = 0; i < 70; ++i) with.mark_key_down(100 + i);
  ASSERT_EQ(with.key_downs->size(), 64u);
  // Seventy presses are offered, 100 to 169. The log keeps the first 64, so its last entry is 100
  // + 63 = 163; later presses are dropped instead of pushing out older ones.
  EXPECT_EQ(with.key_downs->back().key_down_unix_us, 163u);
}

TEST(StartupReport, KeysInOrderWithNullsForMissingAndNonFiniteValues) {
  StartupDiagnostics diagnostics = record({"--measure-chat-input"});
  diagnostics.mark(Milestone::ApplicationReady, k_start + 2ms);
  // JSON has no infinity or NaN, so this value and the viewport height below must come out as
  // null, just like the milestones never marked.
  diagnostics.milestones[2] = std::numeric_limits<double>::infinity();
  diagnostics.first_viewport = FirstViewport{1240, std::numeric_limits<float>::quiet_NaN(), 1, false};
  diagnostics.mark_key_down(42);
  const std::string text = build_startup_report(diagnostics, k_start + 250ms, 4321,
                                                linux_backend::GpuSpecs{true, "llvmpipe", "Mesa", "23.2"});
  // Checked on the raw text, since indentation and line breaks are lost once it is parsed.
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"schema_version\": 1,\n  \"process_id\": 4321,\n"));
  const json::Value report = parse(text);
  std::vector<std::string> keys;
  for (const auto& [name, value] : report.members) keys.push_back(name);
  EXPECT_THAT(keys, ::testing::ElementsAre("schema_version", "process_id", "mode", "debug_assertions",
                                           "entry_unix_us", "milestones_ms", "first_viewport",
                                           "capture_elapsed_ms", "complete", "endpoint", "clock",
                                           "key_down_and_edit_unix_us", "gpu"));
  const json::Value& milestones = *member(report, "milestones_ms");
  ASSERT_EQ(milestones.members.size(), 6u);
  EXPECT_EQ(milestones.members[0].first, "application_ready");
  EXPECT_EQ(milestones.members[0].second.number.f, 2.0);
  EXPECT_EQ(milestones.members[1].second.kind, json::Kind::Null);
  EXPECT_EQ(milestones.members[2].second.kind, json::Kind::Null);
  EXPECT_EQ(member(*member(report, "first_viewport"), "height")->kind, json::Kind::Null);
  // Elapsed time is the instant given to build_startup_report minus the recorded start: 250 ms.
  EXPECT_EQ(member(report, "capture_elapsed_ms")->number.f, 250.0);
  EXPECT_FALSE(member(report, "complete")->boolean);
  EXPECT_EQ(member(report, "clock")->string.size(), 108u);
  const json::Value& keys_down = *member(report, "key_down_and_edit_unix_us");
  ASSERT_EQ(keys_down.elements.size(), 1u);
  // Each log entry is an array whose second element stays null here, as only the key press was
  // recorded.
  EXPECT_EQ(keys_down.elements[0].elements[1].kind, json::Kind::Null);
  EXPECT_EQ(member(*member(report, "gpu"), "device_name")->string, "llvmpipe");

  // Without the key-down log the key is left out; without a window, gpu is null.
  const json::Value plain = parse(build_startup_report(record(), k_start, 1, std::nullopt));
  EXPECT_EQ(member(plain, "key_down_and_edit_unix_us"), nullptr);
  EXPECT_EQ(member(plain, "gpu")->kind, json::Kind::Null);
}

TEST(StartupReport, PathAndAnUnwritableFolder) {
  EXPECT_EQ(startup_report_path("/home/u/.local/share/Veska", 77), "/home/u/.local/share/Veska/startup/77.json");
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("veska-report-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = (folder / "deep" / "1.json").string();
  // The "deep" folder does not exist yet, so the write has to create the missing parent first.
  write_startup_report(path, "{}");
  EXPECT_TRUE(std::filesystem::exists(path));
  // A plain file where the folder should be: the write fails with one line.
  ::testing::internal::CaptureStderr();
  write_startup_report((folder / "deep" / "1.json" / "2.json").string(), "{}");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("Cannot write Veska startup diagnostics: "));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::desktop
