// The floating voice overlay in the local example: what it shows of a 1:1
// call and a room, when its window opens and closes as the main window is
// minimised and restored, and what it looks like (element and accessibility
// dumps), driven through the windows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "call_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::voice_overlay_test {  // Named: unity batches.
namespace {

using calls::CallPhase;

/// The local example in a headless main window that reports its visibility,
/// on a platform with one 1920 × 1080 display.
struct Overlay {
  // Members are built top to bottom and destroyed bottom to top, so `app` can be created from
  // `platform`, and the window and the view are gone before both.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  // Optional because the constructor opens it only after the display is set and the UI library is
  // initialised.
  std::optional<quirn::TestWindow> window;
  // Filled in by the builder callback while the window opens, so `act` and `read` work only once
  // `window` has been emplaced.
  quirn::Entity<ChatPreview> view;

  Overlay() {
    quirn::PlatformDisplay display;
    display.id = 7;
    display.bounds = {{0, 0}, {1920, 1080}};
    // The work area is 40 px shorter than the display. The overlay's position is measured from
    // this area's origin.
    display.visible_bounds = {{0, 0}, {1920, 1040}};
    platform->set_displays({display});
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
    // These steps need both the window and the view, so they come after the emplace. Attention
    // tracking lets `minimise` work through the platform window alone, without a test touching
    // `main_window_visible`.
    act([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      v.main_window = window->window().id();
      reading::track_window_attention(v, window->window(), cx);
    });
  }
  template <class F>
  void act(F&& fn) {
    // The update ends before the loop runs. Windows are opened and closed as later work, so a test
    // reads the settled result after `act`, while code inside `fn` sees the state before that
    // work.
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  // Puts up the call and syncs the overlay in one update. While the main window is visible the
  // sync opens nothing, so tests can set the call first and minimise afterwards.
  void call(std::size_t chat, std::uint8_t kind, CallPhase phase) {
    act([&](ChatPreview& v, ViewContext& cx) {
      testing::show_call(v, chat, kind, phase);
      sync_voice_overlay(v, cx);
      cx.notify();
    });
  }
  // Goes through the platform window, so the overlay has to follow from the window's own report
  // and not from a sync made by the test.
  void minimise(bool minimised) {
    window->platform_window().simulate_minimized(minimised);
    window->run_until_idle();
  }
  [[nodiscard]] std::optional<quirn::WindowId> overlay() const {
    return read().call_surface_state->voice_overlay_window;
  }
  // Counts the main window too: 1 means no overlay, 2 means the overlay is open.
  [[nodiscard]] std::size_t windows() const { return app->window_ids().size(); }
  [[nodiscard]] std::size_t first_room() const {
    const auto& chats = read().chats;
    for (std::size_t i = 0; i < chats.size(); ++i) {
      if (chats[i].room) return i;
    }
    // ADD_FAILURE marks the test failed but does not stop it, so an index still has to be
    // returned.
    ADD_FAILURE() << "the example has no room";
    return 0;
  }
};

// Asks `voice_overlay_model` directly with the main window visible throughout: the model depends
// on the call and not on whether an overlay window is open.
TEST(VoiceOverlay, TheModelOfA1To1CallAndOfARoom) {
  Overlay fx;
  const std::string peer = fx.read().chats[1].title;
  // The phase shows only in the title's suffix. `controls` is true just for the phase in which the
  // call is established.
  const struct {
    CallPhase phase;
    std::string title;
    bool controls;
  } phases[] = {
      {CallPhase::Outgoing, peer + " · вызов…", false},
      {CallPhase::Connecting, peer + " · подключение…", false},
      {CallPhase::InCall, peer, true},
  };
  for (const auto& p : phases) {
    fx.call(1, calls::k_call_kind_direct, p.phase);
    const auto model = calls::voice_overlay_model(fx.read());
    ASSERT_TRUE(model) << p.title;
    EXPECT_EQ(model->title, p.title);
    EXPECT_EQ(model->caption, "Личный звонок");
    EXPECT_FALSE(model->is_room);
    ASSERT_EQ(model->participants.size(), 2U);
    EXPECT_FALSE(model->participants[0].is_self) << "the peer comes first";
    EXPECT_EQ(model->participants[0].name, peer);
    EXPECT_TRUE(model->participants[1].is_self);
    // The local example has no signed-in session, and the own row carries a nil account id. Code
    // that looks people up by id must allow for that.
    EXPECT_TRUE(model->participants[1].account_id.is_nil());
    EXPECT_EQ(model->participants[1].name, "Алексей Петров");
    for (const auto& row : model->participants) EXPECT_FALSE(row.speaking || row.live) << p.title;
  }
  // A call that rings here has no overlay, nor has a call outside the list.
  fx.call(1, calls::k_call_kind_direct, CallPhase::Incoming);
  EXPECT_FALSE(calls::voice_overlay_model(fx.read()));
  // An index far past the end of the chat list: the model has to check the range before it reads
  // the chat, and answers with nothing.
  fx.call(100000, calls::k_call_kind_direct, CallPhase::InCall);
  EXPECT_FALSE(calls::voice_overlay_model(fx.read()));

  // A room joining: its name and community, the user alone and first.
  const std::size_t room = fx.first_room();
  fx.call(room, calls::k_call_kind_room, CallPhase::Connecting);
  auto model = calls::voice_overlay_model(fx.read());
  ASSERT_TRUE(model);
  const ChatEntry& entry = fx.read().chats[room];
  EXPECT_TRUE(model->is_room);
  EXPECT_EQ(model->title, entry.title + " · подключение…");
  // `room->community` is an index into `communities`, not an id.
  EXPECT_EQ(model->caption, fx.read().communities[entry.room->community].name);
  // No voice session has been set up here, so there are no peers to list and the own row stands
  // alone.
  ASSERT_EQ(model->participants.size(), 1U);
  EXPECT_TRUE(model->participants[0].is_self);
  // Muted in the room: the own row shows both marks and never speaks.
  fx.act([](ChatPreview& v, ViewContext&) {
    auto& call = *v.call_surface_state->call_view;
    call.phase = CallPhase::InCall;
    call.microphone_muted = true;
    call.deafened = true;
  });
  model = calls::voice_overlay_model(fx.read());
  ASSERT_TRUE(model);
  // The marks appear twice in the model: on the model itself and on the own row. Both have to
  // follow the same call state.
  EXPECT_TRUE(model->muted && model->deafened);
  EXPECT_TRUE(model->participants[0].muted && model->participants[0].deafened);
  EXPECT_FALSE(model->participants[0].speaking);
}

TEST(VoiceOverlay, OpensWhileTheMainWindowIsMinimisedAndFollowsTheRule) {
  Overlay fx;
  fx.call(1, calls::k_call_kind_direct, CallPhase::InCall);
  EXPECT_FALSE(fx.overlay()) << "the main window shows the call";
  EXPECT_EQ(fx.windows(), 1U);

  fx.minimise(true);
  ASSERT_TRUE(fx.overlay());
  ASSERT_EQ(fx.windows(), 2U);
  // Wraps the window that the view has already opened, so the test can inspect and drive it. It
  // does not open another one.
  quirn::TestWindow overlay(fx.app, quirn::AnyWindowHandle(*fx.overlay()));
  const quirn::WindowOptions& options = overlay.platform_window().options();
  EXPECT_EQ(options.kind, quirn::WindowKind::PopUp);
  EXPECT_FALSE(options.focus) << "it never takes the focus";
  EXPECT_FALSE(options.resizable);
  EXPECT_TRUE(options.hidden_title_bar);
  EXPECT_EQ(options.window_background, quirn::WindowBackgroundAppearance::Transparent);
  EXPECT_EQ(overlay.window().title(), "Veska — голос");
  // Two rows: 120 px high, 18 px into the work area.
  EXPECT_EQ(overlay.window().bounds(), (quirn::Bounds{{18, 18}, {240, 120}}));
  EXPECT_EQ(options.display, std::optional<std::uint64_t>(7)) << "on the display it was placed on";

  // Syncing again opens nothing more.
  fx.act([](ChatPreview& v, ViewContext& cx) { sync_voice_overlay(v, cx); });
  EXPECT_EQ(fx.windows(), 2U);

  // Restored: it closes.
  fx.minimise(false);
  EXPECT_FALSE(fx.overlay());
  EXPECT_EQ(fx.windows(), 1U);

  // Restored while it opened: no window is left behind.
  fx.act([](ChatPreview& v, ViewContext& cx) {
    // The flag is set by hand so that both syncs run inside one update. The first only marks the
    // opening as under way; the second finds the main window visible again before the opening has
    // finished, and has to cancel it.
    v.main_window_visible = false;
    sync_voice_overlay(v, cx);
    EXPECT_TRUE(v.call_surface_state->voice_overlay_opening);
    v.main_window_visible = true;
    sync_voice_overlay(v, cx);
  });
  EXPECT_FALSE(fx.overlay());
  EXPECT_FALSE(fx.read().call_surface_state->voice_overlay_opening);
  EXPECT_EQ(fx.windows(), 1U);

  // Closed by the user (Alt+F4): forgotten; the next change opens it again.
  fx.minimise(true);
  ASSERT_TRUE(fx.overlay());
  {
    // The block ends the wrapper's life before the loop runs and the closed window is forgotten.
    quirn::TestWindow closing(fx.app, quirn::AnyWindowHandle(*fx.overlay()));
    closing.platform_window().simulate_close();
  }
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.overlay());
  EXPECT_EQ(fx.windows(), 1U);
  // The main window is still minimised here, yet the overlay stayed closed after the user's action
  // until this sync.
  fx.act([](ChatPreview& v, ViewContext& cx) { sync_voice_overlay(v, cx); });
  EXPECT_TRUE(fx.overlay());

