#pragma once

// A bare root view for tests that need no network: no online part, the
// message tools present, the operations `new_view` sets installed.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

[[nodiscard]] inline ChatPreview offline_view() {
  ChatPreview view;
  view.message_tools.emplace();
  ChatPreview::install_operations(view);
  return view;
}

}  // namespace veska::desktop::chat_preview
