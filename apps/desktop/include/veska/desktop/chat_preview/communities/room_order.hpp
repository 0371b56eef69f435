#pragma once

/// The order of a community's room list and the drop rules of its drag:
/// the top level (rooms without a category and categories, interleaved),
/// each category's rooms, whether a drop changes anything, where a hovered
/// entry puts the dragged item and which way the target moved; and the
/// order of lists that mix chats and communities.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"

namespace veska::desktop::chat_preview::communities {

/// One entry of the top level: room `index` or category `index`.
struct RoomListEntry {
  enum class Kind : std::uint8_t { Room, Category };
  Kind kind = Kind::Room;
  std::size_t index = 0;
  friend bool operator==(const RoomListEntry&, const RoomListEntry&) = default;
};

/// Where a drop goes: before top-level entry `slot` (no category), or
/// before the `slot`-th visible room of `category`.
struct RoomDropTarget {
  std::optional<std::size_t> category;
  std::size_t slot = 0;
  friend bool operator==(const RoomDropTarget&, const RoomDropTarget&) = default;
};

/// A room's new place, for the server (its category id none at the top level).
struct RoomLayoutChange {
  protocol::Uuid room;
  std::optional<protocol::Uuid> category;
  std::optional<std::uint16_t> voice_limit;
  std::int32_t position = 0;
  friend bool operator==(const RoomLayoutChange&, const RoomLayoutChange&) = default;
};
/// A category's new position, sent with its name.
struct CategoryUpdate {
  protocol::Uuid community;
  protocol::Uuid category;
  std::string name;
  std::int32_t position = 0;
  friend bool operator==(const CategoryUpdate&, const CategoryUpdate&) = default;
};
using CommunityChange = std::variant<RoomLayoutChange, CategoryUpdate>;

/// The drag's target as its state holds it (none while it has no slot).
[[nodiscard]] std::optional<RoomDropTarget> drop_target_of(const ListDrag& drag);

/// Rooms without a category that the viewer sees and named categories, by
/// (position, rooms first, index); a category without a position entry
/// sorts by its own index.
[[nodiscard]] std::vector<RoomListEntry> community_room_order(const CommunityEntry& community);
/// The visible rooms of `category` by (position, index).
[[nodiscard]] std::vector<std::size_t> category_room_order(const CommunityEntry& community, std::size_t category);
/// Every category's `category_room_order`, indexed by category, in one pass over the rooms.
[[nodiscard]] std::vector<std::vector<std::size_t>> category_room_orders(const CommunityEntry& community);
/// The top level without room `room` (categories always stay).
[[nodiscard]] std::vector<RoomListEntry> without_room(std::span<const RoomListEntry> order, std::size_t room);
/// A category's rooms without room `room`.
[[nodiscard]] std::vector<std::size_t> without_room(std::span<const std::size_t> rooms, std::size_t room);
/// Whether dropping item `item` of kind `kind` at `target` leaves it where it is.
[[nodiscard]] bool room_drop_is_noop(const CommunityEntry& community, RoomDragKind kind, std::size_t item,
                                     const RoomDropTarget& target);

/// The top slot a hovered top-level entry at `position` stands for: after
/// it when the dragged item stands before it (moving down), else before it.
[[nodiscard]] std::size_t hovered_top_slot(const CommunityEntry& community, const ListDrag& drag,
                                           std::size_t position);
/// The same with the community's `community_room_order` at hand.
[[nodiscard]] std::size_t hovered_top_slot(std::span<const RoomListEntry> order, const ListDrag& drag,
                                           std::size_t position);
/// The same inside category `category` for the room at slot `slot`.
[[nodiscard]] std::size_t hovered_category_slot(const CommunityEntry& community, const ListDrag& drag,
                                                std::size_t category, std::size_t slot);
/// The same with the category's `category_room_order` at hand.
[[nodiscard]] std::size_t hovered_category_slot(std::span<const std::size_t> rooms, const ListDrag& drag,
                                                std::size_t slot);
/// Whether a target change from `from` to `to` moves the slot down.
[[nodiscard]] bool target_moves_down(const std::optional<RoomDropTarget>& from, const RoomDropTarget& to);

/// What decides an entry's place in a list of chats and communities.
struct ConversationOrderKey {
  std::optional<std::size_t> pin_position;
  std::optional<std::int64_t> draft_time;
  bool community = false;
  std::size_t index = 0;
  std::int64_t last_activity = 0;
};
/// The conversation list's order as plain numbers compared in turn, so a long
/// list sorts without looking into optionals at every comparison: pinned
/// first in pin order, then drafts (newest first), then the rest by activity
/// (newest first, a negative time counting as 0); ties put chats before
/// communities, then the lower index.
struct ConversationRank {
  int group = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
  bool community = false;
  std::size_t index = 0;
  friend auto operator<=>(const ConversationRank&, const ConversationRank&) = default;
};
[[nodiscard]] ConversationRank conversation_rank(const ConversationOrderKey& key);

}  // namespace veska::desktop::chat_preview::communities
