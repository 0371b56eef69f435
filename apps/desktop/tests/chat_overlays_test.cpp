// The chat view's floating parts in a headless window of the local example:
// the composer's editing menu, the one chat popup with its kinds, placement
// and backdrop, the side panel's frame, and Escape closing one thing at a
// time in its fixed order.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
// Named, not anonymous: the test program is built in unity batches.
namespace chat_overlays_test {

using veska::desktop::testing::find_centre;

/// A person's card, or a community's information card.
ProfileCard card_of(decltype(ProfileCard::content) content, bool menu_open = false) {
  ProfileCard card;
  // The parameter has the field's own type, so callers can pass anything that converts to it, as
  // PeerCard{} and k_community_card do further down. The constant is copied into the parameter,
  // and only that copy is moved from.
  card.content = std::move(content);
  card.menu_open = menu_open;
  return card;
}
// Two cases of the ChatEscape table copy this one value, with the card's menu closed and open, so
// those two cases differ in nothing but menu_open.
const CommunityForm k_community_card{community_view::Info{CommunityTarget::guild(0)}};

/// 2026-12-17 09:05 UTC.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

NewViewArgs local_args() {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  // The clock is fixed so that the dumps and goldens do not depend on the day the tests run.
  // Moscow is three hours ahead of UTC, so the example's local time is 12:05.
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// The local example in a 1280×800 headless window, chat 1 selected, no
/// animations (the dumps show every element at rest).
struct Screen {
  // The app is created from the platform member, and the services of the ui library are set up
  // before the window opens, because the window's callback already builds the view.
  Screen() : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      // The same handle is kept in the member and returned to the window as its root. Every later
      // update() and read() goes through it, so it must be set before the constructor goes on.
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(local_args(), cx); });
      return view;
    }));
    app->update_entity(view, [](ChatPreview& v, ViewContext& cx) {
      // Animations go off in the same update that selects the chat, before the first run to idle,
      // so no dump catches an element half way. Tests of motion turn them on again themselves.
      v.animations_enabled = false;
      reading::select_chat(v, 1, cx);
    });
    window->run_until_idle();
  }
  template <class F>
  decltype(auto) update(F&& fn) {
    // Returns whatever the callable returns. Tests use this to bring a focus handle, a chat index
    // or a bool out of the update.
    return app->update_entity(view, std::forward<F>(fn));
  }
  const ChatPreview& read() const { return app->read(view); }
  quirn::TestWindow& w() { return *window; }
  /// The focus handle of chat `chat`'s own composer.
  quirn::FocusHandle composer_focus(std::size_t chat) {
    // Getting the handle needs the input's own context, hence the second update nested in the
    // view's. Tests often fetch the handle before a menu or popup opens and compare the focus with
    // it afterwards.
    return update([chat](ChatPreview& v, ViewContext& cx) {
      return cx.update_entity(v.chats[chat].composer,
                              [](ui::TextInput& input, ui::TextInput::Cx& icx) { return input.focus_handle(icx.app()); });
    });
  }
  const ui::TextInput& composer(std::size_t chat) const { return app->read(read().chats[chat].composer); }
  /// Types `text` into the focused chat 1 composer.
  void type_into_composer(std::string_view text) {
    // Setting pending_focus only asks for the focus, and the draw that follows carries it out.
    // Without the draw, type_text would send the letters to whatever had the focus before.
    update([](ChatPreview& v, ViewContext&) { v.pending_focus = v.chats[1].composer; });
    window->draw();
    window->type_text(text);
    window->run_until_idle();
  }
  // Calls the opening function directly instead of sending a right click, and always for chat 1.
  // It therefore opens a menu only while chat 1 is selected, as the first menu test shows for
  // another chat.
  void open_menu(quirn::Point at, std::uint8_t flags = ChatPreview::k_menu_offers_formatting) {
    update([&](ChatPreview& v, ViewContext& cx) {
      message_tools::composer::open_composer_context_menu(v, 1, at, flags, cx);
    });
    // The menu has to be drawn before its rows can be found in a dump, and its focus has to arrive
    // before keys are sent to it.
    window->run_until_idle();
  }

  // The order of these members matters. The constructor creates the app from the platform, so the
  // platform comes first, and destruction runs backwards: the window goes first, then the view
  // handle, the app and the platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

quirn::Point centre(Screen& screen, std::string_view id) {
  // The space after the id ends the match, so looking for text-format1 would not stop at
  // text-format10. The dump is taken anew on each call, so the element must already be drawn.
  const auto found = find_centre(screen.w().dump(), "div#" + std::string(id) + " ");
  EXPECT_TRUE(found.has_value()) << id;
  // A missing element is recorded as a failure with its id, and the test goes on with a default
  // point. A click that follows then lands elsewhere, so the first failure is the one to read.
  return found.value_or(quirn::Point{});
}

// --- The composer's editing menu ---

