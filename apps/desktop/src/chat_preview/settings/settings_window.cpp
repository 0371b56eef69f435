// The settings window: opening, the layer drawn over its window (backdrop,
// card, header row, page area, the actions menu, the slide and fade), page
// switching, the back hierarchy, closing, and focus wrapping inside the card.

#include "veska/desktop/chat_preview/settings/settings_window.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/settings/audio_video_settings.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"

namespace veska::desktop::chat_preview {
namespace {

using settings::SettingsWindow;

constexpr auto k_account_menu_slide = std::chrono::milliseconds(320);
constexpr std::uint32_t k_card_background = 0x111318;
constexpr std::uint32_t k_menu_background = 0x161821;
constexpr std::uint32_t k_danger = 0xFF4444;
constexpr std::uint32_t k_icon_grey = 0x8B8D94;

/// The vertical room left above and below a centred card.
float frame_pad(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

/// A click inside the settings, run in the view for the clicked window.
quirn::Handler<quirn::ClickEvent> settings_click(const RootViewHandle& handle,
                                                 void (*step)(ChatPreview&, quirn::Window&, ViewContext&)) {
  return [handle, step](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { step(view, *window, vcx); });
  };
}

/// Typing waiting in an undo group reaches its input's listeners before the
/// settings cover the chat: the search field's and the open chat's composer.
void settle_pending_typing(ChatPreview& view, ViewContext& cx) {
  if (view.chat_search_input) close_input_undo_group(cx.app(), *view.chat_search_input);
  if (view.selected_chat && *view.selected_chat < view.chats.size()) {
    close_input_undo_group(cx.app(), message_tools::composer::chat_composer_input(view, *view.selected_chat));
  }
}

void focus_card(SettingsWindow& record, quirn::Window& window) {
  window.element_context().focus(record.root_focus);
}

/// Focus entering index entry `entry` puts the list item below the list's
/// header (item `entry` + 1) at the top of the list.
quirn::Subscription watch_index_entry(quirn::Window& window, const RootViewHandle& handle,
                                      const quirn::FocusHandle& entry_focus, quirn::ScrollHandle scroll,
                                      std::size_t entry) {
  return window.on_focus_in(entry_focus, [handle, scroll, entry](quirn::App& app) mutable {
    const std::optional<quirn::Bounds> item = scroll.bounds_for_item(entry + 1);
    if (item) {
      const quirn::Point offset = scroll.offset();
      scroll.set_offset({offset.x, offset.y - (item->top() - scroll.bounds().top())});
    }
    forward_to_view(handle, &app, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
  });
}

/// The header's 32 px buttons (back, close, actions); their accessible name is the label.
quirn::AnyElement header_button(std::string id, std::string label, ui::IconName icon, const quirn::FocusHandle& focus,
                                quirn::Handler<quirn::ClickEvent> on_click, quirn::ElementContext& ecx) {
  ui::IconButton button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.icon = icon;
  button.focus_handle = focus;
  button.on_click = std::move(on_click);
  return std::move(button).render(ecx);
}

/// The open menu hangs over the account menu's rows, which come later in
/// the card: the anchor is drawn and hit above them, hiding them from the
/// pointer (a press on the menu stays inside the anchor), and keeps its
/// place in the card for keys, Tab and accessibility.
quirn::AnyElement on_top(quirn::Div anchor) {
  return quirn::AnyElement(quirn::deferred(quirn::AnyElement(std::move(anchor).occlude())).in_place());
}

quirn::AnyElement render_actions_anchor(ChatPreview& view, SettingsWindow& record, const RootViewHandle& handle,
                                        quirn::ElementContext& ecx) {
  quirn::Div anchor = quirn::div()
                          .id("settings-actions-anchor")
                          .absolute()
                          .top(quirn::px(18))
                          .right(quirn::px(44))
                          .flex()
                          .flex_col()
                          .items_end()
                          .gap(4);
  anchor.child(header_button("settings-actions", "Действия", ui::IconName::MoreHorizontal, record.actions_focus,
                             settings_click(handle, settings::toggle_settings_actions), ecx));
  if (!record.actions_menu_open) return on_top(std::move(anchor));
  anchor.on_mouse_down_out([handle](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    if (window == nullptr) return;
    forward_to_view(handle, ecx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
      SettingsWindow* open = settings::settings_in(root_view, *window);
      if (open == nullptr || !open->actions_menu_open) return;
      open->actions_menu_open = false;
      vcx.notify();
    });
  });
  quirn::Div item = quirn::div().id("logout").pl(12).pr(12).min_h(36).rounded(8).flex().items_center();
  if (settings::settings_sign_out_possible(view)) {
    item.accessibility(quirn::AccessibilityRole::MenuItem, std::string("Выйти"))
        .track_focus(record.sign_out_focus)
        .text_color(quirn::rgb(k_danger))
        .cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)).text_color(quirn::rgb(0xFFFFFF)); })
        .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)).text_color(quirn::rgb(0xFFFFFF)); })
        .on_click(settings_click(handle, settings::sign_out_from_settings))
        .child(quirn::text(std::string("Выйти")));
  } else {
    const std::string text = "В локальном примере нет аккаунта";
    item.accessibility(quirn::AccessibilityRole::Label, text).text_color(quirn::rgb(k_icon_grey)).child(quirn::text(text));
  }
  anchor.child(quirn::div()
                   .id("settings-actions-menu")
                   .accessibility(quirn::AccessibilityRole::Menu, std::string("Действия"))
                   .w(152)
                   .flex()
                   .flex_col()
                   .p(4)
                   .rounded(12)
                   .bg(quirn::rgb(k_menu_background))
                   .child(std::move(item)));
  return on_top(std::move(anchor));
}

