// The delete confirmation: who may delete a message for everyone, the card
// that asks "Удалить это сообщение?" and its controls. The card remembers the
// message by chat, position and server id; rows may be reloaded while it is
// open, so confirming deletes only when the chat still holds that very
// message, and never another one that took its place.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_tools/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::message_actions::MessageAction;

// The role bytes (owner 0 … member 3) the deletion rule compares.
constexpr std::uint8_t k_owner_byte = 0;
// A smaller byte means a higher role. The comparisons with < and > below rely on this order, so a
// role put in between needs all of them looked at again.
constexpr std::uint8_t k_admin_byte = 1;
constexpr std::uint8_t k_moderator_byte = 2;
constexpr std::uint8_t k_member_byte = 3;

// The pointer leads into the entry's rows and holds only until they change. A nullptr means that
// no loaded row has this position; a found row may still be another message than the one asked
// about, so confirming compares server ids too.
const ChatMessage* deleted_row(const ChatEntry& entry, std::uint64_t position) {
  const auto row = std::ranges::find(entry.messages, position, &ChatMessage::id);
  return row == entry.messages.end() ? nullptr : &*row;
}

/// The community whose room chat `entry` is (hidden communities are skipped).
const CommunityEntry* community_of(const ChatPreview& view, const ChatEntry& entry) {
  // A direct chat has no room link and gives nullptr as well, so callers read nullptr as "no
  // community roles apply here".
  if (!entry.room || entry.room->community >= view.communities.size()) return nullptr;
  const CommunityEntry& community = view.communities[entry.room->community];
  return community.hidden ? nullptr : &community;
}

/// A listener that runs `step` on the view.
quirn::Handler<quirn::ClickEvent> delete_click(RootViewHandle handle, void (*step)(ChatPreview&, ViewContext&)) {
  // The step is a plain function pointer, which lets the card's controls bind the menu functions
  // directly.
  return [handle = std::move(handle), step](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) { step(view, cx); });
  };
}

/// A left or right press on the dim area closes the card on the press.
void close_on_press(quirn::Div& backdrop, const RootViewHandle& handle) {
  // Both buttons go through cancel_message_delete, so closing by a press also returns the focus to
  // the composer.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) {
      forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) {
        message_tools::menus::cancel_message_delete(view, cx);
      });
      // The press is used up by closing the card and must not also act on what lies under the dim.
      ecx.stop_propagation();
    });
  }
}

/// Fills the message area it is laid out in and notes where that is. When
/// the area moved while the card is open, the card drawn from the old place
/// is placed again on the next frame.
class MessageAreaProbe final : public quirn::Element {
 public:
  // The area is shared with the menu state: the probe writes it during prepaint and
  // render_delete_confirmation reads it on the next build. The card can therefore be one frame
  // behind, which is what the refresh in prepaint makes up for.
  MessageAreaProbe(std::shared_ptr<std::optional<quirn::Bounds>> area, bool card_open)
      : m_area(std::move(area)), m_card_open(card_open) {}

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override {
    // Absolute with zero insets, the probe takes the size of its container without pushing the
    // container's other children aside.
    static const quirn::Style k_fill = [] {
      quirn::Style style;
      style.position = quirn::Position::Absolute;
      style.inset = quirn::Edges<quirn::Length>::all(quirn::px(0));
      return style;
    }();
    return cx.request_layout(k_fill, {});
  }
  void prepaint(quirn::Bounds bounds, quirn::ElementContext& cx) override {
    // Compared before the new value is stored. The first measurement counts as a move, because an
    // empty optional differs from any bounds.
    const bool moved = *m_area != bounds;
    *m_area = bounds;
    // While the card is closed the area is only noted. Unchanged bounds ask for no refresh, so the
    // redraws stop as soon as the layout settles.
    if (!moved || !m_card_open || cx.app() == nullptr || cx.window() == nullptr) return;
    // The refresh is put off until after the current drawing pass. The window's id is captured and
    // not its pointer, since the window may be closed before the deferred call runs.
    cx.app()->defer([id = cx.window()->id()](quirn::App& app) {
      if (quirn::Window* window = app.window(id)) window->refresh();
    });
  }
  void paint(quirn::Bounds, quirn::ElementContext&) override {}

