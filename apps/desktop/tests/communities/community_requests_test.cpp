// Management requests against the kit's stored community writes: a created
// community is selected and kept by the service, a second change while one
// runs is dropped, and refusals show their own texts in the community error
// line (a session-ending one ends the session instead).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "community_screen.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::community_requests_test {
namespace {

using namespace community_testing;
namespace cc = client_core::communities;

const std::string k_new = "e0000000-0000-4000-8000-000000000001";
const std::string k_category = "e0000000-0000-4000-8000-000000000002";

cc::CreateCategory category_creation() { return cc::CreateCategory{uuid(k_first), uuid(k_category), "Проекты", std::nullopt}; }

/// No change of the view is running (or the session it ran in is over).
bool settled(const ChatPreview& v) {
  return !v.online || v.online->session == nullptr || !v.online->community_sync->community_request_pending;
}

TEST(CommunityRequests, ACreatedCommunityIsSelectedAndKeptByTheService) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    communities::run_community_action(
        v, cc::CreateCommunity{uuid(k_new), std::nullopt, "Мой сервер", "", std::nullopt, std::nullopt},
        std::string("jpeg"), cx);
  });
  screen.settle("the new community", [](const ChatPreview& v) {
    return settled(v) && v.selected_community && v.communities[*v.selected_community].name == "Мой сервер";
  });
  const auto stored = screen.service.listed_communities();
  ASSERT_EQ(stored.size(), 4U);
  EXPECT_EQ(stored.back().id, k_new);
  EXPECT_EQ(stored.back().role, "owner");
  EXPECT_EQ(screen.service.community_avatar(k_new), std::optional<std::string>("jpeg"));
  EXPECT_EQ(screen.read().communities[*screen.read().selected_community].own_role, GuildRole::Owner);
}

TEST(CommunityRequests, TwoQuickChangesSendOneRequest) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    communities::run_community_action(v, category_creation(), std::nullopt, cx);
    communities::run_community_action(v, category_creation(), std::nullopt, cx);
  });
  screen.settle("the change's answer", settled);
  EXPECT_EQ(screen.service.community_requests(Route::CategoryCreate), 1U);
  EXPECT_EQ(screen.service.categories(k_first).size(), 1U);
}

TEST(CommunityRequests, RefusalsShowTheirOwnTexts) {
  struct Case {
    int status;
    std::optional<std::string_view> text;  ///< none: the session ends
  };
  const Case cases[] = {
      {403, "Объект недоступен или право доступа отозвано."},
      {404, "Объект недоступен или право доступа отозвано."},
      {409, "Подтверждённая операция уже использует другие параметры."},
      {401, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CommunityScreen screen;
    screen.sign_in();
    screen.listed(3);
    screen.service.fail_community(Route::CategoryCreate, {.kind = ChatFault::Kind::Status, .status = c.status});
    screen.update([](ChatPreview& v, ViewContext& cx) {
      communities::run_community_action(v, category_creation(), std::nullopt, cx);
    });
    screen.settle("the refusal", [](const ChatPreview& v) {
      return settled(v) && (!v.online || v.online->session == nullptr || v.online->community_error.has_value());
    });
    const ChatPreview& v = screen.read();
    EXPECT_TRUE(screen.service.categories(k_first).empty());
    if (c.text) {
      ASSERT_TRUE(v.online && v.online->community_error);
      EXPECT_EQ(*v.online->community_error, *c.text);
    } else {
      EXPECT_FALSE(v.online && v.online->session != nullptr) << "a 401 ends the session";
    }
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::community_requests_test
