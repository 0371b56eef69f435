// Linux only: the neighbours are forked processes.
#if defined(__linux__)

#include "veska/testing/busy_cores.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace veska::testing {
namespace {

using namespace std::chrono_literals;

// Processes that spin on every core of the machine until killed (or for ten
// seconds at most).
class SpinningNeighbours {
 public:
  explicit SpinningNeighbours(long count) {
    for (long i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(10);
        volatile unsigned long sink = 0;
        for (unsigned long x = 0;; ++x) {
          sink = x;
          static_cast<void>(sink);
        }
      }
      if (pid > 0) m_children.push_back(pid);
    }
  }
  SpinningNeighbours(const SpinningNeighbours&) = delete;
  SpinningNeighbours& operator=(const SpinningNeighbours&) = delete;
  ~SpinningNeighbours() {
    for (const pid_t pid : m_children) kill(pid, SIGKILL);
    for (const pid_t pid : m_children) waitpid(pid, nullptr, 0);
  }
  [[nodiscard]] std::size_t size() const { return m_children.size(); }

 private:
  std::vector<pid_t> m_children;
};

TEST(BusyCores, StandsDownToOneSpinnerWhileOtherProcessesKeepTheCoresBusy) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  ASSERT_GT(cores, 0);
  // Forked before any thread of this process exists.
  SpinningNeighbours neighbours(cores);
  ASSERT_EQ(neighbours.size(), static_cast<std::size_t>(cores));
  BusyCores busy;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (busy.active() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(busy.active(), 1U) << "of " << busy.limit() << " spinners, with " << cores << " spinning neighbours";
}

// A stress case in another process that spins on the same cores holds the
// cores' lock: this one starts spinning only once that one has ended.
TEST(BusyCores, WaitsForAnotherProcessSpinningOnTheSameCores) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      BusyCores held;
      const char byte = 1;
      static_cast<void>(write(ready[1], &byte, 1));
      std::this_thread::sleep_for(800ms);
    }
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  {
    BusyCores busy;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "spun beside the other process's case";
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace veska::testing

#endif  // defined(__linux__)
