#pragma once

/// The main window's diagnostic reports: small JSON documents whose members
/// keep the order they were added in, pretty-printed and written whole into
/// a folder fixed when the program was built, off the interface thread. A
/// write that fails leaves one line on standard error and nothing else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veska::quirn {
class App;
}  // namespace veska::quirn

namespace veska::desktop::diagnostics {

class ReportValue;
/// An object's members, in the order they are written.
using ReportMembers = std::vector<std::pair<std::string, ReportValue>>;

/// One value of a report: null, a flag, an unsigned count, a number, a text,
/// an array or an object.
class ReportValue {
 public:
  struct Number {
    double value = 0;
  };
  using Array = std::vector<ReportValue>;
  using Content = std::variant<std::monostate, bool, std::uint64_t, Number, std::string, Array, ReportMembers>;

  /// JSON null.
  ReportValue() = default;
  [[nodiscard]] static ReportValue flag(bool value) { return ReportValue(Content(value)); }
  [[nodiscard]] static ReportValue count(std::uint64_t value) { return ReportValue(Content(value)); }
  /// A number that is not finite is stored as null.
  [[nodiscard]] static ReportValue number(double value);
  /// A 32-bit value keeps its own shortest digits (0.1f is written 0.1).
  [[nodiscard]] static ReportValue number(float value);
  [[nodiscard]] static ReportValue text(std::string value) { return ReportValue(Content(std::move(value))); }
  [[nodiscard]] static ReportValue array(Array values) { return ReportValue(Content(std::move(values))); }
  [[nodiscard]] static ReportValue object(ReportMembers members) { return ReportValue(Content(std::move(members))); }

  [[nodiscard]] const Content& content() const { return m_content; }

 private:
  explicit ReportValue(Content content) : m_content(std::move(content)) {}
  Content m_content;
};

/// `value` as pretty JSON: two spaces per level, a member or element per
/// line, ": " after a name, [] and {} when empty, numbers in their shortest
/// round-trip form with a fractional part (9000 as 9000.0), no final line
/// feed.
[[nodiscard]] std::string report_text(const ReportValue& value);

/// This process's id and the wall clock in microseconds since 1970 (0 for
/// a clock set earlier), as the reports carry them.
[[nodiscard]] std::uint64_t process_id();
[[nodiscard]] std::uint64_t wall_clock_us();

/// The folder the reports are placed relative to: the one the build fixed
/// (`fixed`, the test builds' own tree), else the user's local data folder's
/// "Veska/diagnostics/desktop/reports" (none without a data folder). A
/// program a user runs never writes into a source tree.
[[nodiscard]] std::optional<std::filesystem::path> diagnostics_base_for(std::string_view fixed);
/// `diagnostics_base_for` the folder the build fixed (empty: none).
[[nodiscard]] std::optional<std::filesystem::path> diagnostics_base();
/// `base`/../../.local/p1/stability/`file_name`, the ".." steps kept as they
/// are.
[[nodiscard]] std::filesystem::path stability_report_path(const std::filesystem::path& base,
                                                          std::string_view file_name);
/// `base`/../../.local/input-accessibility.json.
[[nodiscard]] std::filesystem::path input_diagnostics_path(const std::filesystem::path& base);

/// Creates the report's folder with its ancestors and replaces the file with
/// the report; a failure prints "Cannot save Veska history probe: " and the
/// error to standard error instead. Whether the file was written.
bool save_stability_report(const std::filesystem::path& path, const ReportValue& report);
/// The same for the input diagnostics, with "Cannot write Veska input
/// diagnostics: " on failure.
bool save_input_diagnostics(const std::filesystem::path& path, const ReportValue& report);

/// Writes `report` as the stability report `file_name` under the built-in
/// base on a pool thread; returns at once.
void write_stability_report(std::string file_name, ReportValue report, quirn::App& app);
/// Writes `report` as the input diagnostics under the built-in base on a
/// pool thread; returns at once.
void write_input_diagnostics(ReportValue report, quirn::App& app);

}  // namespace veska::desktop::diagnostics
