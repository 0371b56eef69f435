/*
 * Builds a small fake /proc tree in a temporary folder and checks what a DesktopProbe made over it
 * reports. The fixture writes the stat, cmdline and exe entries, and each call of probe() makes a
 * new probe over the same folder, so a test changes files or the window source and simply asks
 * again. Process lists, single queries, icons and the Steam account are all driven this way. The
 * last test asks the real system probe instead, about the test's own process and its parent.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "veska/platform/activity/probes.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform::activity {
namespace {

class ProcTree : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = testing::make_temp_folder("veska-proc-");
    // btime is the boot time in Unix seconds. Start ticks count from boot, so the start time
    // expected for pid 10 builds on 1700000000.
    write("proc/stat", "cpu 1 2 3\nbtime 1700000000\nprocesses 5\n");
    // The literal is in two pieces because E is a hex digit: joined up, the escape would read as
    // \x7fE instead of \x7f.
    write_exe("bin/game", "\x7f" "ELF");
    write_exe("bin/wine64-preloader", "\x7f" "ELF");
  }
  void TearDown() override { std::filesystem::remove_all(m_root); }

  void write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path path = m_root / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the caller goes on. An existing file is replaced whole, which lets a test rewrite it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void write_exe(const std::filesystem::path& relative, std::string_view bytes) const {
    write(relative, bytes);
    std::filesystem::permissions(m_root / relative, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  }
  // One process: its executable link, owner (its folder's), start ticks and
  // command line.
  void process(std::uint32_t pid, const std::filesystem::path& exe, unsigned long uid, std::string_view name,
               std::string_view start_ticks, std::string_view cmdline = {}, std::uint32_t parent = 0) const {
    const std::filesystem::path folder = std::filesystem::path("proc") / std::to_string(pid);
    std::string stat = std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(parent);
    // Fields 5 to 21 are filler, which puts the start ticks at field 22, their place in the
    // kernel's stat format. Pid, name, state and parent are fields 1 to 4.
    for (int field = 5; field < 22; ++field) stat += " 0";
    stat += " " + std::string(start_ticks) + " 0 0\n";
    write(folder / "stat", stat);
    write(folder / "cmdline", cmdline);
    // The link may point at nothing, as it does for pid 14 in the first test, since creating it
    // needs no target.
    std::filesystem::create_directory_symlink(exe, m_root / folder / "exe");
    if (uid == ::geteuid()) return;
    // Only root may give a folder to another user; for anyone else the
    // other user's process is simply not there, which lists it no more.
    if (::chown((m_root / folder).c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) {
      std::filesystem::remove_all(m_root / folder);
    }
  }
  // own_pid says which process counts as the messenger itself. Without a window source the option
  // stays unset, and the probe has only the proc folder and the Steam folder to go by.
  std::unique_ptr<DesktopProbe> probe(std::uint32_t own_pid = 1,
                                      std::shared_ptr<const WindowSource> windows = nullptr) const {
    ProcProbeOptions options{m_root / "proc", own_pid, m_root / "steam"};
    if (windows) options.windows = [windows] { return windows; };
    return make_proc_probe(std::move(options));
  }

  std::filesystem::path m_root;
};

TEST_F(ProcTree, ListsTheUsersEligibleProcesses) {
  const unsigned long me = ::geteuid();
  process(1, m_root / "bin/game", me, "own", "100");
  // The name contains brackets and is over 4096 bytes long. The later fields are found only by
  // searching for the last closing bracket, and a single 4 KiB read would end before the start
  // ticks.
  process(10, m_root / "bin/game", me, std::string(4096, '\x01') + ") (x", "250");
  process(11, m_root / "bin/game", me + 1, "other user", "100");
  // Arguments in cmdline end with NUL, so the length is explicit: a view of the bare literal would
  // stop at the first one. Here 17 + 21 + 5 bytes make 43. The program comes from the .EXE
  // argument, not the exe link; pid 13 has no such argument and is left out.
  process(12, m_root / "bin/wine64-preloader", me, "wine", "100",
          std::string_view("wine64-preloader\0Z:\\games\\Foo\\Foo.EXE\0-arg\0", 43));
  process(13, m_root / "bin/wine64-preloader", me, "wine", "100", std::string_view("wine64\0--help\0", 14));
  process(14, m_root / "bin/missing", me, "gone", "100");
  // These ticks do not fit in 64 bits. The process is listed all the same, and only its start time
  // stays empty.
  process(15, m_root / "bin/game", me, "huge", "99999999999999999999999");
  write("proc/self/stat", "not a pid");

  const DesktopSnapshot snapshot = probe()->take_desktop_snapshot({});
  std::vector<std::uint32_t> pids;
  for (const RunningProcess& p : snapshot.processes) pids.push_back(p.pid);
  std::ranges::sort(pids);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{10, 12, 15}));
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const auto p10 = probe()->query_process_in_own_session(10);
  ASSERT_TRUE(p10);
  EXPECT_EQ(p10->image_path, m_root / "bin/game");
  // File times count units of 100 ns, 10,000,000 to the second. With 100 ticks a second, 250 ticks
  // are 2.5 seconds after boot, or 25,000,000 units. Dividing last keeps the half second.
  EXPECT_EQ(p10->started_at, k_unix_epoch_file_time + (1'700'000'000ll * ticks + 250) * 10'000'000ll / ticks);
  const auto p12 = probe()->query_process_in_own_session(12);
  ASSERT_TRUE(p12);
  // Wine's Z: drive stands for the root folder, so the drive goes and the backslashes become
  // slashes, while the letter case is kept.
  EXPECT_EQ(p12->image_path, std::filesystem::path("/games/Foo/Foo.EXE"));
  EXPECT_EQ(probe()->query_process_in_own_session(15)->started_at, std::nullopt);
  EXPECT_EQ(probe()->query_process_in_own_session(1), std::nullopt);
  EXPECT_EQ(probe()->query_process_in_own_session(0), std::nullopt);
  EXPECT_EQ(probe()->query_process_in_own_session(99), std::nullopt);
}

// The messenger's own helpers (its file dialog's program, started by it)
// are part of it: never listed, never the foreground program, while what
// they start in turn and the user's other programs are.
TEST_F(ProcTree, TheMessengersOwnHelpersAreNeverReported) {
  const unsigned long me = ::geteuid();
  write_exe("bin/zenity", "\x7f" "ELF");
  process(1, m_root / "bin/game", me, "own", "100");
  process(30, m_root / "bin/zenity", me, "zenity", "200", {}, 1);
  process(31, m_root / "bin/game", me, "started by the helper", "210", {}, 30);
  process(32, m_root / "bin/game", me, "the user's", "220", {}, 5);
  auto windows = std::make_shared<WindowSource>();
  // The foreground pid comes first, then the pids that have windows. The helper is in front here,
  // so an empty foreground can only mean that it was refused.
  windows->list = [] { return WindowListing{30, {30, 31, 32}}; };
  const DesktopSnapshot snapshot = probe(1, windows)->take_desktop_snapshot({});
  std::vector<std::uint32_t> pids;
  for (const RunningProcess& p : snapshot.processes) pids.push_back(p.pid);
  std::ranges::sort(pids);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{31, 32}));
  EXPECT_FALSE(snapshot.foreground.has_value()) << "the helper's window is the messenger's";
  EXPECT_EQ(probe(1)->query_process_in_own_session(30), std::nullopt);
  EXPECT_TRUE(probe(1)->query_process_in_own_session(31).has_value());
  // Seen from another process, the helper is a program like any other.
  EXPECT_TRUE(probe(2)->query_process_in_own_session(30).has_value());
}

TEST_F(ProcTree, SteamAccountNeedsTheRunningClient) {
  const unsigned long me = ::geteuid();
  write_exe("steam/ubuntu12_32/steam", "\x7f" "ELF");
  process(20, m_root / "steam/ubuntu12_32/steam", me, "steam", "1");
  process(21, m_root / "bin/game", me, "game", "1");
  // Takes the user before the pid, though the file has them the other way round. Each call
  // replaces the registry, so only the latest pair counts.
  const auto registry = [&](std::string_view user, std::string_view pid) {
    write("steam/registry.vdf", R"("Registry" { "HKCU" { "Software" { "Valve" { "Steam" { "ActiveProcess" { "pid" ")" +
                                    std::string(pid) + R"(" "ActiveUser" ")" + std::string(user) + R"(" } } } } } })");
  };
  EXPECT_EQ(probe()->active_steam_account(), std::nullopt);
  registry("123", "20");
  EXPECT_EQ(probe()->active_steam_account(), 123u);
  // Pid 20 is still the running client, but ActiveUser 0 means that no account is signed in.
  registry("0", "20");
  EXPECT_EQ(probe()->active_steam_account(), std::nullopt);
  // Pid 21 runs, but from bin/game, and pid 22 has no folder at all. A registry left behind by an
  // ended client therefore gives no account, even if its pid was reused.
  registry("123", "21");
  EXPECT_EQ(probe()->active_steam_account(), std::nullopt);
  registry("123", "22");
  EXPECT_EQ(probe()->active_steam_account(), std::nullopt);
  // A program called "steam" outside the Steam folder is not the client.
  write_exe("bin/steam", "\x7f" "ELF");
  process(23, m_root / "bin/steam", me, "steam", "1");
  registry("123", "23");
  EXPECT_EQ(probe()->active_steam_account(), std::nullopt);
  // The client of the installation the folder's "root" link names is.
  write_exe("share/Steam/ubuntu12_32/steam", "\x7f" "ELF");
  // The exe link of pid 24 names the share/Steam path, which matches the configured steam folder
  // only once the root link is followed.
  std::filesystem::create_directory_symlink(m_root / "share/Steam", m_root / "steam/root");
  process(24, m_root / "share/Steam/ubuntu12_32/steam", me, "steam", "1");
  registry("123", "24");
  EXPECT_EQ(probe()->active_steam_account(), 123u);
}

TEST_F(ProcTree, TheWindowSourceGivesTheForegroundTheWindowedAndIcons) {
  const unsigned long me = ::geteuid();
  process(1, m_root / "bin/game", me, "own", "100");
  process(10, m_root / "bin/game", me, "game", "250");
  process(11, m_root / "bin/game", me + 1, "other user", "100");
  auto pixels = std::make_shared<IconPixels>();
  pixels->fill(0x7F);
  auto windows = std::make_shared<WindowSource>();
  windows->list = [] { return WindowListing{10, {1, 10, 11}}; };
  windows->icon = [pixels](std::uint32_t pid) { return pid == 10 ? IconBuffer(pixels) : IconBuffer(); };

  const DesktopSnapshot snapshot = probe(1, windows)->take_desktop_snapshot({});
  ASSERT_TRUE(snapshot.foreground);
  EXPECT_EQ(snapshot.foreground->pid, 10u);
  EXPECT_EQ(snapshot.foreground->image_path, m_root / "bin/game");
  // Pid 11 stays in although its process belongs to another user and is not listed: the set is the
  // window source's, less the messenger's own pid.
  EXPECT_EQ(snapshot.windowed_pids, (std::set<std::uint32_t>{10, 11})) << "never the messenger's own";
  // The icon is asked for by path but the source knows only pids, so the probe has to find a
  // running process with that image. Pid 1 shares the image and has no icon; pid 10 supplies it.
  EXPECT_EQ(probe(1, windows)->extract_program_icon(m_root / "bin/game"), pixels);
  EXPECT_FALSE(probe(1, windows)->extract_program_icon(m_root / "bin/other"));
  // The messenger in front is no foreground program, nor is a program that can be no activity.
  windows->list = [] { return WindowListing{1, {1}}; };
  EXPECT_FALSE(probe(1, windows)->take_desktop_snapshot({}).foreground);
  // Written without the execute bit and with no program header, so the process exists and is in
  // front but is not eligible.
  write("bin/notes.txt", "plain text");
  process(12, m_root / "bin/notes.txt", me, "notes", "300");
  windows->list = [] { return WindowListing{12, {12}}; };
  EXPECT_FALSE(probe(1, windows)->take_desktop_snapshot({}).foreground);
  EXPECT_FALSE(probe()->take_desktop_snapshot({}).foreground) << "no window source";
}

TEST(SystemProbe, SeesTheParentButNeverItself) {
  const DesktopSnapshot snapshot = system_desktop_probe().take_desktop_snapshot({});
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(std::ranges::none_of(snapshot.processes, [&](const RunningProcess& p) { return p.pid == own; }));
  // Needs a parent that the probe can see. It would fail where getppid() gives 0, as for the first
  // process of a container.
  const auto parent = system_desktop_probe().query_process_in_own_session(static_cast<std::uint32_t>(::getppid()));
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->started_at);
  EXPECT_FALSE(parent->image_path.empty());
}

}  // namespace
}  // namespace veska::platform::activity
