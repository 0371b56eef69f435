// Selecting a community, the room list's drag from press to drop, saving
// the new layout and the order of lists that mix chats and communities.

#include <algorithm>
#include <utility>

#include "veska/client_core/communities/admin_change.hpp"
#include "chat_preview/communities/community_listing.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/drafts.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "chat_preview/pins/item_key_index.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {

using client_core::ClientError;
using communities::RoomDropTarget;
using communities::RoomListEntry;

namespace {

/// The rank of a list entry neither pinned nor with a draft, in the order of
/// its whole rank: newest first, then chats before communities, then the
/// lower index (in the low bits, with the top bit set for a community).
struct ActivityRank {
  // Holds the signed rank with its top bit flipped, so an unsigned compare gives the signed order;
  // the smaller value sorts first.
  std::uint64_t newest_first = 0;
  // Breaks ties between equal ranks: chat 7 is stored as 7 and community 0 as 2^63, so the chat
  // comes first.
  std::uint64_t place = 0;
  // The defaulted comparison goes through the fields in declaration order, so newest_first must
  // stay declared above place.
  friend auto operator<=>(const ActivityRank&, const ActivityRank&) = default;
};
constexpr std::uint64_t k_sign = std::uint64_t{1} << 63;

// --- Stand-ins of neighbouring features not built yet ---

/// Rooms may be moved in a community that is shown and not being deleted.
bool rooms_movable(const CommunityEntry& community) {
  return !community.hidden && !community.pending_deletion() && effective_own_role(community) != k_role_member;
}

/// The armed drag of community `community`, or none.
ListDrag* armed_drag(ChatPreview& view, std::size_t community) {
  // A press alone gives no armed drag: until started is set, the target functions below get a null
  // pointer and leave the drag as it is.
  if (!view.room_drag || view.room_drag->kind == RoomDragKind::None || !view.room_drag->started) return nullptr;
  // Slots belong to one community's list, so a drag begun in another community must not pick them
  // up.
  if (view.room_drag->community != community || community >= view.communities.size()) return nullptr;
  return &*view.room_drag;
}

/// Points the drag at `target`: the direction of the move is kept for the
/// slot's animation, and each change is counted.
void retarget(ListDrag& drag, const RoomDropTarget& target, ViewContext& cx) {
  // Cleared even if the target turns out unchanged, because the pointer is back over the list.
  // target_outside_room_list relies on this order and sets the flag again after calling here.
  drag.outside_list = false;
  // Taken as a copy before the drag's fields are overwritten, since both the comparison and the
  // direction need the old target.
  const std::optional<RoomDropTarget> previous = communities::drop_target_of(drag);
  // Hovering over the same slot again ends here, so target_generation grows only on a real change
  // and no redraw is asked for.
  if (previous == target) return;
  drag.target_moved_down = communities::target_moves_down(previous, target);
  drag.drop_category = target.category;
  drag.target = target.slot;
  ++drag.target_generation;
  cx.notify();
}

// Builds the drag as it stands at the press: pointer equals press and no target is chosen, so
// finishing it in this state moves nothing. The item is an index into categories or rooms,
// depending on the kind.
ListDrag pending_drag(RoomDragKind kind, std::size_t community, std::size_t item, quirn::Point at,
                      quirn::Instant now) {
  ListDrag drag;
  drag.kind = kind;
  drag.community = community;
  drag.item = item;
  drag.press = at;
  drag.pointer = at;
  drag.pressed_at = now;
  drag.target_moved_down = true;
  return drag;
}

// Gives the id under which a category can be saved, or none for a local community, an index beyond
// the known ids or an all-zero id. Callers still move such a category on screen but send no change
// that would need its id.
std::optional<protocol::Uuid> stored_category_id(const CommunityEntry& community, std::size_t category) {
  if (community.is_local() || category >= community.category_ids.size()) return std::nullopt;
  const protocol::Uuid& id = community.category_ids[category];
  if (id == protocol::Uuid{}) return std::nullopt;
  return id;
}

// Whatever is not a RoomLayoutChange must be a CategoryUpdate, because std::get throws on any
// other alternative. A new kind of change therefore needs its own branch before that line.
client_core::communities::AdminChange to_admin_change(const communities::CommunityChange& change) {
  if (const auto* layout = std::get_if<communities::RoomLayoutChange>(&change)) {
    return client_core::communities::SetRoomLayout{
        layout->room, client_core::communities::RoomLayout{layout->category, layout->voice_limit, layout->position}};
  }
  const auto& update = std::get<communities::CategoryUpdate>(change);
  return client_core::communities::RenameCategory{update.community, update.category, update.name, update.position};
}

}  // namespace

