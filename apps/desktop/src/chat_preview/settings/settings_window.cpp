// The settings window: opening, the layer drawn over its window (backdrop,
// card, header row, page area, the actions menu, the slide and fade), page
// switching, the back hierarchy, closing, and focus wrapping inside the card.

#include "veska/desktop/chat_preview/settings/settings_window.hpp"

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

bool settings::settings_shown(const ChatPreview& view) { return view.settings->window.has_value(); }

bool settings::settings_shown_in(const ChatPreview& view, quirn::Window& window) {
  return view.settings->window && view.settings->window->window == window_identity(window);
}

settings::SettingsWindow* settings::settings_in(ChatPreview& view, quirn::Window& window) {
  return settings_shown_in(view, window) ? &*view.settings->window : nullptr;
}

void settings::open_settings(ChatPreview& /*view*/, quirn::Window& /*window*/, ViewContext& /*cx*/) {}

void settings::open_settings_from_rail(ChatPreview& view, quirn::Window& window, bool pointer_click,
                                       ViewContext& cx) {
  open_settings(view, window, cx);
  if (pointer_click && view.settings->window) view.settings->window->previous_focus.reset();
}

void settings::select_settings_page(ChatPreview& /*view*/, std::uint8_t /*page*/, quirn::Window& /*window*/,
                                    ViewContext& /*cx*/) {}

void settings::settings_go_back(ChatPreview& /*view*/, quirn::Window& /*window*/, ViewContext& /*cx*/) {}

void settings::close_settings(ChatPreview& /*view*/, quirn::Window& /*window*/, ViewContext& /*cx*/) {}

void settings::drop_settings(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->window) return;
  view.settings->window.reset();
  cx.notify();
}

void settings::move_settings_focus(ChatPreview& /*view*/, bool /*forward*/, quirn::Window& /*window*/,
                                   ViewContext& /*cx*/) {}

bool settings::settings_subview_open(const ChatPreview& /*view*/, const SettingsWindow& /*record*/) { return false; }

void settings::run_settings_action(ChatPreview& view, std::uint8_t drawn_on, std::uint8_t target,
                                   quirn::Window& window, ViewContext& cx) {
  const SettingsWindow* record = settings_in(view, window);
  if (record == nullptr || record->page != drawn_on) return;
  select_settings_page(view, target, window, cx);
}

quirn::Handler<quirn::ClickEvent> settings::settings_action(const quirn::WeakEntity<ChatPreview>& view,
                                                            std::uint8_t drawn_on, std::uint8_t target) {
  return [view, drawn_on, target](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(view, ecx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
      run_settings_action(root_view, drawn_on, target, *window, vcx);
    });
  };
}

std::optional<quirn::AnyElement> settings::render_settings(ChatPreview& /*view*/, quirn::Window& /*window*/,
                                                           quirn::ElementContext& /*ecx*/, ViewContext& /*cx*/) {
  return std::nullopt;
}

quirn::AnyElement settings::render_settings_page_content(ChatPreview& view, SettingsWindow& record,
                                                         quirn::ElementContext& ecx, ViewContext& cx) {
  switch (record.page) {
    case k_account_menu_page: return render_account_menu(view, record, ecx, cx);
    case k_index_page: return render_settings_index(view, record, ecx, cx);
    case k_devices_page: return render_devices_page(view, record, ecx, cx);
    case k_about_page: return render_about_page(view, record, ecx, cx);
    default: return quirn::AnyElement(quirn::div().flex().flex_col());
  }
}

}  // namespace veska::desktop::chat_preview
