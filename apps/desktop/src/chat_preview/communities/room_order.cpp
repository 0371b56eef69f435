/*
 * Builds the display order of a community's room list and does the slot arithmetic for dragging
 * rooms and categories within it. The ordering functions filter by what the viewer's role may see,
 * sort by stored position and return indices into the community's own vectors, so a result holds
 * only while those vectors stay unchanged. The drop helpers work on the same orders, where slot n
 * is the gap before entry n. The conversation rank at the end is a separate sort key in which the
 * smaller value comes first.
 */
#include "veska/desktop/chat_preview/communities/room_order.hpp"

#include <algorithm>
#include <tuple>

#include "veska/desktop/chat_preview/communities/community_rules.hpp"

namespace veska::desktop::chat_preview::communities {

namespace {

// A category with no stored position takes its own index as position, so a short or empty position
// list still gives a usable order.
std::int32_t category_position(const CommunityEntry& community, std::size_t category) {
  return category < community.category_positions.size() ? community.category_positions[category]
                                                        : static_cast<std::int32_t>(category);
}

template <typename T>
std::optional<std::size_t> position_in(std::span<const T> list, const T& value) {
  const auto found = std::ranges::find(list, value);
  if (found == list.end()) return std::nullopt;
  return static_cast<std::size_t>(found - list.begin());
}

// An entry has a gap on each side, and dropping it into either changes nothing: entry 3 stays put
// for slots 3 and 4. An entry that was not found is beside no slot.
bool drop_beside(std::optional<std::size_t> own, std::size_t slot) {
  return own && (slot == *own || slot == *own + 1);
}

}  // namespace

std::optional<RoomDropTarget> drop_target_of(const ListDrag& drag) {
  if (!drag.target) return std::nullopt;
  return RoomDropTarget{drag.drop_category, *drag.target};
}

// The top level mixes rooms outside any category with the named categories, each carrying its
// index in the source vector.
std::vector<RoomListEntry> community_room_order(const CommunityEntry& community) {
  const GuildRole role = effective_own_role(community);
  struct Keyed {
    std::int32_t position;
    RoomListEntry::Kind kind;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(community.rooms.size() + community.categories.size());
  for (std::size_t i = 0; i < community.rooms.size(); ++i) {
    const RoomEntry& room = community.rooms[i];
    if (!room.category && room_viewable(room, role)) keyed.push_back({room.position, RoomListEntry::Kind::Room, i});
  }
  for (std::size_t i = 0; i < community.categories.size(); ++i) {
    // A category with an empty name is skipped but still uses up its index, so the indices of the
    // categories after it stay right.
    if (!community.categories[i].empty()) {
      keyed.push_back({category_position(community, i), RoomListEntry::Kind::Category, i});
    }
  }
  // Equal positions fall back to kind and then index. No two entries share both, so the order is
  // total and the unstable sort gives the same result each time.
  std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
    return std::tie(a.position, a.kind, a.index) < std::tie(b.position, b.kind, b.index);
  });
  std::vector<RoomListEntry> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back({k.kind, k.index});
  return out;
}

std::vector<std::size_t> category_room_order(const CommunityEntry& community, std::size_t category) {
  const GuildRole role = effective_own_role(community);
  std::vector<std::pair<std::int32_t, std::size_t>> keyed;
  for (std::size_t i = 0; i < community.rooms.size(); ++i) {
    const RoomEntry& room = community.rooms[i];
    if (room.category == category && room_viewable(room, role)) keyed.emplace_back(room.position, i);
  }
  // Pairs compare by position first and by room index second, so rooms with equal positions keep
  // their stored order.
  std::ranges::sort(keyed);
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& [position, index] : keyed) out.push_back(index);
  return out;
}

// Gives the lists of category_room_order for all categories in one pass over the rooms, with the
// role worked out once. Categories without a viewable room get an empty list, so the result can be
// indexed by category.
std::vector<std::vector<std::size_t>> category_room_orders(const CommunityEntry& community) {
  const GuildRole role = effective_own_role(community);
  std::vector<std::vector<std::pair<std::int32_t, std::size_t>>> keyed(community.categories.size());
  for (std::size_t i = 0; i < community.rooms.size(); ++i) {
    const RoomEntry& room = community.rooms[i];
    // The range check keeps a room whose category index lies past the list from writing outside
    // keyed; such a room appears in no list.
    if (room.category && *room.category < keyed.size() && room_viewable(room, role)) {
      keyed[*room.category].emplace_back(room.position, i);
    }
  }
  std::vector<std::vector<std::size_t>> out(keyed.size());
  for (std::size_t c = 0; c < keyed.size(); ++c) {
    std::ranges::sort(keyed[c]);
    out[c].reserve(keyed[c].size());
    for (const auto& [position, index] : keyed[c]) out[c].push_back(index);
  }
  return out;
}

