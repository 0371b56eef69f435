#include "veska/desktop/chat_preview/attachment_item.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/media/downloads/attachment_preparation.hpp"
#include "veska/protocol/content_rules.hpp"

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
  item.upload_name = media::downloads::sanitize_file_name(record.name);
  item.content_hash = record.sha256;
  item.upload_size = item.size;
  item.server = std::make_shared<const client_core::dm::Attachment>(std::move(record));
  return item;
}

namespace {

bool ends_with_gif(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return tail == ".gif";
}

// The byte offsets where each character of a UTF-8 text starts.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    (void)base::next_code_point(text, i);
  }
  return starts;
}

}  // namespace

bool AttachmentItem::is_gif() const {
  if (role == AttachmentRole::SendAsGif) return true;
  if (server != nullptr && server->media_type == "video/mp4") return true;
  return ends_with_gif(name);
}

std::string AttachmentItem::display_name(std::size_t maximum) const {
  const bool animation_present = animated || animation != nullptr;
  if (inline_media &&
      ((server != nullptr && server->media_type == "video/mp4") || role == AttachmentRole::SendAsGif || animation_present)) {
    return "GIF";
  }
  const std::vector<std::size_t> starts = character_starts(name);
  if (starts.size() <= maximum || maximum == 0) return name;
  const std::size_t tail = (maximum - 1) / 2;
  const std::size_t head = maximum - 1 - tail;
  std::string shown = name.substr(0, starts[head]);
  shown += "…";
  shown += name.substr(starts[starts.size() - tail]);
  return shown;
}

std::string AttachmentItem::extension_badge() const {
  const auto extension = protocol::file_extension(name);
  const std::string_view trimmed = extension ? base::trim_white_space(*extension) : std::string_view();
  if (trimmed.empty()) return "FILE";
  const std::vector<std::size_t> starts = character_starts(trimmed);
  std::string badge(trimmed.substr(0, starts.size() > 4 ? starts[4] : trimmed.size()));
  for (char& c : badge) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return badge;
}

bool AttachmentItem::is_visual_media() const {
  if (inline_media || role == AttachmentRole::SendAsGif) return true;
  if (server != nullptr && (server->media_type == "video/mp4" || server->media_type.starts_with("image/"))) return true;
  return media::downloads::has_image_extension(name);
}

bool AttachmentItem::treat_as_gif(GifCatalog catalog) const {
  if (role == AttachmentRole::SendAsGif) return true;
  return catalog == GifCatalog::Present && inline_media && ends_with_gif(name);
}

}  // namespace veska::desktop::chat_preview
