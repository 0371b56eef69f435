// The account's own results against the loopback chat service: the own
// profile naming the account and the window, the voice menu's invitation
// answers, the password sign-in answer, and the small listeners of the call
// surface and the settings navigation.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::account_results_test {
namespace {

using namespace room_screen;
using client_core::ClientError;
using Route = FakeChatService::CommunityRoute;

const std::string k_laptop = "b0000000-0000-4000-8000-000000000001";

TEST(OwnProfile, TheAnswerNamesTheAccountAndTheWindow) {
  struct Case {
    const char* name;
    std::string first, last;
    std::string display;
  };
  const Case cases[] = {
      {"first and last names", "Ира", "Смирнова", "Ира Смирнова"},
      {"only a first name", "Ира", "", "Ира"},
      {"no names", "", "", "irina"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    screen.service.set_profile({.username = "irina", .first_name = c.first, .last_name = c.last, .picture = "png"});
    screen.update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
    screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && v.profiles->preview_profile->photo; }, "the profile");
    EXPECT_EQ(chat_rules::account_display_name(screen.read()), c.display);
    EXPECT_EQ(screen.read().direct_chats.account_username, "irina");
    EXPECT_EQ(screen.online().window_title, "Veska — " + c.display);
    EXPECT_EQ(chat_rules::own_display_name(screen.read()), c.display);
  }
}

TEST(OwnProfile, OnlyTheNewestRequestAppliesAndAFailureWaitsOnTheProfilePageUnlessItEndsTheSession) {
  RoomScreen screen;
  screen.sign_in();
  const std::string title = screen.online().window_title;
  profiles::LoadedOwnProfile older;
  older.profile.username = "old";
  screen.service.fail_community(Route::Profile, {.status = 500});
  // The session's start may still be reading the profile too: only the
  // request after this one counts.
  const std::size_t asked = screen.service.community_requests(Route::Profile);
  screen.update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
  const std::uint64_t generation = screen.online().profile_request_generation;
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::Profile) > asked; },
                   "the failed request");
  screen.platform->run_until_idle();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::apply_own_profile(v, older, generation - 1, cx);
    profiles::apply_own_profile(v, std::unexpected(ClientError::status(500)), generation, cx);
  });
  EXPECT_EQ(screen.online().window_title, title);
  EXPECT_FALSE(screen.read().profiles->preview_profile.has_value());
  EXPECT_EQ(screen.read().profiles->own_profile_error,
            std::optional<std::string>("Не удалось загрузить профиль. " + ClientError::status(500).text()));
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::apply_own_profile(v, std::unexpected(ClientError::status(401)), generation, cx);
  });
  EXPECT_EQ(screen.read().online->session, nullptr);
}

TEST(VoiceInvites, TheAnswerSetsThePersonsStateOnlyWhileThePickerIsOpenForItsRoom) {
  const protocol::Uuid vera = uuid(testing::person_id(3));
  const RoomLink room{0, 1};
  struct Case {
    const char* name;
    std::expected<std::uint8_t, ClientError> answer;
    std::optional<RoomLink> picker;
    bool invited;
    std::optional<std::uint8_t> state;
  };
  const Case cases[] = {
      {"sent", 1, room, true, 1},
      {"already a member", 2, room, true, 2},
      {"a failure may be repeated", std::unexpected(ClientError::status(500)), room, true, 4},
      {"the picker closed", 1, std::nullopt, true, std::nullopt},
      {"the picker of another room", 1, RoomLink{0, 2}, true, 0},
      {"nobody invited", 1, room, false, std::nullopt},
  };
  RoomScreen screen;
  screen.sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.popover.reset();
      if (c.picker) {
        v.popover.emplace().target = c.picker;
        if (c.invited) v.popover->voice_invites[vera] = VoiceInvite{uuid(k_laptop), 0};
      }
      online::on_voice_invite_sent(v, c.answer, room, vera, cx);
    });
    std::optional<std::uint8_t> state;
    if (screen.read().popover && screen.read().popover->voice_invites.contains(vera)) {
      state = screen.read().popover->voice_invites.at(vera).state;
    }
    EXPECT_EQ(state, c.state);
  }
}

/// Opens the voice menu's invite picker for the club's voice room.
void open_voice_picker(RoomScreen& screen) {
  screen.update([&](ChatPreview& v, ViewContext&) {
    v.popover.emplace().target = RoomLink{screen.community(), screen.room_index(k_voice)};
  });
}

