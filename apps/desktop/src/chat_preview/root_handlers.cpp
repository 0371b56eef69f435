#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/chat_keys.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/startup_diagnostics.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_actions.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr float k_outer_padding = 8;
constexpr float k_min_list_width = 352;
constexpr float k_max_list_width = 560;

struct ShortcutKey {
  std::string_view latin;
  std::string_view cyrillic;
  bool shift;
  FormatShortcut format;
};

// Ctrl+Shift+. and Ctrl+Shift+> arrive as ">" (or "ю") with Shift cleared,
// so those rows are matched without Shift.
constexpr ShortcutKey k_shortcuts[] = {
    {"b", "и", false, FormatShortcut::Bold},
    {"i", "ш", false, FormatShortcut::Italic},
    {"u", "г", false, FormatShortcut::Underline},
    {"e", "у", false, FormatShortcut::Monospace},
    {"k", "л", false, FormatShortcut::Link},
    {"x", "ч", true, FormatShortcut::Strikethrough},
    {"m", "ь", true, FormatShortcut::Monospace},
    {"e", "у", true, FormatShortcut::CodeBlock},
    {">", "ю", false, FormatShortcut::Quote},
    {".", "ю", true, FormatShortcut::Quote},
    {"q", "й", true, FormatShortcut::Quote},
    {"p", "з", true, FormatShortcut::Spoiler},
    {"n", "т", true, FormatShortcut::ClearFormatting},
};

/// Runs `fn(view, window, cx)` in an update of the root view while it and
/// the event's window exist; `fallback` otherwise.
template <class F>
bool with_view(const quirn::WeakEntity<ChatPreview>& weak, quirn::ElementContext* ecx, F&& fn) {
  if (ecx == nullptr || ecx->app() == nullptr || ecx->window() == nullptr) return false;
  auto strong = weak.upgrade();
  if (!strong) return false;
  quirn::Window& window = *ecx->window();
  return ecx->app()->update_entity(*strong,
                                   [&](ChatPreview& view, ViewContext& vcx) -> bool { return fn(view, window, vcx); });
}

/// The focus handle of a text input.
quirn::FocusHandle input_focus(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  return cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
}

/// The selected chat when its composer holds the focus of `window`.
std::optional<std::size_t> focused_composer_chat(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.selected_chat || *view.selected_chat >= view.chats.size()) return std::nullopt;
  const std::size_t chat = *view.selected_chat;
  if (!window.element_context().is_focused(input_focus(message_tools::composer::chat_composer_input(view, chat), cx)))
    return std::nullopt;
  return chat;
}

/// The style a formatting shortcut applies; none removes formatting.
std::optional<protocol::FormatStyle> shortcut_style(FormatShortcut shortcut) {
  using Kind = protocol::FormatStyle::Kind;
  switch (shortcut) {
    case FormatShortcut::Bold: return protocol::FormatStyle{Kind::Bold, {}};
    case FormatShortcut::Italic: return protocol::FormatStyle{Kind::Italic, {}};
    case FormatShortcut::Underline: return protocol::FormatStyle{Kind::Underline, {}};
    case FormatShortcut::Monospace: return protocol::FormatStyle{Kind::Code, {}};
    case FormatShortcut::Link: return protocol::FormatStyle{Kind::Link, {}};
    case FormatShortcut::Strikethrough: return protocol::FormatStyle{Kind::Strike, {}};
    case FormatShortcut::CodeBlock: return protocol::FormatStyle{Kind::CodeBlock, {}};
    case FormatShortcut::Quote: return protocol::FormatStyle{Kind::Quote, {}};
    case FormatShortcut::Spoiler: return protocol::FormatStyle{Kind::Spoiler, {}};
    case FormatShortcut::ClearFormatting: return std::nullopt;
  }
  return std::nullopt;
}

/// A typed A (Ф) in the composer goes into the "--measure-chat-input" log.
void note_composer_key_down(quirn::App& app) {
  if (!app.has_global<shell::MainWindowShell>()) return;
  if (!app.global<shell::MainWindowShell>().diagnostics.key_downs) return;
  const std::uint64_t now = unix_now_us();
  app.update_global<shell::MainWindowShell>(
      [now](shell::MainWindowShell& main, quirn::App&) { main.diagnostics.mark_key_down(now); });
}

