// Starting, running and leaving calls: the call model's begin rule, the
// voice-room check, the local example's simulated progression, the
// controls' hide delay, the device switches' chimes, the direct-call
// command channel, leaving a room and the screen pumps' wanted flags.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "calls/call_support.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::call_entry_test {  // Named: unity batches.

using namespace std::chrono_literals;
using calls::CallPhase;
using calls::CallSurfaceState;
using client_core::calls::CallCommand;
using client_core::calls::CallCommandChannel;

// A fixed moment well away from zero, so that a start time left at its default can't pass for a
// recorded one.
constexpr quirn::Instant k_now{std::chrono::seconds(100)};

TEST(CallModel, BeginRecordsANewCallShowsTheSameOneAgainOrAsksToSwitch) {
  CallSurfaceState state;
  // The level is stored before the call begins because `begin_call` copies it into the new call's
  // `peer_level`.
  state.chat_volumes[4] = 150;
  ASSERT_TRUE(state.begin_call(4, calls::k_call_kind_room, k_now));
  EXPECT_EQ(state.call_view->phase, CallPhase::Connecting);
  EXPECT_EQ(state.call_started_at, k_now);
  EXPECT_EQ(state.call_view->peer_level, 150);
  // The generation counts recorded calls. It stays at 1 in the cases below, which shows that
  // neither showing the call again nor asking to switch replaces it.
  EXPECT_EQ(state.call_view_generation, 1U);

  struct Case {
    const char* what;
    std::uint64_t chat;
    std::uint8_t kind;
    std::uint8_t menu;
  };
  // Identity goes by the chat number alone: chat 4 runs as a room, and asking for it as a direct
  // call still just shows it again. For another chat the requested kind picks which confirmation
  // is opened.
  const Case cases[] = {
      {"the same chat while hidden is shown again", 4, calls::k_call_kind_direct, calls::k_call_menu_none},
      {"another chat's direct call asks to switch", 7, calls::k_call_kind_direct, calls::k_call_menu_switch_call},
      {"another room asks to switch channels", 9, calls::k_call_kind_room, calls::k_call_menu_switch_room},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are put back before each request, since the previous case may have shown the
    // call or opened a menu.
    state.call_hidden = true;
    state.call_menu = calls::k_call_menu_none;
    EXPECT_FALSE(state.begin_call(c.chat, c.kind, k_now));
    EXPECT_EQ(state.call_hidden, c.chat != 4);
    EXPECT_EQ(state.call_menu, c.menu);
    // The payload keeps the requested chat so that the confirmation knows where to switch; it has
    // no meaning while no menu is open.
    if (c.chat != 4) {
      EXPECT_EQ(state.call_menu_payload, c.chat);
    }
    EXPECT_EQ(state.call_view->chat_index, 4U) << "the running call stays";
    EXPECT_EQ(state.call_view_generation, 1U);
  }

  // A call recorded during a voice-message recording starts silent, its
  // switches held.
  CallSurfaceState recording;
  // The flag has to be set before the call is shown, because the switches are chosen at the moment
  // the call is recorded.
  recording.voice_recording = true;
  recording.show_direct_call(2, CallPhase::Incoming);
  EXPECT_TRUE(recording.call_view->microphone_muted);
  EXPECT_TRUE(recording.call_view->deafened);
  // A present value, even with both switches on, marks them as held and is what they return to
  // later. An empty one means that nothing is held.
  EXPECT_EQ(recording.call_view->saved_devices, calls::SavedDevices{});
  EXPECT_EQ(recording.call_view->phase, CallPhase::Incoming);
  // An incoming call that is still ringing has no start time, unlike a call recorded by
  // `begin_call`.
  EXPECT_FALSE(recording.call_started_at);
}

/// The local example on the test clock, with its chats and communities.
struct Example {
  // The platform is built on this clock and the app on that platform, so the order of these
  // members matters. Advancing the clock is what makes the view's timers due.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<ChatPreview> view;
  std::vector<std::pair<std::uint8_t, float>> chimes;

  // The chime callback captures `this`, so an Example must not be copied or moved after it is
  // built.
  Example() {
    view = app->new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      ChatPreview preview = ChatPreview::new_view(args, cx);
      preview.play_chime = [this](std::uint8_t kind, float level) { chimes.emplace_back(kind, level); };
      return preview;
    });
  }
  template <class F>
  void act(F&& fn) {
    // Work queued by the update is run before returning, so a test can read the view straight
    // away. Timers that need the clock to move stay pending.
    app->update_entity(view, std::forward<F>(fn));
    platform->run_until_idle();
  }
  // Advancing alone makes timers due; the second step runs what they queued.
  void wait(quirn::Duration duration) {
    clock->advance(duration);
    platform->run_until_idle();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  [[nodiscard]] const CallSurfaceState& calls() const { return *read().call_surface_state; }
  // An empty result means no call at all, which tests compare against to tell a call that ended
  // from one that changed phase.
  [[nodiscard]] std::optional<CallPhase> phase() const {
    const auto& call = calls().call_view;
    return call ? std::optional(call->phase) : std::nullopt;
  }
  /// The chat of the first voice room of community `community`.
  [[nodiscard]] std::size_t voice_chat(std::size_t community = 0) const {
    // The first voice room wins. Without one the result is 0, which is also a valid chat index, so
    // the helper relies on the example's data holding a voice room.
    for (const RoomEntry& room : read().communities[community].rooms) {
      if (room.voice) return room.chat_index;
    }
    return 0;
  }
  [[nodiscard]] std::size_t direct_chat() const {
    // Favourites have no room either and would pass for a conversation, so they are left out by
    // their own flag.
    for (std::size_t n = 0; n < read().chats.size(); ++n) {
      if (!read().chats[n].room && !read().chats[n].favourites) return n;
    }
    return 0;
  }
  void start(std::size_t chat, std::uint8_t kind) {
    act([&](ChatPreview& v, ViewContext& cx) { calls::start_voice_for_chat(v, chat, kind, cx); });
  }
};

