// The call screen in the local example's 1280×800 headless window: the
// grid's sizes, whole-file goldens of a 1:1 call's four phases, a room
// connecting and with 2, 6 and 12 tiles, the HUD off and the controls
// hidden, and hostile names and member counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "atlas_probe.hpp"
#include "dump_support.hpp"
#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::call_screen_test {  // Named: unity batches.

using calls::CallPhase;
using calls::TileGrid;

// Each row gives the tile count, the available width, the compact flag and the expected columns,
// tile width, tile height and avatar size. Heights follow 16:9 while the tile is wide enough: 440
// px gives 440 × 9 / 16 = 247.5. In the two narrow rows that rule no longer holds: a 76 px tile
// would be 42.75 px high but is expected at 88, with an avatar of 64. The last row keeps a tile of
// 1 px rather than a zero or negative width.
TEST(TileGrid, ColumnsAndSizesFollowTheWidthAndTheTileCount) {
  struct Case {
    const char* what;
    std::size_t tiles;
    float width;
    bool compact;
    TileGrid grid;
  };
  const Case cases[] = {
      {"a 1:1 call at 1000 px", 2, 1000, false, {2, 440, 247.5F, 112}},
      {"twelve tiles at 1280 px", 12, 1280, false, {4, 308, 173.25F, 83.16F}},
      {"the strip under a share", 3, 1280, true, {3, 190, 106.875F, 53.4375F}},
      {"too narrow for one step", 4, 100, false, {1, 76, 88, 64}},
      {"narrower than the padding", 1, 10, false, {1, 1, 88, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TileGrid grid = calls::tile_grid(c.tiles, c.width, c.compact);
    EXPECT_EQ(grid.columns, c.grid.columns);
    EXPECT_FLOAT_EQ(grid.tile_width, c.grid.tile_width);
    EXPECT_FLOAT_EQ(grid.tile_height, c.grid.tile_height);
    // The avatar is a fraction of the tile, such as 83.16, that rounds differently depending on
    // how it is computed, so it gets a small absolute tolerance instead of the few-ulp comparison
    // used for the other sizes.
    EXPECT_NEAR(grid.avatar, c.grid.avatar, 1e-3);
  }
}

/// The local example in a 1280×800 headless window.
struct Screen {
  // Member order matters here: `app` is built from `platform`, so the platform has to be declared
  // first. Destruction runs the other way, so the view handle and the window go before the app and
  // the platform they belong to.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  // Optional because the window can't be opened in the member initialisers: the UI library has to
  // be initialised on the app first, which happens in the constructor body.
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;

  Screen() {
    // Runs before the window is opened, since the first frame already needs the UI library and its
    // built-in fonts. A failure is recorded with EXPECT because gtest's fatal assertions return
    // from the function and can't be used in a constructor.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // The root callback stores the new entity in `view` as well as returning it, so the window and
    // the fixture refer to the same ChatPreview. The helpers below work only once this has filled
    // `view`.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        // Passing a preview account is what makes the view the local example, with its built-in
        // chats and communities, so the tests need no server.
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
  }
  template <class F>
  void act(F&& fn) {
    // Runs `fn` on the view and then lets the window settle, so a dump taken after `act` shows the
    // new state. A lambda that writes fields directly calls `cx.notify()` itself when the change
    // has to be drawn; without it the state changes but a redraw isn't requested.
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  // Returns a reference into the live entity, not a snapshot. A later `act` changes what it refers
  // to, and a reference into one of its optionals ends when that optional is reset or emplaced
  // again, so tests read afresh after each step or copy what they want to compare.
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  /// Shows a call of `chat` in `phase`, its chat selected.
  void show(std::size_t chat, std::uint8_t kind, CallPhase phase) {
    // Writes the call state directly instead of going through the buttons, which lets a test enter
    // any phase at once. State held outside `call_view`, such as `status_text`, `hud_hidden` or
    // `controls_visible`, isn't touched here and carries over from one `show` to the next.
    act([&](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, chat, cx);
      auto& state = *v.call_surface_state;
      // Emplacing replaces a previous call view, so the microphone, sound, camera and simulated
      // share flags return to their defaults each time `show` runs.
      state.call_view.emplace();
      state.call_view->chat_index = chat;
      state.call_view->kind = kind;
      state.call_view->phase = phase;
      cx.notify();
    });
  }
  // The trailing space in the id is part of the match: dump lines read `div#id X,Y WxH ...`, so
  // the space keeps a longer id with the same beginning from matching. The same habit is followed
  // wherever an exact element is looked up.
  [[nodiscard]] std::string scene() const { return testing::dump_subtree(window->dump(), "div#voice-scene "); }
  // Picks the first voice room of the first community. Without one the result is 0, the same as
  // the index of the first chat, so the room tests depend on the example's first community having
  // a voice room.
  [[nodiscard]] std::size_t voice_chat() const {
    for (const RoomEntry& room : read().communities[0].rooms) {
      if (room.voice) return room.chat_index;
    }
    return 0;
  }
  /// The room's session with `count` other participants.
  void peers(std::size_t count) {
    // Looked up before the update begins, so the closure works from a plain index and doesn't read
    // the entity while it is being changed.
    const std::size_t chat = voice_chat();
    act([&](ChatPreview& v, ViewContext& cx) {
      // A fresh session replaces the old one, so calling `peers(5)` after `peers(1)` gives five
      // peers and not six. Accounts, speaking flags and network grades set by a test are lost with
      // it and have to be set again afterwards.
      auto& session = v.community_view->voice_session.emplace();
      session.connected = true;
      session.chat = chat;
      for (std::size_t n = 0; n < count; ++n) {
        communities::VoicePeer peer;
        // Slots run from 1 to `count`, which leaves slot 0 for the user in the tests that set
        // `own_slot`. Element ids use the slot, so `peers[0]` is drawn as `call-peer-1` and
        // `peers[2]` as `call-peer-3`.
        peer.slot = static_cast<std::uint32_t>(n + 1);
        // Mutes every third peer starting with the second, so a golden holds both kinds of tile.
        // With five peers the indices 1 and 4, that is slots 2 and 5, are muted. Tests that need
        // another state overwrite the flag.
        peer.muted = n % 3 == 1;
        session.peers.push_back(peer);
      }
      cx.notify();
    });
  }
};

TEST(CallScreenGoldens, ADirectCallsFourPhases) {
  Screen screen;
  std::string dump;
  // The order matters twice: the golden joins the phases in this order, and the accessibility dump
  // after the loop sees whichever phase came last, which has to be the running call.
  const std::pair<const char*, CallPhase> phases[] = {{"outgoing", CallPhase::Outgoing},
                                                      {"incoming", CallPhase::Incoming},
                                                      {"connecting", CallPhase::Connecting},
                                                      {"in call", CallPhase::InCall}};
  for (const auto& [name, phase] : phases) {
    screen.show(1, calls::k_call_kind_direct, phase);
    // Each scene gets a heading line, so one golden file covers the four phases and a difference
    // shows at once which phase it belongs to.
    dump += std::string("# ") + name + "\n" + screen.scene();
  }
  quirn::TestWindow::expect_golden("call_screen_direct_phases", dump);
  quirn::TestWindow::expect_golden("call_screen_direct_in_call_a11y", screen.window->dump_accessibility());
}

TEST(CallScreenGoldens, ARoomConnectingAndWithTwoSixAndTwelveTiles) {
  Screen screen;
  std::string dump;
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::Connecting);
  dump += "# connecting\n" + screen.scene();
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  // These are the other participants; the user's own tile comes on top, giving 2, 6 and 12 tiles.
  for (const std::size_t others : {1, 5, 11}) {
    screen.peers(others);
    const std::string scene = screen.scene();
    dump += "# " + std::to_string(others + 1) + " tiles\n" + scene;
    // Every tile's name sits at the same height in it, the own tile's too,
    // which has no actions button.
    std::vector<std::pair<std::string, float>> names;
    // Empty until the first tile line has been read. It guards `names.back()` below: a name line
    // is used only after a tile has been pushed, so the vector can't be empty there.
    std::optional<float> tile_top;
    std::istringstream lines(scene);
    for (std::string line; std::getline(lines, line);) {
      // Skips the indentation that shows nesting, so the prefix checks work at any depth. A blank
      // line has no such character and is passed over before `substr` could be given npos.
      const std::size_t id = line.find_first_not_of(' ');
      if (id == std::string::npos) continue;
      const std::string_view rest = std::string_view(line).substr(id);
      // Cuts the Y coordinate out of `div#id X,Y WxH ...`: it lies between the first comma and the
      // next space. For `div#call-peer-1 12,64 440x247.5` it reads `64`. It captures the current
      // line's view by reference, so it is useful only within this pass of the loop.
      const auto top = [&] {
        const std::size_t comma = rest.find(',');
        return std::stof(std::string(rest.substr(comma + 1, rest.find(' ', comma) - comma - 1)));
      };
      if (rest.starts_with("div#call-self-") || rest.starts_with("div#call-peer-")) {
        tile_top = top();
        // The offset starts at 0 and is filled in when the tile's name line follows. A tile that
        // draws no name keeps the 0 and then differs from the tiles that do.
        names.emplace_back(std::string(rest.substr(0, rest.find(' '))), 0.0F);
      } else if (rest.starts_with("div#participant-name ") && tile_top) {
        // Measured from the tile's own top, since tiles in different rows have different absolute
        // heights. A tile at 64 with its name at 280 and one at 324 with its name at 540 both give
        // 216.
        names.back().second = top() - *tile_top;
      }
    }
    // Fatal on purpose: the next line reads `names.front()`, which needs at least one entry, and a
    // missing tile would make the comparison meaningless.
    ASSERT_EQ(names.size(), others + 1);
    for (const auto& [tile, offset] : names) EXPECT_EQ(offset, names.front().second) << tile;
  }
  quirn::TestWindow::expect_golden("call_screen_room", dump);
  // Taken after the loop, so it records the room with twelve tiles only.
  quirn::TestWindow::expect_golden("call_screen_room_a11y", screen.window->dump_accessibility());
}

// The call bar idle, with the microphone muted (red icon on the switched
// background), with the sound off, and sharing the screen.
TEST(CallScreenGoldens, TheCallBarIdleMutedDeafenedAndSharing) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // Takes a new dump on each call, so every section of the golden shows the bar as it stands after
  // the step before it.
  const auto bar = [&] { return testing::dump_subtree(screen.window->dump(), "div#voice-floating-controls "); };
  std::string dump = "# idle\n" + bar();
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_view->microphone_muted = true;
    cx.notify();
  });
  dump += "# muted\n" + bar();
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // The previous switch is put back before the next one is set, so each section shows a single
    // state and not a mixture. The step to sharing does the same with `deafened`.
    v.call_surface_state->call_view->microphone_muted = false;
    v.call_surface_state->call_view->deafened = true;
    cx.notify();
  });
  dump += "# deafened\n" + bar();
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_view->deafened = false;
    v.call_surface_state->call_view->simulated_share.emplace();
    cx.notify();
  });
  dump += "# sharing\n" + bar();
  quirn::TestWindow::expect_golden("call_bar_states", dump);
}

