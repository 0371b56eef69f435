// The root view's shell operations: closing the open dialog and the picker,
// routing a conversation request to the main window, the settings' window,
// the user-activity mark, the composer's formatting and the overlay stack.

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_tools/formatting.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// Focuses `target`, else the view itself, in `window`.
void give_focus_back(const std::optional<quirn::FocusHandle>& target, const std::optional<quirn::FocusHandle>& view,
                     quirn::Window& window) {
  // With neither handle set, focus stays where it is.
  if (target) {
    window.element_context().focus(*target);
  } else if (view) {
    window.element_context().focus(*view);
  }
}

}  // namespace

// Builds a value that tells one window from another, which the dialog and conversation code below
// compares. The two addresses are stored as plain numbers and are not dereferenced here.
WindowIdentity window_identity(quirn::Window& window) {
  const std::uint64_t id = window.id().value;
  // The low 32 bits come first, then the high 32: an id of 0x0000000100000002 gives 2 and 1. The
  // name keeps the whole id in decimal.
  return WindowIdentity{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32),
                        "veska-window-" + std::to_string(id),
                        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&window.platform_window())),
                        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&window.element_context()))};
}

// Takes 8% of the height, raised to at least 44 and then capped at a quarter of the height. A
// height of 800 gives 64, 400 gives 44 (8% is just 32), and 100 gives 25, because the cap wins
// over the minimum and leaves half the height for the content.
float crop_modal_margin(float height) { return std::min(0.25F * height, std::max(0.08F * height, 44.0F)); }

// A card without a form matches no view.
bool ProfileCard::shows(const CommunityView& view) const {
  const CommunityForm* own = form();
  return own != nullptr && own->view == view;
}

// The result points into the form that top_form() returns, so use it at once and don't keep it
// across a change to the stack.
const CommunityView* ProfileStack::top_form_view() const {
  const CommunityForm* form = top_form();
  return form == nullptr ? nullptr : &form->view;
}

InvitationContacts* ProfileStack::top_invitation() {
  CommunityForm* form = top_form();
  // Both conditions count: the top form must be on its Invite view and its invitation must be
  // filled in. The null test has to stay first, as the other two read through the pointer.
  if (form == nullptr || !std::holds_alternative<community_view::Invite>(form->view) || !form->invitation) {
    return nullptr;
  }
  return &*form->invitation;
}

// Clears the whole stack, not just the matching card, as soon as the base, the menu or one of the
// cards concerns the room. A match on a card below the top is enough.
void ProfileStack::close_for_room(std::size_t community, std::size_t room) {
  const RoomKey key{community, room};
  // Community and room are compared together, since room 2 of community 1 is not room 2 of
  // community 3. The holds_alternative test must precede std::get, which throws when the menu
  // holds another alternative.
  const bool about = (base && base->community == community && base->room == room) ||
                     (menu && std::holds_alternative<community_menu::VoiceRoom>(*menu) &&
                      std::get<community_menu::VoiceRoom>(*menu).room == key) ||
                     std::ranges::any_of(cards, [&key](const ProfileCard& card) {
                       const CommunityForm* form = card.form();
                       return form != nullptr && view_room(form->view) == key;
                     });
  if (about) clear();
}

// The wider form of close_for_room: a match on the community alone clears the stack, whatever the
// room.
void ProfileStack::close_for_community(std::size_t community) {
  const auto menu_community = [](const CommunityMenu& open) {
    return std::visit(
        [](const auto& item) -> std::size_t {
          // VoiceRoom carries its community inside the room key, while the other alternatives have
          // it directly. With if constexpr the branch not taken isn't instantiated, so an
          // alternative needs only the member its own branch reads. A new menu alternative must
          // have a community member or get a branch here.
          if constexpr (std::is_same_v<std::decay_t<decltype(item)>, community_menu::VoiceRoom>) {
            return item.room.community;
          } else {
            return item.community;
          }
        },
        open);
  };
  const bool about = (base && base->community == community) || (menu && menu_community(*menu) == community) ||
                     std::ranges::any_of(cards, [community](const ProfileCard& card) {
                       const CommunityForm* form = card.form();
                       return form != nullptr && view_community(form->view) == community;
                     });
  if (about) clear();
}

quirn::AnyElement crop_editor_modal(quirn::AnyElement editor, float window_height) {
  // The same margin goes above and below the editor, so a window 800 high leaves 672 between them.
  // The dimming layer is added before the editor so that it lies behind it.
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

// Returns true only when a dialog was closed. A dialog that belongs to another window is left open
// and focus isn't touched.
bool close_dialog_in(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.profiles->qr_dialog || view.profiles->qr_dialog->window != window_identity(window)) return false;
  // The dialog is moved out before the reset because its focus handles are still needed below. By
  // the time focus changes, the view no longer has a dialog.
  profiles::QrDialog closed = std::move(*view.profiles->qr_dialog);
  view.profiles->qr_dialog.reset();
  // Focus goes to restore_focus if set, then to restore_element, and last to the view's own
  // handle.
  if (!closed.restore_focus && closed.restore_element) {
    window.element_context().focus(*closed.restore_element);
  } else {
    give_focus_back(closed.restore_focus, view.focus_handle, window);
  }
  cx.notify();
  return true;
}

