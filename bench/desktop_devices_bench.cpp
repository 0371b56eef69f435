// Page 10's signed-in devices list:
//   BM_ApplySessionsPages: ten pages of 100 sessions folded into the list
//     (de-duplicated, current first, newest first), 1,000 entries at the
//     end; target at most 1 ms.
//   BM_DevicesPageBuild: the page's element tree for 500 sessions, one of
//     them with its confirmation open; target at most 1 ms.
//   BM_ProgramFilter: the activity manager's list of 1,000 programs (games,
//     plain programs and stored choices) filtered and sorted for one
//     keystroke of the search; target at most 0.5 ms.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_ids.hpp"
#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"

namespace {

using veska::client_core::session::SessionEntry;
using veska::client_core::session::SessionPage;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
namespace settings = veska::desktop::chat_preview::settings;

/// `count` sessions from number `first` on, signed in a second apart in a scrambled order.
std::vector<SessionEntry> sessions(std::size_t first, std::size_t count) {
  std::vector<SessionEntry> made;
  for (std::size_t n = first; n < first + count; ++n) {
    made.push_back({.session_id = veska::desktop_bench::numbered(static_cast<std::uint32_t>(1000 + n)),
                    .device = "Устройство " + std::to_string(n),
                    .created_at = static_cast<std::int64_t>(1'770'000'000 + (n * 7919) % 100'000),
                    .expires_at = 0,
                    .is_current = false});
  }
  return made;
}

void BM_ApplySessionsPages(benchmark::State& state) {
  std::vector<SessionPage> pages;
  for (std::size_t p = 0; p < 10; ++p) pages.push_back({.sessions = sessions(p * 100, 100), .next = std::nullopt});
  const auto own = veska::desktop_bench::numbered(1000 + 500);
  for (auto _ : state) {
    settings::DevicesState devices;
    for (std::size_t p = 0; p < pages.size(); ++p) settings::merge_sessions_page(devices, pages[p], p > 0, own);
    benchmark::DoNotOptimize(devices.entries.data());
  }
}
BENCHMARK(BM_ApplySessionsPages)->Unit(benchmark::kMicrosecond);

void BM_DevicesPageBuild(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  settings::DevicesState devices;
  const auto own = veska::desktop_bench::numbered(1000);
  settings::merge_sessions_page(devices, {.sessions = sessions(0, 500), .next = veska::desktop_bench::numbered(9)},
                                false, own);
  devices.device_session_to_end = devices.entries[250].session_id;
  const auto clock = veska::desktop::chat_preview::LocalClock::fixed({}, "Europe/Moscow");
  for (auto _ : state) {
    bench.app->update_entity(bench.view, [&](ChatPreview&, ViewContext& cx) {
      auto page = settings::render_devices_list(devices, own, *clock, cx);
      benchmark::DoNotOptimize(&page);
    });
  }
}
BENCHMARK(BM_DevicesPageBuild)->Unit(benchmark::kMicrosecond);

void BM_ProgramFilter(benchmark::State& state) {
  veska::desktop::Exclusions exclusions;
  std::map<std::string, veska::desktop::Exclusion> running;
  for (std::size_t n = 0; n < 1000; ++n) {
    const std::string path = "C:\\Games\\Программа " + std::to_string(n) + "\\app" + std::to_string(n) + ".exe";
    veska::desktop::Exclusion program{.name = "Программа " + std::to_string(n), .path = path, .game_name = std::nullopt,
                                      .steam_app = std::nullopt};
    if (n % 3 == 0) {
      program.name = "Game " + std::to_string(n);
      program.game_name = "game " + std::to_string(n);
      program.steam_app = static_cast<std::uint32_t>(n);
    }
    if (n % 10 == 0) {
      exclusions.programs.emplace(veska::desktop::program_key(program),
                                  veska::desktop::ProgramChoice{.program = program, .share = true, .added = true});
    } else {
      running.emplace(veska::desktop::program_key(program), std::move(program));
    }
  }
  for (auto _ : state) {
    auto matches = settings::filter_programs(exclusions, running, " ПРОГРАММА 1");
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_ProgramFilter)->Unit(benchmark::kMicrosecond);

}  // namespace