void communities::select_community(ChatPreview& view, std::size_t community, ViewContext& cx) {
  // The index is a precondition here, unlike in the drag functions below, which quietly return on
  // a stale one.
  VESKA_VERIFY(community < view.communities.size());
  message_tools::reset_shown_conversation(view, cx);
  view.chat_search_active = false;
  view.room_drag.reset();
  view.profile_stack.clear();
  // Counts each selection, including selecting the same community again.
  ++view.selection_generation;
  view.selected_community = community;
  // Runs after selected_community is stored, so these calls already see the new selection.
  if (view.online) {
    direct_chats::publish_watch_interest(view, cx);
    load_community_details(view, community, cx);
    refresh_communities(view, cx);
  }
  // A community awaiting deletion gets its form instead, and the early return leaves refocus_view
  // untouched.
  if (view.communities[community].pending_deletion()) {
    run_operation(view.community_management_operations->open_community_form, view,
                  community_view::Info{CommunityTarget::guild(community)}, true, cx);
    cx.notify();
    return;
  }
  view.refocus_view = true;
  cx.notify();
}

void communities::open_chat_or_join_voice(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  run_operation(view.calls_operations->open_chat_row, view, chat, cx);
}

// Dragging a category takes the owner role, which is stricter than rooms_movable. A category with
// an empty name counts as absent although it keeps its index, and finish_room_drag treats it the
// same way as a drop target.
void communities::begin_category_drag(ChatPreview& view, std::size_t community, std::size_t category, quirn::Point at,
                                      ViewContext& cx) {
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  if (effective_own_role(entry) != k_role_owner || category >= entry.categories.size() ||
      entry.categories[category].empty()) {
    return;
  }
  // Replaces whatever drag was there before, so at most one exists at a time.
  view.room_drag = pending_drag(RoomDragKind::Category, community, category, at, cx.app().foreground_executor().now());
  cx.notify();
}

void communities::press_room_entry(ChatPreview& view, std::size_t community, std::size_t room, quirn::Point at,
                                   ViewContext& cx) {
  if (community >= view.communities.size()) return;
  const CommunityEntry& entry = view.communities[community];
  // The range check has to come before room_viewable, which reads the room at that index.
  if (!rooms_movable(entry) || room >= entry.rooms.size() ||
      !communities::room_viewable(entry.rooms[room], effective_own_role(entry))) {
    return;
  }
  view.room_drag = pending_drag(RoomDragKind::Room, community, room, at, cx.app().foreground_executor().now());
  cx.notify();
}

// Targets a place in the top-level list, where rooms without a category and whole categories are
// mixed. The slot counts entries with the dragged one still in place; finish_room_drag corrects
// for that.
void communities::target_top_slot(ChatPreview& view, std::size_t community, std::size_t slot, ViewContext& cx) {
  if (ListDrag* drag = armed_drag(view, community)) retarget(*drag, RoomDropTarget{std::nullopt, slot}, cx);
}

void communities::target_category_heading(ChatPreview& view, std::size_t community, std::size_t top_slot,
                                          std::size_t category, ViewContext& cx) {
  ListDrag* drag = armed_drag(view, community);
  if (!drag) return;
  // Categories do not nest, so a dragged category takes the heading's own top-level slot, while a
  // dragged room goes in as the first of that category.
  if (drag->kind == RoomDragKind::Category) {
    retarget(*drag, RoomDropTarget{std::nullopt, top_slot}, cx);
  } else {
    retarget(*drag, RoomDropTarget{category, 0}, cx);
  }
}

