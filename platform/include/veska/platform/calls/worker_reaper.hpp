#pragma once

/// Joins ended call and room workers off the interface thread. Ending a call
/// or a room only tells its worker to stop; the worker may still be inside a
/// device open (up to its activation limit) or a name lookup, and joining it
/// there would freeze the window on hang-up. The handle hands the thread
/// over instead: the worker owns everything it uses through shared state,
/// so it may finish after its handle is gone, and the reaper's own thread
/// joins it. The engine that owns the reaper joins what is left when it
/// ends, so no worker outlives the engine or runs into the program's exit.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace veska::platform::calls {

class WorkerReaper {
 public:
  WorkerReaper() = default;
  WorkerReaper(const WorkerReaper&) = delete;
  WorkerReaper& operator=(const WorkerReaper&) = delete;
  /// Joins every worker handed over (`finish`).
  ~WorkerReaper();

  /// Takes a stopped worker and returns at once; the reaper's thread joins
  /// it. Once the reaper is finished, or when its thread cannot be started,
  /// the worker is joined here.
  void hand(std::thread worker) noexcept;
  /// Waits until every worker handed over has been joined, then ends the
  /// reaper's thread.
  void finish() noexcept;
  /// Workers handed over and not yet joined.
  [[nodiscard]] std::size_t pending() const;

 private:
  void run() noexcept;

  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::thread> m_workers;
  std::size_t m_joining = 0;
  bool m_finished = false;
  std::thread m_thread;
};

}  // namespace veska::platform::calls
