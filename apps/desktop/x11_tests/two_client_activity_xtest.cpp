// What one client's user plays, seen by another client, end to end under
// openbox: two client processes, each with the signed-in root view in its
// own window against its own kit server. The kits pass the activity one
// account publishes on to the other account's activity page, as the service
// does. A shares what runs on the desktop; the test starts a game program
// beside A (a window program in a folder A's catalog lists as a game); B,
// with A's conversation open, sees "Играет в …" in its header, and sees it
// go when the game ends. Kept beside the build: B's window with A's game in
// its header (screenshots/ka-two-clients-activity.png).
//
// The parent test starts the servers and spawns this program twice, each
// copy running the DISABLED_ case below as one side; the two sides meet
// through small marker files in a shared folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "two_client_sides.hpp"

namespace veska::desktop::chat_preview::x11_testing {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const std::string k_account_a = std::string(testing::k_account);
const std::string k_account_b = person_id(2);
constexpr std::string_view k_token_a = "token-a";
constexpr std::string_view k_token_b = "token-b";
constexpr std::string_view k_game = "Counter-Strike 2";
const std::string k_activity_path = "/api/v1/social/desktop-activity";

/// A side's whole run stays below this.
constexpr seconds k_child_limit{150};

/// The steady clock's reading as text, the same clock in both processes.
std::string now_text() { return std::to_string(steady_clock::now().time_since_epoch().count()); }
steady_clock::time_point time_in(const fs::path& path) {
  return steady_clock::time_point(steady_clock::duration(std::stoll(read_file(path))));
}

// ---------------------------------------------------------------- one side

struct Side : TwoClientSide {
  /// The header's status line as drawn.
  [[nodiscard]] std::string header_line() const {
    std::string text;
    bool inside = false;
    for (const auto& line : chat.window->element_context().dump_lines()) {
      if (line.text.find("div#chat-presence ") != std::string::npos) inside = true;
      if (inside && line.text.find("text \"") != std::string::npos) return line.text;
    }
    return text;
  }
};

/// The test's game: a window program copied into a folder A's catalog names
/// as the game, started beside A's window.
struct Game {
  pid_t pid = -1;
  explicit Game(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path program = folder / "cs2.exe";
    fs::copy_file(VESKA_CAPTURE_PATTERN_WINDOW, program, fs::copy_options::overwrite_existing);
    std::vector<std::string> args{program.string(), "Игра", "320", "180", "--still", "--at", "40", "880"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
  }
  void close() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Game() { close(); }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
};

void run_player(Side& side) {
  // The catalog knows the game's folder (on this machine no installed
  // library lists one); detection reads the real processes of this session.
  const fs::path folder = side.meeting / "games" / "cs2";
  // Set once the refresh holds the session: a new session starts afresh.
  ASSERT_TRUE(side.until("the activity refresh of the session", seconds(30), [&] {
    return side.chat.root().activity.session_identity.has_value() && side.chat.root().activity.results_applied > 0;
  }));
  side.chat.app->update_entity(*side.chat.view, [&](ChatPreview& v, ViewContext&) {
    auto shared = std::make_shared<activity::SharedCatalog>();
    shared->catalog.refresh();
    shared->catalog.add_folder_entry(folder, k_game, {platform::activity::ProgramKind::Named, 0});
    v.activity.catalog = std::move(shared);
  });
  // The user turns sharing on, as the privacy page's switch does.
  ASSERT_TRUE(side.until("the account's preferences", seconds(30), [&] {
    return side.chat.root().shared_preferences.has_value();
  }));
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext& cx) {
    v.shared_preferences->modify([](Preferences& p) { p.desktop_activity_enabled = true; });
    cx.notify();
  });
  ASSERT_EQ(chat_rules::desktop_activity_enabled(side.chat.root()), 1);
  ASSERT_TRUE(side.met("b", "watching", seconds(60)));
  std::optional<Game> game;
  game.emplace(folder);
  ASSERT_GT(game->pid, 0);
  side.mark("started", now_text());
  ASSERT_TRUE(side.until("the game detected", seconds(30), [&] {
    const auto& current = side.chat.root().activity.current;
    return current && current->name == k_game;
  })) << "requests " << side.chat.root().activity.requests_started << ", results "
      << side.chat.root().activity.results_applied << ", catalog " << (side.chat.root().activity.catalog != nullptr);
  ASSERT_TRUE(side.met("b", "seen", seconds(60)));
  game->close();
  side.mark("ended", now_text());
  ASSERT_TRUE(side.met("b", "gone", seconds(60)));
}

