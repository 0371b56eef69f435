#include "veska/desktop/chat_preview/message_tools/attachment_item.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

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

// --- What the message row shows of an attachment (least forms) ---

namespace {

// The byte offsets where the name's characters start.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) starts.push_back(at);
  }
  return starts;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

}  // namespace

std::string AttachmentItem::display_name(std::size_t max_characters) const {
  if (is_gif()) return "GIF";
  const std::vector<std::size_t> starts = character_starts(name);
  if (starts.size() <= max_characters || max_characters == 0) return name;
  const std::size_t tail = (max_characters - 1) / 2;
  const std::size_t head = max_characters - tail - 1;
  std::string shown = name.substr(0, starts[head]);
  shown += "…";
  shown += name.substr(starts[starts.size() - tail]);
  return shown;
}

std::string AttachmentItem::extension_badge() const {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return {};
  std::string badge;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const std::vector<std::size_t> starts = character_starts(extension);
  badge = std::string(extension.substr(0, starts.size() > 4 ? starts[4] : extension.size()));
  std::transform(badge.begin(), badge.end(), badge.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return badge;
}

bool AttachmentItem::is_visual_media() const {
  if (inline_media) return true;
  if (server != nullptr && (server->media_type == "video/mp4" || server->media_type.starts_with("image/"))) return true;
  const std::string lower = lower_ascii(name);
  static constexpr std::array<std::string_view, 5> k_pictures = {"jpg", "jpeg", "png", "gif", "webp"};
  return std::ranges::any_of(k_pictures, [&](std::string_view ending) { return lower.ends_with(ending); });
}

}  // namespace veska::desktop::chat_preview
