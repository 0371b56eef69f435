// The client program's interface side: the background-result bridge.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace {

using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::ViewContext;

veska::runtime::Async<int> ready_value(int value) { co_return value; }

// 10,000 ready operations started in one update, then every result delivered
// through the bridge on the headless platform. The counter is the interface
// thread's processor time per result (the spawn on the runtime, the interface
// task and the update of the view); the Time column is the wall time of all
// 10,000, runtime workers included.
void BM_BridgeRoundTrip(benchmark::State& state) {
  constexpr int k_operations = 10'000;
  veska::desktop_bench::OnlineBenchView bench;
  const auto& platform = bench.platform;
  const auto& app = bench.app;
  const auto& view = bench.view;
  auto delivered = std::make_shared<std::size_t>(0);
  for (auto _ : state) {
    *delivered = 0;
    app->update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      for (int i = 0; i < k_operations; ++i) {
        veska::desktop::chat_preview::spawn_background(
            preview, cx, ready_value(i), [delivered](ChatPreview&, int, ViewContext&) { ++*delivered; });
      }
    });
    platform->run_until([&] { return *delivered == k_operations; });
  }
  state.SetItemsProcessed(state.iterations() * k_operations);
  state.counters["interface_us_per_result"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * k_operations,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond);

// One new local example password hashed with the parameters of every new
// account (Argon2id, 19456 KiB, 2 passes, 1 lane): the time the form shows
// busy after a profile step with a password. Target: at most 150 ms on one core.
void BM_LocalPasswordHash(benchmark::State& state) {
  for (auto _ : state) {
    auto phc = veska::desktop::chat_preview::account_preview::model::hash_local_password("correct horse battery");
    benchmark::DoNotOptimize(phc);
  }
}
BENCHMARK(BM_LocalPasswordHash)->Unit(benchmark::kMillisecond);

}  // namespace
