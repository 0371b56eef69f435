// Who may open or perform which community dialog: one pure decision over the
// root view's state, asked by every opener before it shows a control and
// again before a change is sent.

#include <algorithm>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;

// Moderator is left out on purpose: moderators pass can_moderate() but not the checks that ask for
// this.
bool manager_role(GuildRole role) { return role == GuildRole::Owner || role == GuildRole::Admin; }

// Null in the local example, where view.online is empty, so a caller that needs an announced
// feature must test the pointer before reading a flag.
const CommunityFeatures* features(const ChatPreview& view) {
  return view.online ? &view.online->community_sync->community_features : nullptr;
}

bool lifecycle_announced(const ChatPreview& view) {
  const CommunityFeatures* f = features(view);
  return f != nullptr && f->lifecycle;
}

/// A room's own gate: present and not deleted; a local room's view rule for
/// the user's role must let them see it.
bool room_passes(const CommunityEntry& entry, std::size_t room, GuildRole role) {
  // The range test must come first, because a stale index would otherwise read past the end of the
  // rooms.
  if (room >= entry.rooms.size() || entry.rooms[room].deleted) return false;
  const RoomEntry& r = entry.rooms[room];
  // Rooms that are not local pass for every role; the per-role rules below are read for local ones
  // only.
  if (r.server != RoomServer::Local) return true;
  // The role's numeric value is the index, so the order of GuildRole must match the order of the
  // room's permission entries.
  const std::uint8_t rule = r.permissions[static_cast<std::size_t>(role)].view;
  if (rule == 0) return false;
  if (rule == 1) return true;
  // Any rule other than 0 or 1 depends on privacy: with a private room a Moderator is refused and
  // an Admin passes, while an open room lets both in.
  return !(r.is_private && (role == GuildRole::Moderator || role == GuildRole::Member));
}

// An empty name counts as no category, so an index that is in range can still be refused.
bool category_named(const CommunityEntry& entry, std::size_t category) {
  return category < entry.categories.size() && !entry.categories[category].empty();
}

}  // namespace

bool CommunityEntry::can_moderate() const {
  // A community that is hidden or awaiting deletion has no moderators, whatever the role. That is
  // why can_perform_community_action settles a pending deletion without using this result.
  if (hidden || pending_deletion()) return false;
  if (is_local() && own_member() == nullptr) return false;
  return effective_own_role(*this) != GuildRole::Member;
}

std::optional<std::size_t> view_community(const CommunityView& view) {
  return std::visit(
      [](const auto& v) -> std::optional<std::size_t> {
        using V = std::decay_t<decltype(v)>;
        // These two views belong to no existing community. Every other view must have a target, be
        // Access or carry a community member; a new view with none of these fails to compile in
        // the last branch.
        if constexpr (std::is_same_v<V, cv::CreateGuild> || std::is_same_v<V, cv::JoinGuild>) {
          return std::nullopt;
        } else if constexpr (requires { v.target; }) {
          return v.target.community();
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          return v.room.community;
        } else {
          return v.community;
        }
      },
      view);
}

std::optional<RoomKey> view_room(const CommunityView& view) {
  return std::visit(
      [](const auto& v) -> std::optional<RoomKey> {
        using V = std::decay_t<decltype(v)>;
        // A target may name a whole community, and then its room_key() is empty, just as for views
        // without a room.
        if constexpr (requires { v.target; }) {
          return v.target.room_key();
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          return v.room;
        } else {
          return std::nullopt;
        }
      },
      view);
}

bool is_community_info(const CommunityView& view) {
  const auto* info = std::get_if<cv::Info>(&view);
  return info != nullptr && !info->target.room_key();
}

// Only voice rooms that are not local can be invited to. An open one needs no particular role; a
// private one needs Owner or Admin, and in a local community also an own member entry.
bool can_invite_to_room(const ChatPreview& view, std::size_t community, std::size_t room) {
  const CommunityFeatures* f = features(view);
  if (f == nullptr || !f->invitation_links) return false;
  if (community >= view.communities.size()) return false;
  const CommunityEntry& entry = view.communities[community];
  if (room >= entry.rooms.size() || entry.hidden || entry.pending_deletion()) return false;
  const RoomEntry& r = entry.rooms[room];
  if (r.deleted || r.server == RoomServer::Local || !r.voice) return false;
  if (!r.is_private) return true;
  if (entry.is_local() && entry.own_member() == nullptr) return false;
  return manager_role(effective_own_role(entry));
}