  // The call ends: the overlay goes.
  fx.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_view.reset();
    sync_voice_overlay(v, cx);
  });
  EXPECT_FALSE(fx.overlay());
  EXPECT_EQ(fx.windows(), 1U);
}

TEST(VoiceOverlay, ARoomsRowsSizeTheWindowUpToEight) {
  Overlay fx;
  const std::size_t room = fx.first_room();
  // `others` leaves out the user, so the model has `others` + 1 rows.
  const auto join = [&](std::size_t others) {
    fx.act([&](ChatPreview& v, ViewContext& cx) {
      // `emplace` replaces any earlier session, so every `join` starts from an empty peer list and
      // repeated calls do not add up.
      auto& session = v.community_view->voice_session.emplace();
      session.connected = true;
      session.chat = room;
      for (std::size_t n = 0; n < others; ++n) {
        communities::VoicePeer peer;
        peer.slot = static_cast<std::uint32_t>(n + 1);
        // The second peer is muted and the first speaks. With the user at row 0 they land in rows
        // 2 and 1 of the model.
        peer.muted = n == 1;
        peer.speaking = n == 0;
        session.peers.push_back(peer);
      }
      // Only a redraw is asked for, with no sync: an overlay that is already open has to pick up
      // the new row count by itself.
      cx.notify();
    });
  };
  join(7);
  fx.call(room, calls::k_call_kind_room, CallPhase::InCall);
  auto model = calls::voice_overlay_model(fx.read());
  ASSERT_TRUE(model);
  ASSERT_EQ(model->participants.size(), 8U);
  EXPECT_TRUE(model->participants[0].is_self) << "the user first";
  EXPECT_TRUE(model->participants[1].speaking);
  EXPECT_TRUE(model->participants[2].muted);
  EXPECT_FALSE(model->participants[2].speaking);
  fx.minimise(true);
  ASSERT_TRUE(fx.overlay());
  quirn::TestWindow overlay(fx.app, quirn::AnyWindowHandle(*fx.overlay()));
  // Eight rows: 46 + 8 × 37 = 342, the greatest height the window takes.
  EXPECT_EQ(overlay.window().bounds().size, (quirn::Size{240, 342}));
  overlay.draw();
  const std::string eight = overlay.dump();
  EXPECT_NE(eight.find("div#overlay-participant-7 "), std::string::npos);

  // Twelve rows: still 342 px, and the list scrolls.
  join(11);
  // Without the cap twelve rows would need 46 + 12 × 37 = 490 px. The model still lists all
  // twelve; only the window's height is limited.
  overlay.draw();
  EXPECT_EQ(calls::voice_overlay_model(fx.read())->participants.size(), 12U);
  EXPECT_EQ(overlay.window().bounds().size, (quirn::Size{240, 342}));
  // One row: the window shrinks to 83 px on the next check.
  join(0);
  // The draw lets the overlay see the new row count, and the loop then carries out the resize to
  // 46 + 37 = 83 px.
  overlay.draw();
  fx.window->run_until_idle();
  EXPECT_EQ(overlay.window().bounds().size, (quirn::Size{240, 83}));
}

