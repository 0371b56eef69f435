// The chat view's own keys through a headless window: Up in the empty
// composer edits the newest own message, a typed Ctrl+V and a held one, F6
// held back by the message tools' views and its modal dialogs, Escape over
// the hovered emoji popover, Ctrl+J's key names, the menu keys and the
// right press on a message, the message menu and the delete card driven by
// the keyboard alone, and the chat list as one tab stop with arrows inside.

#include "veska/desktop/chat_preview/message_tools/chat_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "element_centre.hpp"
#include "settings_support.hpp"
#include "message_list/message_rows_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "voice_messages/voice_chat_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::chat_keys_test {
namespace {

using namespace std::chrono;

constexpr std::size_t k_chat = 1;
const year_month_day k_day = 2025y / March / 5;

/// The local example in a 1280×800 window with the key table bound and
/// chat 1 open (its composer focused), its history replaced by `messages`.
struct KeyScreen {
  explicit KeyScreen(std::vector<ChatMessage> messages)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    update([&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, k_chat, cx);
      self.chats[k_chat].messages = std::move(messages);
      self.chats[k_chat].message_list.reset(self.chats[k_chat].messages.size() + 1);
    });
  }
  template <class F>
  void update(F&& step) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }
  quirn::Entity<ui::TextInput> composer() const { return read().chats[k_chat].composer; }
  std::optional<std::uint64_t> edit_target() const {
    const auto& states = read().message_tools->composer_states;
    const auto found = states.find(k_chat);
    return found == states.end() ? std::nullopt : found->second.edit_target;
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

ChatMessage message(std::uint64_t id, bool own, std::string text) {
  return testing::row(id, own ? "Алексей Петров" : "Анна", own ? 9 : 1, k_day, own, "09:00", std::move(text));
}

/// The two modal dialogs of the message tools, opened over chat `chat`
/// without moving the focus (their openers would move it into them).
void open_attachment_dialog(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  AttachModal modal;
  modal.caption_input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::create(std::string(k_attach_modal_caption_id), "Подпись", "Подпись");
  });
  modal.chat = chat;
  view.message_tools->attach_modal = std::move(modal);
}
void open_gif_report(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  auto comment = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::create("gif-report-comment", "Комментарий", "Комментарий (необязательно)");
  });
  view.message_tools->gif_popover->report = gifs::GifReportDialog{testing::person(50), std::move(comment), chat};
}

/// Whether `input` holds the focus of `window`.
bool input_has_focus(quirn::TestWindow& window, quirn::App& app, const quirn::Entity<ui::TextInput>& input) {
  const auto& handle = app.read(input).focus_handle();
  return handle && window.is_focused(*handle);
}

TEST(ChatKeys, JumpAndPasteKeysOnBothLayouts) {
  const quirn::Modifiers ctrl{.control = true};
  struct Case {
    quirn::Modifiers modifiers;
    std::string_view key;
    bool repeat;
    bool jump;
    bool paste;
  };
  const Case cases[] = {
      {ctrl, "j", false, true, false},
      {ctrl, "о", false, true, false},
      {ctrl, "О", false, true, false},
      {ctrl, "j", true, false, false},
      {{.control = true, .shift = true}, "j", false, false, false},
      {{.control = true, .alt = true}, "j", false, false, false},
      {{}, "j", false, false, false},
      {ctrl, "v", false, false, true},
      {ctrl, "V", false, false, true},
      {ctrl, "м", false, false, true},
      {ctrl, "М", false, false, true},
      {ctrl, "v", true, false, false},
      {{.control = true, .shift = true}, "v", false, false, false},
      {{.control = true, .alt = true}, "м", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unread_jump_key(c.modifiers, c.key, c.repeat), c.jump) << c.key << " repeat " << c.repeat;
    EXPECT_EQ(paste_key(c.modifiers, c.key, c.repeat), c.paste) << c.key << " repeat " << c.repeat;
  }
}

TEST(ChatKeys, UpInTheEmptyComposerEditsTheNewestOwnMessage) {
  KeyScreen screen({message(1, true, "первое"), message(2, false, "ответ"), message(3, true, "последнее"),
                    message(4, false, "ещё")});
  auto& w = *screen.window;
  w.type_text("й");
  w.keystroke("up");  // text in the composer: the caret moves, nothing is edited
  EXPECT_EQ(screen.edit_target(), std::nullopt);
  w.keystroke("backspace");
  w.keystroke("up");
  EXPECT_EQ(screen.edit_target(), 3U);
  // An edit already open: Up is left to the edit input.
  w.keystroke("up");
  EXPECT_EQ(screen.edit_target(), 3U);
}