quirn::AnyElement render_header(ChatPreview& view, SettingsWindow& record, const std::string& heading, bool subview,
                                const RootViewHandle& handle, quirn::ElementContext& ecx) {
  const bool menu = record.page == settings::k_account_menu_page;
  quirn::Div row = quirn::div()
                       .id("settings-header")
                       .relative_pos()
                       .flex()
                       .flex_row()
                       .flex_none()
                       .h(menu ? 68 : 48)
                       .pl(12)
                       .pr(12)
                       .gap(4)
                       .items_center();
  if (menu) {
    settings::OwnAvatar own = settings::own_avatar_element(view, 40);
    row.child(std::move(own.avatar));
    row.child(quirn::div()
                  .id("settings-account-name")
                  .flex_grow()
                  .flex_shrink()
                  .flex_basis(quirn::px(0))
                  .min_w(0)
                  .pl(6)
                  .font_weight(quirn::FontWeight::Medium)
                  // A long name wraps onto a second row of the 68 px header
                  // rather than losing its end; only a longer one is cut.
                  .line_height_px(20)
                  .line_clamp(2)
                  .overflow_hidden()
                  .child(quirn::text(std::move(own.name))));
    row.child(quirn::div().w(32).h(32).flex_none());
    row.child(render_actions_anchor(view, record, handle, ecx));
  } else {
    if (!subview) {
      row.child(header_button("settings-back", "Назад", ui::IconName::ChevronLeft, record.back_focus,
                              settings_click(handle, settings::settings_go_back), ecx));
    }
    row.child(quirn::div()
                  .id("settings-heading")
                  .accessibility(quirn::AccessibilityRole::Heading, heading)
                  .flex_grow()
                  .flex_shrink()
                  .flex_basis(quirn::px(0))
                  .min_w(0)
                  .font_weight(quirn::FontWeight::Medium)
                  .whitespace_nowrap()
                  .overflow_hidden()
                  .text_ellipsis()
                  .child(quirn::text(heading)));
  }
  if (!subview) {
    row.child(header_button("settings-close", "Закрыть", ui::IconName::X, record.close_focus,
                            settings_click(handle, settings::close_settings), ecx));
  }
  return quirn::AnyElement(std::move(row));
}

}  // namespace

bool settings::settings_shown(const ChatPreview& view) { return view.settings->window.has_value(); }

bool settings::settings_shown_in(const ChatPreview& view, quirn::Window& window) {
  return view.settings->window && view.settings->window->window == window_identity(window);
}

settings::SettingsWindow* settings::settings_in(ChatPreview& view, quirn::Window& window) {
  return settings_shown_in(view, window) ? &*view.settings->window : nullptr;
}

