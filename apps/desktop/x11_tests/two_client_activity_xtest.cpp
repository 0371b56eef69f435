// What one client's user plays, seen by another client, end to end under
// openbox: two client processes, each with the signed-in root view in its
// own window against its own kit server. The kits pass the activity one
// account publishes on to the other account's activity page, as the service
// does. A shares what runs on the desktop; the test starts a game program
// beside A (a window program in a folder A's catalog lists as a game); B,
// with A's conversation open, sees "Играет в …" in its header, and sees it
// go when the game ends. Then a Steam game: A's home holds a Steam library
// that lists it and a running Steam client whose signed-in account's
// mini-profile (on the parent's Steam community host) shows A in that game
// or in none, as the test switches it. While the profile shows no game, B's
// header names none; once it shows the game, B's header names it, and loses
// it again when the profile stops showing it. A then switches the game off
// on its privacy page's list of games and programs by a click, and B's
// header loses it within 12 s though the profile still shows it. Kept
// beside the build: B's window with A's game in its header
// (screenshots/ka-two-clients-activity.png) and with A's Steam game
// (a1e-two-clients-steam.png), and A's list with the game switched off
// (a1e-privacy-steam-game-off.png).
//
// The parent test starts the servers and spawns this program twice, each
// copy running the DISABLED_ case below as one side; the two sides meet
// through small marker files in a shared folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_shell/system_platform.hpp"
#include "veska/desktop/chat_preview/activity/activity_choices.hpp"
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

/// The Steam game, as A's library lists it, and the Steam account signed in.
constexpr std::string_view k_steam_game = "Dota 2";
constexpr std::string_view k_steam_row = "steam:570";
constexpr std::uint32_t k_steam_app = 570;
constexpr std::uint32_t k_steam_account = 123;
/// While this file is in the meeting folder the account's mini-profile
/// shows it in the Steam game.
constexpr std::string_view k_in_game = "steam-in-game";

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
  /// Clicks the middle of the first `#id` drawn inside `#row`.
  void click_inside(std::string_view row, std::string_view id) {
    const auto& lines = chat.window->element_context().dump_lines();
    const auto at = chat.line_of(row);
    ASSERT_TRUE(at.has_value()) << row << "\n" << chat.dump();
    const std::string needle = "#" + std::string(id) + " ";
    for (std::size_t i = *at + 1; i < lines.size() && lines[i].depth > lines[*at].depth; ++i) {
      const std::size_t found = lines[i].text.find(needle);
      if (found == std::string::npos) continue;
      float x = 0, y = 0, width = 0, height = 0;
      ASSERT_EQ(std::sscanf(lines[i].text.c_str() + found + needle.size(), "%f,%f %fx%f", &x, &y, &width, &height), 4);
      const auto place = desktop::testing::x11_screen_geometry(chat.display, chat.xid);
      ASSERT_TRUE(place.has_value());
      const float scale = chat.window->scale_factor();
      XTestFakeMotionEvent(chat.display, DefaultScreen(chat.display), place->x + static_cast<int>((x + width / 2) * scale),
                           place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
      XTestFakeButtonEvent(chat.display, 1, True, CurrentTime);
      XTestFakeButtonEvent(chat.display, 1, False, CurrentTime);
      XSync(chat.display, False);
      return;
    }
    FAIL() << "no " << id << " inside " << row << "\n" << chat.dump();
  }
  /// Runs the window's loop until the other side wrote `what`, failing when
  /// the header names a game meanwhile.
  [[nodiscard]] bool met_with_no_game_shown(std::string_view other, std::string_view what, seconds limit) {
    bool shown = false;
    const bool met = desktop::testing::run_loop_until(*chat.platform, std::string(other) + " " + std::string(what),
                                                      limit, [&] {
                                                        shown = shown || header_line().find("Играет в") != std::string::npos;
                                                        return fs::exists(meeting / (std::string(other) + "-" + std::string(what)));
                                                      });
    EXPECT_FALSE(shown) << "the header named a game before " << other << " " << what;
    return met;
  }
  /// Waits until the header names `game`; the time it took after the
  /// instant the other side wrote in `marker`.
  [[nodiscard]] std::optional<milliseconds> header_names(std::string_view game, std::string_view marker) {
    const steady_clock::time_point from = time_in(meeting / std::string(marker));
    if (!until(std::string("the header naming ") + std::string(game), seconds(30), [&] {
          return header_line().find("Играет в " + std::string(game)) != std::string::npos;
        })) {
      return std::nullopt;
    }
    return duration_cast<milliseconds>(steady_clock::now() - from);
  }
  /// Waits until the header names no game, at most 12 s after the instant
  /// the other side wrote in `marker` (what happened then: `cause`).
  void expect_the_game_gone(std::string_view marker, std::string_view cause) {
    const steady_clock::time_point from = time_in(meeting / std::string(marker));
    ASSERT_TRUE(until("the header naming no game", seconds(30),
                      [&] { return header_line().find("Играет в") == std::string::npos; }))
        << chat.dump();
    const auto after = duration_cast<milliseconds>(steady_clock::now() - from);
    std::printf("B's header let A's Steam game go %lld ms after %s\n", static_cast<long long>(after.count()),
                std::string(cause).c_str());
    EXPECT_LE(after, milliseconds(12000)) << cause;
  }
};