TEST(ComposerMenu, OpensForTheSelectedChatWithWhatItMayOffer) {
  const quirn::ClipboardContent text{{quirn::ClipboardText{"привет", std::nullopt}}};
  const quirn::ClipboardContent picture{{quirn::clipboard_image(quirn::ImageFormat::Png, {1, 2, 3})}};
  struct Case {
    const char* name;
    std::size_t chat;
    std::uint8_t flags;
    std::optional<quirn::ClipboardContent> clipboard;
    std::function<void(ChatPreview&, ViewContext&)> setup;
    // When opens is false there is no menu to look into, so the two fields after it are not
    // compared for that case.
    bool opens;
    bool formatting;
    bool paste;
  };
  const Case cases[] = {
      {"the selected chat, text on the clipboard", 1, 1, text, nullptr, true, true, true},
      {"a chat that is not the selected one", 2, 1, text, nullptr, false, false, false},
      {"the bare composer offers no formatting", 1, 0, text, nullptr, true, false, true},
      {"a picture while nothing is pending", 1, 1, picture, nullptr, true, true, true},
      {"a picture while a message is edited", 1, 1, picture,
       [](ChatPreview& v, ViewContext& cx) {
         // An override input is what puts chat 1 into editing. The clipboard and flags are the
         // same as in the case above, so the edit alone turns the paste row off.
         v.message_tools->conversation(1).override_input = cx.new_entity<ui::TextInput>(
             [](quirn::Context<ui::TextInput>&) { return ui::TextInput::new_message_input("edit-4", ""); });
       },
       true, true, false},
      {"the message menu holds the slot", 1, 1, text,
       [](ChatPreview& v, ViewContext&) {
         // The popup is written straight into its slot. This kind keeps the composer's menu from
         // opening, while the EmojiPanel kind in the next test gives way to it.
         v.message_tools->chat_popup = ChatPopup{ChatPopupKind::MessageMenu, 1, 3, 0, false, {}};
       },
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform, app and window, so neither the clipboard nor an open menu
    // carries over from the case before.
    Screen screen;
    // The clipboard is filled before the menu opens, because the menu keeps its answer about
    // pasting in paste_allowed.
    if (c.clipboard) screen.platform->write_to_clipboard(*c.clipboard);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The setup and the opening share one update, so nothing is drawn between them and the
      // opening sees exactly the state the case describes.
      if (c.setup) c.setup(v, cx);
      message_tools::composer::open_composer_context_menu(v, c.chat, {300, 400}, c.flags, cx);
    });
    const auto& menu = screen.read().composer_menu;
    // An assertion that ends the test, because the lines below read through the optional.
    ASSERT_EQ(menu.has_value(), c.opens);
    if (!menu) continue;
    EXPECT_EQ(menu->formatting, c.formatting);
    EXPECT_EQ(menu->paste_allowed, c.paste);
    EXPECT_FALSE(menu->submenu_open);
    screen.w().run_until_idle();
    EXPECT_TRUE(screen.w().is_focused(menu->focus)) << "the menu takes the keyboard focus";
  }
}

TEST(ComposerMenu, OpeningClosesTheComposersEmojiPopover) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext&) {
    // The popover is placed in the slot directly, for the same chat whose menu is about to open.
    v.message_tools->chat_popup = ChatPopup{ChatPopupKind::EmojiPanel, 1, 0, 0, false, {200, 700}};
  });
  screen.open_menu({300, 400});
  EXPECT_TRUE(screen.read().composer_menu.has_value());
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
}

TEST(ComposerMenu, MenuAndSubmenuGoldens) {
  Screen screen;
  screen.type_into_composer("Привет");
  // The formatting submenu needs selected text. The table test below shows that without a
  // selection the arrow keys do not open it.
  screen.w().keystroke("ctrl-a");
  screen.open_menu({400, 300});
  quirn::GoldenLog log;
  log.add("menu", testing::dump_subtree(screen.w().dump(), "div#composer-menu-layer"));
  // Hovering the formatting row opens the submenu beside it.
  screen.w().mouse_move(centre(screen, "formatting"));
  screen.w().run_until_idle();
  // The submenu is logged only after this check, so a hover that failed shows up here and not as a
  // puzzling difference in the golden.
  ASSERT_TRUE(screen.read().composer_menu->submenu_open);
  const std::string dump = screen.w().dump();
  log.add("submenu", testing::dump_subtree(dump, "div#composer-menu-layer"));
  // One accessibility dump serves both entries. It is taken while the submenu is open, when the
  // menu and the submenu can both be found by name.
  const std::string a11y = screen.w().dump_accessibility();
  log.add("accessibility", testing::dump_subtree(a11y, "name=\"Редактирование текста\""));
  log.add("submenu accessibility", testing::dump_subtree(a11y, "name=\"Стили текста\""));
  quirn::TestWindow::expect_golden("composer_editing_menu", log.text());
  // Another row hides the submenu again.
  screen.w().mouse_move(centre(screen, "copy"));
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().composer_menu->submenu_open);
}

// With the menu's keyboard focus, Left or Right opens the formatting
// submenu; with a modifier, or with no selection to format, it does not.
TEST(ComposerMenu, LeftOrRightOpensTheFormattingSubmenu) {
  struct Case {
    const char* keys;
    bool selected;
    // The expected state of the submenu only. The menu itself must stay open in all four cases,
    // which the loop checks separately.
    bool opens;
  };
  const Case cases[] = {{"left", true, true},
                        {"right", true, true},
                        {"shift-right", true, false},
                        {"right", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + (c.selected ? ", text selected" : ", nothing selected"));
    Screen screen;
    screen.type_into_composer("Привет");
    if (c.selected) screen.w().keystroke("ctrl-a");
    screen.open_menu({400, 300});
    ASSERT_TRUE(screen.read().composer_menu.has_value());
    // Keys go to the focused element. If the composer still had the focus, an arrow key would move
    // its caret and the cases that expect no submenu would pass for the wrong reason.
    ASSERT_TRUE(screen.w().is_focused(screen.read().composer_menu->focus));
    screen.w().keystroke(c.keys);
    screen.w().run_until_idle();
    ASSERT_TRUE(screen.read().composer_menu.has_value()) << "the key leaves the menu open";
    // The stored flag and the drawn element are checked against the same expectation, so a submenu
    // that is marked open but not drawn fails too, and so does the reverse.
    EXPECT_EQ(screen.read().composer_menu->submenu_open, c.opens);
    EXPECT_EQ(screen.w().dump().find("div#composer-format-menu ") != std::string::npos, c.opens);
  }
}

