// A screen share shown full screen: entered from the stage's button and by
// a double press, left by Escape (the menu first) and by its button with
// the window and the keyboard put back, left first by a hang-up and by
// hiding the call, ended when the share ends, and in the call's pop-out
// window the only thing drawn; goldens of what it shows for the link, the
// HUD and the own paused preview.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_support.hpp"
#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::screen_fullscreen_test {  // Named: unity batches.

using calls::CallPhase;
using client_core::calls::ShareStatus;

// The button's accessible name, matched whole: focused_is puts it between quotes, so a reworded
// label makes enter_by_keyboard fail even when the button still works.
constexpr const char* k_open_button = "Развернуть демонстрацию на весь экран";

/// The middle of the first element whose dump line holds `needle`.
quirn::Point centre(const std::string& dump, std::string_view needle) {
  // A miss records a failure with the full dump and then falls back to a default point, because
  // ASSERT cannot be used in a function that returns a value. The test carries on, so failures
  // after this one may only follow from a click in the wrong place.
  const auto at = veska::desktop::testing::find_centre(dump, needle);
  EXPECT_TRUE(at.has_value()) << needle << "\n" << dump;
  return at.value_or(quirn::Point{});
}

// A 64 × 36 picture whose 9216 bytes (64 × 36 × 4) all equal `shade`. frame_to_image gives no
// image unless the length fits the size exactly, and the result is dereferenced unchecked, so
// change the byte count and both dimensions together.
std::shared_ptr<const quirn::ImageSource> picture(std::uint8_t shade) {
  return std::make_shared<const quirn::ImageSource>(
      *calls::frame_to_image(std::vector<std::uint8_t>(64 * 36 * 4, shade), 64, 36));
}

/// The local example's 1280×800 window with the app's keys, a 1:1 call in
/// progress and the peer's screen received.
struct Shared {
  // The order of these members matters: the app is created from the platform, and destruction runs
  // backwards, so the view handle and the window go before the app they belong to.
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::TestWindow> window;
  quirn::Entity<ChatPreview> view;

  Shared() {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // Batches are numbered from 1 up to and including k_key_table_batches.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    // The builder stores the new entity in `view`, which act needs as soon as the constructor goes
    // on below.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        return ChatPreview::new_view(args, cx);
      });
      return view;
    }));
    act([](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, 1, cx);
      // The call is shown on chat 1, the chat just selected. The share is both the present flag
      // and a picture; the case where the peer's share ends takes both away again.
      calls::RemoteScreenView& screen = testing::show_call(v, 1).direct_call.emplace().screen;
      screen.remote_present = 1;
      screen.remote_image = picture(0x40);
      cx.notify();
    });
  }
  template <class F>
  void act(F&& fn) {
    // Runs the change and then lets the window settle, so a dump or a read straight after sees its
    // outcome. Code that changes something without act has to call run_until_idle itself.
    app->update_entity(view, std::forward<F>(fn));
    window->run_until_idle();
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(view); }
  // The space closes the id, so a longer id with the same beginning does not match. Only the main
  // window is dumped; a pop-out needs its own TestWindow.
  [[nodiscard]] bool shown() const { return window->dump().find("div#screen-fullscreen ") != std::string::npos; }
  void press(std::string_view keys) {
    window->keystroke(keys);
    window->run_until_idle();
  }
  /// Tabs to the stage's full-screen button and presses Enter there.
  void enter_by_keyboard() {
    const std::string id = k_open_button;
    // Tab walks on from the focus; the view takes it first, as on a window's first key.
    act([&](ChatPreview& v, ViewContext&) { window->window().element_context().focus(*v.focus_handle); });
    // Focus is checked before each Tab, so no key is sent once the button has it. The limit of 64
    // turns an unreachable button into a failure instead of an endless loop.
    for (int tab = 0; tab < 64 && !focused_is(id); ++tab) press("tab");
    // A failed ASSERT returns from this helper only, not from the test, which is why callers
    // assert shown() right after it.
    ASSERT_TRUE(focused_is(id)) << "Tab reaches the stage's full-screen button";
    press("enter");
  }
  /// Whether the element named `name` holds the keyboard, as the accessibility tree tells.
  [[nodiscard]] bool focused_is(const std::string& name) {
    const std::string a11y = window->dump_accessibility();
    const std::size_t at = a11y.find("name=\"" + name + "\"");
    // An element missing from the tree counts as not focused, so the Tab loop simply keeps
    // looking.
    if (at == std::string::npos) return false;
    const std::size_t end = a11y.find('\n', at);
    // Only the rest of the element's own line is searched, so a focused element further down
    // cannot answer for it. On a last line without a newline `end` is npos, and substr cuts the
    // huge count down to what is left.
    return a11y.substr(at, end - at).find("focused") != std::string::npos;
  }
};

