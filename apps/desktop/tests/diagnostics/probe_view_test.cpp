// The hardware probe window in a headless window: its bounded test history,
// the view as the tester first sees it, and the report its closing leaves.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "veska/desktop/diagnostics/probe/probe_view.hpp"
#include "veska/desktop/diagnostics/probe/test_history.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/temp_folder.hpp"

#include "probe_window.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

namespace fs = std::filesystem;

// Ids start at 1 and run in step with the index, so (*seven)[4] is message 5 and its text ends in
// "· 5". Among seven messages, 1 and 6 are the user's own.
TEST(TestHistory, BuildsSyntheticMessagesUpToItsLimit) {
  auto seven = TestHistory::build(7);
  ASSERT_TRUE(seven.has_value());
  ASSERT_EQ(seven->len(), 7u);
  std::vector<std::uint64_t> own;
  for (const TestMessage& message : *seven)
    if (message.own) own.push_back(message.id);
  EXPECT_EQ(own, (std::vector<std::uint64_t>{1, 6}));
  EXPECT_EQ((*seven)[4].text, "Проверяем прокрутку длинной истории. Это синтетические данные. · 5");
  EXPECT_EQ((*seven)[5].text, "Русский текст, English и эмодзи 👋 — в одном сообщении. · 6");

  // 100 000 messages is the largest history build accepts; one more comes back as TooManyMessages,
  // not as a shortened history.
  auto full = TestHistory::build(100'000);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)[99'999].id, 100'000u);
  EXPECT_EQ(full->total_text_bytes(), 11'638'895u);
  EXPECT_EQ(TestHistory::build(100'001).error(), TestHistoryError::TooManyMessages);
  // The report test below expects this same byte count, 1153894, as text_bytes for the 10 000
  // messages the window opens with, so a change to the synthetic texts has to be carried into
  // both.
  EXPECT_EQ(TestHistory::build(10'000)->total_text_bytes(), 1'153'894u);

  // A full history drops its oldest message and keeps counting ids.
  ASSERT_EQ(full->append("ok"), 100'001u);
  EXPECT_EQ(full->len(), 100'000u);
  // After the drop, index and id part ways: index 0 holds id 2 and index 99 999 holds id 100 001.
  // Code that works out an id as index + 1 is right only until the first drop.
  EXPECT_EQ((*full)[0].id, 2u);
  EXPECT_EQ((*full)[99'999].text, "ok");
}

TEST(TestHistory, RefusesAnAppendOnceItsIdsAreExhausted) {
  constexpr std::uint64_t k_top = std::numeric_limits<std::uint64_t>::max();
  // The history starts empty and gives its first message the id passed in, so the last usable id,
  // k_top - 1, is reached without appending through the whole range.
  auto history = TestHistory::starting_at_id_for_testing(k_top - 1);
  ASSERT_EQ(history.append("последний"), k_top - 1);
  const std::uint64_t bytes = history.total_text_bytes();
  // The next id would be the range's end: refused, nothing changed, and
  // the id counter never wraps to reuse an earlier id.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt shows that the first refusal left the id counter where it was; a counter
    // that moved on anyway could wrap and accept this one.
    const auto refused = history.append("ещё");
    // The streamed *refused is evaluated only when the assertion fails, which is when a value is
    // there to read.
    ASSERT_FALSE(refused.has_value()) << *refused;
    EXPECT_EQ(refused.error(), TestHistoryError::ExhaustedIds);
    EXPECT_EQ(test_history_error_text(refused.error()), "Идентификаторы тестовой истории закончились");
  }
  ASSERT_EQ(history.len(), 1u);
  EXPECT_EQ(history[0].text, "последний");
  EXPECT_EQ(history[0].id, k_top - 1);
  EXPECT_EQ(history.total_text_bytes(), bytes);
  // Input refusals keep their own texts at the end of the range.
  EXPECT_EQ(history.append("  ").error(), TestHistoryError::Empty);
}

// One of stored and refused is set in each case. The test looks at refused first and dereferences
// stored only when there is no refusal, so a case with neither would read an empty optional.
struct AppendCase {
  std::string name;
  std::string text;
  std::optional<std::string> stored;
  std::optional<TestHistoryError> refused;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

class TestHistoryAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(TestHistoryAppend, TrimsWhiteSpaceAndRefusesByTheUntrimmedLength) {
  const AppendCase& c = GetParam();
  // Three messages take ids 1 to 3, so an accepted append must return 4 and land at index 3.
  auto history = TestHistory::build(3);
  ASSERT_TRUE(history.has_value());
  const std::uint64_t bytes = history->total_text_bytes();
  const auto appended = history->append(c.text);
  if (c.refused) {
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), *c.refused);
    EXPECT_EQ(history->len(), 3u);
    EXPECT_EQ(history->total_text_bytes(), bytes);
    return;
  }
  // An expected value compares equal to 4 only when it holds one. Being an ASSERT, it also stops
  // the test before index 3 is read from a history that did not grow.
  ASSERT_EQ(appended, 4u);
  EXPECT_EQ((*history)[3].text, *c.stored);
  EXPECT_TRUE((*history)[3].own);
  // The total counts the UTF-8 bytes kept after trimming. For "WordInSpaces" 20 bytes go in (2
  // spaces, a 2-byte no-break space, 12 bytes of letters, a 3-byte wide space and a line feed) and
  // the total grows by 12.
  EXPECT_EQ(history->total_text_bytes(), bytes + c.stored->size());
}

// The limit is 16 384 bytes, not characters: 16 382 letters plus the two-byte "я" just fit, one
// letter more makes 16 385. The 16 385 spaces must give TooLong and not Empty, which fixes the
// order of the checks: length first, then trimming.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestHistoryAppend,
    ::testing::Values(
        AppendCase{"WordInSpaces", "  \u00A0привет\u3000\n", "привет", std::nullopt},
        AppendCase{"OnlySpaces", " \t\u2003 ", std::nullopt, TestHistoryError::Empty},
        AppendCase{"SpacesPastTheLimit", std::string(16'385, ' '), std::nullopt, TestHistoryError::TooLong},
        AppendCase{"AtTheLimit", std::string(16'382, 'a') + "я", std::string(16'382, 'a') + "я", std::nullopt},
        AppendCase{"OneBytePastTheLimit", std::string(16'383, 'a') + "я", std::nullopt, TestHistoryError::TooLong}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

TEST(ProbeWindow, FitsWithItsFrameInsideTheDisplaysFreePart) {
  struct Case {
    const char* name;
    quirn::Bounds bounds;
    quirn::Bounds visible;
  };
  // The second case leaves the free part zero-sized, which stands for a platform that does not
  // tell it. The third starts at x = 1920, so a place worked out relative to the display, and not
  // in the coordinates all displays share, would fail.
  const Case cases[] = {
      {"1280 × 800 with a 32 px panel", {{0, 0}, {1280, 800}}, {{0, 32}, {1280, 768}}},
      {"1280 × 800 without a told free part", {{0, 0}, {1280, 800}}, {}},
      {"a second display at 1920, 1366 × 768", {{1920, 0}, {1366, 768}}, {{1920, 0}, {1366, 728}}},
      {"1920 × 1080", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quirn::PlatformDisplay display;
    display.bounds = c.bounds;
    display.visible_bounds = c.visible;
    // The bounds the window is held to: the free part when its width is above zero, otherwise the
    // whole display.
    const quirn::Bounds area = c.visible.size.width > 0 ? c.visible : c.bounds;
    const ProbeWindowPlace place = probe_window_place(display);
    EXPECT_LE(place.size.width, 1180.0F);
    EXPECT_LE(place.size.height, 760.0F);
    // With the frame around it the window stays on the free part of the display.
    EXPECT_GE(place.origin.x - k_probe_frame_allowance.width / 2, area.origin.x);
    // Half of the frame allowance is counted on each side of the content. On the first display the
    // free part is 768 high, so a 760-high window would pass only with an allowance of 8 or less;
    // otherwise the height has to shrink.
    EXPECT_GE(place.origin.y - k_probe_frame_allowance.height / 2, area.origin.y);
    EXPECT_LE(place.origin.x + place.size.width + k_probe_frame_allowance.width / 2, area.origin.x + area.size.width);
    EXPECT_LE(place.origin.y + place.size.height + k_probe_frame_allowance.height / 2, area.origin.y + area.size.height);
  }
  quirn::PlatformDisplay wide;
  wide.bounds = {{0, 0}, {1920, 1080}};
  const ProbeWindowPlace large = probe_window_place(wide);
  // With room to spare the size must reach its caps exactly; the loop above checks upper bounds
  // alone and would also accept a window that is too small.
  EXPECT_EQ(large.size.width, 1180.0F);
  EXPECT_EQ(large.size.height, 760.0F);
  EXPECT_EQ(probe_window_place(std::nullopt).origin.x, 0.0F);
}

TEST(ProbeView, OpensOnTheNewestSyntheticMessages) {
  ProbeWindow probe;
  const std::string dump = probe.window->dump();
  EXPECT_NE(dump.find("\"10000 сообщений · синтетические данные\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Тестовый участник · 10000\""), std::string::npos) << dump;
  // The closing quote is part of the search, so "Вы · 1" does not match a longer id such as "Вы ·
  // 10001".
  EXPECT_EQ(dump.find("\"Вы · 1\""), std::string::npos) << "only the rows in view are built\n" << dump;
  quirn::TestWindow::expect_golden("probe_window_idle", dump);
  quirn::TestWindow::expect_golden("probe_window_idle_a11y", probe.window->dump_accessibility());
}

TEST(ProbeView, ScrollButtonsReachTheFirstAndTheLastMessage) {
  ProbeWindow probe;
  const auto centre_of = [&](std::string_view id) { return probe.centre_of(id); };
  probe.window->click(centre_of("history-start"));
  EXPECT_NE(probe.window->dump().find("\"Вы · 1\""), std::string::npos) << probe.window->dump();
  probe.window->click(centre_of("history-end"));
  const std::string dump = probe.window->dump();
  EXPECT_NE(dump.find("\"Тестовый участник · 10000\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\"Вы · 1\""), std::string::npos) << dump;
}

/// The colour of the text element `label` in a window dump.
std::string label_colour(const std::string& dump, std::string_view label) {
  // The quote and space after the label make this match a whole text element, not a longer one
  // that starts the same way.
  const std::size_t at = dump.find("text \"" + std::string(label) + "\" ");
  if (at == std::string::npos) return "none";
  const std::size_t colour = dump.find("color=", at);
  // Skips the six characters of "color=" and takes nine: "#", then two hex digits each for red,
  // green, blue and alpha.
  return dump.substr(colour + 6, 9);
}

TEST(ProbeView, TheHistorySelfTestReplacesTheHistoryOnItsWorkerAndIgnoresASecondStart) {
  ProbeWindow probe;
  probe.window->click(probe.centre_of("history-100k"));
  // While it runs: its title, the stop button, grey labels; a second start does nothing.
  quirn::TestWindow::expect_golden("probe_window_running_a11y", probe.window->dump_accessibility());
  const std::string running = probe.window->dump();
  EXPECT_NE(running.find("text \"Подготовка истории…\""), std::string::npos) << running;
  EXPECT_EQ(label_colour(running, "Проверить устройства"), "#8B8D94FF") << running;
  // This asks for 10 000 while 100 000 is being built, so the count checked after the outcome
  // tells which start took effect.
  probe.window->click(probe.centre_of("history-10k"));
  EXPECT_NE(probe.window->dump().find("text \"Подготовка истории…\""), std::string::npos);

  probe.wait_for_outcome();
  const std::string done = probe.window->dump();
  EXPECT_NE(done.find("\"100000 сообщений · синтетические данные\""), std::string::npos) << done;
  // The search stops before the elapsed time, which differs from run to run.
  EXPECT_NE(done.find("text \"Загружено 100000 сообщений за "), std::string::npos) << done;
  EXPECT_NE(done.find("\"Тестовый участник · 100000\""), std::string::npos) << done;
  EXPECT_EQ(label_colour(done, "Проверить устройства"), "#DDE6EFFF") << done;
}

// The cycle number mod 4 covers four ways to close: 0 polls without cancelling, 1 cancels and
// polls, 2 closes straight away, 3 cancels and closes without a poll.
TEST(ProbeViewStress, ClosingTheWindowDuringARunStopsAndJoinsItsWorker) {
  veska::testing::BusyCores busy;
  for (int cycle = 0; cycle < 50; ++cycle) {
    ProbeWindow probe;
    probe.window->click(probe.centre_of("history-100k"));
    if (cycle % 2 == 1) probe.window->click(probe.centre_of("cancel"));
    // Half the cycles poll once while the worker may still be building.
    if (cycle % 4 < 2) {
      // The test platform's clock moves only by hand, so without this step no timer-driven poll
      // comes due before the close.
      probe.platform->advance_clock(std::chrono::milliseconds(80));
      probe.window->run_until_idle();
    }
    probe.close();
    EXPECT_TRUE(probe.app->window_ids().empty());
  }
}

/// Sets an environment variable for one test.
struct ReportPath {
  // setenv copies the path, so the argument need not outlive the constructor. The final 1
  // overwrites a value inherited from the environment.
  explicit ReportPath(const fs::path& path) { ::setenv("VESKA_PROBE_REPORT", path.c_str(), 1); }
  ~ReportPath() { ::unsetenv("VESKA_PROBE_REPORT"); }
  // A copy's destructor would unset the variable while the first object still relies on it.
  ReportPath(const ReportPath&) = delete;
  ReportPath& operator=(const ReportPath&) = delete;
};

// A file that cannot be opened yields an empty string, so a missing report shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProbeView, ClosingTheWindowLeavesTheReportInItsLayout) {
  const fs::path folder = veska::testing::make_temp_folder("veska-probe-report-");
  const fs::path report = folder / "report.json";
  {
    // Declared before the window so that it is destroyed after it: the variable stays set for the
    // window's whole life, including the close that writes the report.
    ReportPath env(report);
    ProbeWindow probe;
    probe.close();
  }
  const std::string text = read_file(report);
  // The times depend on the machine; the frame counters on the window.
  std::string shape = text;
  for (const std::string key : {"render_calls", "maximum_rows_per_frame", "first_render_request_ms", "session_ms"}) {
    const std::size_t at = shape.find("\"" + key + "\": ");
    ASSERT_NE(at, std::string::npos) << text;
    // Steps over the key, its two quotes, the colon and the space: for render_calls, 12 + 4 = 16
    // characters from the opening quote to the first digit.
    const std::size_t value = at + key.size() + 4;
    // The value ends at the next comma, which works because none of these four members is the last
    // in the object.
    const std::size_t end = shape.find(',', value);
    EXPECT_GT(end, value) << key << "\n" << text;
    // At least one frame with rows must have been drawn, so a zero counter is an error; a time may
    // round down to 0 on a fast machine.
    if (key == "render_calls" || key == "maximum_rows_per_frame") {
      EXPECT_NE(shape.substr(value, end - value), "0") << key << "\n" << text;
    }
    shape.replace(value, end - value, "N");
  }
  // Comparing the whole text fixes the order of the members, the indentation, the one-line form of
  // an empty array and the absence of a final line feed.
  EXPECT_EQ(shape,
            "{\n"
            "  \"fixture_messages\": 10000,\n"
            "  \"text_bytes\": 1153894,\n"
            "  \"render_calls\": N,\n"
            "  \"maximum_rows_per_frame\": N,\n"
            "  \"first_render_request_ms\": N,\n"
            "  \"session_ms\": N,\n"
            "  \"probes\": []\n"
            "}");
  fs::remove_all(folder);
}

TEST(ProbeView, TheReportKeepsTheLast32SelfTestsOldestFirst) {
  const fs::path folder = veska::testing::make_temp_folder("veska-probe-report-");
  const fs::path report = folder / "report.json";
  {
    ReportPath env(report);
    ProbeWindow probe;
    for (int run = 0; run < 33; ++run) {
      // The first run has a different size from the other 32, so the report shows which record was
      // dropped.
      probe.window->click(probe.centre_of(run == 0 ? "history-100k" : "history-10k"));
      // A start during a run is ignored, so without this wait some clicks would leave no record
      // and the count would fall short.
      probe.wait_for_outcome();
    }
    probe.close();
  }
  const std::string text = read_file(report);
  const std::size_t probes = text.find("  \"probes\": [\n");
  ASSERT_NE(probes, std::string::npos) << text;
  EXPECT_NE(text.find("\"fixture_messages\": 10000,"), std::string::npos) << text;
  // The 100 000 run was the first of 33 and is gone.
  EXPECT_EQ(text.find("100000"), std::string::npos) << text;
  std::string records = text.substr(probes);
  std::size_t count = 0;
  for (std::size_t at = records.find("\"probe\": \"history\""); at != std::string::npos;
       at = records.find("\"probe\": \"history\"", at + 1))
    ++count;
  EXPECT_EQ(count, 32u) << text;
  // Each record's members in order, one level deeper; the last ends the array.
  const std::size_t first = records.find("    {\n      \"probe\": \"history\",\n      \"count\": 10000,\n      \"build_ms\": ");
  // The first record must follow the array's opening line directly, at offset 14, and have a count
  // of 10000; a match further on would mean another record stands before it.
  EXPECT_EQ(first, std::string("  \"probes\": [\n").size()) << text;
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}")) << text;
  fs::remove_all(folder);
}

/// This thread as a user whom a folder's mode bits bind: without the right
/// to pass over them, as the tests' root would.
class BoundByFileModes {
 public:
  // If either call fails, m_changed stays false, the thread keeps its capabilities and the
  // destructor does nothing.
  BoundByFileModes() {
    if (::syscall(SYS_capget, &m_header, m_saved.data()) != 0) return;
    std::array<__user_cap_data_struct, 2> bound = m_saved;
    // Only the effective bit is cleared. The capability stays in the permitted set, and that is
    // what lets the destructor raise it again.
    bound[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
    m_changed = ::syscall(SYS_capset, &m_header, bound.data()) == 0;
  }
  ~BoundByFileModes() {
    if (m_changed) (void)::syscall(SYS_capset, &m_header, m_saved.data());
  }
  BoundByFileModes(const BoundByFileModes&) = delete;
  BoundByFileModes& operator=(const BoundByFileModes&) = delete;

 private:
  // Thread id 0: the calling thread, whose capabilities alone change.
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface transfers two 32-bit words per set, so the kernel fills
  // two structs; a single one would be overrun.
  std::array<__user_cap_data_struct, 2> m_saved{};
  bool m_changed = false;
};

TEST(ProbeView, AReportPathThatCannotTakeAFileLeavesNothing) {
  const fs::path folder = veska::testing::make_temp_folder("veska-probe-report-");
  fs::create_directory(folder / "taken");
  fs::create_directory(folder / "locked");
  // Read and enter for everyone, write for no one: the folder can be listed but no file can be
  // created in it.
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Three ways to fail: the path is itself a folder, its parent does not exist, and its parent
  // refuses new files.
  for (const fs::path& path : {folder / "taken", folder / "missing" / "report.json", folder / "locked" / "report.json"}) {
    ReportPath env(path);
    ProbeWindow probe;
    // Declared after the window, so the window is built with full rights, closed with reduced
    // ones, and destroyed after they are restored.
    const BoundByFileModes modes;
    probe.close();
  }
  std::vector<std::string> left;
  // The walk is recursive and takes every name, so a half-written or temporary file left beside
  // the report or inside a folder would also appear in the list.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"locked", "taken"}));
  // Write permission returns before the clean-up, so that remove_all can also empty this folder
  // when the tests do not run as root.
  fs::permissions(folder / "locked", fs::perms::owner_all);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