void communities::target_category_room(ChatPreview& view, std::size_t community, std::size_t top_slot,
                                       std::size_t category, std::size_t slot, ViewContext& cx) {
  ListDrag* drag = armed_drag(view, community);
  if (!drag) return;
  // Over a room inside a category, a dragged category still aims at the slot of the category as a
  // whole; the inner slot matters only to rooms.
  if (drag->kind == RoomDragKind::Category) {
    retarget(*drag, RoomDropTarget{std::nullopt, top_slot}, cx);
  } else {
    retarget(*drag, RoomDropTarget{category, slot}, cx);
  }
}

void communities::target_empty_category(ChatPreview& view, std::size_t community, std::size_t category,
                                        ViewContext& cx) {
  ListDrag* drag = armed_drag(view, community);
  // A dragged category keeps its earlier target here, since only a room can be dropped into an
  // empty category.
  if (drag && drag->kind == RoomDragKind::Room) retarget(*drag, RoomDropTarget{category, 0}, cx);
}

void communities::target_outside_room_list(ChatPreview& view, ViewContext& cx) {
  if (!view.room_drag || !view.room_drag->started || view.room_drag->community >= view.communities.size()) return;
  ListDrag& drag = *view.room_drag;
  const CommunityEntry& community = view.communities[drag.community];
  // Leaving the list means something only for a room that sits in a category: it is taken out of
  // it. For other drags the target is cleared, so a release there changes nothing.
  const bool categorised =
      drag.kind == RoomDragKind::Room && drag.item < community.rooms.size() && community.rooms[drag.item].category;
  if (categorised) {
    // A slot equal to the list's size lies past the last entry, so the room is appended at the top
    // level.
    retarget(drag, RoomDropTarget{std::nullopt, communities::community_room_order(community).size()}, cx);
  } else if (drag.target) {
    drag.target.reset();
    drag.drop_category.reset();
    ++drag.target_generation;
  }
  // Must follow retarget, which sets the flag to false.
  drag.outside_list = true;
  cx.notify();
}

void communities::toggle_category_collapsed(ChatPreview& view, std::size_t community, std::size_t category,
                                            ViewContext& cx) {
  // While a drag is under way, the heading does not fold or unfold.
  if (view.room_drag && view.room_drag->kind != RoomDragKind::None && view.room_drag->started) return;
  if (community >= view.communities.size() || category >= view.communities[community].categories.size()) return;
  const std::pair key{community, category};
  // erase returns how many keys it removed: one means the category was collapsed and is now open,
  // zero means it was open and gets inserted.
  if (!view.community_view->collapsed_categories.erase(key)) view.community_view->collapsed_categories.insert(key);
  view.refocus_view = true;
  cx.notify();
}

