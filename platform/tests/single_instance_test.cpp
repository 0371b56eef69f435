/*
 * Holds the single instance in this process and lets later attempts, from a probe program or from
 * threads, find it taken and call its show handler. An acquire ends in one of three ways: an
 * error, an empty optional when another copy holds the instance, or the holder itself. Requests
 * arrive asynchronously, so the handlers count them in an atomic and fulfil a promise that the
 * test waits on.
 */
#include "veska/platform/single_instance.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/testing/busy_cores.hpp"
#include "run_captured.hpp"
#include "temp_folder.hpp"

namespace veska::platform {
namespace {

using launcher::native_text;
using launcher::testing::TempFolder;

std::string probe(std::vector<launcher::NativeString> arguments) {
  const auto captured = launcher::testing::run_captured(VESKA_TEST_INSTANCE_PROBE, arguments,
                                                         std::filesystem::current_path());
  return captured ? captured->output : "failed to start";
}

// Nothing puts the variable back, so a test makes its own RuntimeFolder before it acquires
// anything. Declared first, it also outlives the instance held inside it.
struct RuntimeFolder {
  TempFolder temp;
  RuntimeFolder() { launcher::testing::set_environment("XDG_RUNTIME_DIR", temp.path().string()); }
};

TEST(SingleInstance, ALaterCopyAsksTheFirstToShowItselfUnlessItIsALogonStart) {
  RuntimeFolder runtime;
  auto first = acquire_single_instance(k_single_instance_name, SignalRunning::Yes);
  ASSERT_TRUE(first.has_value() && first->has_value());
  std::atomic<int> requests = 0;
  std::promise<void> shown;
  (*first)->set_show_handler([&] {
    // Only the first request fulfils the promise, because a second set_value would throw; further
    // ones show up in the count.
    if (++requests == 1) shown.set_value();
  });

  // The logon start goes first: had it asked, its request would be handled
  // before the later one, which the test waits for.
  EXPECT_EQ(probe({native_text("--autostart")}), "running\n");
  EXPECT_EQ(probe({}), "running\n");
  ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(requests.load(), 1);

  struct stat info {};
  ASSERT_EQ(::lstat((runtime.temp.path() / "veska").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // Giving up the instance frees the name, so the next probe becomes the first copy.
  first->reset();
  EXPECT_EQ(probe({}), "first\n");
}

TEST(SingleInstance, ARequestBeforeTheHandlerIsKeptForIt) {
  RuntimeFolder runtime;
  auto first = acquire_single_instance(k_single_instance_name, SignalRunning::Yes);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(probe({}), "running\n");
  // The request may still be on its way; the handler gets it either way, once.
  std::promise<void> shown;
  std::atomic<int> requests = 0;
  (*first)->set_show_handler([&] {
    if (++requests == 1) shown.set_value();
  });
  ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(requests.load(), 1);
}

TEST(SingleInstance, RefusesARuntimeFolderThatIsALink) {
  RuntimeFolder runtime;
  TempFolder elsewhere;
  // The link leads to a real, existing folder, so the refusal is about the link itself and not a
  // missing target.
  std::filesystem::create_directory_symlink(elsewhere.path(), runtime.temp.path() / "veska");
  const auto result = acquire_single_instance(k_single_instance_name, SignalRunning::Yes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::permission_denied);
}

}  // namespace
}  // namespace veska::platform

namespace veska::platform {
namespace {

TEST(SingleInstanceStress, EveryRequestFromManyThreadsReachesTheHandlerOnceWhileItIsReplaced) {
  RuntimeFolder runtime;
  auto first = acquire_single_instance(k_single_instance_name, SignalRunning::Yes);
  ASSERT_TRUE(first.has_value() && first->has_value());
  constexpr int k_threads = 4;
  constexpr int k_requests = 50;
  std::atomic<int> delivered = 0;
  std::promise<void> all;
  const auto handler = [&] {
    // 4 threads with 50 requests each make 200, and only the 200th fulfils the promise. A lost
    // request leaves the count at 199 and the wait times out.
    if (++delivered == k_threads * k_requests) all.set_value();
  };
  (*first)->set_show_handler(handler);
  {
    veska::testing::BusyCores busy;
    std::vector<std::thread> senders;
    for (int t = 0; t < k_threads; ++t) {
      senders.emplace_back([] {
        for (int i = 0; i < k_requests; ++i) {
          const auto later = acquire_single_instance(k_single_instance_name, SignalRunning::Yes);
          // The instance is held throughout, so each attempt has to succeed with an empty
          // optional.
          EXPECT_TRUE(later.has_value() && !later->has_value());
        }
      });
    }
    // The handler is replaced while requests arrive; none may be lost or doubled.
    for (int i = 0; i < 200; ++i) (*first)->set_show_handler(handler);
    for (auto& sender : senders) sender.join();
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(delivered.load(), k_threads * k_requests);
}

}  // namespace
}  // namespace veska::platform