bool can_perform_community_action(const ChatPreview& view, const CommunityView& action) {
  const bool local_mode = !view.online;
  // Online without a session refuses everything, including creating and joining.
  if (!local_mode && view.online->community_session == nullptr) return false;
  // This must stand before the lookup below, since view_community returns nothing for both views
  // and they would be refused.
  if (std::holds_alternative<cv::CreateGuild>(action) || std::holds_alternative<cv::JoinGuild>(action)) return true;
  const std::optional<std::size_t> index = view_community(action);
  if (!index || *index >= view.communities.size()) return false;
  const CommunityEntry& entry = view.communities[*index];
  if (entry.hidden) return false;
  // The user's standing is found once; the views below only combine it.
  const GuildRole role = effective_own_role(entry);
  const bool owner = role == GuildRole::Owner;
  const bool moderates = entry.can_moderate();

  // Every path in this block returns, so no rule further down applies to a community awaiting
  // deletion. Its owner may restore it, others may leave it, and both may open its information.
  if (entry.pending_deletion()) {
    if (std::holds_alternative<cv::Leave>(action)) return !owner;
    if (const auto* lifecycle = std::get_if<cv::Lifecycle>(&action)) {
      return lifecycle->action == LifecycleAction::Restore && owner && !local_mode && lifecycle_announced(view);
    }
    return is_community_info(action);
  }

  // One gate for every view that names a room, so the branches below judge the role alone and need
  // not check the room again.
  if (const std::optional<RoomKey> room = view_room(action)) {
    if (!room_passes(entry, room->room, role)) return false;
  }

  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, cv::CreateContent> || std::is_same_v<V, cv::CreateRoom> ||
                      std::is_same_v<V, cv::CreateCategory> || std::is_same_v<V, cv::Invites> ||
                      std::is_same_v<V, cv::Members> || std::is_same_v<V, cv::Blocked>) {
          return moderates;
        } else if constexpr (std::is_same_v<V, cv::RenameCategory> || std::is_same_v<V, cv::RemoveCategory>) {
          return manager_role(role) && category_named(entry, v.category);
        } else if constexpr (std::is_same_v<V, cv::Invite>) {
          const std::optional<RoomKey> room = v.target.room_key();
          // An invitation to the community itself is open to any role; only a room brings in the
          // stricter rules.
          return !room || can_invite_to_room(view, room->community, room->room);
        } else if constexpr (std::is_same_v<V, cv::Leave>) {
          return !owner;
        } else if constexpr (std::is_same_v<V, cv::Lifecycle>) {
          // Only Delete passes here; Restore was answered in the pending-deletion block, so the
          // two are never allowed at the same time.
          return v.action == LifecycleAction::Delete && owner && !local_mode && lifecycle_announced(view);
        } else if constexpr (std::is_same_v<V, cv::Info>) {
          return true;
        } else if constexpr (std::is_same_v<V, cv::Edit>) {
          // A Moderator may therefore edit a room but not the community around it.
          return v.target.room_key() ? moderates : manager_role(role);
        } else if constexpr (std::is_same_v<V, cv::Header>) {
          const CommunityFeatures* f = features(view);
          return manager_role(role) && (local_mode || (f != nullptr && f->header_style));
        } else if constexpr (std::is_same_v<V, cv::Visibility>) {
          // A local community needs only its owner, even while online; one on a server also needs
          // the announced settings_patch.
          if (entry.is_local()) return owner;
          const CommunityFeatures* f = features(view);
          return owner && !local_mode && f != nullptr && f->settings_patch;
        } else if constexpr (std::is_same_v<V, cv::Member>) {
          return owner;
        } else if constexpr (std::is_same_v<V, cv::Access>) {
          return manager_role(role);
        } else if constexpr (std::is_same_v<V, cv::Remove>) {
          if (v.target.room_key()) return moderates;
          // Only a local community is removed this way; deleting one on a server goes through
          // Lifecycle.
          return entry.is_local() && owner;
        } else {
          // A view without a branch of its own is refused, so a newly added one stays closed until
          // a rule is written for it.
          return false;
        }
      },
      action);
}

}  // namespace veska::desktop::chat_preview