void communities::finish_room_drag(ChatPreview& view, ViewContext& cx) {
  // The drag is taken out of the view first, so every return below leaves none behind.
  const std::optional<ListDrag> ended = std::exchange(view.room_drag, std::nullopt);
  if (!ended || ended->kind == RoomDragKind::None || !ended->started) return;
  const std::optional<RoomDropTarget> target = communities::drop_target_of(*ended);
  const std::size_t index = ended->community;
  if (!target || index >= view.communities.size() ||
      communities::room_drop_is_noop(view.communities[index], ended->kind, ended->item, *target)) {
    cx.notify();
    return;
  }
  CommunityEntry& community = view.communities[index];
  // The role is read again at the drop, as it may have changed since the press.
  const GuildRole role = effective_own_role(community);
  if (ended->kind == RoomDragKind::Category) {
    if (target->category || role != k_role_owner) {
      cx.notify();
      return;
    }
    std::vector<RoomListEntry> order = communities::community_room_order(community);
    const RoomListEntry dragged{RoomListEntry::Kind::Category, ended->item};
    // Counts whether the dragged entry itself lies before the slot. In A, B, C with A dropped at
    // slot 3, this is 1, so after the removal A goes in at 2 and the result is B, C, A. With C
    // dropped at slot 0 it is 0 and nothing shifts.
    const auto before = static_cast<std::size_t>(
        std::count(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(target->slot, order.size())),
                   dragged));
    std::erase(order, dragged);
    // The inner min keeps the unsigned subtraction from wrapping, and the outer one turns a slot
    // beyond the shortened list into its end, so the insert iterator stays valid.
    const std::size_t slot = std::min(target->slot - std::min(before, target->slot), order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(slot), dragged);
    apply_room_order(view, index, order, std::nullopt, cx);
    cx.notify();
    return;
  }
  if (!rooms_movable(community) || ended->item >= community.rooms.size() ||
      !communities::room_viewable(community.rooms[ended->item], role)) {
    cx.notify();
    return;
  }
  const std::size_t room = ended->item;
  if (!target->category) {
    const std::vector<RoomListEntry> full = communities::community_room_order(community);
    const RoomListEntry dragged{RoomListEntry::Kind::Room, room};
    // Same correction as for categories. A room coming out of a category is not in the top-level
    // order, so the count is 0 and the slot is used as it is.
    const auto before = static_cast<std::size_t>(std::count(
        full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(target->slot, full.size())), dragged));
    std::vector<RoomListEntry> order = communities::without_room(full, room);
    const std::size_t slot = std::min(target->slot - std::min(before, target->slot), order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(slot), dragged);
    // Naming the dragged room makes apply_room_order send it even if its position number comes out
    // the same.
    apply_room_order(view, index, order, room, cx);
    cx.notify();
    return;
  }
  const std::size_t category = *target->category;
  if (category >= community.categories.size() || community.categories[category].empty()) {
    cx.notify();
    return;
  }
  const std::vector<std::size_t> full = communities::category_room_order(community, category);
  // Here slots count only the category's own rooms: with rooms 4, 7, 9 and room 4 dropped at slot
  // 2, the count is 1, the slot becomes 1 and the order is 7, 4, 9.
  const auto before = static_cast<std::size_t>(
      std::count(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(target->slot, full.size())), room));
  std::vector<std::size_t> rooms = communities::without_room(full, room);
  const std::size_t slot = std::min(target->slot - std::min(before, target->slot), rooms.size());
  rooms.insert(rooms.begin() + static_cast<std::ptrdiff_t>(slot), room);
  // Opens the target category, so the dropped room is visible.
  view.community_view->collapsed_categories.erase({index, category});
  const std::optional<protocol::Uuid> category_id = stored_category_id(community, category);
  std::vector<communities::CommunityChange> changes;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    RoomEntry& moved = community.rooms[rooms[i]];
    const auto position = static_cast<std::int32_t>(i);
    // Rooms already in place are not sent. If 4, 7, 9 held positions 0, 1, 2 and become 7, 4, 9,
    // only 7 and 4 are changed and 9 is skipped.
    if (moved.category == category && moved.position == position) continue;
    moved.category = category;
    moved.position = position;
    // Without a stored category id, or for a local room, the move stays on this device; if that
    // leaves no changes, save_room_layout returns at once.
    if (category_id && moved.server != RoomServer::Local) {
      changes.push_back(communities::RoomLayoutChange{moved.room_id, category_id, moved.voice_limit, position});
    }
  }
  if (view.online) save_room_layout(view, index, std::move(changes), cx);
  cx.notify();
}

