#pragma once

/// The program records the activity settings list: from the path of a
/// running executable, every program running now, and an executable the user
/// picked. Blocking; each call is given its caller's own catalog.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "veska/platform/activity/installed_catalog.hpp"
#include "veska/platform/activity/probes.hpp"

namespace veska::platform::activity {

/// A program as the account's activity choices record it (the fields of the
/// desktop's stored program record, in its order).
struct ProgramRecord {
  std::string name;
  /// The path key of the executable.
  std::string path;
  /// The catalogued name lower-cased, for a program the catalog knows.
  std::optional<std::string> game_name;
  std::optional<std::uint32_t> steam_app;

  friend bool operator==(const ProgramRecord&, const ProgramRecord&) = default;
};

/// The record's program key: its program id when catalogued, else its path key.
[[nodiscard]] std::string program_record_key(const ProgramRecord& record);

/// The record of an executable: the catalog's name, else the version or file
/// name; none without a name. Never rescans the catalog.
[[nodiscard]] std::optional<ProgramRecord> program_from_path(const InstalledCatalog& catalog,
                                                             const std::filesystem::path& exe,
                                                             const DesktopProbe& probe = system_desktop_probe());

/// The running programs listed at most (the first in process order win).
inline constexpr std::size_t k_running_programs_limit = 512;

/// The programs running now that the user could choose: the foreground one,
/// those with a visible window and those the catalog knows; one record per
/// program key (the first process wins), at most 512, ordered by key.
[[nodiscard]] std::vector<ProgramRecord> list_running_programs(InstalledCatalog& catalog,
                                                               const DesktopProbe& probe = system_desktop_probe());

/// The record of a file the user picked: an absolute path to an existing
/// ".exe" file (links followed, folders refused); besides, off Windows, an
/// executable file or an application's ".desktop" entry (the program its
/// "Exec" starts, listed by its "Name"); none otherwise.
[[nodiscard]] std::optional<ProgramRecord> program_choice_from_exe(InstalledCatalog& catalog,
                                                                   const std::filesystem::path& picked,
                                                                   const DesktopProbe& probe = system_desktop_probe());

}  // namespace veska::platform::activity