TEST(VoiceRoomCheck, DecidesWhichRoomRowsStartVoice) {
  // This instance supplies just the chat index. Each case builds a new Example from the same data,
  // where that index names the same room.
  Example fx;
  const std::size_t voice = fx.voice_chat();
  // `spoil` is a plain function pointer, so the lambdas in the table can't capture and get all
  // they change as arguments.
  struct Case {
    const char* what;
    void (*spoil)(ChatPreview&, RoomEntry&, CommunityEntry&);
    bool callable;
  };
  // A role's view rule has three values here: 0 denies, 1 allows and 2 is unset. Unset falls back
  // to whether the room is private, which shuts out a member but not the owner; an explicit 1 lets
  // a member into a private room.
  const Case cases[] = {
      {"a visible voice room", [](ChatPreview&, RoomEntry&, CommunityEntry&) {}, true},
      {"a text room", [](ChatPreview&, RoomEntry& r, CommunityEntry&) { r.voice = false; }, false},
      {"a hidden community", [](ChatPreview&, RoomEntry&, CommunityEntry& c) { c.hidden = true; }, false},
      {"denied to members", [](ChatPreview&, RoomEntry& r, CommunityEntry&) { r.member_view_denied = true; }, false},
      {"the role's view rule off",
       [](ChatPreview&, RoomEntry& r, CommunityEntry& c) {
         // The rule is written for the role the user has in this community, because a rule for
         // some other role would not affect the result.
         r.permissions[static_cast<std::size_t>(effective_own_role(c))].view = 0;
       },
       false},
      {"rule unset, not private",
       [](ChatPreview&, RoomEntry& r, CommunityEntry& c) {
         r.permissions[static_cast<std::size_t>(effective_own_role(c))].view = 2;
       },
       true},
      {"rule unset, private, a member",
       [](ChatPreview&, RoomEntry& r, CommunityEntry& c) {
         // The own role is set to member first. As the owner, the user would pass the private
         // check and the case would show nothing about members.
         for (MemberEntry& m : c.members) {
           if (m.is_self) m.role = k_role_member;
         }
         r.permissions[static_cast<std::size_t>(k_role_member)].view = 2;
         r.is_private = true;
       },
       false},
      {"rule unset, private, the owner",
       [](ChatPreview&, RoomEntry& r, CommunityEntry& c) {
         for (MemberEntry& m : c.members) {
           if (m.is_self) m.role = GuildRole::Owner;
         }
         r.permissions[0].view = 2;
         r.is_private = true;
       },
       true},
      {"rule 1, private, a member",
       [](ChatPreview&, RoomEntry& r, CommunityEntry& c) {
         for (MemberEntry& m : c.members) {
           if (m.is_self) m.role = k_role_member;
         }
         r.permissions[static_cast<std::size_t>(k_role_member)].view = 1;
         r.is_private = true;
       },
       true},
      {"a server community being closed",
       [](ChatPreview&, RoomEntry&, CommunityEntry& c) {
         // Both fields are set, as the row is about a community with a server key that has a
         // deletion time.
         c.server_key.emplace();
         c.deletion_at = 1;
       },
       false},
      {"outside the chat list", [](ChatPreview& v, RoomEntry&, CommunityEntry&) { v.chats.resize(0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Example each;
    each.act([&](ChatPreview& v, ViewContext&) {
      // The link is copied out of the chat entry because the last case empties the chat list,
      // after which a reference into it would be invalid. The community and room live in another
      // container and survive that.
      const RoomLink link = *v.chats[voice].room;
      CommunityEntry& community = v.communities[link.community];
      c.spoil(v, community.rooms[link.room], community);
      EXPECT_EQ(calls::voice_room_callable(v, voice), c.callable);
    });
  }
}

TEST(ExampleCall, ADirectCallRingsSixSecondsARoomConnectsInAMomentANewerCallCancels) {
  Example fx;
  const std::size_t direct = fx.direct_chat();
  // A call hung up while ringing: the next one rings its own six seconds,
  // past the moment the first one's timer was due.
  fx.start(direct, calls::k_call_kind_direct);
  // The first call would be answered at 6 s and is hung up at 3 s. The second starts at 3 s and is
  // due at 9 s, so the wait of 5999 ms passes the first deadline and stops 1 ms before the second.
  fx.wait(3s);
  fx.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  fx.start(direct, calls::k_call_kind_direct);
  EXPECT_EQ(fx.read().selected_chat, direct);
  EXPECT_EQ(fx.phase(), CallPhase::Outgoing);
  fx.wait(5999ms);
  EXPECT_EQ(fx.phase(), CallPhase::Outgoing);
  fx.wait(1ms);
  EXPECT_EQ(fx.phase(), CallPhase::InCall) << "«Разговор» after 6 s";

  // Hung up and called again: the first call's timer never reaches the new one.
  fx.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  // Hanging up removes the call at once in the local example; there is no closing phase to wait
  // for.
  EXPECT_FALSE(fx.phase());
  const std::size_t voice = fx.voice_chat();
  // This goes through the chat list's row and not through `start`, so it also covers that clicking
  // a voice room both selects and joins it.
  fx.act([&](ChatPreview& v, ViewContext& cx) { calls::open_chat_row(v, voice, cx); });
  EXPECT_EQ(fx.phase(), CallPhase::Connecting) << "the room row joins";
  EXPECT_EQ(fx.read().selected_chat, voice);
  // A room takes 650 ms to connect. Checking at 649 ms and again 1 ms later pins the delay
  // exactly.
  fx.wait(649ms);
  EXPECT_EQ(fx.phase(), CallPhase::Connecting);
  fx.wait(1ms);
  EXPECT_EQ(fx.phase(), CallPhase::InCall);

  // Another chat while the room runs: the switch confirmation, nothing else.
  fx.start(direct, calls::k_call_kind_direct);
  EXPECT_EQ(fx.calls().call_menu, calls::k_call_menu_switch_call);
  // The payload names the chat that was asked for, while the call itself still belongs to the room
  // until the switch is confirmed.
  EXPECT_EQ(fx.calls().call_menu_payload, direct);
  EXPECT_EQ(fx.calls().call_view->chat_index, voice);
  // The list is not cleared anywhere in this test, so this covers every start, connection and
  // hang-up above.
  EXPECT_TRUE(fx.chimes.empty());
}

// A chat the list would not open starts no example call: a voice room
// deleted in the management panel (the switch confirmation may still name
// it) stays silent, while the same room before the deletion connects.
TEST(ExampleCall, OnlyAChatThatOpensStartsOne) {
  // The listed room is the control: it shows that the silence of the deleted one comes from the
  // deletion and not from the way the call is started.
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "listed");
    Example fx;
    const std::size_t voice = fx.voice_chat();
    if (deleted) {
      fx.act([&](ChatPreview& v, ViewContext& cx) {
        // The link is copied before the removal, which changes the very entries it was read from.
        const RoomLink link = *v.chats[voice].room;
        communities::remove_community_room(v, link.community, link.room, communities::RoomGone::Yes, cx);
      });
    }
    fx.start(voice, calls::k_call_kind_room);
    // Neither a call nor a changed selection may result for the deleted room, so a request that
    // opens nothing leaves the view where it was.
    EXPECT_EQ(fx.phase(), deleted ? std::nullopt : std::optional(CallPhase::Connecting));
    EXPECT_EQ(fx.read().selected_chat == voice, !deleted);
  }
}

TEST(CallControls, HideTwoAndAHalfSecondsAfterThePointerStopsUnlessAMenuIsOpen) {
  Example fx;
  fx.start(fx.direct_chat(), calls::k_call_kind_direct);
  // The example's direct call is answered after 6 s, so the controls are tested in a running call.
  fx.wait(6s);
  auto reveal = [&] { fx.act([](ChatPreview& v, ViewContext& cx) { calls::reveal_call_controls(v, cx); }); };
  // The field is written directly, which leaves the counter at 0. The reveal that follows is then
  // the first counted change.
  fx.act([](ChatPreview& v, ViewContext&) { v.call_surface_state->controls_visible = false; });
  reveal();
  EXPECT_TRUE(fx.calls().controls_visible);
  // The counter goes up when the visibility changes, not on each pointer movement; the repeated
  // reveal below leaves it at 1.
  EXPECT_EQ(fx.calls().controls_visibility_counter, 1U);
  fx.wait(2000ms);
  reveal();  // restarts the countdown without a change
  EXPECT_EQ(fx.calls().controls_visibility_counter, 1U);
  // The second reveal came 2 s after the first and moved the deadline from 2.5 s to 4.5 s. This
  // wait ends at 4.499 s, long after the first deadline.
  fx.wait(2499ms);
  EXPECT_TRUE(fx.calls().controls_visible);
  fx.wait(1ms);
  EXPECT_FALSE(fx.calls().controls_visible);
  EXPECT_EQ(fx.calls().controls_visibility_counter, 2U);

  reveal();
  // The menu opens after the countdown has begun, so the timer itself has to look at the menu when
  // it fires.
  fx.act([](ChatPreview& v, ViewContext&) { v.call_surface_state->call_menu = calls::k_call_menu_share_picker; });
  fx.wait(3s);
  EXPECT_TRUE(fx.calls().controls_visible) << "an open menu keeps them";
  fx.act([](ChatPreview& v, ViewContext&) {
    v.call_surface_state->call_menu = calls::k_call_menu_none;
    // The controls are set hidden by hand as well, since otherwise the check could not tell an
    // ignored reveal from one that had nothing to do.
    v.call_surface_state->hud_hidden = true;
    v.call_surface_state->controls_visible = false;
  });
  reveal();
  EXPECT_FALSE(fx.calls().controls_visible) << "with the HUD off the pointer reveals nothing";
}

TEST(CallControls, DeviceSwitchesFlipAndChimeByTheSwitchThatChanged) {
  struct Step {
    const char* what;
    bool deafen;  ///< the headphones button, else the microphone's
    bool muted;
    bool deafened;
    std::uint8_t chime;
  };
  // The steps run on one call, each from the state the last one left. Turning the sound off also
  // mutes the microphone. Pressing the microphone while deafened restores both, and the chime is
  // then 9 for the sound and not 7 for the microphone.
  const Step steps[] = {
      {"microphone off", false, true, false, 6},  {"microphone on", false, false, false, 7},
      {"sound off mutes too", true, true, true, 8}, {"microphone while deafened", false, false, false, 9},
      {"sound off again", true, true, true, 8},    {"sound on", true, false, false, 9},
  };
  Example fx;
  fx.start(fx.direct_chat(), calls::k_call_kind_direct);
  // The press is ignored altogether: the first step below expects a single flip to end muted,
  // which holds only if this one left the microphone on.
  fx.act([](ChatPreview& v, ViewContext& cx) { calls::toggle_call_microphone(v, cx); });
  EXPECT_TRUE(fx.chimes.empty()) << "nothing while ringing";
  fx.wait(6s);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    fx.chimes.clear();
    fx.act([&](ChatPreview& v, ViewContext& cx) {
      s.deafen ? calls::toggle_call_deafen(v, cx) : calls::toggle_call_microphone(v, cx);
    });
    EXPECT_EQ(fx.calls().call_view->microphone_muted, s.muted);
    EXPECT_EQ(fx.calls().call_view->deafened, s.deafened);
    // One press gives one chime even when it changes both switches. The size is asserted before
    // the first entry is read.
    ASSERT_EQ(fx.chimes.size(), 1U);
    EXPECT_EQ(fx.chimes[0].first, s.chime);
    EXPECT_FLOAT_EQ(fx.chimes[0].second, 0.5F) << "the default volume of 50";
  }
  // A recording holds the switches and plays nothing.
  fx.chimes.clear();
  fx.act([](ChatPreview& v, ViewContext& cx) {
    // A present `saved_devices` is what marks a recording in progress. Both presses must be
    // without effect; the switches are on here, as the last step of the table left them.
    v.call_surface_state->call_view->saved_devices = calls::SavedDevices{};
    calls::toggle_call_microphone(v, cx);
    calls::toggle_call_deafen(v, cx);
  });
  EXPECT_FALSE(fx.calls().call_view->microphone_muted);
  EXPECT_TRUE(fx.chimes.empty());
}

