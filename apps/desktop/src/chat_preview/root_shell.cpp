// The root view's shell operations: closing the open dialog and the picker,
// routing a conversation request to the main window, the settings' window,
// the user-activity mark, the composer's formatting and the overlay stack.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/formatting.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// Focuses `target`, else the view itself, in `window`.
void give_focus_back(const std::optional<quirn::FocusHandle>& target, const std::optional<quirn::FocusHandle>& view,
                     quirn::Window& window) {
  if (target) {
    window.element_context().focus(*target);
  } else if (view) {
    window.element_context().focus(*view);
  }
}

}  // namespace

WindowIdentity window_identity(quirn::Window& window) {
  const std::uint64_t id = window.id().value;
  return WindowIdentity{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32),
                        "veska-window-" + std::to_string(id),
                        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&window.platform_window())),
                        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&window.element_context()))};
}

float crop_modal_margin(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

quirn::AnyElement crop_editor_modal(quirn::AnyElement editor, float window_height) {
  const float margin = crop_modal_margin(window_height);
  return quirn::div()
      .id("crop-editor-modal")
      .absolute()
      .inset_0()
      .flex()
      .flex_row()
      .justify_center()
      .items_center()
      .pt(margin)
      .pb(margin)
      .pl(16)
      .pr(16)
      .occlude()
      .child(quirn::div().absolute().inset_0().bg(quirn::rgb_alpha(0x000000, 0.56F)))
      .child(std::move(editor));
}

bool ChatPreview::close_dialog_in(quirn::Window& window, ViewContext& cx) {
  if (!open_dialog || open_dialog->window != window_identity(window)) return false;
  OpenDialog closed = std::move(*open_dialog);
  open_dialog.reset();
  give_focus_back(closed.restore_focus, focus_handle, window);
  cx.notify();
  return true;
}

bool ChatPreview::close_popover(quirn::Window& window, ViewContext& cx) {
  std::optional<VoiceInvitePicker> picker = std::exchange(popover, std::nullopt);
  if (!picker) return false;
  give_focus_back(picker->restore_focus, focus_handle, window);
  cx.notify();
  // Dropping the picker ends its search subscription.
  return true;
}

void ChatPreview::open_direct_conversation_with(std::string person, quirn::Window& window, ViewContext& cx) {
  if (!main_window_identity || !main_window) return;
  if (*main_window_identity == window_identity(window)) {
    if (hooks.open_person_conversation) hooks.open_person_conversation(*this, person, cx);
    return;
  }
  // From another window: after the current update, in the main window's
  // view, and only while both still exist.
  cx.defer([target = *main_window, identity = *main_window_identity, weak = cx.weak_entity(),
            person = std::move(person)](quirn::App& app) {
    quirn::Window* main = app.window(target);
    if (main == nullptr || window_identity(*main) != identity) return;
    auto root = weak.upgrade();
    if (!root || main->root().id() != root->id()) return;
    app.update_entity(*root, [&](ChatPreview& view, ViewContext& vcx) {
      if (view.hooks.open_person_conversation) view.hooks.open_person_conversation(view, person, vcx);
    });
  });
}

bool ChatPreview::settings_shown_in(quirn::Window& window) const {
  if (!settings_open) return false;
  if (settings_window) return *settings_window == window_identity(window);
  return main_window == window.id();
}

void ChatPreview::settings_go_back(ViewContext& cx) {
  // No settings page has sub-pages yet, so going back closes the settings.
  close_settings(cx);
}

void ChatPreview::close_settings(ViewContext& cx) {
  if (!settings_open) return;
  settings_open = false;
  settings_window.reset();
  refocus_view = true;
  cx.notify();
}

void ChatPreview::mark_user_activity(ViewContext& cx) {
  if (!presence_tracking) return;
  const quirn::Instant now = cx.app().foreground_executor().now();
  const bool due = presence_publish_due(presence_active, last_user_input, now);
  last_user_input = now;
  if (due && hooks.publish_presence) hooks.publish_presence(*this, cx);
}

bool ChatPreview::root_overlay_open() const {
  if (open_dialog || popover || connection_samples.panel_open) return true;
  if (online && online->incoming_call_dialog) return true;
  return message_tools && message_tools->history_period_dialog;
}

bool ChatPreview::cancel_item_drag(ViewContext& cx) {
  // A press that never became a drag goes silently.
  const std::optional<ItemDrag> drag = std::exchange(item_drag, std::nullopt);
  if (!drag || !drag->active) return false;
  rail_hover = {};
  cx.notify();
  return true;
}

bool ChatPreview::cancel_room_drag(ViewContext& cx) {
  if (!room_drag || !room_drag->started) return false;
  room_drag.reset();
  cx.notify();
  return true;
}

bool ChatPreview::formatting_available(std::size_t chat) const {
  if (!chat_accepts_input(chat)) return false;
  // A pending modal state takes the keyboard from the composer.
  if (open_dialog) return false;
  if (online && online->session) {
    if (!selected_chat || !chat_server_supports_batch_details(*selected_chat)) return false;
    if (!chat_server_supports_reading_state(chat)) return false;
  }
  // A scheduled message being edited in the chat holds its own input.
  return !(message_tools && message_tools->scheduled_edit_of(chat) != nullptr);
}

std::optional<std::string> ChatPreview::composer_error(std::size_t chat) const {
  if (!message_tools) return std::nullopt;
  const auto found = message_tools->composer_states.find(chat);
  return found == message_tools->composer_states.end() ? std::nullopt : found->second.error;
}

void ChatPreview::apply_text_format(std::size_t chat, std::optional<protocol::FormatStyle> style, ViewContext& cx) {
  if (chat >= chats.size() || !formatting_available(chat)) return;
  if (!message_tools) message_tools = MessageTools::create(cx);
  const quirn::Entity<ui::TextInput> composer = chat_composer_input(chat);
  const protocol::DraftText& draft = cx.read(composer).draft();
  const std::size_t start = draft.selection_start();
  const std::size_t end = draft.selection_end();
  // An input-method composition refuses new spans, as an empty selection does.
  if (start == end || draft.marked()) {
    show_conversation_hint(chat, "Выделите текст сообщения", std::nullopt, cx);
    return;
  }
  if (style && style->kind == protocol::FormatStyle::Kind::Link) {
    const auto item = cx.app().platform().read_from_clipboard();
    const std::string clipboard = item ? ui::clipboard_paste_text(*item) : std::string();
    const std::optional<std::string_view> address = clipboard_link_address(clipboard);
    if (!address) {
      show_conversation_hint(chat, "Скопируйте адрес ссылки, затем выделите её подпись", std::nullopt, cx);
      return;
    }
    style->link = std::string(*address);
  }
  auto formatted = format_selection(draft.text(), draft.spans(), start, end, style);
  if (!formatted) {
    if (formatted.error() == FormatRefusal::NoSelection) {
      show_conversation_hint(chat, "Выделите текст сообщения", std::nullopt, cx);
    } else if (formatted.error() == FormatRefusal::TooManySpans) {
      show_conversation_hint(chat, "Слишком много фрагментов форматирования", std::nullopt, cx);
    }
    return;
  }
  cx.update_entity(composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
    if (const auto link = formatted->link_range) {
      input.set_spans_joining_lines(std::move(formatted->spans), link->first, link->second, ui::InputWindow{}, icx);
    } else {
      input.set_spans(std::move(formatted->spans), ui::InputWindow{}, icx);
    }
  });
  focus_composer(cx);
  cx.notify();
}

