// The activity refresh against the loopback chat service: the signed-in
// view detects the program the (scripted) desktop runs, publishes it and
// shows the selected peer's activity from the service's page.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/ui_watch.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::activity_refresh_test {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;
using veska::testing::FakeChatService;
namespace pa = platform::activity;

constexpr std::string_view k_peer = "11111111-2222-4333-8444-555555555555";
const std::string k_activity_path = "/api/v1/social/desktop-activity";

std::filesystem::path games() { return std::filesystem::current_path().root_path() / "games"; }

// A desktop whose foreground program is a game the catalog knows.
class GameDesktop final : public pa::DesktopProbe {
 public:
  pa::RunningProcess game{games() / "chess/chess.exe", pa::k_unix_epoch_file_time + 10'000'000, 10};

  pa::DesktopSnapshot take_desktop_snapshot(const pa::SnapshotRules&) const override {
    return {{game}, game, {game.pid}};
  }
  std::optional<pa::RunningProcess> query_process_in_own_session(std::uint32_t pid) const override {
    if (pid == game.pid) return game;
    return std::nullopt;
  }
  pa::IconBuffer extract_program_icon(const std::filesystem::path&) const override {
    auto pixels = std::make_shared<pa::IconPixels>();
    pixels->fill(0xC0);
    return pixels;
  }
  std::optional<std::string> version_display_name(const std::filesystem::path&) const override { return {}; }
  std::optional<std::uint32_t> active_steam_account() const override { return {}; }
};

std::string page_json(std::string_view name) {
  return R"({"activities":[{"account_id":")" + std::string(k_peer) + R"(","name":")" + std::string(name) +
         R"(","abbreviation":null,"icon_id":null,"icon_png":null,"is_game":true,"app_elapsed_seconds":null,)"
         R"("game_elapsed_seconds":65}],"presence":[]})";
}

struct ActivityScreen : ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::shared_ptr<GameDesktop> desktop = std::make_shared<GameDesktop>();
  runtime::Watch<Preferences>::Sender preferences = runtime::Watch<Preferences>::channel(Preferences{}).first;

  ActivityScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "account.desktop_activity",
                                                          "account.desktop_manual_activity"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    const std::string boris =
        chats.add_conversation({.id = std::string(k_peer), .username = "boris", .display_name = "Борис"});
    chats.deliver(boris, std::string(k_peer), "Привет");
    server->route("GET", "/api/v1/chat/wait", {.stall = true});
    server->route("PUT", k_activity_path, {.status = 204});
    server->route("POST", k_activity_path, {.chunks = {page_json("Шахматы")}});
  }

  void sign_in(bool sharing) {
    window.emplace(open_online_window());
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    wait_view([](const ChatPreview& v) { return v.chats.size() == 2 && v.online->account_files.has_value(); },
              "the conversation list", &*window);
    std::size_t peer_chat = 0;
    for (std::size_t i = 0; i < read().chats.size(); ++i) {
      if (profiles::chat_peer(read(), i) == protocol::Uuid::parse(k_peer)) peer_chat = i;
    }
    // The user opens the conversation with the peer.
    ASSERT_TRUE(desktop::testing::click_element(*window, "chat-" + std::to_string(peer_chat))) << window->dump();
    wait_view([&](const ChatPreview& v) { return v.selected_chat == peer_chat && !v.activity.in_flight; },
              "the opened conversation", &*window);
    preferences.modify([&](Preferences& p) { p.desktop_activity_enabled = sharing; });
    update([&](ChatPreview& v, ViewContext& cx) {
      v.shared_preferences.emplace(preferences);
      v.activity.session_identity = v.online->session->account_key();
      auto shared = std::make_shared<activity::SharedCatalog>(pa::CatalogSources{}, desktop);
      shared->catalog.refresh();
      shared->catalog.add_folder_entry(games() / "chess", "Шахматы Про", {pa::ProgramKind::Named, 0});
      v.activity.catalog = std::move(shared);
      cx.notify();
    });
  }

  /// Runs one refresh, as the view's ticker does, once the spacing allows it.
  void refresh_now() {
    const std::uint64_t applied = read().activity.results_applied;
    update([](ChatPreview& v, ViewContext& cx) {
      v.activity.last_request_start.reset();
      direct_chats::refresh_peer_activities(v, cx);
    });
    wait_view([&](const ChatPreview& v) { return v.activity.results_applied > applied; }, "the activity result");
  }

  /// The bodies of the peer fetches, in order.
  [[nodiscard]] std::vector<std::string> fetch_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : server->requests()) {
      if (request.method == "POST" && request.target == k_activity_path) bodies.push_back(request.body);
    }
    return bodies;
  }

  [[nodiscard]] std::vector<std::string> published_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : server->requests()) {
      if (request.method == "PUT" && request.target == k_activity_path) bodies.push_back(request.body);
    }
    return bodies;
  }
};

