#pragma once

/// The file dialog of a desktop without the XDG portal: `zenity
/// --file-selection`, or `kdialog` where that is what is installed (first on
/// a KDE desktop), started from an argument list (never through a shell).
/// Its answer is read like the portal's: only absolute paths of what the
/// dialog was for (existing regular files, folders, or a new file in an
/// existing folder), at most `k_chooser_paths` of them, each at most
/// `k_chooser_path_bytes` long; an answer over `k_chooser_output_bytes`, or
/// anything else, is an error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/linux_backend/file_chooser_portal.hpp"

namespace veska::linux_backend {

inline constexpr std::size_t k_chooser_paths = 256;
inline constexpr std::size_t k_chooser_path_bytes = 4096;
inline constexpr std::size_t k_chooser_output_bytes = 256 * 1024;
/// A dialog left open this long is closed and answers an error.
inline constexpr std::chrono::hours k_chooser_time_limit{1};

struct ChooserProgram {
  enum class Kind : std::uint8_t { Zenity, Kdialog };
  Kind kind = Kind::Zenity;
  std::filesystem::path path;
};

/// The chooser found in the folders of `search_path` (a PATH value; relative
/// entries are never searched): zenity, else kdialog; kdialog first when
/// `desktop` (XDG_CURRENT_DESKTOP) names KDE.
[[nodiscard]] std::optional<ChooserProgram> find_chooser_program(std::string_view search_path,
                                                                 std::string_view desktop);

/// The program's argument list, the program itself first: the title, the
/// kind of dialog, the filters (ASCII case-blind, as the portal's), the
/// parent window when there is one, and for a save the suggested file.
[[nodiscard]] std::vector<std::string> chooser_arguments(const ChooserProgram& program,
                                                         const FileDialogRequest& request,
                                                         const std::string& parent_window);

/// The answer of a chooser that exited with `exit_status` after writing
/// `output`: 0 the paths (one a line), 1 cancelled, any other an error.
[[nodiscard]] FileDialogAnswer chooser_answer(const FileDialogRequest& request, int exit_status,
                                              std::string_view output);

/// Runs the chooser and waits for it on the calling thread: its answer, or
/// none once `stop` is set (checked every 100 ms). A stopped program, one
/// answering too much and one still open after `time_limit` (an error) are
/// ended: asked to go, then killed.
[[nodiscard]] std::optional<FileDialogAnswer> run_chooser_program(const ChooserProgram& program,
                                                                  const FileDialogRequest& request,
                                                                  const std::string& parent_window,
                                                                  const std::atomic<bool>& stop,
                                                                  std::chrono::milliseconds time_limit);

}  // namespace veska::linux_backend
