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

}  // namespace
}  // namespace veska::testing

#endif  // defined(__linux__)
