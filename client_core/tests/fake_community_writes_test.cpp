// The kit's community management writes driven by the client's own
// changes: what a change stores is what the next listing and details load
// answer, and a scripted status stops a write before it is done.

#include "veska/testing/fake_chat_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/community_lists.hpp"
#include "veska/client_core/communities/membership_operations.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace fake_community_writes_test {

using namespace communities;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;

// The result is unwrapped without a check, so the text has to be a well-formed UUID; every caller
// here passes a literal or the account id.
Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

// These ids are deliberately reused in other roles by the refusal cases, where k_room stands for a
// community nobody created and k_voice for an unknown room and an unknown category.
const std::string k_guild = "c0000000-0000-4000-8000-000000000001";
const std::string k_room = "c0000000-0000-4000-8000-000000000002";
const std::string k_voice = "c0000000-0000-4000-8000-000000000003";
const std::string k_category = "c0000000-0000-4000-8000-000000000004";

// Runs real client calls against a fake chat service on the fixture's loopback server. Tests
// change state through change(), then read it back either through the client with details() or
// directly from chats, so both sides of a write can be compared.
class FakeCommunityWrites : public LoopbackFixture {
 protected:
  // The server is dereferenced here, so the base class must have created it in its constructor;
  // SetUp() would come too late.
  FakeCommunityWrites() : chats(*server, std::string(k_account)) {}

  std::expected<AdminOutcome, ClientError> change(AdminChange change) {
    return run(apply_admin_change(api, session(), std::move(change)));
  }

  // A failed load is recorded as a test failure but still returns an empty community, so callers
  // go on. They assert sizes before they index into the result.
  LoadedCommunity details(const std::string& id) {
    auto loaded = run(fetch_community_details(api, session(), uid(id)));
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded.value_or(LoadedCommunity{});
  }

  // The id is fixed, so two calls with the same name build the same request; this is what lets a
  // test repeat a creation.
  static CreateCommunity creation(std::string name) {
    return CreateCommunity{uid(k_guild), true, std::move(name), "", std::nullopt, std::nullopt};
  }

  // The room always belongs to k_guild. Without a category the layout carries no category id,
  // which places the room outside every category.
  static CreateRoom room_creation(const std::string& id, RoomKind kind, std::optional<std::string> category,
                                  std::optional<std::uint16_t> limit) {
    RoomLayout layout{.category_id = category ? std::optional(uid(*category)) : std::nullopt, .voice_limit = limit,
                      .position = std::nullopt};
    RoomConfiguration settings{.name = "общий", .topic = "", .is_private = false, .read_only = false,
                               .block_voice_messages = std::nullopt};
    return CreateRoom{uid(k_guild), uid(id), kind, layout, settings};
  }

  // As a member of the derived class it is destroyed before the base's server, which it was
  // constructed from.
  FakeChatService chats;
};

