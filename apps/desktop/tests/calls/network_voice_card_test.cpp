// The network panel's voice card in the signed-in test window: drawn only
// while a call runs, naming its room, its phase, the own switches and the
// own screen share's state.

#include <gtest/gtest.h>

#include <string>

#include "call_support.hpp"
#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::network_voice_card_test {  // Named: unity batches.

using client_core::calls::ShareStatus;

// The panel is opened once and the same call runs through all the steps, so their order matters:
// each step starts from the share state the previous one left. The card has to be missing before
// the first step and again after the call is taken away.
TEST(NetworkVoiceCard, ShowsTheRunningCallsRoomPhaseSwitchesAndShare) {
  room_screen::RoomScreen fx;
  fx.sign_in();
  const std::size_t voice = fx.chat(room_screen::k_voice);
  fx.update([&](ChatPreview& v, ViewContext& cx) { network_status::toggle_network_panel(v, cx); });
  fx.window->run_until_idle();
  // Takes a new dump on each call, so the window has to be settled first. An empty string means
  // the card is not drawn.
  const auto card = [&] { return testing::dump_subtree(fx.window->dump(), "div#network-voice-card "); };
  ASSERT_FALSE(testing::dump_subtree(fx.window->dump(), "div#network-status-modal ").empty());
  EXPECT_TRUE(card().empty()) << "no call, no card";

  // The own share's state reaches the room as its screen pump reports it;
  // the settings are changed before each step, as the share dialog or the
  // settings page would.
  struct Step {
    const char* what;
    calls::CallPhase phase;
    // Goes to both the microphone and the deafened switch.
    bool muted;
    ShareStatus::Kind share;
    // The quality in the settings during the step, which is not always the one the card names.
    ShareQuality quality;
    // Each piece keeps its quotes, so it matches a whole text: "Активна · HD" cannot be found
    // inside a longer one.
    std::vector<std::string> shown;
  };
  // A share keeps the quality it went live with. High goes live as HD, and the change to medium
  // leaves HD in place. The idle step has to come before the last one: it ends that share, so the
  // next live state is a new share that takes medium and reads SD. A share that is only starting
  // still reads as not active.
  const Step steps[] = {
      {"connecting", calls::CallPhase::Connecting, false, ShareStatus::Kind::Idle, ShareQuality::High,
       {"\"Клуб · голос\"", "\"Подключение…\"", "\"Включён\"", "\"Не активна\""}},
      {"in the call, muted, starting a share", calls::CallPhase::InCall, true, ShareStatus::Kind::Starting,
       ShareQuality::High, {"\"Подключено\"", "\"Выключен\"", "\"Не активна\""}},
      {"sharing in high quality", calls::CallPhase::InCall, false, ShareStatus::Kind::Live, ShareQuality::High,
       {"\"Активна · HD\""}},
      {"the settings changed to medium while the share runs", calls::CallPhase::InCall, false,
       ShareStatus::Kind::Live, ShareQuality::Medium, {"\"Активна · HD\""}},
      {"the share over", calls::CallPhase::InCall, false, ShareStatus::Kind::Idle, ShareQuality::Medium,
       {"\"Не активна\""}},
      {"sharing in medium quality", calls::CallPhase::InCall, false, ShareStatus::Kind::Live, ShareQuality::Medium,
       {"\"Активна · SD\""}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fx.update([&](ChatPreview& v, ViewContext& cx) {
      // One call view for the whole call: it keeps the running share's choices.
      calls::CallSurfaceState& state = v.call_surface_state && v.call_surface_state->call_view
                                           ? *v.call_surface_state
                                           : testing::show_call(v, voice, calls::k_call_kind_room);
      state.call_view->phase = step.phase;
      state.call_view->microphone_muted = step.muted;
      state.call_view->deafened = step.muted;
      // The call screen is hidden in every step, and the card must be drawn all the same.
      state.call_hidden = true;
      // Joined once and kept, so every step reports its screen state under the same client_id.
      if (!state.joined_room) state.joined_room.emplace().chat = voice;
      // Set before the screen state is applied, so a share that goes live in this step finds this
      // quality.
      v.share_settings = ShareOptions{step.quality, 30, false, false};
      calls::RoomScreenState value;
      value.own_status.kind = step.share;
      value.screen_track = 1;
      // The state must be accepted for the room's client_id. A failed assertion here leaves only
      // the lambda; the step's checks below still run.
      ASSERT_TRUE(calls::apply_room_screen_state(v, state.joined_room->client_id, value, cx));
      cx.notify();
    });
    fx.window->run_until_idle();
    const std::string shown = card();
    ASSERT_FALSE(shown.empty()) << fx.window->dump();
    for (const char* label : {"\"Голосовое соединение\"", "\"Канал\"", "\"Статус\"", "\"Микрофон\"", "\"Звук\"",
                              "\"Демонстрация экрана\""}) {
      EXPECT_NE(shown.find(label), std::string::npos) << label << "\n" << shown;
    }
    for (const std::string& piece : step.shown) EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
  }
  // Both the joined room and the call view go, which is what ends the call for the card; the panel
  // itself is not toggled.
  fx.update([&](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->joined_room.reset();
    v.call_surface_state->clear_call_view();
    cx.notify();
  });
  fx.window->run_until_idle();
  EXPECT_TRUE(card().empty()) << "the call ended";
}

}  // namespace veska::desktop::chat_preview::network_voice_card_test
