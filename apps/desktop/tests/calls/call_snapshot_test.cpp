// The direct call's snapshots on the interface: the ringing call's slot and
// its one announcement, the call surface's record and the status loop
// following the call's states, a taken call's chat, and the loop that
// carries the synchronisation's snapshots to the view.

#include <gtest/gtest.h>

#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

#include <optional>
#include <string>
#include <vector>

#include "calls/call_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"

namespace veska::desktop::chat_preview::call_snapshot_test {  // Named: unity batches.

using client_core::calls::CallDescriptor;
using client_core::calls::CallShared;
using client_core::calls::CallSnapshot;
using client_core::calls::CallSnapshotWatch;
using client_core::calls::CallState;
using client_core::calls::VoiceCallStart;

// The two ids let a test tell a new call from a new state of the same one. Both calls have
// k_caller as their peer, so a change of call here is not a change of caller.
const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
const protocol::Uuid k_next_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c2").value();
const protocol::Uuid k_caller = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();
// The kind play_chime receives when a ringing call is announced; the number must match the one the
// view passes.
constexpr std::uint8_t k_ring_chime = 10;

// Without a state the snapshot carries no call, which is how an ended or absent call is reported,
// and the `call` argument is then ignored.
CallSnapshot snapshot_of(std::optional<CallState> state, protocol::Uuid call = k_call) {
  CallSnapshot snapshot;
  if (state) snapshot.call = CallDescriptor{call, k_caller, "boris", std::string("Борис"), *state};
  return snapshot;
}

/// A signed-in view with its direct calls' block, the chimes it plays
/// (banners held back, so an announcement is its chime alone).
struct Snapshots : testing::OnlineFixture {
  // Filled by the view's play_chime hook in the order of playing. The hook drops the second
  // argument, so only the kinds can be checked.
  std::vector<std::uint8_t> chimes;
  // Read from the view once its session is set. A snapshot applied with any other number counts as
  // another session's.
  std::uint64_t epoch = 0;
  // The same block is handed to the view in the constructor, so a test can prepare a session in it
  // or read from it what applying a snapshot has begun.
  std::shared_ptr<CallShared> shared = std::make_shared<CallShared>(call_engine);