 private:
  std::shared_ptr<std::optional<quirn::Bounds>> m_area;
  bool m_card_open;
};

// One shape for both buttons. With background_alpha the button has a red ground that deepens to
// 0.24 on hover and 0.28 when pressed; without it the ground is clear and only brightens. The
// label serves twice, copied as the accessible name before it is moved into the visible text.
quirn::Div card_button(std::string id, std::string label, quirn::Hsla text, std::optional<float> background_alpha) {
  quirn::Div button = quirn::div()
                          .id(quirn::ElementId(std::move(id)))
                          .accessibility(quirn::AccessibilityRole::Button, label)
                          .cursor_pointer()
                          // Tab stops between the card's controls; Enter or
                          // Space on one runs it.
                          .focusable()
                          .focus_visible([](quirn::StyleEdit& s) {
                            // A ring inside the button's edge: nothing moves when the focus comes.
                            s.shadow(quirn::BoxShadow{quirn::hsla(0.5669F, 0.6455F, 0.5686F, 1.0F), {}, 0, 2, true});
                          })
                          .h(34)
                          .pl(14)
                          .pr(14)
                          .rounded(8)
                          .flex()
                          .items_center()
                          .justify_center()
                          .child(quirn::text(std::move(label))
                                     .text_size(14)
                                     .font_weight(quirn::FontWeight::Medium)
                                     .text_color(text));
  // Hover and pressed strengths are fixed, so a resting alpha should stay below 0.24 or the button
  // would fade under the pointer.
  if (background_alpha) {
    button.bg(quirn::hsla(0, 1.0F, 0.6333F, *background_alpha))
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 1.0F, 0.6333F, 0.24F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 1.0F, 0.6333F, 0.28F)); });
  } else {
    button.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); });
  }
  return button;
}

}  // namespace

// Compares role bytes only; the user's own messages are dealt with before this is asked. An owner
// may delete for all but another owner, an admin for moderators and members, a moderator for
// members alone. So own 1 and author 2 gives true, while own 2 and author 2 gives false.
bool role_may_delete_for_everyone(std::uint8_t own, std::optional<std::uint8_t> author) {
  // With no known author role, any role above member is enough.
  if (!author) return own < k_member_byte;
  switch (own) {
    case k_owner_byte: return *author != k_owner_byte;
    case k_admin_byte: return *author > k_admin_byte;
    case k_moderator_byte: return *author == k_member_byte;
    default: return false;
  }
}

// Decides whether the card offers deletion for everyone. The order of the tests matters:
// favourites refuse first, even for own messages, and own messages are allowed before any role is
// looked up, so a plain member can still delete what they wrote.
bool message_tools::menus::delete_for_everyone_permitted(const ChatPreview& view, std::size_t chat,
                                                         const ChatMessage& message) {
  if (chat >= view.chats.size()) return false;
  const ChatEntry& entry = view.chats[chat];
  if (entry.favourites) return false;
  if (!view.online) return true;
  if (message.outgoing) return true;
  const CommunityEntry* community = community_of(view, entry);
  // In a direct chat, or a room of a hidden community, someone else's message can be deleted only
  // on the user's own side.
  if (community == nullptr) return false;
  // A server community keeps the own role in its entry; a local one in the
  // member flagged as the user's own.
  std::optional<std::uint8_t> own;
  if (community->is_local()) {
    const auto self = std::ranges::find_if(community->members, [](const MemberEntry& m) { return m.is_self; });
    if (self != community->members.end()) own = static_cast<std::uint8_t>(self->role);
  } else {
    own = static_cast<std::uint8_t>(community->own_role);
  }
  // No own role found counts the same as a plain member.
  if (!own || *own >= k_member_byte) return false;
  // An author who cannot be looked up is treated like one without a role in
  // role_may_delete_for_everyone: a moderator or higher may delete. The same holds below when the
  // author is not among the listed members.
  if (message.author_id.is_nil() || community->members.empty()) return true;
  const auto author = std::ranges::find_if(community->members, [&](const MemberEntry& m) {
    return m.account_id && *m.account_id == message.author_id;
  });
  if (author == community->members.end()) return true;
  return role_may_delete_for_everyone(*own, static_cast<std::uint8_t>(author->role));
}

