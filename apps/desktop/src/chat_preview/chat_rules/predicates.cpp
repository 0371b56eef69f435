#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"

#include <algorithm>
#include <ranges>

#include "veska/base/text.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

/// Both words are 8 bytes long, the longest query the all-members entry
/// answers.
constexpr std::string_view k_everyone = "everyone";
constexpr std::string_view k_everyone_russian = "всех";
constexpr std::size_t k_all_members_query_bytes = 8;

}  // namespace

/// Whether `needle` occurs in `name`. A query typed after "@" mostly starts
/// with a Cyrillic letter, whose lead byte (0xD0 or 0xD1) opens nearly every
/// character of a Russian name: a search from the needle's first byte stops
/// and compares at each of them. The needle's last byte is far rarer there
/// (a letter's second byte, or an ASCII letter), so the scan waits for it and
/// compares only at those.
bool folded_contains(std::string_view name, std::string_view needle) {
  if (needle.empty()) return true;
  if (name.size() < needle.size()) return false;
  const std::size_t last = needle.size() - 1;
  const char anchor = needle[last];
  const std::string_view head = needle.substr(0, last);
  for (std::size_t at = last; at < name.size(); ++at) {
    if (name[at] == anchor && name.substr(at - last, last) == head) return true;
  }
  return false;
}

MentionNames MentionNames::fold(std::string_view display_name, std::string_view user_name) {
  std::string_view name = base::trim_white_space(user_name);
  while (name.starts_with('@')) name.remove_prefix(1);
  return {protocol::to_lower_full(name), protocol::to_lower_full(display_name)};
}

MentionCandidate::MentionCandidate(protocol::Uuid account, std::string display, std::string user, bool everyone)
    : account_id(account),
      display_name(std::move(display)),
      user_name(std::move(user)),
      all_members(everyone),
      folded(MentionNames::fold(display_name, user_name)) {}

MentionCandidate::MentionCandidate(protocol::Uuid account, std::string display, std::string user, bool everyone,
                                   SharedMentionNames names)
    : account_id(account),
      display_name(std::move(display)),
      user_name(std::move(user)),
      all_members(everyone),
      folded(std::move(names)) {}

bool MentionCandidate::matches(std::string_view query) const {
  const MentionNames* names = folded.get();
  if (names == nullptr || names->user_name.empty()) return false;
  if (folded_contains(names->user_name, query)) return true;
  if (folded_contains(names->display_name, query)) return true;
  if (query.size() <= k_all_members_query_bytes && all_members) {
    return k_everyone.starts_with(query) || k_everyone_russian.starts_with(query);
  }
  return false;
}

std::optional<client_core::communities::RoomMessage> latest_room_preview(
    std::vector<client_core::communities::RoomMessage> page, std::int64_t known_position,
    const SuppressedMessages* suppressed, std::string_view room_key) {
  for (auto& message : std::views::reverse(page)) {
    const std::int64_t position = message.position.value();
    if (position <= known_position) continue;
    if (message.content == k_deleted_message_text) continue;
    if (suppressed != nullptr && suppressed->contains(std::pair<std::string, std::int64_t>(room_key, position))) {
      continue;
    }
    return std::move(message);
  }
  return std::nullopt;
}

void prune_community_pin_keys(std::vector<std::string>& keys, const std::set<std::string, std::less<>>& current) {
  std::erase_if(keys, [&current](const std::string& key) {
    return key.starts_with(k_community_pin_prefix) && !current.contains(key);
  });
}

}  // namespace veska::desktop::chat_preview::chat_rules
