#include "veska/desktop/chat_preview/reading/toasts.hpp"

#include <chrono>
#include <utility>

#include "veska/platform/desktop_integration.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::reading {

std::uint64_t first_toast_tag(const runtime::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms) << 10U;
}

runtime::Async<void> run_toast_task(std::shared_ptr<platform::DesktopIntegration> desktop, std::string group,
                                    ToastChannel::Receiver batches, std::shared_ptr<std::atomic<bool>> live,
                                    std::uint64_t last_tag) {
  std::uint64_t tag = last_tag;
  for (;;) {
    // g++12: the pollable is a named local built before the await.
    auto next = batches.recv();
    std::optional<ToastBatch> batch = co_await runtime::wait(std::move(next));
    if (!batch) break;
    if (!live->load(std::memory_order_acquire) || desktop == nullptr) continue;
    const std::uint64_t first = tag;
    tag += batch->size();
    // g++12: the job and its handle are named locals built before the await.
    auto job = [desktop, group, first, toasts = std::move(*batch)] {
      std::uint64_t next_tag = first;
      for (const Toast& toast : toasts) {
        // A toast that is not listed is not retried: the banner showed it.
        (void)desktop->show_toast(group, ++next_tag, toast.title, toast.body);
      }
    };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    (void)co_await runtime::wait(std::move(handle));
  }
  if (!live->load(std::memory_order_acquire) && desktop != nullptr) {
    auto job = [desktop, group] { desktop->remove_toast_group(group); };
    auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
    (void)co_await runtime::wait(std::move(handle));
  }
}

}  // namespace veska::desktop::chat_preview::reading
