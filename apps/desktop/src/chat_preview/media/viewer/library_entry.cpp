// The media library's side of the viewer. The library is not built yet: its
// scope is never reachable and it lists nothing, so library opens do nothing.

#include "veska/desktop/chat_preview/media/viewer/library_entry.hpp"

namespace veska::desktop::chat_preview::media::viewer {

bool library_scope_accessible(const ChatPreview&) { return false; }

std::vector<ViewerRequestKey> library_viewer_items(const ChatPreview&) { return {}; }

bool library_lists_item(const ChatPreview&, const ViewerRequestKey&) { return false; }

}  // namespace veska::desktop::chat_preview::media::viewer
