#pragma once

// The lookup of chats and communities in a list of stored item keys, shared
// by the lists that ask it of every entry on every frame.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veska/client_core/connection/page_checks.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"

namespace veska::desktop::chat_preview {

/// Which of a list of stored item keys each chat or community carries, found
/// without writing the entry's key: the stored keys are taken apart once (a
/// peer's or community's id, a local chat's title or community's name) and an
/// entry is looked up by what its key is made of (see `pins::item_pin_key`).
class ItemKeyIndex {
 public:
  ItemKeyIndex(const ChatPreview& view, std::span<const std::string> keys) : m_view(view), m_first(keys.size()) {
    if (view.online && view.online->session) m_own = view.online->session->account_id();
    for (std::size_t at = 0; at < keys.size(); ++at) m_first[at] = add(keys[at], at);
  }

  /// True when no key can name an entry.
  [[nodiscard]] bool empty() const {
    return !m_favourites && m_peers.empty() && m_communities.empty() && m_chat_titles.empty() &&
           m_community_names.empty();
  }
  /// The first position of the key of community or chat `index` among the keys.
  [[nodiscard]] std::optional<std::size_t> find(bool is_community, std::size_t index) const {
    if (is_community) {
      const CommunityEntry& community = m_view.communities.at(index);
      return community.is_local() ? lookup(m_community_names, std::string_view(community.name))
                                  : lookup(m_communities, community.community_id);
    }
    const ChatEntry& chat = m_view.chats.at(index);
    if (chat.favourites) return m_favourites;
    if (m_own && chat.direct) {
      if (chat.direct->first_member == *m_own) return lookup(m_peers, chat.direct->second_member);
      if (chat.direct->second_member == *m_own) return lookup(m_peers, chat.direct->first_member);
    }
    return lookup(m_chat_titles, std::string_view(chat.title));
  }
  /// The first position of the key at `at`; none for a key no entry can carry.
  [[nodiscard]] std::optional<std::size_t> first(std::size_t at) const { return m_first[at]; }

 private:
  using IdPositions = std::unordered_map<protocol::Uuid, std::size_t, client_core::page_checks::UuidHash>;
  using TextPositions = std::unordered_map<std::string_view, std::size_t>;

  template <typename Map, typename Key>
  static std::optional<std::size_t> lookup(const Map& map, const Key& key) {
    if (map.empty()) return std::nullopt;
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional(found->second);
  }

  /// Only the lower-case form an entry's key is written in names it.
  static std::optional<std::size_t> add_id(IdPositions& map, std::string_view text, std::size_t at) {
    const auto id = protocol::Uuid::parse(text);
    if (!id || id->to_string() != text) return std::nullopt;
    return map.try_emplace(*id, at).first->second;
  }

  std::optional<std::size_t> add(std::string_view key, std::size_t at) {
    if (key == k_favourites_item_key) {
      if (!m_favourites) m_favourites = at;
      return m_favourites;
    }
    if (key.starts_with(k_direct_item_prefix)) return add_id(m_peers, key.substr(k_direct_item_prefix.size()), at);
    if (key.starts_with(chat_rules::k_community_pin_prefix)) {
      return add_id(m_communities, key.substr(chat_rules::k_community_pin_prefix.size()), at);
    }
    if (key.starts_with(k_local_chat_item_prefix)) {
      return m_chat_titles.try_emplace(key.substr(k_local_chat_item_prefix.size()), at).first->second;
    }
    if (key.starts_with(k_local_community_item_prefix)) {
      return m_community_names.try_emplace(key.substr(k_local_community_item_prefix.size()), at).first->second;
    }
    return std::nullopt;
  }

  const ChatPreview& m_view;
  std::optional<protocol::Uuid> m_own;
  std::vector<std::optional<std::size_t>> m_first;
  std::optional<std::size_t> m_favourites;
  IdPositions m_peers;
  IdPositions m_communities;
  TextPositions m_chat_titles;
  TextPositions m_community_names;
};

}  // namespace veska::desktop::chat_preview