  Snapshots() {
    open(ChatPreview::create_online(setup()));
    update([&](ChatPreview& view, ViewContext&) {
      view.online->session = testing::test_session();
      epoch = view.online->session_epoch;
      view.banners_suppressed = true;
      view.play_chime = [this](std::uint8_t kind, float) { chimes.push_back(kind); };
      // Both optionals are filled here because state() and direct() dereference them unchecked.
      view.call_surface_state.emplace().direct_call.emplace().shared = shared;
    });
  }
  // Passes no window. A test that needs the window's full screen to change has to call
  // apply_call_snapshot itself.
  void apply(CallSnapshot snapshot, std::optional<std::uint64_t> for_epoch = std::nullopt) {
    update([&](ChatPreview& view, ViewContext& cx) {
      calls::apply_call_snapshot(view, std::move(snapshot), for_epoch.value_or(epoch), nullptr, cx);
    });
  }
  const calls::CallSurfaceState& state() { return *read().call_surface_state; }
  const calls::DirectCallController& direct() { return *state().direct_call; }
  /// The caller of the chat the call record shows.
  bool record_shows_callers_chat() {
    // Both members are compared, so the answer does not depend on which place of the pair the
    // caller takes. A chat index out of range throws from at() instead of reading past the list.
    if (!state().call_view) return false;
    const ChatEntry& entry = read().chats.at(state().call_view->chat_index);
    return entry.direct && (entry.direct->first_member == k_caller || entry.direct->second_member == k_caller);
  }
};

TEST(CallSnapshots, TheCallRecordAndTheStatusLoopFollowTheCallsStates) {
  struct Step {
    const char* what;
    CallSnapshot snapshot;
    std::optional<calls::CallPhase> phase;  ///< of the shown record; none: no record
    bool watching;
    // True for a cleared record as well: the step where the call ends moves the generation
    // although no record is left.
    bool new_record;  ///< the record's generation moved on
  };
  // The order matters, as each step starts from what the one before left. Connected twice in a
  // row, for example, shows that a repeated state keeps both the record and the loop, and the last
  // two steps that only the first empty snapshot clears anything.
  const std::vector<Step> steps = {
      {"the first snapshot after sign-in has no call", snapshot_of(std::nullopt), std::nullopt, false, false},
      {"an outgoing call", snapshot_of(CallState::Outgoing), calls::CallPhase::Outgoing, false, true},
      {"accepted: only the phase changes", snapshot_of(CallState::Accepted), calls::CallPhase::Connecting, false, false},
      {"connected: the status loop starts", snapshot_of(CallState::Connected), calls::CallPhase::InCall, true, false},
      {"connected again: the same loop", snapshot_of(CallState::Connected), calls::CallPhase::InCall, true, false},
      {"back to accepted: the loop stops", snapshot_of(CallState::Accepted), calls::CallPhase::Connecting, false, false},
      {"another call", snapshot_of(CallState::Outgoing, k_next_call), calls::CallPhase::Outgoing, false, true},
      {"the call ended", snapshot_of(std::nullopt), std::nullopt, false, true},
      {"still no call: nothing more is cleared", snapshot_of(std::nullopt), std::nullopt, false, false},
  };
  Snapshots fx;
  // A running session gives the status loop its signal.
  fx.shared->begin_call(k_call, 100, false);
  // The right side is evaluated first, so the engine starts before the block is locked; the
  // temporary from lock() then lasts until the end of the statement and covers the store.
  fx.shared->lock()->engine = fx.call_engine->start(VoiceCallStart{k_call, std::nullopt, "h:1", std::nullopt}).value();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken by value before the apply, since state() returns a reference into the view that the
    // apply changes.
    const std::uint64_t generation = fx.state().call_view_generation;
    fx.apply(step.snapshot);
    // An assertion and not an expectation: the branch below dereferences call_view and must not
    // run when the record is missing.
    ASSERT_EQ(fx.state().call_view.has_value(), step.phase.has_value());
    if (step.phase) {
      EXPECT_EQ(fx.state().call_view->phase, *step.phase);
      EXPECT_TRUE(fx.record_shows_callers_chat());
      EXPECT_EQ(fx.direct().call_id, step.snapshot.call->id);
    } else {
      EXPECT_TRUE(fx.direct().call_id.is_nil());
    }
    // Compared for difference alone, so the test does not fix by how much the generation moves.
    EXPECT_EQ(fx.state().call_view_generation != generation, step.new_record);
    EXPECT_EQ(fx.direct().status_watch.has_value(), step.watching);
  }
  EXPECT_TRUE(fx.chimes.empty()) << "no call rang here";
  EXPECT_FALSE(fx.read().selected_chat.has_value()) << "only a taken call selects its chat";
}

TEST(CallSnapshots, ARingingCallIsAnnouncedOnceAndAnAnswerErrorReopensItsDialog) {
  Snapshots fx;
  fx.apply(snapshot_of(CallState::Ringing));
  // The same call rings again in a second snapshot; the single chime expected below shows that the
  // repeat is not announced.
  fx.apply(snapshot_of(CallState::Ringing));
  ASSERT_TRUE(fx.direct().slot.has_value());
  EXPECT_EQ(fx.direct().slot->call_id, k_call);
  EXPECT_EQ(fx.direct().slot->peer_display_name, "Борис");
  EXPECT_EQ(fx.chimes, (std::vector<std::uint8_t>{k_ring_chime})) << "one announcement per ringing call";
  EXPECT_FALSE(fx.state().call_view.has_value()) << "a ringing call leaves the record as it is";
  EXPECT_TRUE(fx.direct().call_id.is_nil());

  // Set by hand to the state of a dialog whose answer is on its way, so that the next snapshot has
  // something to undo.
  fx.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->direct_call->slot->busy = true; });
  CallSnapshot failed = snapshot_of(CallState::Ringing);
  failed.answer_error = "Не удалось связаться со службой звонков.";
  // The call id is unchanged, so this updates the slot in place: busy falls, the error text is
  // stored and the chime count stays at 1.
  fx.apply(failed);
  EXPECT_FALSE(fx.direct().slot->busy) << "the buttons work again";
  EXPECT_EQ(fx.direct().slot->answer_error, "Не удалось связаться со службой звонков.");
  EXPECT_EQ(fx.chimes.size(), 1U);

  // Another session's snapshot is dropped; the caller hanging up ends the ringing.
  fx.apply(snapshot_of(std::nullopt), fx.epoch + 1);
  // The dropped snapshot had no call and would have emptied the slot, as the same snapshot under
  // the right epoch does next.
  EXPECT_TRUE(fx.direct().slot.has_value());
  fx.apply(snapshot_of(std::nullopt));
  EXPECT_FALSE(fx.direct().slot.has_value());
  EXPECT_FALSE(fx.state().call_view.has_value());

  // A muted caller's call rings without its chime.
  fx.update([](ChatPreview& view, ViewContext&) { testing::mute_peer(view, k_caller); });
  // A new id is used because k_call has already had its announcement; the missing chime is then
  // owed to the mute and not to the rule of one announcement per call.
  fx.apply(snapshot_of(CallState::Ringing, k_next_call));
  EXPECT_TRUE(fx.direct().slot.has_value());
  EXPECT_EQ(fx.chimes.size(), 1U);
}