void settings::open_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (view.settings->window) return;
  quirn::App& app = cx.app();
  if (view.online && view.online->session) profiles::reload_own_profile(view, cx);
  const std::optional<quirn::GlobalElementId> previous = window.element_context().focused();
  settle_pending_typing(view, cx);
  quirn::FocusHandle root_focus = app.focus_handle();
  root_focus.tab_stop(false);
  quirn::FocusHandle back_focus = app.focus_handle();
  const RootViewHandle handle = cx.weak_entity();
  const quirn::WindowId window_id = window.id();
  quirn::Subscription window_closed = app.on_window_closed([handle, window_id](quirn::App& closed_app, quirn::WindowId closed) {
    if (closed != window_id) return;
    forward_to_view(handle, &closed_app,
                    [closed](ChatPreview& view, ViewContext& vcx) { on_settings_window_closed(view, closed, vcx); });
  });
  window.element_context().focus(root_focus);
  quirn::ScrollHandle index_scroll;
  std::vector<quirn::FocusHandle> index_focus;
  std::vector<quirn::Subscription> index_subscriptions;
  for (std::size_t entry = 0; entry < k_index_entry_count; ++entry) {
    index_focus.push_back(app.focus_handle());
    index_subscriptions.push_back(watch_index_entry(window, handle, index_focus.back(), index_scroll, entry));
  }
  quirn::ScrollHandle about_scroll;
  quirn::FocusHandle close_focus = app.focus_handle();
  quirn::FocusHandle actions_focus = app.focus_handle();
  quirn::FocusHandle sign_out_focus = app.focus_handle();
  view.settings->window.emplace(SettingsWindow{
      .index_focus = std::move(index_focus),
      .index_focus_subscriptions = std::move(index_subscriptions),
      .audio_video = {},
      .root_focus = std::move(root_focus),
      .back_focus = std::move(back_focus),
      .close_focus = std::move(close_focus),
      .actions_focus = std::move(actions_focus),
      .sign_out_focus = std::move(sign_out_focus),
      .previous_focus = previous,
      .copy_feedback = std::nullopt,
      .index_scroll = std::move(index_scroll),
      .about_scroll = std::move(about_scroll),
      .profile_scroll = quirn::ScrollHandle(),
      .window = window_identity(window),
      .window_id = window_id,
      .profile_editor = {},
      .window_closed = std::move(window_closed),
      .actions_menu_open = false,
      .legal_document = k_no_legal_document,
      .page = k_account_menu_page,
  });
  cx.notify();
}

void settings::open_settings_from_rail(ChatPreview& view, quirn::Window& window, bool pointer_click,
                                       ViewContext& cx) {
  open_settings(view, window, cx);
  // Closing after a pointer click focuses the composer, not the rail button the press focused.
  if (pointer_click && view.settings->window) view.settings->window->previous_focus.reset();
}

void settings::on_settings_window_closed(ChatPreview& view, quirn::WindowId window, ViewContext& cx) {
  if (!view.settings->window || view.settings->window->window_id != window) return;
  // The window is gone: there is nothing to give the focus back to.
  drop_settings(view, cx);
}