// Why the media failed shows over the call bar, or over the ringing panel
// before the call is on, and goes with the text.
TEST(CallScreenGoldens, TheCallNoticeShowsOverTheBarAndOverTheRingingPanel) {
  const std::string failed = "Голосовое соединение прервалось. Проверьте сеть и аудиоустройства.";
  Screen screen;
  const auto lines = [&] {
    const std::string scene = screen.scene();
    // The position and the scene it was found in are returned together, because the offset means
    // something only for that string. A scene without a notice gives npos.
    return std::pair{scene.find("div#call-notice "), scene};
  };
  for (const CallPhase phase : {CallPhase::InCall, CallPhase::Outgoing}) {
    SCOPED_TRACE(phase == CallPhase::InCall ? "in call" : "ringing");
    // `show` leaves `status_text` alone, which is why the end of each pass resets it: otherwise
    // the ringing pass would start with the notice from the call before it.
    screen.show(1, calls::k_call_kind_direct, phase);
    screen.act([&](ChatPreview& v, ViewContext& cx) {
      v.call_surface_state->status_text = failed;
      cx.notify();
    });
    const auto [notice, scene] = lines();
    ASSERT_NE(notice, std::string::npos) << scene;
    const std::size_t below = scene.find(phase == CallPhase::InCall ? "div#voice-floating-controls " : "div#ringing-panel ");
    // Compares places in the dump text: the notice has to come before the bar, or before the
    // ringing panel, in the element tree.
    EXPECT_LT(notice, below) << scene;
    // The text must also reach assistive technology: the notice is exposed with the alert role and
    // carries the whole message as its name.
    EXPECT_NE(screen.window->dump_accessibility().find("alert #"), std::string::npos);
    EXPECT_NE(screen.window->dump_accessibility().find("name=\"" + failed + "\""), std::string::npos);
    screen.act([](ChatPreview& v, ViewContext& cx) {
      v.call_surface_state->status_text.reset();
      cx.notify();
    });
    EXPECT_EQ(lines().first, std::string::npos);
  }
}

TEST(CallScreenGoldens, TheHudOffAndTheControlsHiddenKeepTheLayout) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const std::string shown = screen.scene();
  // The flag is written directly, without the hide countdown and without raising the visibility
  // counter, so there is no fade to wait for and the scene can be dumped straight away.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->controls_visible = false;
    cx.notify();
  });
  const std::string hidden = screen.scene();
  // The controls stay hidden during this step, so the section for the HUD off shows both switches
  // in effect.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->hud_hidden = true;
    cx.notify();
  });
  quirn::TestWindow::expect_golden("call_screen_controls", "# controls hidden\n" + hidden + "# HUD off\n" + screen.scene());
  // Hidden controls are drawn at opacity 0 in the very same places.
  std::string faded = hidden;
  // Removes the 10 characters of ` opacity=0` at each match and searches on from the same place,
  // because the rest of the string has moved up to it. A half-faded element would fail the
  // comparison: ` opacity=0.2` leaves `.2` behind.
  for (std::size_t at = 0; (at = faded.find(" opacity=0", at)) != std::string::npos;) faded.erase(at, 10);
  EXPECT_EQ(faded, shown);
}

TEST(CallScreenGoldens, ARemoteShareTakesTheStageOverAStripOfTiles) {
  Screen screen;
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  screen.peers(3);
  std::string dump;
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // A share is announced before its first picture arrives: `remote_present` is set while
    // `remote_image` is still empty, which gives the waiting state of the stage.
    v.call_surface_state->joined_room.emplace().screen.remote_present = 1;
    cx.notify();
  });
  dump += "# waiting for the first picture\n" + screen.scene();
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // A made-up frame of 64×36 pixels at four bytes each, 9216 bytes in all. The buffer length has
    // to agree with the two sizes passed beside it.
    v.call_surface_state->joined_room->screen.remote_image = std::make_shared<const quirn::ImageSource>(
        *calls::frame_to_image(std::vector<std::uint8_t>(64 * 36 * 4, 0x40), 64, 36));
    cx.notify();
  });
  dump += "# a picture\n" + screen.scene();
  quirn::TestWindow::expect_golden("call_screen_remote_share", dump);
  EXPECT_NE(screen.window->dump_accessibility().find("\"Демонстрация экрана собеседника\""), std::string::npos);
  const calls::ScreenPlayback& cell = *screen.read().call_surface_state->joined_room->screen.playback;
  // `frames` counts pictures and not draws of the window, so one picture leaves it at 1 even if
  // the scene is drawn again.
  EXPECT_TRUE(cell.last_frame_known && cell.frames == 1) << "the painted picture counts once";
}

/// The opacity the dump gives the element whose line starts with `id` (1 when it names none).
float opacity_of(const std::string& dump, std::string_view id) {
  // Keeps only the element's own first line, so the opacity of a child further down isn't mistaken
  // for its own.
  const std::string line = testing::element_dump(dump, id).substr(0, testing::element_dump(dump, id).find('\n'));
  const std::size_t at = line.find(" opacity=");
  // The offset 9 is the length of ` opacity=`; `stof` then reads the number and stops at the next
  // space. The dump leaves the attribute out for a fully opaque element, hence the 1.
  return at == std::string::npos ? 1.0F : std::stof(line.substr(at + 9));
}

TEST(CallScreen, EachShowAndHideOfTheControlsFadesTheChromeAfreshOver200Ms) {
  using namespace std::chrono_literals;
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // Moves the fake clock and then lets timers and frames run, so the timing is exact and doesn't
  // depend on the speed of the machine.
  const auto step = [&](std::chrono::milliseconds by) {
    screen.platform->advance_clock(by);
    screen.window->run_until_idle();
  };
  // Compares the two chromes on every reading and returns one value for both, so each step below
  // also checks that the top and the bottom fade together.
  const auto chromes = [&] {
    const std::string dump = screen.window->dump();
    const float top = opacity_of(dump, "div#voice-top-chrome ");
    EXPECT_FLOAT_EQ(opacity_of(dump, "div#voice-bottom-chrome "), top) << "both chromes fade as one";
    return top;
  };
  // Half-way through the 200 ms the eased progress, not a plain 0.5, is expected. The two checks
  // make sure that the curve really is ahead of linear there, so the test would notice a linear
  // fade.
  const float middle = ease_out_bezier(0.5F);
  ASSERT_GT(middle, 0.5F);
  ASSERT_LT(middle, 1.0F);
  // The pointer starts the hide countdown; its end is the first change of the counter.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::reveal_call_controls(v, cx); });
  // Reaches the end of the countdown. The hide happens in this step, so the fade out begins at the
  // present clock time and the first reading is still fully opaque.
  step(2500ms);
  ASSERT_FALSE(screen.read().call_surface_state->controls_visible);
  ASSERT_EQ(screen.read().call_surface_state->controls_visibility_counter, 1U);
  EXPECT_FLOAT_EQ(chromes(), 1.0F) << "the fade out starts from fully shown";
  step(100ms);
  // Fading out runs the curve from 1 down, so the opacity is one minus the progress: if the curve
  // gave 0.8 at half time, 0.2 would be left.
  EXPECT_NEAR(chromes(), 1.0F - middle, 1e-4F);
  step(100ms);
  EXPECT_FLOAT_EQ(chromes(), 0.0F);
  // Shown again: a new counter, so the fade in starts at its beginning.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::reveal_call_controls(v, cx); });
  // Showing the controls starts a new fade from 0 and doesn't jump to full opacity. The expected
  // values then mirror the fade out: `middle` after 100 ms and 1 after 200 ms.
  EXPECT_FLOAT_EQ(chromes(), 0.0F);
  step(100ms);
  EXPECT_NEAR(chromes(), middle, 1e-4F);
  step(100ms);
  EXPECT_FLOAT_EQ(chromes(), 1.0F);
  // Without animations, and right after a hang-up (counter 0), the chromes switch at once.
  screen.act([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  step(2500ms);
  ASSERT_FALSE(screen.read().call_surface_state->controls_visible);
  EXPECT_FLOAT_EQ(chromes(), 0.0F);
}

// Declared ahead of its definition further down, because the next test already uses it.
quirn::Point centre_of(const std::string& dump, std::string_view id);

TEST(CallScreen, TheControlsStayWhileTheKeyboardMovesThroughTheBarAndFadeOnceItLeaves) {
  using namespace std::chrono_literals;
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const auto step = [&](std::chrono::milliseconds by) {
    screen.platform->advance_clock(by);
    screen.window->run_until_idle();
  };
  // Asks whether the focus is on the bar's focus handle or on anything inside it, so it holds for
  // each control of the bar and not just for one of them.
  const auto in_bar = [&] {
    const quirn::ElementContext& ecx = screen.window->window().element_context();
    return ecx.contains_focused(*screen.read().call_surface_state->controls_focus);
  };
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    calls::reveal_call_controls(v, cx);
    // Gives the keyboard a known starting point in the main view, so the Tab presses below walk
    // into the bar from outside.
    screen.window->window().element_context().focus(*v.focus_handle);
  });
  // The limit of 64 presses ends the loop if Tab can't reach the bar; the assertion after it then
  // reports the failure instead of the test hanging.
  for (int tab = 0; tab < 64 && !in_bar(); ++tab) {
    screen.window->keystroke("tab");
    screen.window->run_until_idle();
  }
  ASSERT_TRUE(in_bar()) << "Tab reaches the call bar";
  // Tabbing on through the bar for longer than the delay keeps it shown.
  for (int n = 0; n < 3; ++n) {
    // Three rounds of 1500 ms make 4500 ms, well beyond the 2500 ms that hides the controls
    // elsewhere in the test. If a Tab steps out at the end of the bar, Shift+Tab brings the focus
    // back before the next round.
    step(1500ms);
    screen.window->keystroke("tab");
    screen.window->run_until_idle();
    if (!in_bar()) screen.window->keystroke("shift-tab");
    screen.window->run_until_idle();
  }
  // A whole delay without a key press shows that it is the focus inside the bar that holds the
  // controls, and not the recent typing.
  step(2500ms);
  EXPECT_TRUE(screen.read().call_surface_state->controls_visible) << "the bar stays while the keyboard is in it";
  // A press of the pointer elsewhere takes the keyboard out: the next delay hides the bar.
  screen.window->click(quirn::Point{640, 300});
  screen.window->run_until_idle();
  ASSERT_FALSE(in_bar());
  step(2500ms);
  EXPECT_FALSE(screen.read().call_surface_state->controls_visible);
  // A pointer click on a control (not the keyboard) lets the bar fade as before.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::reveal_call_controls(v, cx); });
  // The bar's buttons have their current label as their id, so this finds the microphone button
  // only while the microphone is on. After the click the same button is found under its other
  // label.
  screen.window->click(centre_of(screen.window->dump(), "div#Выключить микрофон "));
  screen.window->run_until_idle();
  step(2500ms);
  EXPECT_FALSE(screen.read().call_surface_state->controls_visible);
}