/// A signed-in view with a direct-call controller on a command channel of one slot.
struct SignedIn : testing::OnlineFixture {
  // The engine is shared with the call state below, so that tests can reach the log of a session
  // it started.
  std::shared_ptr<client_core::test::FakeVoiceCallEngine> engine =
      std::make_shared<client_core::test::FakeVoiceCallEngine>();
  std::shared_ptr<client_core::calls::CallShared> shared = std::make_shared<client_core::calls::CallShared>(engine);
  // The test holds the receiving end and no worker takes commands from it. A command stays in the
  // single slot until a test reads it, which is how the full channel is brought about.
  std::optional<CallCommandChannel::Receiver> commands;
  // The fixture keeps a sender of its own and the view gets a copy of it. A change a test makes
  // through this one is therefore seen by the view.
  runtime::Watch<Preferences>::Sender preferences = runtime::Watch<Preferences>::channel(Preferences{}).first;
  std::vector<std::pair<std::uint8_t, float>> chimes;

  SignedIn() {
    open(ChatPreview::create_online(setup()));
    // One slot is the smallest channel that can accept a command and then be full.
    auto [tx, rx] = CallCommandChannel::channel(1);
    commands.emplace(std::move(rx));
    update([&](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session();
      view.shared_preferences.emplace(preferences);
      view.play_chime = [this](std::uint8_t kind, float level) { chimes.emplace_back(kind, level); };
      auto& state = view.call_surface_state.emplace();
      // The surface state and the controller are optional, so each has to exist before the fields
      // inside it are filled.
      state.direct_call.emplace();
      state.direct_call->commands.emplace(std::move(tx));
      state.direct_call->shared = shared;
    });
  }
  void send(const CallCommand& command) {
    update([&](ChatPreview& view, ViewContext& cx) { calls::send_call_command(view, command, cx); });
  }
};

