// The session results' cross-thread path under load: an interface-thread task
// that waits for a network job (as the vault's save does) hands its flag to a
// network-runtime task (as the save wait does), whose result comes back to
// the view, with every core kept busy.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/resume.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {

runtime::Async<bool> network_flag(bool flag) { co_return flag; }

quirn::Task<bool> interface_flag(runtime::JoinHandle<bool> job) {
  auto outcome = co_await job;
  co_return outcome && *outcome;
}

struct Relayed {
  int index = 0;
  bool flag = false;
};

runtime::Async<Relayed> relay(runtime::JoinHandle<bool> handle, int index) {
  auto outcome = co_await runtime::wait(std::move(handle));
  co_return Relayed{index, outcome && *outcome};
}

TEST(SessionResultsStress, EveryInterfaceFlagReachesTheNetworkSideOnce) {
  veska::testing::BusyCores busy;
  testing::OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  constexpr int k_rounds = 30;
  constexpr int k_per_round = 200;
  for (int round = 0; round < k_rounds; ++round) {
    auto seen = std::make_shared<std::vector<int>>(k_per_round, 0);
    const std::uint64_t handled = fx.online().results_handled;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      for (int i = 0; i < k_per_round; ++i) {
        const bool flag = (i + round) % 3 != 0;
        auto handle = run_interface_flag(cx, interface_flag(view.online->runtime->spawn(network_flag(flag))));
        spawn_background(view, cx, relay(std::move(handle), i), [seen, flag](ChatPreview&, Relayed result, ViewContext&) {
          // A wrong flag counts far off, so one mix-up shows.
          (*seen)[result.index] += result.flag == flag ? 1 : 100;
        });
      }
    });
    fx.platform->run_until([&] { return fx.online().results_handled == handled + k_per_round; });
    for (int i = 0; i < k_per_round; ++i) ASSERT_EQ((*seen)[i], 1) << "round " << round << ", flag " << i;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
