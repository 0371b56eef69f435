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
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "chat_preview/pins/item_key_index.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"

namespace veska::desktop::chat_preview {
namespace {

bool keyed(const std::vector<std::string>& list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

/// The listed chats and communities in the communities' display order.
std::vector<std::pair<bool, std::size_t>> sort_chat_list(const ChatPreview& view, std::span<const std::size_t> chats,
                                                         std::span<const std::size_t> communities) {
  return ask_operation(view.communities_operations->sort_chat_list, std::vector<std::pair<bool, std::size_t>>{}, view,
                       chats, communities);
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

std::string pins::item_pin_key(const ChatPreview& view, bool is_community, std::size_t index) {
  std::string key;
  write_item_key(view, is_community, index, key);
  return key;
}

void pins::publish_pinned_items(ChatPreview& view) {
  if (!view.online || !view.shared_preferences) return;
  // Copied before the lock: background work waits on it, never on the view.
  std::vector<std::string> pinned = view.pinned_items;
  std::vector<std::string> rail = view.rail_items;
  view.shared_preferences->modify([&](Preferences& preferences) {
    preferences.pinned_items = std::move(pinned);
    preferences.rail_items = std::move(rail);
  });
}

bool pins::hide_rail_items_in_chat_list(const ChatPreview& view) {
  // The page's switch takes effect at once; without the page's state the
  // stored value holds, and true where nothing is stored.
  if (const std::optional<bool> shown = ask_operation(view.settings_operations->shown_hide_rail_items,
                                                       std::optional<bool>{}, view))
    return *shown;
  if (!view.online || !view.shared_preferences) return true;
  return view.shared_preferences->inspect(
      [](const Preferences& preferences) { return preferences.general.hide_rail_items_in_chat_list; });
}

std::vector<RailEntry> pins::rail_entries(const ChatPreview& view) {
  std::vector<RailEntry> entries;
  if (view.rail_items.empty()) return entries;
  // The stored keys, each with the first chat and the first community that
  // carry it, found in one pass over the lists.
  struct Found {
    std::optional<std::size_t> chat;
    std::optional<std::size_t> community;
  };
  const ItemKeyIndex index(view, view.rail_items);
  std::vector<Found> found(view.rail_items.size());
  const std::optional<protocol::Uuid> own =
      view.online && view.online->session ? std::optional(view.online->session->account_id()) : std::nullopt;
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    if (entry.room) continue;
    if (entry.direct) {
      if (entry.direct->status == ConversationStatus::BlockedByYou) continue;
      if (own && !entry.favourites) {
        const protocol::Uuid& peer =
            entry.direct->first_member == *own ? entry.direct->second_member : entry.direct->first_member;
        if (direct_chats::is_peer_blocked(view, peer)) continue;
      }
    }
    if (const auto at = index.find(false, chat); at && !found[*at].chat) found[*at].chat = chat;
  }
  for (std::size_t community = 0; community < view.communities.size(); ++community) {
    if (view.communities[community].hidden) continue;
    if (const auto at = index.find(true, community); at && !found[*at].community) found[*at].community = community;
  }
  for (std::size_t at = 0; at < view.rail_items.size(); ++at) {
    const auto first = index.first(at);
    if (!first) continue;
    if (found[*first].chat) {
      entries.push_back({*found[*first].chat, false, view.rail_items[at]});
    } else if (found[*first].community) {
      entries.push_back({*found[*first].community, true, view.rail_items[at]});
    }
  }
  return entries;
}

std::vector<ListedItem> pins::chat_list_items(const ChatPreview& view, std::string_view query) {
  return chat_list_items(view, query, message_tools::search::chat_search_matches(view, query, MatchOrder::ChatIndex));
}

std::vector<ListedItem> pins::chat_list_items(const ChatPreview& view, std::string_view query,
                                              const ChatSearchMatches& matches) {
  const bool searching = !base::trim_white_space(query).empty();
  // The list is made on every frame and every drag move: the keys it hides
  // (on the panel, not pinned, with the setting on and no search) are found
  // without writing each entry's key.
  std::optional<ItemKeyIndex> on_panel;
  if (!searching && !view.rail_items.empty() && hide_rail_items_in_chat_list(view))
    on_panel.emplace(view, view.rail_items);
  std::vector<std::pair<bool, std::size_t>> order;
  if (!on_panel || on_panel->empty()) {
    order = sort_chat_list(view, matches.chats, matches.communities);
  } else {
    const ItemKeyIndex pinned(view, view.pinned_items);
    const auto shown = [&](bool community, std::size_t index) {
      return !on_panel->find(community, index) || pinned.find(community, index);
    };
    std::vector<std::size_t> chats;
    std::vector<std::size_t> listed_communities;
    chats.reserve(matches.chats.size());
    for (const std::size_t chat : matches.chats) {
      if (shown(false, chat)) chats.push_back(chat);
    }
    for (const std::size_t community : matches.communities) {
      if (shown(true, community)) listed_communities.push_back(community);
    }
    order = sort_chat_list(view, chats, listed_communities);
  }
  // Pinned first in their stored order, then those with a draft, newest
  // draft first, then chats and communities together by their activity.
  std::vector<ListedItem> items;
  items.reserve(order.size());
  for (const auto& [community, index] : order) items.push_back({community, index});
  return items;
}

std::vector<std::string> pins::visible_pinned_keys(const ChatPreview& view, std::string_view query) {
  std::vector<std::string> keys;
  if (view.pinned_items.empty()) return keys;
  for (const ListedItem& item : chat_list_items(view, query)) {
    std::string key = item_pin_key(view, item.community, item.index);
    if (!keyed(view.pinned_items, key)) break;
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace veska::desktop::chat_preview