// In some cases below this id also stands in as an account that is neither the user nor the peer.
const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();

TEST(CallCommands, AStartTakesThePeersLevelAndAFullChannelLeavesNoCall) {
  SignedIn fx;
  // The level is stored before the command is sent because the start reads it: 250 is cut to the
  // upper limit of 200 on the way.
  fx.preferences.modify([](Preferences& p) { p.peer_levels[k_peer] = 250; });
  fx.send(CallCommand{CallCommand::Kind::Start, k_call, k_peer});
  EXPECT_EQ(fx.shared->lock()->call_id, k_call);
  EXPECT_EQ(fx.shared->lock()->peer_level, 200) << "a stored 250 % plays at 200 %";
  EXPECT_FALSE(fx.read().call_surface_state->status_text);

  // The worker has not taken the first command: the second finds no slot.
  const protocol::Uuid other = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c2").value();
  fx.send(CallCommand{CallCommand::Kind::Start, other, k_peer});
  // The shared state names a call before the worker acts on it, so a start that can't be sent has
  // to take that back. Otherwise the state would show a call nobody is going to place.
  EXPECT_TRUE(fx.shared->lock()->call_id.is_nil());
  EXPECT_EQ(fx.read().call_surface_state->status_text, calls::k_call_command_not_sent);
}

TEST(CallCommands, HangingUpAPlacedCallSendsOneEndForItsIdAndClearsTheCallEvenWhenTheChannelIsFull) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the channel full" : "a free slot");
    SignedIn fx;
    const protocol::Uuid earlier = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c3").value();
    fx.update([&](ChatPreview& view, ViewContext&) {
      // The call is put in place directly and not through a start, which would already have taken
      // the one slot.
      auto& state = testing::show_call(view, 0, calls::k_call_kind_direct, CallPhase::Outgoing);
      state.direct_call->call_id = k_call;
      if (full) {
        // An unrelated start takes the slot. Its different id proves below that the command read
        // back is this one and not something the hang-up sent.
        ASSERT_TRUE(state.direct_call->commands->try_send(CallCommand{CallCommand::Kind::Start, earlier, k_peer}));
      }
    });
    fx.update([](ChatPreview& view, ViewContext& cx) { calls::hang_up(view, cx); });
    auto command = fx.commands->try_recv();
    ASSERT_TRUE(command.has_value());
    // With the channel full the end command is lost and the earlier start is still what waits.
    // With a free slot exactly one end goes out, carrying the id of the call shown.
    EXPECT_EQ(command->kind, full ? CallCommand::Kind::Start : CallCommand::Kind::End);
    EXPECT_EQ(command->call, full ? earlier : k_call);
    EXPECT_FALSE(fx.commands->try_recv().has_value());
    const CallSurfaceState& state = *fx.read().call_surface_state;
    EXPECT_FALSE(state.call_view) << "the interface lets the call go in any case";
    EXPECT_TRUE(state.direct_call->call_id.is_nil());
    // Failing to send changes the status text and nothing else; the call is cleared in both cases.
    EXPECT_EQ(state.status_text, full ? std::optional<std::string>(std::string(calls::k_call_command_not_sent)) : std::nullopt);
  }
}

/// The session checks call permissions and the worker last checked `peer`.
void checked(ChatPreview& view, const protocol::Uuid& peer, client_core::calls::PeerPermission answer) {
  calls::DirectCallController& direct = *view.call_surface_state->direct_call;
  // The three fields belong together. Once the check is on, an answer counts only for the peer it
  // was given for, so a Yes with a different `checked_peer` is no permission.
  direct.call_permission_check = true;
  direct.checked_peer = peer;
  direct.peer_permission = answer;
}

