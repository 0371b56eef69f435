// The invitation contacts, the invite picker's community and the outgoing
// attachments of a send.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"

namespace veska::desktop::chat_preview::chat_rules {
// Named, not anonymous: the test program is built in unity batches.
namespace list_filters_test {

// Drives three walks over small hand-built lists: invitation contacts, invite communities and
// outgoing attachments. A walk object keeps its place between calls, so each call of its next
// function gives the following match and then none once the list is used up. Records get their ids
// from small numbers through id(), which lets an expectation name a record by its number. The
// lists mix entries that must be skipped with those that must be found.
protocol::Uuid id(int n) {
  // The text takes 36 characters and a terminating zero. The number is padded to twelve digits in
  // the last group, so id(31) ends in 000000000031.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return protocol::Uuid::parse(text).value();
}

const protocol::Uuid k_own = id(1);

ChatEntry direct(std::string title, protocol::Uuid first, protocol::Uuid second, std::int64_t activity = 10) {
  ChatEntry entry;
  entry.title = std::move(title);
  entry.direct.emplace();
  entry.direct->first_member = first;
  entry.direct->second_member = second;
  // The size counts bytes, not letters: "Мария" has five letters of two bytes each and gets
  // "user10", while "Иван" gets "user8". It is read from entry.title because the parameter has
  // been moved from.
  entry.direct->username = "user" + std::to_string(entry.title.size());
  entry.direct->last_activity_ms = activity;
  return entry;
}

// Runs one walk to its end and keeps the titles in the order found, so the expectations also fix
// the order.
std::vector<std::string> contacts(const std::vector<ChatEntry>& chats, std::string query) {
  InviteContactWalk walk{chats, k_own, std::move(query)};
  std::vector<std::string> out;
  while (const auto found = next_invite_contact(walk)) out.push_back(found->entry->title);
  return out;
}

// Each entry that must be skipped fails for a reason of its own: a chat with oneself, a chat
// between two others, no activity, favourites, read-only, or no direct part at all.
TEST(InviteContacts, OnlyWritableActivePeersMatchingTheQuery) {
  std::vector<ChatEntry> chats;
  chats.push_back(direct("Иван", k_own, id(2)));
  chats.push_back(direct("Сам с собой", k_own, k_own));
  chats.push_back(direct("Чужой разговор", id(3), id(4)));
  // An activity time of 0 marks a chat without messages; the helper's default of 10 keeps the
  // other chats clear of this rule.
  chats.push_back(direct("Без переписки", id(5), k_own, 0));
  chats.push_back(direct("Избранное", k_own, id(6)));
  chats.back().favourites = true;
  chats.push_back(direct("Только чтение", k_own, id(7)));
  chats.back().may_write = false;
  chats.push_back(ChatEntry{});  // a room or local chat
  chats.back().title = "общий";
  chats.push_back(direct("Мария", id(8), k_own));

  EXPECT_EQ(contacts(chats, ""), (std::vector<std::string>{"Иван", "Мария"}));
  // The lower-case query finds the capitalised title, so letter case is ignored for Cyrillic as
  // well.
  EXPECT_EQ(contacts(chats, "ив"), (std::vector<std::string>{"Иван"}));
  // The whole query has to occur: "иван" alone would match, but the added surname does not.
  EXPECT_TRUE(contacts(chats, "иван петров").empty());
  // The user name is searched too.
  EXPECT_EQ(contacts(chats, "user10"), (std::vector<std::string>{"Мария"}));
  InviteContactWalk walk{chats, k_own, ""};
  // The own account is the first member in one chat and the second in the other; the peer is
  // whichever member is not k_own.
  EXPECT_EQ(next_invite_contact(walk)->peer, id(2));
  EXPECT_EQ(next_invite_contact(walk)->peer, id(8));
}

TEST(InviteCommunity, OnlyTheKeysShownCommunityWhereTheUserMayInvite) {
  client_core::session::AccountKey key;
  key.account_id = k_own;
  key.installation_id = id(9);
  key.base_url = "https://chat.example.invalid/";
  CommunityEntry entry;
  entry.server_key = key;
  entry.community_id = id(20);
  // The unchanged entry is one that must be found, so a case that expects none fails through its
  // own change alone.
  entry.own_role = GuildRole::Admin;
  struct Case {
    const char* name;
    // Alters either the entry or the key asked for. The lambdas capture nothing, which is what
    // lets them convert to this plain function pointer.
    void (*change)(CommunityEntry&, client_core::session::AccountKey&);
    bool found;
  };
  const Case cases[] = {
      {"administrator", [](CommunityEntry&, client_core::session::AccountKey&) {}, true},
      {"owner", [](CommunityEntry& e, client_core::session::AccountKey&) { e.own_role = GuildRole::Owner; }, true},
      {"member", [](CommunityEntry& e, client_core::session::AccountKey&) { e.own_role = GuildRole::Member; }, false},
      {"member with open invites",
       [](CommunityEntry& e, client_core::session::AccountKey&) {
         e.own_role = GuildRole::Member;
         e.members_may_invite = true;
       },
       true},
      {"hidden", [](CommunityEntry& e, client_core::session::AccountKey&) { e.hidden = true; }, false},
      {"local", [](CommunityEntry& e, client_core::session::AccountKey&) { e.server_key.reset(); }, false},
      {"another server",
       [](CommunityEntry&, client_core::session::AccountKey& k) { k.base_url = "https://other.invalid/"; }, false},
      {"another installation", [](CommunityEntry&, client_core::session::AccountKey& k) { k.installation_id = id(10); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case keep one change from leaking into the next.
    CommunityEntry changed = entry;
    client_core::session::AccountKey asked = key;
    c.change(changed, asked);
    // The default entry in front has no matching key or id, so the walk must step over it before
    // it reaches the match.
    const std::vector<CommunityEntry> list{CommunityEntry{}, changed};
    InviteCommunityWalk walk{list, asked, id(20)};
    const auto found = next_invite_community(walk);
    ASSERT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(found->community_id, id(20));
    }
    // Holds after a hit and after a miss: no entry is returned twice.
    EXPECT_FALSE(next_invite_community(walk).has_value());
  }
}

AttachmentItem server_item(std::string name, bool picture) {
  client_core::dm::Attachment record;
  record.id = id(30);
  record.name = name;
  record.media_type = "image/gif";
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  // Set after from_attachment, so the argument decides both flags whatever was derived from the
  // record. Every item has the media type image/gif, even the one named clip.mp4.
  item.inline_media = picture;
  item.animated = picture;
  return item;
}

TEST(OutgoingAttachments, ServerRecordsWithTheirGifFlag) {
  // Has a client id but no server record, and is therefore passed over by the walk.
  AttachmentItem local;
  local.client_id = id(31);
  local.name = "local.png";
  AttachmentItem marked = server_item("clip.mp4", false);
  marked.role = AttachmentRole::SendAsGif;
  const std::vector<AttachmentItem> items{local, server_item("CAT.GIF", true), marked};
  for (const GifCatalog catalog : {GifCatalog::Absent, GifCatalog::Present}) {
    SCOPED_TRACE(catalog == GifCatalog::Present ? "catalog" : "no catalog");
    OutgoingAttachmentWalk walk{items, catalog};
    const auto first = next_outgoing_attachment(walk);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "CAT.GIF");
    EXPECT_EQ(first->id, id(30));
    EXPECT_TRUE(first->animated);
    // The picture is animated in both rounds, but it counts as a GIF only when the catalog is
    // present.
    EXPECT_EQ(first->gif, catalog == GifCatalog::Present);
    // Marked as GIF before: a GIF either way.
    EXPECT_TRUE(next_outgoing_attachment(walk)->gif);
    EXPECT_FALSE(next_outgoing_attachment(walk).has_value());
  }
  // Local files only: nothing goes out as it is.
  const std::vector<AttachmentItem> locals{local, local};
  OutgoingAttachmentWalk walk{locals, GifCatalog::Present};
  EXPECT_FALSE(next_outgoing_attachment(walk).has_value());
}

}  // namespace list_filters_test
}  // namespace veska::desktop::chat_preview::chat_rules