// The menu comes in over 140 ms, its opacity from 0.58 to 1.
TEST(ComposerMenu, TheMenuFadesInWhileAnimationsAreAllowed) {
  Screen screen;
  // The Screen constructor turned animations off, so they are turned on here before the menu
  // opens.
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = true; });
  screen.type_into_composer("Привет");
  screen.open_menu({400, 300});
  // Keeps only the first line of the menu's subtree, the menu element itself, so the opacity of a
  // row inside cannot satisfy or spoil the checks.
  const auto menu_line = [&] {
    const std::string menu = testing::dump_subtree(screen.w().dump(), "div#composer-editor-menu ");
    return menu.substr(0, menu.find('\n'));
  };
  // The clock has not been moved since the menu opened, so the fade is still at its starting
  // value.
  EXPECT_NE(menu_line().find(" opacity=0.58"), std::string::npos) << menu_line();
  // Advances by the whole length of the fade. At full opacity the dump line carries no opacity
  // entry at all, which is why the next check looks for the bare word.
  screen.platform->advance_clock(std::chrono::milliseconds(140));
  screen.w().run_until_idle();
  EXPECT_EQ(menu_line().find("opacity"), std::string::npos) << menu_line();
}

TEST(ComposerMenu, ARowClickClosesTheMenuAndTheInputActs) {
  Screen screen;
  screen.type_into_composer("Привет");
  // Taken before the first menu opens, so the later check compares the focus with the input that
  // had it at the start.
  const auto composer_focus = screen.composer_focus(1);

  screen.open_menu({400, 300});
  screen.w().click(centre(screen, "select-all"));
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().composer_menu.has_value());
  EXPECT_TRUE(screen.w().is_focused(composer_focus));
  EXPECT_EQ(screen.composer(1).draft().selection_start(), 0U);
  // Offsets in the draft count bytes, not letters. The word has six Cyrillic letters of two bytes
  // each in UTF-8, so the selection runs from 0 to 12.
  EXPECT_EQ(screen.composer(1).draft().selection_end(), std::string("Привет").size());

  screen.open_menu({400, 300});
  // Cut works on the selection left by the select-all row above. No key or mouse selection happens
  // in between, so this also shows that reopening the menu keeps the selection.
  screen.w().click(centre(screen, "cut"));
  screen.w().run_until_idle();
  EXPECT_EQ(screen.composer(1).text(), "");

  // The cut text is on the clipboard, so the menu offers it back.
  screen.open_menu({400, 300});
  ASSERT_TRUE(screen.read().composer_menu->paste_allowed);
  screen.w().click(centre(screen, "paste"));
  screen.w().run_until_idle();
  // The text can only have come from the clipboard, since the composer was checked to be empty
  // after the cut.
  EXPECT_EQ(screen.composer(1).text(), "Привет");
  EXPECT_FALSE(screen.read().composer_menu.has_value());
}

TEST(ComposerMenu, ASubmenuRowClosesTheMenuAndFormatsTheSelection) {
  Screen screen;
  screen.type_into_composer("Привет");
  screen.w().keystroke("ctrl-a");
  screen.open_menu({400, 300});
  // The format rows belong to the submenu, so the pointer must open it before a row can be found
  // and clicked.
  screen.w().mouse_move(centre(screen, "formatting"));
  screen.w().run_until_idle();
  screen.w().click(centre(screen, "text-format0"));
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().composer_menu.has_value());
  const auto& spans = screen.composer(1).draft().spans();
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0].style.kind, protocol::FormatStyle::Kind::Bold);
  // One span covers the whole word: 12 bytes for six letters. Comparing the length with size()
  // keeps the check in the draft's own unit.
  EXPECT_EQ(spans[0].end - spans[0].start, std::string("Привет").size());
  // The selection is formatted now: the submenu offers to clear it.
  screen.open_menu({400, 300});
  // The text is not selected again, so this second half relies on the selection outliving the
  // first formatting.
  screen.w().mouse_move(centre(screen, "formatting"));
  screen.w().run_until_idle();
  screen.w().click(centre(screen, "text-format9"));
  screen.w().run_until_idle();
  EXPECT_TRUE(screen.composer(1).draft().spans().empty());
}

TEST(ComposerMenu, ADisabledRowTakesNoClick) {
  Screen screen;
  screen.open_menu({400, 300});
  // An empty composer: nothing to cut.
  screen.w().click(centre(screen, "cut"));
  screen.w().run_until_idle();
  // An enabled row closes the menu when clicked, as the cut row does in the test above. The menu
  // still being open is the sign that the click was not taken.
  EXPECT_TRUE(screen.read().composer_menu.has_value());
}

TEST(ComposerMenu, APressOutsideClosesItAndReachesNothingBeneath) {
  for (const quirn::MouseButton button : {quirn::MouseButton::Left, quirn::MouseButton::Right}) {
    Screen screen;
    // The centre of the sidebar row has to fall outside the menu, or the click would hit the menu
    // and not the backdrop.
    screen.open_menu({700, 300});
    // The sidebar's chat row of chat 2 lies under the backdrop.
    const auto row = find_centre(screen.w().dump(), "div#chat-2 ");
    ASSERT_TRUE(row.has_value());
    screen.w().click(*row, button);
    screen.w().run_until_idle();
    EXPECT_FALSE(screen.read().composer_menu.has_value());
    // Had the click passed through the backdrop, the row beneath would have selected chat 2.
    EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(1));
    EXPECT_TRUE(screen.w().is_focused(screen.composer_focus(1))) << "the menu gives the focus back to its input";
  }
}