TEST(CallScreen, AConnectingRoomsRingAndBackgroundPulseOnlyWithAnimations) {
  using namespace std::chrono_literals;
  Screen screen;
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::Connecting);
  const auto ring = [&] { return testing::element_dump(screen.window->dump(), "div#room-connecting-ring "); };
  // Limits the check to the ring's own line, so colours of elements inside it can't satisfy the
  // search.
  const auto first_line = [](const std::string& subtree) { return subtree.substr(0, subtree.find('\n')); };
  ASSERT_NE(screen.scene().find("div#room-connecting-gradient "), std::string::npos) << screen.scene();
  // The pulse: alphas 0.06 and 0.2 at its ends, 0.26 and 0.85 half-way through its 1.8 s.
  EXPECT_NE(first_line(ring()).find("bg=#4A9FD80F border=#4A9FD833"), std::string::npos) << ring();
  screen.platform->advance_clock(900ms);
  screen.window->run_until_idle();
  // Half of the 1.8 s period gives the peak: 0.26 × 255 = 66.3 is 42 in hex, and 0.85 × 255 =
  // 216.75 rounds to D9.
  EXPECT_NE(first_line(ring()).find("bg=#4A9FD842 border=#4A9FD8D9"), std::string::npos) << ring();
  screen.platform->advance_clock(900ms);
  screen.window->run_until_idle();
  EXPECT_NE(first_line(ring()).find("bg=#4A9FD80F border=#4A9FD833"), std::string::npos) << "it repeats\n" << ring();
  // Without animations the ring holds 0.14 and 0.45 and asks for no frame.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    cx.notify();
  });
  // The resting values lie between the two ends of the pulse: 0.14 × 255 = 35.7 rounds to 24 in
  // hex and 0.45 × 255 = 114.75 to 73.
  EXPECT_NE(first_line(ring()).find("bg=#4A9FD824 border=#4A9FD873"), std::string::npos) << ring();
  // The frame the last pulse asked for is drawn; then nothing more.
  screen.platform->advance_clock(100ms);
  screen.window->run_until_idle();
  // The baseline is read after the 100 ms step, once the frame still pending from the pulse has
  // been drawn. Reading it earlier would count that frame against the still ring.
  const std::uint64_t drawn = screen.window->platform_window().draw_count();
  screen.platform->advance_clock(900ms);
  screen.window->run_until_idle();
  EXPECT_EQ(screen.window->platform_window().draw_count(), drawn) << "a still ring draws no frames";
}

TEST(CallScreen, HangingUpADirectCallTakesThePeersPictureOutOfTheCellAndTheAtlas) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // The test keeps its own reference to the picture, so it can still ask the atlas about it after
  // the call has dropped it, and count the owners at the end.
  std::shared_ptr<const quirn::ImageSource> picture = std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(64 * 36 * 4, 0x40), 64, 36));
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    calls::RemoteScreenView& peer = v.call_surface_state->direct_call.emplace().screen;
    peer.remote_present = 1;
    peer.remote_image = picture;
    cx.notify();
  });
  // A copy of the shared pointer keeps the playback cell alive whatever the hang-up does with it,
  // so its fields can be checked afterwards. The cell therefore still exists when the picture's
  // owners are counted.
  const std::shared_ptr<calls::ScreenPlayback> cell = screen.read().call_surface_state->direct_call->screen.playback;
  // Checked before the hang-up, because the later absence from the atlas proves a release only if
  // the picture was there first.
  ASSERT_TRUE(veska::desktop::testing::in_atlas(*screen.window, *picture)) << "the painted picture was uploaded";
  ASSERT_TRUE(cell->last_frame_known);

  screen.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  // Read after the hang-up: `direct_call` is still set and only its pictures are gone.
  const calls::RemoteScreenView& peer = screen.read().call_surface_state->direct_call->screen;
  EXPECT_FALSE(peer.remote_image || peer.own_preview);
  EXPECT_FALSE(cell->last_frame_known || cell->window || cell->ticking());
  EXPECT_FALSE(veska::desktop::testing::in_atlas(*screen.window, *picture)) << "released from the window's atlas";
  // The one remaining owner is the local `picture`. Neither the view nor the cell, which is still
  // alive here, may hold on to the image.
  EXPECT_EQ(picture.use_count(), 1) << "nothing else holds the picture";
}

TEST(CallScreen, HostileNamesAndCountsStayInsideTheirTiles) {
  Screen screen;
  const protocol::Uuid account = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000aa").value();
  // Starts with U+202E, the right-to-left override, which takes three bytes in UTF-8. The 33-byte
  // phrase is then added until there are at least 1024 bytes: 31 times, for 3 + 31 × 33 = 1026.
  std::string hostile = "\u202E";
  while (hostile.size() < 1024) hostile += "Очень длинное имя ";
  // The name goes to a community member, and further down the first peer gets that member's
  // account. The tile thus takes the hostile name by the same lookup as for any known participant.
  screen.act([&](ChatPreview& v, ViewContext&) {
    MemberEntry& member = v.communities[0].members.front();
    member.account_id = account;
    member.display_name = hostile;
  });
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  screen.peers(256);
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    // Has to come after `peers`, which builds a new session without accounts.
    v.community_view->voice_session->peers.front().account_id = account;
    cx.notify();
  });
  const std::string dump = screen.scene();
  std::size_t tiles = 0;
  for (const char* id : {"div#call-peer-", "div#call-self-"}) {
    // Counts each occurrence of the two id prefixes; `++at` steps past the match, so the search
    // doesn't find the same one again. The user's own tile is part of the total, so at most eleven
    // of the 256 peers are shown.
    for (std::size_t at = 0; (at = dump.find(id, at)) != std::string::npos; ++at) ++tiles;
  }
  EXPECT_EQ(tiles, 12U) << "a room shows at most twelve tiles";
  EXPECT_EQ(dump.find("\u202E"), std::string::npos) << "no bidi override reaches the layout";
  // Offset 3 skips the override character, so the search is for visible text only. The 200 bytes
  // are six whole phrases of 33 and the first two-byte letter of the next, so the piece ends on a
  // character boundary.
  EXPECT_EQ(dump.find(hostile.substr(3, 200)), std::string::npos) << "the name is cut";
  // The beginning of the name must still be there: the name is shortened and not dropped
  // altogether.
  EXPECT_NE(dump.find("Очень длинное"), std::string::npos);
}

/// The centre of the element whose dump line starts with `id`.
quirn::Point centre_of(const std::string& dump, std::string_view id) {
  // Takes the first match anywhere in the dump. `id` has to include the space after the name,
  // because the numbers are read from the place right behind it.
  const std::size_t at = dump.find(id);
  if (at == std::string::npos) {
    // Records a failure with the dump attached and returns the point 0,0, so the test goes on
    // instead of stopping here, and the message names the element that wasn't found.
    ADD_FAILURE() << "no " << id << " in\n" << dump;
    return {};
  }
  float x = 0, y = 0, w = 0, h = 0;
  std::sscanf(dump.c_str() + at + id.size(), "%f,%f %fx%f", &x, &y, &w, &h);
  // For `430,64 420x128` this gives 430 + 210 and 64 + 64, the point 640,128.
  return quirn::Point{x + w / 2, y + h / 2};
}

// Under the pointer every control of the bar takes the lit background,
// the switched microphone and the red hang-up alike, and gives it back.
TEST(CallScreenGoldens, TheBarsControlsLightUnderThePointerWhateverTheirState) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_view->microphone_muted = true;
    cx.notify();
  });
  // Returns the one dump line of an element, or an empty string when there is none, in which case
  // the background searches below fail with an empty message.
  const auto line_of = [&](std::string_view id) {
    const std::string dump = screen.window->dump();
    const std::size_t at = dump.find(id);
    return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
  };
  // The muted microphone already has the lit background when idle, so its row shows that the
  // pointer doesn't change it, while the other two have to change and change back.
  for (const auto& [id, idle] : {std::pair{"div#Включить микрофон ", "bg=#FFFFFF1A"}, {"div#Звук и видео ", "bg=#161821FF"},
                                 {"div#Завершить звонок ", "bg=#FF4444FF"}}) {
    SCOPED_TRACE(id);
    EXPECT_NE(line_of(id).find(idle), std::string::npos) << line_of(id);
    screen.window->mouse_move(centre_of(screen.window->dump(), id));
    screen.window->run_until_idle();
    EXPECT_NE(line_of(id).find("bg=#FFFFFF1A"), std::string::npos) << line_of(id);
    // Moves the pointer into the open scene above the bar, so that no control is under it and the
    // idle background has to return.
    screen.window->mouse_move(quirn::Point{640, 200});
    screen.window->run_until_idle();
    EXPECT_NE(line_of(id).find(idle), std::string::npos) << line_of(id);
  }
}