TEST(ScreenFullscreen, EnteredFromTheStageAndLeftByEscapeWithTheWindowAndTheFocusPutBack) {
  for (const bool already_fullscreen : {false, true}) {
    SCOPED_TRACE(already_fullscreen ? "the window was full screen" : "a normal window");
    Shared fx;
    // Switched before entering, so that entering finds the window already full screen. The final
    // state must then be true in this round and false in the other.
    if (already_fullscreen) fx.window->platform_window().toggle_fullscreen();
    fx.enter_by_keyboard();
    ASSERT_TRUE(fx.shown());
    // Entering has to record where the keyboard was; the last Enter of this test relies on it.
    EXPECT_TRUE(fx.read().call_surface_state->screen_fullscreen->saved_focus.has_value());

    EXPECT_TRUE(fx.window->platform_window().is_fullscreen());
    EXPECT_EQ(fx.window->dump().find("div#voice-scene "), std::string::npos) << "only the screen is drawn";

    // The participant menu closes first; the next Escape leaves the view.
    fx.act([](ChatPreview& v, ViewContext& cx) {
      // The menu is opened through the state, not by a click, so the keyboard and the pointer stay
      // as entering left them.
      v.call_surface_state->participant_menu.open = true;
      cx.notify();
    });
    fx.press("escape");
    EXPECT_FALSE(fx.read().call_surface_state->participant_menu.open);
    EXPECT_TRUE(fx.shown()) << "the first Escape closed only the menu";
    fx.press("escape");
    EXPECT_FALSE(fx.shown());
    EXPECT_FALSE(fx.read().call_surface_state->screen_fullscreen);
    EXPECT_EQ(fx.window->platform_window().is_fullscreen(), already_fullscreen)
        << "the window leaves full screen only when entering made it so";
    // The keyboard is back on the stage's button: Enter there enters again.
    fx.press("enter");
    EXPECT_TRUE(fx.shown()) << "the keyboard was back on the stage's button";
  }
}

TEST(ScreenFullscreen, ADoublePressEntersAndTheExitButtonLeaves) {
  Shared fx;
  const quirn::Point stage = centre(fx.window->dump(), "div#remote-call-screen ");
  // The last argument is the click count. The first press is released, settled and checked before
  // one with count 2 arrives at the same point, which shows that the count is what opens the view.
  fx.window->mouse_down(stage, quirn::MouseButton::Left, 1);
  fx.window->mouse_up(stage, quirn::MouseButton::Left, 1);
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.shown()) << "a single press does not";
  fx.window->mouse_down(stage, quirn::MouseButton::Left, 2);
  fx.window->mouse_up(stage, quirn::MouseButton::Left, 2);
  fx.window->run_until_idle();
  ASSERT_TRUE(fx.shown());
  const std::string a11y = fx.window->dump_accessibility();
  EXPECT_NE(a11y.find("\"Демонстрация экрана на весь экран\""), std::string::npos) << a11y;
  // This button's element id is its visible label, so the needle changes with the wording.
  fx.window->click(centre(fx.window->dump(), "div#Выйти из полноэкранного просмотра "));
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.shown());
  EXPECT_FALSE(fx.window->platform_window().is_fullscreen());
}