TEST(DirectCallChecks, OnlyAnOpenConversationWithAnUnblockedPeerPlacesACall) {
  using client_core::calls::PeerPermission;
  struct Case {
    const char* what;
    void (*spoil)(ChatPreview&, ChatEntry&);
    bool placed;
  };
  // The first row places a call with no permission check at all, so the block rules apply on their
  // own. The later rows turn the check on, and then both No and Unknown refuse: a missing answer
  // is not taken as consent.
  const Case cases[] = {
      {"a ready conversation", [](ChatPreview&, ChatEntry&) {}, true},
      {"the peer in the blocked list",
       [](ChatPreview& v, ChatEntry&) { v.direct_chats.blocked_peers.emplace(k_peer, "peer"); }, false},
      {"blocked by the user", [](ChatPreview&, ChatEntry& e) { e.direct->status = ConversationStatus::BlockedByYou; }, false},
      {"blocked by the peer", [](ChatPreview&, ChatEntry& e) { e.direct->status = ConversationStatus::BlockedByPeer; }, false},
      {"a community room", [](ChatPreview&, ChatEntry& e) { e.room = RoomLink{}; }, false},
      {"checked: the peer takes calls", [](ChatPreview& v, ChatEntry&) { checked(v, k_peer, PeerPermission::Yes); }, true},
      {"checked: the peer refuses calls", [](ChatPreview& v, ChatEntry&) { checked(v, k_peer, PeerPermission::No); }, false},
      {"checked: no answer", [](ChatPreview& v, ChatEntry&) { checked(v, k_peer, PeerPermission::Unknown); }, false},
      {"checked: someone else was checked",
       [](ChatPreview& v, ChatEntry&) { checked(v, k_call, PeerPermission::Yes); }, false},
      {"checked: the user is not in the conversation",
       [](ChatPreview& v, ChatEntry& e) {
         // The permission itself is good here. The call is refused because neither member is the
         // signed-in account any more.
         checked(v, k_peer, PeerPermission::Yes);
         e.direct->first_member = k_call;
       },
       false},
      {"a service without direct calls", [](ChatPreview& v, ChatEntry&) { v.online->features.direct_calls = false; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedIn fx;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      // The service's support is switched on before `spoil` runs, so that the last row can switch
      // it off again.
      view.online->features.direct_calls = true;
      ChatEntry& entry = view.chats.emplace_back();
      entry.title = "Собеседник";
      entry.direct.emplace();
      entry.direct->first_member = protocol::Uuid::parse(testing::k_account).value();
      entry.direct->second_member = k_peer;
      // Each case starts from a conversation that would be placed and changes one thing, so a
      // refusal can be put down to that change.
      c.spoil(view, entry);
      // The entry was added last, so its index is the size less one.
      calls::start_voice_for_chat(view, view.chats.size() - 1, calls::k_call_kind_direct, cx);
    });
    const auto command = fx.commands->try_recv();
    EXPECT_EQ(command.has_value(), c.placed);
    if (command) {
      EXPECT_EQ(command->kind, CallCommand::Kind::Start);
      EXPECT_EQ(command->peer, k_peer);
      // The caller gives no call id; the start makes a new one before the command is sent.
      EXPECT_FALSE(command->call.is_nil());
    }
  }
}

TEST(CallControls, TheCameraSwitchFlipsOnlyInCallAndGivesTheSessionTheSwitchesAgain) {
  struct Case {
    const char* what;
    CallPhase phase;
    bool flips;
  };
  const Case cases[] = {{"ringing out", CallPhase::Outgoing, false},
                        {"connecting", CallPhase::Connecting, false},
                        {"in call", CallPhase::InCall, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedIn fx;
    // The switches are written into the view alone, which leaves the shared session state with
    // both false. They can turn true there only if the camera switch passes them on.
    fx.update([&](ChatPreview& view, ViewContext&) {
      auto& call = *testing::show_call(view, 0, calls::k_call_kind_direct, c.phase).call_view;
      call.microphone_muted = true;
      call.deafened = true;
    });
    fx.update([](ChatPreview& view, ViewContext& cx) { calls::toggle_call_camera(view, cx); });
    EXPECT_EQ(fx.read().call_surface_state->call_view->camera_on, c.flips);
    // Outside a running call the press does nothing at all, so the session keeps its old switches
    // as well.
    EXPECT_EQ(fx.shared->lock()->muted, c.flips) << "the session hears the view's switches";
    EXPECT_EQ(fx.shared->lock()->deafened, c.flips);
    EXPECT_TRUE(fx.chimes.empty()) << "the camera has no chime";
  }
}

TEST(LeaveVoiceRoom, OnlyAConnectedRoomChimesAtTheCappedVolume) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "never connected");
    SignedIn fx;
    // The volume is above the range on purpose: 150 is capped at 100 and gives the level 1.0.
    fx.preferences.modify([](Preferences& p) { p.notifications.volume = 150; });
    bool left = false;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      // A room exists as soon as the session does, even before it connects. Leaving works in both
      // states, but the chime is tied to `connected`.
      view.community_view->voice_session.emplace().connected = connected;
      left = calls::leave_voice_room(view, cx);
      // The second call runs inside the same update, so the room has to be gone at once and not
      // after queued work.
      EXPECT_FALSE(calls::leave_voice_room(view, cx)) << "no room left to leave";
    });
    EXPECT_TRUE(left);
    if (connected) {
      ASSERT_EQ(fx.chimes.size(), 1U);
      EXPECT_EQ(fx.chimes[0].first, 3);
      EXPECT_FLOAT_EQ(fx.chimes[0].second, 1.0F);
    } else {
      EXPECT_TRUE(fx.chimes.empty());
    }
  }
}