TEST(ChatKeys, UpDoesNothingWhenTheNewestOwnMessageIsAnAnimation) {
  KeyScreen screen({message(1, true, "первое"), message(2, true, "GIF")});
  screen.update([](ChatPreview& view, ViewContext&) {
    AttachmentItem gif;
    gif.animated = true;
    view.message_tools->loaded_messages[{k_chat, 2}].first_attachment = gif;
  });
  screen.window->keystroke("up");
  // The older own message is not tried either.
  EXPECT_EQ(screen.edit_target(), std::nullopt);
}

TEST(ChatKeys, UpIsHeldBackByTheMessageToolsViews) {
  struct Gate {
    const char* what;
    void (*spoil)(ChatPreview&, ViewContext&);
  };
  const Gate gates[] = {
      {"side panel", [](ChatPreview& v, ViewContext&) { v.message_tools->side_panel = true; }},
      {"profile card", [](ChatPreview& v, ViewContext&) { v.profile_stack.cards.emplace_back(); }},
      {"scheduled edit of this chat",
       [](ChatPreview& v, ViewContext& cx) { testing::show_scheduled_queue(v, k_chat, cx, true); }},
      {"attachment dialog of another chat", [](ChatPreview& v, ViewContext& cx) { open_attachment_dialog(v, 0, cx); }},
      {"GIF report", [](ChatPreview& v, ViewContext& cx) { open_gif_report(v, k_chat, cx); }},
  };
  for (const Gate& g : gates) {
    KeyScreen screen({message(1, true, "моё")});
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      g.spoil(view, cx);
      view.pending_focus = view.chats[k_chat].composer;
    });
    // The empty composer keeps the focus: only the open view holds Up back.
    ASSERT_TRUE(input_has_focus(*screen.window, *screen.app, screen.composer())) << g.what;
    screen.window->keystroke("up");
    EXPECT_EQ(screen.edit_target(), std::nullopt) << g.what;
  }
  // A scheduled edit of another chat holds nothing back.
  KeyScreen screen({message(1, true, "моё")});
  screen.update([](ChatPreview& view, ViewContext& cx) { testing::show_scheduled_queue(view, 0, cx, true); });
  screen.window->keystroke("up");
  EXPECT_EQ(screen.edit_target(), 1U);
}

TEST(ChatKeys, OnlineAnOwnMessageWithoutServerIdIsSkipped) {
  testing::OnlineFixture f;
  ChatPreview view = ChatPreview::create_online(f.setup());
  ChatEntry entry;
  entry.messages = {message(1, true, "отправлено"), message(2, false, "чужое"), message(3, true, "в пути")};
  entry.messages[0].server_id = testing::person(100);
  view.chats.push_back(entry);
  EXPECT_EQ(last_own_message(view, 0), 1U);
  view.chats[0].messages[2].server_id = testing::person(101);
  EXPECT_EQ(last_own_message(view, 0), 3U);
  view.chats[0].messages = {message(2, false, "чужое")};
  EXPECT_EQ(last_own_message(view, 0), std::nullopt);
  EXPECT_EQ(last_own_message(view, 7), std::nullopt);
}

TEST(ChatKeys, TypedCtrlVGoesToThePasteHookOnceAndAHeldOneOnlyThroughTheInput) {
  KeyScreen screen({message(1, true, "моё")});
  auto& w = *screen.window;
  int pastes = 0;
  screen.update([&](ChatPreview& view, ViewContext&) {
    view.hooks.paste_into_composer = [&](ChatPreview&, std::size_t, PasteSource, quirn::Window&, ViewContext&) {
      ++pastes;
      return true;
    };
  });
  w.keystroke("ctrl-v");
  EXPECT_EQ(pastes, 1);  // the key took it: the input's paste never ran
  w.keystroke("ctrl-м", "v");
  EXPECT_EQ(pastes, 2);
  // Held down, the key listener leaves it; the input's paste action asks once.
  quirn::KeyDownEvent held;
  held.key_press = quirn::KeyPress{{.control = true}, "v", std::nullopt};
  held.is_repeat = true;
  held.us_key = "v";
  w.dispatch(quirn::PlatformInput{held});
  EXPECT_EQ(pastes, 3);
  // While a search field has the focus the typed key is left to it.
  w.keystroke("ctrl-f");
  screen.platform->write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{"мар", std::nullopt}}});
  const int before = pastes;
  w.keystroke("ctrl-v");
  EXPECT_EQ(pastes, before + 1);  // only the input's paste action asked
}