// From the keyboard: Tab reaches every control of the bar in its order,
// each lit while it holds the focus, and Enter presses the focused one.
TEST(CallScreenGoldens, TabWalksTheBarsControlsInOrderAndEnterPressesOne) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // The main view holds the focus, as after a call is started from its chat.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.refocus_view = true;
    cx.notify();
  });
  // Finds the node marked as focused and walks back to the nearest name before the mark. `name="`
  // has 6 characters, and the length leaves out the closing quote just before the mark, hence the
  // 7. Nothing focused or no name gives an empty string.
  const auto focused_name = [&] {
    const std::string a11y = screen.window->dump_accessibility();
    const std::size_t mark = a11y.find(" [focused");
    if (mark == std::string::npos) return std::string();
    const std::size_t name = a11y.rfind("name=\"", mark);
    return name == std::string::npos ? std::string() : a11y.substr(name + 6, mark - name - 7);
  };
  // The expected Tab order. The labels are those of an idle call, where each switch names the
  // action it would take, so a change of the starting state would change this list as well.
  const std::vector<std::string> bar = {"Выключить микрофон", "Выключить наушники", "Включить камеру",
                                        "Демонстрация экрана", "Звук и видео", "Завершить звонок",
                                        "Открыть в отдельном окне", "На весь экран"};
  std::vector<std::string> reached;
  std::string lit_hang_up;
  // Ends as soon as the eight controls have been reached, or after 32 presses if the focus doesn't
  // get that far.
  for (int tab = 0; tab < 32 && reached.size() < bar.size(); ++tab) {
    screen.window->keystroke("tab");
    screen.window->run_until_idle();
    const std::string name = focused_name();
    if (std::find(bar.begin(), bar.end(), name) == bar.end()) {
      // Stops of the keyboard before the bar are fine and are skipped. Once the first control has
      // been reached, any other name means that something sits between the controls.
      EXPECT_TRUE(reached.empty()) << name << " between the bar's controls";
      continue;
    }
    reached.push_back(name);
    // The two window toggles have fixed ids, because their labels change with the window; the
    // other controls are found by their label.
    const std::string id = name == "Открыть в отдельном окне" ? "call-popout-toggle"
                           : name == "На весь экран"          ? "call-fullscreen-toggle"
                                                              : name;
    const std::string line = testing::element_dump(screen.window->dump(), "div#" + id + " ");
    EXPECT_NE(line.substr(0, line.find('\n')).find("bg=#FFFFFF1A"), std::string::npos) << line.substr(0, line.find('\n'));
    // Kept at the moment when the hang-up button has the focus, since the loop moves on and the
    // golden needs the bar with that button lit.
    if (name == "Завершить звонок") lit_hang_up = testing::dump_subtree(screen.window->dump(), "div#voice-floating-controls ");
  }
  EXPECT_EQ(reached, bar);
  quirn::TestWindow::expect_golden("call_bar_keyboard_focus", lit_hang_up);

  // Shift+Tab walks back to the microphone, and Enter mutes it.
  for (int back = 0; back < 7; ++back) {
    screen.window->keystroke("shift-tab");
    screen.window->run_until_idle();
  }
  ASSERT_EQ(focused_name(), "Выключить микрофон");
  screen.window->keystroke("enter");
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().call_surface_state->call_view->microphone_muted);
  EXPECT_EQ(focused_name(), "Включить микрофон") << "the control keeps the focus under its new label";
}

TEST(ParticipantTile, ItsMarksActionsAndMenuFollowWhomItShows) {
  Screen screen;
  const protocol::Uuid known = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();
  std::vector<calls::MenuTarget> opened;
  screen.act([&](ChatPreview& v, ViewContext&) {
    // Stands in for the real menu and notes the target at the time of the call, so it also checks
    // that the target is set before the hook runs. It returns true to report the menu as opened.
    v.hooks.open_voice_context_menu = [&opened](ChatPreview& target, quirn::Point, ViewContext&) {
      opened.push_back(target.call_surface_state->participant_menu.target);
      return true;
    };
  });
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  screen.peers(2);
  // Makes three different tiles: a speaking peer with an account, a muted peer without one, and
  // the user with the camera on.
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    auto& peers = v.community_view->voice_session->peers;
    peers[0].account_id = known;
    peers[0].speaking = true;
    peers[1].muted = true;
    v.call_surface_state->call_view->camera_on = true;
    cx.notify();
  });
  const std::string dump = screen.window->dump();
  const std::string known_tile = testing::element_dump(dump, "div#call-peer-1 ");
  const std::string unknown_tile = testing::element_dump(dump, "div#call-peer-2 ");
  const std::string own_tile = testing::element_dump(dump, "div#call-self-0 ");
  EXPECT_NE(known_tile.find("border=#4A9FD8FF"), std::string::npos) << "the speaker's frame";
  EXPECT_NE(known_tile.find("#participant-volume"), std::string::npos);
  EXPECT_NE(unknown_tile.find("#participant-volume"), std::string::npos) << "the example's peer stands for the chat";
  EXPECT_NE(unknown_tile.find("icons/mic-off.svg"), std::string::npos);
  EXPECT_EQ(own_tile.find("#participant-volume"), std::string::npos) << "no actions on the own tile";
  EXPECT_NE(own_tile.find("icons/video.svg"), std::string::npos);
  EXPECT_NE(screen.window->dump_accessibility().find("\"Участник Участник 00000000-0000-4000-8000-0000000000c1\""),
            std::string::npos);

  for (const char* id : {"div#call-peer-1 ", "div#call-peer-2 ", "div#call-self-0 "}) {
    const quirn::Point at = centre_of(dump, id);
    // A full right click with press and release; the exact comparison of `opened` below also shows
    // that each click opens one menu and not two.
    screen.window->mouse_down(at, quirn::MouseButton::Right);
    screen.window->mouse_up(at, quirn::MouseButton::Right);
    screen.window->run_until_idle();
  }
  const std::uint64_t chat = screen.voice_chat();
  // A peer with an account is addressed by that account, a peer without one by the chat of the
  // call, and the user's own tile gets neither.
  const std::vector<calls::MenuTarget> expected = {{calls::MenuTarget::Kind::Account, known, 0},
                                                   {calls::MenuTarget::Kind::CallPeer, {}, chat},
                                                   {calls::MenuTarget::Kind::Other, {}, 0}};
  EXPECT_EQ(opened, expected);

  // Without the HUD: no frame, marks, actions or camera, the same menus.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->hud_hidden = true;
    cx.notify();
  });
  // Limited to the participants' area, since the colour and the icons searched for may well appear
  // elsewhere in the window.
  const std::string bare = testing::element_dump(screen.window->dump(), "div#call-participants ");
  for (const char* gone : {"#4A9FD8", "#participant-volume", "#tile-mic", "icons/video.svg"}) {
    EXPECT_EQ(bare.find(gone), std::string::npos) << gone;
  }
  opened.clear();
  const quirn::Point at = centre_of(screen.window->dump(), "div#call-peer-1 ");
  // The press alone has to open the menu; no release is sent here.
  screen.window->mouse_down(at, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  EXPECT_EQ(opened, (std::vector<calls::MenuTarget>{expected[0]}));

  // A 1:1 peer whose switches no session reported shows neither mark.
  screen.act([](ChatPreview& v, ViewContext&) { v.call_surface_state->hud_hidden = false; });
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const std::string direct = screen.window->dump();
  EXPECT_EQ(testing::element_dump(direct, "div#call-peer-0 ").find("#tile-mic"), std::string::npos);
  EXPECT_NE(testing::element_dump(direct, "div#call-self-0 ").find("#tile-mic"), std::string::npos);
}

TEST(TileNetworkPill, FollowsTheSendAndReceiveGrades) {
  struct Case {
    // A grade of 0 or 1 shows nothing, 2 counts as weak and 3 or more as poor, as the row with 7
    // shows.
    std::uint8_t send;
    std::uint8_t receive;
    bool own;
    std::optional<calls::TileNetworkPill> pill;
  };
  // The last value of a pill says whether it is poor, and the worse of the two grades decides it:
  // 2/2 isn't poor while 2/3 is. With one bad direction the text names that direction, and `own`
  // chooses between wording for the user and for another participant.
  const Case cases[] = {
      {1, 1, false, std::nullopt},
      {0, 2, false, calls::TileNetworkPill{"Слабый приём", "У участника проблемы со входящим соединением", false}},
      {1, 3, true,
       calls::TileNetworkPill{"Плохой приём", "Проблемы приёма на вашей стороне: буфер и защита от потерь усилены", true}},
      {2, 0, true,
       calls::TileNetworkPill{"Слабая сеть",
                              "Слабая исходящая сеть: качество вашего голоса адаптируется для стабильности", false}},
      {7, 1, false, calls::TileNetworkPill{"Плохая сеть", "У участника слабая исходящая сеть: звук адаптируется", true}},
      {2, 2, false,
       calls::TileNetworkPill{"Плохая сеть", "У участника нестабильное соединение: качество звука адаптируется", false}},
      {2, 3, true, calls::TileNetworkPill{"Плохая сеть", "Слабая сеть на передачу и приём: звук адаптируется", true}},
  };
  for (const Case& c : cases) {
    // The grades are printed as `int`, because a `std::uint8_t` would go to the message as a
    // character.
    SCOPED_TRACE(::testing::Message() << int(c.send) << "/" << int(c.receive) << (c.own ? " own" : ""));
    EXPECT_EQ(calls::tile_network_pill(c.send, c.receive, c.own), c.pill);
  }
}

TEST(CallScreen, TilesShowTheirNetworkPillsOnlyWithTheHud) {
  Screen screen;
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  screen.peers(3);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    auto& peers = v.community_view->voice_session->peers;
    // The two grades are packed into one 16-bit value, a byte each: 0x0202 is grade 2 both ways
    // and 0xFFFF is 255 both ways. The middle peer keeps its default and stands for good grades.
    peers[0].quality = 0x0202;  // both ways weak
    peers[2].quality = 0xFFFF;  // grades past 3 read as poor
    cx.notify();
  });
  const std::string dump = screen.scene();
  const std::string weak = testing::dump_subtree(dump, "div#peer-net-pill-1 ");
  EXPECT_NE(weak.find("\"Плохая сеть\""), std::string::npos) << dump;
  EXPECT_NE(weak.find("#FFA500"), std::string::npos) << "two weak grades keep the weak colour";
  EXPECT_EQ(dump.find("peer-net-pill-2"), std::string::npos) << "good grades show no pill";
  EXPECT_NE(testing::dump_subtree(dump, "div#peer-net-pill-3 ").find("#FF4444"), std::string::npos);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->hud_hidden = true;
    cx.notify();
  });
  EXPECT_EQ(screen.scene().find("net-pill"), std::string::npos) << "no pill with the HUD off";
}