/// A program of the user's, started as the desktop starts one: not by this
/// process, which runs the client (whose own helpers are never taken for
/// programs), but by a shell that stays its parent until it ends.
struct UserProgram {
  pid_t shell = -1;
  pid_t pid = -1;
  explicit UserProgram(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> command{"/bin/sh", "-c", "\"$@\" >/dev/null & echo $!; wait", "sh"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (posix_spawn(&shell, argv[0], &actions, nullptr, argv.data(), environ) != 0) shell = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The shell's one line: the program's pid.
    std::string line;
    char c = 0;
    while (shell > 0 && line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) pid = static_cast<pid_t>(std::stol(line));
  }
  void close() {
    if (pid > 0) kill(pid, SIGKILL);
    if (shell > 0) waitpid(shell, nullptr, 0);
    pid = -1;
    shell = -1;
  }
  ~UserProgram() { close(); }
  UserProgram(const UserProgram&) = delete;
  UserProgram& operator=(const UserProgram&) = delete;
};

/// The test's game: a window program copied into a folder A's catalog names
/// as the game, started beside A's window.
struct Game {
  std::optional<UserProgram> program;
  pid_t pid = -1;
  explicit Game(const fs::path& folder, std::string_view file = "cs2.exe") {
    fs::create_directories(folder);
    const fs::path path = folder / std::string(file);
    fs::copy_file(VESKA_CAPTURE_PATTERN_WINDOW, path, fs::copy_options::overwrite_existing);
    program.emplace(std::vector<std::string>{path.string(), "Игра", "320", "180", "--still", "--at", "40", "880"});
    pid = program->pid;
  }
  void close() {
    program.reset();
    pid = -1;
  }
};

/// Steam in a side's home, as the Linux client lays it out: the library
/// with the game's manifest, the links to it from ~/.steam, and the client
/// running (a stand-in program named steam, in the installation's
/// ubuntu12_32) and recorded in registry.vdf as the active process of the
/// signed-in account.
struct SteamInstall {
  fs::path game_folder;
  std::optional<UserProgram> running;
  pid_t client = -1;
  explicit SteamInstall(const fs::path& home) {
    const fs::path root = home / ".local" / "share" / "Steam";
    fs::create_directories(root / "steamapps");
    write_file(root / "steamapps" / ("appmanifest_" + std::to_string(k_steam_app) + ".acf"),
               "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(k_steam_app) + "\"\n\t\"name\"\t\t\"" +
                   std::string(k_steam_game) + "\"\n\t\"installdir\"\t\t\"dota 2 beta\"\n}\n");
    game_folder = root / "steamapps" / "common" / "dota 2 beta" / "game" / "bin" / "linuxsteamrt64";
    const fs::path binary = root / "ubuntu12_32" / "steam";
    fs::create_directories(binary.parent_path());
    fs::copy_file("/usr/bin/sleep", binary, fs::copy_options::overwrite_existing);
    running.emplace(std::vector<std::string>{binary.string(), "600"});
    client = running->pid;
    fs::create_directories(home / ".steam");
    // The links the Linux client keeps from ~/.steam to its installation:
    // the program is taken for the Steam client only under one of them.
    for (const char* link : {"root", "steam"}) {
      std::error_code ignored;
      fs::remove(home / ".steam" / link, ignored);
      fs::create_directory_symlink(root, home / ".steam" / link);
    }
    write_file(home / ".steam" / "registry.vdf",
               "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
               "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
               "\t\t\t\t\t\t\"pid\"\t\t\"" + std::to_string(client) + "\"\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"" +
                   std::to_string(k_steam_account) + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  }
  SteamInstall(const SteamInstall&) = delete;
  SteamInstall& operator=(const SteamInstall&) = delete;
};

/// The row of the Steam game on A's privacy page, reached as a user does:
/// the settings, their index, the privacy page and its games and programs;
/// there a click on the game's switch stops sharing it.
void exclude_on_the_privacy_page(Side& side) {
  side.chat.click("settings");
  // The privacy page opens on the own profile, which the account menu loads.
  ASSERT_TRUE(side.until("the account menu with the own profile", seconds(15), [&] {
    return side.chat.root().profiles->preview_profile && side.chat.line_of("settings-index").has_value();
  })) << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the settings window's opening"));
  side.chat.click("settings-index");
  ASSERT_TRUE(side.until("the settings index", seconds(15), [&] {
    return side.chat.line_of("settings-section-9").has_value();
  })) << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the settings index's reveal"));
  side.chat.click("settings-section-9");
  ASSERT_TRUE(side.until("the privacy page", seconds(15), [&] {
    return side.chat.line_of("manage-activity-programs").has_value();
  })) << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the privacy page's reveal"));
  side.chat.click("manage-activity-programs");
  ASSERT_TRUE(side.until("the game's row", seconds(30), [&] {
    return side.chat.drawn_inside(k_steam_row, "#share-activity-program ");
  })) << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the list of games and programs"));
  ASSERT_NO_FATAL_FAILURE(side.click_inside(k_steam_row, "share-activity-program"));
  ASSERT_TRUE(side.until("the game switched off", seconds(15), [&] {
    return side.chat.root().shared_preferences->inspect([](const Preferences& p) {
      const auto found = p.desktop_activity_exclusions.programs.find(std::string(k_steam_row));
      return found != p.desktop_activity_exclusions.programs.end() && !found->second.share;
    });
  })) << side.chat.dump();
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "a1e-privacy-steam-game-off.png");
}

/// What the desktop shows of Steam, for a failure's message.
std::string steam_state(Side& side) {
  std::ostringstream out;
  const auto account = platform::activity::system_desktop_probe().active_steam_account();
  out << "Steam account " << (account ? std::to_string(*account) : "none");
  const std::shared_ptr<activity::SharedCatalog> shared = side.chat.root().activity.catalog;
  if (shared) {
    const std::lock_guard lock(shared->mutex);
    out << ", catalog entries " << shared->catalog.entries().size();
    const auto detected = platform::activity::detect_current_program(
        shared->catalog, activity::activity_choices(Exclusions{}), *shared->probe);
    out << ", detected " << (detected ? detected->name + " app " + std::to_string(detected->identity.steam_app) : "nothing");
  }
  return out.str();
}

/// A with the Steam game running: unconfirmed, confirmed, unconfirmed,
/// confirmed again, then switched off on the privacy page.
void play_on_steam(Side& side) {
  auto client = client_core::HttpClient::create({.extra_root_pem = read_file(env_or_empty("VESKA_ACTIVITY_STEAM_CA"))});
  ASSERT_TRUE(client.has_value());
  const SteamInstall steam(env_or_empty("HOME"));
  ASSERT_GT(steam.client, 0);
  // The catalog of this system (the home's Steam library), with the Steam
  // check asking the run's community host.
  side.chat.app->update_entity(*side.chat.view, [&](ChatPreview& v, ViewContext&) {
    auto shared = std::make_shared<activity::SharedCatalog>();
    shared->steam = activity::SteamCheck{std::move(*client), env_or_empty("VESKA_ACTIVITY_STEAM")};
    v.activity.catalog = std::move(shared);
  });
  std::optional<Game> game;
  game.emplace(steam.game_folder, "dota2");
  ASSERT_GT(game->pid, 0);
  const auto state = [&]() -> const activity::ActivityState& { return side.chat.root().activity; };
  const std::uint64_t applied = state().results_applied;
  // Two whole requests see the game running; the profile shows no game.
  ASSERT_TRUE(side.until("two requests with the Steam game running", seconds(30),
                         [&] { return state().results_applied >= applied + 2; }));
  ASSERT_FALSE(state().current) << state().current->name << " shared while the profile shows no game";
  const fs::path in_game = side.meeting / std::string(k_in_game);
  write_file(in_game, "");
  side.mark("steam-shown", now_text());
  ASSERT_TRUE(side.until("the Steam game confirmed", seconds(30), [&] {
    return state().current && state().current->name == k_steam_game;
  })) << steam_state(side);
  ASSERT_TRUE(side.met("b", "steam-seen"));
  fs::remove(in_game);
  side.mark("steam-hidden", now_text());
  ASSERT_TRUE(side.until("the Steam game no longer confirmed", seconds(30), [&] { return !state().current; }));
  ASSERT_TRUE(side.met("b", "steam-gone"));
  write_file(in_game, "");
  ASSERT_TRUE(side.until("the Steam game confirmed again", seconds(30), [&] {
    return state().current && state().current->name == k_steam_game;
  }));
  side.mark("steam-again");
  ASSERT_TRUE(side.met("b", "steam-seen-again"));
  ASSERT_NO_FATAL_FAILURE(exclude_on_the_privacy_page(side));
  side.mark("excluded", now_text());
  // The profile still shows the game; the choice alone keeps it unshared.
  const std::uint64_t excluded_at = state().results_applied;
  ASSERT_TRUE(side.until("a request under the choice", seconds(30), [&] {
    return state().results_applied > excluded_at && !state().in_flight;
  }));
  EXPECT_FALSE(state().current) << "the switched-off game is still shared";
  ASSERT_TRUE(side.met("b", "excluded-gone"));
}

void run_player(Side& side) {
  // As the program's start does, the detection learns the desktop's windows.
  shell::install_activity_window_source();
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
  ASSERT_NO_FATAL_FAILURE(play_on_steam(side));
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

  // The Steam game: none while A's profile shows no game.
  ASSERT_TRUE(side.met_with_no_game_shown("a", "steam-shown", seconds(60)));
  const auto steam_shown = side.header_names(k_steam_game, "a-steam-shown");
  ASSERT_TRUE(steam_shown) << side.chat.dump();
  std::printf("B's header named A's Steam game %lld ms after its profile showed it\n",
              static_cast<long long>(steam_shown->count()));
  EXPECT_LE(*steam_shown, milliseconds(9000));
  desktop::testing::save_x11_screenshot(side.chat.display, DefaultRootWindow(side.chat.display),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "a1e-two-clients-steam.png");
  side.mark("steam-seen");
  ASSERT_TRUE(side.met("a", "steam-hidden"));
  ASSERT_NO_FATAL_FAILURE(side.expect_the_game_gone("a-steam-hidden", "its profile stopped showing it"));
  side.mark("steam-gone");
  ASSERT_TRUE(side.met("a", "steam-again"));
  ASSERT_TRUE(side.until("A's Steam game again", seconds(30), [&] {
    return side.header_line().find("Играет в " + std::string(k_steam_game)) != std::string::npos;
  })) << side.chat.dump();
  side.mark("steam-seen-again");
  // Switched off on A's privacy page.
  ASSERT_TRUE(side.met("a", "excluded", seconds(90)));
  ASSERT_NO_FATAL_FAILURE(side.expect_the_game_gone("a-excluded", "A switched it off"));
  side.mark("excluded-gone");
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
/// The Steam community host of the run: the mini-profile of the account
/// signed in at A's Steam shows it in the Steam game while the marker file
/// is there, and online in no game otherwise.
class SteamCommunity {
 public:
  explicit SteamCommunity(fs::path in_game) {
    m_server->handle_unrouted([in_game = std::move(in_game)](const veska::testing::RecordedRequest& request,
                                                             veska::testing::PendingAnswer answer) {
      if (request.method != "GET" || request.target != "/miniprofile/" + std::to_string(k_steam_account) + "/") {
        answer.answer({.status = 404});
        return;
      }
      answer.answer({.chunks = {page(fs::exists(in_game))}});
    });
  }
  [[nodiscard]] LoopbackServer& server() const { return *m_server; }

 private:
  static std::string page(bool in_game) {
    std::string text = R"(<div class="miniprofile_container"><div class="player_content"> <span class="persona )";
    text += in_game ? "in-game" : "online";
    text += R"(">Алексей</span></div>)"
            "\n  </div>\n";
    if (in_game) {
      text += R"(<div class="miniprofile_gamesection"><img class="game_logo" src="https://cdn.akamai.steamstatic.com/steam/apps/)" +
              std::to_string(k_steam_app) + R"(/logo.jpg"><span class="game_name">)" + std::string(k_steam_game) +
              "</span></div>";
    }
    return text + "</div>";
  }

  std::unique_ptr<LoopbackServer> m_server = LoopbackServer::start(LoopbackServer::Tls::On).value();
};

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