// Unlike close_dialog_in, this compares no window: the picker is closed whichever window asks, and
// focus is restored in the window passed in.
bool close_popover(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  // The exchange empties the view's field first and keeps the picker alive in the local until the
  // function returns, so its focus handles can still be read.
  std::optional<VoiceInvitePicker> picker = std::exchange(view.popover, std::nullopt);
  if (!picker) return false;
  if (!picker->restore_focus && picker->restore_element) {
    window.element_context().focus(*picker->restore_element);
  } else {
    give_focus_back(picker->restore_focus, view.focus_handle, window);
  }
  cx.notify();
  // Dropping the picker ends its search subscription.
  return true;
}

void open_direct_conversation_with(ChatPreview& root_view, std::string person, quirn::Window& window, ViewContext& cx) {
  // Without a known main window the request is dropped silently.
  if (!root_view.main_window_identity || !root_view.main_window) return;
  // A request from the main window itself runs its hook at once, within the current update. The
  // deferred path below holds the view weakly, so a waiting request doesn't keep it alive.
  if (*root_view.main_window_identity == window_identity(window)) {
    if (root_view.hooks.open_person_conversation) root_view.hooks.open_person_conversation(root_view, person, cx);
    return;
  }
  // From another window: after the current update, in the main window's
  // view, and only while both still exist.
  cx.defer([target = *root_view.main_window, identity = *root_view.main_window_identity, weak = cx.weak_entity(),
            person = std::move(person)](quirn::App& app) {
    // Finding a window by its handle isn't enough: its identity must also equal the one captured
    // when the request was made.
    quirn::Window* main = app.window(target);
    if (main == nullptr || window_identity(*main) != identity) return;
    auto root = weak.upgrade();
    // The main window must still show this very view as its root; otherwise the conversation would
    // open in a view that the window no longer displays.
    if (!root || main->root().id() != root->id()) return;
    app.update_entity(*root, [&](ChatPreview& view, ViewContext& vcx) {
      if (view.hooks.open_person_conversation) view.hooks.open_person_conversation(view, person, vcx);
    });
  });
}

bool root_overlay_open(const ChatPreview& view) {
  if (view.profiles->qr_dialog || view.popover || view.connection_samples.panel_open) return true;
  if (calls::incoming_call_window(view)) return true;
  // The message tools are created on demand, so they may be null here, which counts as no open
  // period dialog.
  return view.message_tools && view.message_tools->history_period_dialog;
}

bool cancel_item_drag(ChatPreview& view, ViewContext& cx) {
  // A press that never became a drag goes silently.
  const std::optional<ItemDrag> drag = std::exchange(view.item_drag, std::nullopt);
  // The exchange above has already dropped the drag, so even an inactive press is gone when this
  // returns false. True means that a visible drag was cancelled and a redraw requested.
  if (!drag || !drag->active) return false;
  view.community_view->rail_hover = {};
  cx.notify();
  return true;
}

bool cancel_room_drag(ChatPreview& view, ViewContext& cx) {
  // A press that hasn't started to drag stays in room_drag, unlike in cancel_item_drag, which
  // drops it.
  if (!view.room_drag || !view.room_drag->started) return false;
  view.room_drag.reset();
  cx.notify();
  return true;
}

bool formatting_available(const ChatPreview& view, std::size_t chat) {
  if (!message_tools::delivery_modes::chat_accepts_input(view, chat)) return false;
  // A pending modal state takes the keyboard from the composer.
  if (view.profiles->qr_dialog) return false;
  // Server support matters only while a session exists; without one these checks are skipped and
  // the remaining conditions decide.
  if (view.online && view.online->session) {
    if (!view.selected_chat || !message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat))
      return false;
    if (!message_tools::server::chat_server_supports_reading_state(view, chat)) return false;
  }
  // A scheduled message being edited in the chat holds its own input.
  return !(view.message_tools && view.message_tools->scheduled_edit_of(chat) != nullptr);
}

