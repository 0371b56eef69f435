#pragma once

/// The start-up measurement: when the interface became ready, when its window
/// and root view existed and when the first frame was drawn, measured from the
/// first step of the interface on the monotonic clock, and on request how long
/// typed characters took to show. One record per root view, written only on
/// the interface thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/launcher/process.hpp"
#if !defined(_WIN32)
#include "veska/linux_backend/gl_renderer.hpp"
#endif
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop {

/// What the graphics driver says of itself, as the report gives it: the GL
/// strings on Linux, the Direct3D adapter and its driver's version on
/// Windows; the record's fields are the same.
#if defined(_WIN32)
struct GpuSpecs {
  bool is_software_emulated = false;
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
};
#else
using GpuSpecs = linux_backend::GpuSpecs;
#endif

/// The six start-up moments, in the order they happen.
enum class Milestone : std::uint8_t {
  ApplicationReady,
  AssetsReady,
  WindowCallback,
  ViewReady,
  FirstRender,
  PostRenderCallback,
};
inline constexpr std::size_t k_milestone_count = 6;

/// The report's key of a milestone ("application_ready"…).
[[nodiscard]] std::string_view milestone_key(Milestone milestone);

/// One typed key: when it went down and when its edit reached the text
/// (microseconds since 1970).
struct KeyDownEntry {
  std::uint64_t key_down_unix_us = 0;
  std::optional<std::uint64_t> edit_unix_us;
  friend bool operator==(const KeyDownEntry&, const KeyDownEntry&) = default;
};

/// The first viewport of the main window.
struct FirstViewport {
  float width = 0;
  float height = 0;
  float scale_factor = 1;
  bool accessibility_active = false;
};

struct StartupDiagnostics {
  /// Only the first 64 typed keys are kept, however long the program runs.
  static constexpr std::size_t k_key_down_limit = 64;

  std::array<std::optional<double>, k_milestone_count> milestones{};
  /// Present only with "--measure-chat-input".
  std::optional<std::vector<KeyDownEntry>> key_downs;
  quirn::Instant start{};
  std::optional<FirstViewport> first_viewport;
  std::uint64_t entry_unix_us = 0;
  bool large_history = false;

  /// A fresh record started at `now`; the key-down log exists exactly when
  /// an argument equals "--measure-chat-input".
  [[nodiscard]] static StartupDiagnostics record(quirn::Instant now, std::uint64_t now_unix_us,
                                                 std::span<const launcher::NativeString> arguments);
  /// Milliseconds from the start to `now`; a clock that went backwards gives 0.
  [[nodiscard]] double elapsed_ms(quirn::Instant now) const;
  /// Sets the milestone unless it is set already.
  void mark(Milestone milestone, quirn::Instant now);
  [[nodiscard]] const std::optional<double>& milestone(Milestone milestone) const {
    return milestones[static_cast<std::size_t>(milestone)];
  }
  /// Logs one typed key while the log exists and has room.
  void mark_key_down(std::uint64_t now_unix_us);
  /// Gives the newest logged key its edit time unless it has one.
  void mark_edit(std::uint64_t now_unix_us);
  /// Whether all six milestones are set, finite, not negative and in order.
  [[nodiscard]] bool complete() const;
};

/// Milliseconds from `start` to `now`; a clock that went backwards gives 0.
[[nodiscard]] double milliseconds_between(quirn::Instant start, quirn::Instant now);

/// The process start instant on the steady clock (the one the interface's
/// dispatcher reads) and the wall clock then, both read once while the
/// program loads, before `main`: every start-up phase counts from it.
struct ProcessStart {
  quirn::Instant instant{};
  std::uint64_t unix_us = 0;
};
[[nodiscard]] const ProcessStart& process_start();

/// The wall clock in microseconds since 1970 (a clock before 1970 stops the
/// program: "system clock after epoch").
[[nodiscard]] std::uint64_t unix_now_us();

/// The report document, indented by two spaces.
[[nodiscard]] std::string build_startup_report(const StartupDiagnostics& record, quirn::Instant now,
                                               std::uint64_t process_id, const std::optional<GpuSpecs>& gpu);

/// Where the report of `process_id` goes: "startup/<pid>.json" in the local
/// settings folder (never beside the program's sources).
[[nodiscard]] std::filesystem::path startup_report_path(const std::filesystem::path& settings_folder,
                                                      std::uint64_t process_id);

/// Creates the folder and writes the report; a failure writes
/// "Cannot write Veska startup diagnostics: <error>" to standard error.
void write_startup_report(const std::filesystem::path& path, const std::string& document);

}  // namespace veska::desktop