TEST(ActivityRefresh, PublishesTheDetectedGameAndShowsThePeersActivity) {
  ActivityScreen screen;
  screen.sign_in(true);
  screen.refresh_now();
  const ChatPreview& view = screen.read();
  ASSERT_TRUE(view.activity.current);
  EXPECT_EQ(view.activity.current->name, "Шахматы Про");
  EXPECT_TRUE(view.activity.current->game);
  EXPECT_EQ(view.activity.current->started_at_ms, 1000);
  EXPECT_TRUE(view.activity.current->icon) << "the icon went out as a PNG and came back as the shown image";
  const auto bodies = screen.published_bodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies.back().find(R"("name":"Шахматы Про")"), std::string::npos) << bodies.back();
  EXPECT_NE(bodies.back().find(R"("icon_png":"iVBORw0KGgo)"), std::string::npos) << bodies.back();

  const auto peer = chat_rules::member_activity(view, protocol::Uuid::parse(k_peer).value(), {});
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->name, "Шахматы");
  EXPECT_TRUE(peer->game);
  screen.window->run_until_idle();
  screen.window->draw();
  const std::string header = testing::dump_subtree(screen.window->dump(), "div#chat-title ");
  EXPECT_NE(header.find("Играет в Шахматы"), std::string::npos) << header;
}

// Drawing a peer's program in the conversation header stamps when it was
// last shown, on the view's wall clock, each time it is drawn; a page whose
// people no longer run a program forgets its name.
TEST(ActivityRefresh, TheHeaderStampsWhenAPeersProgramWasLastShown) {
  const LocalClock::TimePoint start(std::chrono::seconds(1'797'498'300));
  constexpr std::int64_t start_ms = 1'797'498'300'000;
  ActivityScreen screen;
  screen.sign_in(false);
  const auto draw_at = [&](std::chrono::milliseconds later) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.local_clock = LocalClock::fixed(start + later, "UTC");
      cx.notify();
    });
    screen.window->run_until_idle();
    screen.window->draw();
  };
  // The name's entry: absent (none), never shown (an empty stamp) or its stamp.
  const auto entry = [&](const std::string& name) -> std::optional<std::optional<std::int64_t>> {
    const activity::ScopeActivities* scope = screen.read().activity.scope_of(*screen.read().online->session);
    if (scope == nullptr) return std::nullopt;
    const auto found = scope->names_shown.find(name);
    if (found == scope->names_shown.end()) return std::nullopt;
    return found->second;
  };
  screen.update([&](ChatPreview& v, ViewContext&) { v.local_clock = LocalClock::fixed(start, "UTC"); });
  screen.refresh_now();
  draw_at(0ms);
  ASSERT_NE(testing::dump_subtree(screen.window->dump(), "div#chat-title ").find("Играет в Шахматы"), std::string::npos);
  EXPECT_EQ(entry("Шахматы"), std::optional(std::optional(start_ms)));
  draw_at(3000ms);
  EXPECT_EQ(entry("Шахматы"), std::optional(std::optional(start_ms + 3000))) << "each drawing stamps it again";

  screen.server->route("POST", k_activity_path, {.chunks = {page_json("Го")}});
  screen.refresh_now();
  EXPECT_EQ(entry("Шахматы"), std::nullopt) << "nobody runs it any more";
  ASSERT_TRUE(entry("Го").has_value());
  draw_at(4000ms);
  EXPECT_EQ(entry("Го"), std::optional(std::optional(start_ms + 4000)));
}

