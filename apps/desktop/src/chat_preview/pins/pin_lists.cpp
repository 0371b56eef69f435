// The pinned and quick panel lists: the key of a chat or community, the
// publication into the account's shared preferences, the chat list's order
// and hiding, the panel's resolution and the one reordering both drop
// targets use.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_rules/predicates.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "chat_preview/pins/item_key_index.hpp"

namespace veska::desktop::chat_preview {
namespace {

bool keyed(const std::vector<std::string>& list, std::string_view key) {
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
/// (replacing what it held).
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
  return keyed(rail_items, key) && !keyed(pinned_items, key) && hide_rail_items_in_chat_list();
}

std::vector<RailEntry> ChatPreview::rail_entries() const {
  std::vector<RailEntry> entries;
  if (rail_items.empty()) return entries;
  // The stored keys, each with the first chat and the first community that
  // carry it, found in one pass over the lists.
  struct Found {
    std::optional<std::size_t> chat;
    std::optional<std::size_t> community;
  };
  const ItemKeyIndex index(*this, rail_items);
  std::vector<Found> found(rail_items.size());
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
    if (const auto at = index.find(false, chat); at && !found[*at].chat) found[*at].chat = chat;
  }
  for (std::size_t community = 0; community < communities.size(); ++community) {
    if (communities[community].hidden) continue;
    if (const auto at = index.find(true, community); at && !found[*at].community) found[*at].community = community;
  }
  for (std::size_t at = 0; at < rail_items.size(); ++at) {
    const auto first = index.first(at);
    if (!first) continue;
    if (found[*first].chat) {
      entries.push_back({*found[*first].chat, false, rail_items[at]});
    } else if (found[*first].community) {
      entries.push_back({*found[*first].community, true, rail_items[at]});
    }
  }
  return entries;
}

std::vector<ListedItem> ChatPreview::chat_list_items(std::string_view query) const {
  return chat_list_items(query, chat_search_matches(query));
}

std::vector<ListedItem> ChatPreview::chat_list_items(std::string_view query, const ChatSearchMatches& matches) const {
  const bool searching = !base::trim_white_space(query).empty();
  // The list is made on every frame and every drag move: the pinned keys'
  // ranks and the keys it hides (on the panel, not pinned, with the setting
  // on and no search) are found without writing each entry's key.
  const ItemKeyIndex rank(*this, pinned_items);
  std::optional<ItemKeyIndex> on_panel;
  if (!searching && !rail_items.empty() && hide_rail_items_in_chat_list()) on_panel.emplace(*this, rail_items);
  const bool plain = rank.empty() && (!on_panel || on_panel->empty());
  // Pinned items lead in their stored order (two of one key in list order);
  // the rest keep activity order, so only the few pinned ones are sorted.
  std::vector<ListedItem> items;
  items.reserve(matches.chats.size() + matches.communities.size());
  std::vector<std::pair<std::size_t, ListedItem>> pinned;
  const auto take = [&](bool community, std::size_t index) {
    if (plain) {
      items.push_back({community, index});
      return;
    }
    const auto at = rank.find(community, index);
    if (at) {
      pinned.emplace_back(*at, ListedItem{community, index});
    } else if (!on_panel || !on_panel->find(community, index)) {
      items.push_back({community, index});
    }
  };
  for (const std::size_t chat : matches.chats) take(false, chat);
  for (const std::size_t community : matches.communities) take(true, community);
  if (pinned.empty()) return items;
  std::ranges::stable_sort(pinned, {}, &std::pair<std::size_t, ListedItem>::first);
  items.insert(items.begin(), pinned.size(), ListedItem{});
  for (std::size_t at = 0; at < pinned.size(); ++at) items[at] = pinned[at].second;
  return items;
}

std::vector<std::string> ChatPreview::visible_pinned_keys(std::string_view query) const {
  std::vector<std::string> keys;
  if (pinned_items.empty()) return keys;
  for (const ListedItem& item : chat_list_items(query)) {
    std::string key = item_pin_key(item.community, item.index);
    if (!keyed(pinned_items, key)) break;
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace veska::desktop::chat_preview
