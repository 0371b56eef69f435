#pragma once

/// Opening the settings for a test: in the view's main window once it has
/// drawn (as the rail's button opens them), else a record bound to no window.

#include <cstdint>
#include <memory>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/focus.hpp"

namespace veska::desktop::chat_preview::testing {

/// A record on page 0 bound to no window, its handles made by `handle`.
template <class F>
settings::SettingsWindow unbound_settings_record(F&& handle) {
  return settings::SettingsWindow{
      .index_focus = {},
      .index_focus_subscriptions = {},
      .audio_video = {},
      .root_focus = handle(),
      .back_focus = handle(),
      .close_focus = handle(),
      .actions_focus = handle(),
      .sign_out_focus = handle(),
      .previous_focus = std::nullopt,
      .copy_feedback = std::nullopt,
      .index_scroll = {},
      .about_scroll = {},
      .profile_scroll = {},
      .window = {},
      .window_id = {},
      .profile_editor = {},
      .window_closed = {},
      .actions_menu_open = false,
      .legal_document = settings::k_no_legal_document,
      .page = settings::k_account_menu_page,
  };
}

/// A performance page state (built without a window) with F6 navigation `on`.
inline void set_keyboard_navigation(ChatPreview& view, bool on) {
  if (!view.settings->performance) view.settings->performance.emplace();
  view.settings->performance->switches[settings::k_keyboard_navigation_switch] = on;
}

/// The settings of a view outside any application open on `page`.
inline void show_settings(ChatPreview& view, std::uint8_t page = 0) {
  auto focus = std::make_shared<quirn::FocusMap>();
  if (!view.settings->window) {
    view.settings->window.emplace(unbound_settings_record([&] { return quirn::FocusHandle(focus); }));
  }
  view.settings->window->page = page;
}

/// The settings open on `page` (set directly, without the page's preparation).
inline settings::SettingsWindow& show_settings(ChatPreview& view, ViewContext& cx, std::uint8_t page = 0) {
  quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
  if (window != nullptr) {
    settings::open_settings(view, *window, cx);
  } else if (!view.settings->window) {
    view.settings->window.emplace(unbound_settings_record([&] { return cx.app().focus_handle(); }));
  }
  view.settings->window->page = page;
  cx.notify();
  return *view.settings->window;
}

}  // namespace veska::desktop::chat_preview::testing