TEST(VoiceOverlay, TheSettingAndThePopOutKeepItClosed) {
  Overlay fx;
  fx.call(1, calls::k_call_kind_direct, CallPhase::InCall);
  fx.act([](ChatPreview& v, ViewContext&) {
    v.main_window_visible = false;
    // With no preferences loaded and the page closed, the setting counts as on.
    EXPECT_TRUE(calls::voice_overlay_wanted(v));
    // The id belongs to no window opened here; a recorded pop-out is enough to turn the overlay
    // down. It is reset before the update ends.
    v.call_surface_state->popout_window = calls::CallPopoutWindow{quirn::WindowId{99}, 0};
    EXPECT_FALSE(calls::voice_overlay_wanted(v)) << "a pop-out window shows the call";
    v.call_surface_state->popout_window.reset();
    v.call_surface_state->call_view->phase = CallPhase::Incoming;
    EXPECT_FALSE(calls::voice_overlay_wanted(v)) << "a call ringing here";
    v.call_surface_state->call_view->phase = CallPhase::InCall;
    v.main_window_visible = true;
    EXPECT_FALSE(calls::voice_overlay_wanted(v));
  });
  // The general page's switch as shown.
  fx.act([&](ChatPreview& v, ViewContext& cx) { settings::open_settings(v, fx.window->window(), cx); });
  fx.act([&](ChatPreview& v, ViewContext& cx) {
    settings::select_settings_page(v, settings::k_general_page, fx.window->window(), cx);
  });
  // The next step dereferences `general`, so the test has to stop here if the page was not built.
  ASSERT_TRUE(fx.read().settings->general.has_value());
  fx.act([](ChatPreview& v, ViewContext& cx) {
    v.main_window_visible = false;
    // Everything else now asks for an overlay: a call in progress, a hidden main window and no
    // pop-out. The open page's switch alone keeps it closed.
    v.settings->general.get()->voice_overlay = false;
    EXPECT_FALSE(calls::voice_overlay_wanted(v));
    sync_voice_overlay(v, cx);
  });
  EXPECT_FALSE(fx.overlay());
  EXPECT_EQ(fx.windows(), 1U);
}

