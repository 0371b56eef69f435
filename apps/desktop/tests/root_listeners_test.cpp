// The keyboard stand-ins for pointer actions, driven through a headless
// window by key events: a voice message's position control seeking the
// playing message, the record button's Enter and Space, and a message row's
// menu keys, with the keys, modifiers, repeats and states that act and those
// that let the key travel on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "voice_messages/voice_chat_support.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace root_listeners_test {

const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// A signed-in chat with two voice messages, Мария's playing, paused at a
/// quarter of its length, and its waveform focused.
struct VoiceSeekScreen : testing::OnlineFixture {
  platform::testing::ScopedFakeAudioHost host;
  std::optional<quirn::TestWindow> window;

  explicit VoiceSeekScreen(bool playing, float width = 1280) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", width, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.online_setup = setup();
        args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
        ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
        testing::add_voice_chat(preview, cx);
        return preview;
      });
      return *view;
    }));
    update([](ChatPreview& v, ViewContext& cx) { testing::show_voice_chat(v, cx); });
    wait_view([](const ChatPreview& v) { return v.chats[0].direct && v.chats[0].direct->latest_due; },
              "the failed newest page", &*window);
    if (!playing) return;
    update([](ChatPreview& v, ViewContext& cx) { testing::play_first_voice(v, 0.25F, cx); });
    window->run_until_idle();
    // Tab stops on the waveform like on any control; a test reaches it by
    // its focus slot directly.
    const quirn::Point wave = desktop::testing::centre_of(*window, "voice-wave-seek");
    window->mouse_down(wave);
    window->mouse_up(wave);
    window->run_until_idle();
  }
  float position() const {
    const auto& playback = read().voice_messages->voice_playback;
    return playback ? playback->player.progress().fraction : -1.0F;
  }
};

