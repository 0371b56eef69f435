#include "veska/desktop/startup_diagnostics.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "veska/protocol/json.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_endpoint_text =
    "TOVRA callback after the first rendered view frame; not an on-screen pixel or OS-cold-start measurement";
constexpr std::string_view k_clock_text =
    "Phases use the monotonic clock; the wall clock is read only at program entry for rough external correlation.";

std::string number_or_null(double value) {
  if (!std::isfinite(value)) return "null";
  return protocol::json::format_float(value);
}

std::string optional_number(const std::optional<double>& value) { return value ? number_or_null(*value) : "null"; }

std::string json_text(std::string_view text) {
  std::string out;
  protocol::json::Writer writer(out);
  writer.string(text);
  return out;
}

}  // namespace

std::string_view milestone_key(Milestone milestone) {
  switch (milestone) {
    case Milestone::ApplicationReady: return "application_ready";
    case Milestone::AssetsReady: return "assets_ready";
    case Milestone::WindowCallback: return "window_callback";
    case Milestone::ViewReady: return "view_ready";
    case Milestone::FirstRender: return "first_render";
    case Milestone::PostRenderCallback: return "post_render_callback";
  }
  return "";
}

StartupDiagnostics StartupDiagnostics::record(quirn::Instant now, std::uint64_t now_unix_us,
                                              std::span<const launcher::NativeString> arguments) {
  StartupDiagnostics out;
  out.start = now;
  out.entry_unix_us = now_unix_us;
  const launcher::NativeString flag = launcher::native_text("--measure-chat-input");
  for (const auto& argument : arguments) {
    if (argument == flag) {
      out.key_downs.emplace();
      break;
    }
  }
  return out;
}

double milliseconds_between(quirn::Instant start, quirn::Instant now) {
  if (now < start) return 0;
  const auto elapsed = now - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

double StartupDiagnostics::elapsed_ms(quirn::Instant now) const { return milliseconds_between(start, now); }

void StartupDiagnostics::mark(Milestone milestone, quirn::Instant now) {
  auto& slot = milestones[static_cast<std::size_t>(milestone)];
  if (!slot) slot = elapsed_ms(now);
}

void StartupDiagnostics::mark_key_down(std::uint64_t now_unix_us) {
  if (key_downs && key_downs->size() < k_key_down_limit) key_downs->push_back({now_unix_us, std::nullopt});
}

void StartupDiagnostics::mark_edit(std::uint64_t now_unix_us) {
  if (key_downs && !key_downs->empty() && !key_downs->back().edit_unix_us) key_downs->back().edit_unix_us = now_unix_us;
}

bool StartupDiagnostics::complete() const {
  double previous = 0;
  for (const auto& milestone : milestones) {
    if (!milestone || !std::isfinite(*milestone) || *milestone < 0 || *milestone < previous) return false;
    previous = *milestone;
  }
  return true;
}

namespace {

ProcessStart read_process_start() {
  return ProcessStart{
      quirn::Instant(std::chrono::duration_cast<quirn::Duration>(std::chrono::steady_clock::now().time_since_epoch())),
      unix_now_us()};
}

// Read while the program loads, so the start-up phases include what runs
// before the interface (the process start's checks and the platform).
const ProcessStart k_process_start = read_process_start();

}  // namespace

const ProcessStart& process_start() { return k_process_start; }

std::uint64_t unix_now_us() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) quirn::fatal("system clock after epoch");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::string build_startup_report(const StartupDiagnostics& record, quirn::Instant now, std::uint64_t process_id,
                                 const std::optional<GpuSpecs>& gpu) {
  std::string out = "{\n";
  auto key = [&out](std::string_view name, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += json_text(name);
    out += ": ";
  };
  auto end_line = [&out](bool last) { out += last ? "\n" : ",\n"; };
  key("schema_version", 1), out += "1", end_line(false);
  key("process_id", 1), out += std::to_string(process_id), end_line(false);
  key("mode", 1), out += record.large_history ? "\"history_100k\"" : "\"normal\"", end_line(false);
  key("debug_assertions", 1), out += "false", end_line(false);
  key("entry_unix_us", 1), out += std::to_string(record.entry_unix_us), end_line(false);
  key("milestones_ms", 1), out += "{\n";
  for (std::size_t i = 0; i < k_milestone_count; ++i) {
    key(milestone_key(static_cast<Milestone>(i)), 2);
    out += optional_number(record.milestones[i]);
    end_line(i + 1 == k_milestone_count);
  }
  out += "  }", end_line(false);
  key("first_viewport", 1);
  if (!record.first_viewport) {
    out += "null";
  } else {
    const FirstViewport& viewport = *record.first_viewport;
    out += "{\n";
    key("width", 2), out += number_or_null(viewport.width), end_line(false);
    key("height", 2), out += number_or_null(viewport.height), end_line(false);
    key("scale_factor", 2), out += number_or_null(viewport.scale_factor), end_line(false);
    key("accessibility_active", 2), out += viewport.accessibility_active ? "true" : "false", end_line(true);
    out += "  }";
  }
  end_line(false);
  key("capture_elapsed_ms", 1), out += number_or_null(record.elapsed_ms(now)), end_line(false);
  key("complete", 1), out += record.complete() ? "true" : "false", end_line(false);
  key("endpoint", 1), out += json_text(k_endpoint_text), end_line(false);
  key("clock", 1), out += json_text(k_clock_text), end_line(false);
  if (record.key_downs) {
    key("key_down_and_edit_unix_us", 1);
    if (record.key_downs->empty()) {
      out += "[]";
    } else {
      out += "[\n";
      for (std::size_t i = 0; i < record.key_downs->size(); ++i) {
        const KeyDownEntry& entry = (*record.key_downs)[i];
        out += "    [\n      " + std::to_string(entry.key_down_unix_us) + ",\n      ";
        out += entry.edit_unix_us ? std::to_string(*entry.edit_unix_us) : "null";
        out += "\n    ]";
        end_line(i + 1 == record.key_downs->size());
      }
      out += "  ]";
    }
    end_line(false);
  }
  key("gpu", 1);
  if (!gpu) {
    out += "null";
  } else {
    out += "{\n";
    key("is_software_emulated", 2), out += gpu->is_software_emulated ? "true" : "false", end_line(false);
    key("device_name", 2), out += json_text(gpu->device_name), end_line(false);
    key("driver_name", 2), out += json_text(gpu->driver_name), end_line(false);
    key("driver_info", 2), out += json_text(gpu->driver_info), end_line(true);
    out += "  }";
  }
  out += "\n}";
  return out;
}

std::filesystem::path startup_report_path(const std::filesystem::path& settings_folder, std::uint64_t process_id) {
  return settings_folder / "startup" / (std::to_string(process_id) + ".json");
}

// A path, not its text: the folder can hold any name the system allows (a
// Windows user's name outside the ANSI code page among them).
void write_startup_report(const std::filesystem::path& path, const std::string& document) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (!error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(document.data(), static_cast<std::streamsize>(document.size()));
    file.flush();
    if (!file) error = std::make_error_code(std::errc::io_error);
  }
  if (error) {
    const std::string line = "Cannot write Veska startup diagnostics: " + error.message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace veska::desktop
