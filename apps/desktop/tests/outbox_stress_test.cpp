// Enqueues from many threads and from a second process at once, with every
// core kept busy: the session and outbox locks must serialise the
// read-modify-writes so that no message is lost or queued twice.

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "outbox_support.hpp"
#include "run_captured.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop {
namespace {

using namespace testing;

TEST(OutboxStress, HundredEnqueuesFromThreadsAndAnotherProcessAreAllKept) {
  scramble_protection();
  veska::testing::BusyCores busy;
  constexpr int k_rounds = 3;
  constexpr int k_threads = 8;
  constexpr int k_per_thread = 10;
  // The two number ranges meet without overlapping. The threads take t * 10 + i, which runs from 0
  // to 79, and the other process is passed 80 and 20 for the numbers 80 to 99, which makes 100
  // distinct keys.
  constexpr int k_other_process = 100 - k_threads * k_per_thread;
  for (int round = 0; round < k_rounds; ++round) {
    TemporaryFolder temp;
    // A new folder and an id built from the round keep one round's entries out of the next.
    const AccountFilesScope scope{temp.path() / "accounts" / "key", uuid(k_a), queued_key(round)};
    std::thread other([&] {
      const std::vector<launcher::NativeString> arguments = {
          scope.folder.string(), k_a, scope.session_id.to_string(),
          std::to_string(k_threads * k_per_thread), std::to_string(k_other_process)};
      auto run = launcher::testing::run_captured(VESKA_TEST_ACCOUNT_FILES_PROBE, arguments, temp.path());
      ASSERT_TRUE(run.has_value());
      EXPECT_EQ(run->exit_code, 0) << run->output;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
      // `t` is copied because the loop changes it while the thread is already running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < k_per_thread; ++i) {
          auto queued = Mailbox::enqueue(scope, queued_entry(t * k_per_thread + i));
          EXPECT_TRUE(queued.has_value()) << queued.error().message;
        }
      });
    }
    // Both joins come before the load, so the file is read after the last write, and `scope` and
    // `temp` outlive the threads that refer to them.
    for (auto& thread : threads) thread.join();
    other.join();
    const Mailbox box = AccountFiles::load_mailbox(scope).value();
    std::set<int> keys;
    for (int i = 0; i < 100; ++i) {
      const bool found = std::ranges::any_of(box.queue, [&](const Queued& q) { return q.key == queued_key(i); });
      EXPECT_TRUE(found) << "round " << round << ", message " << i;
    }
    // With each number from 0 to 99 found above, a size of exactly 100 leaves no room for a
    // message queued twice.
    EXPECT_EQ(box.queue.size(), 100U);
    // Number 100 is the 101st message, one more than the queue takes.
    auto refused = Mailbox::enqueue(scope, queued_entry(100));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Очередь заполнена. Текст сохранён в поле ввода.");
  }
}

}  // namespace
}  // namespace veska::desktop