void run_watcher(Side& side) {
  std::optional<std::size_t> peer;
  ASSERT_TRUE(side.until("A's chat", seconds(30), [&] {
    peer = side.chat_titled("Алексей Петров");
    return peer && side.chat.line_of("chat-" + std::to_string(*peer));
  })) << side.chat.dump();
  side.chat.click("chat-" + std::to_string(*peer));
  ASSERT_TRUE(side.until("A's conversation", seconds(15), [&] {
    return side.chat.root().selected_chat == peer && side.chat.line_of("chat-title");
  }));
  side.mark("watching");
  ASSERT_TRUE(side.met("a", "started", seconds(60)));
  const steady_clock::time_point started = time_in(side.meeting / "a-started");
  ASSERT_TRUE(side.until("A's game in the header", seconds(30), [&] {
    return side.header_line().find("Играет в Counter-Strike 2") != std::string::npos;
  })) << side.chat.dump();
  const auto shown_after = duration_cast<milliseconds>(steady_clock::now() - started);
  std::printf("B's header named A's game %lld ms after it started\n", static_cast<long long>(shown_after.count()));
  // A detects at its next refresh (at most 4 s apart) and B asks at its
  // next (4 s apart too): the two waits add up to at most 8 s and a little.
  EXPECT_LE(shown_after, milliseconds(9000));
  desktop::testing::save_x11_screenshot(side.chat.display, DefaultRootWindow(side.chat.display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "ka-two-clients-activity.png");
  side.mark("seen");
  ASSERT_TRUE(side.met("a", "ended", seconds(60)));
  const steady_clock::time_point ended = time_in(side.meeting / "a-ended");
  ASSERT_TRUE(side.until("the game gone from the header", seconds(30), [&] {
    return side.header_line().find("Играет в") == std::string::npos;
  })) << side.chat.dump();
  const auto gone_after = duration_cast<milliseconds>(steady_clock::now() - ended);
  std::printf("B's header let A's game go %lld ms after it ended\n", static_cast<long long>(gone_after.count()));
  EXPECT_LE(gone_after, milliseconds(12000));
  side.mark("gone");
}

// The side a spawned copy runs; alone (without the parent's environment) it skips.
TEST(TwoClientActivityOnX11, DISABLED_OneSide) {
  const std::string role = env_or_empty("VESKA_ACTIVITY_SIDE");
  if (role != "a" && role != "b") GTEST_SKIP() << "run by TwoClientActivityOnX11.BSeesTheGameAPlays";
  Side side;
  read_side_environment(side, "VESKA_ACTIVITY");
  const TellFailure tell_failure{side};
  const bool player = role == "a";
  side.chat.account = player ? k_account_a : k_account_b;
  side.chat.token = std::string(player ? k_token_a : k_token_b);
  side.chat.window_origin = quirn::Point{player ? 0.0F : 1280.0F, 0.0F};
  side.chat.custom_titlebar = true;
  // One window after the other, each taking the focus as it opens.
  if (!player) {
    ASSERT_TRUE(wait_for_marker(side.meeting / "a-opened", seconds(60))) << "A's window did not open within 60 s";
  }
  ASSERT_NO_FATAL_FAILURE(side.chat.open());
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  if (player) side.mark("opened");
  if (player) {
    run_player(side);
  } else {
    run_watcher(side);
  }
}

// ---------------------------------------------------------------- the parent

/// The service's desktop activities across the two kits: what an account
/// publishes (PUT) is what the other's page (POST) gives for it.
class ActivityRelay {
 public:
  explicit ActivityRelay(const std::vector<std::pair<LoopbackServer*, std::string>>& sides) {
    for (const auto& [server, account] : sides) {
      veska::testing::RequestHandler next = server->unrouted_handler();
      server->handle_unrouted([state = m_state, account, next](const veska::testing::RecordedRequest& request,
                                                                     veska::testing::PendingAnswer answer) {
        const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
        if (path != k_activity_path || (request.method != "PUT" && request.method != "POST")) {
          if (next) {
            next(request, answer);
          } else {
            answer.answer({.status = 404});
          }
          return;
        }
        const std::lock_guard lock(state->mutex);
        if (request.method == "PUT") {
          state->published[account] = entry_of(account, request.body);
          answer.answer({.status = 204});
          return;
        }
        std::string page = R"({"activities":[)";
        bool first = true;
        for (const auto& [who, entry] : state->published) {
          if (who == account || entry.empty() || request.body.find(who) == std::string::npos) continue;
          page += first ? "" : ",";
          page += entry;
          first = false;
        }
        page += R"(],"presence":[]})";
        answer.answer({.chunks = {page}});
      });
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::string> published;
  };

  /// A string member's value in `body` (the client writes these without escapes).
  static std::optional<std::string> member(std::string_view body, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\":\"";
    const std::size_t at = body.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    return std::string(body.substr(start, body.find('"', start) - start));
  }

  /// The page entry of a publish; empty for a publish of none.
  static std::string entry_of(const std::string& account, std::string_view body) {
    if (body.find(R"("activity":null)") != std::string_view::npos) return {};
    const std::optional<std::string> name = member(body, "name");
    if (!name) return {};
    const std::optional<std::string> abbreviation = member(body, "abbreviation");
    const bool game = body.find(R"("is_game":true)") != std::string_view::npos;
    std::string elapsed = "null";
    constexpr std::string_view k_elapsed = R"("game_elapsed_seconds":)";
    if (const std::size_t at = body.find(k_elapsed); at != std::string_view::npos) {
      const std::size_t start = at + k_elapsed.size();
      elapsed = std::string(body.substr(start, body.find_first_not_of("0123456789", start) - start));
    }
    return R"({"account_id":")" + account + R"(","name":")" + *name + R"(","abbreviation":)" +
           (abbreviation ? "\"" + *abbreviation + "\"" : std::string("null")) +
           R"(,"icon_id":null,"icon_png":null,"is_game":)" + (game ? "true" : "false") +
           R"(,"app_elapsed_seconds":null,"game_elapsed_seconds":)" + elapsed + "}";
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct KitServer {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  FakeChatService chats;

  KitServer(const std::string& own, const std::string& own_name, const std::string& peer, const std::string& peer_name,
            const std::string& peer_display)
      : chats(*server, own) {
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "account.desktop_activity",
                                                          "account.active_presence", "account.desktop_activity_time"})}});
    server->route("GET", "/api/v1/session", {.chunks = {testing::identity_json(101, testing::k_session_id, own)}});
    chats.serve_interface_routes();
    chats.add_conversation({.id = own, .username = own_name, .display_name = own_name});
    const std::string key = chats.add_conversation({.id = peer, .username = peer_name, .display_name = peer_display});
    chats.deliver(key, peer, "Во что играешь?");
  }
};