TEST(ChatKeys, F6IsHeldBackByTheMessageToolsViews) {
  struct Gate {
    const char* what;
    void (*spoil)(ChatPreview&, ViewContext&);
    bool allowed;
  };
  const Gate gates[] = {
      {"nothing open", [](ChatPreview&, ViewContext&) {}, true},
      {"message popup",
       [](ChatPreview& v, ViewContext&) { v.message_tools->chat_popup = ChatPopup{ChatPopupKind::MessageMenu, 0, 1}; },
       false},
      {"side panel", [](ChatPreview& v, ViewContext&) { v.message_tools->side_panel = true; }, false},
      {"history period dialog",
       [](ChatPreview& v, ViewContext& cx) {
         v.message_tools->history_period_dialog =
             DialogFocus{cx.app().focus_handle(), cx.app().focus_handle(), cx.app().focus_handle()};
       },
       false},
  };
  for (const Gate& g : gates) {
    testing::OnlineFixture f;
    f.open(ChatPreview::create_online(f.setup()));
    const bool allowed = f.update([&](ChatPreview& view, ViewContext& cx) {
      if (!view.message_tools) view.message_tools = MessageTools::create(cx);
      testing::set_keyboard_navigation(view, true);
      view.chat_search_input = cx.new_entity<ui::TextInput>(
          [](quirn::Context<ui::TextInput>&) { return ui::TextInput::create("chat-search", "Поиск", "Поиск"); });
      g.spoil(view, cx);
      return search_composer_switch_allowed(view);
    });
    EXPECT_EQ(allowed, g.allowed) << g.what;
  }
}

TEST(ChatKeys, F6ThroughTheWindowIsHeldBackByTheModalDialogs) {
  struct Gate {
    const char* what;
    void (*spoil)(ChatPreview&, ViewContext&);
    bool switches;
  };
  const Gate gates[] = {
      {"nothing open", [](ChatPreview&, ViewContext&) {}, true},
      {"attachment dialog", [](ChatPreview& v, ViewContext& cx) { open_attachment_dialog(v, 0, cx); }, false},
      {"GIF report", [](ChatPreview& v, ViewContext& cx) { open_gif_report(v, 0, cx); }, false},
  };
  for (const Gate& g : gates) {
    testing::OnlineFixture f;
    EXPECT_TRUE(ui::ui_init(*f.app, ui::BuiltinFonts{}).has_value());
    std::optional<quirn::TestWindow> window;
    window.emplace(quirn::TestWindow::open(f.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      f.view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.online_setup = f.setup();
        args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
        ChatPreview preview = ChatPreview::new_view(std::move(args), cx);
        testing::add_voice_chat(preview, cx);
        return preview;
      });
      return *f.view;
    }));
    f.update([&](ChatPreview& view, ViewContext& cx) {
      reading::select_chat(view, 0, cx);
      testing::set_keyboard_navigation(view, true);
      g.spoil(view, cx);
      view.pending_focus = view.chats[0].composer;
      cx.notify();
    });
    window->run_until_idle();
    const quirn::Entity<ui::TextInput> composer = f.read().chats[0].composer;
    ASSERT_TRUE(f.read().chat_search_input.has_value()) << g.what;
    const quirn::Entity<ui::TextInput> search = *f.read().chat_search_input;
    ASSERT_TRUE(input_has_focus(*window, *f.app, composer)) << g.what;
    window->keystroke("f6");
    window->run_until_idle();
    EXPECT_EQ(input_has_focus(*window, *f.app, search), g.switches) << g.what;
    EXPECT_EQ(input_has_focus(*window, *f.app, composer), !g.switches) << g.what;
  }
}

