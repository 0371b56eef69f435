#pragma once

// A timer whose callback runs on the interface thread: the dispatcher's
// timers fire off it, so the callback is queued to the main thread from there.

#include <memory>
#include <utility>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/runnable.hpp"

namespace veska::quirn::detail {

template <class F>
void dispatch_on_main_thread_after(const std::shared_ptr<PlatformDispatcher>& dispatcher, Duration delay, F&& fn) {
  std::weak_ptr<PlatformDispatcher> weak = dispatcher;
  dispatcher->dispatch_after(delay, Runnable::from_fn([weak, fn = std::forward<F>(fn)]() mutable {
    if (const auto live = weak.lock()) live->dispatch_on_main_thread_default(Runnable::from_fn(std::move(fn)));
  }));
}

}  // namespace veska::quirn::detail
