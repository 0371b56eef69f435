// The media library's side of the viewer: whether the open library still
// shows, and the pictures it lists, in its order.

#include "veska/desktop/chat_preview/media/viewer/library_entry.hpp"

#include <algorithm>

#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::media::viewer {

// Answers the viewer's questions about the open library: whether it shows, which media it lists,
// and whether a given key is among its entries. The two lookups check the first answer themselves,
// so a library that isn't shown yields an empty list or false.
bool library_scope_accessible(const ChatPreview& view) { return library::media_library_shown(view); }

std::vector<ViewerRequestKey> library_viewer_items(const ChatPreview& view) {
  std::vector<ViewerRequestKey> keys;
  if (!library::media_library_shown(view)) return keys;
  for (const library::LibraryViewerEntry& entry : library::library_viewer_items(view, true)) {
    keys.push_back(ViewerRequestKey{entry.chat, entry.message, static_cast<std::uint32_t>(entry.index)});
  }
  return keys;
}

bool library_lists_item(const ChatPreview& view, const ViewerRequestKey& key) {
  if (!library::media_library_shown(view)) return false;
  const library::LibraryViewerEntry wanted{key.chat, key.position, key.attachment};
  // Media and files are separate lists, and a key may come from either, so both are searched
  // before the answer is no.
  for (const bool media : {true, false}) {
    const auto items = library::library_viewer_items(view, media);
    if (std::ranges::find(items, wanted) != items.end()) return true;
  }
  return false;
}

}  // namespace veska::desktop::chat_preview::media::viewer
