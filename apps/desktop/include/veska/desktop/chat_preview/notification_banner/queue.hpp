#pragma once

/// The in-app banners on screen: the `Queue` view owns the waiting line, the
/// 7-second dismissal timer and the pop-up window the notice card is drawn
/// in (frameless, topmost, shown without taking the focus, bottom-right of
/// the main window's display).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/task.hpp"

namespace veska::desktop::chat_preview::notification_banner {

inline constexpr std::chrono::seconds k_banner_lifetime{7};
inline constexpr std::string_view k_banner_window_title = "Уведомление Veska";

struct Queue {
  static constexpr std::string_view k_type_name = "veska_desktop::chat_preview::notification_banner::Queue";
  using Cx = quirn::Context<Queue>;

  BannerLine items;
  /// The running dismissal task; replacing or dropping it cancels it.
  std::optional<quirn::Task<void>> timer;
  /// The main window: its display places the banner.
  std::optional<quirn::WindowId> main_window;
  std::optional<quirn::WindowId> banner_window;
  /// Moves on whenever the online session ends; older deliveries are dropped.
  std::uint64_t epoch = 0;
  /// An open request for the banner window is pending.
  bool opening = false;
  /// Runs a clicked banner's action in the main window (brings it forward,
  /// opens the conversation); set by the root view.
  std::function<void(const InAppNotification&, quirn::App&)> on_activate;
  /// The sender's or community's picture, looked up in the root view (which
  /// the lookup holds weakly); none: the initials stand in.
  std::function<std::optional<quirn::ImageSource>(const InAppNotification&, quirn::App&)> picture;

  /// Adds a batch in order (see BannerLine); shows or opens the window.
  void push(std::vector<InAppNotification> records, Cx& cx);
  /// Takes the front banner away; `activate` runs its action.
  void dismiss_current(bool activate, Cx& cx);
  /// The session ended: empty, stale deliveries dropped, the window hidden.
  void reset(Cx& cx);
  /// The main window closed for good: empty, and the banner window removed.
  void close_with_main_window(Cx& cx);
  /// Starts a fresh 7-second dismissal for the front banner.
  void start_timer(Cx& cx);

  /// The notice card of the front banner (nothing when the line is empty).
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);
};

/// Opens the banner window for `queue` (a deferred step after the update
/// that asked for it).
void open_banner_window(quirn::App& app, const quirn::Entity<Queue>& queue);

}  // namespace veska::desktop::chat_preview::notification_banner
