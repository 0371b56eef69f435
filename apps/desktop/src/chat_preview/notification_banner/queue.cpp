/*
 * Shows notifications one at a time in a small pop-up window of their own. `Queue::push` puts
 * records into the line and, through deferred steps, opens the window on first need or shows the
 * hidden one again; the front record is what `render` draws. A timer or a click ends in
 * `dismiss_current`, which moves on to the next record or hides the window, keeping it for reuse.
 * The window, the timer and the `opening` flag are shared by all these steps, and since deferred
 * steps run later, they look at the queue afresh before acting.
 */
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"

#include <utility>

#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/color.hpp"
#include "veska/desktop/app_identity.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::notification_banner {
namespace {

using quirn::rgb;
using quirn::rgb_alpha;

/// Shows or hides the banner window without ever activating it.
void set_banner_visible(quirn::App& app, std::optional<quirn::WindowId> window, bool show) {
  if (!window) return;
  // The id is looked up on each call, so a window closed in the meantime is simply skipped.
  if (quirn::Window* banner = app.window(*window)) banner->platform_window().set_visible(show, false);
}

// One run covers one showing of a banner. The weak handle means that a pending timer does not keep
// the queue alive.
quirn::Task<void> dismiss_after_lifetime(quirn::WeakEntity<Queue> queue, quirn::AsyncApp app) {
  // g++12: the timer is a named local, not a temporary inside co_await.
  auto lifetime = app.foreground().timer(k_banner_lifetime);
  co_await lifetime;
  (void)app.update_entity(queue, [](Queue& value, Queue::Cx& cx) {
    // Without a window there is no banner on screen to dismiss. Running out counts as closing, not
    // as a click, hence false.
    if (value.banner_window) value.dismiss_current(false, cx);
  });
  co_return;
}

/// The display the banner goes on: the main window's, else the primary one.
std::optional<quirn::PlatformDisplay> banner_display(quirn::App& app, std::optional<quirn::WindowId> main_window) {
  const auto displays = app.platform().displays();
  if (main_window) {
    if (quirn::Window* window = app.window(*main_window)) {
      // The top left corner of the main window decides, even if most of the window lies on another
      // display.
      const quirn::Point origin = window->platform_window().bounds().origin;
      for (const auto& display : displays) {
        const quirn::Bounds& b = display.bounds;
        // Left and top edges count as inside, right and bottom ones do not. With displays from 0
        // to 1920 and from 1920 to 3840, a corner at 1920 belongs to the second alone.
        if (origin.x >= b.origin.x && origin.y >= b.origin.y && origin.x < b.origin.x + b.size.width &&
            origin.y < b.origin.y + b.size.height) {
          return display;
        }
      }
    }
  }
  // Also reached when the corner lies on no display, for instance at x = -10 with the window
  // pushed past the left edge.
  return app.platform().primary_display();
}

}  // namespace

void Queue::push(std::vector<InAppNotification> records, Cx& cx) {
  for (auto& record : records) {
    // Taken before the push, since afterwards the line is never empty.
    const bool was_empty = items.empty();
    const BannerLine::Pushed pushed = items.push(std::move(record));
    if (pushed == BannerLine::Pushed::ReplacedFront) {
      // The updated banner gets a fresh 7 seconds.
      if (banner_window) {
        cx.defer([weak = cx.weak_entity()](quirn::App& app) {
          if (auto queue = weak.upgrade()) app.update_entity(*queue, [](Queue& q, Cx& qcx) { q.start_timer(qcx); });
        });
      }
      cx.notify();
      continue;
    }
    if (banner_window) {
      // Only a line that was empty has a hidden window to show. Otherwise the banner on screen
      // stays, its time runs on, and the new record waits.
      if (was_empty) {
        cx.defer([weak = cx.weak_entity()](quirn::App& app) {
          auto queue = weak.upgrade();
          if (!queue) return;
          app.update_entity(*queue, [&](Queue& q, Cx& qcx) {
            // The line may have been emptied before this step runs; showing the window then would
            // show an empty one.
            if (q.items.empty()) return;
            set_banner_visible(app, q.banner_window, true);
            q.start_timer(qcx);
            qcx.notify();
          });
        });
      }
    } else if (!opening) {
      opening = true;
      cx.defer([weak = cx.weak_entity()](quirn::App& app) {
        if (auto queue = weak.upgrade()) open_banner_window(app, *queue);
      });
    }
  }
  cx.notify();
}

