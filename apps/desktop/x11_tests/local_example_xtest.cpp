// The local example in the real window under Xvfb, used as a new user
// would: "Создать сервер" in the account menu opens "Новый сервер", whose
// name takes typing at once; its type is chosen with "Приватный" and "Создать сервер"
// makes the community (screenshots/local_server_created.png). Each document
// under "О приложении" shows its text under its title
// (screenshots/about_document.png).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace local_example_xtest {

using std::chrono::seconds;
using x11_testing::ChatWindow;

struct LocalWindow : ChatWindow {
  void start() {
    ASSERT_NO_FATAL_FAILURE(open());
    XSetInputFocus(display, xid(), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(wait("the active window", [&] { return window->is_active() && window->frame_count() >= 1; }));
  }
  template <class F>
  [[nodiscard]] bool wait(std::string_view what, F&& done) {
    return desktop::testing::run_loop_until(*platform, what, seconds(10), std::forward<F>(done));
  }
  /// Waits until `#id` is drawn and still, then clicks it.
  [[nodiscard]] bool click_when_drawn(std::string_view id) {
    const std::string head = "#" + std::string(id) + " ";
    if (!wait(id, [&] { return !window->is_dirty() && drawn(head); })) return false;
    // A menu or dialog grows in for up to 200 ms; a press lands once it is whole.
    const auto shown = std::chrono::steady_clock::now();
    if (!wait(id, [&] { return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(250); })) {
      return false;
    }
    return click(head);
  }
  [[nodiscard]] const ChatPreview& root() const { return app->read(*view); }
  struct Box {
    float x = 0, y = 0, width = 0, height = 0;
  };
  /// Where the element whose dump line holds `head` was last drawn.
  [[nodiscard]] std::optional<Box> bounds_of(std::string_view head) const {
    const auto line = line_with(head);
    if (!line) return std::nullopt;
    Box b;
    if (std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &b.x, &b.y, &b.width, &b.height) != 4) {
      return std::nullopt;
    }
    return b;
  }
  /// Latin letters and the space, typed at once; capitals with Shift.
  void type(std::string_view text) const {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(upper ? c - 'A' + 'a' : c);
      const KeyCode code = XKeysymToKeycode(display, sym);
      if (upper) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      if (upper) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    XSync(display, False);
  }
  [[nodiscard]] std::optional<std::string> front_field(CommunityFormField tag) const {
    const CommunityForm* form = root().profile_stack.top_form();
    const CommunityTextField* field = form != nullptr ? form->field(tag) : nullptr;
    if (field == nullptr) return std::nullopt;
    return app->read(field->input).text();
  }
  /// Whether the keyboard is in the front dialog's name field.
  [[nodiscard]] bool name_field_focused() const {
    const CommunityForm* form = root().profile_stack.top_form();
    const CommunityTextField* field = form != nullptr ? form->field(CommunityFormField::Name) : nullptr;
    if (field == nullptr) return false;
    const std::optional<quirn::FocusHandle>& handle = app->read(field->input).focus_handle();
    return handle && window->element_context().is_focused(*handle);
  }
  [[nodiscard]] std::optional<std::size_t> community_named(std::string_view name) const {
    for (std::size_t i = 0; i < root().communities.size(); ++i) {
      if (root().communities[i].name == name) return i;
    }
    return std::nullopt;
  }
};

TEST(LocalExampleOnX11, ANewServerTakesItsNameAtOnceAndItsTypeFromTheDialog) {
  LocalWindow w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  ASSERT_TRUE(w.click_when_drawn("settings"));
  ASSERT_TRUE(w.click_when_drawn("menu-new-guild"));
  // Typed the moment the name field takes the keyboard, before the dialog's
  // entrance ends. The focus moves there with the dialog's first frame, so a
  // key sent before that frame can still go to the window behind.
  ASSERT_TRUE(w.wait("«Новый сервер»", [&] { return w.root().profile_stack.top_form() != nullptr; }));
  ASSERT_TRUE(w.wait("the name field's focus", [&] { return w.name_field_focused(); }));
  w.type("Dacha");
  ASSERT_TRUE(w.wait("the typed name", [&] { return w.front_field(CommunityFormField::Name) == "Dacha"; }))
      << w.front_field(CommunityFormField::Name).value_or("(no field)");
  ASSERT_TRUE(w.click_when_drawn("guild-type-private"));
  ASSERT_TRUE(w.wait("the chosen type", [&] {
    const CommunityForm* form = w.root().profile_stack.top_form();
    return form != nullptr && form->public_choice == false && !w.window->is_dirty();
  }));
  ASSERT_TRUE(w.click_when_drawn("create-guild-submit"));
  ASSERT_TRUE(w.wait("the new community, selected", [&] {
    const auto made = w.community_named("Dacha");
    return made && w.root().selected_community == made && w.root().profile_stack.cards.empty() && !w.window->is_dirty();
  })) << w.line_with("community-dialog").value_or("");
  EXPECT_FALSE(w.root().communities[*w.community_named("Dacha")].is_public);
  desktop::testing::save_x11_screenshot(w.display, w.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "local_server_created.png");
}

