#include "veska/desktop/chat_preview/mail_countdown.hpp"

#include <chrono>

namespace veska::desktop::chat_preview {

quirn::Task<void> mail_countdown_ticks(quirn::Instant deadline, quirn::AsyncApp app,
                                       std::function<bool(const quirn::AsyncApp&)> notify_view) {
  // Consecutive one-second timers rather than a fixed rate: every redraw
  // computes the seconds left from the deadline, so drift does not show.
  while (app.foreground().now() < deadline) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto second = app.foreground().timer(std::chrono::seconds(1));
    co_await second;
    if (!notify_view(app)) co_return;
  }
  co_return;
}

}  // namespace veska::desktop::chat_preview