TEST(VoiceOverlay, WhatTheWindowShows) {
  Overlay fx;
  fx.call(1, calls::k_call_kind_direct, CallPhase::Outgoing);
  fx.act([](ChatPreview& v, ViewContext&) { v.main_window_handle = 41; });
  fx.minimise(true);
  ASSERT_TRUE(fx.overlay());
  quirn::TestWindow overlay(fx.app, quirn::AnyWindowHandle(*fx.overlay()));
  // Dumps and clicks go by the drawn elements, so the overlay is drawn again after each change of
  // state.
  overlay.draw();
  std::string dump = "# ringing out: no switches, the restore button\n" + overlay.dump();
  fx.act([](ChatPreview& v, ViewContext& cx) {
    auto& call = *v.call_surface_state->call_view;
    call.phase = CallPhase::InCall;
    call.microphone_muted = true;
    call.deafened = true;
    cx.notify();
  });
  overlay.draw();
  dump += "# in the call, muted and deafened: both switches red, both marks on the own row\n" + overlay.dump();
  quirn::TestWindow::expect_golden("voice_overlay", dump);
  // Taken after the second state only, so this golden covers the call in progress with both
  // switches on.
  quirn::TestWindow::expect_golden("voice_overlay_a11y", overlay.dump_accessibility());

  // The switches act on the call.
  ASSERT_TRUE(desktop::testing::click_element(overlay, "overlay-mic"));
  // The call was muted above, so a single press has to clear the mute in the view's own call
  // state.
  overlay.run_until_idle();
  EXPECT_FALSE(fx.read().call_surface_state->call_view->microphone_muted);
  // The restore button shows the main window again and activates it (the
  // window's report of it then closes the overlay, as above).
  overlay.draw();
  ASSERT_TRUE(desktop::testing::click_element(overlay, "overlay-restore"));
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.window->platform_window().is_hidden());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::voice_overlay_test