/// The person's invitation as the picker row shows it.
std::string_view invite_label(const RoomScreen& screen, protocol::Uuid person) {
  const auto& invites = screen.read().popover->voice_invites;
  const auto found = invites.find(person);
  return voice_invite_label(found == invites.end() ? nullptr : &found->second);
}

TEST(VoiceInvites, ThePickerSendsAnInvitationThroughTheDirectConversation) {
  const std::string vera = testing::person_id(3);
  struct Case {
    const char* name;
    std::string role;
    std::string person;
    std::optional<veska::testing::ChatContact> contact;
    std::optional<veska::testing::ChatFault> invitation_fault;
    std::string_view label;
    bool sent;
  };
  const Case cases[] = {
      {"sent", "owner", vera, std::nullopt, std::nullopt, "Отправлено", true},
      {"already a member", "owner", testing::person_id(2), std::nullopt, std::nullopt, "Уже на сервере", false},
      {"a plain member may not invite", "member", vera, std::nullopt, std::nullopt, "Нет доступа", false},
      {"the person blocked the user", "owner", vera, veska::testing::ChatContact::BlockedByPeer, std::nullopt,
       "Нет доступа", false},
      {"the invitation refused", "owner", vera, std::nullopt, veska::testing::ChatFault{.status = 503}, "Повторить",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.service.put_community({.id = k_club, .name = "Клуб", .role = c.role, .members = 2});
    const veska::testing::ChatPerson person{.id = c.person, .username = "vera", .display_name = "Вера"};
    std::string conversation = FakeChatService::conversation_key(testing::k_account, c.person);
    if (c.contact) {
      conversation = screen.service.add_conversation(person, *c.contact);
    } else {
      screen.service.add_person(person);
    }
    if (c.invitation_fault) screen.service.fail_community(Route::InvitationCreate, *c.invitation_fault);
    screen.sign_in();
    open_voice_picker(screen);
    const protocol::Uuid account = uuid(c.person);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      online::invite_to_voice(v, account, cx);
      // A second press while the first is on its way sends nothing.
      online::invite_to_voice(v, account, cx);
    });
    EXPECT_EQ(invite_label(screen, account), "Отправляем…");
    screen.wait_view([&](const ChatPreview& v) { return v.popover->voice_invites.at(account).state != 0; },
                     "the invitation's answer");
    EXPECT_EQ(invite_label(screen, account), c.label);
    const auto messages = screen.service.messages(conversation);
    ASSERT_EQ(messages.size(), c.sent ? 1U : 0U);
    if (!c.sent) continue;
    // One single-use link into the voice room, under the row's request id.
    EXPECT_EQ(screen.service.community_requests(Route::InvitationCreate), 1U);
    EXPECT_TRUE(messages[0].content.ends_with("i/nvitexxxxxxxxxxxxxxx1A")) << messages[0].content;
    std::string asked;
    for (const auto& request : screen.server->requests()) {
      if (request.method == "POST" && request.target.ends_with("/invitations")) asked = request.body;
    }
    EXPECT_NE(asked.find(R"("room_id":")" + k_voice + '"'), std::string::npos) << asked;
    EXPECT_NE(asked.find(R"("max_uses":1)"), std::string::npos) << asked;
    EXPECT_EQ(messages[0].client_message_id, screen.read().popover->voice_invites.at(account).request_id.to_string());
  }
}

