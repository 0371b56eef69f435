/*
 * Builds the program records a user can choose from, either out of what is running now or out of
 * one picked file. Both ways refresh the catalog first and then go through program_from_path,
 * which prefers the catalog's name for a known game and otherwise derives one from the executable.
 * The running list uses program_record_key to drop duplicates and to sort. Outside Windows a
 * picked desktop entry is first resolved to the program it starts, and that program's path goes
 * into the record.
 */
#include "veska/platform/activity/program_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "veska/platform/activity/program_identity.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::platform::activity {

// A game is keyed by its identity and anything else by its path, so two executables of one Steam
// app share a key such as "steam:42" and count as one program.
std::string program_record_key(const ProgramRecord& record) {
  if (!record.game_name) return record.path;
  const ProgramIdentity identity = record.steam_app ? ProgramIdentity{ProgramKind::SteamApp, *record.steam_app}
                                                    : ProgramIdentity{ProgramKind::Named, 0};
  return activity_program_id(*record.game_name, identity);
}

// Reads the catalog as it stands, so callers refresh it beforehand. The result is empty when no
// name can be made.
std::optional<ProgramRecord> program_from_path(const InstalledCatalog& catalog, const std::filesystem::path& exe,
                                               const DesktopProbe& probe) {
  const CatalogMatch match = catalog.lookup(exe);
  const bool known = match.identity.kind != ProgramKind::Absent;
  std::string name = known ? match.name : display_name_from_exe(exe, probe);
  if (name.empty()) return std::nullopt;
  ProgramRecord record{std::move(name), normalize_program_path(exe), std::nullopt, std::nullopt};
  // The local name has been moved from by now, so the lower-cased form is taken from the record.
  if (known) record.game_name = protocol::to_lower_full(record.name);
  if (match.identity.kind == ProgramKind::SteamApp) record.steam_app = match.identity.steam_app;
  return record;
}

std::vector<ProgramRecord> list_running_programs(InstalledCatalog& catalog, const DesktopProbe& probe) {
  catalog.refresh();
  DesktopSnapshot snapshot = probe.take_desktop_snapshot(SnapshotRules{});
  // These pointers lead into the snapshot, which must stay unchanged until the loop below is done.
  std::vector<const RunningProcess*> order;
  order.reserve(snapshot.processes.size() + 1);
  for (const RunningProcess& process : snapshot.processes) order.push_back(&process);
  // The foreground program may also be among the processes; the key test below then drops the
  // second copy.
  if (snapshot.foreground) order.push_back(&*snapshot.foreground);

  std::vector<std::pair<std::string, ProgramRecord>> taken;
  std::set<std::string> keys;
  for (const RunningProcess* process : order) {
    const bool foreground = snapshot.foreground && same_process(*process, *snapshot.foreground);
    // A background process without a window is listed only if the catalog knows it as a game. The
    // window and foreground tests come first and spare the look-up.
    if (!foreground && !snapshot.windowed_pids.contains(process->pid) &&
        catalog.lookup(process->image_path).identity.kind == ProgramKind::Absent) {
      continue;
    }
    std::optional<ProgramRecord> record = program_from_path(catalog, process->image_path, probe);
    if (!record) continue;
    std::string key = program_record_key(*record);
    if (keys.contains(key)) continue;
    // Tested after the duplicate check, so a full list ends the loop only when a further distinct
    // program turns up.
    if (taken.size() == k_running_programs_limit) break;
    keys.insert(key);
    taken.emplace_back(std::move(key), std::move(*record));
  }
  // Keys are distinct here, so the order does not depend on how the processes were enumerated.
  std::ranges::sort(taken, {}, &std::pair<std::string, ProgramRecord>::first);
  std::vector<ProgramRecord> records;
  records.reserve(taken.size());
  for (auto& [key, record] : taken) records.push_back(std::move(record));
  return records;
}

