#pragma once

/// The installed-program catalog: turns the path of a running executable
/// into a display name and an identity stable across machines (a Steam app
/// id, or a named program), from the Steam libraries installed here. It has
/// no thread and no lock: its owner hands it to one operation at a time.
/// Everything it knows is rebuilt from the machine at most every 90 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"

namespace veska::platform::activity {

class Registry;

struct CatalogEntry {
  /// The install folder as a path key, ending with the separator.
  std::string folder;
  /// Cleaned, never empty.
  std::string name;
  /// The main executable's path key, for entries known by their executable.
  std::optional<std::string> executable;
  ProgramIdentity identity;
};

struct CatalogMatch {
  /// Empty when the identity is absent.
  std::string name;
  /// The known games table's short name, for a match of an entry.
  std::optional<std::string> short_name;
  ProgramIdentity identity;
};

/// Where the catalog looks: Steam folders (besides the one the registry
/// names) and the registry.
struct CatalogSources {
  std::vector<std::filesystem::path> steam_folders;
  const Registry* registry = nullptr;
};

/// This system's sources: on Windows `ProgramFiles(x86)`/Steam and the
/// registry; on Linux `~/.steam/steam` and `~/.local/share/Steam`.
[[nodiscard]] CatalogSources system_catalog_sources();

inline constexpr std::chrono::seconds k_catalog_rescan{90};

class InstalledCatalog {
 public:
  explicit InstalledCatalog(CatalogSources sources = system_catalog_sources());

  /// Rescans every source unless the last scan is fewer than 90 whole
  /// seconds ago (a last scan in the future counts as recent). Never fails.
  void refresh(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  /// The entry that fits the executable best: a Steam entry beats any other,
  /// then the longest folder, then the latest. Never rescans.
  [[nodiscard]] CatalogMatch lookup(const std::filesystem::path& exe_path) const;
  /// Appends an entry for an absolute install folder and a name that cleans
  /// to a non-empty text; drops it otherwise.
  void add_folder_entry(const std::filesystem::path& folder, std::string_view name, ProgramIdentity identity);

  [[nodiscard]] const std::vector<CatalogEntry>& entries() const { return m_entries; }

  /// The detection's memory, kept here to live as long as the catalog: the
  /// programs it picked that still run, oldest first, and the icons it drew
  /// by image path (none = the executable has no usable icon).
  std::vector<RunningProcess> recent_foreground;
  std::map<std::filesystem::path, IconBuffer> icon_cache;

 private:
  void scan_steam();

  CatalogSources m_sources;
  std::vector<CatalogEntry> m_entries;
  std::optional<std::chrono::steady_clock::time_point> m_last_scan;
};

/// Whether the detection may fall back to a process: with `shared_by_path`
/// telling whether the user shared the path key, a windowless process takes
/// part only when it is a known game or shared, and any process only when
/// the catalog knows it or it is shared.
[[nodiscard]] bool is_candidate_process(const RunningProcess& process,
                                        const std::function<bool(std::string_view path_key)>& shared_by_path,
                                        const std::set<std::uint32_t>& windowed_pids,
                                        const InstalledCatalog& catalog);

}  // namespace veska::platform::activity
