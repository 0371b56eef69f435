// The small pieces of a community's room list: the dropped item's slot
// while a room or a category is dragged, the hover-revealed action button
// of an editable room row, the state icons of a call participant, and the
// participant records of the viewer's live voice room.

#include <chrono>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview::communities {
namespace {

using quirn::AnyElement;
using quirn::div;

/// The slot slides into place this long.
constexpr std::chrono::milliseconds k_slot_arrival{130};

/// A small state icon with its label as accessible name and tooltip.
AnyElement state_icon(quirn::ElementId id, std::string label, std::string icon, float size, std::uint32_t colour) {
  // The tooltip is built after this function has returned, so its closure keeps its own copy of
  // the label.
  return div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Image, label)
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .tooltip([label](quirn::ElementContext&) { return label_tip(label); })
      .child(quirn::svg().path(std::move(icon)).size(size).text_color(quirn::rgb(colour)));
}

}  // namespace

// Takes the slot by value because its rows are moved into the block, so one DragSlot can be drawn
// only once. A category's block is faded and has a header above its rows; a room's block holds the
// rows alone.
std::optional<AnyElement> room_drag_slot(std::optional<DragSlot> dragged) {
  if (!dragged) return std::nullopt;
  DragSlot& slot = *dragged;
  quirn::Div block = div().w_full().rounded(8);
  const bool category = slot.category.has_value();
  if (slot.category) {
    block.opacity(0.45F).bg(quirn::hsla(0, 0, 1, 0.015F));
    const bool collapsed = slot.category->collapsed;
    block.child(div()
                    .h(26)
                    .px_(10)
                    .mt(quirn::px(slot.first ? 2.0F : 12.0F))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(5)
                    .text_size(12)
                    .font_weight(quirn::FontWeight::Medium)
                    .text_color(quirn::white())
                    .child(quirn::svg()
                               .path(collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg")
                               .size(12)
                               .text_color(quirn::rgb(theme::k_muted_text)))
                    .child(quirn::text(slot.category->name)));
    // A collapsed category shows just its header, so the slot is as tall as the folded category in
    // the list; its rows are dropped unused.
    if (!collapsed) {
      for (AnyElement& row : slot.rows) block.child(std::move(row));
    }
  } else {
    for (AnyElement& row : slot.rows) block.child(std::move(row));
  }
  // A value of 0 or a slot that asks for no animation returns the plain block, with neither an id
  // nor a wrapper.
  if (slot.value == 0 || !slot.animate) return AnyElement(std::move(block));
  // The slot's value is part of the id, so a new value starts a new slide while a redraw with the
  // same value goes on with the running one. The two prefixes keep a room's and a category's slot
  // apart when their values are equal.
  quirn::ElementId id(std::string(category ? "cat-drag-slot" : "room-drag-slot"), static_cast<std::int64_t>(slot.value));
  // The shift is captured by value because the frame callback runs after the local slot is gone.
  return AnyElement(quirn::with_animation(std::move(block), std::move(id),
                                          quirn::Animation{k_slot_arrival, ease_out_bezier},
                                          [shift = slot.shift](quirn::Div element, float t) {
                                            return drag_slot_frame(shift, std::move(element), t);
                                          }));
}

quirn::Div room_row_action_button(bool row_active, bool row_selected, quirn::ElementId id, std::string label,
                                  std::string icon) {
  const bool white = row_active || row_selected;
  // The button is hidden by opacity alone and keeps its 28 by 28 px in the layout, so the row's
  // name does not move when it appears. Hovering the row's group or the button itself reveals it.
  return div()
      .id(std::move(id))
      .accessibility(quirn::AccessibilityRole::Button, std::move(label))
      .w(28)
      .h(28)
      .flex_none()
      .rounded(8)
      .flex()
      .items_center()
      .justify_center()
      .opacity(0)
      .group_hover("editable-room-row", [](quirn::StyleEdit& s) { s.opacity(1); })
      .hover([](quirn::StyleEdit& s) { s.opacity(1); })
      // The row below must not take the press as its own (a drag or a click).
      .on_mouse_down(quirn::MouseButton::Left,
                     [](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) { ecx.stop_propagation(); })
      .child(quirn::svg()
                 .path(std::move(icon))
                 .size(15)
                 .text_color(white ? quirn::white() : quirn::rgb(theme::k_muted_text)));
}

// The same mark serves both states: the alert colour when on, the muted text colour when off. The
// size is 14 px, against 12 for muted_state_icon, which has no off state.
AnyElement peer_state_icon(std::string id, std::string label, std::string icon, bool on) {
  return state_icon(quirn::ElementId(std::move(id)), std::move(label), std::move(icon), 14,
                    on ? theme::k_alert : theme::k_muted_text);
}

AnyElement muted_state_icon(quirn::ElementId id, std::string label, std::string icon) {
  return state_icon(std::move(id), std::move(label), std::move(icon), 12, theme::k_alert);
}

// Gives one record for each peer in the same order, so positions in the two lists match.
std::vector<VoiceParticipantRecord> voice_room_peer_records(const std::vector<VoicePeer>& peers) {
  std::vector<VoiceParticipantRecord> records;
  records.reserve(peers.size());
  for (const VoicePeer& peer : peers) {
    // Just the account and the two marks are filled in; the record's other fields keep their
    // defaults.
    VoiceParticipantRecord record;
    record.account = peer.account_id;
    // A peer whose state is not known yet shows neither mark.
    record.muted = peer.state_known && peer.muted;
    record.deafened = peer.state_known && peer.deafened;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace veska::desktop::chat_preview::communities
