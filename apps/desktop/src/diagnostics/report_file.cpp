/*
 * Turns a tree of report values into indented JSON and saves it under a diagnostics folder. The
 * append functions call each other recursively and write into one shared string, which report_text
 * returns. The two write functions find the folder, build the path and hand the report to the
 * background executor, where the save functions create missing folders and replace the file.
 * Failures end as a line on stderr, so the code that requested a report is not told.
 */
#include "veska/desktop/diagnostics/report_file.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "veska/client_core/files/file_io.hpp"
#include "veska/platform/folders.hpp"
#include "veska/protocol/json.hpp"
#include "veska/quirn/app.hpp"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#ifndef VESKA_DESKTOP_SOURCE_DIR
#error "the build names the diagnostics base in VESKA_DESKTOP_SOURCE_DIR"
#endif

namespace veska::desktop::diagnostics {

namespace {

void append_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

void append_quoted(std::string& out, std::string_view text) {
  protocol::json::Writer writer(out);
  writer.string(text);
}

// Declared ahead because arrays and objects write their elements through it, and it calls them
// back for nested values.
void append_value(std::string& out, const ReportValue& value, std::size_t depth);

// The caller has already placed the opening position; only the following lines are indented here.
// At depth 0, an array holding 1 becomes "[", then "  1", then "]" on separate lines.
void append_array(std::string& out, const ReportValue::Array& values, std::size_t depth) {
  if (values.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    append_indent(out, depth + 1);
    append_value(out, values[i], depth + 1);
    out += i + 1 < values.size() ? ",\n" : "\n";
  }
  append_indent(out, depth);
  out += ']';
}

// Members are written in their stored order, and a repeated key would be written twice, since
// nothing here looks for duplicates.
void append_object(std::string& out, const ReportMembers& members, std::size_t depth) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    append_indent(out, depth + 1);
    append_quoted(out, members[i].first);
    out += ": ";
    append_value(out, members[i].second, depth + 1);
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  append_indent(out, depth);
  out += '}';
}

// Content that matches no branch is written as null, so a new alternative needs its own branch or
// its data is silently lost.
void append_value(std::string& out, const ReportValue& value, std::size_t depth) {
  const ReportValue::Content& content = value.content();
  if (const auto* flag = std::get_if<bool>(&content)) {
    out += *flag ? "true" : "false";
  } else if (const auto* count = std::get_if<std::uint64_t>(&content)) {
    out += std::to_string(*count);
  } else if (const auto* number = std::get_if<ReportValue::Number>(&content)) {
    out += protocol::json::format_float(number->value);
  } else if (const auto* text = std::get_if<std::string>(&content)) {
    append_quoted(out, *text);
  } else if (const auto* array = std::get_if<ReportValue::Array>(&content)) {
    append_array(out, *array, depth);
  } else if (const auto* object = std::get_if<ReportMembers>(&content)) {
    append_object(out, *object, depth);
  } else {
    out += "null";
  }
}

/// The folder step and the whole-file write; the error of the first that
/// fails.
std::error_code save_report(const std::filesystem::path& path, const ReportValue& report) {
  std::error_code error;
  // A bare file name has no parent, and asking to create an empty path would report an error, so
  // the step is skipped.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return error;
  }
  return client_core::files::replace_file(path, report_text(report), {.readable_by_others = true});
}

bool save_or_say(const std::filesystem::path& path, const ReportValue& report, const char* failure) {
  const std::error_code error = save_report(path, report);
  if (!error) return true;
  std::fprintf(stderr, "%s%s\n", failure, error.message().c_str());
  return false;
}

}  // namespace

ReportValue ReportValue::number(double value) {
  // JSON has no NaN or infinity, so these become the default value instead of a number.
  if (!std::isfinite(value)) return ReportValue();
  return ReportValue(Content(Number{value}));
}

ReportValue ReportValue::number(float value) {
  if (!std::isfinite(value)) return ReportValue();
  // The float's own shortest digits, read back as the double nearest them:
  // that double's shortest form is the same digits.
  char buffer[32];
  // Widening 0.1F directly would give 0.10000000149011612; going through its text "0.1" gives the
  // double that prints as 0.1.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  // Starts as the plain widened value, which from_chars leaves untouched if it cannot parse.
  double widened = value;
  std::from_chars(buffer, written.ptr, widened);
  return ReportValue(Content(Number{widened}));
}

std::uint64_t process_id() {
#if defined(_WIN32)
  return static_cast<std::uint64_t>(::_getpid());
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

std::uint64_t wall_clock_us() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // A clock set before the epoch gives 0 rather than wrapping to a huge unsigned number.
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

std::string report_text(const ReportValue& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
}

// A given base wins without touching the system. The result is empty only when none is given and
// the data folder is unknown.
std::optional<std::filesystem::path> diagnostics_base_for(std::string_view fixed) {
  if (!fixed.empty()) return std::filesystem::path(fixed);
  // A program a user runs keeps its reports with its own data, never in the
  // tree it was built from.
  const std::optional<std::filesystem::path> data = platform::local_app_data_dir();
  if (!data) return std::nullopt;
  return *data / "Veska" / "diagnostics" / "desktop" / "reports";
}

std::optional<std::filesystem::path> diagnostics_base() { return diagnostics_base_for(VESKA_DESKTOP_SOURCE_DIR); }

std::filesystem::path stability_report_path(const std::filesystem::path& base, std::string_view file_name) {
  // The path climbs two levels: a/b/desktop/reports leads to a/b/.local/p1/stability. file_name
  // must be relative, because appending an absolute path replaces everything before it.
  return base / ".." / ".." / ".local" / "p1" / "stability" / std::filesystem::path(file_name);
}

std::filesystem::path input_diagnostics_path(const std::filesystem::path& base) {
  return base / ".." / ".." / ".local" / "input-accessibility.json";
}

bool save_stability_report(const std::filesystem::path& path, const ReportValue& report) {
  return save_or_say(path, report, "Cannot save Veska history probe: ");
}

bool save_input_diagnostics(const std::filesystem::path& path, const ReportValue& report) {
  return save_or_say(path, report, "Cannot write Veska input diagnostics: ");
}

void write_stability_report(std::string file_name, ReportValue report, quirn::App& app) {
  const std::optional<std::filesystem::path> base = diagnostics_base();
  if (!base) {
    std::fputs("Cannot save Veska history probe: no data folder\n", stderr);
    return;
  }
  // The closure owns the path and the report, so neither depends on this call's locals when the
  // executor runs it.
  app.background_executor().spawn_detached(
      [path = stability_report_path(*base, file_name), report = std::move(report)] {
        (void)save_stability_report(path, report);
      });
}

void write_input_diagnostics(ReportValue report, quirn::App& app) {
  const std::optional<std::filesystem::path> base = diagnostics_base();
  if (!base) {
    std::fputs("Cannot write Veska input diagnostics: no data folder\n", stderr);
    return;
  }
  app.background_executor().spawn_detached([path = input_diagnostics_path(*base), report = std::move(report)] {
    (void)save_input_diagnostics(path, report);
  });
}

}  // namespace veska::desktop::diagnostics
