// The incoming-call dialog: the window that shows it (a muted caller's only
// while the caller's chat is open there), the layer over that window's
// screen with its backdrop and card, the focus it takes and keeps, and the
// two answers, posted to the direct-call worker without waiting.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::CallCommand;

const quirn::Hsla k_muted_text = quirn::rgb(0xB8BAC0);

DirectCallSlot* ringing_slot(ChatPreview& view) {
  if (!view.online || !view.call_surface_state || !view.call_surface_state->direct_call) return nullptr;
  auto& slot = view.call_surface_state->direct_call->slot;
  return slot ? &*slot : nullptr;
}

/// The chat the main window has open is the caller's direct chat.
bool callers_chat_open(const ChatPreview& view, const protocol::Uuid& caller) {
  if (!view.selected_chat || *view.selected_chat >= view.chats.size() || !view.online->session) return false;
  const ChatEntry& entry = view.chats[*view.selected_chat];
  if (!entry.direct || entry.room) return false;
  const protocol::Uuid own = view.online->session->account_id();
  const protocol::Uuid other = entry.direct->first_member == own ? entry.direct->second_member : entry.direct->first_member;
  return other == caller;
}

/// The voice room the surface shows, when it shows one: its chat's name.
std::optional<std::string> shown_room_name(const ChatPreview& view) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return std::nullopt;
  const CallView& call = *view.call_surface_state->call_view;
  if (!call.is_room() || call.chat_index >= view.chats.size()) return std::nullopt;
  return view.chats[call.chat_index].title;
}

void post_from(const RootViewHandle& handle, quirn::ElementContext& e, CallCommand::Kind kind) {
  forward_to_view(handle, e.app(), [kind](ChatPreview& view, ViewContext& vcx) { post_call_answer(view, kind, vcx); });
}

quirn::Div caller_row(const ChatPreview& view, const DirectCallSlot& slot) {
  quirn::Div names = quirn::div()
                               .flex()
                               .flex_col()
                               .flex_1()
                               .min_w(0)
                               .child(quirn::div()
                                          .font_weight(quirn::FontWeight::Medium)
                                          .whitespace_nowrap().text_ellipsis()
                                          .child(quirn::text(slot.peer_display_name.value_or(slot.peer_name))))
                               .child(quirn::div()
                                          .text_size(12)
                                          .text_color(k_muted_text)
                                          .whitespace_nowrap().text_ellipsis()
                                          .child(quirn::text("@" + slot.peer_name)));
  return quirn::div().flex().flex_row().items_center().gap(10).child(avatar_element(view, slot.peer, 44)).child(std::move(names));
}

quirn::Div answer_buttons(const DirectCallSlot& slot, const RootViewHandle& handle) {
  ui::Button decline;
  decline.id = "decline-incoming-call";
  decline.label = "Отклонить";
  decline.variant = ui::ButtonVariant::Secondary;
  decline.disabled = slot.busy;
  decline.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) {
    post_from(handle, e, CallCommand::Kind::Decline);
  };
  ui::Button accept;
  accept.id = "accept-incoming-call";
  accept.label = "Принять";
  accept.disabled = slot.busy;
  accept.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& e) {
    post_from(handle, e, CallCommand::Kind::Accept);
  };
  return quirn::div()
      .flex()
      .flex_row()
      .items_center()
      .justify_end()
      .gap(8)
      .child(std::move(decline).track_focus(slot.focus.forward))
      .child(std::move(accept).track_focus(slot.focus.backward));
}

/// The dialog takes the keyboard focus of its window when it first shows
/// there, remembering what had it; from then on its Tab trap, its backdrop
/// and its card keep the focus inside. (While the root renders, the card is
/// not yet in the frame's focus tree, so "the focus is outside the card"
/// cannot be told here: asking would move the focus on every frame.)
void take_focus(DirectCallSlot& slot, quirn::Window& window) {
  if (slot.saved_window == window.id()) return;
  quirn::ElementContext& ecx = window.element_context();
  slot.saved_window = window.id();
  slot.saved_element = ecx.focused();
  slot.saved = slot.saved_element ? SavedFocus::Element : SavedFocus::NoElement;
  ecx.focus(slot.focus.focus);
}

}  // namespace

std::optional<quirn::WindowId> incoming_call_window(const ChatPreview& view) {
  if (!view.online || !view.call_surface_state || !view.call_surface_state->direct_call) return std::nullopt;
  const auto& slot = view.call_surface_state->direct_call->slot;
  if (!slot) return std::nullopt;
  if (!notification_banner::is_peer_muted(view, slot->peer)) {
    const auto& popout = view.call_surface_state->popout_window;
    if (popout && slot->dialog_window == popout->window) return popout->window;
    return view.main_window;
  }
  // A muted caller rings only where the user has the caller's chat open.
  if (!view.main_window || !callers_chat_open(view, slot->peer)) return std::nullopt;
  return view.main_window;
}

