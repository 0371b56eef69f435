#include "veska/protocol/permalink.hpp"

#include <cstring>

#include "uuid_quiet.hpp"

namespace veska::protocol {
namespace {

std::optional<Uuid> parse_non_nil(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

/// A UUID in any form `Uuid::parse` reads, not nil; nothing allocated.
bool is_non_nil_uuid(std::string_view text, Uuid& out) noexcept {
  return detail::parse_uuid_quietly(text, out) && !out.is_nil();
}

/// A conversation key in its canonical spelling only, as `parse_dm_key`
/// reads it: two lower-case hyphenated ids, not nil, the lower one first.
bool is_canonical_dm_key(std::string_view text) noexcept {
  if (text.size() != 73 || text[36] != ':') return false;
  Uuid first;
  Uuid second;
  if (!is_non_nil_uuid(text.substr(0, 36), first) || !is_non_nil_uuid(text.substr(37), second)) return false;
  if (second < first) return false;
  char written[36];
  first.write_chars(written);
  if (std::memcmp(written, text.data(), 36) != 0) return false;
  second.write_chars(written);
  return std::memcmp(written, text.data() + 37, 36) == 0;
}

}  // namespace

std::string message_link_url(std::string_view base, const PermalinkThread& thread, const Uuid& message) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  if (const auto* key = std::get_if<DmKey>(&thread)) {
    out += "/m/dm/";
    key->append_to(out);
  } else {
    out += "/m/room/";
    std::get<Uuid>(thread).append_to(out);
  }
  out += '/';
  message.append_to(out);
  return out;
}

std::optional<MessageLink> parse_message_link(std::string_view path) {
  if (!path.starts_with("/m/")) return std::nullopt;
  path.remove_prefix(3);
  const auto first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view kind = path.substr(0, first);
  const std::string_view thread = path.substr(first + 1, second - first - 1);

  const auto message = parse_non_nil(path.substr(second + 1));
  if (!message) return std::nullopt;
  if (kind == "dm") {
    auto key = parse_dm_key(thread);
    if (!key) return std::nullopt;
    return MessageLink{*key, *message};
  }
  if (kind == "room") {
    const auto room = parse_non_nil(thread);
    if (!room) return std::nullopt;
    return MessageLink{*room, *message};
  }
  return std::nullopt;
}

bool looks_like_message_link(std::string_view path) noexcept {
  if (!path.starts_with("/m/")) return false;
  path.remove_prefix(3);
  const auto first = path.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos) return false;
  const std::string_view kind = path.substr(0, first);
  const std::string_view thread = path.substr(first + 1, second - first - 1);
  Uuid id;
  if (!is_non_nil_uuid(path.substr(second + 1), id)) return false;
  if (kind == "dm") return is_canonical_dm_key(thread);
  return kind == "room" && is_non_nil_uuid(thread, id);
}

}  // namespace veska::protocol