// Opens the card for a row of the selected chat and stores how to find that row again. It replaces
// an open chat popup and leaves the list untouched; nothing is deleted before
// confirm_delete_message.
void message_tools::menus::open_delete_confirmation(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                    ViewContext& cx) {
  if (!view.selected_chat || *view.selected_chat != chat || chat >= view.chats.size()) return;
  // Without an online state the deletion is purely local, so the server's abilities are asked only
  // when there is one.
  if (view.online && !message_tools::server::chat_server_supports_batch_details(view, chat)) return;
  const ChatMessage* row = deleted_row(view.chats[chat], position);
  if (row == nullptr || !view.message_tools) return;
  // The one value fills both the offer and the tick: where deletion for everyone is permitted, the
  // box is shown and already ticked; otherwise there is no box and the deletion stays on the
  // user's side.
  const std::uint8_t permitted = delete_for_everyone_permitted(view, chat, *row) ? 1 : 0;
  view.message_tools->chat_popup.reset();
  view.message_tools->menus->delete_confirmation =
      DeleteConfirmation{chat, position, row->server_id, permitted, permitted};
  // The handle is made once and kept for later popups. The pending mark set next is used up by the
  // first drawing of the card, so the focus is moved once and not on every frame.
  if (!view.popup_focus) view.popup_focus = cx.app().focus_handle();
  view.popup_focus_pending = true;
  cx.notify();
}

void message_tools::menus::toggle_delete_for_everyone(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  DeleteConfirmation& card = view.message_tools->menus->delete_confirmation;
  // Where the box is not offered, checked stays 0, so a stray call cannot turn the deletion into
  // one for everyone.
  if (!card.open() || card.available != 1) return;
  card.checked = card.checked == 0 ? 1 : 0;
  cx.notify();
}

// Closing sets available to 2; 0 and 1 both belong to an open card. The focus goes back to the
// composer even if no card was open.
void message_tools::menus::cancel_message_delete(ChatPreview& view, ViewContext& cx) {
  if (view.message_tools && view.message_tools->menus->delete_confirmation.open()) {
    view.message_tools->menus->delete_confirmation.available = 2;
    cx.notify();
  }
  message_tools::composer::focus_composer(view, cx);
}

// Works on a copy of the card, since the stored one is closed at once. The order is: copy, close,
// test the copy, return the focus, find the message again, send, remove the row. If the message is
// gone the card simply closes.
void message_tools::menus::confirm_delete_message(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  const DeleteConfirmation card = view.message_tools->menus->delete_confirmation;
  // Closed before anything else: a second activation finds nothing to do.
  view.message_tools->menus->delete_confirmation.available = 2;
  // The copy still has the state from before closing, so this tells a first activation from a
  // second one.
  if (!card.open()) return;
  message_tools::composer::focus_composer(view, cx);
  if (card.chat >= view.chats.size()) return;
  const ChatMessage* row = deleted_row(view.chats[card.chat], card.position);
  // The rows may have been reloaded meanwhile: only the same message goes.
  if (row == nullptr || row->server_id != card.server_id) return;
  const bool for_everyone = card.checked == 1;
  if (view.online) {
    // A room message deleted only for oneself is also noted here by chat and position, apart from
    // the request to the server; direct chats and deletions for everyone leave no such note.
    if (!for_everyone && view.chats[card.chat].room) {
      view.message_tools->menus->hidden_room_messages.insert(MessageRef{card.chat, card.position});
    }
    // The flag in Delete means "only for me", hence the negation: a ticked box sends false. The
    // request names the message by position, so it goes out while the row is still in the list.
    message_tools::server::send_message_action(view, card.chat, card.position,
                                               MessageAction{MessageAction::Delete{!for_everyone}}, cx);
  }
  // The row is removed at once, without waiting for the server's answer, and also when there is no
  // online state at all.
  run_operation(view.message_list_operations->remove_message_animated, view, card.chat, card.position, cx);
  cx.notify();
}

