// The screen stage of a signed-in voice room in the test window: the link
// grades decide the pictures, the pills and the paused lines, the own
// preview follows the window's focus and the pause setting, and a failed
// own share says why, once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "call_support.hpp"
#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::screen_stage_test {  // Named: unity batches.

using client_core::calls::ShareStatus;

std::shared_ptr<const quirn::ImageSource> picture(std::uint8_t shade) {
  return std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(64 * 36 * 4, shade), 64, 36));
}

struct SignedInStage : room_screen::RoomScreen {
  std::size_t voice = 0;

  SignedInStage() {
    sign_in();
    voice = chat(room_screen::k_voice);
    update([&](ChatPreview& v, ViewContext& cx) {
      if (!v.shared_preferences) v.shared_preferences.emplace(runtime::Watch<Preferences>::channel(Preferences{}).first);
      reading::select_chat(v, voice, cx);
      testing::show_call(v, voice, calls::k_call_kind_room).joined_room.emplace();
      auto& session = v.community_view->voice_session.emplace();
      session.connected = true;
      session.chat = voice;
      communities::VoicePeer sharer;
      sharer.slot = 5;
      session.peers.push_back(sharer);
      cx.notify();
    });
  }
  /// Changes the room's session and screens, then draws.
  template <class F>
  void set(F&& change) {
    update([&](ChatPreview& v, ViewContext& cx) {
      change(*v.community_view->voice_session, v.call_surface_state->joined_room->screen);
      cx.notify();
    });
    window->run_until_idle();
  }
  [[nodiscard]] std::string scene() const { return testing::dump_subtree(window->dump(), "div#voice-scene "); }
};

TEST(ScreenStageGoldens, SignedInTheLinkAndTheFocusDecideWhatTheScreensShow) {
  SignedInStage fx;
  std::string dump;
  const std::shared_ptr<const quirn::ImageSource> remote = picture(0x40);
  fx.set([&](communities::VoiceSessionView& session, calls::RemoteScreenView& screen) {
    session.screen_sharer_slot = 5;
    session.peers[0].quality = 0x020000;  // the sharer's screen sending weak
    session.own_quality = 0x03000000;     // the own screen receiving poor
    screen.remote_present = 1;
    screen.remote_image = remote;
  });
  dump += "# the sharer's sending weak, the own receiving poor\n" + fx.scene();
  EXPECT_NE(dump.find("\"Плохая сеть · качество снижено\""), std::string::npos) << dump;
  const auto painted = [&] { return fx.read().call_surface_state->joined_room->screen.playback->last_frame_id; };
  EXPECT_EQ(painted(), remote->id()) << "the picture still shows";

  // A poor voice link paints no picture, not even a newer one.
  const std::shared_ptr<const quirn::ImageSource> newer = picture(0x50);
  fx.set([&](communities::VoiceSessionView& session, calls::RemoteScreenView& screen) {
    session.own_quality |= 3;
    screen.remote_image = newer;
  });
  const std::string poor = fx.scene();
  dump += "# the own voice sending poor\n" + poor;
  EXPECT_NE(poor.find("\"Показ приостановлен из-за слабой связи\""), std::string::npos);
  EXPECT_EQ(painted(), remote->id()) << "a poor link shows no picture";

  // The own share takes the stage once the received one ends.
  fx.set([&](communities::VoiceSessionView& session, calls::RemoteScreenView& screen) {
    session.own_quality = 0x020000;  // the own screen sending weak
    screen.remote_present = 0;
    screen.remote_image.reset();
    screen.own_share.kind = ShareStatus::Kind::Live;
    screen.own_preview = picture(0x80);
  });
  fx.window->platform_window().simulate_active(false);
  fx.window->run_until_idle();
  dump += "# the own share with the window inactive\n" + fx.scene();
  EXPECT_NE(dump.find("\"Предпросмотр приостановлен: окно Veska не в фокусе\""), std::string::npos);
  fx.update([](ChatPreview& v, ViewContext& cx) {
    v.shared_preferences->modify([](Preferences& p) { p.performance.pause_unfocused_preview = false; });
    cx.notify();
  });
  fx.window->run_until_idle();
  const std::string unpaused = fx.scene();
  dump += "# the pause setting off\n" + unpaused;
  EXPECT_NE(unpaused.find("\"Слабая сеть · качество адаптируется\""), std::string::npos) << unpaused;
  EXPECT_EQ(unpaused.find("Предпросмотр приостановлен"), std::string::npos) << "the picture keeps updating";

  fx.set([](communities::VoiceSessionView&, calls::RemoteScreenView& screen) {
    screen.own_share = ShareStatus{ShareStatus::Kind::Failed, client_core::calls::k_video_track_not_ready};
    screen.own_preview.reset();
  });
  dump += "# the own share failed\n" + fx.scene();
  quirn::TestWindow::expect_golden("call_screen_stage_signed_in", dump);
  EXPECT_NE(testing::dump_subtree(fx.scene(), "div#own-share-error ").find("#FF4444"), std::string::npos);
}

