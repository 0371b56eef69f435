#include "veska/platform/activity/installed_catalog.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "veska/base/text.hpp"
#include "veska/protocol/json.hpp"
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

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(std::u8string(text.begin(), text.end())); }

std::optional<protocol::json::Value> json_object(std::string_view text) {
  protocol::json::TextReader reader(text);
  protocol::json::Value value;
  if (!reader.collect(value) || !reader.finish() || value.kind != protocol::json::Kind::Object) return std::nullopt;
  return value;
}

const protocol::json::Value* member(const protocol::json::Value& object, std::string_view key) {
  for (const auto& [name, value] : object.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

const std::string* string_member(const protocol::json::Value& object, std::string_view key) {
  const protocol::json::Value* value = member(object, key);
  return value != nullptr && value->kind == protocol::json::Kind::String ? &value->string : nullptr;
}

std::string_view trim_white_space(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}


}  // namespace

CatalogSources system_catalog_sources() {
  CatalogSources sources;
  sources.registry = &system_registry();
#ifdef _WIN32
  if (const auto program_files = environment_folder("ProgramFiles(x86)")) {
    sources.steam_folders.push_back(*program_files / "Steam");
  }
  sources.program_data = environment_folder("ProgramData");
  sources.store_configs = true;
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
  m_store_configs.clear();
  m_store_results.clear();
  scan_steam();
  scan_epic();
  scan_gog("SOFTWARE");
  scan_gog(R"(SOFTWARE\WOW6432Node)");
}

void InstalledCatalog::scan_epic() {
  if (!m_sources.program_data) return;
  const std::filesystem::path manifests = *m_sources.program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
  for (const std::filesystem::path& file : files_with_extension(manifests, "item")) {
    const auto text = read_text_file_limited(file);
    if (!text) continue;
    const auto manifest = json_object(*text);
    if (!manifest) continue;
    const std::string* location = string_member(*manifest, "InstallLocation");
    const std::string* launch = string_member(*manifest, "LaunchExecutable");
    if (location == nullptr || launch == nullptr) continue;
    const std::string* display = string_member(*manifest, "DisplayName");
    std::string name = clean_display_name(display != nullptr ? std::string_view(*display) : std::string_view());
    bool skipped = false;
    if (const protocol::json::Value* categories = member(*manifest, "AppCategories");
        categories != nullptr && categories->kind == protocol::json::Kind::Array) {
      for (const protocol::json::Value& category : categories->elements) {
        if (category.kind != protocol::json::Kind::String) continue;
        const std::string_view first = std::string_view(category.string).substr(0, category.string.find('/'));
        if (first == "addons" || first == "engines" || first == "plugins") skipped = true;
      }
    }
    const std::filesystem::path install = utf8_path(*location);
    const auto components = relative_path_components(*launch);
    if (skipped || name.empty() || !install.is_absolute() || !components) continue;
    if (const protocol::json::Value* incomplete = member(*manifest, "bIsIncompleteInstall");
        incomplete != nullptr && incomplete->kind == protocol::json::Kind::Boolean && incomplete->boolean) {
      continue;
    }
    std::filesystem::path exe = install;
    for (const std::string& component : *components) {
      if (component != ".") exe /= utf8_path(component);
    }
    if (!has_extension(exe, "exe")) continue;
    m_entries.push_back({normalize_program_path(install), std::move(name), normalize_program_path(exe),
                         {ProgramKind::Named, 0}});
  }
}

void InstalledCatalog::scan_gog(std::string_view root) {
  if (m_sources.registry == nullptr) return;
  const Registry& registry = *m_sources.registry;
  const std::string games = std::string(root) + R"(\GOG.com\Games)";
  for (const std::string& subkey : registry.subkeys(RegistryRoot::LocalMachine, games)) {
    const std::string key = games + "\\" + subkey;
    // An add-on names the product it depends on.
    if (const auto depends = registry.read_string(RegistryRoot::LocalMachine, key, "dependsOn")) {
      const std::string_view trimmed = trim_white_space(*depends);
      if (!trimmed.empty() && trimmed != "0") continue;
    }
    const auto path = registry.read_string(RegistryRoot::LocalMachine, key, "path");
    const auto name = registry.read_string(RegistryRoot::LocalMachine, key, "gameName");
    if (path && name) add_folder_entry(utf8_path(*path), *name, {ProgramKind::Named, 0});
  }
  const std::string uninstall = std::string(root) + R"(\Microsoft\Windows\CurrentVersion\Uninstall)";
  for (const std::string& subkey : registry.subkeys(RegistryRoot::LocalMachine, uninstall)) {
    if (!subkey.ends_with("_is1")) continue;
    const std::string_view game_id = std::string_view(subkey).substr(0, subkey.size() - 4);
    if (game_id.empty() || !std::ranges::all_of(game_id, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string key = uninstall + "\\" + subkey;
    const auto publisher = registry.read_string(RegistryRoot::LocalMachine, key, "Publisher");
    if (!publisher || !equals_ignoring_ascii_case(*publisher, "gog.com")) continue;
    const auto location = registry.read_string(RegistryRoot::LocalMachine, key, "InstallLocation");
    const auto name = registry.read_string(RegistryRoot::LocalMachine, key, "DisplayName");
    if (!location || !name || !utf8_path(*location).is_absolute()) continue;
    // An add-on's info file names the game it belongs to.
    const auto info = read_text_file_limited(utf8_path(*location) / ("goggame-" + std::string(game_id) + ".info"));
    if (const auto object = info ? json_object(*info) : std::nullopt) {
      if (const std::string* root_game = string_member(*object, "rootGameId");
          root_game != nullptr && !root_game->empty() && *root_game != game_id) {
        continue;
      }
    }
    add_folder_entry(utf8_path(*location), *name, {ProgramKind::Named, 0});
  }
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
  if (best == nullptr) {
    if (!m_sources.store_configs) return {};
    const auto found = m_store_results.find(exe_path);
    std::optional<std::string> name =
        found != m_store_results.end() ? found->second : m_store_results.emplace(exe_path, store_config_name(exe_path)).first->second;
    if (!name) return {};
    return {*name, std::nullopt, {ProgramKind::Named, 0}};
  }
  CatalogMatch match{best->name, std::nullopt, best->identity};
  if (const auto game = known_game(lowered); game && game->short_name) match.short_name = std::string(*game->short_name);
  return match;
}

std::optional<std::string> InstalledCatalog::store_config_name(const std::filesystem::path& exe_path) const {
  std::filesystem::path folder = exe_path.parent_path();
  for (;;) {
    auto cached = m_store_configs.find(folder);
    if (cached == m_store_configs.end()) cached = m_store_configs.emplace(folder, read_store_game_config(folder)).first;
    if (cached->second && !cached->second->empty()) {
      const auto entry = cached->second->find(normalize_program_path(exe_path.lexically_relative(folder)));
      if (entry != cached->second->end()) {
        if (entry->second) return entry->second;
        std::string name = display_name_from_exe(exe_path, m_sources.probe != nullptr ? *m_sources.probe
                                                                                      : system_desktop_probe());
        if (!name.empty()) return name;
      }
    }
    if (!folder.has_relative_path() || folder == folder.parent_path()) return std::nullopt;
    folder = folder.parent_path();
  }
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
