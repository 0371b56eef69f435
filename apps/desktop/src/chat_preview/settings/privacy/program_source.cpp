// The machine's side of the activity manager: the programs running now and
// the program of a picked ".exe", through the platform's activity detection.
// Runs on the background executor.

#include "veska/desktop/chat_preview/settings/program_source.hpp"

#include <memory>
#include <utility>

#include "veska/platform/activity/installed_catalog.hpp"
#include "veska/platform/activity/program_records.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

Exclusion exclusion_of(platform::activity::ProgramRecord record) {
  return Exclusion{.name = std::move(record.name),
                   .path = std::move(record.path),
                   .game_name = std::move(record.game_name),
                   .steam_app = record.steam_app};
}

/// The scan state's catalog, made by the first call that needs it, so one
/// opening of the manager reads the installed games once.
platform::activity::InstalledCatalog& catalog_of(ProgramScanState& state) {
  if (!state.catalog) state.catalog = std::make_shared<platform::activity::InstalledCatalog>();
  return *state.catalog;
}

}  // namespace

ProgramSource system_program_source() {
  return ProgramSource{
      .running =
          [](ProgramScanState& state) {
            std::vector<Exclusion> programs;
            for (platform::activity::ProgramRecord& record :
                 platform::activity::list_running_programs(catalog_of(state))) {
              if (programs.size() == k_max_running_programs) break;
              programs.push_back(exclusion_of(std::move(record)));
            }
            return programs;
          },
      .from_exe = [](ProgramScanState& state, const std::filesystem::path& picked) -> std::optional<Exclusion> {
        auto record = platform::activity::program_choice_from_exe(catalog_of(state), picked);
        if (!record) return std::nullopt;
        return exclusion_of(std::move(*record));
      },
  };
}

}  // namespace veska::desktop::chat_preview::settings