bool no_modifiers(const quirn::Modifiers& modifiers) { return modifiers == quirn::Modifiers{}; }

/// A key moved within the composer's popover: it shows its focus ring from
/// the next frame on (signed in only).
void mark_composer_popover_keys(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  if (!tools.chat_popup || !tools.chat_popup->composer_popover() || tools.composer_popover_keys) return;
  tools.composer_popover_keys = true;
  cx.notify();
}

/// The search field F6 moves between: the history search's field while it
/// is open for the selected chat, else the chat search.
std::optional<quirn::Entity<ui::TextInput>> f6_search_field(const ChatPreview& view) {
  if (view.message_tools && view.selected_chat && view.message_tools->history_search_chat == view.selected_chat) {
    return view.message_tools->find_in_chat_input;
  }
  return view.chat_search_input;
}

bool input_read_only(const quirn::Entity<ui::TextInput>& input, ViewContext& cx) {
  return cx.read(input).is_read_only();
}

/// F6: between the search field and the active composer, when the gate
/// allows it; a read-only search field or composer takes no part.
bool switch_search_and_composer(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!search_composer_switch_allowed(view)) return false;
  const auto search = f6_search_field(view);
  if (!search || input_read_only(*search, cx)) return false;
  quirn::ElementContext& ecx = window.element_context();
  if (ecx.is_focused(input_focus(*search, cx))) {
    const auto composer = active_composer_input(view, cx);
    if (composer && input_read_only(*composer, cx)) return false;
    if (composer) ecx.focus(input_focus(*composer, cx));
  } else {
    ecx.focus(input_focus(*search, cx));
  }
  cx.notify();
  return true;
}

/// The second Cancel: leaves the chat search for the composer.
bool leave_chat_search(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.chat_search_input) return false;
  quirn::ElementContext& ecx = window.element_context();
  if (!view.chat_search_active && !ecx.is_focused(input_focus(*view.chat_search_input, cx))) return false;
  cx.update_entity(*view.chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    if (!input.text().empty()) input.set_text("", ui::InputWindow{}, icx);
  });
  view.chat_search_active = false;
  view.search_palette_open = false;
  if (const auto composer = active_composer_input(view, cx)) {
    ecx.focus(input_focus(*composer, cx));
  } else if (view.focus_handle) {
    ecx.focus(*view.focus_handle);
  }
  cx.notify();
  return true;
}

void end_sidebar_resize(ChatPreview& view, ViewContext& cx) {
  if (!view.sidebar_resizing) return;
  view.sidebar_resizing = false;
  cx.notify();
}

/// A pending drag starts once the pointer has gone far enough.
void advance_drag(ListDrag& drag, quirn::Point pointer, quirn::Instant now, float distance) {
  drag.pointer = pointer;
  if (!drag.started && drag_threshold_met(drag.press, pointer, now - drag.pressed_at, distance)) drag.started = true;
}

void move_room_drag(ChatPreview& view, quirn::Point pointer, float list_width, quirn::Instant now, ViewContext& cx) {
  if (!view.room_drag) return;
  ListDrag& drag = *view.room_drag;
  advance_drag(drag, pointer, now, k_room_drag_distance);
  if (!drag.started) return;
  // Over the rail or right of the sidebar the room drops at the list's end
  // or its start, which the list works out for that place.
  drag.outside_list = pointer.x < 64 || pointer.x > list_width + k_outer_padding;
  if (drag.outside_list && view.hooks.update_room_drop_slot) view.hooks.update_room_drop_slot(view, pointer, cx);
  cx.notify();
}

void move_item_drag(ChatPreview& view, quirn::Point pointer, quirn::Instant now, ViewContext& cx) {
  if (!view.item_drag) return;
  ItemDrag& drag = *view.item_drag;
  if (!drag.active && !drag_threshold_met(drag.origin, pointer, now - drag.started_at, k_item_drag_distance)) return;
  retarget_item_drag(drag, view.hooks.item_drop_target ? view.hooks.item_drop_target(view, drag, pointer) : DropTarget{});
  drag.active = true;
  drag.current = pointer;
  cx.notify();
}

