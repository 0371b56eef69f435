// Answers of the management forms' list loads that arrive for a community
// the view no longer holds, or no longer shows, are dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "community_screen.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::form_results_test {
namespace {

using namespace community_testing;
namespace cc = client_core::communities;

TEST(FormResults, AnswersAboutACommunityNoLongerThereChangeNothing) {
  CommunityScreen screen;
  screen.sign_in();
  screen.listed(3);
  screen.service.remove_community(k_second);
  screen.refresh_now();
  screen.listed(2);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    const std::uint64_t epoch = v.online->community_sync->communities_epoch;
    const std::size_t past_the_end = v.communities.size();
    std::vector<cc::Invitation> invitations(1);
    invitations[0].id = uuid(k_room);
    std::vector<cc::BannedMember> bans(1);
    // Past the end of the list, and a community the listing dropped.
    for (const std::size_t community : {past_the_end, std::size_t{1}}) {
      communities::on_invitations_loaded(v, invitations, epoch, community, cx);
      communities::on_bans_loaded(v, bans, epoch, community, cx);
      communities::on_room_permissions_loaded(v, std::vector<cc::Permission>{}, epoch, community, 0, {}, cx);
    }
  });
  const ChatPreview& v = screen.read();
  ASSERT_TRUE(v.communities[1].hidden);
  EXPECT_TRUE(v.communities[1].invitations.empty());
  EXPECT_TRUE(v.communities[1].bans.empty());
  EXPECT_FALSE(v.online->community_error.has_value());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::form_results_test
