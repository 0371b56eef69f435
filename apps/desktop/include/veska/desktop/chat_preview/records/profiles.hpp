#pragma once

/// What the layers below the profiles ask of them, through the root: an
/// operation record the composition fills when it makes the view (see
/// `ChatPreview::install_operations`). An absent entry does nothing and
/// answers as if no profile were loaded.

#include <functional>

namespace veska::desktop::chat_preview {
struct ChatPreview;
struct PreviewProfile;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::profiles {

/// The root view's member `profiles_operations`.
struct ProfilesOperations {
  /// The own profile's display record, once known; null before.
  std::function<const PreviewProfile*(const ChatPreview&)> own_profile;
};

/// Fills the profiles' entries of `view`'s operation record.
void install_profiles_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::profiles
