// A community voice room on the interface against the loopback service: the
// join (muted while a voice message is recorded, never replacing a joined
// room), each published state applied (the join, leave and screen-share
// chimes, the first connection, the end text shown once), states of an
// earlier join dropped, a hostile member list, the calls just left, and a
// direct call taken while in the room.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/quirn/image.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"

namespace veska::desktop::chat_preview::room_call_test {  // Named: unity batches.

using namespace std::chrono_literals;
using calls::CallPhase;
using client_core::calls::Member;
using client_core::group_call::RoomStatus;
using client_core::group_call::RoomStatusValue;
using protocol::Uuid;

// Fixed ids make the equality checks below exact. k_room is the server room the fixture registers,
// k_call the call every built membership names, k_a to k_c are other people's accounts, and the
// two peer ids tell one person's connections apart.
const Uuid k_room = Uuid::parse("dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
const Uuid k_call = Uuid::parse("00000000-0000-4000-8000-0000000000cc").value();
const Uuid k_a = Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
const Uuid k_b = Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
const Uuid k_c = Uuid::parse("00000000-0000-4000-8000-00000000000c").value();
const Uuid k_peer1 = Uuid::parse("00000000-0000-4000-8000-0000000000f1").value();
const Uuid k_peer2 = Uuid::parse("00000000-0000-4000-8000-0000000000f2").value();

/// A signed-in client whose chat 1 is a voice room of a community the
/// session serves; the service holds every join unanswered, so only the
/// states the test publishes reach the room.
struct Room {
  // Members are destroyed in reverse order, so the client goes before the service it was built on.
  testing::DirectService service;
  testing::DirectClient client{service, {{.peer = 1}, {.peer = 0}}};
  // Taken by the service's handler around each push into held.
  std::mutex mutex;
  // Keeping the answers here, rather than dropping them in the handler, is what leaves each join
  // unanswered.
  std::vector<veska::testing::PendingAnswer> held;
  // Kind and level of each chime in the order played, until take_chimes empties it. The tests
  // expect 2 for someone joining and for the first connection, 3 for a leave, 4 for a share
  // starting and 5 for a share ending.
  std::vector<std::pair<std::uint8_t, float>> chimes;
  // Only the sending half of the channel is kept. The view is given this sender in the
  // constructor, so a later modify here changes the preferences the view reads.
  runtime::Watch<Preferences>::Sender preferences = runtime::Watch<Preferences>::channel(Preferences{}).first;

  Room() {
    // Catches requests that no route of the service answers. It captures this, so it must not run
    // once the fixture's members are being destroyed.
    service.server->handle_unrouted([this](const veska::testing::RecordedRequest&, veska::testing::PendingAnswer answer) {
      std::lock_guard lock(mutex);
      held.push_back(std::move(answer));
    });
    client.update([&](ChatPreview& view, ViewContext&) {
      // Chat and room point at each other: the chat carries the link {0, 0}, and the room entry
      // below carries chat_index 1. The community pushed here is the one the deletion test later
      // reaches as communities[0].
      view.chats[1].room = RoomLink{0, 0};
      CommunityEntry community;
      community.community_id = Uuid::parse("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
      // The community's key is the session's own account key, which ties the community to the
      // server this client is signed in to.
      community.server_key = view.online->session->account_key();
      RoomEntry room;
      room.server_room = k_room.to_string();
      room.chat_index = 1;
      room.voice = true;
      community.rooms.push_back(room);
      view.communities.push_back(std::move(community));
      view.shared_preferences.emplace(preferences);
      // Replaces the sound output with a recorder, so a test can compare the exact chimes and
      // their order.
      view.play_chime = [this](std::uint8_t kind, float level) { chimes.emplace_back(kind, level); };
      view.call_surface_state.emplace();
    });
    // A volume above the full 100 on purpose: each chime drained by take_chimes must still have
    // the level 1.0, not 1.5.
    preferences.modify([](Preferences& p) { p.notifications.volume = 150; });
  }
  // The destructor body runs before any member is destroyed, so the server stops while the mutex
  // and the list its handler uses still exist.
  ~Room() { service.server->stop(); }

  void join() {
    client.update([](ChatPreview& view, ViewContext& cx) { calls::join_voice_room(view, 1, cx); });
  }
  // Returns a reference into the live view, not a copy: a test that holds it sees the changes of
  // later updates. The constructor emplaced the state, so the dereference is valid.
  [[nodiscard]] const calls::CallSurfaceState& calls() const { return *client.read().call_surface_state; }
  [[nodiscard]] Uuid client_id() const { return calls().joined_room->client_id; }
  void apply(const RoomStatusValue& value, std::optional<Uuid> id = std::nullopt) {
    const Uuid joined = id.value_or(client_id());
    client.update([&](ChatPreview& view, ViewContext& cx) { calls::apply_room_state(view, joined, value, cx); });
  }
  // Drains the record, so each call returns only the chimes played since the last one. Tests also
  // call it just to discard the chimes of their setup. The level check sits here so that every
  // test that drains chimes covers it.
  std::vector<std::uint8_t> take_chimes() {
    std::vector<std::uint8_t> kinds;
    for (const auto& [kind, level] : chimes) {
      EXPECT_FLOAT_EQ(level, 1.0F) << "a volume of 150 plays at 100";
      kinds.push_back(kind);
    }
    chimes.clear();
    return kinds;
  }
};

// Builds a list entry with default audio state; tests that need a muted person set audio on the
// result.
Member member(const Uuid& account, std::uint16_t slot, std::optional<Uuid> peer = std::nullopt, bool sharing = false) {
  Member m;
  m.account = account;
  m.slot = slot;
  m.peer_id = peer;
  m.screen_sharing = sharing;
  return m;
}

// A published value with a membership, as a room with a call has. Connection 3 is what the tests
// expect to show as InCall, and 2 as Connecting. The membership always names k_call, so a room
// left after such a value is remembered under that call.
RoomStatusValue state_of(std::uint8_t connection, std::vector<Member> members) {
  RoomStatusValue value;
  value.membership = client_core::group_call::Membership{.key = {}, .call = k_call, .room = k_room, .capacity = 8,
                                                         .slot = 0, .screen = false, .elapsed_seconds = std::nullopt};
  value.status = connection;
  value.members = std::move(members);
  return value;
}

TEST(VoiceRoomJoin, RecordsTheRoomMutedWhileRecordingAndNeverReplacesAJoinedRoom) {
  for (const bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "while recording" : "not recording");
    Room fx;
    // Stored before the join, because the checks below look at what the join itself copied into
    // the room: the screen level limited to 200, and the person's level of 40 unchanged.
    fx.preferences.modify([](Preferences& p) {
      p.screen_audio_level = 250;
      p.peer_levels[k_a] = 40;
    });
    // Leaves traces of earlier use, an open share picker and an old status line, so that the
    // checks below prove the join clears them rather than finding them empty.
    fx.client.update([&](ChatPreview& view, ViewContext&) {
      view.call_surface_state->voice_recording = recording;
      view.call_surface_state->call_menu = calls::k_call_menu_share_picker;
      view.call_surface_state->status_text = "старое";
    });
    fx.join();
    const calls::CallSurfaceState& state = fx.calls();
    ASSERT_TRUE(state.joined_room.has_value());
    ASSERT_TRUE(state.call_view.has_value());
    EXPECT_TRUE(state.call_view->is_room());
    EXPECT_EQ(state.call_view->chat_index, 1U);
    EXPECT_EQ(state.call_view->phase, CallPhase::Connecting);
    // The muted and deafened flags exist twice, in the shown call and in the state shared with the
    // session. Both are checked, since a difference would show the user as muted while the session
    // is not, or the reverse.
    EXPECT_EQ(state.call_view->microphone_muted, recording);
    EXPECT_EQ(state.call_view->deafened, recording);
    EXPECT_EQ(state.call_view->saved_devices.has_value(), recording) << "the recording's end unmutes";
    EXPECT_EQ(state.call_menu, calls::k_call_menu_none) << "the open dialog closes";
    EXPECT_FALSE(state.status_text);
    const auto audio = state.joined_room->shared->audio();
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->muted, recording);
    EXPECT_EQ(audio->deafened, recording);
    EXPECT_EQ(state.joined_room->shared->screen_audio_level(), 200) << "a stored 250 applies as 200";
    EXPECT_EQ(state.joined_room->peer_levels.at(k_a), 40);
    // In the text form the first two groups and their dashes take 8 + 1 + 4 + 1 = 14 characters,
    // so index 14 is the first digit of the third group, which holds the UUID version.
    EXPECT_EQ(state.joined_room->client_id.to_string()[14], '4') << "a version-4 id";
    ASSERT_TRUE(fx.client.read().community_view->voice_session.has_value());

    // The session joins under the client id.
    const Uuid first = fx.client_id();
    // The request leaves asynchronously after the join returns, so the recorded requests can be
    // searched only once one has arrived.
    fx.client.wait_for([&](const ChatPreview&) { return fx.service.requests("POST", "/api/v1/rooms/") > 0; },
                       "the join request");
    // One request with the id in its body is enough; the others recorded by then, such as those of
    // the sign-in, need not carry it.
    bool keyed = false;
    for (const auto& request : fx.service.server->requests()) {
      keyed = keyed || request.body.find(first.to_string()) != std::string::npos;
    }
    EXPECT_TRUE(keyed);

    // Joins the same chat again while the room is held. The unchanged client id shows that the
    // first join was kept and not started afresh.
    fx.join();
    EXPECT_EQ(fx.client_id(), first) << "a joined room stays";
  }
}

TEST(VoiceRoomJoin, RunsOnTheOnlineEngineUnlessTheSurfaceHoldsItsOwn) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the surface's own engine" : "the online part's engine");
    Room fx;
    auto fake = std::make_shared<client_core::test::FakeRoomEngine>();
    // A plain pointer used only to compare addresses. The engine it points at is owned by the
    // fake's shared pointer or by the view's online part, and both outlive the check.
    const client_core::calls::VoiceRoomEngine* expected = nullptr;
    fx.client.update([&](ChatPreview& view, ViewContext&) {
      ASSERT_TRUE(view.online->room_engine) << "the online part always holds an engine";
      // Set before the join, since the join is when the room takes its engine; the surface's
      // engine then wins over the online one.
      if (own) view.call_surface_state->room_engine = fake;
      expected = own ? fake.get() : view.online->room_engine.get();
    });
    fx.join();
    ASSERT_TRUE(fx.calls().joined_room.has_value());
    // Compares identity, not equality: the room must run on that very engine object.
    EXPECT_EQ(&fx.calls().joined_room->shared->engine(), expected);
  }
}

