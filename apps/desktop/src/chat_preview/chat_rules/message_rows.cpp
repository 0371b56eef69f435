#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

constexpr std::string_view k_attachment_caption = "Вложение";
constexpr std::string_view k_saved_attachment = "Сохранённое вложение";
constexpr std::string_view k_saved_message = "Сохранённое сообщение";
constexpr std::string_view k_direct_link_path = "/m/dm/";
constexpr std::string_view k_room_link_path = "/m/room/";

/// The byte length of the UTF-8 sequence starting at `index` (1 for a byte
/// that starts no well-formed sequence, so hostile text still advances), and
/// its scalar value.
struct Scalar {
  char32_t value = 0;
  std::size_t length = 1;
};

Scalar next_scalar(std::string_view text, std::size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (index + length > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[index + k]);
    if ((byte & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte & 0x3F);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

bool has_white_space(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
      // Links are mostly ASCII: no decoding for them.
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return true;
      ++index;
      continue;
    }
    const Scalar scalar = next_scalar(text, index);
    if (base::is_white_space(scalar.value)) return true;
    index += scalar.length;
  }
  return false;
}

/// Whether a byte begins a character (it is no UTF-8 continuation byte).
constexpr bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += starts_character(byte) ? 1 : 0;
  return count;
}

/// Whether the text holds exactly `count` characters.
bool has_char_count(std::string_view text, std::size_t count) {
  if (text.size() < count || text.size() > count * 4) return false;
  return count_characters(text) == count;
}

/// The last line feed of the `count` bytes at `from`, or null.
const char* last_line_feed(const char* from, std::size_t count) {
#if defined(_WIN32)
  // The Windows C library has no memrchr.
  for (std::size_t left = count; left > 0; --left) {
    if (from[left - 1] == '\n') return from + left - 1;
  }
  return nullptr;
#else
  return static_cast<const char*>(::memrchr(from, '\n', count));
#endif
}

/// Where the last "\n\n" of the text begins.
std::optional<std::size_t> last_paragraph_break(std::string_view text) {
  // memrchr is vectorised; a text's tail (the link) holds no line feed.
  std::size_t end = text.size();
  while (end >= 2) {
    const char* found = last_line_feed(text.data() + 1, end - 1);
    if (found == nullptr) return std::nullopt;
    const auto index = static_cast<std::size_t>(found - text.data());
    if (text[index - 1] == '\n') return index - 1;
    end = index - 1;
  }
  return std::nullopt;
}

/// What follows the site origin in a link that starts with it: compared
/// once, as both link checks below ask.
std::optional<std::string_view> after_site_origin(std::string_view link, std::string_view site_origin) {
  if (site_origin.empty() || !link.starts_with(site_origin)) return std::nullopt;
  return link.substr(site_origin.size());
}

/// A permalink path, alone or after the site origin. The cheap prefix test
/// first: most texts are no link at all.
bool is_message_link(std::string_view link, std::optional<std::string_view> after_origin) {
  if (link.starts_with("/m/")) return protocol::looks_like_message_link(link);
  return after_origin && after_origin->starts_with("/m/") && protocol::looks_like_message_link(*after_origin);
}

bool starts_with_link_path(std::string_view link, std::optional<std::string_view> after_origin) {
  if (link.starts_with(k_direct_link_path) || link.starts_with(k_room_link_path)) return true;
  return after_origin && (after_origin->starts_with(k_direct_link_path) || after_origin->starts_with(k_room_link_path));
}

/// A stored excerpt may have cut a saved link short: 120 characters whose
/// link part still starts like a permalink and holds no white space.
bool is_cut_message_link(std::string_view whole, std::string_view link, std::optional<std::string_view> after_origin) {
  return starts_with_link_path(link, after_origin) && has_char_count(whole, k_excerpt_chars) && !has_white_space(link);
}

/// `truncate_chars` written over `out`; `text` may lie inside it, as it is
/// read only before the one write.
void write_truncated_chars(std::string_view text, std::string& out) {
  // A character is a byte that starts one and the continuation bytes after
  // it, so a cut never splits a sequence. 120 characters are at most 480
  // bytes: broken text full of stray continuation bytes stops there too.
  std::size_t end = std::min(text.size(), k_excerpt_chars * 4);
  if (end > k_excerpt_chars && count_characters(text.substr(0, end)) > k_excerpt_chars) {
    std::size_t count = 0;
    for (end = 0; !(starts_character(text[end]) && ++count > k_excerpt_chars); ++end) {
    }
  }
  out.assign(text.data(), end);
  // A select rather than a branch, so the compiler can vectorise it.
  for (char& byte : out) byte = (byte == '\t' || byte == '\n' || byte == '\r') ? ' ' : byte;
}

void write_saved_link_preview(std::string_view caption, std::string& out) {
  if (caption == k_attachment_caption) {
    out.assign(k_saved_attachment);
  } else if (caption.empty()) {
    out.assign(k_saved_message);
  } else {
    write_truncated_chars(caption, out);
  }
}