TEST_F(FakeCommunityWrites, EveryWriteIsWhatTheNextLoadAnswers) {
  auto made = change(creation("Мой сервер"));
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(made->kind, AdminOutcome::Kind::CommunityCreated);
  EXPECT_TRUE(made->guild->is_public);
  // Asking again with the same id is the same creation, not a second one.
  ASSERT_TRUE(change(creation("Мой сервер")));
  ASSERT_TRUE(run(upload_avatar(api, session(), uid(k_guild), std::string("jpeg-bytes"))));
  EXPECT_EQ(chats.community_avatar(k_guild), std::optional<std::string>("jpeg-bytes"));

  const auto renamed = change(UpdateCommunity{uid(k_guild), "Наш сервер", "о нас", std::nullopt, true});
  ASSERT_TRUE(renamed) << renamed.error().text();
  auto listed = run(list_communities(api, session()));
  ASSERT_TRUE(listed) << listed.error().text();
  // Two creations were sent with one id, so a single entry shows that the repeat added nothing.
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ(listed->front().profile.name, "Наш сервер");
  EXPECT_EQ(listed->front().profile.description, "о нас");
  EXPECT_EQ(listed->front().role, GuildRole::Owner);
  // The avatar was uploaded before the rename, so this also checks that an update leaves it in
  // place.
  EXPECT_TRUE(listed->front().avatar_id.has_value());

  // The category comes first because both rooms name it in their layout.
  ASSERT_TRUE(change(CreateCategory{uid(k_guild), uid(k_category), "Проекты", std::nullopt}));
  ASSERT_TRUE(change(room_creation(k_room, RoomKind::Text, k_category, std::nullopt)));
  ASSERT_TRUE(change(room_creation(k_voice, RoomKind::Voice, k_category, 5)));
  ASSERT_TRUE(change(RenameCategory{uid(k_guild), uid(k_category), "Идеи"}));
  LoadedCommunity loaded = details(k_guild);
  ASSERT_EQ(loaded.categories.size(), 1U);
  EXPECT_EQ(loaded.categories[0].name, "Идеи");
  // The index checks below rely on creation order: the text room is at 0 and the voice room, with
  // its limit of 5, at 1.
  ASSERT_EQ(loaded.rooms.size(), 2U);
  EXPECT_EQ(loaded.rooms[1].kind, RoomKind::Voice);
  EXPECT_EQ(loaded.rooms[1].layout.voice_limit, std::optional<std::uint16_t>(5));
  EXPECT_EQ(loaded.rooms[0].layout.category_id, std::optional(uid(k_category)));
  // The member list is optional, so its presence is tested before its size. The creator is the
  // only member.
  ASSERT_TRUE(loaded.members && loaded.members->size() == 1U);
  EXPECT_EQ(loaded.members->front().role, GuildRole::Owner);

  // The room's settings with a layout move it out of the category.
  RoomConfiguration settings{.name = "голос", .topic = "", .is_private = true, .read_only = false,
                             .block_voice_messages = std::nullopt};
  ASSERT_TRUE(change(UpdateRoom{uid(k_voice), settings, RoomLayout{}}));
  // The voice room was moved out just before, while k_room still names this category when it is
  // deleted. Removing k_room next leaves 2 - 1 = 1 room.
  ASSERT_TRUE(change(DeleteCategory{uid(k_guild), uid(k_category)}));
  ASSERT_TRUE(change(DeleteRoom{uid(k_room)}));
  loaded = details(k_guild);
  EXPECT_TRUE(loaded.categories.empty());
  ASSERT_EQ(loaded.rooms.size(), 1U);
  EXPECT_EQ(loaded.rooms[0].configuration.name, "голос");
  EXPECT_TRUE(loaded.rooms[0].configuration.is_private);
  EXPECT_FALSE(loaded.rooms[0].layout.category_id.has_value());
  EXPECT_EQ(chats.community_rooms(k_guild).size(), 1U);

  ASSERT_TRUE(change(RemoveMember{uid(k_guild), uid(k_account)}));
  EXPECT_TRUE(chats.listed_communities().empty());
}

