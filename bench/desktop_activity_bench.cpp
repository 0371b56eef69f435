// The activity refresh of the signed-in view on the headless platform:
//   BM_ActivityTick: the one-second refresh decision when nothing is due (a
//     request in flight); target at most 1 µs.
//   BM_ApplyActivityOutcome: applying one scope's page of 2,000 people of
//     whom 512 bring a new icon (decoded and cached); target at most 2 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_ids.hpp"
#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/imaging/image.hpp"
#include "veska/protocol/base64.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;
namespace activity = veska::desktop::activity;
namespace message_actions = veska::client_core::message_actions;
using veska::desktop_bench::numbered;

// Puts a session into the view. The outcome benchmark makes a second one with the same helper and
// takes its account key and session id from that.
void sign_in(veska::desktop_bench::OnlineBenchView& bench) {
  bench.app->update_entity(bench.view, [](ChatPreview& v, ViewContext&) {
    v.online->session = veska::desktop_bench::signed_in_session();
  });
}

void BM_ActivityTick(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  sign_in(bench);
  bench.app->update_entity(bench.view, [](ChatPreview& v, ViewContext& cx) {
    // The first refresh runs untimed. The flag is then set by hand, so each timed call finds a
    // request in flight and starts none.
    activity::refresh_peer_activities(v, cx);
    v.activity.in_flight = true;
  });
  for (auto _ : state) {
    bench.app->update_entity(bench.view, [](ChatPreview& v, ViewContext& cx) { activity::refresh_peer_activities(v, cx); });
  }
}
BENCHMARK(BM_ActivityTick);

std::string icon_text(std::uint8_t shade) {
  // All four channels of the 32×32 picture get the same value, alpha included.
  std::vector<std::uint8_t> pixels(32 * 32 * 4, shade);
  auto png = veska::imaging::encode_png(pixels, 32, 32);
  if (!png) std::abort();
  return veska::protocol::encode_base64(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

void BM_ApplyActivityOutcome(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  sign_in(bench);
  const auto session = veska::desktop_bench::signed_in_session();
  std::vector<veska::client_core::dm::DesktopActivityEntry> entries;
  for (std::uint64_t n = 0; n < 2000; ++n) {
    veska::client_core::dm::DesktopActivityEntry entry;
    entry.account_id = numbered(100 + n);
    entry.name = "Программа " + std::to_string(n);
    entry.is_game = n % 2 == 0;
    entry.game_elapsed_seconds = static_cast<std::uint32_t>(n);
    if (n < 512) {
      entry.icon_id = "icon-" + std::to_string(n);
      // The shade is cut to one byte, so n = 256 has the same picture as n = 0. The 512 icons are
      // 256 different pictures under 512 different ids.
      entry.icon_png = icon_text(static_cast<std::uint8_t>(n));
    }
    entries.push_back(std::move(entry));
  }
  for (auto _ : state) {
    // Building the result and resetting the view are left out of the time; only
    // `apply_desktop_activity` is measured.
    state.PauseTiming();
    activity::ActivityResult result;
    message_actions::DesktopActivitySyncResult record;
    // The account and the session id must be those of the scope prepared below, so that the record
    // belongs to it.
    record.account = session->account_key();
    record.session_id = session->identity().session_id;
    // `entries` is copied here because the result is moved into the call, and the next iteration
    // needs the full list again.
    record.people.emplace(entries, std::vector<veska::client_core::dm::AccountPresence>{});
    result.scopes.push_back(std::move(record));
    bench.app->update_entity(bench.view, [&](ChatPreview& v, ViewContext& cx) {
      // Drops what the last iteration applied and sets up one empty scope for the signed-in
      // account. Without this the 512 icons would be new only in the first iteration.
      v.activity.reset({});
      v.activity.session_identity = session->account_key();
      auto& scope = v.activity.scopes.emplace_back(session->account_key(), activity::ScopeActivities{}).second;
      scope.session_id = session->identity().session_id;
      (void)cx;
    });
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& v, ViewContext& cx) {
      activity::apply_desktop_activity(v, std::move(result), cx);
    });
  }
  // Looks at the state that the last iteration left: 2,000 people and 512 cached icons. A run that
  // dropped part of the page is reported as an error instead of as a fast result.
  const auto& scope = bench.app->read(bench.view).activity.scopes.front().second;
  if (scope.peers.size() != 2000 || scope.icons.size() != 512) state.SkipWithError("the page was not applied whole");
}
BENCHMARK(BM_ApplyActivityOutcome)->Unit(benchmark::kMicrosecond);

}  // namespace