TEST(ChatKeys, EscapeClosesTheHoveredEmojiPopoverBeforeTheReplyBeneathIt) {
  KeyScreen screen({message(1, false, "вопрос")});
  auto& w = *screen.window;
  screen.update([](ChatPreview& view, ViewContext&) {
    view.message_tools->conversation(k_chat).reply_target = ReplyTarget{std::nullopt, 1, "Анна", "вопрос"};
  });
  const auto popover_state = [&] { return screen.read().message_tools->emoji_picker->emoji_slot.state; };
  const auto replying = [&] {
    return screen.read().message_tools->composer_states.at(k_chat).reply_target.has_value();
  };
  // The pointer over the emoji button opens its popover; the composer keeps the focus.
  const auto zone = desktop::testing::find_centre(w.dump(), "div#emoji-hover-zone ");
  ASSERT_TRUE(zone.has_value()) << w.dump();
  w.mouse_move(*zone);
  w.run_until_idle();
  ASSERT_EQ(popover_state(), emoji::PopoverSlot::k_open);
  ASSERT_TRUE(input_has_focus(w, *screen.app, screen.composer()));

  w.keystroke("escape");
  w.run_until_idle();
  EXPECT_EQ(popover_state(), emoji::PopoverSlot::k_closed);
  EXPECT_TRUE(replying()) << "the reply beneath the popover stays";
  EXPECT_TRUE(input_has_focus(w, *screen.app, screen.composer()));
  // The next Escape reaches the reply.
  w.keystroke("escape");
  w.run_until_idle();
  EXPECT_FALSE(replying());
}

// A composer popover closed by something else (a voice recording starting)
// leaves its marker: one Escape clears it and nothing more, the reply and
// the focus staying; with the pointer back over the trigger no marker is
// left for Escape to take.
TEST(ChatKeys, EscapeTakesTheClosedPopoversMarkerOnceAndHoveringForgetsIt) {
  for (const bool hovered_again : {false, true}) {
    SCOPED_TRACE(hovered_again ? "the trigger hovered again" : "the pointer elsewhere");
    KeyScreen screen({message(1, false, "вопрос")});
    auto& w = *screen.window;
    screen.update([](ChatPreview& view, ViewContext&) {
      view.message_tools->conversation(k_chat).reply_target = ReplyTarget{std::nullopt, 1, "Анна", "вопрос"};
    });
    const auto replying = [&] {
      return screen.read().message_tools->composer_states.at(k_chat).reply_target.has_value();
    };
    const auto zone = desktop::testing::find_centre(w.dump(), "div#emoji-hover-zone ");
    ASSERT_TRUE(zone.has_value()) << w.dump();
    w.mouse_move(*zone);
    w.run_until_idle();
    ASSERT_EQ(screen.read().message_tools->emoji_picker->emoji_slot.state, emoji::PopoverSlot::k_open);
    screen.update([](ChatPreview& view, ViewContext& cx) { emoji::close_composer_popovers(view, cx); });
    w.run_until_idle();
    ASSERT_TRUE(screen.read().message_tools->emoji_picker->closed_marker.has_value());
    if (hovered_again) {
      w.mouse_move({1, 1});
      w.run_until_idle();
      w.mouse_move(*zone);
      w.run_until_idle();
      EXPECT_FALSE(screen.read().message_tools->emoji_picker->closed_marker.has_value());
      // Hovering opened the popover again: the first Escape closes it.
      w.keystroke("escape");
      w.run_until_idle();
      EXPECT_TRUE(replying());
    } else {
      w.keystroke("escape");
      w.run_until_idle();
      EXPECT_FALSE(screen.read().message_tools->emoji_picker->closed_marker.has_value());
      EXPECT_TRUE(replying()) << "the marker's Escape ends there";
      EXPECT_TRUE(input_has_focus(w, *screen.app, screen.composer()));
    }
    w.keystroke("escape");
    w.run_until_idle();
    EXPECT_FALSE(replying()) << "the next Escape reaches the reply";
  }
}

TEST(ChatKeys, MenuKeysAndTheRightPressOpenTheMessageMenu) {
  // "menu" is the menu key as the platforms name it.
  for (const std::string keys : {"shift-f10", "menu", "contextmenu", "right press"}) {
    KeyScreen screen({message(1, false, "первое"), message(2, true, "второе сообщение")});
    auto& w = *screen.window;
    const std::string dump = w.dump();
    const std::size_t at = dump.find("div#message-actions-2 ");
    ASSERT_NE(at, std::string::npos) << dump;
    float x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + at + 22, "%f,%f %fx%f", &x, &y, &width, &height), 4);
    const quirn::Point centre{x + width / 2, y + height / 2};
    if (keys == "right press") {
      w.mouse_down(centre, quirn::MouseButton::Right);
    } else {
      // A press focuses the message.
      w.mouse_down(centre);
      w.mouse_up(centre);
      if (keys == "contextmenu") {
        // The menu key, as the platform names it.
        quirn::KeyDownEvent menu_key;
        menu_key.key_press.key = keys;
        w.dispatch(quirn::PlatformInput{menu_key});
      } else {
        w.keystroke(keys);
      }
    }
    const auto& popup = screen.read().message_tools->chat_popup;
    ASSERT_TRUE(popup.has_value()) << keys;
    EXPECT_EQ(popup->kind, ChatPopupKind::MessageMenu) << keys;
    EXPECT_EQ(popup->chat, k_chat);
    EXPECT_EQ(popup->key_a, 2U) << keys;
  }
}