TEST(VoiceRoomState, ChimesForJoinsLeavesTheFirstConnectionAndScreenShares) {
  Room fx;
  fx.join();
  const Uuid own = testing::own_account();
  struct Step {
    const char* what;
    std::uint8_t connection;
    std::vector<Member> members;
    std::vector<std::uint8_t> chimes;
  };
  // The user's own entry with only the audio changed, to show that a change to oneself is applied
  // to the list without a chime.
  Member own_muted = member(own, 0);
  own_muted.audio = client_core::calls::AudioState{.muted = true, .deafened = false};
  // The steps run in order on one room, so each expected chime comes from the difference to the
  // step before. People are matched by account: when k_c takes slot 1 from k_a, that is a join and
  // a leave, {2, 3}, though the slot stays occupied. A changed peer id on the same account is
  // neither. Chime 2 for the connection comes only once, so going from 3 to 2 and back to 3 is
  // silent.
  const std::vector<Step> steps = {
      {"the first list is nobody joining", 2, {member(own, 0), member(k_a, 1)}, {}},
      {"the first connection", 3, {member(own, 0), member(k_a, 1)}, {2}},
      {"connected again plays nothing", 3, {member(own, 0), member(k_a, 1)}, {}},
      {"someone joins", 3, {member(own, 0), member(k_a, 1), member(k_b, 2)}, {2}},
      {"a new peer id where none was is the same person", 3,
       {member(own, 0), member(k_a, 1, k_peer1), member(k_b, 2)}, {}},
      {"another peer id of the same account is too", 3, {member(own, 0), member(k_a, 1), member(k_b, 2, k_peer2)}, {}},
      {"only the own entry changing plays nothing", 3, {own_muted, member(k_a, 1), member(k_b, 2, k_peer2)}, {}},
      {"one leaves as another joins", 3, {own_muted, member(k_c, 1), member(k_b, 2, k_peer2)}, {2, 3}},
      {"a share starts", 3, {own_muted, member(k_c, 1, std::nullopt, true), member(k_b, 2, k_peer2)}, {4}},
      {"it stops", 3, {own_muted, member(k_c, 1), member(k_b, 2, k_peer2)}, {5}},
      {"reconnecting", 2, {own_muted, member(k_c, 1), member(k_b, 2, k_peer2)}, {}},
      {"connected after a reconnection plays nothing", 3, {own_muted, member(k_c, 1), member(k_b, 2, k_peer2)}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fx.apply(state_of(step.connection, step.members));
    EXPECT_EQ(fx.take_chimes(), step.chimes);
    // The phase follows the current connection and not whether the room was ever connected, so the
    // reconnecting step goes back to Connecting.
    EXPECT_EQ(fx.calls().call_view->phase, step.connection == 3 ? CallPhase::InCall : CallPhase::Connecting);
    EXPECT_EQ(fx.calls().joined_room->state.members, step.members);
    EXPECT_EQ(fx.client.read().community_view->voice_session->connected, step.connection == 3);
  }

  // Without loaded preferences the share chime stays silent.
  fx.client.update([](ChatPreview& view, ViewContext&) { view.shared_preferences.reset(); });
  // The same change from not sharing to sharing played 4 in the steps above; here only the
  // preferences are missing.
  fx.apply(state_of(3, {own_muted, member(k_c, 1, std::nullopt, true), member(k_b, 2, k_peer2)}));
  EXPECT_TRUE(fx.take_chimes().empty());
}

TEST(VoiceRoomState, AnEndTextEndsTheRoomOnceAndChimesOnlyAfterAConnection) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "never connected");
    Room fx;
    fx.join();
    // Copied now, because the joined room that holds the id is gone once the end text is applied.
    const Uuid id = fx.client_id();
    // This plays the connection chime, which the next line discards so that only the end's chimes
    // are compared.
    if (connected) fx.apply(state_of(3, {member(testing::own_account(), 0)}));
    (void)fx.take_chimes();
    RoomStatusValue end;
    // Only a connected room gets a membership in its end value. Without one there is no call id to
    // remember, so the recent call falls back to the client id of the join.
    if (connected) end.membership = state_of(3, {}).membership;
    end.end_text = "Соединение с голосовым каналом завершено.";
    fx.apply(end, id);
    EXPECT_EQ(fx.take_chimes(), connected ? std::vector<std::uint8_t>{3} : std::vector<std::uint8_t>{});
    const calls::CallSurfaceState& state = fx.calls();
    EXPECT_FALSE(state.joined_room);
    EXPECT_FALSE(state.call_view) << "no call shown";
    EXPECT_FALSE(fx.client.read().community_view->voice_session);
    EXPECT_EQ(state.status_text, end.end_text);
    ASSERT_EQ(state.recent_calls.count(k_room), 1U);
    EXPECT_EQ(state.recent_calls.at(k_room).call, connected ? k_call : id) << "without a call, the client id";

    // The same end again, or any later value of that join, finds no room.
    fx.client.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->status_text.reset(); });
    fx.apply(end, id);
    fx.apply(state_of(3, {}), id);
    EXPECT_FALSE(fx.calls().status_text) << "the end text shows once";
    EXPECT_TRUE(fx.take_chimes().empty());
  }
}