// The chat upkeep's tick refreshes the desktop activity on its own: a
// request starts once its spacing allows it, and none while one runs.
TEST(ActivityRefresh, TheUpkeepTickStartsTheActivityRequestOnceAtATime) {
  ActivityScreen screen;
  screen.sign_in(true);
  const std::uint64_t started = screen.read().activity.requests_started;
  const std::uint64_t applied = screen.read().activity.results_applied;
  screen.clock->advance(5s);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    (void)direct_chats::upkeep_tick(v, cx);
    EXPECT_TRUE(v.activity.in_flight);
    (void)direct_chats::upkeep_tick(v, cx);
  });
  EXPECT_EQ(screen.read().activity.requests_started, started + 1);
  screen.wait_view([&](const ChatPreview& v) { return v.activity.results_applied > applied; }, "the activity result");
  ASSERT_TRUE(screen.read().activity.current);
  EXPECT_EQ(screen.read().activity.current->name, "Шахматы Про") << "the own activity went out with the request";
}

TEST(ActivityRefresh, SharingOffDetectsNothingButStillAsksForThePeers) {
  ActivityScreen screen;
  screen.sign_in(false);
  screen.update([](ChatPreview& v, ViewContext&) { v.activity.catalog.reset(); });
  screen.refresh_now();
  const ChatPreview& view = screen.read();
  EXPECT_FALSE(view.activity.current);
  EXPECT_FALSE(view.activity.catalog) << "no catalog is made while sharing is off";
  EXPECT_TRUE(chat_rules::member_activity(view, protocol::Uuid::parse(k_peer).value(), {}));
}

TEST(ActivityRefresh, RequestsAreSpacedAndAScopeExpiresTwelveSecondsAfterItsPage) {
  ActivityScreen screen;
  screen.sign_in(false);
  screen.refresh_now();
  const std::uint64_t started = screen.read().activity.requests_started;
  // 3 s later: too soon.
  screen.clock->advance(3s);
  screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::refresh_peer_activities(v, cx); });
  EXPECT_EQ(screen.read().activity.requests_started, started);
  // No page arrives any more: 11 s after the last one the peers stay, at 12 s they go.
  screen.server->route("POST", k_activity_path, {.status = 500});
  screen.clock->advance(8s);
  screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::refresh_peer_activities(v, cx); });
  EXPECT_EQ(screen.read().activity.requests_started, started + 1) << "4 s after the last start";
  screen.wait_view([](const ChatPreview& v) { return !v.activity.in_flight; }, "the failed fetch");
  EXPECT_TRUE(chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {}));
  screen.clock->advance(1s);
  screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::refresh_peer_activities(v, cx); });
  EXPECT_FALSE(chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {}));
}

// Whom a request asks for besides the open conversation's peer: the peer of
// the running call, and of a community whose card is on top of the profile
// stack its members and, while the voice list is at most 7 s old, who is in
// its voice rooms.
TEST(ActivityRefresh, AsksForTheCallPeerAndTheCommunityCardsMembersAndVoice) {
  constexpr std::string_view k_member = "22222222-2222-4333-8444-555555555555";
  constexpr std::string_view k_speaker = "33333333-2222-4333-8444-555555555555";
  ActivityScreen screen;
  screen.sign_in(false);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The call runs in the peer's conversation while none is open.
    const std::uint64_t call_chat = *v.selected_chat;
    v.selected_chat.reset();
    calls::CallView call;
    call.chat_index = call_chat;
    v.call_surface_state->call_view = call;
    v.online->community_session = v.online->session;
    CommunityEntry community;
    community.server_key = v.online->session->account_key();
    community.community_id = protocol::Uuid::parse("44444444-2222-4333-8444-555555555555").value();
    community.name = "Мастерская";
    MemberEntry member;
    member.account_id = protocol::Uuid::parse(k_member).value();
    community.members.push_back(member);
    member.account_id = protocol::Uuid{};
    community.members.push_back(member);
    client_core::communities::ActiveRoom room;
    client_core::calls::VoiceParticipant speaker;
    speaker.account_id = protocol::Uuid::parse(k_speaker).value();
    room.participants.push_back(speaker);
    community.voice_snapshot = VoiceSnapshot{cx.app().foreground_executor().now(), {{room.room_id, room}}};
    v.communities.push_back(std::move(community));
    open_community_form(v, community_view::Info{CommunityTarget::guild(v.communities.size() - 1)}, true, cx);
  });
  ASSERT_FALSE(screen.read().profile_stack.cards.empty());
  screen.refresh_now();
  std::string body = screen.fetch_bodies().back();
  for (std::string_view account : {k_peer, k_member, k_speaker}) {
    EXPECT_NE(body.find(account), std::string::npos) << account << " in " << body;
  }
  EXPECT_EQ(body.find("00000000-0000-0000-0000-000000000000"), std::string::npos) << body;
  // A voice list 7 s old still counts; 8 s old, its people go.
  const auto list_age = [&](std::chrono::seconds age) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.communities.back().voice_snapshot->received = cx.app().foreground_executor().now() - age;
    });
  };
  list_age(7s);
  screen.refresh_now();
  EXPECT_NE(screen.fetch_bodies().back().find(k_speaker), std::string::npos);
  list_age(8s);
  screen.refresh_now();
  body = screen.fetch_bodies().back();
  EXPECT_EQ(body.find(k_speaker), std::string::npos) << body;
  EXPECT_NE(body.find(k_member), std::string::npos) << body;
}

