// The diagnostic reports' JSON form, where their paths lead and what a failed
// write leaves behind.

#include <gtest/gtest.h>

#include "veska/platform/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "veska/desktop/diagnostics/report_file.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop::diagnostics {
namespace {

// Checks the diagnostic reports from value to disk: the exact JSON text of a report value, the
// paths built from a base folder, and what saving does on success and on failure. The text and
// path tests work on values alone, while the save tests write real files in a temporary folder
// that their fixture creates and removes. This helper reads a saved file back as raw bytes, so
// that a report can be compared to the last character.
std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty string, so a missing report shows up as a failed
  // comparison.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One value with its complete expected text; `name` only labels a failure. The comparison is
// exact, so a trailing newline would fail it.
struct TextCase {
  const char* name;
  ReportValue value;
  const char* text;
};

TEST(ReportText, WritesEachValueInItsForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The number cases pin the type as well as the value: 0.1F must print as 0.1, whereas widening
  // it to double first would give 0.10000000149011612.
  const TextCase cases[] = {
      {"members keep their insertion order",
       ReportValue::object({{"c", ReportValue::count(1)}, {"a", ReportValue::count(2)}, {"b", ReportValue::count(3)}}),
       "{\n  \"c\": 1,\n  \"a\": 2,\n  \"b\": 3\n}"},
      {"an integral number keeps a fraction, a count does not",
       ReportValue::object({{"px", ReportValue::number(9000.0F)}, {"n", ReportValue::count(10)},
                            {"d", ReportValue::number(10.0)}}),
       "{\n  \"px\": 9000.0,\n  \"n\": 10,\n  \"d\": 10.0\n}"},
      {"shortest round trip of a double and of a float",
       ReportValue::array({ReportValue::number(0.1), ReportValue::number(0.1F), ReportValue::number(1.25F)}),
       "[\n  0.1,\n  0.1,\n  1.25\n]"},
      {"NaN and both infinities are null",
       ReportValue::array({ReportValue::number(nan), ReportValue::number(inf), ReportValue::number(-inf),
                           ReportValue::number(std::numeric_limits<float>::infinity())}),
       "[\n  null,\n  null,\n  null,\n  null\n]"},
      {"nested objects and arrays indent two spaces a level",
       ReportValue::object({{"gpu", ReportValue::object({{"name", ReportValue::text("a\"b")},
                                                         {"sizes", ReportValue::array({ReportValue::count(1)})}})},
                            {"none", ReportValue()},
                            {"empty", ReportValue::array({})},
                            {"bare", ReportValue::object({})},
                            {"ok", ReportValue::flag(false)}}),
       "{\n  \"gpu\": {\n    \"name\": \"a\\\"b\",\n    \"sizes\": [\n      1\n    ]\n  },\n  \"none\": null,\n"
       "  \"empty\": [],\n  \"bare\": {},\n  \"ok\": false\n}"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(report_text(c.value), c.text) << c.name;
}

TEST(ReportPaths, KeepBothParentSteps) {
  // The expected text keeps "../.." unresolved; normalising it would give /src/.local and fail the
  // comparison.
  const std::filesystem::path base = "/src/apps/desktop";
  EXPECT_EQ(stability_report_path(base, "scroll-7-1.json").generic_string(),
            "/src/apps/desktop/../../.local/p1/stability/scroll-7-1.json");
  EXPECT_EQ(input_diagnostics_path(base).generic_string(), "/src/apps/desktop/../../.local/input-accessibility.json");
}

TEST(ReportPaths, AProgramBuiltWithoutAFixedFolderWritesUnderTheUsersDataFolder) {
  // A base that is not empty comes back unchanged; the empty one below selects the user's data
  // folder.
  EXPECT_EQ(diagnostics_base_for("/build/diagnostics/apps/desktop"),
            std::optional<std::filesystem::path>("/build/diagnostics/apps/desktop"));
  const auto data = platform::local_app_data_dir();
  ASSERT_TRUE(data);
  const auto base = diagnostics_base_for("");
  ASSERT_TRUE(base);
  // The depth matters: two parent steps from Veska/diagnostics/desktop/reports end at
  // Veska/diagnostics, still below Veska.
  EXPECT_EQ(*base, *data / "Veska" / "diagnostics" / "desktop" / "reports");
  // Both reports stay inside the data folder, the ".." steps included.
  for (const std::filesystem::path& path : {stability_report_path(*base, "1-1.json"), input_diagnostics_path(*base)}) {
    // Resolve the ".." steps before comparing: the raw path starts with the base whatever follows,
    // so its prefix would prove nothing.
    const std::string resolved = path.lexically_normal().generic_string();
    EXPECT_TRUE(resolved.starts_with((*data / "Veska").lexically_normal().generic_string())) << resolved;
  }
}

// Gives each test its own temporary folder and clears it afterwards, also when an assertion ended
// the test early.
class ReportSave : public ::testing::Test {
 protected:
  ReportSave() : m_dir(veska::testing::make_temp_folder("veska-report-")) {}
  ~ReportSave() override {
    std::error_code ignored;
    // Entries of a folder without write permission cannot be deleted, so the owner's rights come
    // back first. The error code overloads matter: a test that made no "locked" folder would
    // otherwise throw from the destructor.
    std::filesystem::permissions(m_dir / "locked", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_dir, ignored);
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

TEST_F(ReportSave, CreatesAMissingBaseAndReplacesTheFile) {
  // Neither the base nor the folders above it exist yet.
  const std::filesystem::path base = dir() / "repo" / "apps" / "desktop";
  // The path runs through apps/desktop before stepping up twice, so the system can resolve it only
  // once that folder exists.
  const std::filesystem::path path = stability_report_path(base, "1-1.json");
  ASSERT_TRUE(save_stability_report(path, ReportValue::object({{"passed", ReportValue::flag(false)}})));
  // The second text is one byte shorter than the first, so overwriting without truncation would
  // leave an extra "}" at the end.
  ASSERT_TRUE(save_stability_report(path, ReportValue::object({{"passed", ReportValue::flag(true)}})));
  EXPECT_EQ(read_file(dir() / "repo" / ".local" / "p1" / "stability" / "1-1.json"), "{\n  \"passed\": true\n}");
}

TEST_F(ReportSave, AFailureLeavesOneLineAndNoFile) {
  // A base that is a file, and a base inside a folder nobody may write.
  std::ofstream(dir() / "plain") << "x";
  const std::filesystem::path locked = dir() / "locked";
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool input;
    const char* line_start;
  };
  // Each base adds "a/b" because the report path steps up twice: locked/a/b/../../.local lands
  // directly in the locked folder, and the other case lands under a regular file.
  const Case cases[] = {
      {"a base that is a file", stability_report_path(dir() / "plain" / "a" / "b", "1-1.json"), false,
       "Cannot save Veska history probe: "},
      {"a read-only folder", input_diagnostics_path(locked / "a" / "b"), true,
       "Cannot write Veska input diagnostics: "},
  };
  // Permission bits do not stop root, so the read-only case cannot fail there; the base that is a
  // file still runs.
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    if (root && c.path.string().find("locked") != std::string::npos) continue;  // root writes anywhere
    ::testing::internal::CaptureStderr();
    const bool saved = c.input ? save_input_diagnostics(c.path, ReportValue::object({}))
                               : save_stability_report(c.path, ReportValue::object({}));
    // Ends the capture before the checks; the next round can start its own only after this one is
    // released.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(said.rfind(c.line_start, 0), 0U) << c.name << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
  }
}

}  // namespace
}  // namespace veska::desktop::diagnostics