// --- The chat popup ---

/// The first chat of the local example that is a community room's, selected.
std::size_t first_room_chat(Screen& screen) {
  // Returns the index as well as selecting the chat, because a ChatActions popup must name the
  // selected chat to be let in.
  return screen.update([](ChatPreview& v, ViewContext& cx) {
    std::size_t chat = 0;
    while (chat < v.chats.size() && !v.chats[chat].room) ++chat;
    // ASSERT_LT cannot stand here: it leaves through a plain return, which does not compile in a
    // lambda that returns a value.
    EXPECT_LT(chat, v.chats.size()) << "the local example has rooms";
    reading::select_chat(v, chat, cx);
    return chat;
  });
}

std::string popup_dump(Screen& screen, const ChatPopup& popup,
                       std::function<void(ChatPreview&)> setup = nullptr) {
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The setup runs in the same update as the opening and before it, so the opening checks and
    // the first drawing both see the prepared state.
    if (setup) setup(v);
    message_tools::menus::open_chat_popover(v, popup, cx);
  });
  screen.w().run_until_idle();
  // The result is empty when the popup's layer is not drawn, and ShowsOnlyWhereItsKindMay uses
  // that to tell shown from hidden.
  return testing::dump_subtree(screen.w().dump(), "div#chat-popup-layer");
}

TEST(ChatPopup, KindsTheHostBuildsGoldens) {
  Screen screen;
  quirn::GoldenLog log;
  // All entries of this golden share one Screen, so what a setup writes can still be there for the
  // entries after it, and their order matters.
  const std::size_t room = first_room_chat(screen);
  log.add("chat actions of a room",
          popup_dump(screen, ChatPopup{ChatPopupKind::ChatActions, room, 0, 0, false, {600, 120}}));
  // Reaction details open only for the selected chat, so the test goes back from the room to chat
  // 1 first.
  screen.update([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 1, cx); });
  // No setup has written reaction_people so far, so this popup has no list to show.
  log.add("reaction details without an emoji",
          popup_dump(screen, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}}));
  // The second field of the list has three meanings in these entries: no value is still loading,
  // an empty vector is nobody, and names are the people. The flag after it marks a list that was
  // cut short.
  log.add("reaction details loading",
          popup_dump(screen, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}},
                     [](ChatPreview& v) { v.reaction_people = ChatPreview::ReactionPeopleList{"👍", std::nullopt, false}; }));
  log.add("reaction details, nobody",
          popup_dump(screen, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}},
                     [](ChatPreview& v) {
                       v.reaction_people = ChatPreview::ReactionPeopleList{"👍", std::vector<std::string>{}, false};
                     }));
  log.add("reaction details, cut list",
          popup_dump(screen, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}},
                     [](ChatPreview& v) {
                       v.reaction_people =
                           ChatPreview::ReactionPeopleList{"👍", std::vector<std::string>{"Анна", "Борис"}, true};
                     }));
  // Names chat 2 while chat 1 is selected. Unlike reaction details, this kind does not ask for the
  // selected chat.
  log.add("delete conversation, local example",
          popup_dump(screen, ChatPopup{ChatPopupKind::DeleteConversation, 2, 0, 0, false, {600, 120}}));
  quirn::TestWindow::expect_golden("chat_popup_kinds", log.text());
  // The last popup is still open here, so its accessible name is in the dump.
  const std::string a11y = screen.w().dump_accessibility();
  EXPECT_NE(a11y.find("Действия в переписке"), std::string::npos) << a11y;
}

// A screen reader hears one name for the composer's emoji popover, the one
// the emoji panel goes by, not the message actions' name.
TEST(ChatPopup, TheComposersEmojiPopoverIsNamedTheEmojiPanel) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::menus::open_chat_popover(v, ChatPopup{ChatPopupKind::EmojiPanel, 1, 0, 0, false, {300, 700}}, cx);
  });
  screen.w().run_until_idle();
  // The popup must be on screen first. Otherwise the check at the end, that the other name is
  // absent, would also hold for a window with no popup.
  ASSERT_NE(screen.w().dump().find("div#chat-message-popup "), std::string::npos);
  const std::string a11y = screen.w().dump_accessibility();
  const std::size_t name = a11y.find("name=\"Панель эмодзи\"");
  ASSERT_NE(name, std::string::npos) << a11y;
  // Finds the start of the line that holds the name. If it is the very first line, rfind returns
  // npos, and adding one wraps to 0, the start of the dump.
  const std::size_t line = a11y.rfind('\n', name) + 1;
  // Skips the indentation and compares eight characters, the length of "dialog #", so the name
  // must belong to the dialog itself and not to an element inside it.
  EXPECT_EQ(a11y.compare(a11y.find_first_not_of(' ', line), 8, "dialog #"), 0) << a11y.substr(line, name - line);
  EXPECT_EQ(a11y.find("Действия в переписке"), std::string::npos) << a11y;
}