TEST(VoiceRoomState, TheLoopAppliesTheNewestValueAndDropsAnEarlierJoinsValues) {
  Room fx;
  fx.join();
  // Remembered to show at the end that the values of another join left this one in place.
  const Uuid id = fx.client_id();
  // Two values published before the loop runs: only the newer is applied.
  std::shared_ptr<RoomStatus> status = fx.calls().joined_room->status;
  // Publishes through the room's own status object, the way a session would, instead of calling
  // apply_room_state directly, so this covers the loop that passes values on to the view.
  status->update(RoomStatus::Publish::Always,
                 [](RoomStatusValue& v) { v = state_of(2, {member(testing::own_account(), 0), member(k_a, 1)}); });
  status->update(RoomStatus::Publish::Always, [](RoomStatusValue& v) { v = state_of(3, {member(testing::own_account(), 0)}); });
  // The loop runs on its own time. connected_once becomes true only through the second value,
  // since the first has connection 2, so the wait cannot end on the older list.
  fx.client.wait_for([](const ChatPreview& v) { return v.call_surface_state->joined_room->connected_once; },
                     "the newest state");
  // One member, not two: the list with k_a was the older value.
  EXPECT_EQ(fx.calls().joined_room->state.members.size(), 1U);
  EXPECT_EQ(fx.take_chimes(), std::vector<std::uint8_t>{2});

  // A value carrying another join's id changes nothing.
  const Uuid earlier = Uuid::parse("00000000-0000-4000-8000-0000000000e1").value();
  // Under the current id this would end the room and show its text; under the earlier id it must
  // do neither.
  RoomStatusValue end;
  end.end_text = "Голосовой канал недоступен.";
  fx.apply(end, earlier);
  // Under the current id this would add k_b and play a join chime.
  fx.apply(state_of(3, {member(testing::own_account(), 0), member(k_b, 1)}), earlier);
  EXPECT_EQ(fx.client_id(), id);
  EXPECT_EQ(fx.calls().joined_room->state.members.size(), 1U);
  EXPECT_FALSE(fx.calls().status_text);
  EXPECT_TRUE(fx.take_chimes().empty());
}