TEST(VoiceParticipantRows, ShowTheMarksTheLiveMarkerAndTheSpeakingName) {
  Screen screen;
  screen.peers(2);
  // Slot 0 is the user's, so the peers take rows 1 and 2. The first peer gets all three marks at
  // once to make its row as crowded as possible. The second is unmuted explicitly, because `peers`
  // mutes the peer at index 1.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    auto& session = *v.community_view->voice_session;
    session.own_slot = 0;
    session.peers[0].muted = true;
    session.peers[0].deafened = true;
    session.peers[0].sharing = true;
    session.peers[1].muted = false;
    session.peers[1].speaking = true;
    communities::select_community(v, 0, cx);
    cx.notify();
  });
  const std::string dump = screen.window->dump();
  // Row 0 is the user (slot 0), then the two peers.
  EXPECT_NE(dump.find("div#voice-muted-1 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("div#voice-deafened-1 "), std::string::npos);
  // The row's marker is the badge only when 54 px are left beside the
  // name, the two marks (17 px each) and the row's own 112 + 90 px.
  const std::string row = testing::dump_subtree(dump, "div#voice-participant-1 ");
  float x = 0, y = 0, width = 0, height = 0;
  // Reads the row's position and size from behind its id. Fatal, because the width decides which
  // form of the marker is expected.
  ASSERT_EQ(std::sscanf(row.c_str() + row.find(' '), "%f,%f %fx%f", &x, &y, &width, &height), 4) << row;
  const std::string live = testing::dump_subtree(dump, "div#voice-live-1 ");
  // The four parts add up to 112 + 34 + 90 + 54 = 290, so a row of 290 px or more shows the badge
  // and a narrower one the icon. The expectation is worked out from the drawn width and thus holds
  // for either layout.
  const bool badge = width - 112 - 34 - 90 >= 54;
  // The two checks together demand exactly one form: the icon without the badge, or the badge text
  // without the icon.
  EXPECT_EQ(live.find("icons/monitor.svg") == std::string::npos, badge) << row;
  EXPECT_EQ(live.find("\"В эфире\"") != std::string::npos, badge) << row;
  EXPECT_EQ(dump.find("div#voice-muted-2 "), std::string::npos);
  EXPECT_EQ(dump.find("div#voice-muted-0 "), std::string::npos);
  const std::string speaking = testing::dump_subtree(dump, "div#voice-participant-name-2 ");
  const std::string quiet = testing::dump_subtree(dump, "div#voice-participant-name-1 ");
  EXPECT_NE(speaking.find("#FFFFFF"), std::string::npos) << speaking;
  EXPECT_NE(quiet.find("#8B8D94"), std::string::npos) << quiet;
}

TEST(CallScreenGoldens, OneOfSixRoomPeersSpeaksWithItsTileRingAndItsRailRow) {
  Screen screen;
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  screen.peers(5);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    auto& session = *v.community_view->voice_session;
    session.own_slot = 0;
    // Index 2 has slot 3, so it is `call-peer-3` that has to ring. Its neighbour in slot 2 is
    // checked as the silent counterpart.
    session.peers[2].speaking = true;
    communities::select_community(v, 0, cx);
    cx.notify();
  });
  std::string dump = "# tiles\n" + screen.scene();
  EXPECT_NE(testing::element_dump(dump, "div#call-peer-3 ").find("border=#4A9FD8"), std::string::npos)
      << "the speaker's tile rings";
  EXPECT_EQ(testing::element_dump(dump, "div#call-peer-2 ").find("border=#4A9FD8"), std::string::npos);
  // The rail lists the room's people while the call is hidden.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // Hiding the call leaves it running, so the same session is now drawn as rows in the rail
    // instead of tiles.
    v.call_surface_state->call_hidden = true;
    cx.notify();
  });
  const std::string window = screen.window->dump();
  dump += "# rail\n";
  // Six rows: the user in row 0 and the five peers after it.
  for (int row = 0; row <= 5; ++row) {
    dump += testing::element_dump(window, "div#voice-participant-" + std::to_string(row) + " ");
  }
  quirn::TestWindow::expect_golden("call_screen_room_speaking", dump);
}

TEST(StagePill, FollowsTheSharersSendingAndTheOwnReceiving) {
  using Severity = calls::StagePill::Severity;
  struct Case {
    std::uint8_t sharer_send;
    std::uint8_t own_receive;
    calls::StagePill pill;
  };
  constexpr std::string_view k_receiving = "Проблемы с приёмом на вашей стороне: возможна потеря чёткости";
  constexpr std::string_view k_sharer = "У автора трансляции плохое соединение: качество временно снижено";
  constexpr std::string_view k_both = "Слабое соединение с обеих сторон: трансляция адаптируется";
  // Grades below 2 count as good. When one side is bad, its text is shown with Weak for 2 and Poor
  // for 3. When both are bad, they share one text and the worse grade sets the severity: 2/2 is
  // Weak and 2/3 is Poor.
  const Case cases[] = {
      {1, 1, {}},
      {1, 2, {"Слабый приём · возможны помехи", k_receiving, Severity::Weak}},
      {0, 3, {"Плохой приём · возможны помехи", k_receiving, Severity::Poor}},
      {2, 1, {"Слабая сеть у ведущего · качество снижено", k_sharer, Severity::Weak}},
      {3, 0, {"Плохая сеть у ведущего", k_sharer, Severity::Poor}},
      {2, 2, {"Плохая сеть · качество снижено", k_both, Severity::Weak}},
      {2, 3, {"Плохая сеть · качество снижено", k_both, Severity::Poor}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.sharer_send) << "/" << int(c.own_receive));
    EXPECT_EQ(calls::remote_screen_pill(c.sharer_send, c.own_receive), c.pill);
  }
}

TEST(ScreenStageGoldens, TheExamplesShareBoxAndAReceivedShareWithItsControls) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  std::string dump;
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_view->simulated_share = ShareOptions{ShareQuality::High, 60, true, true};
    cx.notify();
  });
  dump += "# the example's share, 1080p at 60 with sound\n" + screen.scene();
  EXPECT_NE(dump.find("\"1080p · 60 FPS · системный звук включён\""), std::string::npos) << dump;
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->hud_hidden = true;
    cx.notify();
  });
  dump += "# without the HUD\n" + screen.scene();
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->hud_hidden = false;
    // The example's own share is taken away before the received one is added, so the stage has a
    // single share to show.
    v.call_surface_state->call_view->simulated_share.reset();
    v.call_surface_state->screen_volume = 0;
    v.call_surface_state->direct_call.emplace().screen.remote_present = 1;
    cx.notify();
  });
  dump += "# a received share, silent\n" + screen.scene();
  const std::string a11y = screen.window->dump_accessibility();
  EXPECT_NE(a11y.find("\"Громкость демонстрации · выкл\""), std::string::npos) << a11y;
  EXPECT_NE(a11y.find("\"Развернуть демонстрацию на весь экран\""), std::string::npos);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // A stored volume can lie outside the range of the control. It is shown as at most 200, while
    // 0 is shown as off and not as a percentage.
    v.call_surface_state->screen_volume = 250;
    cx.notify();
  });
  EXPECT_NE(screen.window->dump_accessibility().find("\"Громкость демонстрации · 200%\""), std::string::npos)
      << "a stored 250 shows as 200";
  quirn::TestWindow::expect_golden("call_screen_stage_example", dump);
}

TEST(ScreenStage, ItsButtonsAndRightPressesOpenTheirMenusThroughTheWindow) {
  Screen screen;
  std::vector<std::pair<calls::MenuTarget, quirn::Point>> menus;
  int fullscreens = 0;
  screen.act([&](ChatPreview& v, ViewContext&) {
    // Notes both the target and the position, since the pointer and the keyboard open the same
    // menu in different places.
    v.hooks.open_voice_context_menu = [&menus](ChatPreview& target, quirn::Point at, ViewContext&) {
      menus.emplace_back(target.call_surface_state->participant_menu.target, at);
      return true;
    };
    v.hooks.enter_screen_fullscreen = [&fullscreens](ChatPreview&, quirn::Window&, ViewContext&) { ++fullscreens; };
  });
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->direct_call.emplace().screen.remote_present = 1;
    cx.notify();
  });
  const calls::MenuTarget share{calls::MenuTarget::Kind::ScreenShare, {}, 0};
  const std::string dump = screen.window->dump();
  const quirn::Point volume = centre_of(dump, "div#remote-screen-volume ");
  screen.window->click(volume);
  screen.window->run_until_idle();
  ASSERT_EQ(menus.size(), 1U);
  // The position is compared exactly: the hook has to receive the very point of the click and not
  // a corner of the button.
  EXPECT_EQ(menus[0], std::make_pair(share, volume)) << "a click opens the share's menu at the pointer";

  // From the keyboard the menu opens under the button's left edge.
  const quirn::FocusHandle focus = *screen.read().call_surface_state->screen_volume_focus;
  // The click left the button focused by the pointer: Tab walks round to it.
  for (int tab = 0; tab == 0 || (tab < 64 && !screen.window->is_focused(focus)); ++tab) {
    screen.window->keystroke("tab");
    screen.window->run_until_idle();
  }
  ASSERT_TRUE(screen.window->is_focused(focus)) << "Tab reaches the volume button";
  screen.window->keystroke("enter");
  screen.window->run_until_idle();
  const std::string line = testing::element_dump(screen.window->dump(), "div#remote-screen-volume ");
  float x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(' '), "%f,%f %fx%f", &x, &y, &w, &h), 4) << line;
  ASSERT_EQ(menus.size(), 2U);
  // The point is the lower left corner of the button, worked out from its drawn box: a button at
  // 100,50 with a height of 36 would give 100,86.
  EXPECT_EQ(menus[1], std::make_pair(share, quirn::Point{x, y + h}));

  screen.window->click(centre_of(screen.window->dump(), "div#open-screen-fullscreen "));
  screen.window->run_until_idle();
  EXPECT_EQ(fullscreens, 1);

  // A right press on a screen opens its own menu only, not the scene's as well.
  const auto right_press = [&](std::string_view id) {
    // Cleared for each press, so the returned list holds only the menus that this press opened.
    // Two entries would mean that the scene behind the screen had reacted as well.
    menus.clear();
    const quirn::Point at = centre_of(screen.window->dump(), id);
    screen.window->mouse_down(at, quirn::MouseButton::Right);
    screen.window->mouse_up(at, quirn::MouseButton::Right);
    screen.window->run_until_idle();
    return menus;
  };
  EXPECT_EQ(right_press("div#remote-call-screen ").size(), 1U);
  // `at` throws on an empty list, so a press without a menu fails the test instead of reading past
  // the end.
  EXPECT_EQ(menus.at(0).first, share);
  screen.act([](ChatPreview& v, ViewContext& cx) {
    // Swaps the received share for the user's own live one in the same call. The stage then shows
    // the notice about one's own screen, and its menu is the kind without a volume.
    calls::RemoteScreenView& own = v.call_surface_state->direct_call->screen;
    own.remote_present = 0;
    own.own_share.kind = client_core::calls::ShareStatus::Kind::Live;
    cx.notify();
  });
  EXPECT_NE(screen.scene().find("\"Вы показываете экран\""), std::string::npos) << screen.scene();
  EXPECT_EQ(right_press("div#local-room-screen ").size(), 1U);
  EXPECT_EQ(menus.at(0).first.kind, calls::MenuTarget::Kind::NoVolume);
}

