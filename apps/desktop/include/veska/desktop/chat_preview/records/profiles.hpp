#pragma once

/// What the layers below the profiles ask of them, through the root: an
/// operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`). An absent entry does nothing and
/// answers as if no profile were loaded.

#include <cstddef>
#include <functional>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
struct PreviewProfile;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::profiles {

/// The root view's member `profiles_operations`.
struct ProfilesOperations {
  /// The own profile's display record, once known; null before.
  std::function<const PreviewProfile*(const ChatPreview&)> own_profile;
  /// Whether the QR dialog is open.
  std::function<bool(const ChatPreview&)> qr_dialog_shown;
  /// Whether the peer profile panel is open for chat `chat`.
  std::function<bool(const ChatPreview&, std::size_t)> peer_profile_open_for;
  /// Closes the peer profile panel; true when it was open.
  std::function<bool(ChatPreview&, ViewContext&)> close_peer_profile;
  /// The peer profile card of chat `chat`, which the conversation's side
  /// panel draws (online only).
  std::function<quirn::AnyElement(ChatPreview&, std::size_t, quirn::ElementContext&, ViewContext&)>
      render_peer_profile;
  /// Records the newest version of an account's picture (account, version)
  /// and fetches it when it is missing.
  std::function<void(ChatPreview&, const protocol::Uuid&, const protocol::Uuid&, ViewContext&)> load_missing_avatars;
  /// Drops the wait before the next refresh of the accounts' pictures;
  /// whether a refresh runs now.
  std::function<bool(ChatPreview&)> restart_avatar_refresh;
  /// Downloads the own photo.
  std::function<void(ChatPreview&, ViewContext&)> load_own_avatar;
  /// Opens the peer profile panel for direct chat `chat` and starts its loads.
  std::function<void(ChatPreview&, std::size_t, ViewContext&)> open_peer_profile;
  /// Asks the service for the pictures' versions of the accounts the view
  /// shows, unless a refresh runs or waits.
  std::function<void(ChatPreview&, ViewContext&)> refresh_missing_avatars;
  /// The running refresh of the pictures is followed by another one.
  std::function<void(ChatPreview&)> mark_avatars_pending;
};

/// Fills the profiles' entries of `view`'s operation record.
void install_profiles_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::profiles