Child spawn_activity_side(const std::string& role, const fs::path& meeting, const KitServer& kit,
                          const SteamCommunity& steam) {
  std::vector<std::string> environment = side_environment("VESKA_ACTIVITY", role, meeting, kit.server.get());
  const fs::path ca = meeting / ("steam-ca-" + role + ".pem");
  write_file(ca, steam.server().ca_pem());
  environment.push_back("VESKA_ACTIVITY_STEAM=localhost:" + std::to_string(steam.server().port()));
  environment.push_back("VESKA_ACTIVITY_STEAM_CA=" + ca.string());
  // Each side in its own runtime and home folder (those of a private sound
  // daemon), as two users' programs are.
  return spawn_side({.role = role,
                     .meeting = meeting,
                     .wrappers = {VESKA_PRIVATE_PULSE},
                     .test_case = "TwoClientActivityOnX11.DISABLED_OneSide",
                     .environment = std::move(environment)});
}

TEST(TwoClientActivityOnX11, BSeesTheGameAPlays) {
  KitServer kit_a(k_account_a, "alexey", k_account_b, "boris", "Борис");
  KitServer kit_b(k_account_b, "boris", k_account_a, "alexey", "Алексей Петров");
  kit_a.chats.set_profile({.username = "alexey", .first_name = "Алексей", .last_name = "Петров"});
  const ActivityRelay relay({{kit_a.server.get(), k_account_a}, {kit_b.server.get(), k_account_b}});
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  const Meeting folder("veska-two-activity");
  ASSERT_FALSE(folder.path.empty());
  const SteamCommunity steam(folder.path / std::string(k_in_game));
  Child a = spawn_activity_side("a", folder.path, kit_a, steam);
  Child b = spawn_activity_side("b", folder.path, kit_b, steam);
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
  EXPECT_GE(steam.server().hits("GET", "/miniprofile/" + std::to_string(k_steam_account) + "/"), 4u)
      << "A asked the mini-profile before each publish of its Steam game";
  steam.server().stop();
  kit_a.server->stop();
  kit_b.server->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
