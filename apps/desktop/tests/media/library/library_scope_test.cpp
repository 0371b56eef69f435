// The chats a library scope covers and whether it may still be shown, over
// a signed-in view with direct chats and server and local communities.

#include "veska/desktop/chat_preview/media/library/library_scope.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../direct_client_support.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace library_scope_test {

RoomEntry room(std::size_t chat, bool server) {
  RoomEntry out;
  out.chat_index = chat;
  out.server = server ? RoomServer::Text : RoomServer::Local;
  if (server) out.server_room = "room-" + std::to_string(chat);
  return out;
}

TEST(LibraryScope, ChatsAndAccessByScope) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1},
                                         {.peer = 2, .status = ConversationStatus::BlockedByYou},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0},
                                         {.peer = 0}});
  client.update([](ChatPreview& v, ViewContext&) {
    CommunityEntry server;
    server.server_key = v.online->session->account_key();
    server.community_id = protocol::Uuid::parse("00000000-0000-4000-8000-000000000050").value();
    server.rooms = {room(2, true), room(3, true), room(4, true)};
    server.rooms[1].server = RoomServer::Voice;
    server.rooms[1].voice = true;
    server.rooms[2].deleted = true;
    CommunityEntry local;  // the local example's: per-role rules, the user a plain member
    local.rooms = {room(5, false), room(6, false)};
    local.rooms[0].is_private = true;  // default view right: owners and admins only
    local.rooms[1].is_private = true;
    local.rooms[1].permissions[static_cast<std::size_t>(k_role_member)].view = 1;
    CommunityEntry hidden = server;
    hidden.hidden = true;
    v.communities = {server, local, hidden};
  });
  struct Case {
    LibraryScope scope;
    std::vector<std::size_t> chats;
    bool accessible;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0}, {}, false},          // blocked conversation
      {{1, 0, 0}, {2}, true},          // voice and deleted rooms left out
      {{2, 0, 1}, {}, true},           // a voice room lists nothing but may show
      {{2, 0, 2}, {}, false},          // deleted room
      {{2, 0, 7}, {}, false},          // no such room
      {{1, 1, 0}, {6}, true},          // local rooms by their view right
      {{2, 1, 0}, {}, false},
      {{1, 2, 0}, {}, false},          // hidden community
      {{1, 9, 0}, {}, false},          // no such community
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.scope.kind) + "/" + std::to_string(c.scope.index) + "/" +
                             std::to_string(c.scope.sub_index);
    EXPECT_EQ(library_scope_chats(client.read(), c.scope), c.chats) << name;
    EXPECT_EQ(library_scope_accessible(client.read(), c.scope), c.accessible) << name;
  }
  // A conversation is shown only while the peer panel shows it.
  EXPECT_EQ(library_scope_chats(client.read(), {0, 0, 0}), (std::vector<std::size_t>{0}));
  EXPECT_FALSE(library_scope_accessible(client.read(), {0, 0, 0}));
  client.update([](ChatPreview& v, ViewContext&) { v.message_tools->peer_panel.emplace().chat = 0; });
  EXPECT_TRUE(library_scope_accessible(client.read(), {0, 0, 0}));
  EXPECT_FALSE(library_scope_accessible(client.read(), {0, 2, 0}));
  // A server community whose deletion is scheduled covers nothing.
  client.update([](ChatPreview& v, ViewContext&) { v.communities[0].deletion_at = 1; });
  EXPECT_TRUE(library_scope_chats(client.read(), {1, 0, 0}).empty());
  EXPECT_FALSE(library_scope_accessible(client.read(), {1, 0, 0}));
}

TEST(LibraryScope, LoadedHistoryAsTheLibraryReadsIt) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}});
  client.update([](ChatPreview& v, ViewContext&) {
    ChatMessage first;
    first.id = 1;
    first.created_at_ms = 1000;
    first.text = "смотри https://a.example";
    ChatMessage second = first;
    second.id = 2;
    second.created_at_ms = 2000;
    second.text = "вложения";
    v.chats[0].messages = {first, second};
    LoadedMessage loaded;
    AttachmentItem photo;
    photo.name = "cat.jpg";
    photo.inline_media = true;
    AttachmentItem file;
    file.name = "report.pdf";
    AttachmentItem voice;
    voice.name = "voice.ogg";
    voice.role = AttachmentRole::VoiceMessage;
    loaded.first_attachment = photo;
    loaded.more_attachments = {file, voice};
    v.message_tools->loaded_messages[{0, 2}] = loaded;
  });
  const Counts counts = loaded_scope_counts(client.read(), {0});
  EXPECT_EQ(counts.photos, 1U);
  EXPECT_EQ(counts.files, 1U);
  EXPECT_EQ(counts.links, 1U);
  EXPECT_EQ(counts.audio, 1U);
  EXPECT_EQ(counts.voices, 1U);
  std::vector<MediaLibraryItem> items;
  gather_local_items(items, LibraryKind::Files, 0, loaded_library_messages(client.read(), 0), {}, "");
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].message, 2U);
  EXPECT_EQ(items[0].time_ms, 2000);
  EXPECT_EQ(std::get<MediaLibraryItem::Attachment>(items[0].content).index, 1U);
  EXPECT_TRUE(loaded_library_messages(client.read(), 5).empty());
}

}  // namespace library_scope_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::library
