/*
 * Draws the lobby as a centred card with one of two faces: joining or creating while no room is
 * held, and the call controls once there is one. Nothing is kept here between draws. Buttons and
 * the Escape key call methods of the lobby, those change its fields and ask for a redraw, and the
 * next render reads the fields again.
 */
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/lan/lobby.hpp"
#include "veska/desktop/chat_preview/screen_root.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/titlebar.hpp"

namespace veska::desktop::chat_preview::lan {
namespace {

using Cx = Lobby::Cx;

// Kind 0: the accent fill, 1: the dark fill, 2: no fill.
ui::ButtonVariant variant_of(int kind) {
  if (kind == 0) return ui::ButtonVariant::Primary;
  if (kind == 1) return ui::ButtonVariant::Secondary;
  return ui::ButtonVariant::Ghost;
}

// Common shape of the lobby's buttons. `on_click` receives the lobby and its context, so callers
// pass a small lambda that names one method.
template <typename F>
quirn::AnyElement lobby_button(std::string id, std::string label, int kind, bool disabled, Cx& cx, F on_click) {
  ui::Button button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.variant = variant_of(kind);
  button.size = ui::ButtonSize::Regular;
  button.font_weight = 400;
  button.disabled = disabled;
  // The listener holds the lobby weakly: a click after it is gone does nothing.
  button.on_click = cx.listener(
      [on_click = std::move(on_click)](Lobby& lobby, const quirn::ClickEvent&, Cx& lcx) { on_click(lobby, lcx); });
  return quirn::AnyElement(std::move(button));
}

// Only the family flag and the IP count, so a selected address still matches its row if the two
// differ in anything else.
bool same_address(const veska::media::rtc::Address& a, const veska::media::rtc::Address& b) { return a.v6 == b.v6 && a.ip == b.ip; }

// The disabled states repeat the early returns of Lobby::connect, so a button that would do
// nothing is shown as disabled. The two must be changed together.
quirn::Div idle_face(Lobby& lobby, Cx& cx) {
  quirn::Div column = quirn::div().flex().flex_col().gap(10);
  column.child(quirn::view(lobby.link_input));
  // Trimmed as in connect(): a field holding only spaces keeps the join button disabled.
  const bool link_empty = base::trim_white_space(cx.read(lobby.link_input).text()).empty();
  column.child(lobby_button("lan-join", "Присоединиться", 0, lobby.busy || link_empty, cx,
                            [](Lobby& self, Cx& lcx) { self.connect(false, lcx); }));
  // One interface needs no list, because apply_interfaces has already selected it. With none, the
  // create button below stays disabled for lack of a selection.
  if (lobby.interfaces.size() >= 2) {
    column.child(quirn::text("Сеть для создания комнаты"));
    quirn::Div list = quirn::div().id("lan-interfaces").flex().flex_col().gap(4).max_h(152).overflow_y_scroll();
    for (std::size_t i = 0; i < lobby.interfaces.size(); ++i) {
      const platform::lan::LanInterface& record = lobby.interfaces[i];
      const bool chosen = lobby.selected_interface && same_address(*lobby.selected_interface, record.address);
      std::string label = record.name + " \u00B7 " + platform::lan::ip_text(record.address);
      // The index keeps ids distinct even for equal names: the first row is "lan-interface0". The
      // address is captured by value, since `lobby.interfaces` may be replaced before the click
      // arrives.
      list.child(lobby_button("lan-interface" + std::to_string(i), std::move(label), chosen ? 0 : 2, false, cx,
                              [address = record.address](Lobby& self, Cx& lcx) { self.select_interface(address, lcx); }));
    }
    column.child(std::move(list));
  }
  column.child(lobby_button("lan-host", "Создать комнату", 1, lobby.busy || !lobby.selected_interface, cx,
                            [](Lobby& self, Cx& lcx) { self.connect(true, lcx); }));
  return column;
}

// Shown from the moment the room is stored, possibly before its first events: the count then reads
// 0 and the copy button is absent until a Started event brings the invitation.
quirn::Div room_face(Lobby& lobby, Cx& cx) {
  quirn::Div column = quirn::div().flex().flex_col().gap(10);
  column.child(quirn::text("Участников: " + std::to_string(lobby.participants)));
  if (lobby.invitation) {
    column.child(lobby_button("lan-copy", "Скопировать приглашение", 0, false, cx,
                              [](Lobby& self, Cx& lcx) { self.copy_invitation(lcx); }));
  }
  // The label names what a press will do, not the current state. While deafened the user is also
  // muted, so this button offers to turn the microphone on, and pressing it restores the sound
  // too.
  column.child(lobby_button("lan-mute", lobby.muted ? "Включить микрофон" : "Выключить микрофон", 1, false, cx,
                            [](Lobby& self, Cx& lcx) { self.toggle_mute(lcx); }));
  column.child(lobby_button("lan-deafen", lobby.deafened ? "Включить звук" : "Выключить звук", 1, false, cx,
                            [](Lobby& self, Cx& lcx) { self.toggle_deafen(lcx); }));
  return column;
}

}  // namespace

quirn::AnyElement Lobby::render(quirn::ElementContext& ecx, Cx& cx) {
  // Escape is the back/leave button's step, as on the account form.
  quirn::Div root = screen_root("lan-lobby", quirn::rgb(0x0B0D12))
                        .on_key_down([weak = cx.weak_entity(), app = &cx.app()](const quirn::KeyDownEvent& event,
                                                                                 quirn::KeyEventControl& control) {
                          // Only a bare Escape counts; with a modifier held, the key travels on to
                          // other handlers.
                          if (event.key_press.key != "escape" || event.key_press.modifiers != quirn::Modifiers{}) return;
                          // Stopped before the lobby is looked up, so the key goes no further even
                          // if the lobby is already gone.
                          control.stop_propagation();
                          if (auto lobby = weak.upgrade()) {
                            app->update_entity(*lobby, [](Lobby& self, Cx& lcx) { self.go_back(lcx); });
                          }
                        });
  // Drawn only when the preview was using its own title bar at the time the lobby was opened.
  if (own_titlebar) {
    ui::Titlebar bar = startup_update::with_update_control(std::nullopt, false, 0, cx.app());
    bar.on_close = [](quirn::ElementContext& close_cx) { startup_update::request_window_close(close_cx); };
    root.child(std::move(bar).render(ecx));
  }
  // Takes the full width of a narrow window and stops growing at 368.
  quirn::Div card = quirn::div()
                        .id("lan-room")
                        .accessibility(quirn::AccessibilityRole::Group, "Локальная комната")
                        .w(quirn::relative(1.0F))
                        .max_w(368)
                        .flex()
                        .flex_col()
                        .gap(12);
  card.child(quirn::text("Локальная комната").text_size(20).font_weight(quirn::FontWeight::Medium));
  // The held room alone decides the face. While connecting, the idle face stays up with its join
  // and create buttons disabled by `busy`.
  card.child(room ? room_face(*this, cx) : idle_face(*this, cx));
  // Shown under either face, so the reason a room ended is still readable after the card has gone
  // back to idle. The text also serves as the accessible label.
  if (status) {
    card.child(quirn::div().id("lan-status").accessibility(quirn::AccessibilityRole::Status, *status).child(
        quirn::text(*status)));
  }
  // Both labels lead to go_back. Without a room it still matters, because leaving disowns a
  // connect attempt that has not finished.
  card.child(lobby_button("lan-back", room ? "Выйти из комнаты" : "Назад", 2, false, cx,
                          [](Lobby& self, Cx& lcx) { self.go_back(lcx); }));
  // Growing from a zero basis, this box takes all the room the title bar leaves, and the card is
  // centred within that space.
  root.child(quirn::div()
                 .flex()
                 .flex_grow()
                 .flex_shrink()
                 .flex_basis(quirn::relative(0.0F))
                 .items_center()
                 .justify_center()
                 .child(std::move(card)));
  return quirn::AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview::lan