// Made whether or not the card is open, so that a measured area is already at hand when it opens.
// The probe gets the shared pointer itself and not a copy of the bounds.
std::optional<quirn::AnyElement> message_tools::menus::message_area_probe(const ChatPreview& view) {
  if (!view.message_tools) return std::nullopt;
  const MenuTools& menus = *view.message_tools->menus;
  return quirn::AnyElement(MessageAreaProbe(menus.message_area, menus.delete_confirmation.open()));
}

std::optional<quirn::AnyElement> message_tools::menus::render_delete_confirmation(ChatPreview& view, float height,
                                                                                  quirn::ElementContext& ecx,
                                                                                  ViewContext& cx) {
  // Returning nullopt leaves out the dim together with the card, so a closed card blocks no input.
  if (!view.message_tools || !view.message_tools->menus->delete_confirmation.open()) return std::nullopt;
  const DeleteConfirmation& state = view.message_tools->menus->delete_confirmation;
  // The chat list may have become shorter while the card was open; nothing is drawn then, though
  // the card's state is kept.
  if (state.chat >= view.chats.size()) return std::nullopt;
  const ChatEntry& entry = view.chats[state.chat];
  const RootViewHandle handle = cx.weak_entity();
  // The dim covers the window; the card sits over the message area of the
  // chat it deletes from (as the last frame laid it out), below the header
  // and the pinned bar, and over the whole window until an area was drawn.
  const float width = ecx.viewport_size().width;
  // Stands in until a message area has been measured, and also when another chat is selected,
  // because the measured area then belongs to that other chat.
  quirn::Bounds area{{0, 0}, {width, height}};
  if (const std::optional<quirn::Bounds>& drawn = *view.message_tools->menus->message_area;
      drawn && view.selected_chat == state.chat) {
    area = *drawn;
  }
  // On whole pixels, so the card's text stays sharp.
  const float margin = std::round(modal_margin(area.size.height));
  const quirn::Hsla white = quirn::hsla(0, 0, 1.0F, 1.0F);

  quirn::Div card = quirn::div()
                        .id("delete-message-confirm-card")
                        .accessibility(quirn::AccessibilityRole::Dialog, std::string("Удалить это сообщение?"))
                        .w_full()
                        .max_w(340)
                        .max_h(modal_max_height(area.size.height))
                        .overflow_y_scroll()
                        .rounded(12)
                        .bg(quirn::hsla(0.6190F, 0.1707F, 0.0804F, 1.0F))
                        .p(20)
                        .flex()
                        .flex_col()
                        .gap(14);
  // The card holds the popup's focus; what it asked for goes to "Удалить".
  const bool take_focus = std::exchange(view.popup_focus_pending, false);
  // The pending mark was taken down just above, before this call, so the request for focus is
  // answered once and by the delete button below.
  hold_popup_focus(view, card, ecx, cx);
  step_popup_focus_with_arrows(view, card);
  std::optional<quirn::FocusHandle>& confirm_focus = view.message_tools->menus->delete_confirm_focus;
  // Kept in the menu state between frames: a new handle on every drawing would lose the button's
  // focus.
  if (!confirm_focus) confirm_focus = cx.app().focus_handle();
  // Runs only on the first drawing after opening; otherwise each redraw would pull the focus back
  // from the checkbox or the cancel button.
  if (take_focus) {
    // Opened from the keyboard, the button shows that Enter confirms.
    if (ecx.keyboard_focus_last()) {
      ecx.focus_by_keyboard(*confirm_focus);
    } else {
      ecx.focus(*confirm_focus);
    }
  }
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    // The backdrop around the card closes it on a press, so presses inside must stop here, or
    // clicking the checkbox would dismiss the card.
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  card.child(quirn::text("Удалить это сообщение?")
                 .text_size(16)
                 .line_height_px(22)
                 .font_weight(quirn::FontWeight::Medium)
                 .text_color(white));
  // Three cases: the box when deletion for everyone is offered, a caption saying that the message
  // goes only for the user when it is not, and neither of them in favourites, where there is
  // nobody else.
  if (state.available == 1) {
    const bool checked = state.checked == 1;
    std::string label = entry.room ? std::string("Удалить для всех участников") : "Также удалить у собеседника: " + entry.title;
    // The node is filled in by hand because a checkbox has to report its ticked state besides role
    // and name. The name is the visible label, copied before the label is moved below.
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::CheckBox;
    node.name = label;
    node.states.checked = checked;
    // The drawn box has no listener of its own; the whole row around it is the control, so a click
    // on the label toggles it too.
    quirn::Div box = quirn::div()
                         .w(20)
                         .h(20)
                         .flex_none()
                         .rounded(5)
                         .flex()
                         .items_center()
                         .justify_center()
                         .bg(quirn::rgb(checked ? 0xD89F4A : 0x211816));
    if (checked) box.child(quirn::svg().path("icons/check.svg").size(14).text_color(white));
    card.child(quirn::div()
                   .id("delete-for-everyone-checkbox")
                   .accessibility(std::move(node))
                   .cursor_pointer()
                   .focusable()
                   .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
                   .pt(4)
                   .pb(4)
                   .rounded(8)
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(12)
                   .on_click(delete_click(handle, &toggle_delete_for_everyone))
                   .child(std::move(box))
                   .child(quirn::div().flex_1().min_w(0).text_size(14).line_height_px(18).text_color(white).child(
                       quirn::text(std::move(label)))));
  } else if (!entry.favourites) {
    card.child(message_list::muted_caption("Сообщение будет удалено только у вас."));
  }
  const quirn::Hsla accent = quirn::hsla(0.5669F, 0.6455F, 0.5686F, 1.0F);
  // Cancel stands first and so comes before delete in the tab order, although the focus starts on
  // delete.
  card.child(quirn::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_end()
                 .gap(8)
                 .pt(4)
                 .child(card_button("cancel-delete-message", "Отмена", accent, std::nullopt)
                            .on_click(delete_click(handle, &cancel_message_delete)))
                 .child(card_button("confirm-delete-message", "Удалить", quirn::rgb(theme::k_alert), 0.14F)
                            .track_focus(*confirm_focus)
                            .on_click(delete_click(handle, &confirm_delete_message))));

  // The dim fills the window while its padding pushes the card into the message area. For a window
  // 700 high, an area from 80 to 640 and a margin of 20, the top padding is 100 and the bottom 60
  // + 20 = 80. The area may date from before a resize and reach past the window, so negative
  // distances count as zero.
  quirn::Div backdrop = quirn::div()
                            .id("delete-message-confirm-backdrop")
                            .absolute()
                            .inset_0()
                            .flex()
                            .flex_row()
                            .items_start()
                            .justify_center()
                            .pt(std::max(0.0F, area.top()) + margin)
                            .pb(std::max(0.0F, height - area.bottom()) + margin)
                            .pl(std::max(0.0F, area.left()) + 16)
                            .pr(std::max(0.0F, width - area.right()) + 16)
                            .occlude()
                            .bg(quirn::hsla(0.6F, 0.3333F, 0.0294F, 0.5333F));
  // Bound to the dim and not to the card, whose own listeners stop presses from getting this far.
  close_on_press(backdrop, handle);
  // The card comes in as the other dialogs do: 8 px up and faded in over
  // 150 ms, at once while animations are off.
  backdrop.child(with_panel_appear(std::move(card), "delete-message-confirm-modal", view.animations_allowed(cx.app())));
  return quirn::AnyElement(std::move(backdrop));
}

}  // namespace veska::desktop::chat_preview
