/*
 * Turns raw video frames into pictures, draws them and measures how many new pictures a second one
 * window really shows. frame_canvas lays a canvas over the picture; painting it calls
 * count_painted_frame, which counts new image ids in the shared ScreenPlayback and starts a
 * one-second ticker when none runs. The ticker calls measure_playback_fps, which turns the count
 * into a rate and asks for a redraw, so that FpsLabel shows the new number. Pictures no longer
 * shown go through release_screen_image, which drops them from the windows after the current
 * update.
 */
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

// Takes tightly packed RGBA, four bytes a pixel: 1920 × 1080 needs exactly 8,294,400 bytes. An
// empty, oversized or mismatched frame gives no image, and give_back is not called for it; the
// buffer is then freed with the argument.
std::optional<quirn::ImageSource> frame_to_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height,
                                                 std::function<void(std::vector<std::uint8_t>)> give_back) {
  // 32 × 32 bits always fit in 64; the byte count is checked against the
  // limit before it is formed, so it cannot overflow either.
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};
  if (pixels == 0 || pixels > k_most_screen_pixels || rgba.size() != pixels * 4) return std::nullopt;
  return quirn::ImageSource::from_video_frame(width, height, std::move(rgba), quirn::PixelOrder::Rgba,
                                              std::move(give_back));
}