#if !defined(_WIN32)
namespace {

/// A desktop entry larger than this is no launcher the user picked.
constexpr std::uintmax_t k_max_desktop_entry_bytes = 64 * 1024;
/// The search path's folders looked at for a bare command, at most.
constexpr std::size_t k_max_search_folders = 64;

bool is_executable_file(const std::filesystem::file_status& status) {
  using std::filesystem::perms;
  return status.type() == std::filesystem::file_type::regular &&
         (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

/// The program a desktop entry's "Exec" starts: its first word, unquoted,
/// found on the search path when it is bare (past an "env" and its
/// settings, which only set up the program); none for anything else.
std::optional<std::filesystem::path> entry_program(std::string_view exec) {
  std::string word;
  std::size_t at = 0;
  while (at < exec.size() && exec[at] == ' ') ++at;
  // "env LANG=C game %U" skips "env" and "LANG=C" and leaves "game" as the program. At the end of
  // the text the word is empty, holds no '=' and ends the loop.
  if (exec.substr(at).starts_with("env ")) {
    at += 4;
    for (;;) {
      while (at < exec.size() && exec[at] == ' ') ++at;
      const std::size_t end = std::min(exec.find(' ', at), exec.size());
      if (exec.substr(at, end - at).find('=') == std::string_view::npos) break;
      at = end;
    }
  }
  if (at < exec.size() && exec[at] == '"') {
    const std::size_t close = exec.find('"', at + 1);
    // Without a closing quote the end of the program's name is unknown, so the entry is refused.
    if (close == std::string_view::npos) return std::nullopt;
    word = std::string(exec.substr(at + 1, close - at - 1));
  } else {
    const std::size_t end = exec.find(' ', at);
    word = std::string(exec.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  // A '%' marks a field code for the launcher to fill in, so a word holding one is not taken as a
  // program.
  if (word.empty() || word.find('%') != std::string::npos) return std::nullopt;
  std::error_code error;
  if (word.front() == '/') {
    if (!is_executable_file(std::filesystem::status(word, error)) || error) return std::nullopt;
    return std::filesystem::path(word);
  }
  // A relative path with a folder in it has no known base here, and the search path applies to
  // bare names only.
  if (word.find('/') != std::string::npos) return std::nullopt;
  const char* search = std::getenv("PATH");
  std::string_view folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  // Skipped folders count towards the limit too, which bounds the work however long the variable
  // is.
  for (std::size_t n = 0; n < k_max_search_folders && !folders.empty(); ++n) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty or relative folder would make the result depend on the current directory.
    if (folder.empty() || folder.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / word;
    // The first match wins, as in a shell.
    if (is_executable_file(std::filesystem::status(candidate, error)) && !error) return candidate;
  }
  return std::nullopt;
}

/// The launcher's name and program from the "[Desktop Entry]" group of an
/// application entry; none when it names no program that exists.
std::optional<std::pair<std::string, std::filesystem::path>> read_desktop_entry(const std::filesystem::path& file) {
  std::error_code error;
  // The size is checked before reading, which also bounds the length of a single line.
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > k_max_desktop_entry_bytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool in_entry = false;
  std::string name;
  std::string exec;
  std::string type;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The next group header ends the reading, so the "Name" and "Exec" of an additional action
      // cannot replace the entry's own.
      if (in_entry) break;
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string value = line.substr(equals + 1);
    // A value of spaces alone is erased whole, because the search then returns npos.
    if (!value.empty() && value.front() == ' ') value.erase(0, value.find_first_not_of(' '));
    // The first non-empty value of a key is kept. A translated name such as "Name[de]" is a
    // different key and is passed over.
    if (key == "Name" && name.empty()) name = std::move(value);
    else if (key == "Exec" && exec.empty()) exec = std::move(value);
    else if (key == "Type" && type.empty()) type = std::move(value);
  }
  if (type != "Application") return std::nullopt;
  std::string cleaned = clean_display_name(name);
  if (cleaned.empty()) return std::nullopt;
  std::optional<std::filesystem::path> program = entry_program(exec);
  if (!program) return std::nullopt;
  return std::pair{std::move(cleaned), std::move(*program)};
}

}  // namespace
#endif

// The cheap checks on the picked file come before the catalog refresh, so a refused pick leaves
// the catalog as it was.
std::optional<ProgramRecord> program_choice_from_exe(InstalledCatalog& catalog, const std::filesystem::path& picked,
                                                     const DesktopProbe& probe) {
  // A relative path would depend on the current directory, and one ending in a separator names no
  // file.
  if (!picked.is_absolute() || !picked.has_filename()) return std::nullopt;
  std::error_code error;
  // Following links: a link to a file counts as that file, a dangling one fails.
  const std::filesystem::file_status status = std::filesystem::status(picked, error);
  if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
#if defined(_WIN32)
  if (!has_extension(picked, "exe")) return std::nullopt;
#else
  // Here a program is its executable, its launcher's desktop entry, or a
  // Windows program run through a compatibility layer.
  if (has_extension(picked, "desktop")) {
    auto entry = read_desktop_entry(picked);
    if (!entry) return std::nullopt;
    catalog.refresh();
    std::optional<ProgramRecord> record = program_from_path(catalog, entry->second, probe);
    // The launcher's title replaces only a name derived from the executable. A known game keeps
    // the catalog's name, from which its game_name was made.
    if (record && !record->game_name) record->name = std::move(entry->first);
    return record;
  }
  // A Windows program needs no execute permission here, since the compatibility layer is what gets
  // run; other files do need it.
  if (!has_extension(picked, "exe") && !is_executable_file(status)) return std::nullopt;
#endif
  catalog.refresh();
  return program_from_path(catalog, picked, probe);
}

}  // namespace veska::platform::activity
