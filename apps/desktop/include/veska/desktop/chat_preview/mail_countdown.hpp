#pragma once

/// `MailCountdown`: the wait before a mailed code may be asked for again, and
/// the small interface task that redraws the owning view once a second while
/// the wait runs, so a button caption can count down. It changes no data.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "veska/quirn/app.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"

namespace veska::desktop::chat_preview {

/// The ticking task's body: while `deadline` lies ahead (on the dispatcher's
/// clock) it waits one second and calls `notify_view`; it ends once the
/// deadline has passed or when `notify_view` says the view is gone.
quirn::Task<void> mail_countdown_ticks(quirn::Instant deadline, quirn::AsyncApp app,
                                       std::function<bool(const quirn::AsyncApp&)> notify_view);

struct MailCountdown {
  /// The end of the current wait; absent when none was set or it was cleared.
  std::optional<quirn::Instant> deadline;
  /// The ticking task of the current wait; dropping it cancels the task.
  std::optional<quirn::Task<void>> task;

  /// Sets the deadline and starts a new ticking task for the view of `cx`;
  /// the previous task is cancelled first, so at most one ticks.
  template <typename V>
  void restart(quirn::Instant new_deadline, quirn::Context<V>& cx) {
    task.reset();
    deadline = new_deadline;
    task.emplace(cx.spawn([new_deadline](quirn::WeakEntity<V> view, quirn::AsyncApp app) {
      auto notify_view = [view](const quirn::AsyncApp& async) {
        return async.update_entity(view, [](V&, quirn::Context<V>& context) { context.notify(); }).has_value();
      };
      return mail_countdown_ticks(new_deadline, std::move(app), std::move(notify_view));
    }));
  }
  /// Abandons the wait: no deadline, no task.
  void reset() {
    task.reset();
    deadline.reset();
  }
};

}  // namespace veska::desktop::chat_preview