TEST(ChatPopup, ShowsOnlyWhereItsKindMay) {
  struct Case {
    const char* name;
    ChatPopup popup;
    std::function<void(ChatPreview&)> setup;
    // Separate from stored because there are three outcomes: shown, kept but not drawn, and
    // refused at the opening. Refused cases give false for both.
    bool shown;
    /// Stored: the opening checks let it in (a hidden popup stays open).
    bool stored = true;
  };
  // Reaction details for chat 2 are refused, but for chat 1 under a dialog they are kept and only
  // hidden. Deleting is allowed for chat 2 though chat 1 is selected, and is refused for chat 0
  // and for index 999.
  const Case cases[] = {
      {"reaction details of the selected chat", {ChatPopupKind::ReactionDetails, 1}, nullptr, true},
      {"reaction details of another chat", {ChatPopupKind::ReactionDetails, 2}, nullptr, false, false},
      {"reaction details under an open dialog", {ChatPopupKind::ReactionDetails, 1},
       [](ChatPreview& v) { v.profiles->qr_dialog = profiles::QrDialog{}; }, false},
      {"the pin confirmation has its own layer", {ChatPopupKind::PinConfirm, 1}, nullptr, false},
      {"the message menu without a menu to draw", {ChatPopupKind::MessageMenu, 1}, nullptr, false},
      {"deleting another chat's conversation", {ChatPopupKind::DeleteConversation, 2}, nullptr, true},
      {"deleting the favourites chat", {ChatPopupKind::DeleteConversation, 0}, nullptr, false, false},
      {"deleting past the chat list", {ChatPopupKind::DeleteConversation, 999}, nullptr, false, false},
      {"deleting under an open dialog", {ChatPopupKind::DeleteConversation, 2},
       [](ChatPreview& v) { v.profiles->qr_dialog = profiles::QrDialog{}; }, false},
      {"attachment actions outside a library", {ChatPopupKind::AttachmentActions, 1}, nullptr, false},
      {"chat actions of another chat", {ChatPopupKind::ChatActions, 2}, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    const std::string dump = popup_dump(screen, c.popup, c.setup);
    EXPECT_EQ(!dump.empty(), c.shown) << dump;
    EXPECT_EQ(screen.read().message_tools->chat_popup.has_value(), c.stored);
    // None of these kinds may open the separate item menu in place of the popup, whether the popup
    // is shown, hidden or refused.
    EXPECT_FALSE(screen.read().item_menu.has_value());
  }
}

/// The bounds "x,y wxh" of the dump line holding `needle`.
std::optional<quirn::Bounds> bounds_of(const std::string& dump, std::string_view needle) {
  // The needle has to end right before the numbers, so callers include the space after the id. For
  // "div#message-side-panel " followed by "380,64 " and a size, the result starts at x 380 and y
  // 64.
  const std::size_t at = dump.find(needle);
  if (at == std::string::npos) return std::nullopt;
  float x = 0, y = 0, width = 0, height = 0;
  // Fewer than four numbers read counts as not found, so a line in another format gives no bounds
  // instead of partly filled ones.
  if (std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &x, &y, &width, &height) != 4) return std::nullopt;
  return quirn::Bounds{{x, y}, {width, height}};
}

TEST(ChatPopup, StaysInsideTheWindowAndTheComposerPopoverGrowsUpwards) {
  struct Case {
    const char* name;
    ChatPopup popup;
    float right_max, bottom_max;
    // Set only where the bottom edge must be at an exact place. The other case needs only to stay
    // within the limits.
    std::optional<float> bottom;
  };
  // The limits leave 8 px to the edges of the 1280 by 800 window: 1272 and 792. The first anchor,
  // 1275 and 795, already lies beyond both, so the popup has to be moved.
  const Case cases[] = {
      {"reaction details at the bottom right corner", {ChatPopupKind::ReactionDetails, 1, 3, 0, false, {1275, 795}}, 1272, 792,
       std::nullopt},
      {"the composer popover ends at its anchor", {ChatPopupKind::EmojiPanel, 1, 0, 0, false, {300, 700}}, 1272, 792,
       700.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    const std::string dump = popup_dump(screen, c.popup);
    const auto frame = bounds_of(dump, "div#chat-message-popup ");
    ASSERT_TRUE(frame.has_value()) << dump;
    EXPECT_LE(frame->origin.x + frame->size.width, c.right_max);
    EXPECT_LE(frame->origin.y + frame->size.height, c.bottom_max);
    if (c.bottom) {
      // The popover's lower edge sits at the anchor's y of 700 whatever its height, so taller
      // content grows upwards and not over the composer.
      EXPECT_FLOAT_EQ(frame->origin.y + frame->size.height, *c.bottom);
    }
  }
}

TEST(ChatPopup, APressOutsideClosesItUnseenBeneathAndTheFocusReturns) {
  Screen screen;
  // The composer gets the focus first, so that the last check can tell a returned focus from one
  // that never moved.
  screen.update([](ChatPreview& v, ViewContext&) { v.pending_focus = v.chats[1].composer; });
  screen.w().draw();
  const auto composer_focus = screen.composer_focus(1);
  ASSERT_TRUE(screen.w().is_focused(composer_focus));
  (void)popup_dump(screen, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}});
  ASSERT_TRUE(screen.w().is_focused(*screen.read().popup_focus)) << "the popup takes the focus";
  const auto row = find_centre(screen.w().dump(), "div#chat-2 ");
  ASSERT_TRUE(row.has_value());
  screen.w().click(*row);
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  // The click landed on the row of chat 2, so an unchanged selection shows that the backdrop kept
  // the press.
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(1));
  EXPECT_TRUE(screen.w().is_focused(composer_focus));
}

