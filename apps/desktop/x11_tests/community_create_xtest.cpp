// The community dialogs in the real window under Xvfb against the kit's fake
// chat service: "Создать сервер" in the account menu opens "Новый сервер"
// with the keyboard in its name field; the name typed and Enter make the
// community, which the service then holds and the window selects
// (screenshots/community_create.png shows the filled dialog). A category's
// "+" in the room list opens "Создать канал", where the voice kind, a typed
// name and Enter make a voice room the service holds.
//
// The account menu's rows, the category's "+" and the kind chips are no tab
// stops, so the pointer opens the dialogs and picks the kind; the name, the
// submission and the focus inside the dialog are the keyboard's.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace community_create_xtest {

using veska::testing::FakeChatService;
using x11_testing::k_club;
using x11_testing::OnlineChatOnX11;

const std::string k_voice_category = "e0000000-0000-4000-8000-000000000021";

/// The Russian letters the two names need, each put on a spare key with its
/// capital on Shift (a US map has none of them).
constexpr KeySym k_letters[][2] = {
    {XK_Cyrillic_em, XK_Cyrillic_EM}, {XK_Cyrillic_o, XK_Cyrillic_O},   {XK_Cyrillic_shorti, XK_Cyrillic_SHORTI},
    {XK_Cyrillic_es, XK_Cyrillic_ES}, {XK_Cyrillic_ie, XK_Cyrillic_IE}, {XK_Cyrillic_er, XK_Cyrillic_ER},
    {XK_Cyrillic_ve, XK_Cyrillic_VE}, {XK_Cyrillic_ghe, XK_Cyrillic_GHE}, {XK_Cyrillic_el, XK_Cyrillic_EL}};

/// One key press of a typed name: a letter of `k_letters` (or the space bar
/// for -1), with Shift for a capital.
struct Stroke {
  int letter;
  bool shift = false;
};
const std::vector<Stroke> k_my_server = {{0, true}, {1}, {2}, {-1}, {3}, {4}, {5}, {6}, {4}, {5}};  // "Мой сервер"
const std::vector<Stroke> k_voice = {{7}, {1}, {8}, {1}, {3}};                                      // "голос"

struct CommunityWindow : OnlineChatOnX11 {
  std::vector<KeyCode> letters;

  /// «Клуб», owned by the user, with the empty category "Голосовые" under
  /// its text room "общий".
  void serve_owned_club() {
    serve_club();
    chats.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
    chats.put_category(k_club, {.id = k_voice_category, .name = "Голосовые"});
  }

  /// Puts the Russian letters on spare keys and waits until the window has
  /// read the new map.
  void map_letters() {
    letters = spare_keycodes(std::size(k_letters));
    ASSERT_EQ(letters.size(), std::size(k_letters));
    for (std::size_t i = 0; i < letters.size(); ++i) {
      KeySym pair[2] = {k_letters[i][0], k_letters[i][1]};
      XChangeKeyboardMapping(display, letters[i], 2, pair, 1);
    }
    XSync(display, False);
    ASSERT_TRUE(drawn("the frame after the new key map"));
  }

  void type(const std::vector<Stroke>& strokes) {
    for (const Stroke& s : strokes) {
      press(s.letter < 0 ? XKeysymToKeycode(display, XK_space) : letters[static_cast<std::size_t>(s.letter)], s.shift);
    }
  }
  void enter() { press(XKeysymToKeycode(display, XK_Return), false); }

  /// The text of the front dialog's name field, or none without one.
  [[nodiscard]] std::optional<std::string> name_field() const {
    const CommunityForm* form = root().profile_stack.top_form();
    const CommunityTextField* field = form != nullptr ? form->field(CommunityFormField::Name) : nullptr;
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
    const auto& list = root().communities;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return i;
    }
    return std::nullopt;
  }
};

