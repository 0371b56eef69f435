// The frame of native dialogs: the owner's turn, the checks before and after
// the dialog, and the answers a caller sees, with bodies standing in for the
// system's dialogs. Built natively and in the Windows cross build.

#include "veska/windows_backend/native_dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "receiver_wait.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::windows_backend {
namespace {

using Paths = std::vector<std::string>;
using Receiver = runtime::Oneshot<DialogAnswer<Paths>>::Receiver;

using test::wait;

/// What a caller sees, as text: the paths joined by "|", "none" (the user
/// dismissed the dialog), "closed" (no answer at all) or the error.
std::string seen(Receiver& receiver) {
  std::optional<DialogAnswer<Paths>> answer = wait(receiver);
  if (!answer) return "closed";
  if (!answer->has_value()) return answer->error().message();
  if (!answer->value()) return "none";
  std::string out;
  for (const std::string& p : *answer->value()) out += (out.empty() ? "" : "|") + p;
  return out;
}

/// A body that stays "open" until it is told to answer or its cancellation
/// says it is no longer wanted (what the system dialog's timer does).
struct HeldDialog {
  std::atomic<bool> opened = false;
  std::atomic<bool> release = false;
  std::atomic<int> shown = 0;
  DialogBody<Paths> body(Paths answer) {
    return [this, answer](const DialogCancellation& cancellation) -> DialogAnswer<Paths> {
      ++shown;
      opened = true;
      // The system dialog's thread looks at its cancellation now and then too.
      while (!release && !cancellation.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (release) return answer;
      return std::nullopt;  // closed as if the user cancelled it
    };
  }
  void wait_open() const {
    test::wait_until([this] { return opened.load(); }, "the dialog is open");
  }
};

TEST(NativeDialog, AnAnsweredDialogHandsItsAnswerOn) {
  auto owner = std::make_shared<DialogOwner>(7);
  HeldDialog dialog;
  Receiver receiver = start_native_dialog<Paths>(owner, dialog.body({"C:\\a.txt", "C:\\b.txt"}), detached_thread_starter());
  dialog.wait_open();
  dialog.release = true;
  EXPECT_EQ(seen(receiver), "C:\\a.txt|C:\\b.txt");
}

TEST(NativeDialog, TheOwnerClosingBeforeOrDuringTheDialogIsReportedAndAFailedThreadGivesItsError) {
  struct Case {
    const char* name;
    bool closed_before;
    bool close_while_open;
    bool thread_fails;
    std::string error;
    int shown;
  };
  for (const Case& c : {Case{"closed before", true, false, false, "dialog owner has closed", 0},
                        Case{"closed while open", false, true, false, "dialog cancelled", 1},
                        Case{"no thread", false, false, true, "no threads left", 0}}) {
    auto owner = std::make_shared<DialogOwner>(7);
    if (c.closed_before) owner->mark_closed();
    HeldDialog dialog;
    DialogThreadStarter starter = detached_thread_starter();
    if (c.thread_fails) {
      starter = [](std::string, std::move_only_function<void()>) -> std::expected<void, quirn::Error> {
        return std::unexpected(quirn::Error("no threads left"));
      };
    }
    Receiver receiver = start_native_dialog<Paths>(owner, dialog.body({"x"}), starter);
    if (c.close_while_open) {
      dialog.wait_open();
      owner->mark_closed();
    }
    EXPECT_EQ(seen(receiver), c.error) << c.name;
    EXPECT_EQ(dialog.shown, c.shown) << c.name;
  }
}

TEST(NativeDialog, AnOwnersSecondDialogWaitsForTheFirstAndOneDroppedWhileWaitingIsNeverShown) {
  auto owner = std::make_shared<DialogOwner>(7);
  HeldDialog first, second, third;
  Receiver a = start_native_dialog<Paths>(owner, first.body({"1"}), detached_thread_starter());
  first.wait_open();
  Receiver b = start_native_dialog<Paths>(owner, second.body({"2"}), detached_thread_starter());
  std::optional<Receiver> c = start_native_dialog<Paths>(owner, third.body({"3"}), detached_thread_starter());
  c.reset();  // the caller stops waiting while the first is still open
  EXPECT_EQ(second.shown, 0);
  first.release = true;
  EXPECT_EQ(seen(a), "1");
  second.wait_open();
  second.release = true;
  EXPECT_EQ(seen(b), "2");
  // A later dialog still gets its turn, so the dropped one let it go.
  HeldDialog fourth;
  Receiver d = start_native_dialog<Paths>(owner, fourth.body({"4"}), detached_thread_starter());
  fourth.wait_open();
  fourth.release = true;
  EXPECT_EQ(seen(d), "4");
  EXPECT_EQ(third.shown, 0);
}

TEST(NativePrompt, TheIndexGoesOnWhileNoChoiceAnErrorOrAClosedOwnerEndTheReceiverEmpty) {
  struct Case {
    const char* name;
    DialogAnswer<std::size_t> body_answer;
    bool owner_closed;
    std::optional<std::size_t> expected;
  };
  for (Case& c : std::vector<Case>{{"chosen", std::optional<std::size_t>(2), false, 2},
                                   {"dismissed", std::optional<std::size_t>(), false, std::nullopt},
                                   {"failed", std::unexpected(quirn::Error("unable to create task dialog")), false,
                                    std::nullopt},
                                   {"owner closed", std::optional<std::size_t>(0), true, std::nullopt}}) {
    auto owner = std::make_shared<DialogOwner>(9);
    if (c.owner_closed) owner->mark_closed();
    auto answer = c.body_answer;
    quirn::PromptReceiver receiver = start_native_prompt(
        owner, [answer](const DialogCancellation&) { return answer; }, detached_thread_starter());
    EXPECT_EQ(wait(receiver), c.expected) << c.name;
  }
}

// Requests for a few owners while cores are busy: callers drop receivers and
// owners close at arbitrary points. Every kept receiver finishes, and no two
// dialogs of one owner are ever open together.
TEST(NativeDialogStress, RequestsCancelsAndClosingOwnersUnderLoad) {
  testing::BusyCores busy;
  constexpr int k_rounds = 30;
  constexpr int k_owners = 3;
  std::atomic<int> bodies_ended = 0;
  for (int round = 0; round < k_rounds; ++round) {
    std::vector<std::shared_ptr<DialogOwner>> owners;
    std::vector<std::shared_ptr<std::atomic<int>>> open;
    for (int o = 0; o < k_owners; ++o) {
      owners.push_back(std::make_shared<DialogOwner>(static_cast<std::uint64_t>(o + 1)));
      open.push_back(std::make_shared<std::atomic<int>>(0));
    }
    std::vector<Receiver> kept;
    for (int i = 0; i < 12; ++i) {
      const int o = i % k_owners;
      // Owner 0's dialogs go without an owner every other round: those are
      // not serialised, so they are not counted.
      const bool owned = !(o == 0 && round % 2 == 0);
      auto counter = open[static_cast<std::size_t>(o)];
      DialogBody<Paths> body = [counter, owned, i, &bodies_ended](
                                   const DialogCancellation& cancellation) -> DialogAnswer<Paths> {
        if (owned) {
          EXPECT_EQ(counter->fetch_add(1), 0) << "two dialogs of one owner open together";
        }
        for (int tick = 0; tick < 5 * (i % 4) && !cancellation.is_cancelled(); ++tick) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (owned) counter->fetch_sub(1);
        ++bodies_ended;
        return Paths{std::to_string(i)};
      };
      Receiver r = start_native_dialog<Paths>(owned ? owners[static_cast<std::size_t>(o)] : nullptr,
                                              std::move(body), detached_thread_starter());
      if (i % 3 != 1) kept.push_back(std::move(r));  // the others are dropped at once
      if (i == 7) owners[2]->mark_closed();
    }
    for (Receiver& r : kept) {
      std::optional<DialogAnswer<Paths>> answer = wait(r);
      if (answer && !answer->has_value()) {
        const std::string& m = answer->error().message();
        EXPECT_TRUE(m == "dialog cancelled" || m == "dialog owner has closed") << m;
      }
    }
  }
  EXPECT_GT(bodies_ended.load(), 0);
}

// The real starter, looped with works that end at once while cores are busy:
// each start races the new thread's end. Every work runs, and waits on the
// process's mutexes and condition variables keep waking meanwhile (on
// Windows a detached std::thread racing its own exit could close another
// object's handle and leave such a wait asleep for good).
TEST(NativeDialogStress, ThreadsThatEndAtOnceLeaveEveryWaitWorking) {
  testing::BusyCores busy;
  constexpr int k_threads = 400;
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
  };
  auto shared = std::make_shared<Shared>();
  const DialogThreadStarter start = detached_thread_starter();
  for (int i = 0; i < k_threads; ++i) {
    auto started = start("stress", [shared] {
      {
        std::lock_guard lock(shared->mutex);
        ++shared->ended;
      }
      shared->changed.notify_all();
    });
    ASSERT_TRUE(started.has_value()) << started.error().message();
    if (i % 50 == 49) {
      // Every so often the test waits for all started so far.
      std::unique_lock lock(shared->mutex);
      ASSERT_TRUE(shared->changed.wait_for(lock, test::k_wait_limit, [&] { return shared->ended == i + 1; }))
          << shared->ended << " of " << i + 1 << " works ended";
    }
  }
}

}  // namespace
}  // namespace veska::windows_backend