// A failed own share's text is also the call's notice: the stage says it,
// the bar does not say it again; another notice still shows over the bar.
TEST(ScreenStage, AFailedOwnShareSaysWhyOnce) {
  const std::string failure = "Windows не смогла начать захват выбранного окна";
  struct Case {
    const char* what;
    std::string notice;
    bool notice_shown;
  };
  const Case cases[] = {
      {"the notice is the failure", failure, false},
      {"another notice", "Команда звонка не отправлена. Повторите.", true},
  };
  SignedInStage fx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx.set([&](communities::VoiceSessionView&, calls::RemoteScreenView& screen) {
      screen.own_share = ShareStatus{ShareStatus::Kind::Failed, failure};
    });
    fx.update([&](ChatPreview& v, ViewContext& cx) {
      v.call_surface_state->status_text = c.notice;
      cx.notify();
    });
    fx.window->run_until_idle();
    const std::string scene = fx.scene();
    std::size_t said = 0;
    for (std::size_t at = scene.find('"' + failure + '"'); at != std::string::npos;
         at = scene.find('"' + failure + '"', at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, 1U) << scene;
    EXPECT_NE(testing::dump_subtree(scene, "div#own-share-error ").find(failure), std::string::npos) << scene;
    EXPECT_EQ(scene.find("div#call-notice ") != std::string::npos, c.notice_shown) << scene;
    const std::string alerts = fx.window->dump_accessibility();
    EXPECT_NE(alerts.find("name=\"" + failure + "\""), std::string::npos) << alerts;
  }
}

// A window picked in the share dialog: what the room's screen pump then
// reports shows on the bar and the stage, the button lit from Starting on,
// the own preview once the share is live.
TEST(ScreenStage, TheRoomsOwnShareGoesFromStartingToLiveOnTheBarAndTheStage) {
  SignedInStage fx;
  const auto report = [&](ShareStatus::Kind kind) {
    calls::RoomScreenState value;
    value.own_status.kind = kind;
    value.screen_track = 1;
    bool applied = false;
    fx.update([&](ChatPreview& v, ViewContext& cx) {
      applied = calls::apply_room_screen_state(v, v.call_surface_state->joined_room->client_id, value, cx);
    });
    fx.window->run_until_idle();
    EXPECT_TRUE(applied);
  };
  struct Step {
    ShareStatus::Kind kind;
    const char* button;
    bool preview;
  };
  const Step steps[] = {
      {ShareStatus::Kind::Idle, "Демонстрация экрана", false},
      {ShareStatus::Kind::Starting, "Остановить демонстрацию", false},
      {ShareStatus::Kind::Live, "Остановить демонстрацию", true},
      {ShareStatus::Kind::Idle, "Демонстрация экрана", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    report(step.kind);
    const std::string scene = fx.scene();
    EXPECT_NE(scene.find(std::string("div#") + step.button + " "), std::string::npos) << scene;
    EXPECT_EQ(scene.find("div#local-room-screen ") != std::string::npos, step.preview) << scene;
    const std::string tree = fx.window->dump_accessibility();
    EXPECT_NE(tree.find(std::string("name=\"") + step.button + "\""), std::string::npos) << tree;
  }
}

}  // namespace veska::desktop::chat_preview::screen_stage_test
