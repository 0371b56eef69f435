/*
 * Checks the desktop activity probe against the real process list, using a suspended copy of the
 * test program as a process known to exist. The child has to be found by its pid and in the
 * snapshot, while the test process itself stays out of both. A second test reads the name and icon
 * of the program's own file.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "veska/platform/activity/probes.hpp"

namespace veska::platform::activity {
namespace {

// The buffer has room for long paths. The call returns the length without the terminator, so the
// resize cuts the string to fit; on failure it returns 0 and the path comes out empty.
std::wstring own_image() {
  std::wstring path(32'768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// A second copy of this program, held suspended, ended and awaited on exit.
class SuspendedChild {
 public:
  SuspendedChild() {
    // The path is quoted because it may contain spaces. Should the child ever run, the flag makes
    // it list its tests and exit, so it would not start children of its own.
    std::wstring command = L"\"" + own_image() + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // CreateProcessW may write to the command line, hence the mutable string. Being suspended, the
    // child cannot exit before the probe has looked at it.
    m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &m_info) != 0;
  }
  ~SuspendedChild() {
    if (!m_started) return;
    // Termination is asynchronous, so the process is awaited, for up to 30 s, before its handles
    // are closed.
    TerminateProcess(m_info.hProcess, 0);
    WaitForSingleObject(m_info.hProcess, 30'000);
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }
  // A copy would terminate the same process and close its handles a second time.
  SuspendedChild(const SuspendedChild&) = delete;
  SuspendedChild& operator=(const SuspendedChild&) = delete;
  bool started() const { return m_started; }
  // Meaningful once started() is true; before that it is 0, from the zeroed m_info.
  std::uint32_t pid() const { return m_info.dwProcessId; }

 private:
  PROCESS_INFORMATION m_info{};
  bool m_started = false;
};

TEST(WindowsActivityProbe, SeesAChildButNeverItself) {
  const SuspendedChild child;
  ASSERT_TRUE(child.started());
  const DesktopProbe& probe = system_desktop_probe();
  const auto found = probe.query_process_in_own_session(child.pid());
  ASSERT_TRUE(found);
  EXPECT_TRUE(same_path(found->image_path, own_image()));
  // A zeroed time stamp would fail this, so a real start time must have been read.
  EXPECT_TRUE(found->started_at && *found->started_at > k_unix_epoch_file_time);
  EXPECT_EQ(probe.query_process_in_own_session(GetCurrentProcessId()), std::nullopt);
  EXPECT_EQ(probe.query_process_in_own_session(0), std::nullopt);

  const DesktopSnapshot snapshot = probe.take_desktop_snapshot({});
  EXPECT_TRUE(std::ranges::any_of(snapshot.processes, [&](const RunningProcess& p) { return p.pid == child.pid(); }));
  EXPECT_TRUE(std::ranges::none_of(snapshot.processes,
                                   [&](const RunningProcess& p) { return p.pid == GetCurrentProcessId(); }));
  // A shared rule widens eligibility; Wine's own services stay denied.
  EXPECT_TRUE(std::ranges::none_of(snapshot.processes, [](const RunningProcess& p) {
    return p.image_path.filename() == L"explorer.exe";
  }));
}

TEST(WindowsActivityProbe, VersionNamesAndIcons) {
  const DesktopProbe& probe = system_desktop_probe();
  // The test program's product name carries the operating-system marker,
  // so its file description names it; it has no icon.
  EXPECT_EQ(probe.version_display_name(own_image()), "Veska probe test");
  EXPECT_EQ(probe.extract_program_icon(own_image()), nullptr);
  // A file that does not exist gives no name, not an empty one.
  EXPECT_EQ(probe.version_display_name(L"C:\\no\\such.exe"), std::nullopt);
  EXPECT_EQ(probe.active_steam_account(), std::nullopt);
}

}  // namespace
}  // namespace veska::platform::activity
