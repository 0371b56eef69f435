// The watch interest under load: the interface thread publishes the view's
// interest after every change of the selection (and once more unchanged)
// while a task on the network runtime's workers follows the channel, with
// every core kept busy.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <utility>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace chat_upkeep_stress_test {

using client_core::chat_sync::InterestWatch;
using client_core::message_actions::ForwardThread;

/// What the follower saw: how often it woke and the last open thread.
struct Followed {
  std::size_t wakes = 0;
  std::optional<ForwardThread> last_active;
};

/// Follows the interest until its channel closes.
runtime::Async<Followed> follow_interest(InterestWatch::Receiver receiver) {
  Followed out;
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto changed = receiver.changed();
    const bool more = co_await runtime::wait(changed);
    if (!more) co_return out;
    out.last_active = receiver.get_and_mark_seen().active;
    ++out.wakes;
  }
}

TEST(ChatUpkeepStress, TheWorkersFollowTheLastPublishedInterestAndNoUnchangedOne) {
  const veska::testing::BusyCores busy;
  testing::OnlineFixture fx;
  fx.open(ChatPreview::create_online(fx.setup()));
  constexpr std::size_t k_chats = 8;
  std::optional<InterestWatch::Receiver> receiver;
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.online->session = testing::test_session();
    const protocol::Uuid own = view.online->session->account_id();
    for (std::size_t i = 0; i < k_chats; ++i) {
      protocol::Uuid::Bytes peer{};
      peer[15] = static_cast<std::uint8_t>(i + 1);
      ChatEntry entry;
      entry.direct.emplace();
      entry.direct->first_member = own;
      entry.direct->second_member = protocol::Uuid(peer);
      view.chats.push_back(std::move(entry));
    }
    auto [sender, rx] = InterestWatch::channel(direct_chats::watch_interest(view));
    view.online->chat_sync.start_run().interest.emplace(std::move(sender));
    receiver.emplace(std::move(rx));
  });
  auto follower = fx.online().runtime->spawn(follow_interest(std::move(*receiver)));
  std::mt19937 random(20261218);
  std::size_t changes = 0;
  std::optional<std::size_t> selected;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t next = random() % k_chats;
    if (selected != next) ++changes;
    selected = next;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      view.selected_chat = next;
      direct_chats::publish_watch_interest(view, cx);
      direct_chats::publish_watch_interest(view, cx);
    });
  }
  std::optional<ForwardThread> last;
  fx.update([&](ChatPreview& view, ViewContext&) {
    last = direct_chats::watch_interest(view).active;
    // The run's end closes the channel: the follower ends.
    view.online->chat_sync.reset();
  });
  testing::wait_real([&] { return follower.is_finished(); }, "the follower to see the channel close");
  auto outcome = fx.online().runtime->block_on(runtime::wait(std::move(follower)));
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  const Followed& seen = **outcome;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(seen.last_active, last);
  EXPECT_GE(seen.wakes, 1U);
  EXPECT_LE(seen.wakes, changes);
}

}  // namespace chat_upkeep_stress_test
}  // namespace
}  // namespace veska::desktop::chat_preview
