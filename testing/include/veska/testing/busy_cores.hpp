#pragma once

// Test support for stress tests: keeps every core busy with spinning threads
// while a cross-thread path is looped, so that the threads under test are
// preempted at arbitrary points and unlucky interleavings show up.
//
// On Linux, and under Wine (where a Windows program is a Linux process among
// the others), only the cores nothing else keeps busy are spun on. CTest runs many such
// programs at once on a many-core machine; if each spun a thread per core,
// a thread under test would get a small share of one core and a stress case
// would take minutes for what a loaded machine preempts anyway. A controller
// samples how many threads the machine runs and moves the number of active
// spinners halfway towards the cores left idle, at jittered intervals, so that
// several programs sharing the machine settle between them instead of
// swinging together. None runs while other processes keep every core
// busy: they preempt the threads under test already, and a spinner would
// only take a core from them (on two cores beside the build, a core for the
// whole of each case).
//
// Two stress cases spinning on the same cores at once starve each other's
// threads rather than preempting them: a case that loops cross-thread hand-
// overs a few thousand times took 4.5 s alone on two cores and 92 s beside
// a second copy of itself. So on Linux a BusyCores takes
// a lock named after the cores it may run on, which CTest's other stress
// cases on those cores wait for (a minute at most) before they spin; runs
// pinned to other cores do not wait for each other.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#if defined(__linux__) || defined(_WIN32)
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#endif

namespace veska::testing {

// The cores this process may run on: one spinning thread each at most. The
// process's affinity mask counts, not the machine's cores, so a run pinned to
// two cores (as CI's machines have) spins two threads rather than one per core
// of the machine, which would starve the threads under test instead of
// preempting them.
inline unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return (std::max)(1U, std::thread::hardware_concurrency());
}

namespace detail {

#if defined(_WIN32)
// The Linux host's process folder as a Windows program under Wine reaches it
// (through Wine's drive for the host's root), and this process's own task
// folder in it; empty on Windows itself and wherever either cannot be found.
// In testing/src/windows/wine_host_load.cpp, linked into every cross-built
// test program with its main.
struct WineHostProc {
  std::string loadavg;
  std::string own_tasks;
  unsigned cores = 1;
};
const WineHostProc& wine_host_proc();
#endif

// How many of the machine's cores other processes keep busy; nothing when
// the machine does not say (on Windows itself: there every usable core is
// spun on). This process's own threads do not count: the threads under test
// are to compete with the spinners, as on an idle machine.
class MachineLoad {
 public:
  MachineLoad() {
#if defined(__linux__)
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    m_cores = online > 0 ? static_cast<unsigned>(online) : 1;
    m_loadavg = "/proc/loadavg";
    m_own_tasks = "/proc/self/task";
#elif defined(_WIN32)
    const WineHostProc& host = wine_host_proc();
    if (!host.loadavg.empty() && !host.own_tasks.empty()) {
      m_cores = host.cores;
      m_loadavg = host.loadavg;
      m_own_tasks = host.own_tasks;
    }
#endif
  }

  std::optional<double> busy_elsewhere() {
#if defined(__linux__) || defined(_WIN32)
    if (m_loadavg.empty()) return std::nullopt;
    // The fourth field of /proc/loadavg is "runnable/total": the threads the
    // machine runs or could run right now; those of this process in state R
    // are taken off.
    std::FILE* file = std::fopen(m_loadavg.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    double one = 0;
    double five = 0;
    double fifteen = 0;
    unsigned runnable = 0;
    unsigned total = 0;
    const int fields = std::fscanf(file, "%lf %lf %lf %u/%u", &one, &five, &fifteen, &runnable, &total);
    std::fclose(file);
    if (fields != 5 || runnable == 0) return std::nullopt;
    const std::optional<unsigned> own = own_runnable();
    if (!own) return std::nullopt;
    return (std::max)(0.0, static_cast<double>(runnable) - static_cast<double>(*own));
#else
    return std::nullopt;
#endif
  }

  [[nodiscard]] unsigned cores() const noexcept { return m_cores; }

 private:
#if defined(__linux__) || defined(_WIN32)
  // This process's threads that are running or ready to run.
  [[nodiscard]] std::optional<unsigned> own_runnable() const {
    DIR* tasks = opendir(m_own_tasks.c_str());
    if (tasks == nullptr) return std::nullopt;
    unsigned count = 0;
    std::string path;
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      path.assign(m_own_tasks).append("/").append(entry->d_name).append("/stat");
      std::FILE* stat = std::fopen(path.c_str(), "r");
      if (stat == nullptr) continue;  // the thread has ended
      char line[512];
      const bool read = std::fgets(line, sizeof(line), stat) != nullptr;
      std::fclose(stat);
      if (!read) continue;
      // "tid (name) S ...": the name may hold spaces and parentheses.
      const char* close = std::strrchr(line, ')');
      if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++count;
    }
    closedir(tasks);
    return count;
  }

  std::string m_loadavg;
  std::string m_own_tasks;
#endif
  unsigned m_cores = 1;
};

// One stress case at a time on a set of cores, across processes: a lock
// file named after the process's affinity mask, held while any BusyCores of
// this process lives. A case that cannot have it within the wait spins
// anyway (a stuck neighbour must not hang the suite); one whose lock file
// cannot be made spins at once, as before.
class CoresLock {
 public:
  CoresLock() {
#if defined(__linux__)
    std::lock_guard lock(mutex());
    if (holders()++ > 0) return;
    const std::string path = lock_path();
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    descriptor() = fd;
#endif
  }
  CoresLock(const CoresLock&) = delete;
  CoresLock& operator=(const CoresLock&) = delete;
  ~CoresLock() {
#if defined(__linux__)
    std::lock_guard lock(mutex());
    if (--holders() > 0) return;
    if (descriptor() >= 0) ::close(descriptor());  // closing drops the lock
    descriptor() = -1;
#endif
  }

