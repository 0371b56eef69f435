// The pinned and quick panel lists: the item keys, the panel's resolution
// and the chat list's hiding and order, the one reordering of both drop
// targets, the publication into the account's shared preferences and the
// peer mutes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop::chat_preview {
namespace pin_lists_test {

using testing::OnlineFixture;

const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
const protocol::Uuid k_other = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();

ChatEntry chat_titled(std::string title) {
  ChatEntry entry;
  entry.title = std::move(title);
  return entry;
}

ChatEntry direct_chat(std::string title, protocol::Uuid first, protocol::Uuid second) {
  ChatEntry entry = chat_titled(std::move(title));
  entry.direct.emplace();
  entry.direct->first_member = first;
  entry.direct->second_member = second;
  return entry;
}

/// An online view signed in as the test account, without a window.
struct SignedIn : OnlineFixture {
  SignedIn() {
    open(ChatPreview::create_online(setup()));
    update([](ChatPreview& view, ViewContext&) { view.online->session = testing::test_session(); });
  }
  [[nodiscard]] protocol::Uuid own() const { return read().online->session->account_id(); }
};

runtime::Watch<Preferences>::Sender preferences_block() {
  return runtime::Watch<Preferences>::channel(Preferences{}).first;
}

/// A local community named `name` and a server one whose id is `k_peer`'s.
std::pair<CommunityEntry, CommunityEntry> local_and_server(std::string name) {
  CommunityEntry local;
  local.name = std::move(name);
  CommunityEntry server;
  server.server_key = client_core::session::AccountKey{};
  server.community_id = k_peer;
  server.name = "Клуб";
  return {std::move(local), std::move(server)};
}

/// The own account's favourites chat.
ChatEntry favourites_chat(protocol::Uuid own) {
  ChatEntry favourites = direct_chat("Избранное", own, own);
  favourites.favourites = true;
  return favourites;
}

TEST(PinKeys, NameEachItemByWhatStaysTheSame) {
  SignedIn fx;
  const protocol::Uuid own = fx.own();
  const auto communities = local_and_server("Дача");
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.chats.clear();
    view.chats.push_back(favourites_chat(own));
    view.chats.push_back(direct_chat("Пётр", own, k_peer));
    view.chats.push_back(direct_chat("Пётр", k_peer, own));
    view.chats.push_back(direct_chat("Чужая", k_peer, k_other));
    view.chats.push_back(chat_titled("Заметки"));
    view.communities = {communities.first, communities.second};
  });
  const ChatPreview& view = fx.read();
  const std::string dm = "dm:" + k_peer.to_string();
  EXPECT_EQ(pins::item_pin_key(view, false, 0), "fav");
  EXPECT_EQ(pins::item_pin_key(view, false, 1), dm);
  EXPECT_EQ(pins::item_pin_key(view, false, 2), dm);
  // A direct chat the own account is no participant of is named by its title.
  EXPECT_EQ(pins::item_pin_key(view, false, 3), "local-chat:Чужая");
  EXPECT_EQ(pins::item_pin_key(view, false, 4), "local-chat:Заметки");
  EXPECT_EQ(pins::item_pin_key(view, true, 0), "local-guild:Дача");
  EXPECT_EQ(pins::item_pin_key(view, true, 1), "guild:" + k_peer.to_string());

  // Signed out, the same direct chats are local ones; two of one title share a key.
  fx.update([](ChatPreview& v, ViewContext&) { v.online->session.reset(); });
  EXPECT_EQ(pins::item_pin_key(fx.read(), false, 1), "local-chat:Пётр");
  EXPECT_EQ(pins::item_pin_key(fx.read(), false, 2), "local-chat:Пётр");
}

