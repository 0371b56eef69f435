// The participant menu's volume: the mute toggle between 0 and the
// remembered level, and each slider value applied to its target, kept in
// the account's peer levels and screen-share level, once per real change.

#include <gtest/gtest.h>

#include <optional>

#include "online_support.hpp"
#include "veska/client_core/calls/call_shared.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/participant_volume.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/ui/settings_slider.hpp"

namespace veska::desktop::chat_preview::participant_volume_test {  // Named: unity batches.

using calls::MenuTarget;
using testing::OnlineFixture;

const protocol::Uuid k_peer = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
// Also the key under which the menu remembers the level from before a mute.
const MenuTarget k_account{.kind = MenuTarget::Kind::Account, .account = k_peer};

/// A signed-in call surface whose participant menu is open on `target`
/// with its volume slider at the target's level.
struct OpenMenu : OnlineFixture {
  // Declared before the receiver below, which is initialised from it. The view publishes into this
  // channel, so the tests read what was stored through it.
  runtime::Watch<Preferences>::Sender preferences = runtime::Watch<Preferences>::channel(Preferences{}).first;
  runtime::Watch<Preferences>::Receiver seen = preferences.subscribe();
  MenuTarget target;

  // The stored level goes to both the peer and the screen share, so the slider starts at it
  // whichever of the two the menu targets.
  explicit OpenMenu(MenuTarget menu_target, std::uint8_t stored_level = 120) : target(menu_target) {
    // Written before the view exists and then marked as seen, so published() reports only what a
    // test changes.
    preferences.modify([&](Preferences& p) {
      p.peer_levels[k_peer] = stored_level;
      p.screen_audio_level = stored_level;
    });
    (void)seen.get_and_mark_seen();
    open(ChatPreview::create_online(setup()));
    update([&](ChatPreview& view, ViewContext& cx) {
      view.online->session = testing::test_session();
      view.shared_preferences.emplace(preferences);
      auto& surface = view.call_surface_state.emplace();
      surface.receiving_screen_share = true;
      surface.participant_menu.open = true;
      surface.participant_menu.target = target;
      const auto kind = target.kind == MenuTarget::Kind::ScreenShare ? ui::SettingsSliderKind::ScreenShareVolume
                                                                      : ui::SettingsSliderKind::ParticipantVolume;
      // Read only after the session, the preferences and the surface are in place, because the
      // level comes from them. The slider therefore starts at the stored level, 120 by default.
      const std::uint8_t level = calls::menu_target_volume(view, target).value();
      quirn::FocusHandle focus = cx.app().focus_handle();
      surface.participant_menu.volume = cx.new_entity<ui::SettingsSlider>(
          [&](ui::SettingsSlider::Cx&) { return ui::SettingsSlider(kind, level, std::move(focus)); });
    });
  }
  [[nodiscard]] std::uint8_t slider_value() const {
    return read().call_surface_state->participant_menu.volume->read(*app).value();
  }
  /// The user moves the slider to `value`; its observer runs.
  void move_to(std::uint8_t value, std::uint64_t generation = 0) {
    // apply_menu_volume is not given the value, only the slider's id, so the slider must hold the
    // new value first. Generation 0 is the one a new surface accepts; another number stands for a
    // slider of an older call.
    update([&](ChatPreview& view, ViewContext& cx) {
      const auto slider = *view.call_surface_state->participant_menu.volume;
      cx.update_entity(slider, [&](ui::SettingsSlider& s, ui::SettingsSlider::Cx& scx) { s.set_value(value, scx); });
      calls::apply_menu_volume(view, slider.id(), target, generation, cx);
    });
  }
  // Moves the slider only. The apply step that move_to makes is not made here, so nothing is
  // stored or remembered by a toggle in this fixture.
  void toggle_mute() {
    update([&](ChatPreview& view, ViewContext& cx) { calls::toggle_peer_mute(view, target, cx); });
  }
  // Tells whether the preferences were published since the last call, and marks them as seen, so
  // asking twice in a row gives false the second time.
  bool published() {
    const bool changed = seen.has_changed();
    (void)seen.get_and_mark_seen();
    return changed;
  }
};

// The first two toggles go 120, 0, 100: the toggle does not remember 120 itself, so unmuting falls
// back to 100. The stored level is still 120 at that point, which is why the move to 0 that
// follows remembers 120 and not 100.
TEST(ParticipantVolume, MuteGoesToZeroAndUnmuteGivesBackTheRememberedLevelOr100) {
  OpenMenu fx(k_account);
  fx.toggle_mute();
  EXPECT_EQ(fx.slider_value(), 0);
  fx.toggle_mute();
  EXPECT_EQ(fx.slider_value(), 100) << "nothing remembered";
  // Moved to 0 by the slider, the level before (the stored 120) is
  // remembered for unmuting.
  fx.move_to(0);
  EXPECT_EQ(fx.read().call_surface_state->participant_menu.remembered.at(k_account), 120);
  fx.toggle_mute();
  EXPECT_EQ(fx.slider_value(), 120);
  // Another participant's control changes nothing.
  const MenuTarget other{.kind = MenuTarget::Kind::Account,
                         .account = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value()};
  // The menu is open on k_account, so a toggle for another account must not touch its slider.
  fx.update([&](ChatPreview& view, ViewContext& cx) { calls::toggle_peer_mute(view, other, cx); });
  EXPECT_EQ(fx.slider_value(), 120);
}

// Follows one stored entry from 120 to 0, to 150 and to 100. Zero is kept as a real entry, while
// 100 is the default and removes it.
TEST(ParticipantVolume, SliderValuesReachThePeerLevelsOncePerChange) {
  OpenMenu fx(k_account, 120);
  fx.move_to(0);
  EXPECT_TRUE(fx.published());
  EXPECT_EQ(fx.preferences.get().peer_levels.at(k_peer), 0);
  EXPECT_EQ(fx.read().call_surface_state->participant_menu.remembered.at(k_account), 120);
  // Any level above 0 set by the slider drops the remembered one, as there is no mute left to
  // undo.
  fx.move_to(150);
  EXPECT_FALSE(fx.read().call_surface_state->participant_menu.remembered.contains(k_account)) << "forgotten again";
  EXPECT_EQ(fx.preferences.get().peer_levels.at(k_peer), 150);
  fx.move_to(100);
  EXPECT_FALSE(fx.preferences.get().peer_levels.contains(k_peer)) << "100 is no entry";
  (void)fx.published();
  // The current level again, an older call's slider and a closed menu: nothing.
  fx.move_to(100);
  // The slider does move to 50, but generation 7 is not the surface's, so the value goes no
  // further.
  fx.move_to(50, 7);
  fx.update([](ChatPreview& view, ViewContext&) { view.call_surface_state->participant_menu.open = false; });
  fx.move_to(60);
  // One check covers all three moves, because the change mark was cleared before the first of
  // them.
  EXPECT_FALSE(fx.published());
  EXPECT_FALSE(fx.preferences.get().peer_levels.contains(k_peer));
}

// A screen share target carries no account: its level is a single value, held by the surface for
// now and by the preferences for later.
TEST(ParticipantVolume, AScreenShareLevelGoesToTheSurfaceAndTheStoredScreenAudioLevel) {
  OpenMenu fx({.kind = MenuTarget::Kind::ScreenShare}, 100);
  fx.move_to(80);
  EXPECT_EQ(fx.read().call_surface_state->screen_volume, 80);
  EXPECT_EQ(fx.preferences.get().screen_audio_level, 80);
}

TEST(ParticipantVolume, InAJoinedRoomAPersonsLevelPlaysAtOnceByTheirSlotAndIsKept) {
  OpenMenu fx(k_account, 120);
  // The fake room is handed over to the shared block, so the test watches it through this log.
  auto log = std::make_shared<client_core::test::FakeRoomLog>();
  const protocol::Uuid other = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();
  fx.update([&](ChatPreview& view, ViewContext&) {
    calls::JoinedRoom& room = view.call_surface_state->joined_room.emplace();
    room.shared = std::make_shared<client_core::group_call::RoomShared>(
        std::make_shared<client_core::test::FakeRoomEngine>());
    *room.shared->media() = std::make_unique<client_core::test::FakeRoom>(log);
    // As the join copied them from the preferences.
    room.peer_levels[k_peer] = 120;
    // The peer is second in the list, at index 1, but has slot 4, while slot 1 belongs to the
    // other member. A level written by list position instead of by slot would land on the wrong
    // person and fail the checks below.
    for (const auto& [account, slot] : {std::pair(other, std::uint16_t{1}), std::pair(k_peer, std::uint16_t{4})}) {
      client_core::calls::Member& member = room.state.members.emplace_back();
      member.account = account;
      member.slot = slot;
    }
  });
  // Returns a copy of the last table sent to the room, taken under the log's lock, or nothing if
  // none was sent. The table is indexed by slot and holds a level for each of 256 slots.
  const auto last_table = [&] {
    std::lock_guard lock(log->mutex);
    return log->peer_levels.empty() ? std::optional<std::array<std::uint8_t, 256>>() : log->peer_levels.back();
  };
  fx.move_to(150);
  ASSERT_TRUE(last_table().has_value());
  EXPECT_EQ((*last_table())[4], 150) << "by the person's slot";
  EXPECT_EQ((*last_table())[1], 100) << "nobody else changes";
  EXPECT_EQ(fx.read().call_surface_state->joined_room->peer_levels.at(k_peer), 150);
  EXPECT_EQ(fx.preferences.get().peer_levels.at(k_peer), 150) << "kept for the account";
  fx.move_to(100);
  // The table still has to carry 100 for slot 4 to replace the 150 sent before, even though the
  // entry itself is removed.
  EXPECT_EQ((*last_table())[4], 100);
  EXPECT_FALSE(fx.read().call_surface_state->joined_room->peer_levels.contains(k_peer)) << "100 is no entry";
  EXPECT_FALSE(fx.preferences.get().peer_levels.contains(k_peer));
  // The room's level, not the stored one, is the person's current level.
  fx.preferences.modify([](Preferences& p) { p.peer_levels[k_peer] = 30; });
  // The room has no entry for the peer after the move to 100, and that counts as 100; the 30 just
  // stored is not used in its place.
  fx.update([&](ChatPreview& view, ViewContext&) { EXPECT_EQ(calls::menu_target_volume(view, k_account), 100); });
}

// A level moved in the menu plays in the running call or room at once,
// before any next call or join: the engine the call or room runs on
// hears it.
TEST(ParticipantVolume, TheMenusLevelsReachTheRunningCallsEngineAtOnce) {
  enum class Place : std::uint8_t { DirectCall, JoinedRoom };
  struct Case {
    const char* what;
    Place place;
    MenuTarget target;
    std::uint8_t moved_to;
  };
  // Every target starts at 120, so each move is a real change. The case with 0 shows that silence
  // reaches the engine like any other level.
  const Case cases[] = {
      {"direct call, the peer", Place::DirectCall, k_account, 150},
      {"direct call, the screen share", Place::DirectCall, {.kind = MenuTarget::Kind::ScreenShare}, 0},
      {"joined room, the screen share", Place::JoinedRoom, {.kind = MenuTarget::Kind::ScreenShare}, 40},
  };
  // The controller, begin_direct_call and the engine's start must all name this same call.
  const protocol::Uuid call_id = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-0000000000c1").value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenMenu fx(c.target, 120);
    auto engine = std::make_shared<client_core::test::FakeVoiceCallEngine>();
    auto room_log = std::make_shared<client_core::test::FakeRoomLog>();
    fx.update([&](ChatPreview& view, ViewContext&) {
      calls::CallSurfaceState& surface = *view.call_surface_state;
      calls::CallView& call = surface.call_view.emplace();
      call.kind = c.place == Place::JoinedRoom ? calls::k_call_kind_room : calls::k_call_kind_direct;
      call.phase = calls::CallPhase::InCall;
      // A room needs only its shared block with a fake room as the media, so the direct call's
      // setup below is skipped.
      if (c.place == Place::JoinedRoom) {
        calls::JoinedRoom& room = surface.joined_room.emplace();
        room.shared = std::make_shared<client_core::group_call::RoomShared>(
            std::make_shared<client_core::test::FakeRoomEngine>());
        *room.shared->media() = std::make_unique<client_core::test::FakeRoom>(room_log);
        return;
      }
      calls::DirectCallController& direct = surface.direct_call.emplace();
      direct.shared = std::make_shared<client_core::calls::CallShared>(engine);
      direct.call_id = call_id;
      direct.peer = k_peer;
      // Comes before the engine starts, so the audio handed to the engine below already has the
      // stored levels, 120 for the peer and for the screen share.
      calls::begin_direct_call(view, *direct.shared, call_id, k_peer, false);
      // The block stays locked until the lambda ends, while the engine is put in and given its
      // first audio.
      auto block = direct.shared->lock();
      block->engine = engine->start(client_core::calls::VoiceCallStart{call_id, std::nullopt, "h:1", std::nullopt}).value();
      block->engine->apply_audio(block->audio());
    });
    ASSERT_EQ(fx.slider_value(), 120) << "the stored level is the call's";
    fx.move_to(c.moved_to);
    if (c.place == Place::JoinedRoom) {
      std::lock_guard lock(room_log->mutex);
      ASSERT_FALSE(room_log->levels.empty());
      EXPECT_EQ(room_log->levels.back(), c.moved_to);
    } else {
      // The log of the call the engine started last, which is the one set up above.
      const auto log = engine->last();
      std::lock_guard lock(log->mutex);
      const bool peer = c.target.kind == MenuTarget::Kind::Account;
      EXPECT_EQ(peer ? log->audio.peer_volume : log->audio.screen_audio_level, c.moved_to);
      // The level that was not moved must still be 120: a change to one must not reset or
      // overwrite the other.
      EXPECT_EQ(peer ? log->audio.screen_audio_level : log->audio.peer_volume, 120) << "the other level as stored";
    }
    const Preferences stored = fx.preferences.get();
    // Playing at once does not replace storing: the same value must also be in the preferences,
    // under the peer's entry or as the screen audio level.
    EXPECT_EQ(c.target.kind == MenuTarget::Kind::Account ? stored.peer_levels.at(k_peer) : stored.screen_audio_level,
              c.moved_to)
        << "kept for the account";
  }
}

}  // namespace veska::desktop::chat_preview::participant_volume_test
