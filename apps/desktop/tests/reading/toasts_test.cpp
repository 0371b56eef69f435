// The session's desktop notifications: the toast task's tags, groups and
// endings against a fake desktop, the channel's limit, the banners' wait
// for the desktop's permission, and the session end racing many pushes.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/reading/toasts.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::toasts_test {  // Named: unity batches.

using namespace std::chrono_literals;
using notification_banner::InAppNotification;
using reading::Toast;
using reading::ToastBatch;
using reading::ToastChannel;
using testing::FakeDesktop;

// Runs toast tasks on a private runtime with a test clock and a fake desktop. `start` collects the
// task handles and `finish` joins them. Members are destroyed in reverse order of declaration, so
// the handles go before the runtime, and the runtime before this struct's hold on the desktop and
// clock.
struct ToastRun {
  ToastRun() {
    runtime::RuntimeOptions options;
    options.name = "veska-test-toasts";
    // The runtime shares the clock the first tag is taken from, so a test can work out the
    // expected tags itself.
    options.clock = clock;
    rt = std::make_unique<runtime::Runtime>(options);
  }
  /// Starts a task for `group`; its channel's sender.
  ToastChannel::Sender start(std::string group, std::shared_ptr<std::atomic<bool>> live) {
    auto [sender, receiver] = ToastChannel::channel(reading::k_toast_batches);
    tasks.push_back(rt->spawn(reading::run_toast_task(desktop, std::move(group), std::move(receiver), live,
                                                      reading::first_toast_tag(*clock))));
    return sender;
  }
  // Returns void because ASSERT_TRUE leaves the function with a bare return. The caller gives up
  // its sender first, since a task keeps waiting on a channel that can still deliver.
  void finish() {
    for (auto& task : tasks) ASSERT_TRUE(rt->block_on(runtime::wait(std::move(task))).has_value());
    tasks.clear();
  }
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::unique_ptr<runtime::Runtime> rt;
  std::vector<runtime::JoinHandle<void>> tasks;
};

TEST(ToastTask, TagsCountUpFromTheClockAndTheSeventeenthBatchIsDropped) {
  ToastRun run;
  const auto start_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(run.clock->system_now().time_since_epoch()).count());
  auto live = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = ToastChannel::channel(reading::k_toast_batches);
  for (std::size_t i = 0; i < reading::k_toast_batches; ++i) {
    // No task is receiving yet, so these sends fill the channel to exactly its capacity and the
    // next one must fail.
    ASSERT_TRUE(sender.try_send(ToastBatch{Toast{"t" + std::to_string(i), "b"}}).has_value());
  }
  EXPECT_EQ(sender.try_send(ToastBatch{Toast{"lost", "b"}}).error(), runtime::TrySendError::Full);
  auto task = run.rt->spawn(
      reading::run_toast_task(run.desktop, "acc", std::move(receiver), live, reading::first_toast_tag(*run.clock)));
  { auto closing = std::move(sender); }
  ASSERT_TRUE(run.rt->block_on(runtime::wait(std::move(task))).has_value());
  const auto listed = run.desktop->listed();
  ASSERT_EQ(listed.size(), reading::k_toast_batches);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // The start time in milliseconds is shifted by ten bits, which leaves the low bits for
    // counting. At 1000 ms the base is 1024000, and the first toast is listed as 1024001. Each
    // batch here holds one toast, so i counts both batches and tags.
    EXPECT_EQ(listed[i].tag, (start_ms << 10U) + i + 1);
    EXPECT_EQ(listed[i].group, "acc");
    EXPECT_EQ(listed[i].title, "t" + std::to_string(i));
  }
  // A new session's end leaves its entries listed.
  EXPECT_TRUE(run.desktop->removed().empty());
}

TEST(ToastTask, SigningOutDropsWhatWaitsAndRemovesTheGroupOnce) {
  ToastRun run;
  auto live = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = ToastChannel::channel(reading::k_toast_batches);
  ASSERT_TRUE(sender.try_send(ToastBatch{Toast{"waits", "b"}}).has_value());
  // The flag falls before the task is spawned, so the batch is certain to be still waiting when
  // the task first looks at it.
  live->store(false);
  auto task = run.rt->spawn(
      reading::run_toast_task(run.desktop, "acc", std::move(receiver), live, reading::first_toast_tag(*run.clock)));
  { auto closing = std::move(sender); }
  ASSERT_TRUE(run.rt->block_on(runtime::wait(std::move(task))).has_value());
  EXPECT_TRUE(run.desktop->listed().empty());
  // Comparing the whole list also proves the count: one removal, made even though this session
  // listed nothing.
  EXPECT_EQ(run.desktop->removed(), std::vector<std::string>{"acc"});
}