/// Shows the information card of a community of the main server, with the
/// given members and one person in a voice room (listed now).
void show_community_card(ActivityScreen& screen, const std::vector<MemberEntry>& members,
                         std::string_view speaker_account) {
  // The service's list of communities never answers, so it never replaces
  // the card's community.
  screen.server->route("GET", "/api/v1/communities", {.stall = true});
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.online->community_session = v.online->session;
    CommunityEntry community;
    community.server_key = v.online->session->account_key();
    community.community_id = protocol::Uuid::parse("44444444-2222-4333-8444-555555555555").value();
    community.name = "Мастерская";
    community.members = members;
    client_core::communities::ActiveRoom room;
    client_core::calls::VoiceParticipant speaker;
    speaker.account_id = protocol::Uuid::parse(speaker_account).value();
    room.participants.push_back(speaker);
    community.voice_snapshot = VoiceSnapshot{cx.app().foreground_executor().now(), {{room.room_id, room}}};
    v.communities.push_back(std::move(community));
    open_community_form(v, community_view::Info{CommunityTarget::guild(v.communities.size() - 1)}, true, cx);
  });
}

MemberEntry server_member(std::string_view account, std::string name) {
  MemberEntry member;
  member.account_id = protocol::Uuid::parse(account).value();
  member.display_name = std::move(name);
  return member;
}

// While chat synchronisation delivers live updates, a refresh whose people
// are unchanged asks only for those its published interest does not watch;
// when it watches them all, no page is fetched; without live updates, or
// once the people change, everyone is asked for again.
TEST(ActivityRefresh, LiveUpdatesLeaveOutTheProfilesChatSynchronisationWatches) {
  constexpr std::string_view k_member = "22222222-2222-4333-8444-555555555555";
  constexpr std::string_view k_speaker = "33333333-2222-4333-8444-555555555555";
  ActivityScreen screen;
  screen.sign_in(false);
  show_community_card(screen, {server_member(k_member, "Вера")}, k_speaker);
  // A run that has applied an update, with the interest the view publishes:
  // its profiles are the conversations' peers and the communities' members,
  // not who is in a voice room.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    ChatSyncRun& run = v.online->chat_sync.start_run();
    run.last_snapshot = client_core::chat_sync::UiVersion{};
    run.interest = client_core::chat_sync::InterestWatch::channel(client_core::chat_sync::SyncInterest{}).first;
    direct_chats::publish_watch_interest(v, cx);
  });
  const std::vector<protocol::Uuid> watched = screen.read().online->chat_sync.run()->interest->get().profiles;
  for (std::string_view account : {k_peer, k_member}) {
    EXPECT_TRUE(std::ranges::binary_search(watched, protocol::Uuid::parse(account).value())) << account;
  }
  ASSERT_FALSE(std::ranges::binary_search(watched, protocol::Uuid::parse(k_speaker).value()));
  const auto last_fetch = [&] { return screen.fetch_bodies().empty() ? std::string() : screen.fetch_bodies().back(); };
  const auto asks_for = [&](std::initializer_list<std::string_view> accounts) {
    const std::string body = last_fetch();
    for (std::string_view account : {k_peer, k_member, k_speaker}) {
      const bool asked = std::ranges::find(accounts, account) != accounts.end();
      EXPECT_EQ(body.find(account) != std::string::npos, asked) << account << " in " << body;
    }
  };

  // The people changed (the card's community came): everyone is asked for.
  screen.refresh_now();
  asks_for({k_peer, k_member, k_speaker});
  // The same people again: only who the interest leaves out.
  screen.refresh_now();
  asks_for({k_speaker});
  EXPECT_TRUE(chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {}))
      << "the watched peer's activity stays";

  // The voice list goes stale: the people change, so all are asked for once,
  // and then nobody is left to ask for.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.communities.back().voice_snapshot->received = cx.app().foreground_executor().now() - 8s;
  });
  screen.refresh_now();
  asks_for({k_peer, k_member});
  const std::size_t fetches = screen.fetch_bodies().size();
  screen.refresh_now();
  EXPECT_EQ(screen.fetch_bodies().size(), fetches) << "everyone is watched: no page is fetched";
  EXPECT_TRUE(chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {}));

  // No live updates any more: everyone is asked for though nothing changed.
  screen.update([](ChatPreview& v, ViewContext&) { v.online->chat_sync.run()->last_snapshot.reset(); });
  screen.refresh_now();
  EXPECT_EQ(screen.fetch_bodies().size(), fetches + 1);
  asks_for({k_peer, k_member});
}

// A member of the shown community who shares an activity has it said under
// their name in the card's member rows.
TEST(ActivityRefresh, TheCommunityCardsMemberRowsSayWhatAMemberRuns) {
  constexpr std::string_view k_speaker = "33333333-2222-4333-8444-555555555555";
  ActivityScreen screen;
  screen.sign_in(false);
  show_community_card(screen, {server_member(k_peer, "Борис"), server_member(k_speaker, "Вера")}, k_speaker);
  screen.refresh_now();
  // The card's opening fade ends.
  screen.clock->advance(1s);
  screen.window->run_until_idle();
  screen.window->draw();
  const std::string rows = testing::dump_subtree(screen.window->dump(), "div#info-member-0");
  EXPECT_NE(rows.find("Играет в Шахматы"), std::string::npos) << rows;
  EXPECT_EQ(testing::dump_subtree(screen.window->dump(), "div#info-member-1").find("guild-member-activity"),
            std::string::npos)
      << "a member without an activity shows none";
  quirn::GoldenLog log;
  log.add("member playing a game", rows);
  log.add("accessibility", testing::renumbered_dump(testing::dump_subtree(screen.window->dump_accessibility(),
                                                                          "name=\"Борис, Участник\"")));
  quirn::TestWindow::expect_golden("community_member_activity", log.text());
}

// The main server's features, learned by the activity exchange, start chat
// synchronisation when the start chain did not.
TEST(ActivityRefresh, TheServersWatchFeatureStartsChatSynchronisation) {
  ActivityScreen screen;
  screen.sign_in(false);
  ASSERT_EQ(screen.read().online->chat_sync.run(), nullptr);
  screen.server->route("GET", "/api/v1/capabilities",
                       {.chunks = {testing::capabilities_json({"messages.batch_details", "account.desktop_activity",
                                                               "chat.ui_watch"})}});
  // The exchange reuses the features it knows for 60 s.
  screen.clock->advance(61s);
  screen.refresh_now();
  EXPECT_NE(screen.read().online->chat_sync.run(), nullptr);
}

// A game switched off by a click in the privacy page's list of games and
// programs is published as none by a request the click starts: on the test
// clock, no time passes before the peers' next page would lose it.
TEST(ActivityRefresh, AGameSwitchedOffOnThePrivacyPageIsPublishedAsNoneAtOnce) {
  ActivityScreen screen;
  screen.sign_in(true);
  screen.refresh_now();
  ASSERT_TRUE(screen.read().activity.current);
  // The page lists the game as this machine's scan does.
  const Exclusion chess{.name = "Шахматы Про",
                        .path = pa::normalize_program_path(games() / "chess" / "chess.exe"),
                        .game_name = "шахматы про",
                        .steam_app = std::nullopt};
  const auto click = [&](std::string_view id) {
    screen.window->run_until_idle();
    screen.window->draw();
    const auto centre = desktop::testing::find_centre(screen.window->dump(), "#" + std::string(id) + " ");
    ASSERT_TRUE(centre) << id << "\n" << screen.window->dump();
    screen.window->click(*centre);
  };
  // The privacy page from the settings' index, which open on the own profile.
  screen.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = ""});
  screen.update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
  screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile.has_value(); }, "the own profile");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    settings::open_settings(v, screen.window->window(), cx);
    settings::select_settings_page(v, settings::k_index_page, screen.window->window(), cx);
  });
  ASSERT_NO_FATAL_FAILURE(click("settings-section-" + std::to_string(settings::k_privacy_page)));
  screen.update([&](ChatPreview& v, ViewContext&) {
    ASSERT_TRUE(v.settings->privacy.has_value());
    v.settings->privacy->program_source = {
        .running = [chess](settings::ProgramScanState&) { return std::vector<Exclusion>{chess}; },
        .from_exe = {}};
  });
  ASSERT_NO_FATAL_FAILURE(click("manage-activity-programs"));
  const std::string row = "#game:шахматы про ";
  std::string dump;
  screen.wait_view(
      [&](const ChatPreview&) {
        screen.window->run_until_idle();
        screen.window->draw();
        dump = screen.window->dump();
        return dump.find(row) != std::string::npos;
      },
      "the game's row");
  const auto toggle = desktop::testing::find_centre(dump.substr(dump.find(row)), "#share-activity-program ");
  ASSERT_TRUE(toggle) << dump;
  const auto clicked_at = screen.clock->now();
  const std::uint64_t applied = screen.read().activity.results_applied;
  const std::size_t published = screen.published_bodies().size();
  screen.window->click(*toggle);
  screen.wait_view([&](const ChatPreview& v) { return v.activity.results_applied > applied && !v.activity.in_flight; },
                   "the request the click started");
  EXPECT_EQ(screen.clock->now(), clicked_at);
  EXPECT_FALSE(screen.read().activity.current);
  const auto bodies = screen.published_bodies();
  ASSERT_GT(bodies.size(), published);
  EXPECT_NE(bodies.back().find(R"("activity":null)"), std::string::npos) << bodies.back();
  const auto choices =
      screen.preferences.inspect([](const Preferences& p) { return p.desktop_activity_exclusions.programs; });
  ASSERT_TRUE(choices.contains("game:шахматы про"));
  EXPECT_FALSE(choices.at("game:шахматы про").share);
}

// A 32 × 32 PNG, as a page carries an icon.
constexpr std::string_view k_icon_png =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAL0lEQVR42u3OIQEAAAgDMKIQhWg0hxg3E/Ornb6kEhAQEBAQEBAQEBAQEBAQSAcen0h8agMB2tgAAAAASUVORK5CYII=";

// The peer running program `n`, with its own icon.
std::string icon_page(int n) {
  return R"({"activities":[{"account_id":")" + std::string(k_peer) + R"(","name":"Программа )" + std::to_string(n) +
         R"(","abbreviation":null,"icon_id":"icon-)" + std::to_string(n) + R"(","icon_png":")" + std::string(k_icon_png) +
         R"(","is_game":false,"app_elapsed_seconds":5,"game_elapsed_seconds":null}],"presence":[]})";
}

// In a long session the peer runs 600 programs one after the other: each
// one's icon shows, and the icons nobody shows any more go.
TEST(ActivityRefresh, IconsNoLongerNamedMakeRoomSoSixHundredProgramsOverTimeAllShowTheirIcons) {
  ActivityScreen screen;
  screen.sign_in(false);
  for (int n = 0; n < 600; ++n) {
    screen.server->route("POST", k_activity_path, {.chunks = {icon_page(n)}});
    screen.refresh_now();
    ASSERT_FALSE(screen.read().activity.scopes.empty());
    const auto& icons = screen.read().activity.scopes.front().second.icons;
    ASSERT_TRUE(icons.contains("icon-" + std::to_string(n))) << "program " << n << " shows no icon";
    ASSERT_LE(icons.size(), activity::k_scope_icon_limit);
    ASSERT_FALSE(n > 0 && icons.contains("icon-" + std::to_string(n - 1))) << "an icon nobody shows stayed";
  }
  const auto peer = chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {});
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->name, "Программа 599");
}

TEST(ActivityRefresh, AGameTimeMakesAGameWhateverTheFlagSays) {
  ActivityScreen screen;
  screen.sign_in(false);
  const struct {
    const char* entry;
    bool game;
  } cases[] = {
      {R"("is_game":false,"app_elapsed_seconds":null,"game_elapsed_seconds":0)", true},
      {R"("is_game":false,"app_elapsed_seconds":40,"game_elapsed_seconds":30)", true},
      {R"("is_game":false,"app_elapsed_seconds":40,"game_elapsed_seconds":null)", false},
      {R"("is_game":true,"app_elapsed_seconds":40,"game_elapsed_seconds":null)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    screen.server->route("POST", k_activity_path,
                         {.chunks = {R"({"activities":[{"account_id":")" + std::string(k_peer) +
                                     R"(","name":"Шахматы","abbreviation":null,"icon_id":null,"icon_png":null,)" +
                                     c.entry + R"(}],"presence":[]})"}});
    screen.refresh_now();
    const auto peer = chat_rules::member_activity(screen.read(), protocol::Uuid::parse(k_peer).value(), {});
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->game, c.game);
    screen.window->run_until_idle();
    screen.window->draw();
    const std::string header = testing::dump_subtree(screen.window->dump(), "div#chat-title ");
    EXPECT_NE(header.find(c.game ? "Играет в Шахматы" : "Работает в Шахматы"), std::string::npos) << header;
  }
}

TEST(ActivityRefresh, ARequestsEndLeavesTheFlagOfAnotherAccountsRequestAlone) {
  ActivityScreen screen;
  screen.sign_in(false);
  screen.server->route("POST", k_activity_path, {.stall = true});
  const std::size_t fetched = screen.fetch_bodies().size();
  const std::uint64_t started = screen.read().activity.requests_started;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.activity.last_request_start.reset();
    direct_chats::refresh_peer_activities(v, cx);
  });
  ASSERT_EQ(screen.read().activity.requests_started, started + 1);
  // Another account's state takes over meanwhile, with a request of its own in flight.
  screen.update([](ChatPreview& v, ViewContext&) {
    client_core::session::AccountKey other = *v.activity.session_identity;
    other.account_id = protocol::Uuid::parse("99999999-2222-4333-8444-555555555555").value();
    v.activity.session_identity = other;
    v.activity.in_flight = true;
  });
  testing::wait_real([&] { return screen.fetch_bodies().size() > fetched; }, "the held fetch");
  screen.server->release_stalls();
  for (int i = 0; i < 50; ++i) {
    screen.platform->run_until_idle();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(screen.read().activity.in_flight) << "the first account's result ended the other account's request";
}

// Refreshes at random spacing from the interface thread while results come
// back from the network runtime's workers and detections run on its
// blocking pool, across a new session of the same account and a sign-out:
// a result of an ended session is dropped without stalling the next
// requests, and nothing of a session outlives it.
TEST(ActivityRefreshStress, TwoHundredRefreshesAcrossANewSessionAndASignOut) {
  veska::testing::BusyCores busy;
  ActivityScreen screen;
  screen.sign_in(true);
  std::mt19937 random(20270101);
  std::uint64_t started_before_switch = 0;
  std::uint64_t applied_before_switch = 0;
  for (int round = 0; round < 200; ++round) {
    screen.clock->advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 5000)(random)));
    screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::refresh_peer_activities(v, cx); });
    if (round % 3 == 0) screen.platform->run_until_idle();
    if (round == 80) {
      started_before_switch = screen.read().activity.requests_started;
      applied_before_switch = screen.read().activity.results_applied;
      // The same account signs in again: another session, another epoch.
      screen.update([](ChatPreview& v, ViewContext& cx) {
        client_core::session::IssuedSession issued;
        issued.token = veska::Secret("token-2");
        issued.identity = v.online->session->identity();
        issued.identity.session_id = protocol::Uuid::parse("99999999-2222-4333-8444-555555555555").value();
        auto next = client_core::session::attach_session(v.online->session->connection(), std::move(issued));
        ASSERT_TRUE(next.has_value());
        online::install_session(v, cx, std::move(*next), std::nullopt);
      });
    }
    if (round == 160) {
      // The requests go on for the new session: one of its own comes back.
      testing::wait_real(
          [&] {
            screen.clock->advance(5s);
            screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::refresh_peer_activities(v, cx); });
            screen.platform->run_until_idle();
            const activity::ActivityState& state = screen.read().activity;
            return state.results_applied > applied_before_switch && state.requests_started > started_before_switch;
          },
          "a result of the new session");
      screen.update([](ChatPreview& v, ViewContext& cx) { online::return_to_sign_in(v, cx, std::nullopt); });
      EXPECT_FALSE(screen.read().activity.in_flight);
      EXPECT_TRUE(screen.read().activity.scopes.empty());
    }
  }
  screen.platform->run_until_idle();
  EXPECT_FALSE(screen.read().activity.current) << "signed out: nothing of the session stays";
}

}  // namespace
}  // namespace veska::desktop::chat_preview::activity_refresh_test