TEST_F(FakeCommunityWrites, ARefusedWriteStoresNothing) {
  struct Case {
    std::string_view name;
    std::optional<Route> scripted;  ///< none: the target itself is unknown
    // Serves both as the status to script, if a route is given, and as the status the client must
    // report.
    int status;
    AdminChange change;
  };
  // The cases share one service and nothing is reset between them, so a write that slipped through
  // would also show up in the cases after it.
  const Case cases[] = {
      {"a scripted 403 on a creation", Route::CommunityCreate, 403, creation("Второй")},
      {"a scripted 409 on a room", Route::RoomCreate, 409, room_creation(k_room, RoomKind::Text, {}, {})},
      {"a scripted 404 on a category", Route::CategoryCreate, 404,
       CreateCategory{uid(k_guild), uid(k_category), "Проекты", std::nullopt}},
      {"a scripted 401 on leaving", Route::Leave, 401, RemoveMember{uid(k_guild), uid(k_account)}},
      {"a rename of an unlisted community", std::nullopt, 404,
       UpdateCommunity{uid(k_room), "x", "", std::nullopt, std::nullopt}},
      {"a room of an unlisted community", std::nullopt, 404,
       CreateRoom{uid(k_room), uid(k_voice), RoomKind::Text, RoomLayout{}, room_creation(k_voice, {}, {}, {}).settings}},
      {"an unknown room removed", std::nullopt, 404, DeleteRoom{uid(k_voice)}},
      {"an unknown category removed", std::nullopt, 404, DeleteCategory{uid(k_guild), uid(k_voice)}},
  };
  // Seeded directly rather than through a client write, so the first scripted failure meets the
  // first case's own request.
  chats.put_community({.id = k_guild, .name = "Первый", .role = "owner"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without a route script nothing; their 404 has to come from the service's own lookup of
    // the target.
    if (c.scripted) chats.fail_community(*c.scripted, {.kind = ChatFault::Kind::Status, .status = c.status});
    const auto refused = change(c.change);
    // Ends the whole test on an accepted write, since reading error() below needs a refusal.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status_code(), c.status) << refused.error().text();
    ASSERT_EQ(chats.listed_communities().size(), 1U);
    EXPECT_EQ(chats.listed_communities()[0].name, "Первый");
    EXPECT_TRUE(chats.community_rooms(k_guild).empty());
    EXPECT_TRUE(chats.categories(k_guild).empty());
  }
  // The script is used up: the same write now goes through.
  EXPECT_TRUE(change(room_creation(k_room, RoomKind::Text, {}, {})));
  // The room id is the one refused with 409 above, so the refusal did not reserve it either.
  EXPECT_EQ(chats.community_rooms(k_guild).size(), 1U);
}

TEST_F(FakeCommunityWrites, MemberChangesAndIssuedCodesAreWhatTheNextLoadAnswers) {
  const std::string anna = "a0000000-0000-4000-8000-000000000001";
  const std::string boris = "a0000000-0000-4000-8000-000000000002";
  chats.put_community({.id = k_guild, .name = "Первый", .role = "owner", .members = 3});
  chats.set_members(k_guild, {{.account_id = std::string(k_account), .display_name = "Я", .role = "owner"},
                              {.account_id = anna, .display_name = "Анна"},
                              {.account_id = boris, .display_name = "Борис"}});
  // Loads the details anew on each call, so it sees the latest write. An account that isn't listed
  // and an absent member list both give nullopt.
  const auto role_of = [&](const std::string& account) -> std::optional<GuildRole> {
    const LoadedCommunity loaded = details(k_guild);
    for (const auto& member : loaded.members.value_or(std::vector<Member>{})) {
      if (member.account_id == uid(account)) return member.role;
    }
    return std::nullopt;
  };

  ASSERT_TRUE(change(SetMemberRole{uid(k_guild), uid(anna), GuildRole::Moderator}));
  EXPECT_EQ(role_of(anna), GuildRole::Moderator);
  // The owner keeps the role; nobody is made an owner.
  EXPECT_EQ(change(SetMemberRole{uid(k_guild), uid(k_account), GuildRole::Member}).error().status_code(), 403);
  EXPECT_FALSE(change(SetMemberRole{uid(k_guild), uid(anna), GuildRole::Owner}));
  // Checked after both refusals: neither the attempt to demote the owner nor the one to appoint a
  // second changed this role.
  EXPECT_EQ(role_of(std::string(k_account)), GuildRole::Owner);

  ASSERT_TRUE(change(SetBan{uid(k_guild), uid(boris), true}));
  ASSERT_TRUE(change(SetBan{uid(k_guild), uid(boris), true}));
  // A ban also ends the membership.
  EXPECT_FALSE(role_of(boris).has_value());
  auto bans = run(list_bans(api, session(), uid(k_guild)));
  ASSERT_TRUE(bans) << bans.error().text();
  ASSERT_EQ(bans->size(), 1U) << "banned twice is listed once";
  // Boris is no longer a member by now, so the ban entry has to supply the name itself.
  EXPECT_EQ(bans->front().display_name, std::optional<std::string>("Борис"));
  ASSERT_TRUE(change(SetBan{uid(k_guild), uid(boris), false}));
  EXPECT_TRUE(chats.community_bans(k_guild).empty());
  ASSERT_TRUE(change(RemoveMember{uid(k_guild), uid(anna)}));
  EXPECT_FALSE(role_of(anna).has_value());
  // Of three members, Boris was banned and Anna removed, which leaves the owner. Lifting the ban
  // did not bring Boris back.
  EXPECT_EQ(chats.community_members(k_guild).size(), 1U);

  // A code issued for two uses joins twice, then is used up.
  const auto issued = change(CreateInvitation{uid(k_guild), uid(k_room), 2, 168, std::nullopt, std::nullopt});
  ASSERT_TRUE(issued) << issued.error().text();
  // The joining account is the owner, already a member, yet each join still counts as a use of the
  // code.
  EXPECT_TRUE(run(join_by_invitation(api, session(), issued->code)));
  EXPECT_TRUE(run(join_by_invitation(api, session(), issued->code)));
  const auto third = run(join_by_invitation(api, session(), issued->code));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().status_code(), 410);
  ASSERT_EQ(chats.community_invitations(k_guild).size(), 1U);
  // The refused third join is not counted, and the used-up code stays listed.
  EXPECT_EQ(chats.community_invitations(k_guild)[0].uses, 2);
}

}  // namespace fake_community_writes_test
}  // namespace
}  // namespace veska::client_core::test