TEST(LocalExampleOnX11, EachDocumentUnderAboutShowsItsText) {
  LocalWindow w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  ASSERT_TRUE(w.click_when_drawn("settings"));
  ASSERT_TRUE(w.click_when_drawn("settings-index"));
  ASSERT_TRUE(w.click_when_drawn("settings-section-12"));
  for (int document = 0; document < 4; ++document) {
    SCOPED_TRACE(document);
    ASSERT_TRUE(w.click_when_drawn("legal-link-" + std::to_string(document)));
    const std::string reader = "#legal-reader-" + std::to_string(document) + " ";
    ASSERT_TRUE(w.wait("the document", [&] { return !w.window->is_dirty() && w.drawn(reader); }));
    // Its reader fills the page under the title, its first lines in view.
    const auto box = w.bounds_of(reader);
    ASSERT_TRUE(box.has_value());
    EXPECT_GT(box->height, 300);
    const auto first = w.bounds_of("#document-line-1 ");
    ASSERT_TRUE(first.has_value()) << "a line under the document's heading";
    EXPECT_LT(first->y + first->height, box->y + box->height);
    if (document == 0) {
      desktop::testing::save_x11_screenshot(w.display, w.xid(),
                                            std::filesystem::path(VESKA_SCREENSHOT_DIR) / "about_document.png");
    }
    ASSERT_TRUE(w.click_when_drawn("settings-back"));
  }
}

/// The first community the user owns in the local example.
std::optional<std::size_t> owned_community(const ChatPreview& view) {
  for (std::size_t i = 0; i < view.communities.size(); ++i) {
    if (effective_own_role(view.communities[i]) == GuildRole::Owner) return i;
  }
  return std::nullopt;
}

TEST(LocalExampleOnX11, EachDialogsFieldTakesWhatIsTypedTheMomentItOpens) {
  struct Case {
    const char* name;
    CommunityFormField field;
    /// Clicks through to the last click, which opens the dialog.
    std::function<bool(LocalWindow&, std::size_t)> open;
  };
  const Case cases[] = {
      {"«Новый сервер»", CommunityFormField::Name,
       [](LocalWindow& w, std::size_t) { return w.click_when_drawn("settings") && w.click_when_drawn("menu-new-guild"); }},
      {"«Создать категорию»", CommunityFormField::Name,
       [](LocalWindow& w, std::size_t community) {
         const std::string list = "room-list-" + std::to_string(community);
         if (!w.wait(list, [&] { return !w.window->is_dirty() && w.drawn("#" + list + " "); })) return false;
         return w.click("#" + list + " ", 3) && w.click_when_drawn("menu-new-category");
       }},
      {"«Переименовать категорию»", CommunityFormField::Name,
       [](LocalWindow& w, std::size_t) {
         // The owner's category heading opens its menu on a right press.
         if (!w.wait("the category", [&] { return !w.window->is_dirty() && w.drawn("#category-0 "); })) return false;
         return w.click("#category-0 ", 3) && w.click_when_drawn("category-menu-rename");
       }},
      {"the member search", CommunityFormField::Search,
       [](LocalWindow& w, std::size_t) {
         // The community's settings list its members under "Участники".
         return w.click_when_drawn("guild-title") && w.click_when_drawn("Настройки") && w.click_when_drawn("Участники");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    const std::optional<std::size_t> community = owned_community(w.root());
    ASSERT_TRUE(community.has_value());
    ASSERT_TRUE(w.click_when_drawn("community-" + std::to_string(*community)));
    ASSERT_TRUE(c.open(w, *community));
    // Typed right after the click, before the dialog is drawn; a renaming
    // dialog's field holds the name it changes, the typing after it.
    w.type("Dacha");
    ASSERT_TRUE(w.wait("the typed text", [&] { return w.front_field(c.field).value_or("").ends_with("Dacha"); }))
        << w.front_field(c.field).value_or("(no field)");
  }
}

TEST(LocalExampleOnX11, ConnectJoinsAVoiceRoomAgainAfterLeavingIt) {
  LocalWindow w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  std::optional<std::size_t> room;
  std::optional<std::size_t> community;
  for (std::size_t chat = 0; chat < w.root().chats.size() && !room; ++chat) {
    if (calls::voice_room_callable(w.root(), chat)) {
      room = chat;
      community = w.root().chats[chat].room->community;
    }
  }
  ASSERT_TRUE(room.has_value()) << "the local example has a voice room";
  const auto in_call = [&] {
    const auto& state = w.root().call_surface_state;
    return state && state->call_view && state->call_view->chat_index == *room;
  };
  ASSERT_TRUE(w.click_when_drawn("community-" + std::to_string(*community)));
  ASSERT_TRUE(w.click_when_drawn("room-entry-" + std::to_string(*room)));
  ASSERT_TRUE(w.wait("the room's call", in_call));
  ASSERT_TRUE(w.click_when_drawn("Завершить звонок"));
  ASSERT_TRUE(w.wait("the room left", [&] { return !in_call() && !w.window->is_dirty(); }));
  ASSERT_TRUE(w.click_when_drawn("voice-connect"));
  EXPECT_TRUE(w.wait("the room's call again", in_call)) << w.line_with("voice-connect").value_or("");
}

}  // namespace local_example_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
