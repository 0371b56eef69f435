// Joining by a link pasted into the join dialog, against the loopback
// service: what each refused text says, and that a link of this server joins
// once even when submitted again while the first join runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat_preview/communities/room_chats/pasted_invitation.hpp"
#include "communities/room_screen_support.hpp"
#include "offline_view_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::pasted_invitation_test {
namespace {

using namespace room_screen;
using Route = veska::testing::FakeChatService::CommunityRoute;

// The length matters: the look-alike case cuts 22 characters off the end of the link to take the
// code away whole, so a code of another length needs that number changed too.
const std::string k_code = "AbCdEfGhIjKlMnOpQrStUw";
const std::string k_guests = "c0000000-0000-4000-8000-0000000000cc";

// Each refusal comes back as the return value of the call itself, so no waiting is needed.
TEST(PastedInvitation, RefusedTextsSayWhy) {
  constexpr std::string_view k_check = "Проверьте ссылку-приглашение";
  RoomScreen screen({"messages.batch_details", "communities", "community.invitation_links"});
  screen.sign_in();
  // Building the link from the session's own connection gives it the loopback server's address, so
  // the spoilt links below differ from an acceptable one just by the flaw each case names.
  const std::string own = client_core::communities::invite_link(screen.read().online->community_session->connection(),
                                                                k_code);
  struct Case {
    const char* name;
    std::string text;
    std::string_view shown;
  };
  // Spaces around a link are accepted in the last test, so the 2100 spaces here are refused for
  // length. The control character takes the place of the code's third character from the end and
  // keeps the length. The look-alike string is split after "\xD0\x90" because the following "b"
  // would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"another installation", "https://other.example/i/" + k_code, "Приглашение относится к другой установке Veska."},
      {"random text", "позовите меня", k_check},
      {"longer than a link may be", own + std::string(2100, ' '), k_check},
      {"an encoded NUL", own + "%00", k_check},
      {"a control character in the code", own.substr(0, own.size() - 3) + "\x01" + own.substr(own.size() - 2), k_check},
      {"a line break", own + "\n", k_check},
      // "А" and "о" below are Cyrillic letters that look like Latin ones.
      {"Cyrillic look-alikes", own.substr(0, own.size() - 22) + "\xD0\x90" "bCdEfGhIjKlMn\xD0\xBE" "pQrStUw", k_check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> shown;
    screen.update([&](ChatPreview& v, ViewContext& cx) { shown = communities::join_by_pasted_invitation(v, c.text, cx); });
    EXPECT_EQ(shown, std::optional<std::string>(c.shown));
    // The code never reaches the text shown.
    EXPECT_EQ(shown->find(k_code), std::string::npos);
  }
  // The count covers all the cases together: not one of these texts may lead to a join request.
  EXPECT_EQ(screen.service.community_requests(Route::InvitationJoin), 0U);
}

TEST(PastedInvitation, OfflineAndWithoutShortInvitations) {
  {
    // The offline view has no server session, and that answer must come before any judgement of
    // the link's host or code.
    testing::OnlineFixture fx;
    fx.open(offline_view());
    fx.update([](ChatPreview& v, ViewContext& cx) {
      EXPECT_EQ(communities::join_by_pasted_invitation(v, "https://veska.example/i/x", cx),
                std::optional<std::string>("Подключение к серверу ещё не готово"));
    });
  }
  // This screen is not given the "community.invitation_links" feature the other tests name. The
  // link is well formed and of this server, so the refusal can rest on the feature alone.
  RoomScreen screen;
  screen.sign_in();
  const std::string own = client_core::communities::invite_link(screen.read().online->community_session->connection(),
                                                                k_code);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    EXPECT_EQ(communities::join_by_pasted_invitation(v, own, cx),
              std::optional<std::string>("Для коротких приглашений обновите сервер Veska"));
  });
}

TEST(PastedInvitation, ALinkOfThisServerJoinsOnce) {
  RoomScreen screen({"messages.batch_details", "communities", "community.invitation_links"});
  screen.service.add_joinable({.id = k_guests, .name = "Гости"});
  // The invitation names no room, so the join has just a community to add.
  screen.service.add_invitation(k_code, k_guests, std::nullopt);
  screen.sign_in();
  const std::string own = client_core::communities::invite_link(screen.read().online->community_session->connection(),
                                                                k_code);
  // Both submissions happen inside one update, so the answer to the first cannot be applied
  // between them. Null means there is nothing to show, both for a started join and for an ignored
  // repeat.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    EXPECT_EQ(communities::join_by_pasted_invitation(v, "  " + own + " ", cx), std::nullopt);
    // A second submission while the first runs starts nothing and says nothing.
    EXPECT_EQ(communities::join_by_pasted_invitation(v, own, cx), std::nullopt);
  });
  screen.wait_view([](const ChatPreview& v) { return !v.online->community_sync->community_request_pending; }, "the join");
  EXPECT_EQ(screen.service.community_requests(Route::InvitationJoin), 1U);
  // Two communities: the one the user signed in with and the one joined by the link.
  EXPECT_EQ(screen.read().communities.size(), 2U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::pasted_invitation_test