TEST(ScreenFullscreen, AHangUpOrAHiddenCallOrTheShareEndingLeavesItFirst) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below capture nothing and reach the fixture only
    // through their parameter.
    void (*end)(Shared&);
  };
  const Case cases[] = {
      {"hang-up", [](Shared& fx) { fx.act([](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); }); }},
      {"the call hidden",
       [](Shared& fx) {
         fx.act([&](ChatPreview& v, ViewContext& cx) { calls::hide_call(v, fx.window->window(), cx); });
       }},
      {"the peer's share ended",
       [](Shared& fx) {
         fx.act([](ChatPreview& v, ViewContext& cx) {
           v.call_surface_state->direct_call->screen.remote_present = 0;
           v.call_surface_state->direct_call->screen.remote_image.reset();
           cx.notify();
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case, since each one takes away the call or the share that the next
    // would need.
    Shared fx;
    fx.enter_by_keyboard();
    ASSERT_TRUE(fx.shown());
    c.end(fx);
    // Both are checked: the view is no longer drawn, and its state is gone too, so a later share
    // does not start out full screen.
    EXPECT_FALSE(fx.shown());
    EXPECT_FALSE(fx.read().call_surface_state->screen_fullscreen);
    EXPECT_FALSE(fx.window->platform_window().is_fullscreen()) << "the window entering switched is normal again";
  }
}

TEST(ScreenFullscreen, InThePopOutItIsAllTheWindowDrawsAndTheWindowGoesWithTheCall) {
  Shared fx;
  fx.window->click(centre(fx.window->dump(), "div#call-popout-toggle "));
  fx.window->run_until_idle();
  // A copy of the handle, not a reference, since the state it comes from is emptied further down.
  const auto popout = fx.read().call_surface_state->popout_window;
  ASSERT_TRUE(popout.has_value());
  // Wraps the pop-out that is already open, by its handle and on the same app, instead of opening
  // another window.
  quirn::TestWindow second(fx.app, quirn::AnyWindowHandle(popout->window));
  second.draw();
  second.click(centre(second.dump(), "div#open-screen-fullscreen "));
  second.run_until_idle();
  const std::string dump = second.dump();
  EXPECT_NE(dump.find("div#screen-fullscreen "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("div#call-popout-root "), std::string::npos) << "no call surface under it";
  EXPECT_TRUE(second.platform_window().is_fullscreen());
  EXPECT_FALSE(fx.window->platform_window().is_fullscreen()) << "the main window is left alone";
  EXPECT_FALSE(fx.shown()) << "the main window shows the placeholder";

  // The pop-out closed by the user forgets the view of its window.
  EXPECT_TRUE(second.platform_window().simulate_close());
  // The main window does the settling from here on, as the pop-out behind `second` has been
  // closed.
  fx.window->run_until_idle();
  EXPECT_FALSE(fx.read().call_surface_state->popout_window);
  EXPECT_FALSE(fx.read().call_surface_state->screen_fullscreen);
  EXPECT_FALSE(fx.shown());

  // A hang-up in a popped-out call removes its window at once.
  fx.window->click(centre(fx.window->dump(), "div#call-popout-toggle "));
  fx.window->run_until_idle();
  const auto again = fx.read().call_surface_state->popout_window;
  ASSERT_TRUE(again.has_value());
  fx.app->update_entity(fx.view, [](ChatPreview& v, ViewContext& cx) { calls::hang_up(v, cx); });
  fx.window->run_until_idle();
  // `again` is a copy, so the window can still be looked up after the hang-up; null means that the
  // app no longer has it.
  EXPECT_EQ(fx.app->window(again->window), nullptr) << "no call, no pop-out window";
}

/// The signed-in voice room whose sharer is the participant in slot 5.
struct RoomShare : room_screen::RoomScreen {
  std::size_t voice = 0;
  RoomShare() {
    sign_in();
    voice = chat(room_screen::k_voice);
    update([&](ChatPreview& v, ViewContext& cx) {
      // Filled in only when sign-in left it empty, so existing preferences are kept.
      if (!v.shared_preferences) v.shared_preferences.emplace(runtime::Watch<Preferences>::channel(Preferences{}).first);
      reading::select_chat(v, voice, cx);
      testing::show_call(v, voice, calls::k_call_kind_room).joined_room.emplace();
      auto& session = v.community_view->voice_session.emplace();
      session.connected = true;
      session.chat = voice;
      // Must equal the slot of the peer added below, which is how the share is tied to a
      // participant.
      session.screen_sharer_slot = 5;
      communities::VoicePeer sharer;
      sharer.slot = 5;
      session.peers.push_back(sharer);
      // Taken after joined_room was emplaced above; emplacing it again would leave this reference
      // dangling.
      calls::RemoteScreenView& screen = v.call_surface_state->joined_room->screen;
      screen.remote_present = 1;
      screen.remote_image = picture(0x40);
      cx.notify();
    });
    window->run_until_idle();
    // Entered by a direct call in an update of its own, once the room with its share has settled.
    update([&](ChatPreview& v, ViewContext& cx) { calls::enter_screen_fullscreen(v, window->window(), cx); });
    window->run_until_idle();
  }
  template <class F>
  void set(F&& change) {
    update([&](ChatPreview& v, ViewContext& cx) {
      // Both optionals are dereferenced unchecked, so this is only for use while the room is
      // joined. Changes add up from one call to the next: nothing is reset between them.
      change(v, *v.community_view->voice_session, v.call_surface_state->joined_room->screen);
      cx.notify();
    });
    window->run_until_idle();
  }
};

TEST(ScreenFullscreenGoldens, TheLinkTheHudAndThePausedPreviewDecideWhatItShows) {
  RoomShare fx;
  // The golden is one text of four headed sections in the order they are appended, so moving a
  // step changes the golden as well.
  std::string dump = "# the sharer's screen\n" + fx.window->dump();
  // Quality 3 brings up the paused notice, and it stays in force through the hidden-HUD step until
  // it is set back to 0.
  fx.set([](ChatPreview&, communities::VoiceSessionView& session, calls::RemoteScreenView&) { session.own_quality = 3; });
  const std::string weak = fx.window->dump();
  dump += "# the own voice sending poor\n" + weak;
  EXPECT_NE(weak.find("\"Показ приостановлен из-за слабой связи\""), std::string::npos) << weak;
  fx.set([](ChatPreview& v, communities::VoiceSessionView&, calls::RemoteScreenView&) {
    v.call_surface_state->hud_hidden = true;
  });
  const std::string bare = fx.window->dump();
  dump += "# the HUD hidden, the link still poor\n" + bare;
  // Searched without quotes or the id prefix, so the label may appear neither as an id nor as
  // text.
  EXPECT_EQ(bare.find("Выйти из полноэкранного просмотра"), std::string::npos) << "no exit button without the HUD";
  // The own share once nobody else shares, with the window inactive.
  fx.set([](ChatPreview& v, communities::VoiceSessionView& session, calls::RemoteScreenView& screen) {
    // The HUD and the link go back to normal first, so this section differs from the opening one
    // only by the share and the inactive window. The remote share is swapped for the own one
    // within a single update, so no state without a share is ever drawn.
    v.call_surface_state->hud_hidden = false;
    session.own_quality = 0;
    screen.remote_present = 0;
    screen.remote_image.reset();
    screen.own_share.kind = ShareStatus::Kind::Live;
    screen.own_preview = picture(0x80);
  });
  // Activity belongs to the platform window and not to the view, so this bypasses set and needs
  // its own settling run.
  fx.window->platform_window().simulate_active(false);
  fx.window->run_until_idle();
  const std::string paused = fx.window->dump();
  dump += "# the own share with the window inactive\n" + paused;
  EXPECT_NE(paused.find("\"Предпросмотр приостановлен: окно Veska не в фокусе\""), std::string::npos) << paused;
  EXPECT_EQ(paused.find("FPS"), std::string::npos) << "the own preview shows no frame rate";
  quirn::TestWindow::expect_golden("screen_fullscreen_room", dump);
  // The accessibility golden covers this last state only, unlike the dump, which gathers all four.
  quirn::TestWindow::expect_golden("screen_fullscreen_room_a11y", fx.window->dump_accessibility());
}

}  // namespace veska::desktop::chat_preview::screen_fullscreen_test