TEST(ShareDialog, ItsSummaryBitrateAndPlacementFollowTheChoices) {
  struct Case {
    ShareQuality quality;
    std::uint8_t fps;
    bool example;
    const char* summary;
  };
  // Outside the example the bit rate depends on quality and frame rate. The example shows its own
  // figures: 8 instead of 5,5 for 1080p at 30, and 4 instead of 4,5 for 720p at 60.
  const Case cases[] = {
      {ShareQuality::Medium, 30, false, "Более плавное видео · 720p · 30 FPS · 3 Мбит/с"},
      {ShareQuality::Medium, 60, false, "Более плавное видео · 720p · 60 FPS · 4,5 Мбит/с"},
      {ShareQuality::High, 30, false, "Более чёткое изображение · 1080p · 30 FPS · 5,5 Мбит/с"},
      {ShareQuality::High, 60, false, "Более чёткое изображение · 1080p · 60 FPS · 8 Мбит/с"},
      {ShareQuality::High, 30, true, "Более чёткое изображение · 1080p · 30 FPS · 8 Мбит/с"},
      {ShareQuality::Medium, 60, true, "Более плавное видео · 720p · 60 FPS · 4 Мбит/с"},
      // A stored rate other than 60 takes the other column and is shown as it is.
      {ShareQuality::Medium, 45, false, "Более плавное видео · 720p · 45 FPS · 3 Мбит/с"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls::share_summary(ShareOptions{c.quality, c.fps, false, true}, c.example), c.summary);
  }
  // On the two lowest heights the padding is a quarter of the height: 100 gives 25 and 40 gives
  // 10. Together the two sides then take half and leave the other half for the dialog.
  const std::pair<float, float> pads[] = {{800, 64}, {400, 44}, {100, 25}, {40, 10}};
  for (const auto& [height, pad] : pads) EXPECT_FLOAT_EQ(calls::voice_dialog_padding(height), pad) << height;
}

TEST(ShareDialog, KeepsItsSizeWhenTheTabChanges) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const auto click = [&](std::string_view id) {
    screen.window->click(centre_of(screen.window->dump(), id));
    // Lets the entrance animation finish before anything is measured, since the dialog moves while
    // it comes in.
    screen.platform->advance_clock(std::chrono::milliseconds(150));
    screen.window->run_until_idle();
  };
  // "div#preview-call-dialog X,Y WxH ...": the position and the size.
  const auto bounds = [&] {
    const std::string line = testing::element_dump(screen.window->dump(), "div#preview-call-dialog ");
    // Skips the id and stops at the second space after it, so `div#preview-call-dialog 430,64
    // 420x128 bg=...` gives `430,64 420x128`. Colours and opacity stay out of the comparison.
    const std::size_t from = line.find(' ') + 1;
    const std::size_t size_end = line.find(' ', line.find(' ', from) + 1);
    return line.substr(from, size_end - from);
  };
  click("div#Демонстрация экрана ");
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  const std::string first = bounds();
  ASSERT_FALSE(first.empty());
  // Goes through each of the three tabs and returns to the devices tab from another side, so the
  // size has to hold whichever page was shown before.
  for (const char* tab : {"div#share-tab-2 ", "div#share-tab-1 ", "div#share-tab-2 ", "div#share-tab-0 "}) {
    click(tab);
    EXPECT_EQ(bounds(), first) << tab;
  }
  EXPECT_NE(screen.window->dump().find("share-example-sources"), std::string::npos) << "back on a sources tab";
}

TEST(ShareDialog, TheExampleStartsAndStopsItsShareByClicks) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const auto click = [&](std::string_view id) {
    screen.window->click(centre_of(screen.window->dump(), id));
    // Past the dialog's 150 ms entrance.
    screen.platform->advance_clock(std::chrono::milliseconds(150));
    screen.window->run_until_idle();
  };
  const auto dialog = [&] { return testing::dump_subtree(screen.window->dump(), "div#preview-call-dialog "); };
  click("div#Демонстрация экрана ");
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  click("div#share-quality-1 ");
  click("div#share-fps-60 ");
  // Two clicks bring the sound back to where it began, which shows that the toggle works both ways
  // and that the remembered value follows it.
  click("div#share-sound-toggle ");
  click("div#share-sound-toggle ");
  EXPECT_EQ(screen.read().share_settings, (ShareOptions{ShareQuality::High, 60, true, true}))
      << "every choice is remembered; two flips of the sound give it back";
  std::string dump = "# HD at 60 with sound\n" + dialog();
  {
    const std::string shown = dialog();
    const std::size_t at = shown.find("\"Более чёткое изображение · 1080p · 60 FPS · 8 Мбит/с\"");
    ASSERT_NE(at, std::string::npos) << shown;
    // The dump marks shortened text with ` cut`. Only the rest of the summary's own line is
    // searched, so another shortened text in the dialog doesn't matter.
    EXPECT_EQ(shown.substr(at, shown.find('\n', at) - at).find(" cut"), std::string::npos)
        << "the summary beside the start button is whole";
  }
  // Saved while the first tab is open; the names checked further down belong to that page and not
  // to the devices page.
  const std::string a11y = screen.window->dump_accessibility();
  click("div#share-tab-2 ");
  dump += "# the devices tab\n" + dialog();
  quirn::TestWindow::expect_golden("call_share_dialog", dump);
  // On this tab the start button must do nothing: the dialog stays open and no share is created.
  click("div#Начать трансляцию ");
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker)
      << "the devices page has nothing to start";
  EXPECT_FALSE(screen.read().call_surface_state->call_view->simulated_share);
  for (const char* name : {"\"Демонстрация экрана\"", "\"HD (1080p)\"", "\"Звук трансляции\"", "\"Приложения\""}) {
    EXPECT_NE(a11y.find(name), std::string::npos) << name << "\n" << a11y;
  }

  // The backdrop closes the dialog without starting anything.
  screen.window->click(quirn::Point{4, 4});
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none);
  EXPECT_EQ(screen.window->dump().find("preview-call-dialog"), std::string::npos);
  // So does its close button.
  click("div#Демонстрация экрана ");
  click("div#share-dialog-close ");
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none);

  click("div#Демонстрация экрана ");
  EXPECT_EQ(dialog().find("share-devices"), std::string::npos) << "reopened at the listed kind's tab";
  click("div#Начать трансляцию ");
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none);
  // The share starts with the choices made before the dialog was closed twice, so closing it keeps
  // them.
  EXPECT_NE(screen.scene().find("\"1080p · 60 FPS · системный звук включён\""), std::string::npos) << screen.scene();
  EXPECT_NE(screen.window->dump_accessibility().find("\"Остановить демонстрацию\""), std::string::npos);
  // While sharing, the same button of the bar carries the stop label and is therefore found under
  // another id.
  click("div#Остановить демонстрацию ");
  EXPECT_FALSE(screen.read().call_surface_state->call_view->simulated_share) << "the button stops the share";
  EXPECT_EQ(screen.scene().find("example-share-box"), std::string::npos);
}

