/*
 * Turns elapsed time into an eased progress value for the current element and keeps the window
 * drawing while the animation runs. The first call that gets that far stores the start time in the
 * element's state; later calls divide the time since then by the duration and ask for another
 * refresh through a main-thread timer. Once the time is up, the eased end value is returned and no
 * refresh is requested.
 */
#include "veska/quirn/animation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "veska/quirn/app.hpp"
#include "veska/quirn/window.hpp"
#include "main_thread_timer.hpp"

namespace veska::quirn {

namespace {

struct AnimationState {
  std::optional<Instant> start;
  /// Put at its end before its time (a press came while it ran).
  bool ended = false;
};

// One pending frame request per window and frame, however many animations run.
struct FrameRequest {
  std::uint64_t frame = ~std::uint64_t{0};
};

void request_animation_frame(ElementContext& cx) {
  App* app = cx.app();
  Window* window = cx.window();
  if (app == nullptr || window == nullptr) return;
  auto request = cx.element_state<FrameRequest>(GlobalElementId{0x616e696d6174696fULL});
  // Only the first running animation of a frame starts a timer; the others find the frame number
  // already stored.
  if (request->frame == window->frame_count()) return;
  request->frame = window->frame_count();
  // The app or the window may be gone when the timer fires, so neither is kept alive or pointed
  // to.
  std::weak_ptr<App> weak = app->weak_from_this();
  const WindowId id = window->id();
  detail::dispatch_on_main_thread_after(app->foreground_executor().dispatcher(), k_animation_frame_interval,
                                        [weak, id] {
                                          if (const auto live = weak.lock()) {
                                            if (Window* target = live->window(id)) target->refresh();
                                          }
                                        });
}

}  // namespace

float linear(float t) { return t; }

// Starts fast and slows down: t = 0.5 gives 1 - 0.125 = 0.875.
float ease_out_cubic(float t) {
  const float u = 1 - t;
  return 1 - u * u * u;
}

float animation_progress(ElementContext& cx, const Animation& animation) {
  const auto state = cx.element_state<AnimationState>(cx.current_global_id());
  App* app = cx.app();
  const bool suppressed = app != nullptr && app->has_global<AnimationSuppression>() &&
                          app->global<AnimationSuppression>().suppressed;
  const auto ease = [&](float t) { return animation.easing ? animation.easing(t) : t; };
  if (suppressed || app == nullptr || animation.duration <= Duration::zero() || state->ended) return ease(1);
  const Instant now = app->foreground_executor().now();
  if (!state->start) state->start = now;
  const double elapsed = std::chrono::duration<double>(now - *state->start).count();
  const double duration = std::chrono::duration<double>(animation.duration).count();
  double t = elapsed / duration;
  if (animation.repeat) {
    // Drops whole rounds: 2.5 durations after the start gives 0.5.
    t = std::fmod(t, 1.0);
  } else if (t >= 1) {
    return ease(1);
  }
  request_animation_frame(cx);
  // The callback shares the state, so once it has run, the next call leaves early with ease(1).
  if (!animation.repeat) cx.note_running_animation([state] { state->ended = true; });
  return ease(static_cast<float>(std::clamp(t, 0.0, 1.0)));
}

}  // namespace veska::quirn
