// Whether the user may still see a chat's message where the viewer, the
// library and the downloads ask: blocked conversations, messages deleted
// for the user, and a room's community and per-role rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../direct_client_support.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace viewer_gate_test {

using client_core::communities::GuildRole;

// An explicit view right decides before rank does: 1 lets a plain member into a private room, and
// 0 shuts out even the owner. With 2 the room's own setting counts, and a private room then opens
// only to owner and admin.
TEST(MessageGate, RoomRulesByTheUsersRole) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}, {.peer = 0}});
  struct Case {
    const char* what;
    GuildRole role;
    std::uint8_t view;
    bool is_private;
    bool visible;
  };
  const std::vector<Case> cases = {
      {"view right 1", GuildRole::Member, 1, true, true},
      {"view right 0", GuildRole::Owner, 0, false, false},
      {"default, open room", GuildRole::Member, 2, false, true},
      {"default, private room, owner", GuildRole::Owner, 2, true, true},
      {"default, private room, admin", GuildRole::Admin, 2, true, true},
      {"default, private room, moderator", GuildRole::Moderator, 2, true, false},
      {"default, private room, member", GuildRole::Member, 2, true, false},
  };
  for (const Case& c : cases) {
    // The state is built and checked inside one update call, so each check sees exactly the
    // community its case describes.
    client.update([&](ChatPreview& v, ViewContext&) {
      CommunityEntry local;  // the local example's: the member marked as self has the role
      MemberEntry self;
      self.account = "вы";
      self.is_self = true;
      self.role = c.role;
      local.members = {self};
      RoomEntry room;
      // Room and chat refer to each other by index: this is position 1 in the chat list, and the
      // link set on that chat names community 0, room 0.
      room.chat_index = 1;
      room.is_private = c.is_private;
      // Only the right of the tested role is set; a lookup under another role would find the
      // default value instead.
      room.permissions[static_cast<std::size_t>(c.role)].view = c.view;
      local.rooms = {room};
      v.communities = {local};
      v.chats[1].room = RoomLink{0, 0};
      // The last argument is the message's number within the chat.
      EXPECT_EQ(media::viewer::can_post_in_chat(v, 1, 5), c.visible) << c.what;
    });
  }
}

TEST(MessageGate, CommunityRoomAndMessageStates) {
  testing::DirectService service;
  testing::DirectClient client(service, {{.peer = 1}, {.peer = 0}, {.peer = 2, .status = ConversationStatus::BlockedByYou}});
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; each works only on the
    // state it is given.
    void (*change)(ChatPreview&);
    std::size_t chat;
    bool visible;
  };
  // Links to room 3 or community 4 point past the lists and must give "not visible" instead of an
  // out-of-range access. Message 5 is the one asked about, so a mark on message 6 of the same chat
  // does not hide it.
  const std::vector<Case> cases = {
      {"a server room follows its record", [](ChatPreview&) {}, 1, true},
      {"a hidden community", [](ChatPreview& v) { v.communities[0].hidden = true; }, 1, false},
      {"a suspended community", [](ChatPreview& v) { v.communities[0].deletion_at = 1; }, 1, false},
      {"a removed room", [](ChatPreview& v) { v.communities[0].rooms[0].deleted = true; }, 1, false},
      {"no such room", [](ChatPreview& v) { v.chats[1].room = RoomLink{0, 3}; }, 1, false},
      {"no such community", [](ChatPreview& v) { v.chats[1].room = RoomLink{4, 0}; }, 1, false},
      {"deleted for the user", [](ChatPreview& v) { v.message_tools->message_marks.insert(MessageRef{0, 5}); }, 0, false},
      {"another message of the chat", [](ChatPreview& v) { v.message_tools->message_marks.insert(MessageRef{0, 6}); }, 0,
       true},
      {"blocked by the user", [](ChatPreview&) {}, 2, false},
      {"no such chat", [](ChatPreview&) {}, 9, false},
  };
  for (const Case& c : cases) {
    client.update([&](ChatPreview& v, ViewContext&) {
      CommunityEntry server;
      // Carrying the session's account key makes this a server community, unlike the local one in
      // the test above.
      server.server_key = v.online->session->account_key();
      RoomEntry room;
      room.chat_index = 1;
      room.server = RoomServer::Text;
      room.permissions[static_cast<std::size_t>(GuildRole::Member)].view = 0;  // only local rooms read these
      server.rooms = {room};
      v.communities = {server};
      v.chats[1].room = RoomLink{0, 0};
      // The client lives through all cases, so marks inserted by an earlier one must be cleared.
      v.message_tools->message_marks.clear();
      // Runs after the rebuild, so each case differs from a visible room by its own change only.
      c.change(v);
      EXPECT_EQ(media::viewer::can_post_in_chat(v, c.chat, 5), c.visible) << c.what;
    });
  }
}

}  // namespace viewer_gate_test
}  // namespace
}  // namespace veska::desktop::chat_preview