 private:
#if defined(__linux__)
  static std::mutex& mutex() {
    static std::mutex value;
    return value;
  }
  static unsigned& holders() {
    static unsigned value = 0;
    return value;
  }
  static int& descriptor() {
    static int value = -1;
    return value;
  }
  static std::string lock_path() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return {};
    // The mask as ranges ("0-1_", "2-14_"); a mask too long for a file name
    // goes by its hash.
    std::string mask;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      int last = cpu;
      while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
      mask += std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : std::string()) + "_";
      cpu = last;
    }
    if (mask.size() > 120) mask = std::to_string(std::hash<std::string>{}(mask)) + "_";
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return path + "/veska-busy-cores-" + std::to_string(::getuid()) + "-" + mask + "lock";
  }
#endif
};

// Where the spinners beyond the active count wait. On a mutex and a
// condition variable, not on the atomic's own wait: mingw-w64's libstdc++ 12
// has no futex on Windows and its atomic waits can miss a notify, which left
// a stress program under Wine joining a parked spinner that slept for ever.
class SpinnerPark {
 public:
  explicit SpinnerPark(unsigned active) : m_active(active) {}
  SpinnerPark(const SpinnerPark&) = delete;
  SpinnerPark& operator=(const SpinnerPark&) = delete;

  /// Whether spinner `index` is to spin on: at once while it is among the
  /// active ones, else once it is again; false once stopped.
  bool run(unsigned index) {
    if (m_stopping.load(std::memory_order_relaxed)) return false;
    if (index < m_active.load(std::memory_order_relaxed)) return true;
    std::unique_lock lock(m_mutex);
    m_woken.wait(lock, [&] {
      return m_stopping.load(std::memory_order_relaxed) || index < m_active.load(std::memory_order_relaxed);
    });
    return !m_stopping.load(std::memory_order_relaxed);
  }

  void set_active(unsigned active) {
    unsigned before = 0;
    {
      std::lock_guard lock(m_mutex);
      before = m_active.exchange(active, std::memory_order_relaxed);
    }
    if (active > before) m_woken.notify_all();
  }

  /// Every spinner's run() returns false from now on.
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping.store(true, std::memory_order_relaxed);
    }
    m_woken.notify_all();
  }

  [[nodiscard]] unsigned active() const noexcept { return m_active.load(std::memory_order_relaxed); }

 private:
  std::atomic<unsigned> m_active;
  std::atomic<bool> m_stopping = false;
  std::mutex m_mutex;
  std::condition_variable m_woken;
};

}  // namespace detail

class BusyCores {
 public:
  BusyCores() : m_limit((std::max)(2U, usable_cores())) {
    const std::optional<double> elsewhere = m_load.busy_elsewhere();
    m_park.set_active(elsewhere ? wanted(*elsewhere) : m_limit);
    for (unsigned i = 0; i < m_limit; ++i) {
      m_threads.emplace_back([this, i] { spin(i); });
    }
    m_controller = std::thread([this] { control(); });
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  ~BusyCores() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_controller.join();
    // Every spinner wakes, sees the stop and ends.
    m_park.stop();
    for (auto& thread : m_threads) thread.join();
  }

  /// The spinners running now.
  [[nodiscard]] unsigned active() const noexcept { return m_park.active(); }
  /// The spinners there are at most: one per usable core (two on one core).
  [[nodiscard]] unsigned limit() const noexcept { return m_limit; }

 private:
  // The spinners for the usable cores other processes leave idle, counting
  // their threads in proportion to this process's share of the machine's
  // cores, to the nearest whole core.
  [[nodiscard]] unsigned wanted(double busy_elsewhere) const {
    const double share = static_cast<double>(m_limit) / (std::max)(m_limit, m_load.cores());
    const double idle = static_cast<double>(m_limit) - busy_elsewhere * share;
    if (idle < 0.5) return 0;
    return (std::min)(m_limit, static_cast<unsigned>(idle + 0.5));
  }

  void spin(unsigned index) {
    std::uint64_t x = 1;
    while (m_park.run(index)) {
      for (int i = 0; i < 4096; ++i) x = x * 6364136223846793005ULL + 1;
    }
    m_sink.fetch_add(x, std::memory_order_relaxed);
  }

  void control() {
    std::minstd_rand jitter(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(this)));
    std::uniform_int_distribution<int> pause_ms(30, 90);
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
      m_changed.wait_for(lock, std::chrono::milliseconds(pause_ms(jitter)), [&] { return m_stop; });
      if (m_stop) break;
      const std::optional<double> elsewhere = m_load.busy_elsewhere();
      if (!elsewhere) continue;
      const unsigned active = m_park.active();
      const unsigned target = wanted(*elsewhere);
      // Halfway, rounded towards the target so that it is reached.
      const unsigned next = target > active ? active + (target - active + 1) / 2 : active - (active - target + 1) / 2;
      if (next != active) m_park.set_active(next);
    }
  }

  // Declared first: taken before the spinners start, let go after they end.
  detail::CoresLock m_cores_lock;
  const unsigned m_limit;
  detail::MachineLoad m_load;
  detail::SpinnerPark m_park{0};
  std::atomic<std::uint64_t> m_sink = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
  std::thread m_controller;
};

}  // namespace veska::testing
