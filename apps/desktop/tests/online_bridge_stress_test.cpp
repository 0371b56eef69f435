// The bridge's cross-thread path under load: results finish on the runtime's
// workers while the interface thread polls, with every core kept busy.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview {
namespace {

runtime::Async<int> echo(int value) { co_return value; }

TEST(OnlineBridgeStress, EveryResultIsDeliveredOnceOrDroppedAsStale) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cores = std::max(2U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    busy.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  testing::OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  constexpr int k_rounds = 40;
  constexpr int k_per_round = 250;
  for (int round = 0; round < k_rounds; ++round) {
    auto seen = std::make_shared<std::vector<int>>(k_per_round, 0);
    const std::uint64_t handled = fx.online().results_handled;
    // Half the rounds end the session half-way: the earlier half must then be
    // dropped whatever order the workers finish in.
    const bool end_half_way = round % 2 == 1;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      for (int i = 0; i < k_per_round; ++i) {
        if (end_half_way && i == k_per_round / 2) online::return_to_sign_in(view, cx, std::nullopt);
        spawn_background(view, cx, echo(i), [seen](ChatPreview&, int value, ViewContext&) { ++(*seen)[value]; });
      }
    });
    fx.platform->run_until([&] { return fx.online().results_handled == handled + k_per_round; });
    for (int i = 0; i < k_per_round; ++i) {
      const int expected = end_half_way && i < k_per_round / 2 ? 0 : 1;
      ASSERT_EQ((*seen)[i], expected) << "round " << round << ", result " << i;
    }
  }
  stop = true;
  for (auto& thread : busy) thread.join();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