TEST(CallViewFlags, FollowTheWindowAndWakeThePumpOncePerChange) {
  SignedIn fx;
  fx.update([](ChatPreview& view, ViewContext&) {
    // The call belongs to the selected chat, which is what puts it on screen. With another chat
    // selected the first case would test something else.
    testing::show_call(view, 0);
    view.selected_chat = 0;
  });
  auto log = [&] {
    // The lock is held while the session is installed and let go when the lambda returns, before
    // the view's flags are synchronised.
    auto block = fx.shared->lock();
    block->call_id = k_call;
    block->engine = fx.engine->start(client_core::calls::VoiceCallStart{k_call, std::nullopt, "h:1", std::nullopt}).value();
    return fx.engine->last();
  }();
  struct Case {
    const char* what;
    void (*arrange)(ChatPreview&);
    bool active;
    bool hidden;
    bool remote;
    bool own;
    bool wakes;
  };
  // The rows depend on their order, as a wake is expected only when a flag differs from the row
  // before. Losing focus stops the own preview and keeps the other side's screen; minimising stops
  // both. The settings come last because nothing closes them again.
  const Case cases[] = {
      {"on screen in the active window", [](ChatPreview&) {}, true, false, true, true, true},
      {"the same again", [](ChatPreview&) {}, true, false, true, true, false},
      {"inactive, previews paused",
       [](ChatPreview&) {}, false, false, true, false, true},
      {"minimised", [](ChatPreview&) {}, true, true, false, false, true},
      {"restored", [](ChatPreview&) {}, true, false, true, true, true},
      {"settings open", [](ChatPreview& v) { testing::show_settings(v); }, true, false, false, false, true},
  };
  // Pausing the preview without focus is a preference. It is set before the loop, so the inactive
  // row can expect the own preview to stop.
  fx.preferences.modify([](Preferences& p) { p.performance.pause_unfocused_preview = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool woken = false;
    // The listener is made before the update, so that a signal raised during it is not missed. A
    // new one per case keeps an earlier wake from counting here.
    auto wait = log->status_changed.listen();
    fx.update([&](ChatPreview& view, ViewContext&) {
      c.arrange(view);
      calls::sync_call_view_flags(view, c.active, c.hidden);
      const auto& wants = *view.call_surface_state->direct_call->screen.wants;
      EXPECT_EQ(wants.remote_screen.load(), c.remote);
      EXPECT_EQ(wants.own_preview.load(), c.own);
      // An empty waker is enough because the test just asks whether the signal has fired and does
      // not sleep on it.
      woken = wait.poll(runtime::Waker{}).has_value();
    });
    EXPECT_EQ(woken, c.wakes);
  }
}

TEST(CallViewFlags, UnderLoadEveryChangeWakesThePumpExactlyOnce) {
  SignedIn fx;
  fx.update([](ChatPreview& view, ViewContext&) {
    testing::show_call(view, 0);
    view.selected_chat = 0;
  });
  std::optional<runtime::Signal> signal;
  {
    // The block limits the lock to the set-up. The signal is copied out, so the pump thread can
    // wait on it without locking the call state.
    auto block = fx.shared->lock();
    block->call_id = k_call;
    block->engine = fx.engine->start(client_core::calls::VoiceCallStart{k_call, std::nullopt, "h:1", std::nullopt}).value();
    signal = fx.engine->last()->status_changed;
  }
  // A shared pointer lets the pump read the flags from its own thread without going through the
  // view, which belongs to the test's thread.
  const std::shared_ptr<calls::ScreenWants> wants = fx.read().call_surface_state->direct_call->screen.wants;
  // The load lasts until the end of the test, so both threads have to compete for a core on every
  // hand-over.
  const veska::testing::BusyCores busy;
  constexpr int k_rounds = 10'000;
  // The pump sleeps on the signal's waker until a change wakes it, as the
  // real pump's task does, and each round sleeps until the pump has counted
  // its wake. Two threads spinning among the busy ones each waited out a
  // whole time slice per hand-over, so on a loaded machine the rounds ran
  // past the test's time limit; a sleeper the change wakes runs at once.
  std::mutex m;
  std::condition_variable changed;
  bool raised = false;  // the waker was called since the pump last looked
  bool stop = false;
  // Both counters are changed under the mutex by the pump and read by the test's thread under it,
  // or after the join.
  int wakes = 0;
  int wrong_reads = 0;
  // The flag is raised under the mutex and stays up until the pump clears it. A wake that arrives
  // between the pump's poll and its wait is then still seen, where a bare notification would be
  // lost.
  const runtime::Waker waker = runtime::Waker::from([&]() noexcept {
    {
      const std::lock_guard lock(m);
      raised = true;
    }
    changed.notify_all();
  });
  // The pump: takes each wake-up and reads the flags the change left.
  auto wait = signal->listen();
  std::thread pump([&] {
    while (true) {
      // The signal is polled before any sleep and again after each counted wake, so a second wake
      // close behind the first is counted and not merged into it.
      if (wait.poll(waker)) {
        const std::lock_guard lock(m);
        // Wakes are counted from 0, as the rounds are, so before the count goes up its parity is
        // that of the round being handled.
        const bool expected_remote = wakes % 2 == 0;  // even rounds show the window, odd ones hide it
        if (wants->remote_screen.load() != expected_remote) ++wrong_reads;
        ++wakes;
        changed.notify_all();
        continue;
      }
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return raised || stop; });
      if (stop) return;
      // Cleared before the next poll and under the mutex: a wake after this point raises it again,
      // so no sleep starts on an old answer.
      raised = false;
    }
  });
  // A late wake ends the loop through this flag instead of an ASSERT, because returning here would
  // destroy a thread that is still running and end the program.
  bool in_time = true;
  for (int round = 0; round < k_rounds && in_time; ++round) {
    // Alternating the window state makes each round a real change; the first round differs too,
    // because it shows a call whose flags have not been set yet.
    const bool hidden = round % 2 == 1;
    fx.update([&](ChatPreview& view, ViewContext&) {
      calls::sync_call_view_flags(view, true, hidden);
      calls::sync_call_view_flags(view, true, hidden);  // no change: no second wake
    });
    std::unique_lock lock(m);
    // The wait ends once the count is reached or passed, and the next line then wants it exact. A
    // surplus wake seen by then stops the loop as surely as a missing one.
    changed.wait_for(lock, 5s, [&] { return wakes >= round + 1; });
    in_time = wakes == round + 1;
  }
  // A second wake for the last round's repeat would come now.
  std::this_thread::sleep_for(20ms);
  {
    // Set under the mutex, so that the pump can't check its condition just before the change and
    // then sleep through the notification.
    const std::lock_guard lock(m);
    stop = true;
  }
  changed.notify_all();
  // After the join nothing else touches the counters, and the checks below can read them without
  // the lock.
  pump.join();
  ASSERT_TRUE(in_time) << "the pump was not woken for a change within 5 s";
  EXPECT_EQ(wakes, k_rounds) << "one wake per change, none for a repeat";
  EXPECT_EQ(wrong_reads, 0) << "a woken pump reads the new flags";
}

