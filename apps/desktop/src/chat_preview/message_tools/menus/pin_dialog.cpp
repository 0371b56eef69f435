// The pin dialog: "Закрепить сообщение?" or "Открепить сообщение?" with the
// scopes still offered for the message ("Только у меня", "Для всех"), drawn
// from the chat popup on every render. Confirming checks once more that the
// choice is still offered, so a message pinned meanwhile sends nothing.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::ReadingState;

// key_b packs the dialog's whole choice: bit 0 says pin or unpin, bits 8 to 15 hold the scope.
// Pinning with scope 1 is 1 | (1 << 8) = 257; unpinning with the same scope is 256. popup_pins,
// popup_scope and select_pin_scope must agree on this layout, and whatever opens a PinConfirm
// popup has to write it too.
constexpr std::uint64_t k_pin_bit = 1;
constexpr unsigned k_scope_shift = 8;

bool popup_pins(const ChatPopup& popup) { return (popup.key_b & k_pin_bit) != 0; }
// The mask keeps eight bits, so scopes from 0 to 255 survive the round trip through key_b; 257 >>
// 8 gives scope 1.
std::uint8_t popup_scope(const ChatPopup& popup) {
  return static_cast<std::uint8_t>((popup.key_b >> k_scope_shift) & 0xFFU);
}

/// The choices the dialog keeps: those whose state fits the request.
std::vector<PinOption> kept_choices(const ChatPreview& view, const ChatPopup& popup, bool pin) {
  // The popup stores a chat index, which may no longer fit the list when a later render reads it,
  // so it is checked before indexing.
  if (popup.chat >= view.chats.size()) return {};
  const auto& messages = view.chats[popup.chat].messages;
  // key_a is the message's id within the view, while pin_options wants the server's id. A message
  // that has left the list, or one whose server id is still nil, yields no choices, and the dialog
  // is then not drawn.
  const auto row = std::ranges::find(messages, popup.key_a, &ChatMessage::id);
  if (row == messages.end() || row->server_id.is_nil()) return {};
  std::vector<PinOption> kept = message_tools::menus::pin_options(view, popup.chat, row->server_id);
  // A pin dialog keeps the scopes not pinned yet, an unpin dialog the pinned ones. If scope 0 is
  // pinned and scope 1 is not, pin = true leaves scope 1 and pin = false leaves scope 0.
  std::erase_if(kept, [pin](const PinOption& option) { return option.not_pinned != pin; });
  return kept;
}

/// Closes the dialog: the view's Escape order when it closes something,
/// else the popup itself.
void close_popup(ChatPreview& view, ViewContext& cx) {
  // The second test guards the dereference below: when no overlay was dismissed and message_tools
  // is absent, there is no popup to reset.
  if (message_tools::menus::dismiss_topmost_overlay(view, cx) || !view.message_tools) return;
  view.message_tools->chat_popup.reset();
  cx.notify();
}

/// One scope row, marked when its scope is the current choice's.
quirn::AnyElement next_pin_scope_row(const PinOption& option, std::uint8_t current, const RootViewHandle& handle) {
  const bool marked = option.scope == current;
  // Every scope other than 0 reads as "for everyone". The label also serves as the accessible name
  // and the element id, so it is copied for those and moved only into the text at the end.
  std::string label = option.scope == 0 ? "Только у меня" : "Для всех";
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::RadioButton;
  node.name = label;
  node.states.selected = marked;
  const quirn::Hsla accent = quirn::rgb(theme::k_accent);
  quirn::Div mark = quirn::div()
                        .w(16)
                        .h(16)
                        .flex_none()
                        .rounded(9999)
                        .border(1)
                        .border_color(marked ? accent : quirn::rgb(theme::k_muted_text))
                        .flex()
                        .items_center()
                        .justify_center();
  if (marked) mark.child(quirn::div().w(8).h(8).rounded(9999).bg(accent));
  return quirn::div()
      .id(quirn::ElementId(label))
      .accessibility(std::move(node))
      .focusable()
      .cursor_pointer()
      .flex()
      .flex_row()
      .items_center()
      .gap(10)
      .pl(8)
      .pr(8)
      .h(34)
      .rounded(8)
      .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.06F)); })
      .focus_visible([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1.0F, 0.1F)); })
      .on_click([handle, scope = option.scope](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
        // Capturing by reference works because forward_to_view runs its callback before returning;
        // hold_popup_focus relies on the same thing when it reads its result. The scope itself is
        // copied into the click handler, since the option belongs to a vector that lives only for
        // this render.
        forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
          message_tools::menus::select_pin_scope(view, scope, cx);
        });
      })
      .child(std::move(mark))
      .child(quirn::text(std::move(label)));
}

}  // namespace