/// The fields every wire message gives a row.
struct RowSource {
  protocol::Uuid id;
  protocol::Uuid author_id;
  std::int64_t position = 0;
  std::int64_t created_at_ms = 0;
  std::string content;
  bool has_spoiler = false;
  std::size_t attachment_count = 0;
  std::optional<client_core::dm::PreviewMedia> preview_media;
};

ChatMessage build_row(RowSource source, const RowNames& names, const LocalClock& clock) {
  ChatMessage row;
  row.server_id = source.id;
  row.author_id = source.author_id;
  row.id = static_cast<std::uint64_t>(source.position);
  row.created_at_ms = source.created_at_ms;
  row.text = std::move(source.content);
  if (auto stamp = clock.local_stamp_at_millis(source.created_at_ms)) {
    row.time_label = std::move(stamp->hour_minute);
    row.local_date = stamp->date;
  }
  row.outgoing = source.author_id == names.own_id;
  row.author = row.outgoing ? names.own_name : names.other_name;
  if (source.preview_media) {
    row.has_image = source.preview_media->image;
    row.has_file = source.preview_media->file;
    row.has_voice = source.preview_media->voice;
    row.media_known = true;
  } else {
    row.has_image = false;
    row.has_voice = false;
    row.has_file = source.attachment_count > 0;
    row.media_known = source.attachment_count == 0;
  }
  row.spoiler = source.has_spoiler;
  return row;
}

}  // namespace

std::string clock_time_label(const LocalClock& clock, std::int64_t unix_ms) {
  auto stamp = clock.local_stamp_at_millis(unix_ms);
  return stamp ? std::move(stamp->hour_minute) : std::string();
}

ChatMessage build_message_row(client_core::dm::MailboxMessage message, const RowNames& names,
                              const LocalClock& clock) {
  client_core::dm::DirectMessage& wire = message.message;
  return build_row(RowSource{wire.id, wire.author_id, message.position.value(), wire.created_at_ms,
                             std::move(wire.content), wire.has_spoiler, wire.attachments.size(), wire.preview_media},
                   names, clock);
}

ChatMessage build_message_row(client_core::communities::RoomMessage message, const RowNames& names,
                              const LocalClock& clock) {
  return build_row(RowSource{message.id, message.author_id, message.position.value(), message.created_at_ms,
                             std::move(message.content), message.has_spoiler, message.attachments.size(),
                             std::nullopt},
                   names, clock);
}

MergeResult merge_older_rows(std::vector<ChatMessage> page, std::vector<ChatMessage>& rows,
                             std::optional<std::int64_t> cursor) {
  if (!rows.empty()) {
    const std::uint64_t first_loaded = rows.front().id;
    std::erase_if(page, [first_loaded](const ChatMessage& row) { return row.id >= first_loaded; });
  }
  if (page.empty()) return MergeResult{};

  const std::size_t inserted = page.size();
  const std::size_t total = inserted + rows.size();
  const std::size_t kept = std::min(total, k_row_limit);
  // The page rows come first; only as many loaded rows stay behind them as
  // the limit leaves room for, so the newest ones are the ones dropped. The
  // merge works inside the loaded rows' buffer: a fresh one of a full chat
  // costs more in page faults than the moves themselves.
  const std::size_t from_page = std::min(inserted, kept);
  const std::size_t from_rows = kept - from_page;
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(from_rows), rows.end());
  rows.insert(rows.begin(), std::make_move_iterator(page.begin()),
              std::make_move_iterator(page.begin() + static_cast<std::ptrdiff_t>(from_page)));
  return MergeResult{inserted, total - kept, cursor};
}

std::string truncate_chars(std::string_view text) {
  std::string out;
  write_truncated_chars(text, out);
  return out;
}

void write_message_preview_text(std::string_view text, PreviewChat chat, std::string_view site_origin,
                                std::string& preview) {
  if (chat != PreviewChat::Favourites) {
    write_truncated_chars(text, preview);
    return;
  }
  std::string_view caption;
  std::string_view link = text;
  if (const auto separator = last_paragraph_break(text)) {
    caption = text.substr(0, *separator);
    link = text.substr(*separator + 2);
  }
  const std::optional<std::string_view> after_origin = after_site_origin(link, site_origin);
  if (is_message_link(link, after_origin) || is_cut_message_link(text, link, after_origin)) {
    write_saved_link_preview(caption, preview);
  } else {
    write_truncated_chars(text, preview);
  }
}

void write_message_preview_text(std::string_view text, PreviewChat chat, std::string& preview) {
  write_message_preview_text(text, chat, client_core::site_origin(), preview);
}

std::string message_preview_text(std::string_view text, PreviewChat chat, std::string_view site_origin) {
  std::string preview;
  write_message_preview_text(text, chat, site_origin, preview);
  return preview;
}

std::string message_preview_text(std::string_view text, PreviewChat chat) {
  return message_preview_text(text, chat, client_core::site_origin());
}

}  // namespace veska::desktop::chat_preview::chat_rules