void settings::select_settings_page(ChatPreview& view, std::uint8_t page, quirn::Window& window, ViewContext& cx) {
  SettingsWindow* record = settings_in(view, window);
  if (record == nullptr || record->page == page) return;
  if ((page == k_profile_editor_page || page == k_privacy_page) && !view.profiles->preview_profile) return;
  // Leaving the privacy page empties its inputs and closes its prompt.
  if (record->page == k_privacy_page) close_privacy_settings(view, cx);
  record->page = page;
  record->actions_menu_open = false;
  record->legal_document = k_no_legal_document;
  record->copy_feedback.reset();
  // The graphics section lives while page 6 is shown (its poll task with it),
  // page 5's state while page 5 is (its pending device list with it).
  view.settings->graphics.reset();
  record->audio_video.reset();
  if (page == k_audio_video_page) open_audio_video_page(view, cx);
  // Each profile page gets a fresh editor (the own profile page's shows the
  // photo's status only); any other page drops it with its open steps.
  if ((page == k_own_profile_page || page == k_profile_editor_page) && view.profiles->preview_profile) {
    profiles::build_profile_editor(view, page == k_own_profile_page, cx);
  } else {
    profiles::drop_profile_editor(view, cx);
  }
  if (page == k_general_page || page == k_language_page) {
    GeneralSettings& general = ensure_general_settings(view, cx);
    // Focus arriving at a section from the keyboard keeps it in view, in the window now showing the page.
    general.sections.watch(window, [handle = cx.weak_entity()](quirn::App& app) {
      forward_to_view(handle, &app, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
    });
    general.open_page(page == k_language_page, view.online && view.online->session, cx);
  }
  if (page == k_appearance_page) {
    AppearancePage& appearance = ensure_appearance_page(view, cx);
    appearance.rows.watch(window, [handle = cx.weak_entity()](quirn::App& app) {
      forward_to_view(handle, &app, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
    });
    // Every visit starts at the top with no section marked.
    *appearance.rows.marker = std::nullopt;
    appearance.rows.scroll.set_offset({0, 0});
  }
  if (page == k_performance_page) {
    const bool signed_in = view.online && view.online->session;
    // Signed in, the account's state (when its preferences have come) is used as it is.
    if (!signed_in) {
      PerformancePage& performance = ensure_performance_page(view, cx);
      *performance.sections.marker = std::nullopt;
      performance.sections.scroll.set_offset({0, 0});
    }
    if (PerformancePage* performance = view.settings->performance.get()) {
      performance->sections.watch(window, [handle = cx.weak_entity()](quirn::App& app) {
        forward_to_view(handle, &app, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
      });
    }
    load_adapters(view, cx);
  }
  if (page == k_privacy_page) {
    new_privacy_settings(view, cx);
    open_privacy_settings(view, cx);
  }
  // Every entry asks for the list's first page again.
  if (page == k_devices_page) ensure_sessions_list(view, cx);
  if (page == k_notifications_page) {
    NotificationSettingsPage& notifications = ensure_notification_page(view, cx);
    notifications.sections.watch(window, [handle = cx.weak_entity()](quirn::App& app) {
      forward_to_view(handle, &app, [](ChatPreview&, ViewContext& vcx) { vcx.notify(); });
    });
    refresh_notification_page(view, cx);
  }
  focus_card(*record, window);
  cx.notify();
}

void settings::settings_go_back(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  SettingsWindow* record = settings_in(view, window);
  if (record == nullptr) return;
  if (record->legal_document != k_no_legal_document) {
    record->legal_document = k_no_legal_document;
    focus_card(*record, window);
    cx.notify();
    return;
  }
  if (record->actions_menu_open) {
    record->actions_menu_open = false;
    focus_card(*record, window);
    cx.notify();
    return;
  }
  // An open device list of page 5 is closed alone.
  if (record->page == k_audio_video_page && close_device_dropdown(view, &window, cx)) return;
  // An open page of the profile editor is its own to close.
  if ((record->page == k_own_profile_page || record->page == k_profile_editor_page) && profiles::dismiss(view, cx)) {
    return;
  }
  // The privacy page's program search, prompt and period list close first.
  if (record->page == k_privacy_page && privacy_go_back(view, cx)) return;
  // Bytes outside the table go back to the index, as the pages 4 to 12 do.
  const std::optional<std::uint8_t> parent =
      record->page < k_page_count ? k_pages[record->page].parent : std::optional<std::uint8_t>(k_index_page);
  if (!parent) {
    close_settings(view, window, cx);
    return;
  }
  select_settings_page(view, *parent, window, cx);
}

void settings::close_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!settings_shown_in(view, window)) return;
  // Taken out first: from here on the settings are closed, whatever runs below.
  SettingsWindow record = std::move(*view.settings->window);
  view.settings->window.reset();
  if (record.page == k_privacy_page) close_privacy_settings(view, cx);
  view.settings->graphics.reset();
  profiles::drop_profile_editor(view, cx);
  quirn::ElementContext& ecx = window.element_context();
  if (record.previous_focus) {
    ecx.focus(*record.previous_focus);
  } else if (const auto composer = active_composer_input(view, cx)) {
    ecx.focus(cx.update_entity(*composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      return input.focus_handle(icx.app());
    }));
  } else if (view.focus_handle) {
    ecx.focus(*view.focus_handle);
  }
  cx.notify();
}

bool settings::settings_sign_out_possible(const ChatPreview& view) {
  if (view.online) return view.online->session != nullptr;
  return view.local_session->local_account.has_value() && view.local_session->local_directory.has_value();
}

void settings::leave_settings(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->window) return;
  if (quirn::Window* window = cx.app().window(view.settings->window->window_id)) {
    close_settings(view, *window, cx);
  } else {
    drop_settings(view, cx);
  }
}