void message_tools::menus::select_pin_scope(ChatPreview& view, std::uint8_t scope, ViewContext& cx) {
  // A click can arrive after the popup has closed or been replaced. Other kinds use key_b
  // differently, the emoji panel for instance passes it to its picker, so writing a scope there
  // would corrupt it.
  if (!view.message_tools || !view.message_tools->chat_popup ||
      view.message_tools->chat_popup->kind != ChatPopupKind::PinConfirm) {
    return;
  }
  ChatPopup& popup = *view.message_tools->chat_popup;
  // Keeps the pin bit and replaces everything else: choosing scope 0 turns 257 into 1. The change
  // lives in the popup, so the notify below is what makes the next render move the mark and
  // rebuild the confirm handler.
  popup.key_b = (popup.key_b & k_pin_bit) | (static_cast<std::uint64_t>(scope) << k_scope_shift);
  cx.notify();
}

// The choice is a copy taken when the dialog was drawn, so it is compared with freshly computed
// options before anything is sent.
void message_tools::menus::confirm_pin_choice(ChatPreview& root_view, std::size_t chat, PinOption choice, bool pin,
                                              ViewContext& cx) {
  const std::vector<PinOption> offered = pin_options(root_view, chat, choice.message);
  const bool still_offered = std::ranges::any_of(offered, [&](const PinOption& option) {
    // Both the fresh option and the drawn choice must match the requested direction. If scope 1
    // was drawn as unpinned but has been pinned since, the fresh not_pinned is false, differs from
    // pin = true, and nothing is sent.
    return option.scope == choice.scope && option.not_pinned == pin && choice.not_pinned == pin;
  });
  // The dialog closes before the outcome is known, so a stale choice, a missing server context or
  // a target without a thread all end with it closed and no request made.
  close_popup(root_view, cx);
  if (!still_offered) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  // Records the session epoch, chat, account and target the request started under, and travels
  // with the result to apply_pin_change. It is filled before the context's http is moved away
  // below; the epoch is 0 when there is no online session.
  reading::ReadingRequest request{.epoch = root_view.online ? root_view.online->session_epoch : 0,
                                  .chat = chat,
                                  .account = context->session->account_key(),
                                  .target = context->target,
                                  .generation = 0};
  // The scope becomes a flag for the task: scope 1 passes true, scope 0 false. The completion
  // handler owns its request and uses the view handed to it, so it does not depend on root_view
  // still being valid.
  spawn_background(
      root_view, cx,
      client_core::message_actions::message_pin_task(std::move(context->http), *context->session, std::move(*thread),
                                                     choice.message, choice.scope == 1, pin),
      [request = std::move(request)](ChatPreview& view, std::expected<ReadingState, ClientError> result,
                                     ViewContext& vcx) {
        run_operation(view.reading_operations->apply_pin_change, view, request, std::move(result), vcx);
      });
}