// Writes a new top-level order into the entry and sends what changed. Rooms and categories share
// one numbering: a room, a category and a room get 0, 1 and 2. Each room listed loses its
// category, so the order must hold only rooms meant for the top level.
void communities::apply_room_order(ChatPreview& view, std::size_t community, const std::vector<RoomListEntry>& order,
                                   std::optional<std::size_t> dragged_room, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  // Category changes are sent only for the owner of a stored community; room changes do not depend
  // on this flag.
  const bool categories_saved =
      !entry.is_local() && effective_own_role(entry) == k_role_owner && entry.community_id != protocol::Uuid{};
  std::vector<communities::CommunityChange> changes;
  for (std::size_t p = 0; p < order.size(); ++p) {
    const auto position = static_cast<std::int32_t>(p);
    const RoomListEntry& item = order[p];
    if (item.kind == RoomListEntry::Kind::Room) {
      if (item.index >= entry.rooms.size()) continue;
      RoomEntry& room = entry.rooms[item.index];
      // Worked out before the two assignments below, which would otherwise hide the difference.
      const bool changed = room.category || room.position != position || dragged_room == item.index;
      room.category.reset();
      room.position = position;
      if (changed && room.server != RoomServer::Local) {
        changes.push_back(communities::RoomLayoutChange{room.room_id, std::nullopt, room.voice_limit, position});
      }
      continue;
    }
    if (item.index >= entry.categories.size()) continue;
    if (entry.category_positions.size() < item.index + 1) entry.category_positions.resize(item.index + 1, position);
    const bool moved = std::exchange(entry.category_positions[item.index], position) != position;
    if (const auto id = stored_category_id(entry, item.index); moved && categories_saved && id) {
      // The update carries name and position together, so the current name goes along with a mere
      // move.
      changes.push_back(communities::CategoryUpdate{entry.community_id, *id, entry.categories[item.index], position});
    }
  }
  if (view.online) save_room_layout(view, community, std::move(changes), cx);
}

void communities::save_room_layout(ChatPreview& root_view, std::size_t community,
                                   std::vector<communities::CommunityChange> changes, ViewContext& cx) {
  // The null check must stay ahead of the call below, which dereferences the session.
  if (changes.empty() || !root_view.online || root_view.online->community_session == nullptr) return;
  std::vector<client_core::communities::AdminChange> sent;
  sent.reserve(changes.size());
  for (const communities::CommunityChange& change : changes) sent.push_back(to_admin_change(change));
  auto task = client_core::communities::apply_admin_changes(root_view.online->http_client,
                                                            *root_view.online->community_session, std::move(sent));
  // The callback keeps only a list index, which could mean another community by the time the reply
  // comes. The epoch at sending goes with it, so that a reply from an earlier epoch can be told
  // apart.
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  spawn_background(
      root_view, cx, std::move(task),
      [community, epoch](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
        apply_room_order_result(view, std::move(result), community, epoch, context);
      });
}

void communities::apply_room_order_result(ChatPreview& view, std::expected<void, ClientError> result,
                                          std::size_t community, std::uint64_t epoch, ViewContext& cx) {
  // The connection may have ended while the request ran, so online is tested before its epoch is
  // read. A late reply is dropped without an error message or a reload.
  if (!view.online || view.online->community_sync->communities_epoch != epoch || community >= view.communities.size())
    return;
  if (!result) report_community_error(view, result.error(), cx);
  // The server's order comes back either way: a refused move disappears.
  if (view.online) reload_community_details(view, community, cx);
  cx.notify();
}