TEST(ChatPopup, TheHostsEntriesActThroughTheSharedBuilders) {
  struct Case {
    ChatPopup popup;
    const char* entry;
    std::function<bool(const ChatPreview&)> acted;
  };
  const Case cases[] = {
      {{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}}, "div#Назначить быстрой реакцией ",
       [](const ChatPreview& v) {
         // Looks the state up with find, which adds no entry, so a chat without a composer state
         // simply counts as not acted.
         const auto state = v.message_tools->composer_states.find(1);
         return state != v.message_tools->composer_states.end() && state->second.hint == "Быстрая реакция сохранена";
       }},
      {{ChatPopupKind::ChatActions, 0, 0, 0, false, {600, 120}}, "div#Поиск по истории ",
       [](const ChatPreview& v) { return v.message_tools->history_search_chat == v.selected_chat; }},
  };
  // The case is copied, not taken by reference, because the chat index of the room case is filled
  // in below. The 0 in the table only holds the place.
  for (Case c : cases) {
    SCOPED_TRACE(c.entry);
    Screen screen;
    // A room's chat actions stay in the popup.
    if (c.popup.kind == ChatPopupKind::ChatActions) c.popup.chat = first_room_chat(screen);
    (void)popup_dump(screen, c.popup, [](ChatPreview& v) {
      // Runs for both cases. The chat actions case does not look at the list.
      v.reaction_people = ChatPreview::ReactionPeopleList{"🔥", std::vector<std::string>{}, false};
    });
    const auto entry = find_centre(screen.w().dump(), c.entry);
    ASSERT_TRUE(entry.has_value()) << screen.w().dump();
    screen.w().click(*entry);
    screen.w().run_until_idle();
    EXPECT_TRUE(c.acted(screen.read()));
    // An entry that acts must also close the popup, for both kinds.
    EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  }
}

// --- The side panel ---

TEST(SidePanel, MarginsFollowTheWindowsHeight) {
  struct Case {
    bool favourites;
    float height;
    SidePanelLayout expected;
  };
  // The third number is the window's height less twice the first: 300 - 88 = 212. The favourites
  // rows fit a margin of 8 % of the height, at least 44 but at most a quarter of the height: 1000
  // gives 80, 300 gives 44 and not 24, 100 gives 25. In the profile rows the margin is 16, and a
  // window of 20 px gives a height of 1, not -12.
  const Case cases[] = {
      {true, 300, {44, 16, 212, 16, 12}},
      {true, 1000, {80, 16, 840, 16, 12}},
      {true, 100, {25, 16, 50, 16, 12}},
      {false, 20, {16, 12, 1, 12, 8}},
      {false, 800, {16, 12, 768, 12, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.favourites) + " " + std::to_string(c.height));
    EXPECT_EQ(side_panel_layout(c.favourites, c.height), c.expected);
  }
}

TEST(SidePanel, FavouritesMaterialsAndProfileFramesAndTheBackdropClosesIt) {
  Screen screen;
  quirn::GoldenLog log;
  for (const std::size_t chat : {std::size_t{0}, std::size_t{1}}) {
    screen.update([chat](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, chat, cx);
      // The flag and the chat are set together: one opens the panel, the other says whose panel it
      // is. Both follow the selection, so the panel belongs to the chat on screen.
      v.message_tools->side_panel = true;
      v.message_tools->side_panel_chat = chat;
    });
    screen.w().run_until_idle();
    const std::string dump = screen.w().dump();
    log.add(chat == 0 ? "favourites" : "profile", testing::dump_subtree(dump, "div#message-side-layer"));
  }
  quirn::TestWindow::expect_golden("chat_side_panels", log.text());

  // 800 px high, favourites: 64 px above and below.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The loop ended on chat 1, so the favourites are selected again. The flag side_panel is not
    // set a second time here.
    reading::select_chat(v, 0, cx);
    v.message_tools->side_panel_chat = 0;
  });
  screen.w().run_until_idle();
  const auto panel = bounds_of(screen.w().dump(), "div#message-side-panel ");
  ASSERT_TRUE(panel.has_value());
  // 8 % of 800 is 64, the same rule as in the margins table.
  EXPECT_FLOAT_EQ(panel->origin.y, 64);

  // A left press on the dimmed area closes it and reaches nothing beneath.
  const auto row = find_centre(screen.w().dump(), "div#chat-2 ");
  ASSERT_TRUE(row.has_value());
  screen.w().click(*row);
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->side_panel);
  // Chat 0 is still selected, so the press on the row of chat 2 went no further than the dimmed
  // area.
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(0));
}