/// The dump line of the element `div#id` (empty when it is not drawn).
std::string dump_line(const std::string& dump, std::string_view id) {
  const std::size_t at = dump.find("div#" + std::string(id) + " ");
  if (at == std::string::npos) return {};
  return dump.substr(at, dump.find('\n', at) - at);
}

/// Presses `key` until the focused control is `wanted` (at most `limit` times).
bool press_until_focused(quirn::TestWindow& w, std::string_view key, std::string_view wanted, int limit) {
  for (int n = 0; n < limit; ++n) {
    w.keystroke(key);
    w.run_until_idle();
    if (desktop::testing::focused_control(w) == wanted) return true;
  }
  return false;
}

TEST(ChatKeys, TheKeyboardAloneOpensAMessagesMenuStepsItsRowsAndDeletesThroughTheCard) {
  KeyScreen screen({message(1, false, "первое"), message(2, true, "второе"), message(3, false, "третье")});
  auto& w = *screen.window;
  ASSERT_TRUE(input_has_focus(w, *screen.app, screen.composer()));
  // Shift+F10 in the composer keeps the composer's own editing menu.
  w.keystroke("shift-f10");
  w.run_until_idle();
  EXPECT_TRUE(screen.read().composer_menu.has_value());
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  w.keystroke("escape");
  w.run_until_idle();
  ASSERT_FALSE(screen.read().composer_menu.has_value());

  // Backwards from the composer the newest message comes first, then the older.
  ASSERT_TRUE(press_until_focused(w, "shift-tab", "message-actions-3", 8)) << w.dump_accessibility();
  EXPECT_NE(dump_line(w.dump(), "message-actions-3").find(" bg=#FFFFFF1A"), std::string::npos) << w.dump();
  w.keystroke("shift-tab");
  w.run_until_idle();
  ASSERT_EQ(desktop::testing::focused_control(w), "message-actions-2");

  // The menu key opens that message's menu, not the composer's.
  w.keystroke("menu");
  w.run_until_idle();
  const auto& popup = screen.read().message_tools->chat_popup;
  ASSERT_TRUE(popup.has_value());
  EXPECT_EQ(popup->kind, ChatPopupKind::MessageMenu);
  EXPECT_EQ(popup->key_a, 2U);
  EXPECT_FALSE(screen.read().composer_menu.has_value());

  // Down, Up, End and Tab move a highlight the menu shows; none leaves it.
  const auto highlighted = [&](std::string_view row) {
    return dump_line(w.dump(), row).find(" bg=#FFFFFF1A") != std::string::npos;
  };
  w.keystroke("down");
  w.run_until_idle();
  EXPECT_TRUE(highlighted("Ответить")) << w.dump();
  w.keystroke("down");
  w.run_until_idle();
  EXPECT_FALSE(highlighted("Ответить"));
  EXPECT_TRUE(highlighted("Редактировать")) << w.dump();
  w.keystroke("up");
  w.run_until_idle();
  EXPECT_TRUE(highlighted("Ответить"));
  w.keystroke("shift-tab");  // round to the last row
  w.run_until_idle();
  EXPECT_TRUE(highlighted("Удалить")) << w.dump();
  w.keystroke("tab");
  w.run_until_idle();
  EXPECT_TRUE(highlighted("Ответить"));
  w.keystroke("end");
  w.run_until_idle();
  ASSERT_TRUE(highlighted("Удалить"));

  // Enter runs the row: the delete card, its "Удалить" holding the focus.
  w.keystroke("enter");
  w.run_until_idle();
  const auto card_open = [&] { return screen.read().message_tools->menus->delete_confirmation.open(); };
  ASSERT_TRUE(card_open());
  EXPECT_EQ(desktop::testing::focused_control(w), "Удалить") << w.dump_accessibility();
  // Tab goes round the card's controls and never behind it.
  std::vector<std::string> visited;
  for (int n = 0; n < 3; ++n) {
    w.keystroke("tab");
    w.run_until_idle();
    visited.push_back(desktop::testing::focused_control(w));
  }
  const std::string checkbox = "Также удалить у собеседника: " + screen.read().chats[k_chat].title;
  EXPECT_EQ(visited, (std::vector<std::string>{checkbox, "Отмена", "Удалить"}));
  // Enter on "Отмена" keeps the message; Enter on "Удалить" deletes it.
  w.keystroke("shift-tab");
  w.keystroke("enter");
  w.run_until_idle();
  EXPECT_FALSE(card_open());
  const auto present = [&](std::uint64_t id) {
    const auto& tools = *screen.read().message_tools;
    const auto& rows = screen.read().chats[k_chat].messages;
    return std::ranges::any_of(rows, [&](const ChatMessage& m) { return m.id == id; }) &&
           !tools.message_marks.contains(MessageRef{k_chat, id});
  };
  EXPECT_TRUE(present(2));
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::menus::open_delete_confirmation(view, k_chat, 2, cx);
  });
  ASSERT_TRUE(card_open());
  w.keystroke("enter");
  w.run_until_idle();
  EXPECT_FALSE(card_open());
  EXPECT_FALSE(present(2));
  EXPECT_TRUE(present(1));
  EXPECT_TRUE(present(3));
}

