/*
 * Checks which role the desktop process takes from its arguments and what it does, in which order,
 * in that role. run_desktop_process reaches the outside world through functions held in a
 * DesktopProcess, so tests swap them for recorders and look at which ones ran and with what.
 * InstalledStart puts a loopback update server and a temporary installed tree behind those
 * functions while still running inside the test process. RealInstall starts built programs as
 * children and judges them by their output and exit status. Those children take their settings
 * from the environment, so the variables have to be set before a child is started.
 */
#include "veska/desktop/startup.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_captured.hpp"
#include "update_signing.hpp"
#include "update_support.hpp"
#include "veska/desktop/update_texts.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::desktop {
namespace {

using launcher::native_text;
using launcher::NativeArguments;
using updates::testing::InstalledTree;
using updates::testing::TempFolder;

// Converts UTF-8 literals to the platform's native argument text, so one table serves both as
// input and as expected value on each platform. An empty list gives a start without arguments.
NativeArguments args(std::initializer_list<std::string_view> list) {
  NativeArguments out;
  for (const auto item : list) out.push_back(native_text(item));
  return out;
}

// The rows fix an order of precedence. "--hardware" wins wherever it stands, even behind the
// restart flag and its id. The restart flag counts in first place and nowhere else, and there it
// decides the role even when the id is absent. "--veska-installed" counts at any position. So for
// x, restart flag, 42, "--veska-installed" the restart flag at index 1 is passed over and the
// result is Installed. Another letter case or an "=1" suffix makes it a different argument.
TEST(ClassifyCommandLine, PicksTheRoleFromWholeExactArguments) {
  struct Case {
    NativeArguments arguments;
    ProcessRole role;
  };
  const Case cases[] = {
      {args({}), ProcessRole::Plain},
      {args({"--hardware"}), ProcessRole::HardwareProbe},
      {args({"--veska-installed", "--hardware"}), ProcessRole::HardwareProbe},
      {args({"--veska-restart-after-exit", "42", "--hardware"}), ProcessRole::HardwareProbe},
      {args({"--veska-restart-after-exit", "42", "A"}), ProcessRole::RestartHelper},
      {args({"--veska-restart-after-exit"}), ProcessRole::RestartHelper},
      {args({"x", "--veska-restart-after-exit", "42"}), ProcessRole::Plain},
      {args({"x", "--veska-restart-after-exit", "42", "--veska-installed"}), ProcessRole::Installed},
      {args({"--autostart", "--veska-installed"}), ProcessRole::Installed},
      {args({"--VESKA-INSTALLED"}), ProcessRole::Plain},
      {args({"--veska-installed=1"}), ProcessRole::Plain},
      {args({"--autostart", "--veska-updated"}), ProcessRole::Plain},
  };
  // The streamed argument count is a rough pointer to the failing row, as several rows share a
  // count.
  for (const auto& c : cases) EXPECT_EQ(classify_command_line(c.arguments), c.role) << c.arguments.size();
}

// 4294967295 is 2^32 - 1, the largest id that fits; 4294967296 must give no id instead of wrapping
// round to 0. A plus needs digits after it, spaces are not trimmed on either side, and a lone 0xFF
// byte, which is not valid UTF-8, is refused like any other non-digit.
TEST(ParseProcessId, AcceptsUnsigned32BitDecimalWithAnOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<launcher::ProcessId> id;
  };
  const Case cases[] = {
      {"42", 42U},       {"+42", 42U},         {"4294967295", 4294967295U}, {"0", 0U},
      {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"4a", std::nullopt}, {" 42", std::nullopt}, {"42 ", std::nullopt}, {"\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_process_id(native_text(c.text)), c.id) << c.text;
}

TEST(ReadInstalledArguments, DropsOnlyTheLauncherFlagsAndKeepsAutostartInOrder) {
  // Six arguments go in and three come out. "--autostart" is read into a field and also forwarded,
  // because a process started later with the forwarded list has to know that it is still a logon
  // start. "x y" must stay a single argument with its space.
  const auto read = read_installed_arguments(
      args({"--veska-installed", "--autostart", "x y", "--install-updates", "--veska-updated", "--system-titlebar"}));
  EXPECT_TRUE(read.autostart);
  EXPECT_TRUE(read.updated);
  EXPECT_EQ(read.forwarded, args({"--autostart", "x y", "--system-titlebar"}));
}

TEST(RunDesktopProcess, APlainStartTakesTheLockAskingARunningCopyToShowItselfAndHandsTheGuardOn) {
  // Both outcomes of the lock run through the same hooks, so the expectations can be written in
  // terms of another_copy_runs.
  for (const bool another_copy_runs : {false, true}) {
    DesktopProcess process;
    // Stays empty if the lock is never requested, which keeps that case apart from a request with
    // SignalRunning::No.
    std::optional<platform::SignalRunning> signalled;
    bool launched = false;
    bool guard_handed_on = false;
    process.install_private_data_protection = [] {};
    process.run_hardware_probe = [] {};
    process.acquire_single_instance = [&](platform::SignalRunning signal, std::optional<std::size_t>)
        -> std::expected<std::optional<platform::SingleInstanceGuard>, std::error_code> {
      signalled = signal;
      // A successful result with an empty optional means that another copy holds the lock. It is
      // not an error, and the start has to end without an interface.
      if (another_copy_runs) return std::optional<platform::SingleInstanceGuard>();
      // A guard that holds nothing stands for a lock that was won, without touching the real lock
      // of the machine running the test.
      return std::optional<platform::SingleInstanceGuard>(platform::SingleInstanceGuard::holding_nothing());
    };
    process.launch_desktop_app = [&](std::optional<StartupState> state, platform::SingleInstanceGuard* guard) {
      launched = true;
      // A plain start has no StartupState, but it must still pass the guard on: the interface has
      // to keep the lock for as long as it runs.
      guard_handed_on = guard != nullptr && !state;
    };
    ::testing::internal::CaptureStderr();
    // No "--autostart" among the arguments, so this counts as a start by the user and a running
    // copy is asked to show itself.
    run_desktop_process(args({"--system-titlebar"}), process);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(signalled, platform::SignalRunning::Yes);
    EXPECT_EQ(launched, !another_copy_runs);
    EXPECT_EQ(guard_handed_on, !another_copy_runs);
    // The second copy says why no window of its own opens.
    EXPECT_EQ(printed, another_copy_runs ? "Veska: программа уже запущена, её окно выведено на экран\n" : "");
  }
}

// The index is the argument that follows the flag, wherever the flag stands, and the largest
// accepted value is 999. The twenty-digit row is beyond 64 bits (2^64 is about 1.8 * 10^19) and
// must be refused, not wrapped into a small index. Unlike a process id, the index may not carry a
// plus.
TEST(DockActionArgument, ATaskOfTheJumpListNamesItsIndexInDecimal) {
  const struct {
    NativeArguments arguments;
    std::optional<std::size_t> index;
  } cases[] = {
      {args({"--dock-action", "2"}), 2U},
      {args({"--system-titlebar", "--dock-action", "0"}), 0U},
      {args({"--dock-action", "999"}), 999U},
      {args({"--dock-action", "1000"}), std::nullopt},
      {args({"--dock-action", "99999999999999999999"}), std::nullopt},
      {args({"--dock-action", "+2"}), std::nullopt},
      {args({"--dock-action", "-1"}), std::nullopt},
      {args({"--dock-action", " 2"}), std::nullopt},
      {args({"--dock-action", "2a"}), std::nullopt},
      {args({"--dock-action", ""}), std::nullopt},
      {args({"--dock-action"}), std::nullopt},
      {args({"--dock-action=2"}), std::nullopt},
      {args({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_action_argument(c.arguments), c.index);
}

TEST(RunDesktopProcess, AStartFromAJumpListTaskHandsItsIndexToTheRunningCopy) {
  const struct {
    NativeArguments arguments;
    std::optional<std::size_t> handed;
  } cases[] = {
      {args({"--dock-action", "2"}), 2U},
      {args({"--veska-installed", "--dock-action", "1"}), 1U},
      {args({}), std::nullopt},
  };
  for (const auto& c : cases) {
    DesktopProcess process;
    // The outer optional tells whether the lock was requested at all, the inner one which index
    // went with the request.
    std::optional<std::optional<std::size_t>> handed;
    process.install_private_data_protection = [] {};
    // Detection fails on purpose. The row with "--veska-installed" thus falls back to a plain
    // start, and the index has to survive that detour as well.
    process.detect_layout = [](NativeArguments) -> std::expected<updates::InstalledLayout, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    process.acquire_single_instance = [&](platform::SignalRunning, std::optional<std::size_t> dock_action)
        -> std::expected<std::optional<platform::SingleInstanceGuard>, std::error_code> {
      // The index travels with the lock request because the request is what reaches the running
      // copy; this process ends right after it.
      handed = dock_action;
      return std::optional<platform::SingleInstanceGuard>();
    };
    process.launch_desktop_app = [](std::optional<StartupState>, platform::SingleInstanceGuard*) {};
    ::testing::internal::CaptureStderr();
    run_desktop_process(c.arguments, process);
    (void)::testing::internal::GetCapturedStderr();
    // The expected value is wrapped once more so that the row without an index means "requested,
    // with no index". A lock that was never requested would leave the outer optional empty and
    // fail here.
    EXPECT_EQ(handed, std::optional<std::optional<std::size_t>>(c.handed));
  }
}

// Each recorded hook appends its word to one string, so a single comparison proves the order, that
// nothing ran twice and that no other recorded hook ran. For "--hardware" the result is "probe "
// alone: neither the protection nor the interface is touched.
TEST(RunDesktopProcess, TheProtectionIsInstalledBeforeAnInterfaceStartsAndOnlyThen) {
  const struct {
    NativeArguments arguments;
    const char* expected;
  } cases[] = {
      {args({}), "protection interface "},
      {args({"--hardware"}), "probe "},
  };
  for (const auto& c : cases) {
    std::string order;
    DesktopProcess process;
    process.install_private_data_protection = [&] { order += "protection "; };
    process.launch_desktop_app = [&](std::optional<StartupState>, platform::SingleInstanceGuard*) { order += "interface "; };
    // The lock is granted without leaving a word in the string, so its place in the order is not
    // checked here.
    process.acquire_single_instance = [](platform::SignalRunning, std::optional<std::size_t>)
        -> std::expected<std::optional<platform::SingleInstanceGuard>, std::error_code> {
      return std::optional<platform::SingleInstanceGuard>(platform::SingleInstanceGuard::holding_nothing());
    };
    process.run_hardware_probe = [&] { order += "probe "; };
    run_desktop_process(c.arguments, process);
    EXPECT_EQ(order, c.expected);
  }
}

// The installed start in this process, with the layout, the lock and the
// interface replaced; the feed and the installer come from a loopback server.
struct InstalledStart {
  InstalledTree tree;
  // value() throws if the server does not start, which fails the test at once instead of letting
  // every later request fail.
  std::unique_ptr<veska::testing::LoopbackServer> server =
      veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::On).value();
  // The feed is signed with this key and its public half goes into the update settings. A
  // signature made with another key must therefore be refused.
  updates::testing::SigningKey key;
  TempFolder temp;
  // The hooks installed below capture this, so the fixture must stay at the address where it was
  // built. The unique_ptr member and the declared destructor leave it with neither copy nor move.
  DesktopProcess process;
  // Three states: empty when no interface was started, holding an empty state for a plain start,
  // and holding a StartupState for an installed start. Tests must check the outer level before
  // they look at the inner one.
  std::optional<std::optional<StartupState>> launched;
  std::optional<platform::SignalRunning> signalled;
  bool another_copy_runs = false;

  explicit InstalledStart(std::string_view current) : tree(current) {
    process.update_settings.origin = server->base_url();
    process.update_settings.public_key_text = key.public_key_text();
    // The loopback server speaks TLS with a certificate from its own authority, so the update
    // client needs that root to accept the connection.
    process.update_settings.extra_root_pem = server->ca_pem();
    process.update_settings.temp_root = temp.path();
    process.launch_desktop_app = [this](std::optional<StartupState> state, platform::SingleInstanceGuard*) {
      // emplace fills the outer optional even when the state is empty, so a plain start still
      // counts as launched.
      launched.emplace(std::move(state));
    };
    process.run_hardware_probe = [] { FAIL() << "no probe here"; };
    process.install_private_data_protection = [] {};
    process.detect_layout = [this](NativeArguments forwarded) {
      // Detection is pointed at the program inside the temporary tree, because the running
      // executable is the test itself and not an installed copy.
      return updates::InstalledLayout::detect_at(tree.exe, std::move(forwarded));
    };
    process.acquire_single_instance = [this](platform::SignalRunning signal, std::optional<std::size_t>)
        -> std::expected<std::optional<platform::SingleInstanceGuard>, std::error_code> {
      signalled = signal;
      if (another_copy_runs) return std::optional<platform::SingleInstanceGuard>();
      return std::optional<platform::SingleInstanceGuard>(platform::SingleInstanceGuard::holding_nothing());
    };
  }

  /// A signed feed offering 0.4.16, whose installer is the fake program
  /// signed by `signer`; the fake installer then writes 0.4.16 into current.
  void offer_release(const updates::testing::SigningKey& signer) {
    // The size and the signature in the feed are both computed from this string, which is also
    // what the server sends, so the three agree by construction.
    const std::string installer = updates::testing::read_file(VESKA_TEST_FAKE_PROGRAM);
    // Two signatures are involved. The one over the installer comes from signer, while the feed as
    // a whole is signed with the fixture's key below. With a foreign signer the feed is still
    // accepted and the installer alone is rejected.
    const std::string feed = updates::testing::appcast(process.update_settings.origin, "0.4.16",
                                                       std::to_string(installer.size()), signer.sign_base64(installer));
    server->route("GET", "/download/windows/appcast.xml", {.chunks = {feed}});
    server->route("GET", "/download/windows/appcast.xml.ed25519", {.chunks = {key.sign_base64(feed)}});
    server->route("GET", "/download/windows/x64/0.4.16/VeskaSetup.exe", {.chunks = {installer}});
    // The installer runs as a child process, so what it should write is handed over in its
    // environment.
    launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", (tree.root.path() / "current").string());
    launcher::testing::set_environment("VESKA_FAKE_WRITE_TEXT", "0.4.16\n");
  }
  // The environment belongs to the whole test process. A path left behind would reach fake
  // programs started by later tests.
  ~InstalledStart() { launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", ""); }

  void run(const NativeArguments& arguments) { run_desktop_process(arguments, process); }
  [[nodiscard]] std::size_t feed_requests() const { return server->hits("GET", "/download/windows/appcast.xml"); }
};

TEST(InstalledStart, ALauncherStartTakesTheLockAndShowsTheStartupUpdate) {
  // The program in the tree counts as 0.4.15, so this value of current gives it no newer version
  // to hand over to.
  InstalledStart start("0.4.15\n");
  start.run(args({"--veska-installed", "--install-updates", "x y"}));
  // Both levels are checked before the double dereference; ASSERT ends the test where EXPECT would
  // go on to read an empty optional.
  ASSERT_TRUE(start.launched && start.launched->has_value());
  const StartupState& state = **start.launched;
  EXPECT_TRUE(state.show_startup_update);
  EXPECT_FALSE(state.autostart);
  EXPECT_FALSE(state.message);
  EXPECT_FALSE(state.pending_release);
  EXPECT_NE(state.update_runtime, nullptr);
  EXPECT_NE(state.single_instance, nullptr);
  EXPECT_EQ(state.layout.forwarded_args, args({"x y"}));
  EXPECT_EQ(start.signalled, platform::SignalRunning::Yes);
  // A start by the user does not wait for the network: the interface is launched before anything
  // has been requested from the feed.
  EXPECT_EQ(start.feed_requests(), 0U);
}

// current names 0.4.16 while the running copy is 0.4.15, which on its own calls for a hand-over.
// "--veska-updated" switches that off along with the update check; otherwise a copy that comes up
// after an update could keep restarting itself.
TEST(InstalledStart, AfterAnUpdateNeitherChecksNorHandsOverNorShowsTheStartupUpdate) {
  InstalledStart start("0.4.16\n");
  start.run(args({"--veska-installed", "--veska-updated", "--autostart"}));
  ASSERT_TRUE(start.launched && start.launched->has_value());
  EXPECT_FALSE((*start.launched)->show_startup_update);
  EXPECT_TRUE((*start.launched)->autostart);
  EXPECT_EQ(start.feed_requests(), 0U);
}

TEST(InstalledStart, ALogonStartWhileACopyRunsEndsWithoutAskingItToShow) {
  InstalledStart start("0.4.15\n");
  start.another_copy_runs = true;
  start.server->route("GET", "/download/windows/appcast.xml", {.chunks = {"<rss/>"}});
  // The signature covers another text than the feed, so the check ends without a release and the
  // start goes on to the lock.
  start.server->route("GET", "/download/windows/appcast.xml.ed25519", {.chunks = {start.key.sign_base64("other")}});
  ::testing::internal::CaptureStderr();
  start.run(args({"--veska-installed", "--autostart"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a logon start shows nothing and says nothing";
  EXPECT_FALSE(start.launched);
  EXPECT_EQ(start.signalled, platform::SignalRunning::No);
  // The silent check comes before the lock, so a second logon start may fetch the feed.
  EXPECT_EQ(start.feed_requests(), 1U);
}

// Same version in current as in the test of a start after an update, but without
// "--veska-updated", so here the hand-over does happen, and it comes before the update check.
TEST(InstalledStart, HandsOverToANewerInstalledVersionWithoutCheckingOrOpeningAnything) {
  InstalledStart start("0.4.16\n");
  start.run(args({"--veska-installed", "--autostart"}));
  EXPECT_FALSE(start.launched);
  EXPECT_EQ(start.feed_requests(), 0U);
}

TEST(InstalledStart, OutsideAnInstalledLayoutItIsAPlainStart) {
  InstalledStart start("0.4.15\n");
  start.process.detect_layout = [](NativeArguments) -> std::expected<updates::InstalledLayout, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  };
  start.run(args({"--veska-installed", "--autostart"}));
  ASSERT_TRUE(start.launched);
  // Launched, but with an empty state: the interface sees a plain start even though the installed
  // flag was given.
  EXPECT_FALSE(start.launched->has_value());
  // The single instance all the same, quietly for a logon start.
  EXPECT_EQ(start.signalled, platform::SignalRunning::No);
}

TEST(InstalledStart, ALogonStartInstallsASignedReleaseAndRestartsInsteadOfOpening) {
  InstalledStart start("0.4.15\n");
  start.offer_release(start.key);
  start.run(args({"--veska-installed", "--autostart"}));
  // The installed release takes over through a restart, so opening an interface in the old copy
  // would put two versions side by side.
  EXPECT_FALSE(start.launched);
  // current held 0.4.15 before, so the new text proves that the installer really ran.
  EXPECT_EQ(updates::testing::read_file(start.tree.root.path() / "current"), "0.4.16\n");
  // The download went below temp_root, and nothing of it may stay there after the installation.
  EXPECT_TRUE(updates::testing::is_empty_folder(start.temp.path()));
}

TEST(InstalledStart, ALogonStartWithAWronglySignedInstallerOpensWithTheMessageAndTheRelease) {
  InstalledStart start("0.4.15\n");
  const updates::testing::SigningKey other;
  // The feed is still signed with the fixture's key, so the release is believed and downloaded,
  // and the failure comes at the installer's own signature.
  start.offer_release(other);
  start.run(args({"--veska-installed", "--autostart"}));
  ASSERT_TRUE(start.launched && start.launched->has_value());
  const StartupState& state = **start.launched;
  EXPECT_EQ(state.message, update_texts().signature_error);
  // The release is kept beside the message, so the interface knows which version the failed
  // installation was about.
  ASSERT_TRUE(state.pending_release);
  EXPECT_EQ(state.pending_release->version, "0.4.16");
  EXPECT_FALSE(state.show_startup_update);
  // The fake installer would have written 0.4.16 here. The old text shows that it was not run
  // after its signature failed.
  EXPECT_EQ(updates::testing::read_file(start.tree.root.path() / "current"), "0.4.15\n");
}

// A failed check differs from a failed installation: with a feed that cannot be verified there is
// no release to speak of, so the interface opens with neither message nor release.
TEST(InstalledStart, ALogonStartWithAnUntrustedFeedOpensSilently) {
  InstalledStart start("0.4.15\n");
  start.server->route("GET", "/download/windows/appcast.xml", {.chunks = {"<rss/>"}});
  start.server->route("GET", "/download/windows/appcast.xml.ed25519", {.chunks = {start.key.sign_base64("other")}});
  start.run(args({"--veska-installed", "--autostart"}));
  ASSERT_TRUE(start.launched && start.launched->has_value());
  EXPECT_FALSE((*start.launched)->message);
  EXPECT_FALSE((*start.launched)->pending_release);
}

// ---- real processes --------------------------------------------------------

// An installed copy of the real program; R/Veska is the real launcher and
// version 0.4.16 is the fake program, which prints how it was started.
struct RealInstall {
  // Becomes XDG_RUNTIME_DIR, the per-user runtime folder on Linux, so the programs under test stay
  // apart from a copy that runs in the developer's own session.
  TempFolder runtime_folder;
  InstalledTree tree;
  // The working folder of the first process. It lies outside the tree, so the folder printed by
  // the last program shows that it was passed along the whole chain.
  TempFolder elsewhere;

  explicit RealInstall(std::string_view current) : tree(current, VESKA_TEST_DESKTOP_PROGRAM) {
    launcher::testing::set_environment("XDG_RUNTIME_DIR", runtime_folder.path().string());
    // copy_file without options fails when the target exists, so the launcher's place is cleared
    // first.
    std::filesystem::remove(tree.root.path() / launcher::launcher_file_name());
    std::filesystem::copy_file(VESKA_TEST_LAUNCHER, tree.root.path() / launcher::launcher_file_name());
    const auto newer = tree.root.path() / "versions" / "0.4.16";
    std::filesystem::create_directories(newer);
    // The fake program takes the name of the desktop program, because that is what the launcher
    // starts inside a version folder.
    std::filesystem::copy_file(VESKA_TEST_FAKE_PROGRAM, newer / launcher::desktop_file_name());
  }

  // The tests count on the output containing what programs further down the chain print, even
  // after the first process has ended. EXPECT is used since ASSERT cannot return from a function
  // with a result; a failed start therefore gives an empty string and a recorded failure.
  std::string run(const NativeArguments& arguments) {
    const auto captured = launcher::testing::run_captured(tree.exe, arguments, elsewhere.path());
    EXPECT_TRUE(captured && captured->exit_code == 0);
    return captured ? captured->output : std::string();
  }
};

TEST(RealProcesses, AHandOverRestartsThroughTheHelperAndTheLauncherIntoTheNewVersion) {
  // The incoming "--veska-installed" is dropped before forwarding and put back by the launcher
  // together with "--veska-updated", which is why both lead the list and "two words" and
  // "--autostart" follow in their old order.
  RealInstall install("0.4.16\n");
  // The old copy starts the helper and ends; the helper waits for it, then
  // the launcher starts 0.4.16 with every forwarded argument whole.
  EXPECT_EQ(install.run(args({"--veska-installed", "two words", "--autostart"})),
            "cwd:" + launcher::testing::utf8_text(install.elsewhere.path()) +
                "\narg:--veska-installed\narg:--veska-updated\narg:two words\narg:--autostart\n");
}

TEST(RealProcesses, TheRestartHelperStartsNothingForABadProcessIdOrAnOlderCurrent) {
  RealInstall install("0.4.16\n");
  // "-5" is not a valid process id. The helper ends normally with status 0, which run checks, and
  // starts nothing.
  EXPECT_EQ(install.run(args({"--veska-restart-after-exit", "-5", "A"})), "");
  EXPECT_EQ(install.run(args({"--veska-restart-after-exit"})), "");
  // A process that cannot be opened has ended: the hand-over follows at once.
  EXPECT_EQ(install.run(args({"--veska-restart-after-exit", "+2147483600", "A"})),
            "cwd:" + launcher::testing::utf8_text(install.elsewhere.path()) + "\narg:--veska-installed\narg:--veska-updated\narg:A\n");
  // The same arguments as just before, with the one difference that current no longer names a
  // version newer than the helper's own, so there is nothing to restart into.
  install.tree.set_current("0.4.15\n");
  EXPECT_EQ(install.run(args({"--veska-restart-after-exit", "+2147483600", "A"})), "");
}

// The single-instance lock and the display variable are Linux's: the
// Windows build has no lock yet (it answers "unsupported") and no DISPLAY.
#if !defined(_WIN32)
TEST(RealProcesses, ASecondCopyAsksTheFirstToShowItselfUnlessItIsALogonStart) {
  RealInstall install("0.4.15\n");
  // The test process itself plays the first copy. The RealInstall above must already exist, since
  // it sets the runtime folder that the children inherit.
  auto first = platform::acquire_single_instance(platform::k_single_instance_name, platform::SignalRunning::Yes);
  ASSERT_TRUE(first && first->has_value());
  std::atomic<int> requests = 0;
  std::promise<void> shown;
  (*first)->set_show_handler([&] {
    // A promise takes a value once and throws on the second set_value, so the first request alone
    // fulfils it while the counter goes on.
    if (++requests == 1) shown.set_value();
  });
  // "--veska-updated" keeps both starts away from the update check, so no server is needed. They
  // differ in "--autostart" alone.
  EXPECT_EQ(install.run(args({"--veska-installed", "--veska-updated", "--autostart"})), "");
  EXPECT_EQ(install.run(args({"--veska-installed", "--veska-updated"})), "");
  ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Two starts and one request: the logon start did not ask.
  EXPECT_EQ(requests.load(), 1);
}

TEST(RealProcesses, APlainStartTakesTheLockAndALaterOneAsksTheFirstToShowItselfAndEnds) {
  TempFolder runtime_folder;
  TempFolder elsewhere;
  launcher::testing::set_environment("XDG_RUNTIME_DIR", runtime_folder.path().string());
  auto run = [&] {
    // This is the test build of the process start, which prints an "interface:" line where the
    // real program would open a window.
    const auto captured = launcher::testing::run_captured(VESKA_TEST_INSTALLED_START_PROGRAM, {}, elsewhere.path());
    EXPECT_TRUE(captured && captured->exit_code == 0);
    return captured ? captured->output : std::string();
  };
  {
    // The guard lives until the end of this block. Its destruction releases the lock, which the
    // last expectation depends on.
    auto first = platform::acquire_single_instance(platform::k_single_instance_name, platform::SignalRunning::Yes);
    ASSERT_TRUE(first && first->has_value());
    std::promise<void> shown;
    (*first)->set_show_handler([&, once = std::make_shared<std::once_flag>()] {
      // Guards against a second request, which would make set_value throw. The flag sits behind a
      // shared_ptr because once_flag can be neither copied nor moved, while a stored handler has
      // to be.
      std::call_once(*once, [&] { shown.set_value(); });
    });
    // The later plain start opens no interface of its own.
    EXPECT_EQ(run(), "");
    ASSERT_EQ(shown.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  // With the first copy gone the plain start is the first copy itself.
  EXPECT_EQ(run(), "interface:plain\n");
}

TEST(RealProcesses, WithoutADisplayTheProgramSaysSoAndEndsWithAFailureStatus) {
  TempFolder runtime_folder;
  TempFolder elsewhere;
  launcher::testing::set_environment("XDG_RUNTIME_DIR", runtime_folder.path().string());
  const char* display = std::getenv("DISPLAY");
  // The text is copied at once, because the pointer from getenv may become invalid when the
  // variable is removed.
  const std::string saved_display = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const auto captured = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, {}, elsewhere.path());
  // Restored before the assertion below, which may leave the test early and would otherwise take
  // DISPLAY away from later tests.
  if (display != nullptr) launcher::testing::set_environment("DISPLAY", saved_display);
  ASSERT_TRUE(captured);
  EXPECT_NE(captured->exit_code, 0);
  EXPECT_EQ(captured->output, "");
}
#endif

}  // namespace
}  // namespace veska::desktop

namespace veska::desktop {
namespace {

TEST(RealProcesses, ALogonStartInstallsASignedReleaseAndRestartsThroughTheHelperAndTheLauncherIntoIt) {
  // The old version is the test build of the process start, pointed at a
  // loopback update server; the installer is the fake program, which writes
  // 0.4.16 into current; version 0.4.16 is the fake program as well.
  auto server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::On).value();
  const updates::testing::SigningKey key;
  TempFolder files;
  RealInstall install("0.4.15\n");
  std::filesystem::remove(install.tree.exe);
  std::filesystem::copy_file(VESKA_TEST_INSTALLED_START_PROGRAM, install.tree.exe);
  // The old version runs as a separate process and cannot be given settings directly, so the root
  // certificate goes through a file and the rest through environment variables.
  updates::testing::write_file(files.path() / "ca.pem", server->ca_pem());
  launcher::testing::set_environment("VESKA_TEST_UPDATE_ORIGIN", server->base_url());
  launcher::testing::set_environment("VESKA_TEST_UPDATE_KEY", key.public_key_text());
  launcher::testing::set_environment("VESKA_TEST_UPDATE_CA_FILE", (files.path() / "ca.pem").string());
  launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", (install.tree.root.path() / "current").string());
  launcher::testing::set_environment("VESKA_FAKE_WRITE_TEXT", "0.4.16\n");

  const std::string installer = updates::testing::read_file(VESKA_TEST_FAKE_PROGRAM);
  const std::string feed =
      updates::testing::appcast(server->base_url(), "0.4.16", std::to_string(installer.size()), key.sign_base64(installer));
  server->route("GET", "/download/windows/appcast.xml", {.chunks = {feed}});
  server->route("GET", "/download/windows/appcast.xml.ed25519", {.chunks = {key.sign_base64(feed)}});
  server->route("GET", "/download/windows/x64/0.4.16/VeskaSetup.exe", {.chunks = {installer}});

  // Several processes are covered by this one call: the old version, the installer, the restart
  // helper, the launcher and the new version.
  const std::string output = install.run(args({"--veska-installed", "--autostart", "two words"}));
  launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", "");

  // The installer ran silently in its own folder, then the new version came
  // up through the helper and the launcher, still as a logon start.
  EXPECT_NE(output.find("arg:/S\n"), std::string::npos) << output;
  const std::string restarted = "cwd:" + launcher::testing::utf8_text(install.elsewhere.path()) +
                                "\narg:--veska-installed\narg:--veska-updated\narg:--autostart\narg:two words\n";
  // The installer prints its own lines first, so the restart has to be the end of the output, not
  // all of it.
  EXPECT_TRUE(output.ends_with(restarted)) << output;
  // The old version would print such a line if it opened its interface before or instead of
  // restarting.
  EXPECT_EQ(output.find("interface:"), std::string::npos) << output;
  EXPECT_EQ(updates::testing::read_file(install.tree.root.path() / "current"), "0.4.16\n");
  // One download in total: the new version comes up with "--veska-updated" and does not fetch the
  // release again.
  EXPECT_EQ(server->hits("GET", "/download/windows/x64/0.4.16/VeskaSetup.exe"), 1U);
}

}  // namespace
}  // namespace veska::desktop
