#pragma once

/// The installed-program catalog: turns the path of a running executable
/// into a display name and an identity stable across machines (a Steam app
/// id, or a named program), from the Steam libraries, the Epic launcher's
/// manifests and GOG's registry keys installed here, and from the
/// `MicrosoftGame.config` that Store games carry beside their executables. It has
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
/// names), the registry (Steam's path, GOG's keys), the folder holding the
/// Epic launcher's data ("ProgramData") and whether executables are looked
/// up in the `MicrosoftGame.config` files of their folders, whose listed
/// executables without a name of their own are named through `probe`.
struct CatalogSources {
  std::vector<std::filesystem::path> steam_folders;
  const Registry* registry = nullptr;
  std::optional<std::filesystem::path> program_data = {};
  bool store_configs = false;
  const DesktopProbe* probe = nullptr;
};

/// A `MicrosoftGame.config`'s executables: the relative path key of each
/// and its display name (none: the file's own name is asked for).
using StoreGameConfig = std::map<std::string, std::optional<std::string>>;

/// The display name of a config attribute: cleaned; none when empty or an
/// unresolved "ms-resource:" reference.
[[nodiscard]] std::optional<std::string> store_config_display_name(std::string_view value);
/// The `MicrosoftGame.config` of `folder`: none when the file is missing,
/// larger than 2 MiB, not well-formed XML, carries a document type, has
/// another root than Game or no ExecutableList.
[[nodiscard]] std::optional<StoreGameConfig> read_store_game_config(const std::filesystem::path& folder);

/// This system's sources: on Windows `ProgramFiles(x86)`/Steam, the
/// registry, "ProgramData" and the Store configs; on Linux
/// `~/.steam/steam` and `~/.local/share/Steam`.
[[nodiscard]] CatalogSources system_catalog_sources();

inline constexpr std::chrono::seconds k_catalog_rescan{90};

class InstalledCatalog {
 public:
  explicit InstalledCatalog(CatalogSources sources = system_catalog_sources());

  /// Rescans every source unless the last scan is fewer than 90 whole
  /// seconds ago (a last scan in the future counts as recent). Never fails.
  void refresh(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  /// The entry that fits the executable best: a Steam entry beats any other,
  /// then the longest folder, then the latest; without one, the nearest
  /// `MicrosoftGame.config` that lists it (each folder's read once, each
  /// path's outcome kept until the next scan). Never rescans.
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
  void scan_epic();
  void scan_gog(std::string_view root);
  [[nodiscard]] std::optional<std::string> store_config_name(const std::filesystem::path& exe_path) const;

  CatalogSources m_sources;
  std::vector<CatalogEntry> m_entries;
  // Filled by lookups (which stay const to their callers), emptied by a scan.
  mutable std::map<std::filesystem::path, std::optional<StoreGameConfig>> m_store_configs;
  mutable std::map<std::filesystem::path, std::optional<std::string>> m_store_results;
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
