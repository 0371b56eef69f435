/*
 * Checks data from outside before the rest of the client uses it, and writes the invite links that
 * the parser here takes apart. The link functions compare origins as exact strings, so both sides
 * must be normalised and end in a slash. The room check and the attachment check only judge: they
 * change nothing and refuse the whole value at the first broken rule.
 */
#include "veska/client_core/connection/input_checks.hpp"

#include <cstdint>
#include <unordered_set>

#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/origin.hpp"

namespace veska::client_core {

namespace {

constexpr std::string_view k_check_invite = "Проверьте ссылку-приглашение";
constexpr std::string_view k_bad_community_answer = "Некорректный ответ сервера сообщества";
constexpr std::size_t k_max_participants_total = 4096;
constexpr std::size_t k_max_participants_per_room = 256;

/// Decodes the UTF-8 character at `i` and moves past it; false for bytes that are no UTF-8.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& out) {
  // The caller keeps `i` below the size. On failure `i` stays where it was, while `out` may hold a
  // partial value.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  }
  // The lead byte gives the length and the top bits, and each later byte adds six more: D0 9F
  // gives 0x10, then 0x10 << 6 | 0x1F = 0x41F.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    out = lead & 0x07;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) return false;
    out = (out << 6) | (byte & 0x3F);
  }
  i += length;
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The returned code is a view into `text`, which has to outlive it. A bare code is taken without
// an origin check; in a link, a bad code is reported before a bad origin.
std::expected<std::string_view, ClientError> parse_invite_link(const Connection& connection, std::string_view text) {
  const std::string_view trimmed = protocol::trim_white_space(text);
  const auto marker = trimmed.find("/i/");
  if (marker == std::string_view::npos) {
    if (protocol::is_valid_invite_code(trimmed)) return trimmed;
    return std::unexpected(ClientError::incompatible(k_check_invite));
  }
  const std::string_view code = trimmed.substr(marker + 3);
  if (!protocol::is_valid_invite_code(code)) return std::unexpected(ClientError::incompatible(k_check_invite));
  const auto origin = protocol::parse_origin(trimmed.substr(0, marker));
  if (!origin) return std::unexpected(ClientError::origin());
  const std::string origin_text = origin->href();
  if (origin_text == connection.base_url) return code;
  // Links for the cloud connection carry the site's origin, not the API's, because `invite_link`
  // writes them that way.
  if (connection.base_url == default_cloud_api_origin() && origin_text == site_origin()) return code;
  return std::unexpected(ClientError::different_installation());
}

std::string invite_link(const Connection& connection, std::string_view code) {
  std::string out(connection.base_url == default_cloud_api_origin() ? site_origin()
                                                                     : std::string_view(connection.base_url));
  out += "i/";
  out += code;
  return out;
}

std::expected<void, ClientError> check_active_rooms(const std::vector<ActiveRoom>& rooms) {
  std::size_t total = 0;
  for (const auto& room : rooms) total += room.participants.size();
  // The sum has its own limit: 17 rooms of 256 each pass the room limit but make 4352, above 4096.
  if (total > k_max_participants_total) return std::unexpected(ClientError::incompatible(k_bad_community_answer));
  std::unordered_set<std::string> seen;
  for (const auto& room : rooms) {
    if (!seen.insert(room.room_id.to_string()).second) {
      return std::unexpected(ClientError::incompatible(k_bad_community_answer));
    }
    const std::size_t count = room.participants.size();
    if (count < 1 || count > k_max_participants_per_room) {
      return std::unexpected(ClientError::incompatible(k_bad_community_answer));
    }
  }
  return {};
}

bool Attachment::is_valid() const {
  if (size < 0 || size > 1073741824) return false;
  if (inline_image.value_or(false) && !thumbnail) return false;
  if (waveform && (waveform->size() != 48 || media_type != "audio/vnd.veska.voice")) return false;
  // The limit counts bytes, so 240 leaves room for 120 two-byte letters.
  if (name.empty() || name.size() > 240 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    if (!next_code_point(name, i, c)) return false;
    // Control characters and both path separators are refused, so a name stays a single path
    // component.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\') return false;
  }
  if (sha256.size() != 64) return false;
  for (const char c : sha256) {
    if (!is_hex(c)) return false;
  }
  return true;
}

}  // namespace veska::client_core
