// The card that follows the pointer while a room or a category of a
// community's room list is dragged: what is moved and, for a room, whether
// it is about to leave every category.

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The card's frame at the pointer: 34 px high, dark, faded to 95 %.
quirn::Div drag_card(std::string_view id, quirn::Point pointer, float max_width) {
  return quirn::div()
      .id(quirn::ElementId(std::string(id)))
      .absolute()
      .left(pointer.x + 14)
      .top(pointer.y - 16)
      .h(34)
      .px_(10)
      .max_w(max_width)
      .rounded(8)
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .bg(quirn::hsla(0.636F, 0.20F, 0.108F, 1.0F))
      .opacity(0.95F);
}

quirn::Div card_title(std::string title, float size, quirn::FontWeight weight) {
  return quirn::div().min_w(0).child(quirn::text(std::move(title))
                                         .text_size(size)
                                         .font_weight(weight)
                                         .text_color(quirn::white())
                                         .whitespace_nowrap()
                                         .text_ellipsis());
}

quirn::Div card_pill(std::string text, quirn::Hsla colour, quirn::Hsla background, float vertical) {
  return quirn::div()
      .flex_none()
      .py(vertical)
      .px_(6)
      .rounded(5)
      .bg(background)
      .text_size(11)
      .text_color(colour)
      .child(quirn::text(std::move(text)));
}

}  // namespace

std::optional<quirn::AnyElement> communities::render_room_drag_card(const ChatPreview& view) {
  if (!view.room_drag || !view.room_drag->started || view.room_drag->community >= view.communities.size())
    return std::nullopt;
  const ListDrag& drag = *view.room_drag;
  const CommunityEntry& community = view.communities[drag.community];
  switch (drag.kind) {
    case RoomDragKind::Room: {
      // A server community about to be deleted shows no card for its rooms.
      if (community.hidden || community.pending_deletion() || drag.item >= community.rooms.size()) return std::nullopt;
      const RoomEntry& room = community.rooms[drag.item];
      if (!communities::room_viewable(room, effective_own_role(community)) || room.chat_index >= view.chats.size()) {
        return std::nullopt;
      }
      quirn::Div card = drag_card("room-drag-ghost", drag.pointer, 280);
      card.child(quirn::svg()
                     .path(room.voice ? "icons/volume-2.svg" : "icons/hash.svg")
                     .size(16)
                     .flex_none()
                     .text_color(quirn::rgb(theme::k_accent)));
      card.child(card_title(view.chats[room.chat_index].title, 14, quirn::FontWeight::Normal));
      // Dropped here the room would belong to no category.
      if (drag.outside_list || (room.category && !drag.drop_category)) {
        card.child(card_pill("Вне категории", quirn::rgb(theme::k_accent), quirn::rgb(theme::k_accent).fade(0.18F), 2));
      }
      return quirn::AnyElement(std::move(card));
    }
    case RoomDragKind::Category: {
      if (drag.item >= community.categories.size() || community.categories[drag.item].empty()) return std::nullopt;
      quirn::Div card = drag_card("category-drag-ghost", drag.pointer, 260);
      card.child(
          quirn::svg().path("icons/chevron-down.svg").size(14).flex_none().text_color(quirn::rgb(theme::k_accent)));
      card.child(card_title(community.categories[drag.item], 13, quirn::FontWeight::Medium));
      // As many rooms as the list shows under the category's header.
      card.child(card_pill(std::to_string(communities::category_room_order(community, drag.item).size()),
                           quirn::rgb(theme::k_muted_text), quirn::white().fade(0.10F), 1));
      return quirn::AnyElement(std::move(card));
    }
    case RoomDragKind::None: break;
  }
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview
