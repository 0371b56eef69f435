#pragma once

// The signed-in window against the loopback chat service listing three
// communities, shared by the community list and community change tests.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::desktop::chat_preview::community_testing {

using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;

inline const std::string k_first = "c0000000-0000-4000-8000-000000000001";
inline const std::string k_second = "c0000000-0000-4000-8000-000000000002";
inline const std::string k_third = "c0000000-0000-4000-8000-000000000003";
inline const std::string k_room = "d0000000-0000-4000-8000-000000000001";

inline protocol::Uuid uuid(std::string_view text) { return protocol::Uuid::parse(text).value(); }

/// The signed-in window against the fake service listing three communities.
struct CommunityScreen : ChainFixture {
  FakeChatService service{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;

  /// With `live` the service runs the chat synchronisation (its interface
  /// watch and chat wait), so the list waits for its pushes; without, the
  /// chat wait never answers and the list is read on its deadlines.
  enum class Sync : bool { Polled, Live };
  explicit CommunityScreen(std::vector<std::string> features = {"messages.batch_details", "communities"},
                           Sync sync = Sync::Polled)
      : ChainFixture(testing::DirectRoutes::FromTest) {
    service.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    if (sync == Sync::Live) {
      features.emplace_back("chat.ui_watch");
      service.serve_interface_routes();
    } else {
      server->route("GET", "/api/v1/chat/wait", {.stall = true});
    }
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
    for (const auto& [id, name] : {std::pair{k_first, "Клуб"}, std::pair{k_second, "Команда"},
                                   std::pair{k_third, "Мастерская"}}) {
      service.put_community({.id = id, .name = name, .members = 3});
    }
  }
  void sign_in() {
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
  }
  void settle(std::string_view what, const std::function<bool(const ChatPreview&)>& done) { wait_view(done, what); }
  void listed(std::size_t visible) {
    settle("the community list", [visible](const ChatPreview& v) {
      return v.online && !v.online->community_sync->community_refresh_pending &&
             static_cast<std::size_t>(std::ranges::count_if(
                 v.communities, [](const CommunityEntry& c) { return !c.is_local() && !c.hidden; })) == visible;
    });
  }
  /// Waits until every server community's details have come.
  void details_loaded() {
    settle("the details", [](const ChatPreview& v) {
      return std::ranges::all_of(v.communities, [](const CommunityEntry& c) {
        return c.is_local() || (c.details_loaded && !c.details_loading);
      });
    });
  }
  /// Clears the deadline and runs the driver, as a sync update would.
  void refresh_now() {
    update([](ChatPreview& v, ViewContext& cx) {
      v.online->community_sync->community_refresh_due.reset();
      communities::refresh_communities_when_due(v, cx);
    });
  }
  std::string dump() {
    window->run_until_idle();
    return window->dump();
  }
};

}  // namespace veska::desktop::chat_preview::community_testing
