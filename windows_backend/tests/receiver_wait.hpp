#pragma once

// Blocks a test until a one-shot receiver finishes.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "veska/runtime/waker.hpp"

namespace veska::windows_backend::test {

/// The receiver's output: the value, or none when the channel closed without
/// one. A mutex and condition variable, not std::atomic::wait: the latter can
/// miss a wake-up where the C++ library has no futex (MinGW's), and hang.
template <class R>
auto wait(R& receiver) {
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
  for (;;) {
    if (auto out = receiver.poll(waker)) return *out;
    std::unique_lock lock(signal->mutex);
    signal->woken.wait(lock, [&] { return signal->flag; });
    signal->flag = false;
  }
}

}  // namespace veska::windows_backend::test