TEST(CallSwitch, AnotherChatsCallAsksFirstEscapeAndCancelKeepTheCallAndSwitchStartsTheNewOne) {
  Screen screen;
  std::vector<std::size_t> direct;
  for (std::size_t n = 0; n < screen.read().chats.size(); ++n) {
    // Leaves out rooms and the favourites chat, so what remains are chats with another person to
    // call. The test needs two of them, one for the running call and one to switch to.
    if (!screen.read().chats[n].room && !screen.read().chats[n].favourites) direct.push_back(n);
  }
  ASSERT_GE(direct.size(), 2U);
  const auto click = [&](std::string_view id) {
    screen.window->click(centre_of(screen.window->dump(), id));
    screen.window->run_until_idle();
  };
  const auto call_from = [&](std::size_t chat) {
    screen.act([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat, cx); });
    click("div#voice ");
  };
  // Takes the dialog past its 150 ms entrance, so the later dumps show it at rest.
  const auto settle = [&] {
    screen.platform->advance_clock(std::chrono::milliseconds(150));
    screen.window->run_until_idle();
  };
  // Returns a reference, which the explicit return type makes sure of, and reads the view again on
  // every call, so each check sees the state after the latest step.
  const auto state = [&]() -> const calls::CallSurfaceState& { return *screen.read().call_surface_state; };
  call_from(direct[0]);
  ASSERT_TRUE(state().call_view);
  // With no call running, the first press starts one at once, without a question.
  ASSERT_EQ(state().call_view->chat_index, direct[0]);

  call_from(direct[1]);
  ASSERT_EQ(state().call_menu, calls::k_call_menu_switch_call);
  // It comes in from 8 px lower at 20 % opacity and is in place after 150 ms.
  const auto dialog_line = [&] {
    const std::string box = testing::element_dump(screen.window->dump(), "div#preview-call-dialog ");
    return box.substr(0, box.find('\n'));
  };
  // The whole line is compared, so position, size and opacity are fixed together. The box is
  // centred: 430 + 420 / 2 = 640, half of the window's 1280. At rest the opacity is 1 and the dump
  // leaves it out.
  EXPECT_EQ(dialog_line(), "div#preview-call-dialog 430,72 420x128 bg=#111318FF opacity=0.2");
  settle();
  EXPECT_EQ(dialog_line(), "div#preview-call-dialog 430,64 420x128 bg=#111318FF");
  ASSERT_TRUE(state().dialog_focus);
  EXPECT_TRUE(screen.window->cx().contains_focused(*state().dialog_focus)) << "the dialog takes the keyboard";
  std::string dump = "# another chat's call\n" + testing::element_dump(screen.window->dump(), "div#voice-dialog-layer ");
  // The dialog's own nodes: the conversation behind it shows the clock's times.
  quirn::TestWindow::expect_golden(
      "call_switch_dialog_a11y",
      testing::renumbered_dump(testing::element_dump(screen.window->dump_accessibility(), "dialog #")));
  screen.window->keystroke("escape");
  EXPECT_EQ(state().call_menu, calls::k_call_menu_none) << "Escape closes it";
  // Closing the question must not touch the running call, so it still belongs to the first chat.
  EXPECT_EQ(state().call_view->chat_index, direct[0]);

  call_from(direct[1]);
  click("div#Отмена ");
  EXPECT_EQ(state().call_menu, calls::k_call_menu_none);
  EXPECT_EQ(screen.window->dump().find("preview-call-dialog"), std::string::npos);
  EXPECT_EQ(state().call_view->chat_index, direct[0]) << "cancelled: the running call stays";

  // A voice room while the call runs asks to change the channel.
  const std::size_t room = screen.voice_chat();
  screen.act([&](ChatPreview& v, ViewContext& cx) { calls::open_chat_row(v, room, cx); });
  ASSERT_EQ(state().call_menu, calls::k_call_menu_switch_room);
  settle();
  dump += "# a voice room\n" + testing::element_dump(screen.window->dump(), "div#preview-call-dialog ");
  quirn::TestWindow::expect_golden("call_switch_dialog", dump);
  screen.window->click(quirn::Point{4, 4});
  screen.window->run_until_idle();
  EXPECT_EQ(state().call_menu, calls::k_call_menu_none) << "the backdrop closes it";

  call_from(direct[1]);
  // Copied before the switch, because the new call raises the counter. A higher value shows that a
  // new call view was started and that the old one wasn't just pointed at another chat.
  const std::uint64_t generation = state().call_view_generation;
  click("div#Переключить ");
  EXPECT_EQ(state().call_menu, calls::k_call_menu_none);
  ASSERT_TRUE(state().call_view);
  EXPECT_EQ(state().call_view->chat_index, direct[1]) << "the new call runs";
  EXPECT_EQ(state().call_view->phase, CallPhase::Outgoing);
  EXPECT_GT(state().call_view_generation, generation);
}

TEST(CallControls, TheExamplesCameraButtonLightsItAndMarksTheOwnTile) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const auto click = [&](std::string_view id) {
    screen.window->click(centre_of(screen.window->dump(), id));
    screen.window->run_until_idle();
  };
  const std::string camera = "svg \"icons/video.svg\"";
  // The id is given without its end, since the tile's full id goes on with a number.
  const auto own_tile = [&] { return testing::dump_subtree(screen.scene(), "div#call-self"); };
  EXPECT_EQ(own_tile().find(camera), std::string::npos);
  // The id is the label of the action, so this click finds the button only while the camera is
  // off, and the later one only while it is on.
  click("div#Включить камеру ");
  EXPECT_TRUE(screen.read().call_surface_state->call_view->camera_on);
  const std::string button = testing::dump_subtree(screen.scene(), "div#Выключить камеру ");
  EXPECT_NE(button.find(camera + " "), std::string::npos) << button;
  EXPECT_NE(button.find("color=#4A9FD8FF"), std::string::npos) << "lit while on\n" << button;
  EXPECT_NE(own_tile().find(camera), std::string::npos) << "the own tile shows the camera\n" << own_tile();
  EXPECT_NE(screen.window->dump_accessibility().find("\"Выключить камеру\""), std::string::npos);
  click("div#Выключить камеру ");
  EXPECT_FALSE(screen.read().call_surface_state->call_view->camera_on);
  EXPECT_EQ(own_tile().find(camera), std::string::npos);
}

/// The main window's pop-out toggle pressed: the call's own window, if it opened.
std::optional<calls::CallPopoutWindow> pop_out(Screen& screen) {
  // The same toggle is drawn in both windows, so the dump and the click both belong to the main
  // window here. The result is empty if no window was opened.
  screen.window->click(centre_of(screen.window->dump(), "div#call-popout-toggle "));
  screen.window->run_until_idle();
  return screen.read().call_surface_state->popout_window;
}

/// Where each call menu the call asks for would open.
void record_call_menus(Screen& screen, std::vector<quirn::Point>& menus) {
  screen.act([&](ChatPreview& v, ViewContext&) {
    // Keeps a reference to `menus`, so the caller's vector has to live for as long as the call may
    // ask for a menu.
    v.hooks.open_voice_context_menu = [&](ChatPreview&, quirn::Point at, ViewContext&) {
      menus.push_back(at);
      return true;
    };
  });
}

TEST(CallPopout, ThePeersPictureMovesIntoItsWindowAndBack) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  const auto picture = std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(64 * 36 * 4, 0x40), 64, 36));
  screen.act([&](ChatPreview& v, ViewContext& cx) {
    calls::RemoteScreenView& peer = v.call_surface_state->direct_call.emplace().screen;
    peer.remote_present = 1;
    peer.remote_image = picture;
    cx.notify();
  });
  const std::shared_ptr<calls::ScreenPlayback> cell = screen.read().call_surface_state->direct_call->screen.playback;
  ASSERT_TRUE(veska::desktop::testing::in_atlas(*screen.window, *picture));

  const auto popout = pop_out(screen);
  ASSERT_TRUE(popout.has_value()) << "the window opened and was remembered";
  // Wraps the window the app has already opened instead of opening another, which lets the test
  // click, type and dump in it. The wrapper is of use only while that window exists.
  quirn::TestWindow second(screen.app, quirn::AnyWindowHandle(popout->window));
  // Its first frame came before the test recorded it.
  second.draw();
  EXPECT_EQ(second.platform_window().title(), "Veska — " + screen.read().chats[1].title);
  // The main window keeps its lists and the call's conversation.
  const std::string main_dump = screen.window->dump();
  EXPECT_NE(main_dump.find("div#chat-pane "), std::string::npos) << main_dump;
  EXPECT_EQ(main_dump.find("div#voice-scene "), std::string::npos);
  // Each window has an atlas of its own. The picture has to leave the old one as it moves to the
  // new one, or the main window would keep memory for something it no longer shows.
  EXPECT_FALSE(veska::desktop::testing::in_atlas(*screen.window, *picture)) << "the main window let the picture go";
  EXPECT_NE(second.dump().find("div#remote-call-screen "), std::string::npos) << second.dump();
  EXPECT_TRUE(veska::desktop::testing::in_atlas(second, *picture)) << "the pop-out window shows it";
  // The one playback cell follows the picture to the window that paints it, so frames aren't
  // counted for two windows at a time.
  EXPECT_EQ(cell->window, popout->window) << "the count follows the picture";
  EXPECT_NE(second.dump_accessibility().find("\"Вернуть в основное окно\""), std::string::npos);

  // The toggle in the pop-out window brings the call back and removes that window.
  second.click(centre_of(second.dump(), "div#call-popout-toggle "));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->popout_window);
  EXPECT_EQ(screen.app->window(popout->window), nullptr);
  EXPECT_NE(screen.window->dump().find("div#remote-call-screen "), std::string::npos);
  EXPECT_TRUE(veska::desktop::testing::in_atlas(*screen.window, *picture)) << "shown in the main window again";
  EXPECT_TRUE(screen.read().call_surface_state->controls_visible);
  // The counter goes back to 0, so the returned call shows its controls at once and doesn't play a
  // fade.
  EXPECT_EQ(screen.read().call_surface_state->controls_visibility_counter, 0U);

  // Closed by the user, the window hands the call back; hanging up removes a new one.
  const auto again = pop_out(screen);
  ASSERT_TRUE(again.has_value());
  quirn::TestWindow third(screen.app, quirn::AnyWindowHandle(again->window));
  // Acts as the user closing the window from its frame. The window agrees to close, and the view
  // has to forget it while the call itself goes on.
  EXPECT_TRUE(third.platform_window().simulate_close());
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->popout_window);
  EXPECT_TRUE(screen.read().call_surface_state->call_view) << "the call goes on";
  const auto last = pop_out(screen);
  ASSERT_TRUE(last.has_value());
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  screen.window->run_until_idle();
  EXPECT_EQ(screen.app->window(last->window), nullptr) << "no call, no pop-out window";
}

// A popped-out voice room's pane says where its call went and brings it
// back, instead of offering to connect to the room the user is in.
TEST(CallPopout, AVoiceRoomsPaneShowsThePlaceholderWhoseButtonBringsTheCallBack) {
  Screen screen;
  screen.peers(2);
  screen.show(screen.voice_chat(), calls::k_call_kind_room, CallPhase::InCall);
  const auto popout = pop_out(screen);
  ASSERT_TRUE(popout.has_value());
  const std::string main_dump = screen.window->dump();
  EXPECT_NE(main_dump.find("div#voice-popped-out-placeholder "), std::string::npos) << main_dump;
  // The pane for a room the user hasn't joined must not appear: the call is still connected, only
  // drawn elsewhere.
  EXPECT_EQ(main_dump.find("div#voice-room-idle "), std::string::npos);
  EXPECT_NE(main_dump.find("#room-list-0 "), std::string::npos) << "the room list stays beside it";
  screen.window->click(centre_of(main_dump, "div#Вернуть в основное окно "));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().call_surface_state->popout_window);
  EXPECT_EQ(screen.app->window(popout->window), nullptr);
  EXPECT_NE(screen.window->dump().find("div#voice-scene "), std::string::npos);
}