TEST(VoiceInvites, AFailedInvitationIsRepeatedUnderItsRequestId) {
  const std::string vera = testing::person_id(3);
  RoomScreen screen;
  screen.service.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
  screen.service.add_person({.id = vera, .username = "vera", .display_name = "Вера"});
  // The message is stored but its answer is lost: the repeat is stored once.
  screen.service.fail(veska::testing::ChatRoute::Send, {.kind = veska::testing::ChatFault::Kind::DropAfter});
  screen.sign_in();
  open_voice_picker(screen);
  const protocol::Uuid account = uuid(vera);
  screen.update([&](ChatPreview& v, ViewContext& cx) { online::invite_to_voice(v, account, cx); });
  screen.wait_view([&](const ChatPreview& v) { return v.popover->voice_invites.at(account).state != 0; },
                   "the lost answer");
  EXPECT_EQ(invite_label(screen, account), "Повторить");
  const protocol::Uuid request = screen.read().popover->voice_invites.at(account).request_id;
  screen.update([&](ChatPreview& v, ViewContext& cx) { online::invite_to_voice(v, account, cx); });
  screen.wait_view([&](const ChatPreview& v) { return v.popover->voice_invites.at(account).state != 0; },
                   "the repeat's answer");
  EXPECT_EQ(invite_label(screen, account), "Отправлено");
  EXPECT_EQ(screen.read().popover->voice_invites.at(account).request_id, request);
  const auto messages = screen.service.messages(FakeChatService::conversation_key(testing::k_account, vera));
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].client_message_id, request.to_string());
  // Both attempts named the same invitation.
  std::size_t named = 0;
  for (const auto& sent : screen.server->requests()) {
    if (sent.target.ends_with("/invitations") && sent.body.find(request.to_string()) != std::string::npos) ++named;
  }
  EXPECT_EQ(named, 2U);
  // The picker closed meanwhile: nothing is sent.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.popover.reset();
    online::invite_to_voice(v, account, cx);
  });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::InvitationCreate), 2U);
}

TEST(CallAndSettingsListeners, ForwardOnlyWhatTheirPartsAsk) {
  RoomScreen screen;
  screen.sign_in();
  std::vector<quirn::Point> menus;
  int fullscreens = 0;
  screen.update([&](ChatPreview& v, ViewContext&) {
    v.hooks.open_voice_context_menu = [&](ChatPreview&, quirn::Point at, ViewContext&) {
      menus.push_back(at);
      return true;
    };
    v.hooks.enter_screen_fullscreen = [&](ChatPreview&, quirn::Window&, ViewContext&) { ++fullscreens; };
  });
  quirn::Window& window = screen.window->window();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const quirn::Bounds tile{{100, 200}, {50, 40}};
    online::open_participant_menu_at_pointer(v, quirn::Point{120, 210}, tile, cx);
    online::open_participant_menu_at_pointer(v, std::nullopt, tile, cx);
    online::click_screen_fullscreen(v, window, cx);
  });
  ASSERT_EQ(menus.size(), 2U);
  EXPECT_EQ(menus[0], (quirn::Point{120, 210}));
  EXPECT_EQ(menus[1], (quirn::Point{100, 240})) << "a keyboard click: the element's bottom-left corner";
  EXPECT_EQ(fullscreens, 1);

  // A settings action acts only on the page it was drawn on, in the settings' own window.
  struct Case {
    const char* name;
    bool open;
    std::uint8_t drawn_on;
    bool in_another_window;
    bool selected;
  };
  const Case cases[] = {
      {"drawn on the page shown, in its window", true, 7, false, true},
      {"settings closed", false, 7, false, false},
      {"drawn on another page (stale)", true, 3, false, false},
      {"a click from another window", true, 7, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quirn::TestWindow elsewhere = quirn::TestWindow::open(
        screen.app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *screen.view; });
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      settings::drop_settings(v, cx);
      if (!c.open) return;
      settings::open_settings(v, c.in_another_window ? elsewhere.window() : window, cx);
      v.settings->window->page = 7;
    });
    screen.update([&](ChatPreview& v, ViewContext& cx) { settings::run_settings_action(v, c.drawn_on, 2, window, cx); });
    const auto& record = screen.read().settings->window;
    EXPECT_EQ(record.has_value(), c.open);
    if (record) {
      EXPECT_EQ(record->page, c.selected ? 2 : 7);
    }
  }
}

TEST(PasswordSignIn, AFailureShowsItsTextOnTheSignInScreen) {
  struct Case {
    const char* name;
    ClientError error;
    std::string text;
  };
  const Case cases[] = {
      {"wrong password", ClientError::status(401), "Проверьте данные для входа или запросите новый код."},
      {"too many attempts", ClientError::status(429), "Слишком много попыток. Попробуйте позже."},
      {"a server fault", ClientError::status(503), "Сервер вернул HTTP 503."},
  };
  RoomScreen screen;
  screen.window.emplace(screen.open_online_window());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.online->sign_in_in_flight = true;
      online::on_password_signed_in(v, cx, std::unexpected(c.error));
    });
    EXPECT_EQ(screen.online().sign_in_message, std::optional<std::string>(c.text));
    EXPECT_FALSE(screen.online().sign_in_in_flight);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_results_test
