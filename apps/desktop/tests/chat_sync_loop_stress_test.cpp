// The interface loop of chat synchronisation under load: a transport on the
// network runtime's workers pushes updates through the channel of capacity 1
// while the interface thread drains them, with every core kept busy.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::chat_sync::UpdateChannel;

struct StressView {
  static constexpr std::string_view k_type_name = "chat_sync_loop_stress_test::StressView";
  std::uint64_t epoch = 1;
  std::vector<std::int64_t> applied;
};

/// Sends `count` numbered updates, then reports whether every send was taken.
runtime::Async<bool> push_updates(UpdateChannel::Sender sender, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    client_core::chat_sync::UiUpdate update;
    update.version.changes = i;
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto send = sender.send(ChatSyncUpdate{client_core::chat_sync::SyncInterest{}, update});
    auto sent = co_await runtime::wait(send);
    if (!sent) co_return false;
  }
  co_return true;
}

TEST(ChatSyncLoopStress, EveryUpdateArrivesOnceInOrder) {
  const veska::testing::BusyCores busy;
  auto clock = runtime::TestClock::create();
  auto platform = std::make_shared<quirn::TestPlatform>(clock);
  auto app = quirn::App::create(platform);
  runtime::RuntimeOptions options;
  options.name = "veska-test-sync";
  options.clock = clock;
  runtime::Runtime network(std::move(options));
  constexpr int k_rounds = 20;
  constexpr std::int64_t k_per_round = 500;
  for (int round = 0; round < k_rounds; ++round) {
    auto view = app->new_entity<StressView>([](quirn::Context<StressView>&) { return StressView{}; });
    auto [tx, rx] = UpdateChannel::channel(client_core::chat_sync::k_update_capacity);
    auto producer = network.spawn(push_updates(std::move(tx), k_per_round));
    quirn::Task<void> loop = app->foreground_executor().spawn(receive_chat_sync_updates(
        std::move(rx), 1, view.downgrade(), app->to_async(), [](const StressView& v) -> std::optional<std::uint64_t> {
          return v.epoch;
        },
        [](StressView& v, ChatSyncUpdate item, std::uint64_t, quirn::Context<StressView>&) {
          v.applied.push_back(item.result->version.changes);
        }));
    // The loop ends only once the producer has sent everything and gone.
    platform->run_until([&] { return loop.is_finished(); });
    const auto& applied = app->read(view).applied;
    ASSERT_EQ(applied.size(), static_cast<std::size_t>(k_per_round)) << "round " << round;
    for (std::int64_t i = 0; i < k_per_round; ++i) ASSERT_EQ(applied[i], i) << "round " << round;
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