std::vector<RoomListEntry> without_room(std::span<const RoomListEntry> order, std::size_t room) {
  std::vector<RoomListEntry> out;
  out.reserve(order.size());
  // Kind is compared along with index, so a category with the same index as the dragged room stays
  // in the list.
  const RoomListEntry dragged{RoomListEntry::Kind::Room, room};
  for (const RoomListEntry& entry : order) {
    if (entry != dragged) out.push_back(entry);
  }
  return out;
}

std::vector<std::size_t> without_room(std::span<const std::size_t> rooms, std::size_t room) {
  std::vector<std::size_t> out;
  out.reserve(rooms.size());
  for (const std::size_t index : rooms) {
    if (index != room) out.push_back(index);
  }
  return out;
}

bool room_drop_is_noop(const CommunityEntry& community, RoomDragKind kind, std::size_t item,
                       const RoomDropTarget& target) {
  switch (kind) {
    case RoomDragKind::None: return true;
    case RoomDragKind::Category: {
      // Categories do not nest, so a category over a slot inside another one counts as no move.
      if (target.category) return true;
      const std::vector<RoomListEntry> order = community_room_order(community);
      return drop_beside(position_in<RoomListEntry>(order, {RoomListEntry::Kind::Category, item}), target.slot);
    }
    case RoomDragKind::Room: {
      if (item >= community.rooms.size()) return true;
      const RoomEntry& room = community.rooms[item];
      if (!target.category) {
        // Leaving a category for the top level is a change whatever the slot.
        if (room.category) return false;
        const std::vector<RoomListEntry> order = community_room_order(community);
        // A room missing from the order, such as one the role may not view, has no own place, so
        // the drop is reported as a move.
        return drop_beside(position_in<RoomListEntry>(order, {RoomListEntry::Kind::Room, item}), target.slot);
      }
      if (room.category != target.category) return false;
      const std::vector<std::size_t> rooms = category_room_order(community, *target.category);
      return drop_beside(position_in<std::size_t>(rooms, item), target.slot);
    }
  }
  return true;
}

std::size_t hovered_top_slot(const CommunityEntry& community, const ListDrag& drag, std::size_t position) {
  return hovered_top_slot(community_room_order(community), drag, position);
}

std::size_t hovered_top_slot(std::span<const RoomListEntry> order, const ListDrag& drag, std::size_t position) {
  const RoomListEntry dragged{
      drag.kind == RoomDragKind::Category ? RoomListEntry::Kind::Category : RoomListEntry::Kind::Room, drag.item};
  const auto own = position_in<RoomListEntry>(order, dragged);
  // Turns a position counted without the dragged entry into a slot of the full order. In A B C D
  // with B dragged, position 2 lies before D and becomes slot 3, while position 1 stays 1, which
  // is B's own place.
  return own && *own < position ? position + 1 : position;
}

std::size_t hovered_category_slot(const CommunityEntry& community, const ListDrag& drag, std::size_t category,
                                  std::size_t slot) {
  return hovered_category_slot(category_room_order(community, category), drag, slot);
}

std::size_t hovered_category_slot(std::span<const std::size_t> rooms, const ListDrag& drag, std::size_t slot) {
  // A room dragged in from another category is not found here, so its slot is taken as it is.
  const auto own = position_in<std::size_t>(rooms, drag.item);
  return own && *own < slot ? slot + 1 : slot;
}

bool target_moves_down(const std::optional<RoomDropTarget>& from, const RoomDropTarget& to) {
  if (!from) return true;
  // The top level counts as above the categories: moving into one is down, moving out of one is
  // up. On the same level an equal slot counts as down.
  if (!to.category) return !from->category && to.slot >= from->slot;
  if (!from->category) return true;
  if (*from->category == *to.category) return to.slot >= from->slot;
  return *to.category >= *from->category;
}

ConversationRank conversation_rank(const ConversationOrderKey& key) {
  // Groups: 0 pinned, 1 with a draft, 2 the rest; newer times rank first
  // (a bitwise not reverses the order without overflowing).
  const std::int64_t activity = std::max<std::int64_t>(key.last_activity, 0);
  // The pin is tested before the draft, so a pinned conversation with a draft stays in group 0 and
  // keeps its pinned place.
  if (key.pin_position) {
    return {0, static_cast<std::int64_t>(*key.pin_position), 0, key.community, key.index};
  }
  // Drafts sort by draft time and then by activity. Times 5 and 3 become -6 and -4, so the newer 5
  // comes first.
  if (key.draft_time) return {1, ~*key.draft_time, ~activity, key.community, key.index};
  return {2, ~activity, 0, key.community, key.index};
}

}  // namespace veska::desktop::chat_preview::communities
