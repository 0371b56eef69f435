#pragma once

// Blocks a test until a one-shot receiver finishes.

#include <atomic>
#include <memory>

#include "veska/runtime/waker.hpp"

namespace veska::windows_backend::test {

/// The receiver's output: the value, or none when the channel closed without one.
template <class R>
auto wait(R& receiver) {
  auto woken = std::make_shared<std::atomic<bool>>(false);
  const runtime::Waker waker = runtime::Waker::from([woken] {
    woken->store(true);
    woken->notify_one();
  });
  for (;;) {
    if (auto out = receiver.poll(waker)) return *out;
    woken->wait(false);
    woken->store(false);
  }
}

}  // namespace veska::windows_backend::test