void settings::drop_settings(ChatPreview& view, ViewContext& cx) {
  if (!view.settings->window) return;
  const bool privacy_shown = view.settings->window->page == k_privacy_page;
  view.settings->window.reset();
  if (privacy_shown) close_privacy_settings(view, cx);
  view.settings->graphics.reset();
  profiles::drop_profile_editor(view, cx);
  cx.notify();
}

void settings::toggle_settings_actions(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  SettingsWindow* record = settings_in(view, window);
  if (record == nullptr || record->page != k_account_menu_page) return;
  record->actions_menu_open = !record->actions_menu_open;
  focus_card(*record, window);
  cx.notify();
}

void settings::sign_out_from_settings(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  const SettingsWindow* record = settings_in(view, window);
  if (record == nullptr || !record->actions_menu_open || !settings_sign_out_possible(view)) return;
  // Both ways out (the sign-in screen, the account form) drop the settings.
  online::sign_out(view, cx);
}

void settings::move_settings_focus(ChatPreview& view, bool forward, quirn::Window& window, ViewContext& cx) {
  SettingsWindow* record = settings_in(view, window);
  if (record == nullptr) return;
  quirn::ElementContext& ecx = window.element_context();
  if (forward) {
    ecx.focus_next();
  } else {
    ecx.focus_previous();
  }
  if (ecx.contains_focused(record->root_focus)) return;
  const quirn::FocusHandle* target = &record->close_focus;
  if (settings_subview_open(view, *record)) {
    target = &record->root_focus;
  } else if (forward && record->page != k_account_menu_page && record->page != k_own_profile_page) {
    target = &record->back_focus;
  }
  if (!ecx.is_focused(*target)) ecx.focus_by_keyboard(*target);
  cx.notify();
}

bool settings::settings_subview_open(const ChatPreview& view, const SettingsWindow& record) {
  // The profile editor's field pages and its e-mail change; the privacy
  // page's prompt and program search.
  if (record.page == k_privacy_page) return privacy_subview_open(view);
  return record.page == k_profile_editor_page && profiles::profile_editor_heading(view).has_value();
}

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

