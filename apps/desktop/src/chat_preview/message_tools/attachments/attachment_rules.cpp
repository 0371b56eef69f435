/// The attachment rules of one message (`AttachModal::add_files`).

#include <utility>

#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"

namespace veska::desktop::chat_preview {

// Hands the dialog's own list and document flag, with the new files, to the shared rules and
// returns their answer unchanged.
std::optional<std::string_view> AttachModal::add_files(std::vector<AttachmentItem> added, bool as_document_asked) {
  return add_attachment_files(files, as_document, std::move(added), as_document_asked);
}

}  // namespace veska::desktop::chat_preview