// Assigning replaces the earlier timer, so the queue holds one at most, and the time starts from
// zero.
void Queue::start_timer(Cx& cx) { timer = cx.spawn(dismiss_after_lifetime); }

// Takes the front banner away, after a click on the card (`activate` true), the close button or
// the end of its time.
void Queue::dismiss_current(bool activate, Cx& cx) {
  auto removed = items.pop_front();
  // The old timer belongs to the removed banner; left running, it would cut short the next one.
  timer.reset();
  if (activate && removed && on_activate) {
    // Record and callback are handed over by value, so the deferred step does not depend on the
    // queue.
    cx.defer([record = std::move(*removed), on_activate = on_activate](quirn::App& app) { on_activate(record, app); });
  }
  if (!items.empty()) {
    // The next banner gets its full time, however long it has waited.
    start_timer(cx);
  } else {
    // The window is kept for later banners.
    cx.defer([window = banner_window](quirn::App& app) { set_banner_visible(app, window, false); });
  }
  cx.notify();
}

void Queue::reset(Cx& cx) {
  // Batches still waiting for the desktop's answer carry the old number, and
  // `deliver_banner_batch` drops them.
  ++epoch;
  items.clear();
  // An opening already deferred finds the line empty and returns without touching the flag, so it
  // is cleared here; otherwise no later push would ask for a window.
  opening = false;
  timer.reset();
  if (banner_window) {
    cx.defer([weak = cx.weak_entity()](quirn::App& app) {
      auto queue = weak.upgrade();
      if (!queue) return;
      app.update_entity(*queue, [&](Queue& q, Cx& qcx) {
        // A push may have refilled the line since the reset, and its banner must not be hidden.
        if (q.items.empty()) set_banner_visible(app, q.banner_window, false);
        qcx.notify();
      });
    });
  }
  cx.notify();
}

void Queue::close_with_main_window(Cx& cx) {
  items.clear();
  timer.reset();
  // The id is taken out at once, so nothing uses it while the close is still pending.
  if (auto window = std::exchange(banner_window, std::nullopt)) {
    cx.defer([window = *window](quirn::App& app) {
      if (app.window(window) != nullptr) app.close_window(window);
    });
  }
  cx.notify();
}

void open_banner_window(quirn::App& app, const quirn::Entity<Queue>& queue) {
  std::optional<quirn::WindowId> main_window;
  bool empty = true;
  // Copies out what is needed, so that the window is opened outside any update of the queue.
  app.update_entity(queue, [&](Queue& q, Queue::Cx&) {
    main_window = q.main_window;
    empty = q.items.empty();
  });
  // The line may have been emptied between the push and this deferred step.
  if (empty) return;
  const auto display = banner_display(app, main_window);
  if (!display) {
    // The entries stay; the next push asks for the window again.
    app.update_entity(queue, [](Queue& q, Queue::Cx&) { q.opening = false; });
    return;
  }
  const quirn::Bounds& work = display->visible_bounds;
  // For a visible area of 1920 by 1040 at the origin this gives 344 by 78 at x = 1562, y = 948,
  // which leaves 14 to the right and below. An area 300 wide narrows the banner to 272.
  const BannerBounds bounds = banner_bounds(work.origin.x, work.origin.y, work.size.width, work.size.height);
  quirn::WindowOptions options;
  name_application(options);
  options.title = std::string(k_banner_window_title);
  options.kind = quirn::WindowKind::PopUp;
  options.width = bounds.width;
  options.height = bounds.height;
  options.origin = quirn::Point{bounds.x, bounds.y};
  options.show = true;
  // The banner appears without taking the focus, so typing elsewhere is not interrupted.
  options.focus = false;
  // Only the rounded card shows: what it does not paint stays see-through.
  options.window_background = quirn::WindowBackgroundAppearance::Transparent;
  // The queue itself is the content of the window, so `Queue::render` draws it.
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App&) {
    window.platform_window().set_title(k_banner_window_title);
    return queue;
  });
  app.update_entity(queue, [&](Queue& q, Queue::Cx& cx) {
    // Cleared whether or not the window opened, so a later push can try again.
    q.opening = false;
    if (!opened) {
      // A failed opening drops the waiting records, unlike a missing display, which keeps them.
      q.items.clear();
      cx.notify();
      return;
    }
    q.banner_window = opened->id();
    // Started only now, so the time spent on opening does not count against the first banner.
    q.start_timer(cx);
    cx.notify();
  });
}