// Keeps the cores busy while a producer thread pushes and the main thread ends the session, so the
// flag falls at a different point of the pushing in each round.
TEST(ToastTaskStress, PushesRacingTheSessionEndShowNothingAfterAndRemoveOnce) {
  veska::testing::BusyCores busy;
  for (int round = 0; round < 5; ++round) {
    ToastRun run;
    auto live = std::make_shared<std::atomic<bool>>(true);
    // Held in an optional so that the test can destroy the sender, and so close the channel, at a
    // moment it chooses.
    auto sender = std::make_optional(run.start("acc", live));
    std::atomic<std::size_t> shown_at_end{0};
    std::thread producer([&] {
      // The result is ignored because a full channel is expected when the producer outruns the
      // task.
      for (int i = 0; i < 500; ++i) (void)sender->try_send(ToastBatch{Toast{"t", std::to_string(i)}});
    });
    // Waits 0, 200, 400, 600 and 800 microseconds over the five rounds.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    live->store(false);
    // Counted after the flag has fallen, so at most one show already under way can be missing from
    // this number.
    shown_at_end = run.desktop->listed().size();
    // The producer uses the sender by reference, so it must be finished before the sender is
    // reset.
    producer.join();
    sender.reset();
    run.finish();
    // A batch whose show had started when the flag fell may still land.
    EXPECT_LE(run.desktop->listed().size(), shown_at_end.load() + 1) << "round " << round;
    EXPECT_EQ(run.desktop->removed(), std::vector<std::string>{"acc"}) << "round " << round;
  }
}

// An online view wired to a fake desktop, with the test holding the receiving end of the toast
// channel. No task drains it, so handed-over batches stay there until `toasts` reads them.
struct BannerView {
  BannerView() {
    fx.open(ChatPreview::create_online(fx.setup()));
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.main_window = quirn::WindowId{41};
      view.desktop_integration = desktop;
      // The callback keeps a pointer to this object, so a BannerView must stay where it was built.
      view.play_chime = [this](std::uint8_t, float level) { chimes.push_back(level); };
      auto [sender, receiver] = ToastChannel::channel(reading::k_toast_batches);
      view.toast_sender.emplace(std::move(sender));
      batches.emplace(std::move(receiver));
    });
  }
  InAppNotification record(std::uint8_t kind, std::string title) {
    InAppNotification out;
    out.kind = kind;
    out.target.id = ++next_target;
    out.title = std::move(title);
    out.body = "текст";
    return out;
  }
  // The queue may not exist yet, which counts as no banners.
  std::size_t banners() const {
    return fx.read().banner_queue ? fx.app->read(*fx.read().banner_queue).items.size() : 0;
  }
  // Empties the channel, so a second call returns only what was sent after the first.
  std::vector<ToastBatch> toasts() {
    std::vector<ToastBatch> out;
    while (auto batch = batches->try_recv()) out.push_back(std::move(*batch));
    return out;
  }
  testing::OnlineFixture fx;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::optional<ToastChannel::Receiver> batches;
  std::vector<float> chimes;
  std::uint64_t next_target = 0;
};

TEST(BannerPush, ThreeItemsOneChimeAndTheirToasts) {
  BannerView b;
  b.fx.update([&](ChatPreview& view, ViewContext& cx) {
    notification_banner::push_notification_banner(view, {b.record(0, "a"), b.record(0, "b"), b.record(4, "local")},
                                                  true, 0.5F, 0, cx);
  });
  // The desktop's answer arrives as later work; the results can be checked only once that has run.
  b.fx.platform->run_until_idle();
  EXPECT_EQ(b.banners(), 3U);
  EXPECT_EQ(b.chimes, std::vector<float>{0.5F});
  const auto toasts = b.toasts();
  ASSERT_EQ(toasts.size(), 1U);
  // The two kind 0 records travel as one batch in their order, while the kind 4 record gets a
  // banner but no toast.
  EXPECT_EQ(toasts[0], (ToastBatch{Toast{"a", "текст"}, Toast{"b", "текст"}}));
}