/// Over the rail or the sidebar the call surface's passing chrome hides at once.
void cut_call_chrome(ChatPreview& view, quirn::Point pointer, float list_width, ViewContext& cx) {
  if (!view.call_surface_state) return;
  calls::CallSurfaceState& call = *view.call_surface_state;
  if (pointer.x > list_width + k_outer_padding || !call.shown_chat() || call.menu_open() || !call.transient_chrome) {
    return;
  }
  call.transient_chrome = false;
  ++call.chrome_generation;
  call.chrome_timer.reset();
  cx.notify();
}

}  // namespace

bool call_menu_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  return !repeat && key == "f10" && modifiers.shift && !modifiers.control && !modifiers.alt && !modifiers.platform;
}

bool voice_seek_key(ChatPreview& view, float position, const quirn::KeyPress& key, ViewContext& cx) {
  std::optional<float> target;
  if (key.key == "home") target = 0.0F;
  if (key.key == "end") target = 1.0F;
  if (key.key == "left") target = position - 0.05F;
  if (key.key == "right") target = position + 0.05F;
  if (!target) return false;
  voice_messages::seek_voice_player(view, *target, cx);
  return true;
}

bool chat_row_menu_key(ChatPreview& view, std::size_t chat, std::uint64_t message, quirn::Point pointer,
                       const quirn::KeyDownEvent& event, ViewContext& cx) {
  const quirn::KeyPress& press = event.key_press;
  const bool menu_key = press.key == "menu" || press.key == "contextmenu";
  if (!menu_key && !(press.key == "f10" && press.modifiers.shift)) return false;
  message_list::on_chat_row_action(view, chat, {message, pointer}, cx);
  return true;
}

bool participant_menu_key(ChatPreview& view, quirn::Window& window, const quirn::KeyDownEvent& event,
                          ViewContext& cx) {
  if (!call_menu_key(event.key_press.modifiers, event.key_press.key, event.is_repeat)) return false;
  if (!call_menu_allowed(view) || !view.hooks.open_voice_context_menu) return false;
  const quirn::Size size = window.viewport_size();
  view.call_surface_state->participant_menu.opening_window = window.id();
  return view.hooks.open_voice_context_menu(view, quirn::Point{size.width / 2, size.height / 2}, cx);
}

bool voice_button_key(ChatPreview& view, std::size_t chat, const quirn::KeyDownEvent& event, ViewContext& cx) {
  const std::string& key = event.key_press.key;
  if (key != "enter" && key != "space") return false;
  message_tools::composer::press_record_voice(view, chat, 0, true, cx);
  return true;
}

bool lightbox_arrow_key(ChatPreview& view, const quirn::KeyDownEvent& event, ViewContext& cx) {
  const std::string& key = event.key_press.key;
  if ((key != "left" && key != "right") || !no_modifiers(event.key_press.modifiers)) return false;
  // Past either end, or with the viewer emptied meanwhile, nothing opens.
  media::viewer::step_media_viewer(view, key == "left" ? -1 : 1, cx);
  return true;
}

bool mark_arrow_key(ChatPreview& view, const quirn::KeyDownEvent& event, ViewContext& cx) {
  const std::string& key = event.key_press.key;
  if ((key != "left" && key != "right") || !no_modifiers(event.key_press.modifiers)) return false;
  mark_composer_popover_keys(view, cx);
  return true;
}

void mark_chat_input_key(ChatPreview& view, quirn::Window& window, const quirn::KeyDownEvent& event, ViewContext& cx) {
  if (!startup_key_recorded(event.key_press.modifiers, event.key_press.key, event.is_repeat)) return;
  if (focused_composer_chat(view, window, cx)) note_composer_key_down(cx.app());
}

void note_presence_activity(ChatPreview& view, ViewContext& cx) {
  if (!view.presence_tracking) return;
  const quirn::Instant now = cx.app().foreground_executor().now();
  const bool due = presence_publish_due(view.presence_active, view.last_user_input, now);
  view.last_user_input = now;
  if (due && view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
}

void toggle_audio_choice(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || view.call_surface_state->call_menu != calls::k_call_menu_share_picker) return;
  calls::toggle_share_sound(view, cx);
}

void close_call_menu_click(ChatPreview& view, ViewContext& cx) { (void)calls::close_call_menu(view, cx); }