// Whose activity shows where: the own one only while the user shares it
// (never set counts as off), the people's only through the session their
// scope is served by and only as collected for that session's account.
TEST(ActivityLookups, TheOwnActivityNeedsSharingAndThePeoplesTheirScopesSession) {
  using chat_rules::ChatScope;
  const protocol::Uuid other = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000e1").value();
  struct Case {
    const char* what;
    std::optional<bool> sharing;
    bool collected_for_user;
    bool community_of_this_session;
    std::uint8_t enabled;
    bool own, own_in_community, peer_direct, peer_in_community;
    // The account the own activity was detected for is another one.
    bool detected_for_other = false;
    // How old the people's page is, and whether the chat socket is live.
    std::int64_t page_age_ms = 0;
    bool socket_live = false;
    bool never_arrived = false;
  };
  // The rows leave out trailing fields that keep their defaults. A people's page holds for less
  // than 12 s: 11999 ms still shows and 12000 ms does not, unless the chat socket is live. A page
  // that never arrived shows nothing whatever its age.
  const Case cases[] = {
      {"sharing never set", std::nullopt, true, true, 0, false, false, true, true},
      {"sharing off", false, true, true, 0, false, false, true, true},
      {"sharing on", true, true, true, 1, true, true, true, true},
      {"collected for another account", true, false, true, 1, true, true, false, false},
      {"a community of another account", true, true, false, 1, true, false, true, false},
      {"own activity detected for another account", true, true, true, 1, false, false, true, true, true},
      {"a page 11.9 s old, socket down", true, true, true, 1, true, true, true, true, false, 11'999},
      {"a page 12 s old, socket down", true, true, true, 1, true, true, false, false, false, 12'000},
      {"a page 12 s old, socket live", true, true, true, 1, true, true, true, true, false, 12'000, true},
      {"no page arrived", true, true, true, 1, true, true, false, false, false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedIn fx;
    fx.preferences.modify([&](Preferences& p) { p.desktop_activity_enabled = c.sharing; });
    fx.update([&](ChatPreview& view, ViewContext&) {
      // A page's age is read against the wall clock twice, here and in the
      // lookups below: a clock that stands still keeps the 11.9 s row's
      // millisecond from passing on a loaded machine.
      view.local_clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
      // The own activity is present in every row, so when it is missing from the result the cause
      // is the sharing or the account.
      view.activity.current = activity::CurrentActivity{"Блокнот", false, 1000, std::nullopt, std::nullopt};
      activity::ScopeActivities& scope =
          view.activity.scopes.emplace_back(view.online->session->account_key(), activity::ScopeActivities{}).second;
      // Collected for another session of the account: not this one's.
      scope.session_id = c.collected_for_user ? view.online->session->identity().session_id : other;
      // Left unset in the last row: the peer is still in the scope, but without an arrival time
      // the entry does not count.
      if (!c.never_arrived) scope.updated_at_ms = chat_rules::wall_clock_ms(view) - c.page_age_ms;
      view.activity.session_identity = view.online->session->account_key();
      // The detected activity keeps its name and loses its owner, so neither the direct lookup nor
      // the community one may show it for this user.
      if (c.detected_for_other) view.activity.session_identity->account_id = other;
      if (c.socket_live) {
        // A stored snapshot is what makes the socket count as live. The run is started only if
        // there is none, so an existing one is not replaced.
        ChatSyncRun* run = view.online->chat_sync.run();
        if (run == nullptr) run = &view.online->chat_sync.start_run();
        run->last_snapshot.emplace();
      }
      scope.peers.insert_or_assign(k_peer, activity::PeerActivity{"Шахматы", std::nullopt, std::nullopt, true, 2000});
      // The community lookups go through their own session. It is the same one as the direct chats
      // use here, so the rows can tell the two scopes apart by the community's key alone.
      view.online->community_session = view.online->session;
      CommunityEntry& community = view.communities.emplace_back();
      community.server_key = view.online->session->account_key();
      // Only the account in the key changes. That is enough to hide both the own and the peer's
      // activity in this community, while the direct lookups stay as they were.
      if (!c.community_of_this_session) community.server_key->account_id = other;
    });
    const ChatPreview& view = fx.read();
    // The community was added last. The scope made further down uses the size itself, one past the
    // end, and must give an empty answer instead of reading there.
    const ChatScope in_community{view.communities.size() - 1};
    const protocol::Uuid own = view.online->session->account_id();
    EXPECT_EQ(chat_rules::desktop_activity_enabled(view), c.enabled);
    const auto own_activity = chat_rules::own_activity(view);
    EXPECT_EQ(own_activity.has_value(), c.own);
    if (own_activity) {
      EXPECT_EQ(own_activity->name, "Блокнот");
    }
    EXPECT_EQ(chat_rules::member_activity(view, own, in_community).has_value(), c.own_in_community)
        << "the user's own id reads the own activity";
    const auto peer = chat_rules::member_activity(view, k_peer, ChatScope{});
    EXPECT_EQ(peer.has_value(), c.peer_direct);
    if (peer) {
      EXPECT_TRUE(peer->game && peer->name == "Шахматы" && peer->started_at_ms == 2000);
    }
    EXPECT_EQ(chat_rules::member_activity(view, k_peer, in_community).has_value(), c.peer_in_community);
    EXPECT_FALSE(chat_rules::member_activity(view, k_peer, ChatScope{view.communities.size()}))
        << "no such community";
  }
  Example offline;
  // The value has three states: 0 for off or never set, 1 for on, and 2 where there is no
  // preference to read.
  EXPECT_EQ(chat_rules::desktop_activity_enabled(offline.read()), 2) << "the local example has no preference";
  EXPECT_FALSE(chat_rules::own_activity(offline.read()));
}

TEST(ParticipantTiles, ADirectCallReadsTheSessionsGradesSwitchesAndSpeaking) {
  SignedIn fx;
  // The log is kept by the test after the session takes it, so a status published later reaches
  // the same running session.
  auto log = std::make_shared<client_core::test::FakeCallLog>();
  client_core::calls::VoiceCallStatus status;
  status.local_speaking = true;
  status.peer_speaking = true;
  status.peer_mute_code = 3;
  // Own grades come first and the peer's in the second half: the leading 2 returns as the own send
  // level, and the 9 as the peer's, cut to 3.
  status.quality = {2, 0, 0, 0, 9, 3, 0, 0};
  log->publish(status);
  {
    auto guard = fx.shared->lock();
    guard->call_id = k_call;
    // A call id and an engine are both put into the shared state, so the tiles have a live session
    // to read from.
    guard->engine = std::make_unique<client_core::test::FakeVoiceCall>(log);
  }
  std::vector<calls::ParticipantTileInfo> tiles;
  fx.update([&](ChatPreview& view, ViewContext&) {
    tiles = calls::participant_tiles(view, *testing::show_call(view, 0).call_view);
  });
  // The peer's tile comes first and the own one second; the checks below index by that order.
  ASSERT_EQ(tiles.size(), 2U);
  EXPECT_FALSE(tiles[0].is_self);
  EXPECT_EQ(tiles[0].microphone_state, 1);
  EXPECT_TRUE(tiles[0].headphones_off && tiles[0].speaking);
  EXPECT_EQ(tiles[0].send_level, 3) << "a grade above 3 reads as poor";
  EXPECT_EQ(tiles[0].receive_level, 3);
  EXPECT_TRUE(tiles[1].is_self && tiles[1].speaking);
  EXPECT_EQ(tiles[1].send_level, 2);
  EXPECT_EQ(tiles[1].receive_level, 0);

  // An unknown mute code leaves the peer's switches unknown; the own tile
  // never speaks with the microphone off.
  status.peer_mute_code = 7;
  log->publish(status);
  fx.update([&](ChatPreview& view, ViewContext&) {
    // The reported speaking flag is still true, so the own tile falls silent because of the view's
    // switch and not because of the status.
    view.call_surface_state->call_view->microphone_muted = true;
    tiles = calls::participant_tiles(view, *view.call_surface_state->call_view);
  });
  // The states are 0 for on, 1 for off and 2 for unknown. The headphones have no unknown state, so
  // they read as not switched off.
  EXPECT_EQ(tiles[0].microphone_state, 2);
  EXPECT_FALSE(tiles[0].headphones_off);
  EXPECT_EQ(tiles[1].microphone_state, 1);
  EXPECT_FALSE(tiles[1].speaking);
}

TEST(CallLookups, SpeakingAndPeerSwitchesReadOnlyWhatALiveSessionReports) {
  using calls::CallSpeakingFlags;
  using calls::PeerAudioState;
  struct Case {
    const char* name;
    bool engine;
    std::uint8_t code;
    bool own_speaking;
    bool peer_speaking;
    CallSpeakingFlags flags;
    std::optional<PeerAudioState> audio;
  };
  // The code is a pair of bits: 1 for the microphone off, 2 for the sound off, 3 for both.
  // Anything above 3 gives no answer, which is different from both being on. In the first row the
  // status claims speech on both sides, but without an engine none of it counts.
  const Case cases[] = {
      {"no session link", false, 0, true, true, {false, false}, std::nullopt},
      {"both switches on", true, 0, true, false, {true, false}, PeerAudioState{false, false}},
      {"microphone off", true, 1, false, true, {false, true}, PeerAudioState{true, false}},
      {"sound off", true, 2, true, true, {true, true}, PeerAudioState{false, true}},
      {"both off", true, 3, false, false, {false, false}, PeerAudioState{true, true}},
      {"code 4 is not known", true, 4, false, false, {false, false}, std::nullopt},
      {"not reported yet", true, 0xFF, false, false, {false, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn fx;
    auto log = std::make_shared<client_core::test::FakeCallLog>();
    client_core::calls::VoiceCallStatus status;
    status.local_speaking = c.own_speaking;
    status.peer_speaking = c.peer_speaking;
    status.peer_mute_code = c.code;
    log->publish(status);
    {
      auto guard = fx.shared->lock();
      guard->call_id = k_call;
      // The status is published in every case; what varies is whether the call state has a session
      // to read it through.
      if (c.engine) guard->engine = std::make_unique<client_core::test::FakeVoiceCall>(log);
    }
    fx.update([&](ChatPreview& view, ViewContext&) {
      testing::show_call(view, 0);
      EXPECT_EQ(calls::call_speaking_flags(view), c.flags);
      EXPECT_EQ(calls::peer_audio_state(view), c.audio);
      const std::vector<calls::ParticipantTileInfo> tiles = calls::participant_tiles(view, *view.call_surface_state->call_view);
      ASSERT_EQ(tiles.size(), 2U);
      // The tile must agree with the direct lookup: no answer becomes 2, a microphone off becomes
      // 1 and one that is on becomes 0.
      EXPECT_EQ(tiles[0].microphone_state, c.audio ? (c.audio->microphone_off ? 1 : 0) : 2);
      EXPECT_EQ(tiles[0].speaking, c.flags.peer);
    });
  }
  Example offline;
  // The local example has no session to ask, so the lookups give their empty answers and don't
  // need a guard at the caller.
  EXPECT_EQ(calls::call_speaking_flags(offline.read()), (CallSpeakingFlags{false, false}));
  EXPECT_FALSE(calls::peer_audio_state(offline.read()));
}

TEST(VoiceRoomPeers, LeaveTheUserOutNameTheUnnamedAndHearOnlyTheUnmuted) {
  SignedIn fx;
  const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
  const protocol::Uuid other = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000b1").value();
  std::vector<calls::VoicePeer> peers;
  fx.update([&](ChatPreview& view, ViewContext&) {
    EXPECT_TRUE(calls::voice_room_peers(view).empty()) << "no joined room";
    auto& session = view.community_view->voice_session.emplace();
    session.connected = true;
    // Names the slot whose screen the room shows. It matches the second participant below, whose
    // own sharing flag stays unset, so that one is live through the slot alone.
    session.screen_sharer_slot = 9;
    communities::VoicePeer self;
    self.account_id = own;
    self.slot = 1;
    communities::VoicePeer muted_speaker;
    muted_speaker.account_id = other;
    muted_speaker.slot = 9;
    muted_speaker.muted = true;
    muted_speaker.speaking = true;
    // The grades are packed in two bytes, sending in the low one and receiving in the high one:
    // 0x0302 splits into 2 and 3.
    muted_speaker.quality = 0x0302;
    communities::VoicePeer high_slot;
    // The slot is past what the room's tables cover. Speaking and quality are dropped for it,
    // although both were reported, while the sharing flag is still taken as it is.
    high_slot.slot = 300;
    high_slot.speaking = true;
    high_slot.quality = 0x0303;
    high_slot.sharing = true;
    session.peers = {self, muted_speaker, high_slot};
    peers = calls::voice_room_peers(view);
  });
  // Three participants went in. The size is asserted before the entries are read, and the order of
  // the remaining two is kept.
  ASSERT_EQ(peers.size(), 2U) << "the own account is not a peer";
  // No name is known for this account, so its id is put into the label and two unnamed
  // participants can still be told apart.
  EXPECT_EQ(peers[0].name, "Участник 00000000-0000-4000-8000-0000000000b1");
  EXPECT_FALSE(peers[0].speaking) << "a muted participant is not heard";
  EXPECT_TRUE(peers[0].live) << "the room shows this slot's screen";
  EXPECT_EQ(calls::quality_send_grade(peers[0].quality), 2);
  EXPECT_EQ(calls::quality_receive_grade(peers[0].quality), 3);
  EXPECT_FALSE(peers[1].speaking) << "a slot past the room's tables is not heard";
  EXPECT_EQ(peers[1].quality, 0U);
  EXPECT_TRUE(peers[1].live) << "its own sharing flag";
}

}  // namespace veska::desktop::chat_preview::call_entry_test