TEST(CommunityDialogsOnX11, ACommunityMadeFromTheAccountMenuAndAVoiceRoomFromTheRoomList) {
  CommunityWindow f;
  f.serve_owned_club();
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("«Клуб» with its category", [&] {
    const auto club = f.community_named("Клуб");
    return club && f.root().communities[*club].categories.size() == 1 && f.root().online->community_session != nullptr;
  }));
  ASSERT_NO_FATAL_FAILURE(f.map_letters());

  // The account menu, then its first row.
  ASSERT_TRUE(f.wait_for("the menu button", [&] { return !f.window->is_dirty() && f.line_of("settings").has_value(); }));
  f.click("settings");
  ASSERT_TRUE(f.wait_for("the account menu", [&] { return !f.window->is_dirty() && f.line_of("menu-new-guild"); }));
  ASSERT_TRUE(f.revealed("the account menu's slide"));
  f.click("menu-new-guild");
  ASSERT_TRUE(f.wait_for("«Новый сервер» with the keyboard in its name", [&] {
    return !f.window->is_dirty() && f.line_of("community-dialog") && f.name_field_focused();
  })) << f.dump();
  EXPECT_TRUE(f.drawn_inside("community-dialog", "\"Новый сервер\""));

  f.type(k_my_server);
  ASSERT_TRUE(f.wait_for("the typed name", [&] { return f.name_field() == "Мой сервер" && !f.window->is_dirty(); }))
      << f.name_field().value_or("(no field)");
  ASSERT_TRUE(f.revealed("the dialog's entrance"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "community_create.png");
  f.enter();
  ASSERT_TRUE(f.wait_for("the new community, selected", [&] {
    const auto made = f.community_named("Мой сервер");
    return made && f.root().selected_community == made && f.root().profile_stack.cards.empty();
  })) << f.dump();
  const std::vector<FakeChatService::CommunityRecord> listed = f.chats.listed_communities();
  const auto stored = std::ranges::find(listed, std::string("Мой сервер"), &FakeChatService::CommunityRecord::name);
  ASSERT_NE(stored, listed.end());
  EXPECT_EQ(stored->role, "owner");
  EXPECT_EQ(f.chats.community_requests(FakeChatService::CommunityRoute::CommunityCreate), 1U);

  // The new community's room list stands where the conversations were; its
  // back button brings them back, then «Клуб»'s rooms and the "+" of its
  // category.
  ASSERT_TRUE(f.wait_for("the new community's room list", [&] {
    return !f.window->is_dirty() && f.line_of("hide-rooms").has_value();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the room list's reveal"));
  f.click("hide-rooms");
  const std::size_t club = f.community_named("Клуб").value();
  const std::string entry = "community-" + std::to_string(club);
  ASSERT_TRUE(f.wait_for("«Клуб»'s entry", [&] { return !f.window->is_dirty() && f.line_of(entry).has_value(); }))
      << f.dump();
  f.click(entry);
  ASSERT_TRUE(f.wait_for("«Клуб»'s room list", [&] {
    return !f.window->is_dirty() && f.line_of("category-create-room-0").has_value();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the room list's reveal"));
  f.click("category-create-room-0");
  ASSERT_TRUE(f.wait_for("«Создать канал» with the keyboard in its name", [&] {
    return !f.window->is_dirty() && f.drawn_inside("community-dialog", "\"Создать канал\"") && f.name_field_focused();
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the dialog's entrance"));
  f.click("room-kind-voice");
  ASSERT_TRUE(f.wait_for("the voice kind", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && form->voice && !f.window->is_dirty();
  }));
  // A press on the chip may take the keyboard from the field; a press on
  // the field gives it back.
  if (!f.name_field_focused()) f.click("room-create-name");
  ASSERT_TRUE(f.wait_for("the name field's focus", [&] { return f.name_field_focused(); })) << f.dump();
  f.type(k_voice);
  ASSERT_TRUE(f.wait_for("the typed room name", [&] { return f.name_field() == "голос"; }))
      << f.name_field().value_or("(no field)");
  f.enter();
  ASSERT_TRUE(f.wait_for("the voice room in the service", [&] {
    const auto rooms = f.chats.community_rooms(k_club);
    return std::ranges::any_of(rooms, [](const FakeChatService::RoomRecord& r) { return r.name == "голос" && r.voice; });
  })) << f.dump();
  const auto rooms = f.chats.community_rooms(k_club);
  const auto voice = std::ranges::find(rooms, std::string("голос"), &FakeChatService::RoomRecord::name);
  EXPECT_EQ(voice->category, k_voice_category);
  ASSERT_TRUE(f.wait_for("the dialog closed", [&] { return f.root().profile_stack.cards.empty(); }));
}

}  // namespace community_create_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