bool search_composer_switch_allowed(const ChatPreview& view) {
  if (!view.online || !settings::keyboard_navigation_on(view)) return false;
  if (settings::settings_shown(view) || view.community_management_open || view.profiles->qr_dialog) return false;
  if (!view.profile_stack.cards.empty() || view.profile_stack.focus_pending) return false;
  if (!message_tools_allow_search_switch(view)) return false;
  // The call surface of the selected chat keeps the keys for its tiles.
  const auto call_chat = calls::CallSurfaceState::shown_chat_of(view.call_surface_state);
  if (call_chat && call_chat == view.selected_chat) return false;
  return view.chat_search_input.has_value();
}

bool call_menu_allowed(const ChatPreview& view) {
  if (settings::settings_shown(view) || !view.profile_stack.cards.empty() || view.profile_stack.focus_pending) return false;
  if (root_overlay_open(view)) return false;
  if (!view.call_surface_state) return false;
  const calls::CallSurfaceState& call = *view.call_surface_state;
  if (!call.shown_chat() || call.shown_chat() != view.selected_chat) return false;
  return call.tile_selected && !call.popup_open && !call.menu_open();
}

void root_pointer_move(ChatPreview& view, quirn::Point pointer, bool held, float list_width, quirn::Instant now,
                       ViewContext& cx) {
  if (view.voice_press && !view.voice_press->locked && held && pointer.y < view.voice_press->press_y - 32) {
    view.voice_press->locked = true;
    cx.notify();
  }
  if (view.sidebar_resizing) {
    view.user_list_width = sidebar_width_for_pointer(pointer.x);
    cx.notify();
    return;
  }
  move_room_drag(view, pointer, list_width, now, cx);
  move_item_drag(view, pointer, now, cx);
  cut_call_chrome(view, pointer, list_width, cx);
}

void root_pointer_release(ChatPreview& view, quirn::Window& window, quirn::Point pointer, bool inside,
                          ViewContext& cx) {
  end_sidebar_resize(view, cx);
  if (view.room_drag) {
    if (view.hooks.finish_room_drag) view.hooks.finish_room_drag(view, cx);
    view.room_drag.reset();
    cx.notify();
  }
  if (inside) {
    // A press that never became a drag goes without a change or a redraw.
    if (std::optional<ItemDrag> drag = std::exchange(view.item_drag, std::nullopt); drag && drag->active) {
      if (view.hooks.drop_item) view.hooks.drop_item(view, *drag, pointer, cx);
      cx.notify();
    }
  } else {
    (void)cancel_item_drag(view, cx);
  }
  // An unlocked voice press ends with its release, wherever that is; a
  // locked one records on until its own stop.
  if (view.message_tools && view.voice_press && !view.voice_press->locked) {
    view.voice_press.reset();
    if (view.hooks.start_voice_recording) view.hooks.start_voice_recording(view, false, cx);
    if (const auto composer = active_composer_input(view, cx))
      window.element_context().focus(input_focus(*composer, cx));
    cx.notify();
  }
}

std::string_view root_key_context(bool community_panel_open, bool settings_shown_here) {
  if (community_panel_open && !settings_shown_here) return "VeskaUi VeskaCommunityPanel";
  if (settings_shown_here) return "VeskaUi VeskaSettings";
  return "VeskaUi";
}

float sidebar_width_for_pointer(float x) {
  return std::clamp(x - k_outer_padding, k_min_list_width, k_max_list_width);
}

bool drag_threshold_met(quirn::Point press, quirn::Point pointer, quirn::Duration since_press, float distance) {
  const float moved = std::hypot(pointer.x - press.x, pointer.y - press.y);
  return moved >= distance || (moved >= 6 && since_press >= std::chrono::milliseconds(120));
}

bool presence_publish_due(bool presence_active, std::optional<quirn::Instant> last_input, quirn::Instant now) {
  if (!presence_active || !last_input) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_input).count() >= 120;
}

std::optional<FormatShortcut> format_shortcut(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || !modifiers.control || modifiers.alt) return std::nullopt;
  const std::string name = quirn::normalize_key_name(key);
  for (const ShortcutKey& shortcut : k_shortcuts) {
    if (shortcut.shift != modifiers.shift) continue;
    if (name == shortcut.latin || name == shortcut.cyrillic) return shortcut.format;
  }
  return std::nullopt;
}

bool startup_key_recorded(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || modifiers != quirn::Modifiers{}) return false;
  const std::string name = quirn::normalize_key_name(key);
  return name == "a" || name == "ф";
}

