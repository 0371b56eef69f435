#if defined(__linux__)
// On Linux the neighbours are forked processes.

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

TEST(BusyCores, StandsDownToNoSpinnerWhileOtherProcessesKeepTheCoresBusy) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  ASSERT_GT(cores, 0);
  // Forked before any thread of this process exists.
  SpinningNeighbours neighbours(cores);
  ASSERT_EQ(neighbours.size(), static_cast<std::size_t>(cores));
  BusyCores busy;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (busy.active() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(busy.active(), 0U) << "of " << busy.limit() << " spinners, with " << cores << " spinning neighbours";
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

#elif defined(_WIN32)
// Under Wine the neighbours are copies of this program that spin on every
// core from before their main (VESKA_BUSY_CORES_NEIGHBOUR set).

#include "veska/testing/busy_cores.hpp"

// Before <windows.h>: the loopback kit's tests that share this file's unit
// include Asio, which refuses the older socket header <windows.h> brings.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace veska::testing {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool neighbour = [] {
  if (std::getenv("VESKA_BUSY_CORES_NEIGHBOUR") == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::vector<std::thread> spinners;
  for (unsigned i = 1; i < usable_cores(); ++i) {
    spinners.emplace_back([end] {
      while (std::chrono::steady_clock::now() < end) {
      }
    });
  }
  while (std::chrono::steady_clock::now() < end) {
  }
  ExitProcess(0);
}();

class SpinningNeighbours {
 public:
  explicit SpinningNeighbours(unsigned count) {
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return;
    SetEnvironmentVariableW(L"VESKA_BUSY_CORES_NEIGHBOUR", L"1");
    for (unsigned i = 0; i < count; ++i) {
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process{};
      std::wstring line = L"\"" + std::wstring(program) + L"\" --gtest_list_tests";
      if (CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        m_children.push_back(process.hProcess);
      }
    }
    SetEnvironmentVariableW(L"VESKA_BUSY_CORES_NEIGHBOUR", nullptr);
  }
  SpinningNeighbours(const SpinningNeighbours&) = delete;
  SpinningNeighbours& operator=(const SpinningNeighbours&) = delete;
  ~SpinningNeighbours() {
    for (HANDLE child : m_children) {
      TerminateProcess(child, 1);
      WaitForSingleObject(child, 5000);
      CloseHandle(child);
    }
  }
  [[nodiscard]] std::size_t size() const { return m_children.size(); }

 private:
  std::vector<HANDLE> m_children;
};

TEST(BusyCores, UnderWineFindsThisProcessAmongTheHostsAndStandsDownBesideBusyNeighbours) {
  if (detail::wine_host_proc().loadavg.empty()) GTEST_SKIP() << "the host's load is read under Wine only";
  ASSERT_FALSE(detail::wine_host_proc().own_tasks.empty()) << "this process not found among the host's";
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // Each neighbour spins on every core this program may use.
  const unsigned cores = system.dwNumberOfProcessors;
  SpinningNeighbours neighbours((cores + usable_cores() - 1) / usable_cores());
  ASSERT_GT(neighbours.size(), 0U);
  BusyCores busy;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (busy.active() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(busy.active(), 0U) << "of " << busy.limit() << " spinners, with " << neighbours.size()
                               << " neighbours spinning on " << usable_cores() << " cores each";
}

}  // namespace
}  // namespace veska::testing

#endif

// Natively and under Wine: spinners parked and woken hundreds of times, on
// cores kept busy, all wake to the stop. Before they parked on a condition
// variable, a parked spinner under Wine could miss the stop's wake and the
// program hung joining it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace veska::testing {
namespace {

TEST(SpinnerPark, SpinnersParkedAndWokenHundredsOfTimesAllWakeToTheStop) {
  using namespace std::chrono_literals;
  constexpr unsigned kSpinners = 4;
  BusyCores busy;
  detail::SpinnerPark park(0);
  std::array<std::atomic<unsigned long>, kSpinners> turns{};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < kSpinners; ++i) {
    spinners.emplace_back([&, i] {
      while (park.run(i)) turns[i].fetch_add(1, std::memory_order_relaxed);
    });
  }
  std::string missed;
  for (unsigned round = 0; round < 300 && missed.empty(); ++round) {
    // Every spinner is woken and runs again, then some are parked.
    std::array<unsigned long, kSpinners> before{};
    for (unsigned i = 0; i < kSpinners; ++i) before[i] = turns[i].load(std::memory_order_relaxed);
    park.set_active(kSpinners);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (unsigned i = 0; i < kSpinners && missed.empty(); ++i) {
      while (turns[i].load(std::memory_order_relaxed) == before[i]) {
        if (std::chrono::steady_clock::now() >= deadline) {
          missed = "spinner " + std::to_string(i) + " not woken within 10 s in round " + std::to_string(round);
          break;
        }
        std::this_thread::yield();
      }
    }
    park.set_active(round % kSpinners);
  }
  park.stop();

  // A spinner that missed the stop would hang the join: it is waited for
  // beside, and the program ends with a message instead.
  std::mutex mutex;
  std::condition_variable changed;
  bool joined = false;
  std::thread joiner([&] {
    for (auto& spinner : spinners) spinner.join();
    std::lock_guard lock(mutex);
    joined = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 20s, [&] { return joined; })) {
      std::fprintf(stderr, "a parked spinner did not wake to the stop within 20 s\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  joiner.join();
  EXPECT_EQ(missed, "");
  EXPECT_FALSE(park.run(0)) << "a stopped park let a spinner run";
}

}  // namespace
}  // namespace veska::testing