std::optional<quirn::AnyElement> settings::render_settings(ChatPreview& view, quirn::Window& window,
                                                           quirn::ElementContext& ecx, ViewContext& cx) {
  SettingsWindow* record = settings_in(view, window);
  if (record == nullptr) return std::nullopt;
  const RootViewHandle handle = cx.weak_entity();
  const quirn::Size viewport = window.viewport_size();
  const std::uint8_t page = record->page;
  const bool subview = settings_subview_open(view, *record);
  std::string heading(record->legal_document < k_legal_titles.size() ? k_legal_titles[record->legal_document]
                                                                      : page_title(page));
  if (page == k_profile_editor_page) {
    if (const auto editing = profiles::profile_editor_heading(view)) heading = std::string(*editing);
  }
  if (page == k_privacy_page) {
    if (const auto sub_page = privacy_heading(view)) heading = std::string(*sub_page);
  }
  // Page 6 without its state and page 10 are scrolled by the page area; the others scroll themselves.
  const bool lays_itself_out = page != k_devices_page && !(page == k_performance_page && !view.settings->performance);
  const float width_limit = page < k_page_count ? k_pages[page].width_limit : k_pages[0].width_limit;
  const float pad = frame_pad(viewport.height);

  quirn::Div area = quirn::div()
                        .id(quirn::ElementId("settings-scroll", page))
                        .flex_grow()
                        .flex_shrink()
                        .flex_basis(quirn::auto_length())
                        .min_h(0);
  if (lays_itself_out) {
    area.flex().flex_col().overflow_hidden();
  } else {
    area.overflow_y_scroll();
  }
  area.child(render_settings_page_content(view, *record, ecx, cx));

  quirn::Div card = quirn::div()
                        .id("settings-page")
                        .accessibility(quirn::AccessibilityRole::Dialog, heading)
                        .track_focus(record->root_focus)
                        .flex()
                        .flex_col()
                        .w(std::max(1.0F, std::min(viewport.width - 32, width_limit)))
                        .rounded(12)
                        .bg(quirn::rgb(k_card_background));
  if (page == k_account_menu_page) {
    card.h(std::max(1.0F, viewport.height - 40));
  } else if (page == k_about_page && record->legal_document < k_legal_titles.size()) {
    // A document scrolls inside the card: the card takes the height it
    // may, or the reader, which adds no height of its own, would leave the
    // title over nothing.
    card.h(std::max(1.0F, viewport.height - 2 * pad));
  } else {
    card.max_h(std::max(1.0F, viewport.height - 2 * pad));
  }
  // A press inside the card is not a press on the backdrop.
  consume_presses(card);
  if (page == k_profile_editor_page || page == k_privacy_page) {
    // Escape inside a text field of these pages is the back step.
    card.on_action<ui::text_input::Cancel>([handle](const ui::text_input::Cancel&, quirn::ActionEvent& event) {
      quirn::ElementContext* ecx = event.element_context();
      quirn::Window* window = ecx != nullptr ? ecx->window() : nullptr;
      if (window == nullptr) return;
      forward_to_view(handle, ecx->app(), [&](ChatPreview& root_view, ViewContext& vcx) {
        settings_go_back(root_view, *window, vcx);
      });
    });
  }
  if (page != k_own_profile_page) card.child(render_header(view, *record, heading, subview, handle, ecx));
  card.child(std::move(area));

  quirn::AnyElement shown;
  if (!view.animations_allowed(cx.app())) {
    shown = quirn::AnyElement(std::move(card));
  } else if (page == k_account_menu_page) {
    shown = quirn::AnyElement(quirn::with_animation(std::move(card), "account-menu-slide",
                                                    quirn::Animation{k_account_menu_slide, ease_out_bezier},
                                                    account_menu_slide_frame));
  } else {
    // The page is part of the id: every page switch plays the fade again.
    shown = with_panel_appear(std::move(card), quirn::ElementId("settings-modal-in", page), true);
  }

  quirn::Div frame = quirn::div().absolute().inset_0().flex().flex_row();
  if (page == k_account_menu_page) {
    frame.pt(32).pr(8).pb(8).pl(8).justify_start().items_start();
  } else {
    frame.pt(pad).pb(pad).pl(16).pr(16).justify_center().items_start();
  }
  frame.child(std::move(shown));

  quirn::Div backdrop = quirn::div()
                            .id("settings-backdrop")
                            .absolute()
                            .inset_0()
                            .occlude()
                            .bg(quirn::hsla(0, 0, 0, 0.55F));
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& bcx) {
    bcx.stop_propagation();
    quirn::Window* target = bcx.window();
    if (target == nullptr) return;
    forward_to_view(handle, bcx.app(), [&](ChatPreview& root_view, ViewContext& vcx) {
      close_settings(root_view, *target, vcx);
    });
  });
  backdrop.child(std::move(frame));
  return quirn::AnyElement(std::move(backdrop));
}

quirn::AnyElement settings::render_settings_page_content(ChatPreview& view, SettingsWindow& record,
                                                         quirn::ElementContext& ecx, ViewContext& cx) {
  switch (record.page) {
    case k_account_menu_page: return render_account_menu(view, record, ecx, cx);
    case k_index_page: return render_settings_index(view, record, ecx, cx);
    case k_devices_page: return render_devices_page(view, record, ecx, cx);
    case k_about_page: return render_about_page(view, record, ecx, cx);
    case k_general_page:
    case k_language_page:
      // Selecting either page builds the state; without it the page cannot be drawn.
      VESKA_VERIFY(view.settings->general.has_value());
      return render_general_settings(*view.settings->general, cx);
    case k_appearance_page:
      VESKA_VERIFY(view.settings->appearance.has_value());
      // Also after the state was built again while the page was shown.
      view.settings->appearance->show_swatches();
      // The grid follows the window's width, not the card's.
      return render_appearance_page(*view.settings->appearance, ecx.viewport_size().width, cx);
    case k_performance_page: return render_performance_page(view, cx);
    case k_notifications_page: return render_notification_page(view, ecx, cx);
    case k_audio_video_page: return render_audio_video_page(view, cx);
    case k_own_profile_page:
      return profiles::render_own_profile(view, record.close_focus, record.profile_scroll,
                                          record.copy_feedback.has_value(), ecx, cx);
    case k_profile_editor_page: return profiles::render_profile_editor(view, ecx, cx);
    case k_privacy_page:
      VESKA_VERIFY(view.settings->privacy.has_value());
      return render_privacy_page(view, ecx, cx);
    // A page whose screen is not built yet shows its heading over an empty area.
    default: return quirn::AnyElement(quirn::div().flex().flex_col());
  }
}

}  // namespace veska::desktop::chat_preview