// The flag in call_fullscreen tells who put the window in full screen. With true, taking the call
// returns the window to normal; with false, the window stays full screen and only the flag is
// cleared.
TEST(CallSnapshots, ATakenCallLeavesTheFullScreenTheCallsToggleEnteredAndKeepsTheWindowsOwn) {
  for (const bool switched : {true, false}) {
    SCOPED_TRACE(switched ? "entering switched the window" : "the window was full screen before");
    Snapshots fx;
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    // The window's root is the fixture's own view, so the window and the applied snapshots work on
    // the same state.
    auto window = quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App&) { return *fx.view; });
    // Both passes start in full screen, so the flag set below is the only difference between them.
    window.platform_window().toggle_fullscreen();
    fx.apply(snapshot_of(CallState::Ringing));
    fx.update([&](ChatPreview& view, ViewContext&) { view.call_surface_state->call_fullscreen = switched; });
    // Called directly because the fixture's apply passes a null window. Accepted after Ringing for
    // the same id is what makes the call a taken one.
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      calls::apply_call_snapshot(view, snapshot_of(CallState::Accepted), fx.epoch, &window.window(), cx);
    });
    EXPECT_FALSE(fx.state().call_fullscreen.has_value());
    EXPECT_EQ(window.platform_window().is_fullscreen(), !switched);
    EXPECT_TRUE(fx.state().controls_visible) << "the controls show again";
  }
}

TEST(CallSnapshots, ATakenCallSelectsItsChatAndBeginsInTheSharedBlock) {
  Snapshots fx;
  fx.apply(snapshot_of(CallState::Ringing));
  fx.update([](ChatPreview& view, ViewContext&) {
    // A notice and a full screen flag left over from an earlier call, both of which the taken call
    // has to clear.
    view.call_surface_state->status_text = "Голосовое соединение прервалось. Проверьте сеть и аудиоустройства.";
    view.call_surface_state->call_fullscreen = false;
  });
  // The ringing slot for the same id came first, and that sets this apart from an outgoing call
  // being accepted, which selects no chat.
  fx.apply(snapshot_of(CallState::Accepted));
  EXPECT_FALSE(fx.direct().slot.has_value());
  ASSERT_TRUE(fx.state().call_view.has_value());
  EXPECT_EQ(fx.state().call_view->phase, calls::CallPhase::Connecting);
  EXPECT_TRUE(fx.record_shows_callers_chat());
  EXPECT_EQ(fx.read().selected_chat, fx.state().call_view->chat_index);
  EXPECT_FALSE(fx.state().status_text.has_value()) << "the last call's notice goes";
  EXPECT_FALSE(fx.state().call_fullscreen.has_value());
  // The test itself never calls begin_call, so the block can only know the call through the
  // applied snapshot.
  EXPECT_TRUE(fx.shared->is_current_call(k_call));

  // The call fails: its notice stays though the call is gone.
  CallSnapshot ended = snapshot_of(std::nullopt);
  // The notice travels in the same snapshot that reports the call gone, so clearing the record
  // must not wipe the text.
  ended.notice = "Голосовое соединение прервалось. Проверьте сеть и аудиоустройства.";
  fx.apply(ended);
  EXPECT_FALSE(fx.state().call_view.has_value());
  EXPECT_EQ(fx.state().status_text, ended.notice);
}

TEST(CallSnapshots, ACallKeepsTheNamesOfTheChatTheListKnows) {
  Snapshots fx;
  std::size_t listed = 0;
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    client_core::dm::Conversation conversation;
    conversation.peer_id = k_caller;
    conversation.id = protocol::DmKey::create(view.online->session->account_id(), k_caller).value();
    conversation.peer_username = "boris";
    conversation.peer_display_name = "Борис Смирнов";
    // The chat is in the list before the call arrives, so the record has to find this index and
    // not add a second chat for the caller.
    listed = direct_chats::ensure_chat_composer(view, conversation, cx);
  });
  CallSnapshot taken;
  // No display name is given, only the user name "boris"; a title built from this descriptor alone
  // would lose the surname the list already has.
  taken.call = CallDescriptor{k_call, k_caller, "boris", std::nullopt, CallState::Connected};
  fx.apply(taken);
  ASSERT_TRUE(fx.state().call_view.has_value());
  EXPECT_EQ(fx.state().call_view->chat_index, listed);
  EXPECT_EQ(fx.read().chats[listed].title, "Борис Смирнов") << "the user name alone does not rename the chat";
}