TEST(RootListeners, VoiceSeekKeysMoveThePlayingMessage) {
  struct Case {
    const char* keys;
    /// Where the keys put the player, or how far they move it from where
    /// the press at the waveform's middle put it.
    std::optional<float> position;
    float moved;
    bool handled;
  };
  const Case cases[] = {
      {"end", 1.0F, 0, true},
      {"home", 0.0F, 0, true},
      {"right", std::nullopt, 0.05F, true},
      {"left", std::nullopt, -0.05F, true},
      // Modifiers are not looked at.
      {"ctrl-end", 1.0F, 0, true},
      // Any other key travels on and moves nothing.
      {"up", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    VoiceSeekScreen screen(true);
    const float before = screen.position();
    ASSERT_NEAR(before, 0.5F, 0.05F) << c.keys;
    const quirn::DispatchEventResult result = screen.window->keystroke(c.keys);
    screen.window->run_until_idle();
    EXPECT_NEAR(screen.position(), c.position.value_or(before + c.moved), 0.001F) << c.keys;
    if (c.handled) {
      EXPECT_FALSE(result.propagate) << c.keys;
    }
  }
}

TEST(RootListeners, EnterOrSpaceOnTheFocusedRecordButtonStartsALockedRecording) {
  struct Case {
    const char* keys;
    bool records;
  };
  // Enter and Space press the button whatever else is held; another key
  // goes on and records nothing.
  const Case cases[] = {{"enter", true}, {"space", true}, {"shift-enter", true}, {"a", false}, {"down", false}};
  for (const Case& c : cases) {
    VoiceSeekScreen screen(false);
    quirn::TestWindow& w = *screen.window;
    // Tab reaches the button like any other control of the composer.
    const auto on_button = [&] {
      const std::string a11y = w.dump_accessibility();
      const std::size_t at = a11y.find("name=\"Записать голосовое сообщение\"");
      return at != std::string::npos && a11y.find("[focused", at) < a11y.find('\n', at);
    };
    for (int tab = 0; tab < 40 && !on_button(); ++tab) {
      (void)w.keystroke("tab");
      w.run_until_idle();
    }
    ASSERT_TRUE(on_button()) << w.dump_accessibility();
    const quirn::DispatchEventResult result = w.keystroke(c.keys);
    w.run_until_idle();
    const auto& recording = screen.read().voice_messages->voice_recording;
    EXPECT_EQ(recording.has_value(), c.records) << c.keys;
    if (c.records) {
      EXPECT_FALSE(result.propagate) << c.keys;
      EXPECT_TRUE(recording && recording->locked && recording->press_y == 0) << c.keys << ": as from the keyboard";
    }
  }
}

/// The local example with its chat 1 (Алексей) open.
struct RowScreen {
  explicit RowScreen(float width = 1280)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", width, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& self, ViewContext& cx) { reading::select_chat(self, 1, cx); });
    window->run_until_idle();
  }
  /// A press on the row of message `id` focuses it.
  void focus_row(std::uint64_t id) {
    const quirn::Point row = desktop::testing::centre_of(*window, "message-actions-" + std::to_string(id));
    window->mouse_down(row);
    window->mouse_up(row);
    window->run_until_idle();
  }
  std::uint64_t second_message() const { return app->read(view).chats[1].messages[1].id; }
  bool menu_open() const {
    const auto& popup = app->read(view).message_tools->chat_popup;
    return popup && popup->kind == ChatPopupKind::MessageMenu;
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(RootListeners, MessageRowMenuKeys) {
  struct Case {
    const char* keys;
    bool opens;
  };
  const Case cases[] = {
      {"shift-f10", true},
      // Other modifiers beside Shift are not looked at.
      {"ctrl-shift-f10", true},
      {"menu", true},
      {"f10", false},
      {"shift-f9", false},
  };
  for (const Case& c : cases) {
    RowScreen screen;
    screen.focus_row(screen.second_message());
    ASSERT_FALSE(screen.menu_open()) << c.keys;
    (void)screen.window->keystroke(c.keys);
    screen.window->run_until_idle();
    EXPECT_EQ(screen.menu_open(), c.opens) << c.keys;
  }
}

TEST(RootListeners, AThousandHeldMenuKeysOpenOneMenu) {
  RowScreen screen;
  screen.focus_row(screen.second_message());
  quirn::KeyDownEvent held;
  held.key_press.key = "f10";
  held.key_press.modifiers.shift = true;
  for (int i = 0; i < 1000; ++i) {
    held.is_repeat = i > 0;
    (void)screen.window->dispatch(quirn::PlatformInput{held});
  }
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.menu_open());
  EXPECT_EQ(screen.app->read(screen.view).message_tools->chat_popup->key_a, screen.second_message());
}

/// Whether `window` draws the composer's popover, and with its focus ring.
bool popover_shown(quirn::TestWindow& window) { return window.dump().find("div#chat-message-popup ") != std::string::npos; }
bool popover_ringed(quirn::TestWindow& window) {
  const std::string dump = window.dump();
  const std::size_t frame = dump.find("div#chat-message-popup ");
  return frame != std::string::npos && dump.find(" border=", frame) < dump.find('\n', frame);
}

/// Opens the composer's popover by a click on the emoji button: in a window
/// too narrow to dock the picker beside the conversation, the popover takes
/// the keyboard focus.
void open_composer_popover(quirn::TestWindow& window) {
  ASSERT_TRUE(desktop::testing::click_element(window, "emoji"));
  window.run_until_idle();
  ASSERT_TRUE(popover_shown(window)) << window.dump();
}

TEST(RootListeners, ArrowsAndTabInTheComposersPopoverShowItsFocusRing) {
  struct Case {
    const char* keys;
    bool popover;
    bool rings;
  };
  const Case cases[] = {
      {"right", true, true},
      {"left", true, true},
      // Tab and Shift+Tab move among the popover's own stops.
      {"tab", true, true},
      {"shift-tab", true, true},
      // With a modifier, or another key, the popover stays as the pointer
      // opened it.
      {"shift-right", true, false},
      {"alt-left", true, false},
      {"down", true, false},
      // Tab elsewhere in the chat screen marks nothing.
      {"tab", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + (c.popover ? "" : " without the popover"));
    VoiceSeekScreen screen(false, 700);
    quirn::TestWindow& w = *screen.window;
    if (c.popover) {
      ASSERT_NO_FATAL_FAILURE(open_composer_popover(w));
      ASSERT_FALSE(popover_ringed(w));
    }
    const quirn::DispatchEventResult result = w.keystroke(c.keys);
    w.run_until_idle();
    EXPECT_EQ(screen.read().message_tools->composer_popover_keys, c.rings);
    EXPECT_EQ(popover_ringed(w), c.rings) << w.dump();
    if (c.rings) {
      EXPECT_FALSE(result.propagate);
      EXPECT_TRUE(popover_shown(w));
    }
  }
  // The local example is not signed in: the arrows are taken, nothing rings.
  RowScreen local(700);
  ASSERT_NO_FATAL_FAILURE(open_composer_popover(*local.window));
  const quirn::DispatchEventResult result = local.window->keystroke("right");
  local.window->run_until_idle();
  EXPECT_FALSE(result.propagate);
  EXPECT_FALSE(local.app->read(local.view).message_tools->composer_popover_keys);
  EXPECT_FALSE(popover_ringed(*local.window));
}

TEST(RootListeners, TheComposersMenuEndsThePopoversKeyboardUse) {
  VoiceSeekScreen screen(false, 700);
  quirn::TestWindow& w = *screen.window;
  const auto popover = [&] {
    return testing::dump_subtree(w.dump(), "div#chat-message-popup ", testing::SubtreeIndent::keep);
  };
  ASSERT_NO_FATAL_FAILURE(open_composer_popover(w));
  quirn::TestWindow::expect_golden("composer_popover_pointer", popover());
  (void)w.keystroke("right");
  w.run_until_idle();
  quirn::TestWindow::expect_golden("composer_popover_keyboard", popover());

  // Closed and opened again, it still rings: the user is at the keys.
  (void)w.keystroke("escape");
  w.run_until_idle();
  ASSERT_FALSE(popover_shown(w));
  ASSERT_NO_FATAL_FAILURE(open_composer_popover(w));
  EXPECT_TRUE(popover_ringed(w));

  // The popover covers the composer's field: it closes, and a right press
  // on the field opens the composer's menu, which ends the keyboard use.
  (void)w.keystroke("escape");
  w.run_until_idle();
  ASSERT_FALSE(popover_shown(w));
  EXPECT_TRUE(screen.read().message_tools->composer_popover_keys);
  const quirn::Point field = desktop::testing::centre_of(w, "composer-input");
  w.mouse_down(field, quirn::MouseButton::Right);
  w.mouse_up(field, quirn::MouseButton::Right);
  w.run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->composer_popover_keys);
  ASSERT_TRUE(screen.read().composer_menu.has_value());
  (void)w.keystroke("escape");
  w.run_until_idle();
  ASSERT_FALSE(screen.read().composer_menu.has_value());
  ASSERT_NO_FATAL_FAILURE(open_composer_popover(w));
  EXPECT_FALSE(popover_ringed(w));
}

}  // namespace root_listeners_test
}  // namespace
}  // namespace veska::desktop::chat_preview