TEST(VoiceRoomState, AHostileListOf300MembersIsCutToTheRoomsLargestSize) {
  Room fx;
  fx.join();
  std::vector<Member> members;
  for (std::uint16_t n = 0; n < 300; ++n) {
    // Accounts are numbered 100 to 399, so no two entries are the same person, and slots run to
    // 299. Only the last entry shares its screen, which puts the sharer beyond the cut.
    members.push_back(member(Uuid::parse(testing::person_id(100 + n)).value(), n, std::nullopt, n == 299));
  }
  fx.apply(state_of(3, members));
  ASSERT_EQ(fx.calls().joined_room->state.members.size(), calls::k_most_room_members);
  // The peers shown come from the same cut list, so both counts must agree.
  EXPECT_EQ(fx.client.read().community_view->voice_session->peers.size(), calls::k_most_room_members);
  for (const auto& peer : fx.client.read().community_view->voice_session->peers) {
    EXPECT_EQ(peer.quality, 0U) << "a slot past the quality table reads no code";
  }
  EXPECT_EQ(fx.take_chimes(), std::vector<std::uint8_t>{2}) << "only the connection; the cut sharer plays nothing";
}

TEST(VoiceRoomState, TheRoomsSpeakingSetRingsEachUnmutedSlotItNamesAndTheOwnFlagTheUser) {
  struct Case {
    const char* what;
    std::uint16_t slot;
    std::uint16_t bit;  ///< the slot bit the room reports
    bool muted;
    bool speaks;
  };
  // The set is made of 64-bit words, so slot 64 is bit 0 of the second word and slot 255 is bit 63
  // of the fourth. Slot 256 + 7 = 263 lies outside, yet its low eight bits are 7: a lookup that
  // dropped the high bits would find bit 7 set and wrongly show the person as speaking.
  const Case cases[] = {
      {"the first slot", 0, 0, false, true},
      {"the last slot of the first word", 63, 63, false, true},
      {"the first slot of the second word", 64, 64, false, true},
      {"the last slot", 255, 255, false, true},
      {"another slot's bit", 5, 6, false, false},
      {"a slot past the set, its low bits set", 256 + 7, 7, false, false},
      {"a muted speaker", 9, 9, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Room fx;
    fx.join();
    // The slot is set from the case straight after, so the 0 here is only a placeholder.
    Member speaker = member(k_a, 0);
    speaker.slot = c.slot;
    speaker.audio = client_core::calls::AudioState{c.muted, false};
    // The user sits in slot 1, a bit that no case reports, so the own flag can only come from
    // self_speaking.
    RoomStatusValue value = state_of(3, {member(testing::own_account(), 1), speaker});
    // Word index and bit within it: for bit 255, 255 / 64 = 3 and 255 % 64 = 63. The constant is
    // widened to 64 bits first, since shifting a plain int that far is undefined.
    value.live.speaking[c.bit / 64] |= std::uint64_t{1} << (c.bit % 64);
    value.live.self_speaking = true;
    fx.apply(value);
    std::vector<calls::VoicePeer> peers;
    bool own = false;
    fx.client.update([&](ChatPreview& view, ViewContext&) {
      peers = calls::voice_room_peers(view);
      own = view.community_view->voice_session->own_speaking;
    });
    // One peer although the list has two members: the user is left out of the peers.
    ASSERT_EQ(peers.size(), 1U);
    EXPECT_EQ(peers[0].speaking, c.speaks);
    EXPECT_TRUE(own) << "the room's own flag is the user's";
  }
}

TEST(VoiceRoomState, AChangedListHandsTheMediaEachPersonsLevelByTheirSlot) {
  Room fx;
  // Stored before the join, which copies the levels into the room.
  fx.preferences.modify([](Preferences& p) {
    p.peer_levels[k_a] = 40;
    p.peer_levels[k_b] = 250;
  });
  fx.join();
  auto log = std::make_shared<client_core::test::FakeRoomLog>();
  // The media slot belongs to the joined room, so the fake can be put in only after the join, and
  // it must be there before the first list for its log to be complete.
  fx.client.update([&](ChatPreview& view, ViewContext&) {
    *view.call_surface_state->joined_room->shared->media() = std::make_unique<client_core::test::FakeRoom>(log);
  });
  const Uuid own = testing::own_account();
  fx.apply(state_of(3, {member(own, 0), member(k_a, 1), member(k_b, 2)}));
  fx.apply(state_of(3, {member(own, 0), member(k_a, 1), member(k_b, 2)}));
  // Between the second and third list k_b moves from slot 2 to slot 1, k_a moves from 1 to 5, and
  // slot 2 becomes empty. Levels kept by slot would now go to the wrong person.
  fx.apply(state_of(3, {member(own, 0), member(k_b, 1), member(k_a, 5)}));
  // The fake's log carries its own mutex, held here for all the reads below.
  std::lock_guard lock(log->mutex);
  // The log is indexed by hand-over and then by slot. Three lists were applied, but the second
  // equals the first, so entry 1 belongs to the third list.
  ASSERT_EQ(log->peer_levels.size(), 2U) << "an unchanged list hands nothing";
  EXPECT_EQ(log->peer_levels[0][0], 100) << "no level of its own";
  EXPECT_EQ(log->peer_levels[0][1], 40);
  EXPECT_EQ(log->peer_levels[0][2], 200) << "a stored 250 plays at 200";
  EXPECT_EQ(log->peer_levels[1][1], 200) << "the levels follow the people to their new slots";
  EXPECT_EQ(log->peer_levels[1][5], 40);
  // An emptied slot goes back to 100, so whoever takes it next does not inherit k_b's 200.
  EXPECT_EQ(log->peer_levels[1][2], 100);
}

TEST(VoiceRoomLeave, LeavingClosesTheSessionAndRemembersTheCall) {
  Room fx;
  fx.join();
  fx.apply(state_of(3, {member(testing::own_account(), 0)}));
  // Holds a reference of its own, because leaving destroys the joined room and the closed flag
  // must still be readable afterwards.
  const std::shared_ptr<client_core::group_call::RoomShared> shared = fx.calls().joined_room->shared;
  bool left = false;
  fx.client.update([&](ChatPreview& view, ViewContext& cx) { left = calls::leave_voice_room(view, cx); });
  EXPECT_TRUE(left);
  EXPECT_TRUE(shared->closed) << "the session sees it is over";
  EXPECT_FALSE(fx.calls().joined_room);
  ASSERT_EQ(fx.calls().recent_calls.count(k_room), 1U);
  // The remembered id is the call from the membership, as the room had one when it was left.
  EXPECT_EQ(fx.calls().recent_calls.at(k_room).call, k_call);
  // A new join is possible at once.
  fx.join();
  EXPECT_TRUE(fx.calls().joined_room.has_value());
}

// The community of the joined room is being deleted: the room is left as
// hanging up leaves it (session closed, remembered, the leave chime) and
// the call surface no longer shows it.
TEST(VoiceRoomLeave, ACommunityBeingDeletedLeavesItsJoinedRoom) {
  Room fx;
  fx.join();
  // Gives the room a membership and a first connection, so that leaving has a call to remember and
  // a leave chime to play.
  fx.apply(state_of(3, {member(testing::own_account(), 0)}));
  (void)fx.take_chimes();
  const std::shared_ptr<client_core::group_call::RoomShared> shared = fx.calls().joined_room->shared;
  ASSERT_TRUE(fx.calls().call_view);
  fx.client.update([](ChatPreview& view, ViewContext& cx) {
    // Setting the time alone does nothing to the room; the call on the next line is what acts on
    // the community's new state.
    view.communities[0].deletion_at = 1'797'498'300'000;
    communities::apply_community_state(view, 0, cx);
  });
  EXPECT_TRUE(shared->closed);
  EXPECT_FALSE(fx.calls().joined_room);
  EXPECT_FALSE(fx.client.read().community_view->voice_session);
  EXPECT_FALSE(fx.calls().call_view) << "no call shown";
  ASSERT_EQ(fx.calls().recent_calls.count(k_room), 1U);
  EXPECT_EQ(fx.calls().recent_calls.at(k_room).call, k_call);
  EXPECT_EQ(fx.take_chimes(), std::vector<std::uint8_t>{3});
}

// A direct call rings while the user is in a voice room: the ringing leaves
// the room as it is; taking the call leaves the room with its leave chime
// and opens the caller's chat with the call.
TEST(VoiceRoomLeave, ATakenDirectCallLeavesTheRoomAndOpensTheCallersChat) {
  using client_core::calls::CallState;
  Room fx;
  fx.join();
  fx.apply(state_of(3, {member(testing::own_account(), 0)}));
  // Kept so that the closed flag can be read after the room itself is gone.
  const std::shared_ptr<client_core::group_call::RoomShared> room = fx.calls().joined_room->shared;
  const auto shared = std::make_shared<client_core::calls::CallShared>(
      std::make_shared<client_core::test::FakeVoiceCallEngine>());
  const Uuid call = Uuid::parse("00000000-0000-4000-8000-0000000000d1").value();
  // Both snapshots carry the same call id and the same caller, k_a, and differ only in state, so
  // the second is the ringing call being taken and not a new one.
  const auto apply_call = [&](CallState state) {
    client_core::calls::CallSnapshot snapshot;
    snapshot.call = client_core::calls::CallDescriptor{call, k_a, "anna", std::string("Анна"), state};
    fx.client.update([&](ChatPreview& view, ViewContext& cx) {
      // Created on the first snapshot only. Accepting must continue on the same direct call and
      // the same shared object, which the last check of this test reads.
      if (!view.call_surface_state->direct_call) view.call_surface_state->direct_call.emplace().shared = shared;
      calls::apply_call_snapshot(view, std::move(snapshot), view.online->session_epoch, nullptr, cx);
    });
  };
  apply_call(CallState::Ringing);
  ASSERT_TRUE(fx.calls().joined_room.has_value()) << "a ringing call leaves the room as it is";
  EXPECT_TRUE(fx.calls().call_view->is_room());
  // The ringing call is held beside the room: it has its slot while the shown call is still the
  // room.
  EXPECT_TRUE(fx.calls().direct_call->slot.has_value());
  (void)fx.take_chimes();

  apply_call(CallState::Accepted);
  EXPECT_FALSE(fx.calls().joined_room);
  EXPECT_TRUE(room->closed) << "the room's session sees it is over";
  EXPECT_EQ(fx.take_chimes(), std::vector<std::uint8_t>{3}) << "the room's leave chime";
  ASSERT_TRUE(fx.calls().call_view.has_value());
  EXPECT_EQ(fx.calls().call_view->kind, calls::k_call_kind_direct);
  // Read from the shown call and not fixed in advance, because accepting decides which chat is
  // opened.
  const std::size_t chat = fx.calls().call_view->chat_index;
  EXPECT_EQ(fx.client.read().selected_chat, chat);
  ASSERT_TRUE(fx.client.read().chats.at(chat).direct.has_value());
  const auto& direct = *fx.client.read().chats.at(chat).direct;
  // The caller may be stored as either member of the direct chat, so both are tried.
  EXPECT_TRUE(direct.first_member == k_a || direct.second_member == k_a) << "the caller's chat";
  EXPECT_FALSE(fx.client.read().community_view->voice_session);
  // The session side must agree with the view on which call is running.
  EXPECT_TRUE(shared->is_current_call(call));
}

TEST(RoomScreenUpdate, KeepsPicturesOnlyWhileWantedSetsAFailureOnceAndChimesForTheOwnShare) {
  Room fx;
  fx.join();
  const Uuid id = fx.client_id();
  const auto picture = [] {
    // A 2 by 2 picture at four bytes per pixel needs 2 * 2 * 4 = 16 bytes. Only its presence
    // matters to the checks, not what it shows.
    return std::make_shared<const quirn::ImageSource>(*calls::frame_to_image(std::vector<std::uint8_t>(16, 1), 2, 2));
  };
  using Kind = client_core::calls::ShareStatus::Kind;
  struct Step {
    const char* what;
    Kind status;
    const char* failure;
    bool wanted;
    bool with_pictures;
    bool preview_kept;
    bool remote_kept;
    std::vector<std::uint8_t> chimes;
    const char* notice;
  };
  // Steps build on each other in one room. While starting, a preview of the own share is dropped
  // though it is wanted, but the remote picture is kept. Live without pictures keeps the earlier
  // ones; not wanted drops both even though the value brings new ones, and plays nothing because
  // the share is still live. Chime 5 comes with the change from Live to Idle, so the failure that
  // follows Idle adds no second one.
  const Step steps[] = {
      {"starting", Kind::Starting, "", true, true, false, true, {}, nullptr},
      {"live with pictures", Kind::Live, "", true, true, true, true, {4}, nullptr},
      {"live without new pictures keeps them", Kind::Live, "", true, false, true, true, {}, nullptr},
      {"not wanted any more", Kind::Live, "", false, true, false, false, {}, nullptr},
      {"idle", Kind::Idle, "", true, false, false, false, {5}, nullptr},
      {"failed", Kind::Failed, "Демонстрация прервана", true, false, false, false, {}, "Демонстрация прервана"},
      {"failed again with the same text", Kind::Failed, "Демонстрация прервана", true, false, false, false, {}, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    calls::RoomScreenState value;
    value.own_status = client_core::calls::ShareStatus{step.status, step.failure};
    // The value says what was wanted when it was made, and the room's wants below say what is
    // wanted now. The steps change both together.
    value.own_preview_wanted = step.wanted ? 1 : 0;
    value.remote_wanted = step.wanted ? 1 : 0;
    value.remote_present = 1;
    if (step.with_pictures) {
      value.own_preview = picture();
      value.remote = picture();
    }
    bool applied = false;
    fx.client.update([&](ChatPreview& view, ViewContext& cx) {
      // Cleared before each step, so a notice found afterwards was set by this step; that is how
      // the repeated failure is seen to add none.
      view.call_surface_state->status_text.reset();
      view.call_surface_state->joined_room->screen.wants->own_preview = step.wanted;
      view.call_surface_state->joined_room->screen.wants->remote_screen = step.wanted;
      applied = calls::apply_room_screen_state(view, id, value, cx);
    });
    EXPECT_TRUE(applied);
    const calls::RemoteScreenView& screen = fx.calls().joined_room->screen;
    EXPECT_EQ(screen.own_preview != nullptr, step.preview_kept);
    EXPECT_EQ(screen.remote_image != nullptr, step.remote_kept);
    EXPECT_EQ(fx.take_chimes(), step.chimes);
    EXPECT_EQ(fx.calls().status_text, step.notice ? std::optional<std::string>(step.notice) : std::nullopt);
  }
  // The failure's notice stays until a share starts again.
  for (const Kind next : {Kind::Idle, Kind::Starting}) {
    calls::RoomScreenState value;
    value.own_status = client_core::calls::ShareStatus{next, ""};
    fx.client.update([&](ChatPreview& view, ViewContext& cx) {
      view.call_surface_state->status_text = "Демонстрация прервана";
      (void)calls::apply_room_screen_state(view, id, value, cx);
    });
    EXPECT_EQ(fx.calls().status_text.has_value(), next == Kind::Idle) << static_cast<int>(next);
    // Fails again so that the next round also starts from a failure, not from the status just
    // applied.
    value.own_status = client_core::calls::ShareStatus{Kind::Failed, "Демонстрация прервана"};
    fx.client.update([&](ChatPreview& view, ViewContext& cx) { (void)calls::apply_room_screen_state(view, id, value, cx); });
  }
  // Starts as true, so the false checked below can only come from the call.
  bool stale = true;
  fx.client.update([&](ChatPreview& view, ViewContext& cx) {
    stale = calls::apply_room_screen_state(view, Uuid::parse("00000000-0000-4000-8000-0000000000e1").value(),
                                           calls::RoomScreenState{}, cx);
  });
  EXPECT_FALSE(stale) << "another join's value is dropped";
}

TEST(RecentCalls, KeepALeftCallTwelveSecondsForTheRail) {
  Room fx;
  // The times are passed in, so the test covers twelve seconds without waiting for them.
  const quirn::Instant t0{std::chrono::seconds(1000)};
  const Uuid other_room = Uuid::parse("00000000-0000-4000-8000-0000000000d2").value();
  const Uuid newer_call = Uuid::parse("00000000-0000-4000-8000-0000000000c9").value();
  fx.client.update([&](ChatPreview& view, ViewContext&) {
    calls::remember_recent_call(view, k_room, k_call, t0);
    // One second younger than the first entry, so that a later purge can remove one and keep the
    // other.
    calls::remember_recent_call(view, other_room, k_call, t0 + 1s);
    struct Case {
      const char* what;
      quirn::Duration after;
      Uuid listed;
      bool ended;
    };
    // The limit is exclusive: 11.9 s still counts as just left, exactly 12 s does not. A listing
    // with an empty id cannot be told apart from the left call and counts as it, while a different
    // id means a new call that must not be hidden as ended.
    const Case cases[] = {
        {"11.9 s later the same call", 11900ms, k_call, true},
        {"a listing without a call id", 5s, Uuid{}, true},
        {"another call in the room", 5s, newer_call, false},
        {"12 s later", 12s, k_call, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(calls::recently_left_call(view, k_room, c.listed, t0 + c.after), c.ended);
    }
    // Recording again purges what is 12 s old, keeps what is younger, and
    // replaces the room's entry.
    calls::remember_recent_call(view, k_room, newer_call, t0 + 12s);
    // A reference to the map itself, so the last check sees the purge made by the next call.
    const auto& recent = view.call_surface_state->recent_calls;
    EXPECT_EQ(recent.size(), 2U) << "the 11 s old entry survives";
    EXPECT_EQ(recent.at(k_room).call, newer_call);
    // One second later the other room's entry, recorded at t0 + 1 s, reaches 12 s as well.
    calls::remember_recent_call(view, k_room, newer_call, t0 + 13s);
    EXPECT_EQ(recent.count(other_room), 0U) << "12 s old: purged";
  });
}

}  // namespace veska::desktop::chat_preview::room_call_test