// A monitor cannot show more pictures than it refreshes, so 75 measured on a 60 Hz screen reads
// 60, while 29.6 reads 30. An unknown or NaN refresh rate sets no cap. NaN must be caught before
// the cast, since clamp lets it through and converting it to an integer is undefined.
std::uint32_t shown_frame_rate(double measured, std::optional<double> refresh_hz) {
  double rate = measured;
  if (refresh_hz && !std::isnan(*refresh_hz)) rate = std::min(rate, *refresh_hz);
  if (std::isnan(rate)) return 0;
  const double rounded = std::round(rate);
  return static_cast<std::uint32_t>(
      std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

namespace {

using namespace std::chrono_literals;

/// The ticker measures this often.
constexpr quirn::Duration k_tick = std::chrono::duration_cast<quirn::Duration>(1s);

/// Every second: the window's rate, until a second passes without a new
/// picture, the window or the cell is gone.
quirn::Task<void> run_fps_ticker(std::weak_ptr<ScreenPlayback> weak, quirn::AsyncApp app, quirn::WindowId window) {
  for (;;) {
    // g++12: the timer is a named local, not a temporary inside co_await.
    auto pause = app.foreground().timer(k_tick);
    co_await pause;
    if (!app.is_app_alive()) co_return;
    // The cell is locked after the wait and let go at the end of the round, so a sleeping ticker
    // does not keep a closed playback alive.
    const std::shared_ptr<ScreenPlayback> cell = weak.lock();
    if (!cell) co_return;
    const bool again = app.update([&](quirn::App& a) {
      quirn::Window* target = a.window(window);
      return target != nullptr && measure_playback_fps(*cell, *target, a.foreground_executor().now());
    });
    // Ending, the handle in the cell is a finished task: no ticker runs.
    if (!again) co_return;
  }
}

void clear_counts(ScreenPlayback& cell) {
  cell.last_frame_known = false;
  cell.last_frame_id = 0;
  cell.rate_known = false;
  cell.rate = 0;
  cell.interval_start.reset();
  cell.frames = 0;
}

// Empty until a first measurement, which keeps "not measured yet" apart from a measured 0.
std::optional<std::uint32_t> shown_rate(const ScreenPlayback& cell, std::optional<double> refresh) {
  if (!cell.rate_known) return std::nullopt;
  return shown_frame_rate(cell.rate, refresh);
}

}  // namespace

void ScreenPlayback::stop() {
  ticker.reset();
  clear_counts(*this);
  window.reset();
}

// The caller's pointer is empty at once, though the windows drop the picture only at the end of
// the update.
void release_picture(quirn::App& app, std::shared_ptr<const quirn::ImageSource>& picture) {
  release_screen_image(app, std::exchange(picture, nullptr));
}

void replace_picture(quirn::App& app, std::shared_ptr<const quirn::ImageSource>& picture,
                     std::shared_ptr<const quirn::ImageSource> next) {
  release_picture(app, picture);
  picture = std::move(next);
}

void RemoteScreenView::stop_playback(quirn::App& app) {
  if (playback) playback->stop();
  for (std::shared_ptr<const quirn::ImageSource>* picture : {&own_preview, &remote_image}) {
    release_screen_image(app, std::exchange(*picture, nullptr));
  }
}

void RemoteScreenView::reset(quirn::App& app) {
  stop_playback(app);
  remote_present = 0;
  screen_track_present = 0;
  own_share = {};
  quality = {};
}

void release_screen_image(quirn::App& app, std::shared_ptr<const quirn::ImageSource> image) {
  if (!image) return;
  // At the end of the update, so the frame being drawn keeps its picture.
  app.defer([image = std::move(image)](quirn::App& a) {
    for (const quirn::WindowId id : a.window_ids()) {
      if (quirn::Window* window = a.window(id)) window->drop_image(image->id());
    }
  });
}

std::optional<double> window_refresh_hz(const quirn::Window& window) {
  const std::optional<quirn::PlatformDisplay> display = window.display();
  // No display, no interval or a non-positive one means unknown, which also keeps the division
  // below away from zero; an interval of 20 ms gives 50 Hz.
  if (!display || !display->refresh_interval || display->refresh_interval->count() <= 0) return std::nullopt;
  return 1.0 / std::chrono::duration<double>(*display->refresh_interval).count();
}

void count_painted_frame(ScreenPlayback& cell, const std::shared_ptr<ScreenPlayback>& shared,
                         const quirn::ImageSource& image, quirn::Bounds bounds, quirn::Bounds visible,
                         quirn::Window& window, quirn::App& app) {
  if (bounds.size.width <= 0 || bounds.size.height <= 0) return;
  quirn::Size size{};
  if (const auto& decoded = image.decoded(); decoded && !decoded->image.frames.empty()) {
    size = quirn::Size{static_cast<float>(decoded->image.width), static_cast<float>(decoded->image.height)};
  }
  // Contain leaves bars beside the picture: a 1920 × 1080 frame in an 800 × 800 box covers 800 ×
  // 450. If only a bar is inside the visible area, nothing of the picture was seen and it does not
  // count.
  const quirn::Bounds fitted = quirn::Img::place(quirn::ObjectFit::Contain, size, bounds).bounds;
  const quirn::Bounds seen = fitted.intersect(visible);
  if (seen.size.width <= 0 || seen.size.height <= 0) return;
  // A hidden window paints for nobody.
  if (window.is_hidden()) return;
  // A cell counts for one window at a time; painting in another one drops the old ticker and
  // starts from zero, so counts of two windows do not mix.
  if (cell.window != window.id()) {
    cell.ticker.reset();
    clear_counts(cell);
    cell.window = window.id();
  }
  // Repaints of the same picture (layout, hover) count nothing.
  if (cell.last_frame_known && cell.last_frame_id == image.id()) return;
  cell.last_frame_known = true;
  cell.last_frame_id = image.id();
  // The interval opens with the first new picture, so a pause before it does not lower the rate.
  if (!cell.interval_start) cell.interval_start = app.foreground_executor().now();
  ++cell.frames;
  if (!cell.ticking()) {
    ++cell.ticker_generation;
    cell.ticker = app.foreground_executor().spawn(run_fps_ticker(shared, app.to_async(), window.id()));
  }
}

bool measure_playback_fps(ScreenPlayback& cell, quirn::Window& window, quirn::Instant now) {
  if (window.is_hidden()) {
    // The running ticker is this very task: it ends by answering false, not
    // by dropping its own handle.
    if (cell.ticker && !cell.ticker->is_finished()) std::move(*cell.ticker).detach();
    cell.ticker.reset();
    clear_counts(cell);
    cell.window.reset();
    return false;
  }
  const std::optional<double> refresh = window_refresh_hz(window);
  const std::optional<std::uint32_t> before = shown_rate(cell, refresh);
  const std::uint32_t n = std::exchange(cell.frames, 0);
  // 30 pictures in 1.5 s give 20. After a second without one the rate becomes 0, the interval
  // closes and false ends the ticker; the next new picture starts both again.
  if (cell.interval_start && now > *cell.interval_start) {
    cell.rate = static_cast<double>(n) / std::chrono::duration<double>(now - *cell.interval_start).count();
    cell.rate_known = true;
  }
  if (n > 0) {
    cell.interval_start = now;
  } else {
    cell.interval_start.reset();
  }
  const std::optional<std::uint32_t> after = shown_rate(cell, refresh);
  // A redraw is asked for only when the shown number changes; a dirty window is going to be drawn
  // anyway.
  if (after && after != before && !window.is_dirty()) window.refresh();
  return n > 0;
}

quirn::AnyElement frame_canvas(std::shared_ptr<const quirn::ImageSource> image, std::shared_ptr<ScreenPlayback> cell) {
  auto frame = quirn::div().absolute().top(0).left(0).size_full();
  if (!image || !cell) return frame;
  frame.child(quirn::img(*image).size_full().object_fit(quirn::ObjectFit::Contain));
  // The count rides on the painting: a picture the window drew is one the user saw.
  frame.child(quirn::canvas([image, cell](quirn::Bounds bounds, quirn::ElementContext& ecx) {
                if (ecx.window() == nullptr || ecx.app() == nullptr) return;
                count_painted_frame(*cell, cell, *image, bounds, ecx.content_mask(), *ecx.window(), *ecx.app());
              })
                  .absolute()
                  .top(0)
                  .left(0)
                  .size_full());
  return frame;
}

std::string fps_label_tip(std::optional<double> refresh_hz) {
  std::string tip = "Частота кадров трансляции в этом окне";
  if (refresh_hz && std::isfinite(*refresh_hz)) tip += ". Монитор " + std::to_string(std::llround(*refresh_hz)) + " Гц";
  return tip;
}

quirn::AnyElement FpsLabel::render(const quirn::Window& window) const {
  // In another window the rate would be a foreign one, so the label is an empty element there, as
  // it is before the first measurement.
  if (!cell || cell->window != window.id() || window.is_hidden() || !cell->rate_known) return quirn::div();
  const std::optional<double> refresh = window_refresh_hz(window);
  const std::uint32_t value = shown_frame_rate(cell->rate, refresh);
  std::string tip = fps_label_tip(refresh);
  return quirn::div()
      .id("screen-playback-fps")
      .flex()
      .items_center()
      .justify_center()
      .flex_none()
      .h(28)
      .px_(8)
      .rounded(7)
      .bg(quirn::hsla(0.619F, 0.2414F, 0.0569F, 0.84F))
      .text_size(12)
      .font_weight(quirn::FontWeight::Medium)
      .text_color(quirn::hsla(0, 0, 1, 1))
      .tooltip([tip](quirn::ElementContext&) { return label_tip(tip); })
      .child(quirn::text(std::to_string(value) + " FPS").whitespace_nowrap());
}

}  // namespace veska::desktop::chat_preview::calls
