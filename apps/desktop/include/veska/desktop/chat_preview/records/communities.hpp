#pragma once

/// What the layers below the communities ask of them, through the root: the
/// communities' operations, set by the communities when the view is composed
/// (see `ChatPreview::install_operations`; an operation left empty does
/// nothing), and the plain room and invitation rules they share with them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/identifiers.hpp"

namespace veska::client_core::communities {
struct LoadedCommunity;
}  // namespace veska::client_core::communities

namespace veska::desktop::chat_preview::communities {

/// Whether a room is viewable by a user of role `role`: not deleted, and a
/// server room, or a local room whose view right for the role is allowed,
/// or by default while it is not private or the user is owner or admin.
[[nodiscard]] bool room_viewable(const RoomEntry& room, GuildRole role);
/// An invitation's end from milliseconds since the Unix epoch; none without
/// one or outside the calendar's years.
[[nodiscard]] std::optional<std::chrono::sys_time<std::chrono::milliseconds>> invitation_expiry(
    std::optional<std::int64_t> ms);

/// The root view's member `communities_operations`.
struct CommunitiesOperations {
  /// Joins through an invitation code; the error text to show, if any.
  std::function<std::optional<std::string>(ChatPreview&, std::string_view, ViewContext&)> open_invitation;
  /// A refused community action's text: the status line of the profile card
  /// on top when one is open, else the chat screen's notice.
  std::function<void(ChatPreview&, std::string, ViewContext&)> show_community_error;
  /// The joined voice room's own marks (muted, deafened), while one is joined.
  std::function<void(ChatPreview&, bool, bool)> set_voice_room_marks;
  /// Refreshes the community list when its interval is due.
  std::function<void(ChatPreview&, ViewContext&)> refresh_communities_when_due;
  /// Reads the server's capabilities again (the signed-in session must exist).
  std::function<void(ChatPreview&, ViewContext&)> refresh_capabilities;
  /// Asks for the page before the room's cursor (community, room), once at a time.
  std::function<void(ChatPreview&, std::size_t, std::size_t, ViewContext&)> load_older_room_page;
  /// The retry of a room chat's failed older page ("room-older").
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> retry_older_room_page;
  /// Reloads a room's window where it stands (community, room, anchor), except while a reading jump runs.
  std::function<void(ChatPreview&, std::size_t, std::size_t, std::optional<protocol::Position>, ViewContext&)>
      refresh_room_history;
  /// Loads community `community`'s details (its rooms and members).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> load_community_details;
  /// The room chat `chat`'s notification menu chose a mode (0 all, 1
  /// mentions, 2 muted): shown at once, sent to the service, menu closed.
  std::function<void(ChatPreview&, std::size_t, std::uint8_t, ViewContext&)> set_room_notification_mode;
  /// Hands a room chat's message to the room's send.
  std::function<void(ChatPreview&, std::size_t, client_core::dm::OutgoingMessage, ViewContext&)> send_to_room;
  /// Reloads a room's window (community, room, anchor), making every earlier
  /// history request of the room stale.
  std::function<void(ChatPreview&, std::size_t, std::size_t, std::optional<protocol::Position>, ViewContext&)>
      reload_room_history;
  /// The room's read step (community, room): its window loaded again where it
  /// stands, the newest page marking it read once seen.
  std::function<void(ChatPreview&, std::size_t, std::size_t, ViewContext&)> mark_room_read;
  /// Shows community `community`'s room list (starting its details load
  /// when its rooms are not loaded).
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> select_community;
  /// Applies a community's full details (rooms, members, the selected room
  /// refreshed).
  std::function<void(ChatPreview&, std::size_t, client_core::communities::LoadedCommunity, ViewContext&)>
      apply_community_details;
  /// Forgets the quick panel's slot under the pointer.
  std::function<void(ChatPreview&)> clear_rail_hover;
  /// Chats and communities merged in display order (whether the entry is a
  /// community, its index): pinned, drafts, activity.
  std::function<std::vector<std::pair<bool, std::size_t>>(const ChatPreview&, std::span<const std::size_t>,
                                                          std::span<const std::size_t>)>
      sort_chat_list;
  /// Whom a mention in text room chat `chat` may name: a room's fixed list
  /// in place, any other list made into the third argument, which the
  /// answer then refers to (left empty without the communities).
  std::function<const std::vector<chat_rules::MentionCandidate>&(const ChatPreview&, std::size_t,
                                                                 std::vector<chat_rules::MentionCandidate>&)>
      mention_candidates;
};

/// Fills the communities' entries of `view`'s operation record.
void install_communities_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::communities