// Formats the selected text of the chat's composer. The work runs in stages that each may stop it:
// availability, selection, link address, then format_selection, which computes the new spans. The
// input is changed only after all of them pass, so a refusal leaves the draft as it was.
void apply_text_format(ChatPreview& view, std::size_t chat, std::optional<protocol::FormatStyle> style,
                       ViewContext& cx) {
  if (chat >= view.chats.size() || !formatting_available(view, chat)) return;
  // Created on first use, before the composer input and the hints are asked for.
  if (!view.message_tools) view.message_tools = MessageTools::create(cx);
  const quirn::Entity<ui::TextInput> composer = message_tools::composer::chat_composer_input(view, chat);
  // The last read of the draft is the format_selection call. Keep it ahead of the updates further
  // down, which change the same input.
  const protocol::DraftText& draft = cx.read(composer).draft();
  const std::size_t start = draft.selection_start();
  const std::size_t end = draft.selection_end();
  // An input-method composition refuses new spans, as an empty selection does.
  if (start == end || draft.marked()) {
    message_tools::state::show_conversation_hint(view, chat, "Выделите текст сообщения", std::nullopt, cx);
    return;
  }
  // A link takes its address from the clipboard and its label from the selection, hence the order
  // the hint asks for: copy the address, then select the label.
  if (style && style->kind == protocol::FormatStyle::Kind::Link) {
    const auto item = cx.app().platform().read_from_clipboard();
    // An empty clipboard becomes an empty string and goes through the same address check as other
    // text.
    const std::string clipboard = item ? ui::clipboard_paste_text(*item) : std::string();
    const std::optional<std::string_view> address = clipboard_link_address(clipboard);
    if (!address) {
      message_tools::state::show_conversation_hint(view, chat, "Скопируйте адрес ссылки, затем выделите её подпись",
                                                   std::nullopt, cx);
      return;
    }
    // A string_view doesn't own its characters, so the style gets its own copy.
    style->link = std::string(*address);
  }
  auto formatted = format_selection(draft.text(), draft.spans(), start, end, style);
  // The two refusals below have a hint; any other ends the call without a message.
  if (!formatted) {
    if (formatted.error() == FormatRefusal::NoSelection) {
      message_tools::state::show_conversation_hint(view, chat, "Выделите текст сообщения", std::nullopt, cx);
    } else if (formatted.error() == FormatRefusal::TooManySpans) {
      message_tools::state::show_conversation_hint(view, chat, "Слишком много фрагментов форматирования", std::nullopt,
                                                   cx);
    }
    return;
  }
  // The range is copied out first, so it stays usable after the spans are moved from the result.
  if (const auto link = formatted->link_range) {
    cx.update_entity(composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_spans_joining_lines(std::move(formatted->spans), link->first, link->second, ui::InputWindow{}, icx);
    });
  } else {
    apply_input_spans(cx.app(), composer, std::move(formatted->spans));
  }
  // Reached only after a change was applied; the refusals above return before it.
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
}

// Adds the layers to the root in ascending order, so a later layer lies over an earlier one. A
// layer that yields no element adds no child.
void render_overlay_stack(ChatPreview& view, quirn::Div& root, quirn::Size viewport, quirn::ElementContext& ecx,
                          ViewContext& cx, std::optional<quirn::AnyElement> library_inline) {
  const OverlayFrame frame{viewport};
  const bool inline_library = library_inline.has_value();
  for (std::size_t index = 0; index < k_overlay_layer_count; ++index) {
    // Layer values start at 1 and slot indexes at 0: index 0 is layer 1, and its slot is
    // overlay_slots[0].
    const auto layer = static_cast<OverlayLayer>(index + 1);
    std::optional<quirn::AnyElement> element;
    if (layer == OverlayLayer::LibraryInline) {
      // Moved out here, which happens once per call because a single index maps to this layer.
      element = std::move(library_inline);
    } else if (layer == OverlayLayer::SidePanel && inline_library) {
      // The inline library takes the side panel's place.
    } else if (layer == OverlayLayer::Settings) {
      // Settings need a real window; without one the layer stays empty.
      if (quirn::Window* window = ecx.window()) element = settings::render_settings(view, *window, ecx, cx);
    } else if (layer == OverlayLayer::NetworkPanel) {
      element = network_status::render_network_panel(view, viewport.height, ecx, cx);
    } else if (layer == OverlayLayer::NetworkHoverCard) {
      element = network_status::render_network_hover_card(view);
    } else if (const OverlaySlot slot = view.overlay_slots[index]) {
      // Layers without a branch of their own are drawn by the function registered in their slot,
      // and an unset slot draws nothing.
      element = slot(view, frame, ecx, cx);
    }
    if (!element) continue;
    // The wrapper is applied after the empty test, so a closed crop editor leaves no dimmed
    // backdrop behind.
    if (layer == OverlayLayer::CropEditor) element = crop_editor_modal(std::move(*element), viewport.height);
    root.child(std::move(*element));
  }
}

std::optional<quirn::AnyElement> render_slot(ChatPreview& view, const RootSurface& slot, quirn::Size viewport,
                                             quirn::ElementContext& ecx, ViewContext& cx) {
  // An unset surface yields no element, so a caller needn't test it first.
  if (!slot) return std::nullopt;
  return slot(view, viewport, ecx, cx);
}

}  // namespace veska::desktop::chat_preview