// A click in the desktop's list names a tag: the interface numbers what it
// hands over exactly as the task then tags it, across a batch the full
// channel dropped and a local notice that is no toast.
TEST(BannerPush, TheInterfaceKnowsTheTagEachToastIsListedUnder) {
  BannerView b;
  b.fx.update([&](ChatPreview& view, ViewContext&) {
    view.toast_group = "acc";
    view.toast_tag = 4096;
    // Leaves exactly one free place in the channel.
    for (std::size_t i = 0; i + 1 < reading::k_toast_batches; ++i) {
      (void)view.toast_sender->try_send(ToastBatch{Toast{"filler", "b"}});
    }
    // The fillers bypassed `hand_off_toasts`, so their tags are counted by hand.
    view.toast_tag += reading::k_toast_batches - 1;
    notification_banner::hand_off_toasts(view, {b.record(0, "a"), b.record(4, "local"), b.record(2, "b")});
    notification_banner::hand_off_toasts(view, {b.record(0, "dropped")});
    // Only accepted toasts advance the tag. With a capacity of 4, three fillers reach 4099, "a"
    // takes 4100 and "b" 4101, which is 4096 + 4 + 1; the dropped batch adds nothing.
    EXPECT_EQ(view.toast_tag, 4096 + reading::k_toast_batches + 1);
  });
  ToastRun run;
  auto live = std::make_shared<std::atomic<bool>>(true);
  // Starts from the same 4096 as the view, without which the two counts could not agree.
  auto task = run.rt->spawn(reading::run_toast_task(run.desktop, "acc", std::move(*b.batches), live, 4096));
  // Closes the channel, which lets the task end once it has shown what is queued.
  b.fx.update([&](ChatPreview& view, ViewContext&) { view.toast_sender.reset(); });
  ASSERT_TRUE(run.rt->block_on(runtime::wait(std::move(task))).has_value());
  const auto listed = run.desktop->listed();
  const auto& kept = b.fx.read().listed_toasts;
  ASSERT_EQ(listed.size(), reading::k_toast_batches + 1);
  ASSERT_EQ(kept.size(), 2U);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The fillers come first in the list, so the last two entries are the ones the view kept.
    const auto& shown = listed[listed.size() - 2 + i];
    EXPECT_EQ(kept[i].first, shown.tag);
    EXPECT_EQ(kept[i].second->title, shown.title);
  }
  EXPECT_EQ(kept[1].second->kind, 2);
}

TEST(BannerPush, DoNotDisturbHoldsBackTheToastTheBannerAndTheChime) {
  BannerView b;
  b.desktop->enabled = false;
  b.fx.update([&](ChatPreview& view, ViewContext& cx) {
    notification_banner::push_notification_banner(view, {b.record(0, "a")}, true, 0.5F, 0, cx);
  });
  b.fx.platform->run_until_idle();
  EXPECT_EQ(b.banners(), 0U);
  EXPECT_TRUE(b.chimes.empty());
  EXPECT_TRUE(b.toasts().empty());
}

TEST(BannerPush, BeforeTheFirstFrameNothingAtAllAndTheTestNoticeMakesNoToast) {
  BannerView b;
  b.fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.main_window.reset();
    notification_banner::push_notification_banner(view, {b.record(0, "a")}, true, 0.5F, 0, cx);
  });
  b.fx.platform->run_until_idle();
  EXPECT_EQ(b.banners(), 0U);
  EXPECT_TRUE(b.toasts().empty());
  b.fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.main_window = quirn::WindowId{41};
    notification_banner::send_test_notification(view, cx);
  });
  b.fx.platform->run_until_idle();
  // One banner, not two: the push made without a main window was discarded rather than held until
  // a window existed.
  EXPECT_EQ(b.banners(), 1U);
  EXPECT_TRUE(b.toasts().empty());
}

TEST(BannerPush, AnAnswerAfterTheSessionEndedShowsNothing) {
  BannerView b;
  b.fx.update([&](ChatPreview& view, ViewContext& cx) {
    notification_banner::push_notification_banner(view, {b.record(0, "a")}, true, 0.5F, 0, cx);
    // The session ends before the desktop's answer is in: the queue is cleared.
    online::return_to_sign_in(view, cx, std::nullopt);
    // Ending the session drops the sender, so later pushes have no channel to put a toast in.
    EXPECT_FALSE(view.toast_sender.has_value());
    notification_banner::push_notification_banner(view, {b.record(0, "b")}, false, 0.5F, 0, cx);
  });
  b.fx.platform->run_until_idle();
  // The push made after the end shows its banner, without a toast; the
  // one whose answer came after the end shows neither.
  EXPECT_EQ(b.banners(), 1U);
  EXPECT_TRUE(b.toasts().empty());
}

}  // namespace veska::desktop::chat_preview::toasts_test