void focus_search(ChatPreview& view, ViewContext& cx) {
  if (settings::settings_shown(view) || !view.chat_search_input) return;
  // The conversations search takes the history search's place in the sidebar.
  if (view.message_tools && view.message_tools->history_search_chat) close_history_search(view, cx);
  view.search_palette_open = true;
  if (view.selected_community) {
    ++view.selection_generation;
    view.selected_community.reset();
  }
  view.request_focus(*view.chat_search_input);
  cx.notify();
}

void on_root_actions(quirn::Div& root, ViewContext& cx) {
  auto focus = cx.listener([](ChatPreview& view, const FocusSearch&, ViewContext& vcx) { focus_search(view, vcx); });
  root.on_action<FocusSearch>([focus = std::move(focus)](const FocusSearch& action, quirn::ActionEvent& event) mutable {
    if (quirn::ElementContext* ecx = event.element_context()) focus(action, *ecx);
  });
  // The report takes the view's own first render, read while it is lent out.
  auto capture = cx.listener([](ChatPreview& view, const CaptureStartupDiagnostics&, ViewContext& vcx) {
    shell::capture_startup_report(vcx.app(), view.startup_record);
  });
  root.on_action<CaptureStartupDiagnostics>(
      [capture = std::move(capture)](const CaptureStartupDiagnostics& action, quirn::ActionEvent& event) mutable {
        if (quirn::ElementContext* ecx = event.element_context()) capture(action, *ecx);
      });
}

bool root_escape_cascade(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  // The most recent transient element first. The call surface, the
  // profile cards, the drags, the item menus, the lightbox and
  // the message dialogs join this order with their features, at their places
  // between these steps. An active item drag goes first, then the item menu
  // (a press that has not become a drag yet is left to its release).
  if (view.item_drag && view.item_drag->active && cancel_item_drag(view, cx)) return true;
  if (pins::close_item_menu(view, &window, cx)) return true;
  // The call's dialog covers the whole window: nothing under it is reachable.
  if (calls::dismiss_voice_menu(view, window, cx)) return true;
  if (calls::close_call_menu(view, cx)) return true;
  if (close_dialog_in(view, window, cx)) return true;
  if (profiles::crop_editor::cancel_active_crop_editor(view, cx)) return true;
  // The audio and video page leaves with Escape wherever the focus is in its
  // window, before the transient elements behind the settings.
  if (const settings::SettingsWindow* shown = settings::settings_in(view, window);
      shown != nullptr && shown->page == settings::k_audio_video_page) {
    settings::settings_go_back(view, window, cx);
    return true;
  }
  if (ProfileCard* card = view.profile_stack.top(); card != nullptr && card->menu_open) {
    card->menu_open = false;
    cx.notify();
    return true;
  }
  if (cancel_room_drag(view, cx)) return true;
  if (message_tools::menus::close_message_action_dialog(view, cx)) return true;
  if (network_status::close_network_panel(view, cx)) return true;
  if (close_popover(view, window, cx)) return true;
  // The chat view's closers, unless the settings are shown over it here.
  if (settings::settings_shown_in(view, window)) return false;
  if (calls::escape_shown_call(view, window, cx)) return true;
  if (message_tools::menus::media_library_escape(view, cx)) return true;
  // The person's panel the side panel shows: its menu, else its page, then
  // the panel itself.
  const SurfaceSlot<MessageTools>& tools = view.message_tools;
  if (!tools || !tools->side_panel || !tools->side_panel_chat ||
      !profiles::peer_profile_open_for(view, *tools->side_panel_chat)) {
    return false;
  }
  return message_tools::composer::close_peer_panel_popup(view, cx) || profiles::close_peer_profile(view, cx);
}

void dismiss_community(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (close_popover(view, window, cx)) return;
  if (calls::close_call_menu(view, cx)) return;
  // One step back in the panel: the menu, a sub-page or the front dialog.
  if (!view.community_management_open) return;
  dismiss_community_level(view, cx);
}

void trap_dialog_focus(quirn::ElementContext& ecx, const DialogFocus& dialog, bool forward) {
  if (forward) {
    ecx.focus_next();
  } else {
    ecx.focus_previous();
  }
  if (!ecx.contains_focused(dialog.focus)) ecx.focus(forward ? dialog.forward : dialog.backward);
}

