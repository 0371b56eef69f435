/*
 * Builds an installation on disk that InstalledLayout can detect, and gives small helpers to look
 * at the files afterwards. InstalledTree creates everything in its constructor; layout() then runs
 * the detection on the result.
 */
#pragma once

// Test support for the self-update: an installed layout in a temporary
// folder whose launcher and program are copies of the fake program.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "temp_folder.hpp"
#include "veska/desktop/updates/installed_layout.hpp"
#include "veska/launcher/launcher.hpp"

namespace veska::desktop::updates::testing {

using launcher::testing::TempFolder;
using launcher::testing::write_file;

// Binary mode keeps line endings as they are on Windows. A missing file gives an empty string,
// just like an empty one.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool is_empty_folder(const std::filesystem::path& path) {
  return std::filesystem::is_empty(path);
}

/// R/Veska, R/versions/<version>/veska-desktop (a copy of `program`), the
/// marker, and R/current when given.
struct InstalledTree {
  // Owns the folder, so paths taken from this object are meant for use while it lives.
  TempFolder root;
  std::filesystem::path exe;

  // `program` replaces only the versioned executable; the launcher is a copy of the fake program
  // in either case.
  explicit InstalledTree(std::optional<std::string_view> current, const std::filesystem::path& program = VESKA_TEST_FAKE_PROGRAM,
                         std::string_view version_folder = k_builtin_version_text) {
    const auto folder = root.path() / launcher::k_versions_folder_name / std::string(version_folder);
    // Must come first, since copy_file does not create parent folders.
    std::filesystem::create_directories(folder);
    exe = folder / launcher::desktop_file_name();
    std::filesystem::copy_file(program, exe);
    write_file(folder / launcher::k_release_marker_name, "");
    std::filesystem::copy_file(VESKA_TEST_FAKE_PROGRAM, root.path() / launcher::launcher_file_name());
    // nullopt leaves the file out, while an empty string creates an empty one.
    if (current) write_file(root.path() / launcher::k_current_file_name, *current);
  }

  // Detects anew on each call; value() throws if the tree is not accepted as installed.
  [[nodiscard]] InstalledLayout layout(launcher::NativeArguments forwarded = {}) const {
    return InstalledLayout::detect_at(exe, std::move(forwarded)).value();
  }
  // Const because it changes the disk and no member.
  void set_current(std::string_view text) const { write_file(root.path() / launcher::k_current_file_name, text); }
};

}  // namespace veska::desktop::updates::testing
