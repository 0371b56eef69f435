#pragma once

/// What the layers below the community panel ask of it, which sits above
/// them: the panel's operations, set by the panel when the view is composed
/// (see `ChatPreview::install_operations`). An operation left empty does
/// nothing (a query answers no, a render hook draws nothing).

#include <cstddef>
#include <functional>
#include <string_view>

#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"

// The community panel's functions, and so its operations, are in the root's namespace.
namespace veska::desktop::chat_preview {

struct ProfileCard;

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