TEST(SidePanel, AppearsOncePerChatFromBelowAndFaint) {
  Screen screen;
  // Motion is let through at the app level here, and on the view inside open_for.
  screen.app->set_global(quirn::AnimationSuppression{false});
  const auto open_for = [&](std::size_t chat) {
    screen.update([chat](ChatPreview& v, ViewContext& cx) {
      // Set on every call, before the panel opens, since the constructor of Screen turned the
      // view's animations off.
      v.animations_enabled = true;
      v.system_animations = nullptr;
      reading::select_chat(v, chat, cx);
      v.message_tools->side_panel = true;
      v.message_tools->side_panel_chat = chat;
    });
    screen.w().run_until_idle();
  };
  // Cuts out the panel's own line, so its position and opacity can be checked together. It is
  // empty when no panel is drawn, which makes the checks that look for a value fail.
  const auto panel_line = [&] {
    const std::string dump = screen.w().dump();
    const std::size_t at = dump.find("div#message-side-panel ");
    return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
  };
  open_for(0);
  // The panel starts 8 px below its place, at 72 instead of 64, and at a fifth of its opacity. The
  // clock has not moved yet, so this is the first moment of the animation.
  EXPECT_NE(panel_line().find("380,72 "), std::string::npos) << panel_line();
  EXPECT_NE(panel_line().find("opacity=0.2"), std::string::npos) << panel_line();
  // After 200 ms the panel is at rest: y is back to 64 and the opacity entry is gone from the
  // line.
  screen.platform->advance_clock(std::chrono::milliseconds(200));
  const std::string rest = panel_line();
  EXPECT_NE(rest.find("380,64 "), std::string::npos) << rest;
  EXPECT_EQ(rest.find("opacity"), std::string::npos) << rest;
  // Drawn again for the same chat: no replay.
  screen.update([](ChatPreview&, ViewContext& cx) { cx.notify(); });
  screen.w().run_until_idle();
  // The whole line is compared, so neither the position nor the opacity may have started over.
  EXPECT_EQ(panel_line(), rest);
  // Another chat's panel plays it again.
  open_for(1);
  EXPECT_NE(panel_line().find("opacity=0.2"), std::string::npos) << panel_line();
}

// --- Escape ---

/// What is open, as one line per element, for the escape order tables.
std::string open_parts(const ChatPreview& v) {
  // The words come in the order of the checks here, which is not the order in which Escape closes
  // things. Each word ends with a space, and the expected strings must follow both.
  std::string out;
  const MessageTools& t = *v.message_tools;
  if (v.composer_menu) out += "composer-menu ";
  if (t.chat_popup) out += "popup ";
  if (t.send_mode_page != SendModePage::Closed) out += "send-mode ";
  if (t.viewer.state != MediaViewerSlot::State::Empty) out += "viewer ";
  if (t.history_search_chat) out += "search ";
  if (t.side_panel) out += "side-panel ";
  if (t.scheduled_queue) out += "queue ";
  // This and the check below look only at chat 1, the chat that the escape cases use, and do not
  // create a state for it.
  if (const auto found = t.composer_states.find(1); found != t.composer_states.end() && found->second.scheduled_edit) {
    out += "scheduled-edit ";
  }
  if (const auto found = t.composer_states.find(1); found != t.composer_states.end()) {
    if (found->second.override_input) out += "edit ";
    if (found->second.reply_target) out += "reply ";
  }
  return out;
}

TEST(OverlayEscape, ClosesOneThingAtATimeInItsOrder) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> setup;
    bool focus_composer;
    // What is left after each call, one entry per call. The last two entries are empty: one call
    // closes the last thing and one more finds nothing. Four entries thus mean three calls that
    // return true and one that returns false.
    std::vector<std::string> after_each;
  };
  const auto edit_input = [](ViewContext& cx) {
    return cx.new_entity<ui::TextInput>(
        [](quirn::Context<ui::TextInput>&) { return ui::TextInput::new_message_input("edit-4", ""); });
  };
  const Case cases[] = {
      {"menu, popup, then the reply",
       [](ChatPreview& v, ViewContext& cx) {
         v.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
         message_tools::menus::open_chat_popover(
             v, ChatPopup{ChatPopupKind::ReactionDetails, 1, 3, 0, false, {600, 120}}, cx);
         // The menu is written into its field directly, so that it and the popup are open
         // together. Opening it the usual way applies checks of its own and can close a popup.
         v.composer_menu = ChatPreview::ComposerMenu{cx.app().focus_handle(), v.chats[1].composer, 1, {}, true, false,
                                                    true};
       },
       false, {"popup reply ", "reply ", "", ""}},
      {"send-mode menu, then the viewer, which ends the cascade",
       [](ChatPreview& v, ViewContext&) {
         v.message_tools->send_mode_page = SendModePage::Main;
         // The search is opened as well, to show that closing the viewer ends that call: after the
         // second step "search " is still open and needs a call of its own.
         v.message_tools->viewer.state = MediaViewerSlot::State::TargetSet;
         v.message_tools->history_search_chat = 1;
       },
       false, {"viewer search ", "search ", "", ""}},
      {"the reply before the search while the composer has the focus",
       [](ChatPreview& v, ViewContext&) {
         // Same state as in the next case. Only the focus differs: with the composer focused the
         // reply goes first, and without it the search does.
         v.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
         v.message_tools->history_search_chat = 1;
       },
       true, {"search ", "", ""}},
      {"the search before the reply while the composer has no focus",
       [](ChatPreview& v, ViewContext&) {
         v.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
         v.message_tools->history_search_chat = 1;
       },
       false, {"reply ", "", ""}},
      {"the edit before the reply",
       [&](ChatPreview& v, ViewContext& cx) {
         auto& tools = v.message_tools->conversation(1);
         // Both the edit and the reply belong to the composer of chat 1. One call ends the edit
         // and leaves the reply for the next.
         tools.override_input = edit_input(cx);
         tools.reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
       },
       false, {"reply ", "", ""}},
      {"the search, then the side panel",
       [](ChatPreview& v, ViewContext&) {
         v.message_tools->history_search_chat = 1;
         v.message_tools->side_panel = true;
       },
       false, {"side-panel ", "", ""}},
      {"the scheduled edit, then its page",
       [](ChatPreview& v, ViewContext& cx) { testing::show_scheduled_queue(v, 1, cx, true); },
       false, {"queue ", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) { c.setup(v, cx); });
    // The focus is asked for in an update of its own after the setup, because opening a popup in
    // the setup moves the focus too.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (c.focus_composer) {
        v.pending_focus = v.chats[1].composer;
      } else {
        // Moves the focus to the view itself. The order of reply and search depends on whether the
        // composer is focused, so the cases without it must not inherit that focus.
        v.refocus_view = true;
      }
      cx.notify();
    });
    // The focus requests have to take effect before the first dismissal looks at them.
    screen.w().run_until_idle();
    for (std::size_t step = 0; step < c.after_each.size(); ++step) {
      SCOPED_TRACE(step);
      const bool closed = screen.update(
          [](ChatPreview& v, ViewContext& cx) { return message_tools::menus::dismiss_topmost_overlay(v, cx); });
      screen.w().run_until_idle();
      EXPECT_EQ(open_parts(screen.read()), c.after_each[step]);
      // With three entries, steps 0 and 1 must return true and step 2 false, so the result is
      // checked to say whether anything was closed.
      EXPECT_EQ(closed, step + 1 < c.after_each.size()) << "the last step finds nothing open";
    }
  }
}

