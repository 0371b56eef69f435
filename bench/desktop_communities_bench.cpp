// The community list on the online root view (headless platform, test clock):
//   BM_ApplyCommunityList: one unchanged refresh result of 1,000 listed
//     communities applied by `apply_community_list` (the change check, the
//     upserts, the hidden and pin-key passes) with 200 pin keys held; target
//     at most 0.5 ms on one core. Building the result is left out of the timing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace {

using veska::client_core::communities::Guild;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::CommunityEntry;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop::chat_preview::communities::CommunityListResult;
using veska::desktop_bench::numbered;

std::vector<Guild> listing(std::size_t count) {
  std::vector<Guild> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    Guild guild;
    guild.id = numbered(100'000 + n);
    guild.owner_id = numbered(1);
    guild.revision = veska::protocol::Position::create(3).value();
    guild.profile.name = "Сервер " + std::to_string(n);
    guild.summary = veska::client_core::communities::GuildSummary{12, 4, 0, std::nullopt};
    out.push_back(std::move(guild));
  }
  return out;
}

void BM_ApplyCommunityList(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const std::vector<Guild> listed = listing(1000);
  const auto apply = [&](ChatPreview& view, ViewContext& cx) {
    CommunityListResult result;
    result.list = listed;
    view.online->community_refresh_pending = true;
    view.apply_community_list(std::move(result), view.online->communities_epoch,
                              view.online->community_refresh_generation, cx);
  };
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    view.online->session = veska::desktop_bench::signed_in_session();
    view.online->community_session = view.online->session;
    for (std::size_t n = 0; n < 200; ++n) view.pinned_items.push_back("guild:" + numbered(100'000 + n * 5).to_string());
    // The first listing creates the entries; their details count as loaded
    // so the measured passes start no loads.
    for (CommunityEntry& entry : view.communities) entry.details_loaded = true;
    apply(view, cx);
    for (CommunityEntry& entry : view.communities) {
      entry.details_loaded = true;
      entry.details_loading = false;
      entry.loaded_revision = entry.revision;
      entry.notification_cursor = entry.revision;
    }
  });
  for (auto _ : state) {
    state.PauseTiming();
    CommunityListResult result;
    result.list = listed;
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      view.online->community_refresh_pending = true;
      view.apply_community_list(std::move(result), view.online->communities_epoch,
                                view.online->community_refresh_generation, cx);
    });
  }
  benchmark::DoNotOptimize(bench.app->read(bench.view).communities.size());
}
BENCHMARK(BM_ApplyCommunityList)->Unit(benchmark::kMicrosecond);

}  // namespace