void ChatPreview::render_overlay_stack(quirn::Div& root, quirn::Size viewport, quirn::ElementContext& ecx,
                                       ViewContext& cx, std::optional<quirn::AnyElement> library_inline) {
  const OverlayFrame frame{viewport};
  const bool inline_library = library_inline.has_value();
  for (std::size_t index = 0; index < k_overlay_layer_count; ++index) {
    const auto layer = static_cast<OverlayLayer>(index + 1);
    std::optional<quirn::AnyElement> element;
    if (layer == OverlayLayer::LibraryInline) {
      element = std::move(library_inline);
    } else if (layer == OverlayLayer::SidePanel && inline_library) {
      // The inline library takes the side panel's place.
    } else if (layer == OverlayLayer::NetworkPanel) {
      element = render_network_panel(viewport.height, ecx, cx);
    } else if (layer == OverlayLayer::NetworkHoverCard) {
      element = render_network_hover_card();
    } else if (const OverlaySlot slot = overlay_slots[index]) {
      element = slot(*this, frame, ecx, cx);
    }
    if (!element) continue;
    if (layer == OverlayLayer::CropEditor) element = crop_editor_modal(std::move(*element), viewport.height);
    root.child(std::move(*element));
  }
}

std::optional<quirn::AnyElement> ChatPreview::render_slot(const RootSurface& slot, quirn::Size viewport,
                                                          quirn::ElementContext& ecx, ViewContext& cx) {
  if (!slot) return std::nullopt;
  return slot(*this, viewport, ecx, cx);
}

}  // namespace veska::desktop::chat_preview