quirn::AnyElement Queue::render(quirn::ElementContext& ecx, Cx& cx) {
  const InAppNotification* front = items.front();
  // The window outlives its banners, so it may be drawn with nothing in the line.
  if (front == nullptr) return quirn::div();
  // 9999 is far more than half of the 50 wide picture and makes it a circle; source kind 1 gets a
  // square with rounded corners.
  const float radius = front->source_kind == 1 ? 12 : 9999;
  std::optional<quirn::ImageSource> image;
  if (picture && ecx.app() != nullptr) image = picture(*front, *ecx.app());
  auto initials = quirn::div()
                     .w(50)
                     .h(50)
                     .flex_none()
                     .rounded(radius)
                     .bg(rgb_alpha(0xFFFFFF, 0.10F))
                     .flex()
                     .items_center()
                     .justify_center()
                     .child(quirn::text(notice_initials(front->title)).text_size(17).font_weight(
                         quirn::FontWeight::Medium));
  quirn::AnyElement shown_picture =
      image ? quirn::AnyElement(quirn::img(std::move(*image))
                                    .w(50)
                                    .h(50)
                                    .flex_none()
                                    .rounded(radius)
                                    .object_fit(quirn::ObjectFit::Cover))
            : quirn::AnyElement(std::move(initials));
  // The minimum width of 0 lets the column shrink below its text, without which a long title would
  // push outwards and not end in an ellipsis.
  auto texts = quirn::div()
                   .flex()
                   .flex_col()
                   .gap(2)
                   .flex_1()
                   .min_w(0)
                   .child(quirn::text(front->title)
                              .text_size(14)
                              .font_weight(quirn::FontWeight::Medium)
                              .whitespace_nowrap()
                              .text_ellipsis())
                   .child(quirn::text(front->body)
                              .text_size(13)
                              .line_height_px(17)
                              .line_clamp(2)
                              .overflow_hidden()
                              .text_color(rgb(theme::k_muted_text)));
  // The right padding of 36 keeps the texts clear of the close button, which takes 26 plus its
  // distance of 5 from the edge and so leaves a gap of 5.
  auto open = quirn::div()
                  .id("notice-open")
                  .accessibility(quirn::AccessibilityRole::Button, notice_accessible_name(*front))
                  .size_full()
                  .rounded(12)
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .pl(11)
                  .pr(36)
                  .cursor_pointer()
                  .hover([](quirn::StyleEdit& s) { s.bg(rgb(theme::k_raised)); })
                  .active([](quirn::StyleEdit& s) { s.bg(rgb_alpha(0xFFFFFF, 0.10F)); })
                  .on_click(cx.listener([](Queue& self, const quirn::ClickEvent&, Cx& qcx) {
                    self.dismiss_current(true, qcx);
                  }))
                  .child(std::move(shown_picture))
                  .child(std::move(texts));
  ui::IconButton close;
  close.id = "notice-dismiss";
  close.label = "Закрыть уведомление";
  close.icon = ui::IconName::X;
  close.size = quirn::Size{26, 26};
  close.on_click = [dismiss = cx.listener([](Queue& self, const quirn::ClickEvent&, Cx& qcx) {
                     self.dismiss_current(false, qcx);
                   })](const quirn::ClickEvent& event, quirn::ElementContext& click_cx) mutable {
    // The card under the button must not open the banner as well.
    click_cx.stop_propagation();
    dismiss(event, click_cx);
  };
  // The close button is added after the card's content and placed absolutely, so it lies on top
  // without taking room from the texts.
  return quirn::div()
      .id("notice-card")
      .relative_pos()
      .size_full()
      .rounded(12)
      .bg(rgb(theme::k_panel))
      .text_color(rgb(0xFFFFFF))
      .child(std::move(open))
      .child(quirn::div().absolute().top(5).right(5).occlude().child(std::move(close).render(ecx)));
}

}  // namespace veska::desktop::chat_preview::notification_banner
