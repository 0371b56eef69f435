/*
 * Turns a server's attachment record into the item the chat preview shows, and answers what
 * drawing and sending need to know of it: its label, its badge, whether it counts as a GIF or as
 * visual media. from_attachment fills the item, derives a cleaned upload name through
 * sanitize_file_name and keeps the record itself behind a shared pointer. The item's methods then
 * combine name, role and flags with that record, which may be null. The extension tests read the
 * name alone and ignore ASCII case. Lengths shown to the user are counted in code points, so a cut
 * does not split a UTF-8 sequence.
 */
#include "veska/desktop/chat_preview/attachment_item.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::desktop::chat_preview {

PreparedFile::~PreparedFile() {
  // A temporary file of the program's own: a failed removal leaves it to the
  // next start's clean-up of the temporary folder.
  std::error_code ignored;
  std::filesystem::remove(m_path, ignored);
}

namespace {

// Covers the C0 controls, DEL and the C1 controls, then the punctuation Windows refuses in file
// names; both slashes are in the set, so a cleaned name holds no path separator.
bool replaced_in_file_name(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

// The result is a view into the caller's text, which must outlive it. "..a.txt." gives "a.txt" and
// "..." gives an empty view.
std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Bytes outside A-Z are left alone, which keeps multi-byte UTF-8 sequences intact.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The name's extension is lowered before the search, so the table's entries must be lower case to
// match.
bool extension_in(std::string_view name, std::span<const std::string_view> table) {
  const auto extension = protocol::file_extension(name);
  if (!extension) return false;
  const std::string lowered = lower_ascii(*extension);
  return std::ranges::find(table, std::string_view(lowered)) != table.end();
}

}  // namespace

bool has_video_extension(std::string_view name) {
  // Takes what follows the last dot: "a.tar.MP4" gives "mp4", while a name ending in a dot gives
  // an empty extension that matches nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static constexpr std::array<std::string_view, 6> k_video = {"mp4", "mov", "webm", "mkv", "avi", "m4v"};
  return std::find(k_video.begin(), k_video.end(), extension) != k_video.end();
}

bool has_image_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 5> k_images = {"jpg", "jpeg", "png", "gif", "webp"};
  return extension_in(name, k_images);
}

bool has_audio_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 9> k_audio = {"mp3",  "wav", "ogg", "oga", "opus",
                                                              "flac", "m4a", "aac", "wma"};
  return extension_in(name, k_audio);
}

bool has_document_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 38> k_documents = {
      "pdf", "txt",  "md",  "rtf",  "csv", "tsv",  "json", "xml", "yaml", "yml", "toml", "ini",    "log",
      "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt",  "ods", "odp",  "zip", "rar",  "7z",     "tar",
      "gz",  "bz2",  "xz",  "svg",  "bmp", "psd",  "ai",   "fig", "epub", "fb2", "djvu", "torrent"};
  return extension_in(name, k_documents);
}

// For example " a/b:c?.txt. " is trimmed, becomes "a_b_c_.txt." by replacement and ends as
// "a_b_c_.txt".
std::string sanitize_file_name(std::string_view name) {
  const std::string_view trimmed = base::trim_white_space(name);
  std::string replaced;
  replaced.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t start = i;
    // The call moves i past what it read, so i - start is the length in bytes. A genuine U+FFFD
    // takes three bytes; a step of one therefore marks a malformed byte.
    const char32_t c = base::next_code_point(trimmed, i);
    if (replaced_in_file_name(c)) {
      replaced += '_';
    } else if (c == 0xFFFD && i - start == 1) {
      // A malformed byte stays a valid text: the replacement character.
      base::append_utf8(replaced, c);
    } else {
      replaced.append(trimmed.substr(start, i - start));
    }
  }
  // Spaces uncovered by the dot removal stay, as the rule says.
  std::string result(trim_dots(base::trim_white_space(replaced)));
  // Reached by a name of nothing but dots or white space; "///" becomes "___" and is kept.
  if (result.empty()) return "file";
  return result;
}

AttachmentItem AttachmentItem::from_attachment(client_core::dm::Attachment record) {
  AttachmentItem item;
  item.name = record.name;
  // A negative size would turn into a huge number in the unsigned cast, so it counts as 0.
  item.size = record.size > 0 ? static_cast<std::uint64_t>(record.size) : 0;
  item.video = record.media_type.starts_with("video/") || has_video_extension(record.name);
  item.inline_media = record.inline_image.value_or(record.thumbnail);
  item.picture_preview = record.thumbnail;
  item.upload_name = sanitize_file_name(record.name);
  item.content_hash = record.sha256;
  item.upload_size = item.size;
  // The record is moved from here, so this has to stay below the lines that read it.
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
  // A maximum of 0 means no limit.
  if (starts.size() <= maximum || maximum == 0) return name;
  const std::size_t tail = (maximum - 1) / 2;
  // One character goes to the ellipsis and the head gets the odd one: with a maximum of 8, tail is
  // 3 and head is 4, so "holidays.jpeg" shows as "holi…peg".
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
  // starts[4] is the byte where the fifth character begins, so "torrent" gives "TORR".
  std::string badge(trimmed.substr(0, starts.size() > 4 ? starts[4] : trimmed.size()));
  for (char& c : badge) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return badge;
}

bool AttachmentItem::is_visual_media() const {
  if (inline_media || role == AttachmentRole::SendAsGif) return true;
  if (server != nullptr && (server->media_type == "video/mp4" || server->media_type.starts_with("image/"))) return true;
  return has_image_extension(name);
}

// Narrower than is_gif: a server media type of video/mp4 is not enough, and a .gif name counts
// only for inline media with the catalog present.
bool AttachmentItem::treat_as_gif(GifCatalog catalog) const {
  if (role == AttachmentRole::SendAsGif) return true;
  return catalog == GifCatalog::Present && inline_media && ends_with_gif(name);
}

}  // namespace veska::desktop::chat_preview