TEST(PinKeys, TheListsFindEveryEntryByTheKeyItIsNamedBy) {
  SignedIn fx;
  const protocol::Uuid own = fx.own();
  const auto communities = local_and_server("Пётр");
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.chats = {chat_titled("Заметки"), direct_chat("Пётр", k_peer, own), favourites_chat(own),
                  direct_chat("Чужая", k_peer, k_other), direct_chat("Пётр", own, k_peer), chat_titled("Заметки")};
    view.communities = {communities.second, communities.first};
  });
  std::string upper = k_peer.to_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Every entry's key, twice over, and keys that only look like one.
  const std::vector<std::string> stored = {
      "local-chat:Заметки", "dm:" + k_peer.to_string(), "fav", "local-chat:Чужая", "guild:" + k_peer.to_string(),
      "local-guild:Пётр", "fav", "dm:" + upper, "guild:" + upper, "dm:", "local-chat:Пётр", "local-chat:",
      "dm:" + k_other.to_string(), "local-chat:Заметки"};
  for (const bool signed_in : {true, false}) {
    if (!signed_in) fx.update([](ChatPreview& view, ViewContext&) { view.online->session.reset(); });
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.rail_items = stored;
      view.pinned_items.assign(stored.rbegin(), stored.rend());
    });
    const ChatPreview& view = fx.read();
    // What the entries' written keys give: the first chat, else the first community.
    std::vector<RailEntry> expected;
    for (const std::string& key : stored) {
      std::optional<RailEntry> entry;
      for (std::size_t at = view.communities.size(); at-- > 0;) {
        if (pins::item_pin_key(view, true, at) == key) entry = RailEntry{at, true, key};
      }
      for (std::size_t at = view.chats.size(); at-- > 0;) {
        if (pins::item_pin_key(view, false, at) == key) entry = RailEntry{at, false, key};
      }
      if (entry) expected.push_back(*entry);
    }
    EXPECT_EQ(pins::rail_entries(view), expected) << "signed in: " << signed_in;
    // Pinned in reverse: the list leads with the entries in the pinned keys' order.
    std::vector<std::string> leading;
    for (const ListedItem& item : pins::chat_list_items(view, ""))
      leading.push_back(pins::item_pin_key(view, item.community, item.index));
    std::vector<std::string> by_rank;
    for (const std::string& key : view.pinned_items) {
      if (std::ranges::find(by_rank, key) != by_rank.end()) continue;
      for (const std::string& written : leading) {
        if (written == key) by_rank.push_back(written);
      }
    }
    leading.resize(std::min(leading.size(), by_rank.size()));
    EXPECT_EQ(leading, by_rank) << "signed in: " << signed_in;
  }
}

TEST(MoveItemKey, PermutesOnlyTheShownSlots) {
  struct Case {
    std::vector<std::string> list;
    std::vector<std::string> shown;
    std::string key;
    std::size_t target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"a", "x", "b", "c"}, {"a", "b", "c"}, "c", 0, {"c", "x", "a", "b"}},
      {{"a", "b", "c"}, {"a", "b", "c"}, "a", 99, {"b", "c", "a"}},
      {{"a", "b", "c"}, {"a", "b", "c"}, "z", 0, {"a", "b", "c"}},
      {{"a", "b", "c"}, {}, "a", 1, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"a", "b", "c"}, "b", 1, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = c.list;
    move_item_key(list, c.shown, c.key, c.target);
    EXPECT_EQ(list, c.expected) << c.key << " to " << c.target;
  }
}

TEST(DropRowAt, TheFirstRowEndingBelowThePointer) {
  const std::vector<std::optional<quirn::Bounds>> rows = {
      quirn::Bounds{{0, 0}, {100, 50}}, std::nullopt, quirn::Bounds{{0, 50}, {100, 50}}};
  EXPECT_EQ(drop_row_at(rows, 0, 10), 0u);
  EXPECT_EQ(drop_row_at(rows, 0, 60), 2u);
  EXPECT_EQ(drop_row_at(rows, 0, 120), 3u);
  EXPECT_EQ(drop_row_at(rows, -40, 20), 2u);
}

TEST(RailEntries, ResolveStoredKeysSkippingWhatTheListsLeaveOut) {
  SignedIn fx;
  const protocol::Uuid own = fx.own();
  CommunityEntry hidden;
  hidden.name = "Скрытый";
  hidden.hidden = true;
  CommunityEntry shown;
  shown.name = "Открытый";
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.chats.clear();
    view.chats.push_back(direct_chat("Пётр", own, k_peer));
    ChatEntry blocked = direct_chat("Блок", own, k_other);
    blocked.direct->status = ConversationStatus::BlockedByYou;
    view.chats.push_back(std::move(blocked));
    ChatEntry room = chat_titled("Комната");
    room.room = RoomLink{0, 0};
    view.chats.push_back(std::move(room));
    view.communities = {hidden, shown};
    view.rail_items = {"local-guild:Открытый", "dm:" + k_other.to_string(), "local-chat:Комната",
                       "local-guild:Скрытый", "dm:" + k_peer.to_string(), "gone"};
  });
  const std::vector<RailEntry> expected = {{1, true, "local-guild:Открытый"}, {0, false, "dm:" + k_peer.to_string()}};
  EXPECT_EQ(pins::rail_entries(fx.read()), expected);
  // The unresolved keys stay stored.
  EXPECT_EQ(fx.read().rail_items.size(), 6u);
}