void move_root_focus(ChatPreview& view, quirn::Window& window, bool forward, ViewContext& cx) {
  quirn::ElementContext& ecx = window.element_context();
  const auto& dialog = view.profiles->qr_dialog;
  if (dialog && dialog->focus && dialog->window == window_identity(window)) {
    trap_dialog_focus(ecx, *dialog->focus, forward);
    return;
  }
  if (const std::optional<DialogFocus> library = media::library::media_library_focus(view)) {
    trap_dialog_focus(ecx, *library, forward);
    return;
  }
  // The community panel's open menu, else its front dialog, keeps Tab
  // between its first and last stops.
  if (const ProfileStack& panel = view.profile_stack; panel.menu && panel.menu_focus) {
    trap_dialog_focus(ecx, DialogFocus{(*panel.menu_focus)[2], (*panel.menu_focus)[1], (*panel.menu_focus)[0]}, forward);
    return;
  }
  if (const CommunityForm* form = view.profile_stack.top_form(); form != nullptr && form->focus) {
    trap_dialog_focus(ecx, DialogFocus{(*form->focus)[1], (*form->focus)[2], (*form->focus)[0]}, forward);
    return;
  }
  // An open chat popup (a menu, the delete card) keeps Tab among its own stops.
  if (view.popup_focus && ecx.contains_focused(*view.popup_focus)) {
    mark_composer_popover_keys(view, cx);
    if (forward) {
      ecx.focus_next(&*view.popup_focus);
    } else {
      ecx.focus_previous(&*view.popup_focus);
    }
    return;
  }
  // The settings keep the focus inside their card.
  if (settings::settings_shown_in(view, window)) {
    settings::move_settings_focus(view, forward, window, cx);
    return;
  }
  if (forward) {
    ecx.focus_next();
  } else {
    ecx.focus_previous();
  }
}

namespace {

template <class A>
void on_dialog_focus_action(quirn::Div& dialog, ViewContext& cx, bool forward,
                            std::optional<DialogFocus> (*trap)(const ChatPreview&, bool&)) {
  dialog.on_action<A>([weak = cx.weak_entity(), forward, trap](const A&, quirn::ActionEvent& event) {
    (void)with_view(weak, event.element_context(), [&](ChatPreview& view, quirn::Window& window, ViewContext&) {
      bool busy = false;
      const auto focus = trap(view, busy);
      if (focus && !busy) trap_dialog_focus(window.element_context(), *focus, forward);
      return true;
    });
  });
}

std::optional<DialogFocus> incoming_call_trap(const ChatPreview& view, bool& busy) {
  if (!view.online || !view.call_surface_state || !view.call_surface_state->direct_call) return std::nullopt;
  const std::optional<calls::DirectCallSlot>& slot = view.call_surface_state->direct_call->slot;
  if (!slot) return std::nullopt;
  busy = slot->busy;
  return slot->focus;
}

std::optional<DialogFocus> history_period_trap(const ChatPreview& view, bool&) {
  if (!view.message_tools) return std::nullopt;
  return view.message_tools->history_period_dialog;
}

std::optional<DialogFocus> media_library_trap(const ChatPreview& view, bool&) { return media::library::media_library_focus(view); }

}  // namespace

void on_incoming_call_focus(quirn::Div& dialog, ViewContext& cx) {
  on_dialog_focus_action<ui::FocusNext>(dialog, cx, true, &incoming_call_trap);
  on_dialog_focus_action<ui::FocusPrevious>(dialog, cx, false, &incoming_call_trap);
}

void on_history_period_focus(quirn::Div& dialog, ViewContext& cx) {
  on_dialog_focus_action<ui::FocusNext>(dialog, cx, true, &history_period_trap);
  on_dialog_focus_action<ui::FocusPrevious>(dialog, cx, false, &history_period_trap);
  // Ctrl+F inside the dialog stays there.
  dialog.on_action<FocusSearch>([](const FocusSearch&, quirn::ActionEvent&) {});
}

void on_media_library_focus(quirn::Div& panel, ViewContext& cx) {
  on_dialog_focus_action<ui::FocusNext>(panel, cx, true, &media_library_trap);
  on_dialog_focus_action<ui::FocusPrevious>(panel, cx, false, &media_library_trap);
}