void post_call_answer(ChatPreview& view, CallCommand::Kind kind, ViewContext& cx) {
  DirectCallSlot* slot = ringing_slot(view);
  if (slot == nullptr || slot->busy) return;
  DirectCallController& direct = *view.call_surface_state->direct_call;
  // The worker starts the media as soon as it has accepted, and a call the
  // block does not hold as its own would be given up: the block takes the
  // call before the command goes, as an outgoing call's start does.
  const bool accept = kind == CallCommand::Kind::Accept && direct.shared;
  if (accept) {
    begin_direct_call(view, *direct.shared, slot->call_id, slot->peer, view.call_surface_state->voice_recording);
  }
  const bool placed =
      direct.commands && direct.commands->try_send(CallCommand{kind, slot->call_id, protocol::Uuid{}}).has_value();
  if (accept && !placed) direct.shared->release_call(slot->call_id);
  slot->busy = placed;
  if (placed) {
    slot->answer_error.reset();
  } else {
    slot->answer_error = std::string(k_answer_not_sent);
  }
  cx.notify();
}

std::optional<quirn::AnyElement> render_incoming_call_dialog(ChatPreview& view, quirn::ElementContext& ecx,
                                                             ViewContext& cx) {
  quirn::Window* window = ecx.window();
  DirectCallSlot* slot = ringing_slot(view);
  if (window == nullptr || slot == nullptr || incoming_call_window(view) != window->id()) return std::nullopt;
  take_focus(*slot, *window);
  const RootViewHandle handle = cx.weak_entity();
  const float height = window->viewport_size().height;
  const float pad = std::min(0.25F * height, std::max(0.08F * height, 44.0F));

  quirn::Div card = quirn::div()
                        .id("incoming-call-dialog")
                        .accessibility(quirn::AccessibilityRole::Dialog, "Входящий звонок")
                        .track_focus(slot->focus.focus)
                        .key_context("VeskaUi")
                        .w_full()
                        .max_w(376)
                        .max_h(std::max(height - 2 * pad, 1.0F))
                        .overflow_y_scroll()
                        .bg(quirn::hsla(0.619F, 0.171F, 0.080F, 1))
                        .rounded(12)
                        .p(16)
                        .flex()
                        .flex_col()
                        .gap(12)
                        .text_color(quirn::rgb(0xFFFFFF))
                        .text_size(14)
                        .line_height(quirn::LineHeight::pixels(20));
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  // Escape declines (a busy dialog sends nothing) and goes no further in every case.
  card.on_key_down([handle](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    if (event.key_press.key != "escape" || event.key_press.modifiers != quirn::Modifiers{}) return;
    control.stop_propagation();
    if (quirn::ElementContext* e = control.element_context()) post_from(handle, *e, CallCommand::Kind::Decline);
  });
  on_incoming_call_focus(card, cx);
  card.child(quirn::div().text_size(16).font_weight(quirn::FontWeight::Medium).child(quirn::text("Входящий звонок")))
      .child(caller_row(view, *slot));
  if (const std::optional<std::string> room = shown_room_name(view)) {
    card.child(quirn::div()
                   .text_size(12)
                   .text_color(k_muted_text)
                   .child(quirn::text("При принятии вы выйдете из канала «" + *room + "».")));
  }
  if (slot->answer_error) {
    card.child(quirn::div()
                   .id("incoming-call-error")
                   .accessibility(quirn::AccessibilityRole::Alert, *slot->answer_error)
                   .text_color(quirn::rgb(0xFF4444))
                   .child(quirn::text(*slot->answer_error)));
  }
  card.child(answer_buttons(*slot, handle));

  quirn::Div backdrop = quirn::div().absolute().inset_0().bg(quirn::rgb_alpha(0x000000, 0.55F));
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    backdrop.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& e) { e.stop_propagation(); });
  }
  return quirn::AnyElement(quirn::div()
                               .absolute()
                               .inset_0()
                               .flex()
                               .flex_row()
                               .justify_center()
                               .items_start()
                               .pt(pad)
                               .pb(pad)
                               .pl(16)
                               .pr(16)
                               .occlude()
                               .child(std::move(backdrop))
                               // Each ringing call slides its card 8 px up into place and fades it in.
                               .child(with_panel_appear(std::move(card), "incoming-call",
                                                       view.animations_allowed(cx.app()))));
}

quirn::AnyElement render_incoming_call_layer(ChatPreview& view, quirn::AnyElement content, quirn::ElementContext& ecx,
                                             ViewContext& cx) {
  std::optional<quirn::AnyElement> dialog = render_incoming_call_dialog(view, ecx, cx);
  if (!dialog) return content;
  return quirn::AnyElement(quirn::div().relative_pos().size_full().child(std::move(content)).child(std::move(*dialog)));
}

void install_incoming_call(ChatPreview& view) {
  view.hooks.incoming_call_layer = render_incoming_call_layer;
  view.hooks.incoming_call_window = [](ChatPreview& self, const protocol::Uuid& call,
                                       quirn::App&) -> std::optional<quirn::WindowId> {
    const DirectCallSlot* slot = ringing_slot(self);
    if (slot == nullptr || slot->call_id != call) return std::nullopt;
    return incoming_call_window(self);
  };
}

}  // namespace veska::desktop::chat_preview::calls