// The watch keeps the latest value and not a queue, so a state overtaken by a newer one before the
// loop reads it is skipped.
TEST(CallSnapshots, TheLoopAppliesTheNewestSnapshotAndEndsWithItsSender) {
  Snapshots fx;
  auto [sender, receiver] = CallSnapshotWatch::channel(CallSnapshot{});
  // Declared outside the update because the task is made inside it, where the context is at hand,
  // and is asked at the end whether it has finished.
  std::optional<quirn::Task<void>> loop;
  fx.update([&](ChatPreview&, ViewContext& cx) {
    loop.emplace(cx.app().foreground_executor().spawn(
        calls::watch_online_calls(std::move(receiver), cx.weak_entity(), cx.app().to_async(), fx.epoch)));
  });
  // Both values are sent without a wait between them. The wait below ends at the first record to
  // appear, and its phase must already be Connecting, so the Outgoing value was never shown.
  sender.send(snapshot_of(CallState::Outgoing));
  sender.send(snapshot_of(CallState::Accepted));
  fx.wait_view([](const ChatPreview& view) { return view.call_surface_state->call_view.has_value(); },
               "the snapshot's call");
  EXPECT_EQ(fx.state().call_view->phase, calls::CallPhase::Connecting);
  { const auto gone = std::move(sender); }
  // The sender was destroyed at the end of the block above. With no more values possible the loop
  // must finish by itself, without being cancelled.
  fx.wait_view([&](const ChatPreview&) { return loop->is_finished(); }, "the loop's end");
}

TEST(IncomingCallWindow, AMutedCallerRingsOnlyWhereTheCallersChatIsOpen) {
  // Ended is a mute that has an end time already in the past, and it must count as no mute.
  enum class Mute { None, Forever, Ended };
  enum class Open { Nothing, Callers, Another };
  struct Case {
    const char* what;
    Mute mute;
    Open open;
    bool shown;
  };
  const Case cases[] = {
      {"not muted", Mute::None, Open::Nothing, true},
      {"muted, no chat open", Mute::Forever, Open::Nothing, false},
      {"muted, another chat open", Mute::Forever, Open::Another, false},
      {"muted, the caller's chat open", Mute::Forever, Open::Callers, true},
      {"muted until a time gone by", Mute::Ended, Open::Nothing, true},
  };
  // Set as the view's main window below and expected back unchanged from incoming_call_window.
  const quirn::WindowId main{7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshots fx;
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      view.main_window = main;
      const auto own = view.online->session->account_id();
      const auto chat_with = [&](const protocol::Uuid& peer, std::string name) {
        client_core::dm::Conversation conversation;
        conversation.id = protocol::DmKey::create(own, peer).value();
        conversation.peer_id = peer;
        conversation.peer_username = std::move(name);
        return direct_chats::ensure_chat_composer(view, conversation, cx);
      };
      // Both chats are made in every case, so the cases differ only in the selected chat and the
      // mute, not in the contents of the list.
      const std::size_t callers = chat_with(k_caller, "boris");
      const std::size_t another = chat_with(protocol::Uuid::parse(testing::person_id(5)).value(), "vera");
      if (c.open != Open::Nothing) view.selected_chat = c.open == Open::Callers ? callers : another;
      if (c.mute == Mute::Forever) testing::mute_peer(view, k_caller);
      // The end time 1 lies far in the past, so the entry is present in the view but no longer in
      // force.
      if (c.mute == Mute::Ended) testing::mute_peer(view, k_caller, PeerMute::until(1));
    });
    EXPECT_FALSE(calls::incoming_call_window(fx.read()).has_value()) << "nothing rings";
    fx.apply(snapshot_of(CallState::Ringing));
    // With a lasting mute and vera's chat selected the result is empty; with boris's chat selected
    // it is the main window, as it is without a mute.
    EXPECT_EQ(calls::incoming_call_window(fx.read()), c.shown ? std::optional(main) : std::nullopt);
  }
}

}  // namespace veska::desktop::chat_preview::call_snapshot_test
