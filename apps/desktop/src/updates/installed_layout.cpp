/*
 * Recognises the installed folder structure around the running program and starts processes from
 * it. detect_at climbs from the executable through the version folder and the versions folder to
 * the root, and gives a layout only if the names and marker files match. The resulting value holds
 * the root, the executable and the forwarded arguments, which both start methods append after
 * their own flags. Neither start method ends the current process.
 */
#include "veska/desktop/updates/installed_layout.hpp"

#include <algorithm>
#include <string>

#include "veska/launcher/launcher.hpp"

namespace veska::desktop::updates {
namespace {

// Marks a path that is deep enough but not this layout; a path that is too short gives
// no_such_file_or_directory instead.
std::error_code invalid_data() { return std::make_error_code(std::errc::invalid_argument); }

bool is_file(const std::filesystem::path& path) {
  std::error_code ignored;
  // With the error_code overload a missing or unreadable path gives false and no exception.
  return std::filesystem::is_regular_file(path, ignored);  // links followed
}

}  // namespace

std::expected<InstalledLayout, std::error_code> InstalledLayout::detect(launcher::NativeArguments forwarded) {
  auto exe = launcher::own_executable_path();
  if (!exe) return std::unexpected(exe.error());
  return detect_at(std::move(*exe), std::move(forwarded));
}

std::expected<InstalledLayout, std::error_code> InstalledLayout::detect_at(std::filesystem::path exe,
                                                                           launcher::NativeArguments forwarded) {
  const auto parent = [](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
    // A bare root or an empty path has no parent here. Without this check parent_path() of a root
    // would return the root again and the climb would not notice its end.
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
  };
  const auto version_folder = parent(exe);
  const auto versions = version_folder ? parent(*version_folder) : std::nullopt;
  const auto root = versions ? parent(*versions) : std::nullopt;
  // For "/opt/app/versions/V/program" the three steps give "/opt/app/versions/V",
  // "/opt/app/versions" and "/opt/app".
  if (!root) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // Exact, case-sensitive names: "Versions" or "0.4.015" are not this layout.
  if (versions->filename() != launcher::k_versions_folder_name ||
      version_folder->filename() != std::string(k_builtin_version_text)) {
    return std::unexpected(invalid_data());
  }
  if (!is_file(*version_folder / launcher::k_release_marker_name)) return std::unexpected(invalid_data());
  if (!is_file(*root / launcher::launcher_file_name())) return std::unexpected(invalid_data());
  return InstalledLayout{*root, std::move(exe), std::move(forwarded)};
}

// Looked up on each call and not kept in the layout: verify_and_run_installer asks after the
// installer has ended and needs the new value. Unreadable and unparsable text both give nullopt.
std::optional<ReleaseVersion> InstalledLayout::current_version() const {
  const auto text = launcher::read_current_version_text(root);
  if (!text) return std::nullopt;
  return parse_release_version(*text);
}

std::expected<void, std::error_code> InstalledLayout::hand_over_to_launcher() const {
  const auto current = current_version();
  if (!current) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // With an equal or older version on disk there is nothing to hand over to, so no process is
  // started.
  if (*current <= builtin_version()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  launcher::NativeArguments arguments{launcher::native_text("--veska-updated")};
  arguments.insert(arguments.end(), forwarded_args.begin(), forwarded_args.end());
  const auto started = launcher::start_process(root / launcher::launcher_file_name(), arguments,
                                               launcher::ConsoleWindow::Default);
  if (!started) return std::unexpected(started.error());
  return {};
}

std::expected<void, std::error_code> InstalledLayout::spawn_restart_helper() const {
  launcher::NativeArguments arguments{launcher::native_text("--veska-restart-after-exit"),
                                      launcher::native_text(std::to_string(launcher::current_process_id()))};
  arguments.insert(arguments.end(), forwarded_args.begin(), forwarded_args.end());
  const auto started = launcher::start_process(exe, arguments, launcher::ConsoleWindow::None);
  if (!started) return std::unexpected(started.error());
  return {};
}

InstalledLayout InstalledLayout::without_autostart() const {
  InstalledLayout copy = *this;
  // Removes each argument equal to the flag, not just the first. The change is made on the copy,
  // so this layout still forwards it.
  std::erase(copy.forwarded_args, launcher::native_text("--autostart"));
  return copy;
}

}  // namespace veska::desktop::updates