void on_root_input(quirn::Div& root, float list_width, ViewContext& cx) {
  using quirn::DispatchPhase;
  namespace ti = ui::text_input;
  const quirn::WeakEntity<ChatPreview> weak = cx.weak_entity();

  // 1: the community panel's Escape.
  root.on_action<desktop::community_management::DismissCommunity>(
      [weak](const desktop::community_management::DismissCommunity&, quirn::ActionEvent& event) {
        (void)with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
          dismiss_community(view, window, vcx);
          return true;
        });
      });
  // 2 and 3: presses and the wheel mark the user active and go on.
  root.capture_any_mouse_down([weak](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
    (void)with_view(weak, &ecx, [](ChatPreview& view, quirn::Window&, ViewContext& vcx) {
      note_presence_activity(view, vcx);
      return true;
    });
  });
  root.on_scroll_wheel([weak](const quirn::ScrollWheelEvent&, quirn::ElementContext& ecx) {
    (void)with_view(weak, &ecx, [](ChatPreview& view, quirn::Window&, ViewContext& vcx) {
      note_presence_activity(view, vcx);
      return true;
    });
  });
  // 4: every key marks the user active; Escape closes the most recent
  // transient element before the focused element sees it.
  root.on_key_down(
      [weak](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        const bool closed =
            with_view(weak, control.element_context(), [&](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
              note_presence_activity(view, vcx);
              if (event.key_press.key != "escape" || !no_modifiers(event.key_press.modifiers)) return false;
              return root_escape_cascade(view, window, vcx);
            });
        if (closed) control.stop_propagation();
      },
      DispatchPhase::Capture);
  // 5: Shift+F10 opens the selected participant's menu at the window's
  // centre, when no focused element took the key.
  root.on_key_down([weak](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (!call_menu_key(event.key_press.modifiers, event.key_press.key, event.is_repeat)) return;
    const bool opened =
        with_view(weak, control.element_context(), [&](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
          return participant_menu_key(view, window, event, vcx);
        });
    if (opened) control.stop_propagation();
  });
  // 6: the clipboard's files or picture become attachments of the selected
  // chat; anything else the input pastes as text.
  root.on_action<ti::Paste>(
      [weak](const ti::Paste&, quirn::ActionEvent& event) {
        const bool taken =
            with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
              if (!view.selected_chat || !view.hooks.paste_into_composer) return false;
              return view.hooks.paste_into_composer(view, *view.selected_chat, PasteSource::InputAction, window, vcx);
            });
        if (!taken) event.propagate();
      },
      DispatchPhase::Capture);
  // 7: Up in the empty focused composer edits the last own message (the
  // input would take every Up, so this runs first).
  root.on_action<ti::Up>(
      [weak](const ti::Up&, quirn::ActionEvent& event) {
        const bool taken =
            with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
              const auto chat = focused_composer_chat(view, window, vcx);
              if (!chat || !message_tools::delivery_modes::chat_accepts_input(view, *chat) || !view.hooks.start_edit)
                return false;
              if (!vcx.read(message_tools::composer::chat_composer_input(view, *chat)).text().empty()) return false;
              return view.hooks.start_edit(view, *chat, vcx);
            });
        if (!taken) event.propagate();
      },
      DispatchPhase::Capture);
  // 8: Escape an input did not take: the open dialog, else the message tools.
  root.on_action<ti::Cancel>([weak](const ti::Cancel&, quirn::ActionEvent& event) {
    const bool taken =
        with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
          if (close_dialog_in(view, window, vcx)) return true;
          return view.hooks.message_tools_escape && view.hooks.message_tools_escape(view, vcx);
        });
    if (!taken) event.propagate();
  });
  // 9 and 11: the formatting shortcuts in the focused composer, a typed
  // Ctrl+V that may paste files or a picture, and the start-up record of
  // typed A (Ф).
  root.on_key_down(
      [weak](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
        const auto& press = event.key_press;
        const bool stop =
            with_view(weak, control.element_context(), [&](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
              if (startup_key_recorded(press.modifiers, press.key, event.is_repeat)) {
                mark_chat_input_key(view, window, event, vcx);
                return false;
              }
              if (paste_key(press.modifiers, press.key, event.is_repeat)) {
                return paste_key_into_composer(view, window, vcx);
              }
              const auto format = format_shortcut(press.modifiers, press.key, event.is_repeat);
              if (!format || view.community_management_open || !chat_shortcuts_allowed(view)) return false;
              const auto chat = focused_composer_chat(view, window, vcx);
              if (!chat || !formatting_available(view, *chat)) return false;
              apply_text_format(view, *chat, shortcut_style(*format), vcx);
              return true;
            });
        if (stop) control.stop_propagation();
      },
      DispatchPhase::Capture);
  // 10: the settings' Escape.
  root.on_action<CloseSettings>([weak](const CloseSettings&, quirn::ActionEvent& event) {
    (void)with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
      if (!close_dialog_in(view, window, vcx)) settings::settings_go_back(view, window, vcx);
      return true;
    });
  });
  // 12 and 14: Tab and Shift+Tab.
  root.on_action<ui::FocusNext>([weak](const ui::FocusNext&, quirn::ActionEvent& event) {
    (void)with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
      move_root_focus(view, window, true, vcx);
      return true;
    });
  });
  // 13: F6 between the search field and the composer.
  root.on_key_down([weak](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (event.key_press.key != "f6" || !no_modifiers(event.key_press.modifiers)) return;
    if (with_view(weak, control.element_context(), switch_search_and_composer)) control.stop_propagation();
  });
  root.on_action<ui::FocusPrevious>([weak](const ui::FocusPrevious&, quirn::ActionEvent& event) {
    (void)with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
      move_root_focus(view, window, false, vcx);
      return true;
    });
  });
  // 15 and 16: Ctrl+F and the start-up report.
  on_root_actions(root, cx);
  // 17: the input diagnostics (16, the start-up report, is among the key
  // table's actions above).
  root.on_action<CaptureInputDiagnostics>([weak](const CaptureInputDiagnostics&, quirn::ActionEvent& event) {
    (void)with_view(weak, event.element_context(), [](ChatPreview& view, quirn::Window&, ViewContext& vcx) {
      if (view.hooks.capture_input_diagnostics) view.hooks.capture_input_diagnostics(view, vcx);
      return true;
    });
  });
  // 18: Escape in the chat search returns to the composer.
  root.on_action<ti::Cancel>([weak](const ti::Cancel&, quirn::ActionEvent& event) {
    if (!with_view(weak, event.element_context(), leave_chat_search)) event.propagate();
  });
  // 19 to 23: the resize, the list drags and the voice press.
  on_root_pointer(root, list_width, cx);
}

