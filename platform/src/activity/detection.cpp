#include "veska/platform/activity/detection.hpp"

#include <algorithm>
#include <ranges>

namespace veska::platform::activity {

namespace {

bool user_shared(const ActivityChoices& choices, const std::filesystem::path& path) {
  return choices.is_shared && choices.is_shared(normalize_program_path(path), ProgramIdentity{}, {});
}

// Greatest by (started_at, pid): a start time beats none, the later wins,
// then the greater pid.
bool started_before(const RunningProcess& a, const RunningProcess& b) {
  if (a.started_at.has_value() != b.started_at.has_value()) return !a.started_at.has_value();
  if (a.started_at != b.started_at) return *a.started_at < *b.started_at;
  return a.pid < b.pid;
}

}  // namespace

std::optional<DetectedProgram> detect_current_program(InstalledCatalog& catalog, const ActivityChoices& choices,
                                                      const DesktopProbe& probe) {
  catalog.refresh();
  SnapshotRules rules;
  rules.frame_host_any_case = true;
  rules.also_eligible = [&](const std::filesystem::path& path) { return user_shared(choices, path); };
  const DesktopSnapshot snapshot = probe.take_desktop_snapshot(rules);
  const auto known_or_shared = [&](const RunningProcess& process) {
    return catalog.lookup(process.image_path).identity.kind != ProgramKind::Absent ||
           user_shared(choices, process.image_path);
  };

  std::optional<RunningProcess> pick;
  if (snapshot.foreground && known_or_shared(*snapshot.foreground)) pick = snapshot.foreground;

  // Earlier picks that still run, without the new pick; it goes last.
  std::erase_if(catalog.recent_foreground, [&](const RunningProcess& recent) {
    if (pick && same_process(recent, *pick)) return true;
    return std::ranges::none_of(snapshot.processes,
                                [&](const RunningProcess& running) { return same_process(recent, running); });
  });
  if (pick) catalog.recent_foreground.push_back(*pick);

  if (!pick) {
    for (const RunningProcess& recent : catalog.recent_foreground | std::views::reverse) {
      if (known_or_shared(recent)) {
        pick = recent;
        break;
      }
    }
  }
  if (!pick) {
    const auto shared_by_path = [&](std::string_view key) {
      return choices.is_shared && choices.is_shared(key, ProgramIdentity{}, {});
    };
    for (const RunningProcess& process : snapshot.processes) {
      if (!is_candidate_process(process, shared_by_path, snapshot.windowed_pids, catalog)) continue;
      if (!pick || started_before(*pick, process)) pick = process;
    }
  }
  if (!pick) return std::nullopt;

  const std::string key = normalize_program_path(pick->image_path);
  const CatalogMatch match = catalog.lookup(pick->image_path);
  DetectedProgram detected;
  if (match.identity.kind != ProgramKind::Absent) {
    if (!choices.is_shared || !choices.is_shared(key, match.identity, match.name)) return std::nullopt;
    detected.name = match.name;
    detected.short_name = match.short_name;
    detected.identity = match.identity;
  } else {
    if (!user_shared(choices, pick->image_path) || !choices.chosen_name) return std::nullopt;
    std::optional<std::string> name = choices.chosen_name(key);
    if (!name) return std::nullopt;
    detected.name = std::move(*name);
  }

  if (catalog.icon_cache.size() > k_icon_cache_limit) catalog.icon_cache.clear();
  const auto cached = catalog.icon_cache.find(pick->image_path);
  if (cached != catalog.icon_cache.end()) {
    detected.icon = cached->second;
  } else {
    detected.icon = probe.extract_program_icon(pick->image_path);
    catalog.icon_cache.emplace(pick->image_path, detected.icon);
  }
  detected.started_at = pick->started_at;
  return detected;
}

}  // namespace veska::platform::activity
