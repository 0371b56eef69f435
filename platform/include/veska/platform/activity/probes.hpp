#pragma once

/// What activity presence asks of the desktop: the processes of the user's
/// own session, the foreground program, the pids that own a visible window,
/// an executable's icon and version name, and the signed-in Steam account.
/// `DesktopProbe` is the seam over the system's calls; a test gives a fake.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veska::platform::activity {

/// A 32 × 32 icon, rows top to bottom, red, green, blue and straight alpha
/// per pixel; immutable and shared.
inline constexpr std::size_t k_icon_bytes = 32 * 32 * 4;
using IconPixels = std::array<std::uint8_t, k_icon_bytes>;
using IconBuffer = std::shared_ptr<const IconPixels>;

/// File time (100 ns units since 1601-01-01 UTC) of 1970-01-01 00:00 UTC.
inline constexpr std::int64_t k_unix_epoch_file_time = 116'444'736'000'000'000;

struct RunningProcess {
  /// The executable's full path as the system gives it.
  std::filesystem::path image_path;
  /// Creation time as a file time; none when unreadable or before 1970.
  std::optional<std::int64_t> started_at;
  std::uint32_t pid = 0;
};

/// Equal as paths: component by component, `\` and `/` alike on Windows,
/// repeated separators ignored, letter case significant.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
/// Same pid, same image path (as paths) and the same start time or none.
[[nodiscard]] bool same_process(const RunningProcess& a, const RunningProcess& b);

struct DesktopSnapshot {
  /// The eligible processes of the own session, in the system's order.
  std::vector<RunningProcess> processes;
  /// The program of the foreground window.
  std::optional<RunningProcess> foreground;
  /// The pids that own a visible, titled, non-tool top-level window.
  std::set<std::uint32_t> windowed_pids;
};

/// The two ways the detection's own snapshot differs from the listing's.
struct SnapshotRules {
  /// The Store apps' frame host is recognised ignoring ASCII case.
  bool frame_host_any_case = false;
  /// Makes a process eligible besides `is_eligible_executable` (the user
  /// shared it by path).
  std::function<bool(const std::filesystem::path&)> also_eligible;
};

/// False for engine plug-in tools (a "Plugins" and a "Binaries" component),
/// for a path without file name and for the deny list of system hosts,
/// launchers, crash reporters and the product's own programs.
[[nodiscard]] bool is_eligible_executable(const std::filesystem::path& image_path);

class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;

  /// Never fails: what cannot be read is left out.
  [[nodiscard]] virtual DesktopSnapshot take_desktop_snapshot(const SnapshotRules& rules) const = 0;
  /// The process when it runs in the user's own session (not the messenger).
  [[nodiscard]] virtual std::optional<RunningProcess> query_process_in_own_session(std::uint32_t pid) const = 0;
  /// The executable's 32 × 32 icon; none without a visible one.
  [[nodiscard]] virtual IconBuffer extract_program_icon(const std::filesystem::path& image_path) const = 0;
  /// The product name (else file description) of the version resource.
  [[nodiscard]] virtual std::optional<std::string> version_display_name(const std::filesystem::path& exe) const = 0;
  /// The Steam account the running Steam client records as its active user.
  [[nodiscard]] virtual std::optional<std::uint32_t> active_steam_account() const = 0;
};

}  // namespace veska::platform::activity

namespace veska::platform::activity {

/// This system's probe, for the process's life.
[[nodiscard]] const DesktopProbe& system_desktop_probe();

#ifndef _WIN32
/// Where the Linux probe reads: the process tree (a fixture in tests), the
/// messenger's own pid (never reported, nor the processes whose parent it
/// is: its helpers, such as its file dialog) and the Steam client's folder.
/// What the window system tells of the top-level windows: the process of
/// the active one, those that own a window listed on the taskbar, and a
/// process's window icon (none without one).
struct WindowListing {
  std::optional<std::uint32_t> active_pid;
  std::set<std::uint32_t> window_pids;
};
struct WindowSource {
  std::function<WindowListing()> list;
  std::function<IconBuffer(std::uint32_t pid)> icon;
};
/// Gives the system probe the window system's view; set once the program
/// has its display. Without one the probe knows processes only.
void set_system_window_source(WindowSource source);

struct ProcProbeOptions {
  std::filesystem::path proc_root = "/proc";
  std::uint32_t own_pid = 0;
  std::filesystem::path steam_root;
  /// Asked at every snapshot; none: no foreground and no windows.
  std::function<std::shared_ptr<const WindowSource>()> windows = {};
};
/// Processes of the same user from /proc: the image from `exe` (for a Wine
/// loader, the first ".exe" argument, Z: as `/`), the start time from `stat`
/// as a file time; the foreground, the windowed pids and icons from the
/// window source. At most `k_process_limit` processes are read per snapshot.
[[nodiscard]] std::unique_ptr<DesktopProbe> make_proc_probe(ProcProbeOptions options);
inline constexpr std::size_t k_process_limit = 16'384;
#endif

}  // namespace veska::platform::activity
