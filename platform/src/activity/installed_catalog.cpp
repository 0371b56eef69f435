#include "veska/platform/activity/installed_catalog.hpp"

#include <cstdlib>
#include <set>

#include "veska/base/text.hpp"
#include "veska/platform/activity/catalog_readers.hpp"
#include "veska/platform/activity/known_games.hpp"
#include "veska/platform/activity/registry.hpp"
#include "veska/platform/folders.hpp"

namespace veska::platform::activity {

namespace {

#ifdef _WIN32
constexpr char k_key_separator = '\\';
#else
constexpr char k_key_separator = '/';
#endif

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One ordinary name: not ".", "..", a drive or a root, and no separator of
// either system (manifests travel between them).
bool is_single_ordinary_name(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of("/\\:") == std::string_view::npos;
}

// The value after the first neighbouring pair whose key matches, ignoring
// ASCII case.
std::optional<std::string_view> vdf_value(const std::vector<std::string>& strings, std::string_view key) {
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    if (equals_ignoring_ascii_case(strings[i], key)) return strings[i + 1];
  }
  return std::nullopt;
}

// The file name when it turns into text without loss.
std::optional<std::string> lossless_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty()) return std::nullopt;
#ifdef _WIN32
  const std::wstring& units = name.native();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(units[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
        static_cast<std::uint16_t>(units[i + 1]) >= 0xDC00 && static_cast<std::uint16_t>(units[i + 1]) <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
#else
  if (!base::is_valid_utf8(name.native())) return std::nullopt;
#endif
  return path_text(name);
}

int rank_of(const CatalogEntry& entry) { return entry.identity.kind == ProgramKind::SteamApp ? 1 : 0; }

}  // namespace

CatalogSources system_catalog_sources() {
  CatalogSources sources;
  sources.registry = &system_registry();
#ifdef _WIN32
  if (const auto program_files = environment_folder("ProgramFiles(x86)")) {
    sources.steam_folders.push_back(*program_files / "Steam");
  }
#else
  if (const auto home = user_home_dir()) {
    sources.steam_folders.push_back(*home / ".steam" / "steam");
    sources.steam_folders.push_back(*home / ".local" / "share" / "Steam");
  }
#endif
  return sources;
}

InstalledCatalog::InstalledCatalog(CatalogSources sources) : m_sources(std::move(sources)) {}

void InstalledCatalog::refresh(std::chrono::steady_clock::time_point now) {
  if (m_last_scan) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *m_last_scan);
    if (elapsed < k_catalog_rescan) return;
  }
  m_last_scan = now;
  m_entries.clear();
  scan_steam();
}

void InstalledCatalog::scan_steam() {
  // Folders compare as paths; the same folder in two spellings is scanned twice.
  std::set<std::filesystem::path> folders(m_sources.steam_folders.begin(), m_sources.steam_folders.end());
  if (m_sources.registry != nullptr) {
    if (auto steam_path = m_sources.registry->read_string(RegistryRoot::CurrentUser, R"(Software\Valve\Steam)",
                                                          "SteamPath")) {
      folders.insert(std::filesystem::path(std::u8string(steam_path->begin(), steam_path->end())));
    }
  }
  // Libraries the Steam folders list; a library's own list is not read.
  const std::set<std::filesystem::path> roots = folders;
  for (const std::filesystem::path& root : roots) {
    const auto text = read_text_file_limited(root / "steamapps" / "libraryfolders.vdf");
    if (!text) continue;
    const std::vector<std::string> strings = vdf_quoted_strings(*text);
    for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
      if (strings[i] == "path") folders.insert(std::filesystem::path(std::u8string(strings[i + 1].begin(), strings[i + 1].end())));
    }
  }
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path library = folder / "steamapps";
    for (const std::filesystem::path& manifest : files_with_extension(library, "acf")) {
      const auto text = read_text_file_limited(manifest);
      if (!text) continue;
      const std::vector<std::string> strings = vdf_quoted_strings(*text);
      const auto name = vdf_value(strings, "name");
      const auto install_dir = vdf_value(strings, "installdir");
      const auto app_id_text = vdf_value(strings, "appid");
      if (!name || !install_dir || !app_id_text) continue;
      const auto app_id = parse_app_id(*app_id_text);
      if (!app_id || *app_id == 0 || !is_single_ordinary_name(*install_dir)) continue;
      add_folder_entry(library / "common" / std::u8string(install_dir->begin(), install_dir->end()), *name,
                       {ProgramKind::SteamApp, *app_id});
    }
  }
}

void InstalledCatalog::add_folder_entry(const std::filesystem::path& folder, std::string_view name,
                                        ProgramIdentity identity) {
  std::string cleaned = clean_display_name(name);
  if (!folder.is_absolute() || cleaned.empty()) return;
  std::string key = normalize_program_path(folder);
  if (!key.ends_with(k_key_separator)) key.push_back(k_key_separator);
  m_entries.push_back({std::move(key), std::move(cleaned), std::nullopt, identity});
}

CatalogMatch InstalledCatalog::lookup(const std::filesystem::path& exe_path) const {
  const std::optional<std::string> file_name = lossless_file_name(exe_path);
  if (!file_name) return {};
  std::string lowered = *file_name;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.find("launcher") != std::string::npos || lowered.find("uninstall") != std::string::npos) return {};
  const std::string key = normalize_program_path(exe_path);
  const CatalogEntry* best = nullptr;
  for (const CatalogEntry& entry : m_entries) {
    const bool matches = entry.executable ? key == *entry.executable : key.starts_with(entry.folder);
    if (!matches) continue;
    if (best == nullptr || rank_of(entry) > rank_of(*best) ||
        (rank_of(entry) == rank_of(*best) && entry.folder.size() >= best->folder.size())) {
      best = &entry;
    }
  }
  if (best == nullptr) return {};
  CatalogMatch match{best->name, std::nullopt, best->identity};
  if (const auto game = known_game(lowered); game && game->short_name) match.short_name = std::string(*game->short_name);
  return match;
}

bool is_candidate_process(const RunningProcess& process,
                          const std::function<bool(std::string_view path_key)>& shared_by_path,
                          const std::set<std::uint32_t>& windowed_pids, const InstalledCatalog& catalog) {
  const bool shared = shared_by_path && shared_by_path(normalize_program_path(process.image_path));
  if (!shared && !windowed_pids.contains(process.pid)) {
    const std::string name = lower_file_name(process.image_path);
    if (name.empty() || !known_game(name)) return false;
  }
  return catalog.lookup(process.image_path).identity.kind != ProgramKind::Absent || shared;
}

}  // namespace veska::platform::activity
