/// The attachment rules of one message (`AttachModal::add_files`).

#include <algorithm>
#include <iterator>

#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview {

// Stand-in until the attachment rules land: appends up to the limit and
// decides nothing else (no album/document choice, no answer).
std::optional<std::string_view> AttachModal::add_files(std::vector<AttachmentItem> added, bool /*as_document*/) {
  const std::size_t room = k_attach_modal_file_limit - std::min(files.size(), k_attach_modal_file_limit);
  const std::size_t taken = std::min(room, added.size());
  files.insert(files.end(), std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.begin() + static_cast<std::ptrdiff_t>(taken)));
  return std::nullopt;
}

}  // namespace veska::desktop::chat_preview
