#include "veska/desktop/chat_preview/message_tools/attachment_item.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace veska::desktop::chat_preview {

PreparedFile::~PreparedFile() {
  // A temporary file of the program's own: a failed removal leaves it to the
  // next start's clean-up of the temporary folder.
  std::error_code ignored;
  std::filesystem::remove(m_path, ignored);
}

bool has_video_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static constexpr std::array<std::string_view, 6> k_video = {"mp4", "mov", "webm", "mkv", "avi", "m4v"};
  return std::find(k_video.begin(), k_video.end(), extension) != k_video.end();
}

AttachmentItem AttachmentItem::from_attachment(client_core::dm::Attachment record) {
  AttachmentItem item;
  item.name = record.name;
  item.size = record.size > 0 ? static_cast<std::uint64_t>(record.size) : 0;
  item.video = record.media_type.starts_with("video/") || has_video_extension(record.name);
  item.inline_media = record.inline_image.value_or(record.thumbnail);
  item.picture_preview = record.thumbnail;
  item.server = std::make_shared<const client_core::dm::Attachment>(std::move(record));
  return item;
}

bool AttachmentItem::is_gif() const {
  if (role == AttachmentRole::SendAsGif) return true;
  return server != nullptr && server->media_type == "video/mp4";
}

}  // namespace veska::desktop::chat_preview