TEST(ChatKeys, TheChatListIsOneTabStopWithTheArrowsInsideAndItsFocusIsNotTheSelection) {
  KeyScreen screen({message(1, false, "первое")});
  auto& w = *screen.window;
  ASSERT_TRUE(screen.read().chat_list_focus.has_value());
  const quirn::FocusHandle stop = *screen.read().chat_list_focus;
  // The drawn rows of the list (chats and communities), in list order.
  const auto list_rows = [&] {
    std::vector<std::string> rows;
    const std::string dump = w.dump();
    for (std::size_t at = dump.find("div#social-row-slot-"); at != std::string::npos;
         at = dump.find("div#social-row-slot-", at + 1)) {
      const std::size_t row = dump.find("div#", dump.find('\n', at));
      const std::string line = dump.substr(row, dump.find('\n', row) - row);
      rows.push_back(line);
    }
    return rows;
  };
  const auto row_with_focus_look = [&] {
    std::string found;
    for (const std::string& line : list_rows()) {
      if (line.find(" bg=#2F6CA4FF") != std::string::npos) found = line.substr(4, line.find(' ') - 4);
    }
    return found;
  };
  // Back from the composer, past the messages and the header, Shift+Tab
  // enters the list on the open chat's row.
  for (int n = 0; n < 8 && !w.is_focused(stop); ++n) {
    w.keystroke("shift-tab");
    w.run_until_idle();
  }
  ASSERT_TRUE(w.is_focused(stop)) << desktop::testing::focused_control(w);
  EXPECT_EQ(row_with_focus_look(), "chat-1");
  // The arrows move the focus, not the selection; the open row keeps its white tenth.
  w.keystroke("down");
  w.run_until_idle();
  EXPECT_EQ(row_with_focus_look(), "chat-2");
  EXPECT_NE(dump_line(w.dump(), "chat-1").find(" bg=#FFFFFF1A"), std::string::npos) << w.dump();
  EXPECT_EQ(screen.read().selected_chat, k_chat);
  w.keystroke("up");
  w.keystroke("up");
  w.keystroke("up");  // stays on the first
  w.run_until_idle();
  EXPECT_EQ(row_with_focus_look(), "chat-0");
  // End scrolls to the last entry, whatever it is.
  w.keystroke("end");
  w.run_until_idle();
  const std::string last = list_rows().back();
  EXPECT_EQ(row_with_focus_look(), last.substr(4, last.find(' ') - 4));
  w.keystroke("home");
  w.run_until_idle();
  EXPECT_EQ(row_with_focus_look(), "chat-0");
  // Tab leaves the list at once, Shift+Tab to the search field: no other row is a stop.
  w.keystroke("tab");
  w.run_until_idle();
  EXPECT_FALSE(w.is_focused(stop));
  EXPECT_EQ(row_with_focus_look(), "");
  w.keystroke("shift-tab");
  w.run_until_idle();
  ASSERT_TRUE(w.is_focused(stop));
  EXPECT_EQ(row_with_focus_look(), "chat-0");
  w.keystroke("shift-tab");
  w.run_until_idle();
  EXPECT_NE(desktop::testing::focused_control(w).find("search"), std::string::npos);
  w.keystroke("tab");
  w.run_until_idle();
  ASSERT_TRUE(w.is_focused(stop));
  // Enter opens the focused chat.
  w.keystroke("enter");
  w.run_until_idle();
  EXPECT_EQ(screen.read().selected_chat, 0U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_keys_test