// Returns pairs of "is a community" and the index in its own list, in display order. Indices out
// of range are left out, so the result can be shorter than the input.
std::vector<std::pair<bool, std::size_t>> communities::sort_chat_list(const ChatPreview& view,
                                                                      std::span<const std::size_t> chat_indices,
                                                                      std::span<const std::size_t> community_indices) {
  // Each pinned key's place, found from what an entry's key is made of
  // rather than by writing the key of every entry.
  const ItemKeyIndex pins(view, view.pinned_items);
  const bool any_pin = !pins.empty();
  // Without drafts no entry needs its draft looked up.
  const bool any_draft = !view.drafts.empty();
  // The few pinned entries and those with a draft keep their whole rank;
  // the rest, nearly all of a long list, sort on two plain words.
  std::vector<communities::ConversationRank> ranked;
  std::vector<ActivityRank> by_activity;
  by_activity.reserve(chat_indices.size() + community_indices.size());
  const auto add = [&](const communities::ConversationOrderKey& key) {
    const communities::ConversationRank rank = communities::conversation_rank(key);
    // These entries are put ahead of all of group 2 in the output, so the split matches one full
    // sort only while group 2 ranks last.
    if (rank.group != 2) {
      ranked.push_back(rank);
      return;
    }
    // The signed rank in unsigned order; list indices stay far below 2^63.
    by_activity.push_back({static_cast<std::uint64_t>(rank.first) ^ k_sign,
                           (rank.community ? k_sign : 0) | static_cast<std::uint64_t>(rank.index)});
  };
  for (const std::size_t chat : chat_indices) {
    if (chat >= view.chats.size()) continue;
    const ChatEntry& entry = view.chats[chat];
    // Stays 0 for a chat that is not direct while online, and offline for one without messages.
    std::int64_t activity = 0;
    if (entry.direct) {
      activity = entry.direct->last_activity_ms;
    } else if (!view.online && !entry.messages.empty()) {
      activity = entry.messages.back().created_at_ms;
    }
    add({any_pin ? pins.find(false, chat) : std::nullopt,
         any_draft ? message_tools::delivery_modes::draft_activity_time(view, chat) : std::nullopt, false, chat,
         activity});
  }
  for (const std::size_t index : community_indices) {
    if (index >= view.communities.size()) continue;
    const CommunityEntry& community = view.communities[index];
    std::optional<std::int64_t> draft;
    // Online, the community's own last_message_at is used; offline, the loop below finds the
    // newest closing message among its rooms that are not deleted.
    std::int64_t activity = view.online ? community.last_message_at : 0;
    const bool drafts_count = any_draft && !community.hidden;
    // When drafts do not count, the member role is only a filler that the loop does not read,
    // which saves working out the real one.
    const GuildRole role = drafts_count ? effective_own_role(community) : k_role_member;
    for (const RoomEntry& room : community.rooms) {
      if (room.chat_index >= view.chats.size()) continue;
      // Stands before the draft filter, so voice rooms and rooms the user may not view still count
      // towards offline activity.
      if (!view.online && !room.deleted && !view.chats[room.chat_index].messages.empty()) {
        activity = std::max(activity, view.chats[room.chat_index].messages.back().created_at_ms);
      }
      if (!drafts_count || room.voice || !communities::room_viewable(room, role)) continue;
      // The newest draft of the viewable text rooms counts for the community. The first one found
      // is compared with itself, so drafts at 50 and 80 give 80.
      if (const auto time = message_tools::delivery_modes::draft_activity_time(view, room.chat_index))
        draft = std::max(draft.value_or(*time), *time);
    }
    add({any_pin ? pins.find(true, index) : std::nullopt, draft, true, index, activity});
  }
  std::ranges::sort(ranked);
  // Chats come in list order, which mostly is newest first already; the
  // list is ordered on every frame.
  if (!std::ranges::is_sorted(by_activity)) std::ranges::sort(by_activity);
  std::vector<std::pair<bool, std::size_t>> out;
  out.reserve(ranked.size() + by_activity.size());
  for (const auto& rank : ranked) out.emplace_back(rank.community, rank.index);
  // Takes the place word apart again: 2^63 + 4 gives community 4, and plain 4 gives chat 4.
  for (const ActivityRank& rank : by_activity) out.emplace_back((rank.place & k_sign) != 0, rank.place & ~k_sign);
  return out;
}

void install_room_list_hooks(ChatPreview& view) {
  // The point is ignored: a call to this hook treats the drag as off the list, whatever the
  // position. Slots inside the list are set through the target functions above.
  view.hooks.update_room_drop_slot = [](ChatPreview& self, quirn::Point, ViewContext& cx) {
    communities::target_outside_room_list(self, cx);
  };
  view.hooks.finish_room_drag = [](ChatPreview& self, ViewContext& cx) { communities::finish_room_drag(self, cx); };
}

}  // namespace veska::desktop::chat_preview
