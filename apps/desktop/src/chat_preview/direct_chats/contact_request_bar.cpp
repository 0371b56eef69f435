// The contact-request bar of a pending conversation.

#include "veska/desktop/chat_preview/direct_chats/contact_request_bar.hpp"

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview {

// Builds the two-button row for a direct chat whose status is `Pending`, or returns `nullopt` when
// any of the checks fails. Rendering changes nothing itself: each button only forwards its click
// to the view, where `accept_contact_request` or `set_peer_blocked` does the work and starts the
// server request. Those methods then change the status, `may_write` or the in-flight flag, and the
// next render reads these again to grey out the buttons or drop the row.
std::optional<quirn::AnyElement> direct_chats::render_contact_request_bar(ChatPreview& view, std::size_t chat,
                                                                          quirn::ElementContext& ecx, ViewContext& cx) {
  if (chat >= view.chats.size() || !view.online || !view.online->session) return std::nullopt;
  const ChatEntry& entry = view.chats[chat];
  // Blocking the peer makes `refresh_write_permissions` clear `may_write`, so this check removes
  // the bar at once, while the status may still be `Pending`.
  if (!entry.direct || entry.favourites || !entry.may_write) return std::nullopt;
  const DirectChat& direct = *entry.direct;
  if (direct.status != ConversationStatus::Pending) return std::nullopt;
  const protocol::Uuid own = view.online->session->account_id();
  if (direct.first_member != own && direct.second_member != own) return std::nullopt;
  // The own account can be either member of the pair: with members A and B and own account B, the
  // peer is A.
  const protocol::Uuid peer = direct.first_member == own ? direct.second_member : direct.first_member;
  const RootViewHandle handle = cx.weak_entity();
  // Set by `accept_contact_request` and cleared by `apply_contact_added`; in between both buttons
  // are disabled.
  const bool in_flight = direct.contact_change_in_flight;

  ui::Button keep;
  keep.id = "keep-contact";
  keep.label = "Оставить в контактах";
  keep.icon = "icons/check.svg";
  keep.variant = ui::ButtonVariant::Ghost;
  keep.disabled = in_flight;
  keep.on_click = [handle, chat](const quirn::ClickEvent&, quirn::ElementContext& bcx) {
    forward_to_view(handle, bcx.app(),
                    [chat](ChatPreview& target, ViewContext& vcx) { accept_contact_request(target, chat, vcx); });
  };
  ui::Button block;
  block.id = "block-contact";
  block.label = "Заблокировать";
  block.icon = "icons/lock.svg";
  block.variant = ui::ButtonVariant::Danger;
  block.disabled = in_flight;
  // The peer's id and title are captured by value, because `entry` is only a reference into
  // `view.chats` and the click comes after this call has returned. Blocking goes by account, so
  // unlike the other button it does not depend on the chat's index.
  block.on_click = [handle, peer, title = entry.title](const quirn::ClickEvent&, quirn::ElementContext& bcx) {
    forward_to_view(handle, bcx.app(), [peer, title](ChatPreview& target, ViewContext& vcx) {
      set_peer_blocked(target, peer, title, client_core::blocks::Blocking::Block, vcx);
    });
  };
  return quirn::AnyElement(quirn::div()
                               .id("contact-request")
                               .accessibility(quirn::AccessibilityRole::Group, "Новый собеседник")
                               .flex()
                               .flex_row()
                               .flex_none()
                               .items_center()
                               .justify_between()
                               .gap(4)
                               .px_(8)
                               .py(4)
                               .rounded(12)
                               .bg(quirn::hsla(0.619F, 0.171F, 0.080F, 1))
                               .child(std::move(keep).render(ecx))
                               .child(std::move(block).render(ecx)));
}

}  // namespace veska::desktop::chat_preview