Child spawn_activity_side(const std::string& role, const fs::path& meeting, const KitServer& kit) {
  // Each side in its own runtime and home folder (those of a private sound
  // daemon), as two users' programs are.
  return spawn_side({.role = role,
                     .meeting = meeting,
                     .wrappers = {VESKA_PRIVATE_PULSE},
                     .test_case = "TwoClientActivityOnX11.DISABLED_OneSide",
                     .environment = side_environment("VESKA_ACTIVITY", role, meeting, kit.server.get())});
}

TEST(TwoClientActivityOnX11, BSeesTheGameAPlays) {
  KitServer kit_a(k_account_a, "alexey", k_account_b, "boris", "Борис");
  KitServer kit_b(k_account_b, "boris", k_account_a, "alexey", "Алексей Петров");
  const ActivityRelay relay({{kit_a.server.get(), k_account_a}, {kit_b.server.get(), k_account_b}});
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  const Meeting folder("veska-two-activity");
  ASSERT_FALSE(folder.path.empty());
  Child a = spawn_activity_side("a", folder.path, kit_a);
  Child b = spawn_activity_side("b", folder.path, kit_b);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  wait_for_sides({&a, &b}, folder.path, k_child_limit);
  for (const Child* child : {&a, &b}) {
    const std::string output = read_file(child->log);
    EXPECT_TRUE(child->passed()) << child->log.filename() << " failed:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "the side did not run";
    // The side's figures.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("B's header")) std::printf("%s\n", line.c_str());
    }
  }
  EXPECT_GE(kit_a.server->hits("PUT", k_activity_path), 1u) << "A published its game";
  kit_a.server->stop();
  kit_b.server->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
