// The pinned and quick panel lists: the key of a chat or community, the
// publication into the account's shared preferences, the chat list's order
// and hiding, the panel's resolution and the one reordering both drop
// targets use.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"

namespace veska::desktop::chat_preview {
namespace {

bool contains_key(const std::vector<std::string>& list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

}  // namespace

void move_item_key(std::vector<std::string>& list, std::span<const std::string> shown, std::string_view key,
                   std::size_t target) {
  const auto from = std::ranges::find(shown, key);
  if (from == shown.end()) return;
  const auto at = static_cast<std::size_t>(from - shown.begin());
  const std::size_t to = std::min(target, shown.size() - 1);
  if (to == at) return;
  std::vector<std::string> order(shown.begin(), shown.end());
  std::string moved = std::move(order[at]);
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  // Only the slots of shown keys take the new order; the rest stay put.
  std::size_t next = 0;
  for (std::string& slot : list) {
    if (next < order.size() && std::ranges::find(shown, slot) != shown.end()) slot = order[next++];
  }
}

std::size_t drop_row_at(std::span<const std::optional<quirn::Bounds>> rows, float scroll_y, float y) {
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (rows[at] && rows[at]->bottom() + scroll_y > y) return at;
  }
  return rows.size();
}

namespace {

/// Writes the item key of community or chat `index` of `view` into `out`
/// (replacing what it held), so that a pass over every entry reuses one
/// buffer instead of making a text per entry.
void write_item_key(const ChatPreview& view, bool is_community, std::size_t index, std::string& out) {
  out.clear();
  if (is_community) {
    const CommunityEntry& community = view.communities.at(index);
    if (community.is_local()) {
      out.append(k_local_community_item_prefix).append(community.name);
    } else {
      out.append(chat_rules::k_community_pin_prefix);
      community.community_id.append_to(out);
    }
    return;
  }
  const ChatEntry& chat = view.chats.at(index);
  if (chat.favourites) {
    out.append(k_favourites_item_key);
    return;
  }
  if (view.online && view.online->session && chat.direct) {
    const protocol::Uuid own = view.online->session->account_id();
    if (chat.direct->first_member == own || chat.direct->second_member == own) {
      out.append(k_direct_item_prefix);
      (chat.direct->first_member == own ? chat.direct->second_member : chat.direct->first_member).append_to(out);
      return;
    }
  }
  out.append(k_local_chat_item_prefix).append(chat.title);
}

}  // namespace

std::string ChatPreview::item_pin_key(bool is_community, std::size_t index) const {
  std::string key;
  write_item_key(*this, is_community, index, key);
  return key;
}

void write_item_pin_key(const ChatPreview& view, bool is_community, std::size_t index, std::string& out) {
  write_item_key(view, is_community, index, out);
}

void ChatPreview::publish_pinned_items() {
  if (!online || !shared_preferences) return;
  shared_preferences->modify([&](Preferences& preferences) {
    preferences.pinned_items = pinned_items;
    preferences.rail_items = rail_items;
  });
}

bool ChatPreview::hide_rail_items_in_chat_list() const {
  // The general settings page keeps no toggle of its own yet: the stored
  // value holds, and true where nothing is stored.
  if (!online || !shared_preferences) return true;
  return shared_preferences->inspect(
      [](const Preferences& preferences) { return preferences.general.hide_rail_items_in_chat_list; });
}

bool ChatPreview::is_hidden_rail_item(bool is_community, std::size_t index, bool force_visible) const {
  if (force_visible || rail_items.empty()) return false;
  const std::string key = item_pin_key(is_community, index);
  return contains_key(rail_items, key) && !contains_key(pinned_items, key) && hide_rail_items_in_chat_list();
}

std::vector<RailEntry> ChatPreview::rail_entries() const {
  std::vector<RailEntry> entries;
  if (rail_items.empty()) return entries;
  // The stored keys, each with the first chat and the first community that
  // carry it: one pass over the lists writes every candidate's key into one
  // buffer and looks it up, so no entry of the lists costs a text of its own.
  struct Found {
    std::optional<std::size_t> chat;
    std::optional<std::size_t> community;
  };
  std::unordered_map<std::string_view, Found> wanted;
  wanted.reserve(rail_items.size());
  for (const std::string& key : rail_items) wanted.try_emplace(key);
  std::string key;
  const std::optional<protocol::Uuid> own =
      online && online->session ? std::optional(online->session->account_id()) : std::nullopt;
  for (std::size_t chat = 0; chat < chats.size(); ++chat) {
    const ChatEntry& entry = chats[chat];
    if (entry.room) continue;
    if (entry.direct) {
      if (entry.direct->status == ConversationStatus::BlockedByYou) continue;
      if (own && !entry.favourites) {
        const protocol::Uuid& peer =
            entry.direct->first_member == *own ? entry.direct->second_member : entry.direct->first_member;
        if (is_peer_blocked(peer)) continue;
      }
    }
    write_item_key(*this, false, chat, key);
    if (const auto found = wanted.find(key); found != wanted.end() && !found->second.chat) found->second.chat = chat;
  }
  for (std::size_t community = 0; community < communities.size(); ++community) {
    if (communities[community].hidden) continue;
    write_item_key(*this, true, community, key);
    if (const auto found = wanted.find(key); found != wanted.end() && !found->second.community) {
      found->second.community = community;
    }
  }
  for (const std::string& stored : rail_items) {
    const Found& found = wanted.at(stored);
    if (found.chat) {
      entries.push_back({*found.chat, false, stored});
    } else if (found.community) {
      entries.push_back({*found.community, true, stored});
    }
  }
  return entries;
}

std::vector<ListedItem> ChatPreview::chat_list_items(std::string_view query) const {
  const ChatSearchMatches matches = chat_search_matches(query);
  const bool searching = !base::trim_white_space(query).empty();
  std::vector<ListedItem> items;
  items.reserve(matches.chats.size() + matches.communities.size());
  for (const std::size_t chat : matches.chats) {
    if (!is_hidden_rail_item(false, chat, searching)) items.push_back({false, chat});
  }
  for (const std::size_t community : matches.communities) {
    if (!is_hidden_rail_item(true, community, searching)) items.push_back({true, community});
  }
  if (pinned_items.empty()) return items;
  // Pinned items lead in their stored order; the rest keep activity order.
  std::unordered_map<std::string, std::size_t> rank;
  for (std::size_t at = 0; at < pinned_items.size(); ++at) rank.try_emplace(pinned_items[at], at);
  std::vector<std::pair<std::size_t, ListedItem>> keyed;
  keyed.reserve(items.size());
  for (const ListedItem& item : items) {
    const auto found = rank.find(item_pin_key(item.community, item.index));
    keyed.emplace_back(found == rank.end() ? pinned_items.size() : found->second, item);
  }
  std::ranges::stable_sort(keyed, {}, &std::pair<std::size_t, ListedItem>::first);
  for (std::size_t at = 0; at < keyed.size(); ++at) items[at] = keyed[at].second;
  return items;
}

std::vector<std::string> ChatPreview::visible_pinned_keys(std::string_view query) const {
  std::vector<std::string> keys;
  if (pinned_items.empty()) return keys;
  for (const ListedItem& item : chat_list_items(query)) {
    std::string key = item_pin_key(item.community, item.index);
    if (!contains_key(pinned_items, key)) break;
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace veska::desktop::chat_preview
