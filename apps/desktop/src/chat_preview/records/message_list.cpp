/*
 * Makes the short texts shown for messages, files and links, and tells when a jump within a chat
 * has settled. Names and links are cut by counting characters, not bytes, so a cut does not land
 * inside a multi-byte character. Link labels take their host and path from the parsed URL before
 * the shared shortening step.
 */
#include "veska/desktop/chat_preview/records/message_list.hpp"

#include <cstdio>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/protocol/url.hpp"

namespace veska::desktop::chat_preview::message_list {

namespace {

// The first `limit` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < limit && at < text.size(); ++count) {
    at += protocol::decode_char_at(text, at).length;
  }
  return std::string(text.substr(0, at));
}

/// The byte offset where the UTF-8 character number `count` starts, or the
/// size when the text has no more characters.
std::size_t offset_of_char(std::string_view text, std::size_t count) {
  // Continuation bytes (10xxxxxx) are not counted: in "aéb" character 2 starts at byte 3, since
  // "é" takes bytes 1 and 2.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0U) == 0x80U) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

// The order of the tests matters: visible text wins, then the voice label. Text of white space
// alone is returned unchanged, so an attachment's name stands in only for empty text or the
// placeholder.
std::string message_summary(std::string_view text, const SummaryFacts& facts) {
  const bool placeholder = text == k_attachment_placeholder;
  if (!placeholder && !base::trim_white_space(text).empty()) return std::string(text);
  if (facts.voice) return std::string(k_voice_message_summary);
  if (!text.empty() && !placeholder) return std::string(text);
  if (facts.single_attachment_name) return first_chars(*facts.single_attachment_name, k_summary_name_chars);
  return std::string(text);
}

bool is_voice_attachment(const AttachmentItem& item) {
  return item.role == AttachmentRole::VoiceMessage ||
         (item.server != nullptr && item.server->media_type == k_voice_media_type);
}

// The unit changes at exactly 1024 and 1048576 bytes: 1023 gives "1023 Б" and 1536 gives "1.5 КБ".
// Larger sizes all stay in МБ.
std::string file_size_text(std::uint64_t size) {
  char text[48];
  if (size < 1024) {
    std::snprintf(text, sizeof text, "%llu Б", static_cast<unsigned long long>(size));
  } else if (size < 1048576) {
    std::snprintf(text, sizeof text, "%.1f КБ", static_cast<double>(size) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f МБ", static_cast<double>(size) / 1048576.0);
  }
  return text;
}

std::string shorten_link_text(std::string_view text) {
  const std::size_t cut = offset_of_char(text, k_link_display_chars);
  // A text of exactly k_link_display_chars characters has no further character start, so it also
  // comes back whole.
  if (cut == text.size()) return std::string(text);
  // 48 characters or more: the first 47 and the ellipsis.
  std::string shortened(text.substr(0, offset_of_char(text, k_link_display_chars - 1)));
  shortened += "…";
  return shortened;
}

// The host part is never shortened when the URL parses; otherwise both parts hold the same
// shortened text. The scheme is dropped, as is a path of just "/".
LinkDisplayParts link_display_parts(std::string_view text) {
  const auto url = protocol::Url::parse(text);
  if (!url) {
    std::string shortened = shorten_link_text(text);
    return LinkDisplayParts{shortened, shortened};
  }
  std::string host = url->host().serialized();
  if (host.size() >= 4 && host.starts_with("www.")) host.erase(0, 4);
  std::string path_and_query = url->path();
  if (url->query()) path_and_query += "?" + *url->query();
  std::string base = host;
  if (!path_and_query.empty() && path_and_query != "/") base += path_and_query;
  return LinkDisplayParts{std::move(host), shorten_link_text(base)};
}

// A chat with no recorded jump counts as not settled; one exactly k_jump_settle_time old counts as
// settled.
bool reading_jump_settled(const ChatPreview& view, std::size_t chat, quirn::Instant now) {
  const auto found = view.reading.find(chat);
  if (found == view.reading.end() || !found->second.opened_at) return false;
  const quirn::Instant jump = *found->second.opened_at;
  // A jump instant in the future (the never-settling mark) has no elapsed time.
  if (jump > now) return false;
  return now - jump >= k_jump_settle_time;
}

}  // namespace veska::desktop::chat_preview::message_list
