#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "veska/platform/private_data.hpp"

namespace veska::platform::detail {

/// Requests waiting in the worker's queue (not counting the one being served).
/// For tests that must know a request is queued before sending the next.
[[nodiscard]] std::size_t private_data_queue_length();

class RequestQueue;

/// One worker thread and its request queue. The process keeps one for its
/// whole life and stops it at exit; tests make their own to stop it at will.
///
/// Stopping closes the queue, drops the requests still waiting (their callers
/// get `k_private_data_unexpected`), lets the request being served finish and
/// joins the thread. A round trip after the stop is answered at once with the
/// same code. A thread still running when the process tears its statics down
/// would race that teardown (winpthreads ends it at an arbitrary point), so
/// the thread is always joined, never detached.
class PrivateDataWorker {
 public:
  /// Starts the worker thread; failing to start it stops the program.
  PrivateDataWorker();
  ~PrivateDataWorker();
  PrivateDataWorker(const PrivateDataWorker&) = delete;
  PrivateDataWorker& operator=(const PrivateDataWorker&) = delete;

  [[nodiscard]] PrivateDataResult roundtrip(std::span<const std::uint8_t> data, PrivateDataOperation operation);
  [[nodiscard]] PrivateDataOutcome roundtrip(PrivateDataBuffers& buffers, PrivateDataOperation operation);
  /// Stops and joins the worker; idempotent, callable from any thread. Called
  /// on the worker itself (a protection that ends the process) it lets the
  /// thread go instead of waiting for itself.
  void stop();
  [[nodiscard]] std::size_t queue_length() const;

 private:
  std::unique_ptr<RequestQueue> m_queue;
  std::mutex m_stop_mutex;
  std::thread m_thread;
};

}  // namespace veska::platform::detail
