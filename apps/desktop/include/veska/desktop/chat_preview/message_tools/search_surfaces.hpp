#pragma once

/// The history search's surfaces the root view installs.

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// Fills the root slot of the history search's period dialog.
void install_history_period_dialog(ChatPreview& view);

}  // namespace veska::desktop::chat_preview
