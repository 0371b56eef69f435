#pragma once

/// What the layers below the community panel ask of it, which sits above
/// them: the panel's operations, set by the panel when the view is composed
/// (see `ChatPreview::install_operations`). An operation left empty does
/// nothing (a query answers no, a render hook draws nothing); and the plain
/// rules of its dialogs that the communities below apply too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"

// The community panel's functions, and so its operations, are in the root's namespace.
namespace veska::desktop::chat_preview {

struct ProfileCard;

/// Whether an invitation code may be shown and copied. Codes are access
/// tokens from the service: one of more than 64 bytes, ill-formed UTF-8, or
/// holding a control character or a bidirectional formatting character
/// (which could make a link read as another) never reaches the screen.
[[nodiscard]] bool invitation_code_shown(std::string_view code);
/// Stores a newly issued link in the dialog: its text and end (an end
/// outside the calendar makes it unusable), a new identity for its sends,
/// and no contact marked yet.
void store_invitation_link(InvitationContacts& invitation, std::string link, std::optional<std::int64_t> expires_ms,
                           InvitationToken token);
/// Keeps the root's panel mark in step with the stack.
void sync_community_panel(ChatPreview& view);

/// The root view's member `community_management_operations`.
struct CommunityManagementOperations {
  /// One step back in the panel: the sub-popup, the invitation parameters
  /// sub-page, the menu or the front dialog closes (a busy one stays).
  std::function<void(ChatPreview&, ViewContext&)> dismiss_community_level;
  /// Whether the card in front is a community's information card.
  std::function<bool(const ChatPreview&)> community_info_in_front;
  /// Opens a dialog when the user may (action, whether it replaces the
  /// dialogs shown).
  std::function<void(ChatPreview&, CommunityView, bool, ViewContext&)> open_community_form;
  /// Whether the signed-in user may open or perform an action now.
  std::function<bool(const ChatPreview&, const CommunityView&)> can_perform_community_action;
  /// Leaves the voice room the user is in once a change made it unreachable.
  std::function<void(ChatPreview&, ViewContext&)> leave_inaccessible_voice_room;
  /// A voice room row's invitation shortcut (community, room): the room's
  /// invitation where people may be invited into it, else the community's;
  /// either replaces the open dialogs.
  std::function<void(ChatPreview&, std::size_t, std::size_t, ViewContext&)> invite_to_room;
  /// The owner's category menu (community, category) at the pointer in a
  /// viewport of that size.
  std::function<void(ChatPreview&, std::size_t, std::size_t, quirn::Point, quirn::Size, ViewContext&)>
      open_category_menu;
  /// A secondary click on a community's room list: its community menu at
  /// the pointer in a window of that size.
  std::function<void(ChatPreview&, std::size_t, quirn::Point, quirn::Size, ViewContext&)> open_guild_menu_at_pointer;
  /// A secondary click on a room row: the voice room's menu where people may
  /// be invited into it, else its community's menu, at the pointer.
  std::function<void(ChatPreview&, RoomKey, quirn::Point, quirn::Size, ViewContext&)> open_room_menu_at_pointer;
  /// A card's chosen picture was read (or failed to): its dialog is no
  /// longer busy.
  std::function<void(ChatPreview&, ProfileCard&)> end_form_wait;
  /// A card's crop dialog opened (true) or closed (false): its dialog holds
  /// its actions back meanwhile.
  std::function<void(ChatPreview&, ProfileCard&, bool)> set_photo_editor_open;
  /// A community's member list (community, lower-cased query, at most
  /// `limit` rows), which the media library's members page shows.
  std::function<quirn::AnyElement(const ChatPreview&, std::size_t, std::string_view, std::size_t, ViewContext&)>
      render_member_list;
};

/// Fills the community panel's entries of `view`'s operation record.
void install_community_management_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview
