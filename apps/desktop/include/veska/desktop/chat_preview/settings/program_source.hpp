#pragma once

/// What the activity manager of page 9 asks of the machine: the programs
/// running now and the program of a picked executable. Both calls block and
/// run on the background executor, one at a time per scan state; tests put
/// a fake in the page's `program_source`.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"

namespace veska::platform::activity {
class InstalledCatalog;
}  // namespace veska::platform::activity

namespace veska::desktop::chat_preview::settings {

/// The manager keeps at most this many programs seen running.
inline constexpr std::size_t k_max_running_programs = 512;
/// The pause between two scans while the manager is open.
inline constexpr std::chrono::seconds k_program_scan_interval{4};

/// The caches of one opening of the manager, moved into each scan and back.
struct ProgramScanState {
  /// Made by the first scan that needs it.
  std::shared_ptr<platform::activity::InstalledCatalog> catalog;
};

struct ProgramSource {
  /// One record per program key, games' names lower-cased.
  std::function<std::vector<Exclusion>(ProgramScanState&)> running;
  /// The program of an existing regular file named "*.exe" (any case); none otherwise.
  std::function<std::optional<Exclusion>(ProgramScanState&, const std::filesystem::path&)> from_exe;
};

/// The machine's programs, through the platform's activity detection.
[[nodiscard]] ProgramSource system_program_source();

}  // namespace veska::desktop::chat_preview::settings