std::optional<quirn::AnyElement> message_tools::menus::render_pin_dialog(ChatPreview& root_view, const ChatPopup& popup,
                                                                         float height, quirn::ElementContext& ecx,
                                                                         ViewContext& cx) {
  if (!root_view.message_tools || popup.kind != ChatPopupKind::PinConfirm) return std::nullopt;
  const bool pin = popup_pins(popup);
  const std::vector<PinOption> kept = kept_choices(root_view, popup, pin);
  // With nothing left to offer the dialog draws nothing, but the popup stays set; this function
  // does not clear it.
  if (kept.empty()) return std::nullopt;
  // The stored scope may not be among the kept ones. With key_b = 1 (pin, scope 0) and only scope
  // 1 kept, the first kept option becomes current. key_b is not rewritten, so the rows and the
  // confirm button must both use current rather than popup_scope.
  const auto chosen = std::ranges::find(kept, popup_scope(popup), &PinOption::scope);
  const PinOption current = chosen != kept.end() ? *chosen : kept.front();
  // The handlers outlive this render, so they carry a handle to the view instead of a reference to
  // it.
  const RootViewHandle handle = cx.weak_entity();
  const float margin = modal_margin(height);

  quirn::Div choices = quirn::div().flex().flex_col().gap(4);
  for (const PinOption& option : kept) choices.child(next_pin_scope_row(option, current.scope, handle));

  ui::Button cancel;
  cancel.id = "pin-cancel";
  cancel.label = "Отмена";
  cancel.variant = ui::ButtonVariant::Ghost;
  cancel.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [](ChatPreview& view, ViewContext& vcx) { close_popup(view, vcx); });
  };
  ui::Button confirm;
  confirm.id = "pin-confirm";
  confirm.label = pin ? "Закрепить" : "Открепить";
  confirm.variant = ui::ButtonVariant::Primary;
  // Copies the chat, choice and direction exactly as drawn, so what is confirmed is what the
  // marked row showed. Selecting another scope triggers a render that replaces this handler.
  confirm.on_click = [handle, chat = popup.chat, current, pin](const quirn::ClickEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { confirm_pin_choice(view, chat, current, pin, vcx); });
  };

  quirn::Div card = quirn::div()
                        .id("message-pin-dialog")
                        .accessibility(quirn::AccessibilityRole::Dialog,
                                       std::string(pin ? "Закрепить сообщение?" : "Открепить сообщение?"))
                        .w_full()
                        .max_w(330)
                        .max_h(modal_max_height(height))
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .gap(12)
                        .p(18)
                        .rounded(12)
                        .bg(quirn::rgb(theme::k_panel))
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 10}, 15, -3})
                        .shadow(quirn::BoxShadow{quirn::hsla(0, 0, 0, 0.1F), {0, 4}, 6, -4});
  // Ties the card to the shared popup focus, takes the focus once after opening, and sends Escape
  // to the chat view. It has to happen before the card is moved into the backdrop.
  hold_popup_focus(root_view, card, ecx, cx);
  // The card sits inside the backdrop, whose left press closes the dialog. Without stopping the
  // press here, pressing on the card would bubble up and close it.
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  card.child(quirn::div()
                 .text_size(16)
                 .font_weight(quirn::FontWeight::Medium)
                 .child(quirn::text(pin ? "Закрепить сообщение?" : "Открепить сообщение?")))
      .child(std::move(choices))
      .child(quirn::div()
                 .flex_none()
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .justify_end()
                 .gap(8)
                 .child(std::move(cancel))
                 .child(std::move(confirm)));

  quirn::Div backdrop = quirn::div()
                            .id("message-pin-backdrop")
                            .absolute()
                            .inset_0()
                            .flex()
                            .items_center()
                            .justify_center()
                            .pt(margin)
                            .pb(margin)
                            .pl(16)
                            .pr(16)
                            .occlude()
                            .bg(quirn::rgb_alpha(0x05070A, 136.0F / 255.0F));
  // A left press outside the card closes the dialog, and stopping it keeps the press from going
  // further up.
  backdrop.on_mouse_down(quirn::MouseButton::Left, [handle](const quirn::MouseDownEvent&, quirn::ElementContext& e) {
    forward_to_view(handle, e.app(), [](ChatPreview& view, ViewContext& vcx) { close_popup(view, vcx); });
    e.stop_propagation();
  });
  // A right press outside is swallowed without closing the dialog.
  backdrop.on_mouse_down(quirn::MouseButton::Right,
                         [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  // The card slides 8 px up and fades in over 150 ms, as the other dialogs do.
  backdrop.child(with_panel_appear(std::move(card), "message-pin", root_view.animations_allowed(cx.app())));
  return quirn::AnyElement(std::move(backdrop));
}

// Slots are indexed by layer value minus one, so a layer numbered 0 would wrap around to a huge
// index; both layers used here must be at least 1.
void install_message_menu_layers(ChatPreview& view) {
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::DeleteMessageCard) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx, ViewContext& cx) {
        return message_tools::menus::render_delete_confirmation(self, frame.viewport.height, ecx, cx);
      };
  // The popup host returns nothing for PinConfirm, so this slot is where that popup gets drawn.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::PinDialogs) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
         ViewContext& cx) -> std::optional<quirn::AnyElement> {
    // Only online, with no modal state pending, for the selected chat.
    if (!self.message_tools || !self.message_tools->chat_popup || !self.online ||
        ask_operation(self.profiles_operations->qr_dialog_shown, false, self)) {
      return std::nullopt;
    }
    // Works on a copy, so the popup passed on to the renderer does not refer into view state that
    // could be reset.
    const ChatPopup popup = *self.message_tools->chat_popup;
    // With no chat selected the comparison also fails, and the dialog stays hidden while the popup
    // remains set.
    if (popup.kind != ChatPopupKind::PinConfirm || self.selected_chat != popup.chat) return std::nullopt;
    return message_tools::menus::render_pin_dialog(self, popup, frame.viewport.height, ecx, cx);
  };
}

}  // namespace veska::desktop::chat_preview
