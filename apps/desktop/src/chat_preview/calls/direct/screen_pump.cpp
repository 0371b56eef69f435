// The direct call's screen pump: a task on the network runtime that reads
// the running session's screen cells and link grades, turns pictures into
// display images on the blocking pool and publishes what changed.

#include <algorithm>
#include <chrono>
#include <utility>

#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::CallShared;
using client_core::calls::ScreenFrame;
using namespace std::chrono_literals;

/// How long a running call's pump waits for news before it polls again.
constexpr runtime::Clock::Duration k_idle_poll = 65ms;

/// What one look at the block gave.
struct ScreenRead {
  DirectScreenState state;
  std::optional<ScreenFrame> own_frame;
  std::optional<ScreenFrame> remote_frame;
};

/// The two pictures of one round, converted off the runtime's workers.
struct Pictures {
  std::shared_ptr<const quirn::ImageSource> own_preview;
  std::shared_ptr<const quirn::ImageSource> remote_screen;
};

std::shared_ptr<const quirn::ImageSource> picture_of(std::optional<ScreenFrame> frame) {
  if (!frame) return nullptr;
  std::optional<quirn::ImageSource> image = frame_to_image(std::move(frame->rgba), frame->width, frame->height, std::move(frame->give_back));
  if (!image) return nullptr;
  return std::make_shared<const quirn::ImageSource>(std::move(*image));
}

struct ConvertJob {
  std::optional<ScreenFrame> own;
  std::optional<ScreenFrame> remote;
  Pictures operator()() { return Pictures{picture_of(std::move(own)), picture_of(std::move(remote))}; }
};

/// The session's status signal, registered before anything is read, so a
/// change made while the round reads is not lost: none without a session.
std::optional<runtime::Signal::Listener> listen_to_session(CallShared& shared) {
  const std::optional<runtime::Signal> signal = shared.status_signal();
  if (!signal) return std::nullopt;
  return signal->listen();
}

std::array<std::uint8_t, 8> read_grades(CallShared& shared) {
  auto block = shared.lock();
  if (!block->engine) return {};
  return shown_grades(block->engine->status().quality);
}

ScreenRead read_screen(CallShared& shared, bool remote_wanted, bool own_wanted) {
  ScreenRead read;
  read.state.own_preview_wanted = own_wanted;
  auto block = shared.lock();
  if (!block->engine) return read;
  client_core::calls::ScreenPoll poll = block->engine->poll_screen(remote_wanted, own_wanted);
  read.state.call_id = block->call_id;
  read.state.share_status = std::move(poll.own_status);
  read.state.remote_share_active = poll.remote_present;
  read.own_frame = std::move(poll.own_preview);
  if (remote_wanted) read.remote_frame = std::move(poll.remote);
  return read;
}

}  // namespace

bool same_screen_state(const DirectScreenState& a, const DirectScreenState& b) noexcept {
  return a.call_id == b.call_id && a.share_status == b.share_status && a.quality == b.quality &&
         a.own_preview_wanted == b.own_preview_wanted && a.remote_share_active == b.remote_share_active;
}

std::array<std::uint8_t, 8> shown_grades(const std::array<std::uint8_t, 8>& grades) noexcept {
  std::array<std::uint8_t, 8> shown{};
  for (std::size_t i = 0; i < grades.size(); ++i) shown[i] = std::min<std::uint8_t>(grades[i], 3);
  return shown;
}

runtime::Async<void> run_direct_screen_pump(std::shared_ptr<CallShared> shared, DirectScreenWatch::Sender sender,
                                            std::shared_ptr<ScreenWants> wants,
                                            std::shared_ptr<runtime::Clock> clock) {
  std::optional<DirectScreenState> published;
  for (;;) {
    if (sender.receiver_count() == 0) co_return;
    std::optional<runtime::Signal::Listener> session_news = listen_to_session(*shared);
    const bool remote_wanted = wants->remote_screen.load();
    const bool own_wanted = wants->own_preview.load();
    const std::array<std::uint8_t, 8> grades = read_grades(*shared);
    ScreenRead read = read_screen(*shared, remote_wanted, own_wanted);
    read.state.quality = read.state.call_id.is_nil() ? std::array<std::uint8_t, 8>{} : grades;
    bool new_pictures = false;
    if (read.own_frame || read.remote_frame) {
      // g++12: the job and its handle are named locals, never built inside the co_await.
      ConvertJob job{std::move(read.own_frame), std::move(read.remote_frame)};
      auto converting = runtime::Runtime::spawn_blocking_here(std::move(job));
      runtime::TaskOutcome<Pictures> pictures = co_await runtime::wait(converting);
      // A failed conversion drops this round's pictures; the next round polls again.
      if (pictures) {
        read.state.own_preview = std::move(pictures->own_preview);
        read.state.remote_screen = std::move(pictures->remote_screen);
        new_pictures = read.state.own_preview || read.state.remote_screen;
      }
    }
    if (!published || new_pictures || !same_screen_state(*published, read.state)) {
      published = read.state;
      sender.send(std::move(read.state));
      // The pictures live in the channel and the view only.
      published->own_preview.reset();
      published->remote_screen.reset();
    }
    const bool in_call = !published->call_id.is_nil();
    if (in_call && new_pictures) continue;
    auto readers_gone = sender.unobserved();
    if (!in_call) {
      // g++12: the select's branches and the select itself are named locals.
      auto block_changed = shared->changed().notified();
      auto turn = runtime::select(runtime::SelectOrder::Fair, block_changed, readers_gone);
      (void)co_await runtime::wait(turn);
      continue;
    }
    auto pause = runtime::sleep_for(clock, k_idle_poll);
    runtime::Maybe<runtime::Signal::Listener> news(std::move(session_news));
    auto turn = runtime::select(runtime::SelectOrder::Fair, news, pause, readers_gone);
    (void)co_await runtime::wait(turn);
  }
}

}  // namespace veska::desktop::chat_preview::calls
