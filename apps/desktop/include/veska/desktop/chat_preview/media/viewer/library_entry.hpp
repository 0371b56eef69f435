#pragma once

/// What the media viewer asks of the media library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "veska/desktop/chat_preview/message_tools_state.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::media::viewer {

/// The library is open and its scope still reachable.
[[nodiscard]] bool library_scope_accessible(const ChatPreview& view);
/// The library's items the viewer steps through, in its order.
[[nodiscard]] std::vector<ViewerRequestKey> library_viewer_items(const ChatPreview& view);
/// Whether the library lists a message attachment entry for exactly `key`.
[[nodiscard]] bool library_lists_item(const ChatPreview& view, const ViewerRequestKey& key);

}  // namespace veska::desktop::chat_preview::media::viewer
