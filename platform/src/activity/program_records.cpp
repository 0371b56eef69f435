#include "veska/platform/activity/program_records.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "veska/platform/activity/program_identity.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::platform::activity {

std::string program_record_key(const ProgramRecord& record) {
  if (!record.game_name) return record.path;
  const ProgramIdentity identity = record.steam_app ? ProgramIdentity{ProgramKind::SteamApp, *record.steam_app}
                                                    : ProgramIdentity{ProgramKind::Named, 0};
  return activity_program_id(*record.game_name, identity);
}

std::optional<ProgramRecord> program_from_path(const InstalledCatalog& catalog, const std::filesystem::path& exe,
                                               const DesktopProbe& probe) {
  const CatalogMatch match = catalog.lookup(exe);
  const bool known = match.identity.kind != ProgramKind::Absent;
  std::string name = known ? match.name : display_name_from_exe(exe, probe);
  if (name.empty()) return std::nullopt;
  ProgramRecord record{std::move(name), normalize_program_path(exe), std::nullopt, std::nullopt};
  if (known) record.game_name = protocol::to_lower_full(record.name);
  if (match.identity.kind == ProgramKind::SteamApp) record.steam_app = match.identity.steam_app;
  return record;
}

std::vector<ProgramRecord> list_running_programs(InstalledCatalog& catalog, const DesktopProbe& probe) {
  catalog.refresh();
  DesktopSnapshot snapshot = probe.take_desktop_snapshot(SnapshotRules{});
  std::vector<const RunningProcess*> order;
  order.reserve(snapshot.processes.size() + 1);
  for (const RunningProcess& process : snapshot.processes) order.push_back(&process);
  if (snapshot.foreground) order.push_back(&*snapshot.foreground);

  std::vector<std::pair<std::string, ProgramRecord>> taken;
  std::set<std::string> keys;
  for (const RunningProcess* process : order) {
    const bool foreground = snapshot.foreground && same_process(*process, *snapshot.foreground);
    if (!foreground && !snapshot.windowed_pids.contains(process->pid) &&
        catalog.lookup(process->image_path).identity.kind == ProgramKind::Absent) {
      continue;
    }
    std::optional<ProgramRecord> record = program_from_path(catalog, process->image_path, probe);
    if (!record) continue;
    std::string key = program_record_key(*record);
    if (keys.contains(key)) continue;
    if (taken.size() == k_running_programs_limit) break;
    keys.insert(key);
    taken.emplace_back(std::move(key), std::move(*record));
  }
  std::ranges::sort(taken, {}, &std::pair<std::string, ProgramRecord>::first);
  std::vector<ProgramRecord> records;
  records.reserve(taken.size());
  for (auto& [key, record] : taken) records.push_back(std::move(record));
  return records;
}

std::optional<ProgramRecord> program_choice_from_exe(InstalledCatalog& catalog, const std::filesystem::path& picked,
                                                     const DesktopProbe& probe) {
  if (!picked.is_absolute() || !picked.has_filename()) return std::nullopt;
  if (!has_extension(picked, "exe")) return std::nullopt;
  std::error_code error;
  // Following links: a link to a file counts as that file, a dangling one fails.
  const std::filesystem::file_status status = std::filesystem::status(picked, error);
  if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  catalog.refresh();
  return program_from_path(catalog, picked, probe);
}

}  // namespace veska::platform::activity