TEST(CallPopout, ASecondPressRaisesTheWindowAndOnlyTheCallsOwnFullScreenEnds) {
  struct Case {
    // Empty means that the call is not in its full-screen mode. True means that the mode switched
    // the window to full screen, and false that the window already was.
    std::optional<bool> entered;  // what the call's full screen recorded
    bool was_fullscreen;
    bool stays_fullscreen;
  };
  for (const Case& c : {Case{true, true, false}, Case{false, true, true}, Case{std::nullopt, false, false}}) {
    SCOPED_TRACE(c.entered ? (*c.entered ? "entered by the call" : "full screen before the call") : "windowed");
    Screen screen;
    screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
    // Read while the main window is the only one, so the first id is certain to be its own.
    const quirn::WindowId main = screen.app->window_ids().front();
    if (c.was_fullscreen) screen.window->platform_window().toggle_fullscreen();
    screen.act([&](ChatPreview& v, ViewContext&) { v.call_surface_state->call_fullscreen = c.entered; });
    const auto press = [&] {
      // Calls the action directly on behalf of the main window, because that window no longer
      // draws the toggle once the call has moved out, and the second press has to come from there
      // too.
      screen.act([&](ChatPreview& v, ViewContext& cx) { calls::toggle_call_popout(v, false, *cx.app().window(main), cx); });
    };
    press();
    const auto popout = screen.read().call_surface_state->popout_window;
    ASSERT_TRUE(popout.has_value());
    // Moving the call out ends its full-screen mode, but the window leaves full screen only if the
    // mode had put it there. In each case the record is cleared.
    EXPECT_EQ(screen.window->platform_window().is_fullscreen(), c.stays_fullscreen);
    EXPECT_FALSE(screen.read().call_surface_state->call_fullscreen.has_value());
    quirn::TestPlatformWindow& opened = *screen.platform->window(popout->window);
    // Compared with the count after the second press, so an activation on opening doesn't matter.
    const int activations = opened.activations();
    press();
    EXPECT_EQ(screen.app->window_ids().size(), 2U) << "no second pop-out window";
    EXPECT_EQ(screen.read().call_surface_state->popout_window, popout);
    EXPECT_EQ(opened.activations(), activations + 1) << "the open one came to the front";
  }
  // A call whose conversation is not in the list still names its window.
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // One past the last chat, so the lookup finds nothing and the title has to fall back to the
  // general wording.
  screen.act([](ChatPreview& v, ViewContext&) { v.call_surface_state->call_view->chat_index = v.chats.size(); });
  EXPECT_EQ(calls::call_popout_title(screen.read()), "Veska — звонок");
}

TEST(CallPopout, EscapeClosesOneLayerAPressAndShiftF10OpensTheCallsMenuAtTheCentre) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  std::vector<quirn::Point> menus;
  record_call_menus(screen, menus);
  const auto popout = pop_out(screen);
  ASSERT_TRUE(popout.has_value());
  quirn::TestWindow second(screen.app, quirn::AnyWindowHandle(popout->window));
  second.draw();
  second.keystroke("shift-f10");
  // With Ctrl added the key must not count as the menu shortcut; a second entry in `menus` would
  // show that it did.
  second.keystroke("ctrl-shift-f10");
  ASSERT_EQ(menus.size(), 1U) << "only Shift+F10 alone opens it";
  // Half of a 920×600 window, which is the size the pop-out opens with.
  EXPECT_EQ(menus[0], (quirn::Point{460, 300}));

  // A menu, the share dialog and full screen: each Escape takes one, the last none.
  screen.act([](ChatPreview& v, ViewContext& cx) {
    calls::toggle_screen_share(v, cx);
    v.call_surface_state->participant_menu.open = true;
  });
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  second.platform_window().toggle_fullscreen();
  second.keystroke("escape");
  EXPECT_FALSE(screen.read().call_surface_state->participant_menu.open);
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  second.keystroke("escape");
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none);
  EXPECT_TRUE(second.platform_window().is_fullscreen());
  second.keystroke("escape");
  EXPECT_FALSE(second.platform_window().is_fullscreen());
  EXPECT_TRUE(second.last_key().handled());
  second.keystroke("escape");
  // With no layer left the key is reported as not handled, so the window doesn't swallow an Escape
  // that had no effect.
  EXPECT_FALSE(second.last_key().handled()) << "nothing left to close";

  // A call that ends takes its window with it.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  EXPECT_EQ(screen.app->window(popout->window), nullptr);
}

TEST(CallPopout, ItsSettingsButtonOpensTheSettingsThereWhichTakeTheKeys) {
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  std::vector<quirn::Point> menus;
  record_call_menus(screen, menus);
  const auto popout = pop_out(screen);
  ASSERT_TRUE(popout.has_value());
  quirn::TestWindow second(screen.app, quirn::AnyWindowHandle(popout->window));
  second.draw();
  // First shows that Escape reaches the share dialog while no settings are open; the same key has
  // to behave differently once they are.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::toggle_screen_share(v, cx); });
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  second.keystroke("escape");
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none) << "the dialog closed first";

  second.click(centre_of(second.dump(), "div#Звук и видео "));
  second.run_until_idle();
  ASSERT_TRUE(screen.read().settings->window.has_value()) << "the button opened the settings";
  // The settings remember the window they were opened in, and only that window draws them.
  EXPECT_EQ(screen.read().settings->window->window_id, popout->window) << "in the window of the click";
  EXPECT_EQ(screen.read().settings->window->page, settings::k_audio_video_page);
  EXPECT_NE(second.dump().find("div#settings-page "), std::string::npos) << "drawn in the pop-out";
  EXPECT_EQ(screen.window->dump().find("div#settings-page "), std::string::npos) << "not in the main window";

  // With the share dialog open behind them, Tab and Shift+Tab keep the focus inside the settings card.
  screen.act([](ChatPreview& v, ViewContext& cx) { calls::toggle_screen_share(v, cx); });
  ASSERT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker);
  second.draw();
  quirn::ElementContext& ecx = screen.app->window(popout->window)->element_context();
  // Three steps forward and four back, so the last one goes past the starting point and has to
  // wrap round inside the card instead of leaving it.
  for (const char* key : {"tab", "tab", "tab", "shift-tab", "shift-tab", "shift-tab", "shift-tab"}) {
    // A copy taken before the key, because `ecx` shows the live focus, which the key changes.
    const auto before = ecx.focused();
    second.keystroke(key);
    EXPECT_TRUE(second.last_key().handled()) << key;
    EXPECT_NE(ecx.focused(), before) << key << " moved the focus";
    EXPECT_TRUE(ecx.contains_focused(screen.read().settings->window->root_focus)) << key;
  }
  // Shift+F10 does not open the call's menu behind the settings.
  second.keystroke("shift-f10");
  EXPECT_TRUE(menus.empty());

  // Escape steps back in the settings, the dialog behind them untouched, then closes them.
  for (int press = 0; press < 8 && screen.read().settings->window; ++press) {
    const std::uint8_t before = screen.read().settings->window->page;
    second.keystroke("escape");
    EXPECT_TRUE(second.last_key().handled());
    EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_share_picker)
        << "page " << int(before) << ": the dialog behind stays";
    if (screen.read().settings->window) {
      EXPECT_NE(screen.read().settings->window->page, before);
    }
  }
  EXPECT_FALSE(screen.read().settings->window.has_value()) << "the last Escape closed the settings";
  // Only now, with the settings gone, does the key close the dialog that has stayed open behind
  // them.
  second.keystroke("escape");
  EXPECT_EQ(screen.read().call_surface_state->call_menu, calls::k_call_menu_none) << "then Escape reaches the dialog";
}

TEST(CallControls, TheFullScreenToggleSwitchesTheWindowOnlyWhenTheModeDid) {
  struct Case {
    const char* what;
    bool window_fullscreen;  ///< before the first click
    bool mode_switched;      ///< what the mode remembers
  };
  const Case cases[] = {{"a window in its frame", false, true}, {"a window already full screen", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen;
    if (c.window_fullscreen) screen.window->platform_window().toggle_fullscreen();
    screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
    // Hidden controls keep their places, so the toggle can still be clicked. Starting hidden lets
    // the test see that entering the mode brings the controls back.
    screen.act([](ChatPreview& v, ViewContext&) { v.call_surface_state->controls_visible = false; });
    const auto toggle = [&] {
      screen.window->click(centre_of(screen.window->dump(), "div#call-fullscreen-toggle "));
      screen.window->run_until_idle();
    };
    toggle();
    // The record is set in both cases, but its value differs: true if the click switched the
    // window, false if the window was full screen already.
    EXPECT_EQ(screen.read().call_surface_state->call_fullscreen, std::optional<bool>(c.mode_switched));
    EXPECT_TRUE(screen.window->platform_window().is_fullscreen());
    EXPECT_TRUE(screen.read().call_surface_state->controls_visible);
    EXPECT_NE(screen.window->dump_accessibility().find("\"Выйти из полноэкранного режима\""), std::string::npos);
    EXPECT_NE(testing::element_dump(screen.window->dump(), "div#call-fullscreen-toggle ").find("icons/minimize-2.svg"),
              std::string::npos);
    toggle();
    // This tests whether the optional holds a value, not the flag inside it: a stored false would
    // still mean that the mode is on.
    EXPECT_FALSE(screen.read().call_surface_state->call_fullscreen);
    // Leaving the mode undoes only what it did, so a window that was full screen before the call
    // stays that way.
    EXPECT_EQ(screen.window->platform_window().is_fullscreen(), c.window_fullscreen) << "the window as it was";
    EXPECT_NE(screen.window->dump_accessibility().find("\"На весь экран\""), std::string::npos);
    // Hanging up in the mode ends it by the same rule.
    toggle();
    screen.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
    EXPECT_FALSE(screen.read().call_surface_state->call_fullscreen);
    EXPECT_EQ(screen.window->platform_window().is_fullscreen(), c.window_fullscreen) << "after the hang-up";
  }
  // In the pop-out window the toggle is that window's own full screen.
  Screen screen;
  screen.show(1, calls::k_call_kind_direct, CallPhase::InCall);
  // The flag `true` stands for a call drawn in the pop-out window. The main window is passed
  // merely as a window to switch: its own full screen changes and nothing is recorded for the
  // call.
  screen.act([&](ChatPreview& v, ViewContext& cx) { calls::toggle_call_fullscreen(v, true, screen.window->window(), cx); });
  EXPECT_TRUE(screen.window->platform_window().is_fullscreen());
  EXPECT_FALSE(screen.read().call_surface_state->call_fullscreen) << "the call's own mode stays off";
}

}  // namespace veska::desktop::chat_preview::call_screen_test
