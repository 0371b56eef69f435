#pragma once

// Blocks a test until a one-shot receiver finishes, or a condition holds,
// for a few real seconds at most.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "veska/runtime/waker.hpp"

namespace veska::windows_backend::test {

/// How long a test waits for a dialog's answer or state before it fails. A
/// dialog thread that never ends must fail its test with a message, not
/// leave the program hanging until the runner's limit.
inline constexpr std::chrono::seconds k_wait_limit{20};

/// Ends the test: thrown out of a wait that ran past its limit (GoogleTest
/// reports it with this text as the test's failure).
class WaitTimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The receiver's output: the value, or none when the channel closed without
/// one. A mutex and condition variable, not std::atomic::wait: the latter can
/// miss a wake-up where the C++ library has no futex (MinGW's), and hang.
/// Throws WaitTimedOut when nothing comes within `limit`.
template <class R>
auto wait(R& receiver, std::chrono::steady_clock::duration limit = k_wait_limit) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable woken;
    bool flag = false;
  };
  auto signal = std::make_shared<Signal>();
  const runtime::Waker waker = runtime::Waker::from([signal] {
    {
      std::lock_guard lock(signal->mutex);
      signal->flag = true;
    }
    signal->woken.notify_one();
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto out = receiver.poll(waker)) return *out;
    std::unique_lock lock(signal->mutex);
    if (!signal->woken.wait_until(lock, deadline, [&] { return signal->flag; })) {
      throw WaitTimedOut("a dialog's receiver did not finish within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                         " s: its dialog thread never ended");
    }
    signal->flag = false;
  }
}

/// Polls `done` every millisecond until it holds; throws WaitTimedOut, naming
/// `what`, when it still does not after `limit`.
template <class F>
void wait_until(F done, const char* what, std::chrono::steady_clock::duration limit = k_wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) throw WaitTimedOut(std::string("timed out waiting until ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace veska::windows_backend::test