TEST(ChatListItems, PinnedFirstAndPanelItemsHiddenUnlessPinnedOrSearched) {
  SignedIn fx;
  fx.update([](ChatPreview& view, ViewContext&) {
    view.chats.clear();
    for (const char* title : {"Анна", "Борис", "Вера", "Глеб"}) view.chats.push_back(chat_titled(title));
    view.pinned_items = {"local-chat:Вера", "local-chat:Борис", "local-chat:Удалённый"};
    view.rail_items = {"local-chat:Анна", "local-chat:Борис"};
  });
  auto order = [&](std::string_view query) {
    std::vector<std::size_t> chats;
    for (const ListedItem& item : pins::chat_list_items(fx.read(), query)) chats.push_back(item.index);
    return chats;
  };
  // Without preferences the panel's items are kept out, but a pinned one stays.
  EXPECT_EQ(order(""), (std::vector<std::size_t>{2, 1, 3}));
  EXPECT_EQ(pins::visible_pinned_keys(fx.read(), ""),
            (std::vector<std::string>{"local-chat:Вера", "local-chat:Борис"}));
  // A search lists panel items too.
  EXPECT_EQ(order("а"), (std::vector<std::size_t>{2, 0}));

  // With the setting off in the account's preferences every item shows.
  auto sender = preferences_block();
  sender.modify([](Preferences& p) { p.general.hide_rail_items_in_chat_list = false; });
  fx.update([&](ChatPreview& view, ViewContext&) { view.shared_preferences.emplace(sender); });
  EXPECT_EQ(order(""), (std::vector<std::size_t>{2, 1, 0, 3}));
  // The first shown item unpinned: no pinned keys.
  fx.update([](ChatPreview& view, ViewContext&) { view.pinned_items.clear(); });
  EXPECT_TRUE(pins::visible_pinned_keys(fx.read(), "").empty());
}

TEST(PublishPinnedItems, CopiesBothListsOnlineAndNothingWithoutPreferences) {
  SignedIn fx;
  auto sender = preferences_block();
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.pinned_items = {"fav"};
    view.rail_items = {"local-chat:Заметки"};
    pins::publish_pinned_items(view);  // no shared preferences yet: nothing
    view.shared_preferences.emplace(sender);
  });
  EXPECT_TRUE(sender.get().pinned_items.empty());
  fx.update([](ChatPreview& view, ViewContext&) { pins::publish_pinned_items(view); });
  EXPECT_EQ(sender.get().pinned_items, (std::vector<std::string>{"fav"}));
  EXPECT_EQ(sender.get().rail_items, (std::vector<std::string>{"local-chat:Заметки"}));
}

TEST(MutePeer, StoresTheEndAndDropsExpiredMutes) {
  SignedIn fx;
  auto sender = preferences_block();
  sender.modify([](Preferences& p) { p.muted_peers[k_other] = PeerMute::until(1); });
  fx.update([&](ChatPreview& view, ViewContext&) {
    // 12:00 UTC on the view's clock.
    view.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'508'800)), "UTC");
    view.shared_preferences.emplace(sender);
    pins::mute_peer(view, k_peer, PeerMute::until(mute_end_ms(1'797'508'800'000, 1)));
  });
  const Preferences stored = sender.get();
  ASSERT_EQ(stored.muted_peers.size(), 1u);
  // 12:00 UTC plus an hour is 13:00 UTC.
  EXPECT_EQ(stored.muted_peers.at(k_peer), PeerMute::until(1'797'512'400'000));
  EXPECT_TRUE(notification_banner::is_peer_muted(fx.read(), k_peer));
  fx.update([](ChatPreview& view, ViewContext&) { pins::mute_peer(view, k_peer, std::nullopt); });
  EXPECT_TRUE(sender.get().muted_peers.empty());
  EXPECT_FALSE(notification_banner::is_peer_muted(fx.read(), k_peer));
}

}  // namespace pin_lists_test
}  // namespace veska::desktop::chat_preview
