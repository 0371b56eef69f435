// The machine's side of the activity manager: the programs running now and
// the program of a picked ".exe". Runs on the background executor.

#include "veska/desktop/chat_preview/settings/program_source.hpp"

#include <system_error>

#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"

namespace veska::desktop::chat_preview::settings {

ProgramSource system_program_source() {
  return ProgramSource{
      // The platform lists no running programs here yet.
      .running = [](ProgramScanState&) { return std::vector<Exclusion>{}; },
      .from_exe = [](ProgramScanState&, const std::filesystem::path& picked) -> std::optional<Exclusion> {
        std::error_code error;
        if (!platform::activity::has_extension(picked, "exe") || !std::filesystem::is_regular_file(picked, error) ||
            error) {
          return std::nullopt;
        }
        return Exclusion{
            .name = platform::activity::display_name_from_exe(picked, platform::activity::system_desktop_probe()),
            .path = platform::activity::normalize_program_path(picked),
            .game_name = std::nullopt,
            .steam_app = std::nullopt,
        };
      },
  };
}

}  // namespace veska::desktop::chat_preview::settings
