#pragma once

/// What the community management panel's context menus and dialogs are
/// about: a community or room, a member, the open menu and the page of a
/// dialog. The root view's `ProfileStack` holds them, so this header names
/// the pages only; their state and operations are in the panel's headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "veska/desktop/chat_preview/records.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview {

/// One room of one community, both indices into the root view's lists.
struct RoomKey {
  std::size_t community = 0;
  std::size_t room = 0;
  friend bool operator==(const RoomKey&, const RoomKey&) = default;
};

/// A community as a whole, or one of its rooms.
struct CommunityTarget {
  struct Guild {
    std::size_t community = 0;
    friend bool operator==(const Guild&, const Guild&) = default;
  };
  struct Room {
    RoomKey key;
    friend bool operator==(const Room&, const Room&) = default;
  };
  std::variant<Guild, Room> value;

  [[nodiscard]] static CommunityTarget guild(std::size_t community) { return {Guild{community}}; }
  [[nodiscard]] static CommunityTarget room(std::size_t community, std::size_t room) {
    return {Room{RoomKey{community, room}}};
  }
  [[nodiscard]] std::size_t community() const {
    return std::holds_alternative<Guild>(value) ? std::get<Guild>(value).community : std::get<Room>(value).key.community;
  }
  /// The room, for a room target.
  [[nodiscard]] std::optional<RoomKey> room_key() const {
    if (const Room* room = std::get_if<Room>(&value)) return room->key;
    return std::nullopt;
  }
  friend bool operator==(const CommunityTarget&, const CommunityTarget&) = default;
};

enum class LifecycleAction : std::uint8_t { Delete, Restore };

/// A member of a server community (by account) or of the local example
/// community (by its member record's account text).
struct MemberKey {
  struct Server {
    protocol::Uuid account{};
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Local {
    std::string account;
    friend bool operator==(const Local&, const Local&) = default;
  };
  std::variant<Server, Local> value;
  friend bool operator==(const MemberKey&, const MemberKey&) = default;
};

/// The context menus of the panel: over a community, a voice room or a
/// category.
namespace community_menu {
struct Guild {
  std::size_t community = 0;
  friend bool operator==(const Guild&, const Guild&) = default;
};
struct VoiceRoom {
  RoomKey room;
  friend bool operator==(const VoiceRoom&, const VoiceRoom&) = default;
};
struct Category {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const Category&, const Category&) = default;
};
}  // namespace community_menu
using CommunityMenu = std::variant<community_menu::Guild, community_menu::VoiceRoom, community_menu::Category>;

/// What a dialog is; the variant order is fixed (callers and tests number
/// views by it).
namespace community_view {
struct CreateGuild {
  friend bool operator==(const CreateGuild&, const CreateGuild&) = default;
};
struct JoinGuild {
  friend bool operator==(const JoinGuild&, const JoinGuild&) = default;
};
struct CreateContent {
  std::size_t community = 0;
  friend bool operator==(const CreateContent&, const CreateContent&) = default;
};
struct CreateRoom {
  std::size_t community = 0;
  std::optional<std::size_t> category;
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
struct CreateCategory {
  std::size_t community = 0;
  friend bool operator==(const CreateCategory&, const CreateCategory&) = default;
};
struct RenameCategory {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const RenameCategory&, const RenameCategory&) = default;
};
struct RemoveCategory {
  std::size_t community = 0;
  std::size_t category = 0;
  friend bool operator==(const RemoveCategory&, const RemoveCategory&) = default;
};
struct Invite {
  CommunityTarget target;
  friend bool operator==(const Invite&, const Invite&) = default;
};
struct Leave {
  std::size_t community = 0;
  friend bool operator==(const Leave&, const Leave&) = default;
};
struct Lifecycle {
  std::size_t community = 0;
  LifecycleAction action = LifecycleAction::Delete;
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};
struct Info {
  CommunityTarget target;
  friend bool operator==(const Info&, const Info&) = default;
};
struct Edit {
  CommunityTarget target;
  friend bool operator==(const Edit&, const Edit&) = default;
};
struct Header {
  std::size_t community = 0;
  friend bool operator==(const Header&, const Header&) = default;
};
struct Visibility {
  std::size_t community = 0;
  friend bool operator==(const Visibility&, const Visibility&) = default;
};
struct Invites {
  std::size_t community = 0;
  friend bool operator==(const Invites&, const Invites&) = default;
};
struct Members {
  std::size_t community = 0;
  bool administrators_only = false;
  friend bool operator==(const Members&, const Members&) = default;
};
struct Member {
  std::size_t community = 0;
  MemberKey member;
  friend bool operator==(const Member&, const Member&) = default;
};
struct Blocked {
  std::size_t community = 0;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct Access {
  RoomKey room;
  friend bool operator==(const Access&, const Access&) = default;
};
struct Remove {
  CommunityTarget target;
  friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace community_view

using CommunityView =
    std::variant<community_view::CreateGuild, community_view::JoinGuild, community_view::CreateContent,
                 community_view::CreateRoom, community_view::CreateCategory, community_view::RenameCategory,
                 community_view::RemoveCategory, community_view::Invite, community_view::Leave,
                 community_view::Lifecycle, community_view::Info, community_view::Edit, community_view::Header,
                 community_view::Visibility, community_view::Invites, community_view::Members,
                 community_view::Member, community_view::Blocked, community_view::Access, community_view::Remove>;
inline constexpr std::size_t k_community_view_count = std::variant_size_v<CommunityView>;

/// The community a view is about (none for creating or joining one).
[[nodiscard]] std::optional<std::size_t> view_community(const CommunityView& view);
/// The room a view is about: a room target or a room's access page.
[[nodiscard]] std::optional<RoomKey> view_room(const CommunityView& view);
/// The community's information card (not one of its rooms').
[[nodiscard]] bool is_community_info(const CommunityView& view);

}  // namespace veska::desktop::chat_preview