void on_sidebar_resize_press(quirn::Div& handle, ViewContext& cx) {
  auto start = cx.listener([](ChatPreview& view, const quirn::MouseDownEvent&, ViewContext& vcx) {
    view.sidebar_resizing = true;
    vcx.notify();
  });
  handle.on_mouse_down(quirn::MouseButton::Left,
                       [start = std::move(start)](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) mutable {
                         start(event, ecx);
                         ecx.stop_propagation();
                       });
}

void on_root_pointer(quirn::Div& root, float list_width, ViewContext& cx) {
  root.on_mouse_move(cx.listener([list_width](ChatPreview& view, const quirn::MouseMoveEvent& event, ViewContext& vcx) {
    root_pointer_move(view, event.position, event.pressed_button == quirn::MouseButton::Left, list_width,
                      vcx.app().foreground_executor().now(), vcx);
  }));
  // The release may come outside the window, so it is heard window-wide.
  auto listener = quirn::canvas([weak = cx.weak_entity()](quirn::Bounds, quirn::ElementContext& ecx) {
    ecx.on_mouse_event<quirn::MouseUpEvent>(
        [weak](const quirn::MouseUpEvent& event, quirn::DispatchPhase phase, quirn::ElementContext& inner) {
          if (phase != quirn::DispatchPhase::Bubble || event.button != quirn::MouseButton::Left) return;
          const quirn::Bounds screen{{0, 0}, inner.viewport_size()};
          const bool inside = screen.contains(event.position);
          (void)with_view(weak, &inner, [&](ChatPreview& view, quirn::Window& window, ViewContext& vcx) {
            root_pointer_release(view, window, event.position, inside, vcx);
            return true;
          });
        });
  });
  listener.absolute().size(0);
  root.child(std::move(listener));
}

}  // namespace veska::desktop::chat_preview
