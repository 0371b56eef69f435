// Chat-sync updates under load: a transport on the network runtime pushes
// 2,000 updates, each computed for the interest it read last, while the
// interface republishes its interest at random; every core is kept busy.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace chat_sync_updates_stress_test {

using client_core::chat_sync::InterestWatch;
using client_core::chat_sync::SyncInterest;
using client_core::chat_sync::UpdateChannel;

constexpr std::int64_t k_updates = 2'000;
/// The interface stops republishing once this many updates arrived, so the
/// last ones are computed for the interest that stays.
constexpr std::int64_t k_quiet_after = 1'900;

/// Sends the numbered updates, each for the interest the transport sees now.
runtime::Async<bool> push_updates(UpdateChannel::Sender sender, InterestWatch::Receiver interest) {
  for (std::int64_t i = 1; i <= k_updates; ++i) {
    client_core::chat_sync::UiUpdate update;
    update.version.changes = i;
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto send = sender.send(ChatSyncUpdate{interest.get_and_mark_seen(), update});
    auto sent = co_await runtime::wait(send);
    if (!sent) co_return false;
  }
  co_return true;
}

TEST(ChatSyncUpdatesStress, NoUpdateOfASupersededInterestIsAppliedAndTheViewEndsAtTheLast) {
  const veska::testing::BusyCores busy;
  testing::OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  std::optional<InterestWatch::Receiver> transport_side;
  std::uint64_t generation = 0;
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.online->session = testing::test_session();
    auto [sender, receiver] = InterestWatch::channel(direct_chats::watch_interest(view));
    view.online->chat_sync.start_run().interest.emplace(std::move(sender));
    generation = view.online->chat_sync.generation();
    transport_side.emplace(std::move(receiver));
  });
  auto [tx, rx] = UpdateChannel::channel(client_core::chat_sync::k_update_capacity);
  auto producer = fx.online().runtime->spawn(push_updates(std::move(tx), std::move(*transport_side)));

  std::mt19937 random(7);
  std::int64_t received = 0;
  std::int64_t applied = 0;
  std::int64_t superseded_applied = 0;
  std::uint64_t republished = 0;
  quirn::Task<void> loop = fx.app->foreground_executor().spawn(receive_chat_sync_updates(
      std::move(rx), generation, fx.view->downgrade(), fx.app->to_async(),
      [](const ChatPreview& view) -> std::optional<std::uint64_t> { return view.online->chat_sync.generation(); },
      [&](ChatPreview& view, ChatSyncUpdate item, std::uint64_t run_generation, ViewContext& cx) {
        ChatSyncRun& run = *view.online->chat_sync.run();
        const bool current = run.interest->get() == item.interest;
        const std::int64_t changes = item.result->version.changes;
        message_tools::server::apply_chat_sync_update(view, std::move(item), run_generation, cx);
        const bool took = run.last_snapshot && run.last_snapshot->changes == changes;
        if (took) ++applied;
        if (took && !current) ++superseded_applied;
        // Now and then the interface publishes another interest.
        if (++received < k_quiet_after && random() % 3 == 0) {
          SyncInterest next = run.interest->get();
          protocol::Uuid::Bytes bytes{};
          ++republished;
          bytes[14] = static_cast<std::uint8_t>(republished >> 8);
          bytes[15] = static_cast<std::uint8_t>(republished);
          next.profiles.assign(1, protocol::Uuid(bytes));
          run.interest->send(std::move(next));
        }
      }));
  fx.platform->run_until([&] { return loop.is_finished(); });
  testing::wait_real([&] { return producer.is_finished(); }, "the transport's end");
  EXPECT_EQ(received, k_updates);
  EXPECT_EQ(superseded_applied, 0);
  EXPECT_GT(republished, 100U);
  EXPECT_LT(applied, k_updates);
  const ChatSyncRun* run = fx.online().chat_sync.run();
  ASSERT_TRUE(run->last_snapshot.has_value());
  EXPECT_EQ(run->last_snapshot->changes, k_updates);
}

}  // namespace chat_sync_updates_stress_test
}  // namespace
}  // namespace veska::desktop::chat_preview