TEST(OverlayEscape, NothingOpenAndNoChatSelectedClosesNothingAndDrawsNothing) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_chat.reset();
    cx.notify();
  });
  screen.w().run_until_idle();
  // Read after the window is idle, so the frame caused by the notify above is already counted and
  // cannot pass for one caused by the dismissal.
  const std::uint64_t frames = screen.w().frame_count();
  EXPECT_FALSE(screen.update(
      [](ChatPreview& v, ViewContext& cx) { return message_tools::menus::dismiss_topmost_overlay(v, cx); }));
  screen.w().run_until_idle();
  // A call that closes nothing must not ask for a redraw either.
  EXPECT_EQ(screen.w().frame_count(), frames);
}

TEST(ChatEscape, BelongsToTheChatOnlyWhereNothingIsInFront) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&)> setup;
    bool composing;
    bool handled;
    bool reply_left;
  };
  // In every case the reply is open, and it is closed exactly when Escape is handled. A community
  // card alone does not stand in the way, but the same card with its menu open does, and so does a
  // person's card.
  const Case cases[] = {
      {"a reply with nothing in front", nullptr, false, true, false},
      {"the composer composes: the input keeps Escape", nullptr, true, false, true},
      {"the settings are open", [](ChatPreview& v) { testing::show_settings(v); }, false, false, true},
      {"a profile card is in front", [](ChatPreview& v) { v.profile_stack.cards.push_back(card_of(PeerCard{})); }, false,
       false, true},
      {"a community card over an open chat overlay",
       [](ChatPreview& v) { v.profile_stack.cards.push_back(card_of(k_community_card)); }, false, true, false},
      {"a community card whose menu is open",
       [](ChatPreview& v) {
         v.profile_stack.cards.push_back(card_of(k_community_card, true));
       },
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
      if (c.setup) c.setup(v);
      // The composer needs the focus in all cases, because the composition set further down goes
      // to the focused input.
      v.pending_focus = v.chats[1].composer;
      cx.notify();
    });
    screen.w().run_until_idle();
    // Set after the run to idle, when the input has the focus. While text is being composed,
    // Escape belongs to the input method, so the chat must leave it alone.
    if (c.composing) screen.w().set_composition("при");
    const bool handled =
        screen.update([](ChatPreview& v, ViewContext& cx) { return message_tools::menus::chat_escape(v, cx); });
    EXPECT_EQ(handled, c.handled);
    // The entry exists because the setup above created it through conversation(1), so at() does
    // not throw.
    EXPECT_EQ(screen.read().message_tools->composer_states.at(1).reply_target.has_value(), c.reply_left);
  }
}

TEST(ChatEscape, ThePeriodDialogClosesFirst) {
  Screen screen;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.message_tools->history_search_chat = 1;
    // The dialog is opened on top of the search it belongs to, so one Escape has two things it
    // could close.
    v.message_tools->history_period_dialog = DialogFocus{cx.app().focus_handle(), cx.app().focus_handle(),
                                                         cx.app().focus_handle()};
  });
  EXPECT_TRUE(screen.update([](ChatPreview& v, ViewContext& cx) { return message_tools::menus::chat_escape(v, cx); }));
  EXPECT_FALSE(screen.read().message_tools->history_period_dialog.has_value());
  // The first Escape takes the dialog alone. The search stays for the next one.
  EXPECT_TRUE(screen.read().message_tools->history_search_chat.has_value());
}

TEST(ChatEscape, TheEscapeKeyClosesTheMenuThenTheReply) {
  Screen screen;
  screen.type_into_composer("Привет");
  screen.update([](ChatPreview& v, ViewContext&) {
    // The reply is set before the menu opens, so both are open when the first key arrives.
    v.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 3, "Алексей", "Привет"};
  });
  screen.open_menu({400, 300});
  // Sends a real key through the window, where the tests above call the functions directly. It
  // therefore also covers the way from the focused element to the handler.
  screen.w().keystroke("escape");
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().composer_menu.has_value());
  EXPECT_TRUE(screen.read().message_tools->composer_states.at(1).reply_target.has_value());
  // The focus must be back in the composer, since the second Escape is sent to whatever is focused
  // now.
  EXPECT_TRUE(screen.w().is_focused(screen.composer_focus(1)));
  screen.w().keystroke("escape");
  screen.w().run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->composer_states.at(1).reply_target.has_value());
}

}  // namespace chat_overlays_test
}  // namespace veska::desktop::chat_preview
