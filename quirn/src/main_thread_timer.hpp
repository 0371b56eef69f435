#pragma once

// A timer whose callback runs on the interface thread. A platform whose
// interface-thread loop keeps timers takes it directly; otherwise the
// dispatcher's timers fire off the interface thread, so the callback is queued
// to the main thread from there.

#include <memory>
#include <utility>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/runnable.hpp"

namespace veska::quirn::detail {

template <class F>
void dispatch_on_main_thread_after(const std::shared_ptr<PlatformDispatcher>& dispatcher, Duration delay, F&& fn) {
  Runnable work = Runnable::from_fn(std::forward<F>(fn));
  if (dispatcher->try_dispatch_on_main_thread_after(delay, work)) return;
  std::weak_ptr<PlatformDispatcher> weak = dispatcher;
  dispatcher->dispatch_after(delay, Runnable::from_fn([weak, work = std::move(work)]() mutable {
    if (const auto live = weak.lock()) live->dispatch_on_main_thread_default(std::move(work));
  }));
}

}  // namespace veska::quirn::detail
