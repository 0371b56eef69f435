// The Windows program as a real process under Wine: the start decides its
// role from the UTF-16 arguments, and the interface runs on the Windows
// platform object. Its launch, run by the platform's loop, registers the
// built-in fonts with DirectWrite and opens the main window, which the test
// finds, closes to the notification area and quits from the icon's menu as a
// user would, or ends the session under it as Windows does at a log-off; the
// program then ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_captured.hpp"
#include "veska/desktop/interface_launch.hpp"

namespace veska::desktop {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

/// The command of the notification-area icon menu's "Выйти из Veska".
constexpr WPARAM k_tray_exit_command = 47746;

/// The desktop programs this test process started that still run.
std::vector<DWORD> programs_started_here() {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"veska-desktop.exe") == 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return found;
}

/// Whether a process is a desktop program this test process started.
bool started_here(DWORD process_id) {
  const auto ids = programs_started_here();
  return std::ranges::find(ids, process_id) != ids.end();
}

/// The first visible window of the framework's class that a desktop program
/// started here shows; other programs' windows (tests running beside this
/// one) are never touched.
HWND started_program_window() {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"Quirn::Window", nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, L"Quirn::Window", nullptr)) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (IsWindowVisible(window) && started_here(process_id)) return window;
  }
  return nullptr;
}

/// The hidden top-level window through which a desktop program started here
/// takes the system's broadcasts.
HWND started_program_message_window() {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"Quirn::PlatformWindow", nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, L"Quirn::PlatformWindow", nullptr)) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (started_here(process_id)) return window;
  }
  return nullptr;
}

/// How the watcher ends a program whose window it found.
enum class Ending {
  /// The window's close button: `WM_CLOSE` to the window.
  CloseWindow,
  /// A log-off: the session's query and then its end, sent to the program's
  /// message window as Windows sends them.
  EndSession,
};

/// Ends the desktop programs this test process started; whether there was one.
bool end_programs_started_here() {
  bool ended = false;
  for (const DWORD id : programs_started_here()) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
      ended = TerminateProcess(process, 99) || ended;
      CloseHandle(process);
    }
  }
  return ended;
}

/// While a windowed start runs: finds the program's first window of the
/// framework's class, keeps its title and closes it or ends the session; a
/// program that does not end within a minute of that, or shows none within
/// two, is ended, so the test fails rather than hangs.
class WindowCloser {
 public:
  explicit WindowCloser(Ending ending) {
    m_thread = std::thread([this, ending] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      HWND window = nullptr;
      while (!m_stop && std::chrono::steady_clock::now() < give_up) {
        window = started_program_window();
        if (window != nullptr) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (window == nullptr) {
        // A start that shows nothing and does not end is ended here.
        if (!m_stop) m_killed = end_programs_started_here();
        return;
      }
      wchar_t title[256] = {};
      GetWindowTextW(window, title, 256);
      m_title = title;
      DWORD process_id = 0;
      GetWindowThreadProcessId(window, &process_id);
      if (ending == Ending::CloseWindow) {
        // With its icon in the notification area, closing the window only
        // hides it; the icon menu's "Выйти из Veska" quits.
        PostMessageW(window, WM_CLOSE, 0, 0);
        const auto hide_limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (IsWindowVisible(window) && std::chrono::steady_clock::now() < hide_limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_hid_on_close = IsWindow(window) && !IsWindowVisible(window);
        PostMessageW(window, WM_COMMAND, k_tray_exit_command, 0);
      } else {
        // The message window may come a moment after the main window shows.
        HWND message_window = started_program_message_window();
        const auto find_limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (message_window == nullptr && !m_stop && std::chrono::steady_clock::now() < find_limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          message_window = started_program_message_window();
        }
        if (message_window != nullptr) {
          // The query is answered before the end comes. Neither send gives
          // up on a program that seems hung: on a loaded machine a starting
          // program's thread can be busy for longer than the five seconds
          // after which Wine calls it hung, and the query would then fail
          // at once instead of being answered.
          DWORD_PTR answer = 0;
          if (SendMessageTimeoutW(message_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000,
                                  &answer) != 0) {
            m_session_query_answer = static_cast<LRESULT>(answer);
          }
          SendMessageTimeoutW(message_window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30'000, nullptr);
        }
      }
      HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
      if (process == nullptr) return;
      for (int waited = 0; waited < 600 && !m_stop; ++waited) {
        if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
        if (waited == 599) {
          m_killed = true;
          TerminateProcess(process, 99);
        }
      }
      CloseHandle(process);
    });
  }
  ~WindowCloser() {
    m_stop = true;
    m_thread.join();
  }
  /// Once the program has ended: the title of the window the watcher closed,
  /// empty when none came.
  std::wstring finish() {
    m_stop = true;
    m_thread.join();
    m_thread = std::thread([] {});
    return m_title;
  }
  bool killed() const { return m_killed; }
  /// Whether the window's close only hid it.
  bool hid_on_close() const { return m_hid_on_close; }
  /// The program's answer to the session's query; none when none was asked
  /// or none came.
  std::optional<LRESULT> session_query_answer() const { return m_session_query_answer; }

 private:
  std::optional<LRESULT> m_session_query_answer;
  std::atomic<bool> m_stop = false;
  std::atomic<bool> m_killed = false;
  std::atomic<bool> m_hid_on_close = false;
  std::wstring m_title;
  std::thread m_thread;
};

TEST(WindowsProgramStart, EachRoleEndsAsItShould) {
  // The probe window opens on the windowed start, not the messenger's.
  const auto probe_opened = Not(Contains(HasSubstr("Cannot open probe window")));
  // A start takes the single-instance lock without a word.
  const auto no_lock = Not(Contains(HasSubstr("single-instance lock unavailable")));
  // The windowed start makes the GPU devices before the launch.
  const auto gpu = HasSubstr("[windows_backend::directx_devices] Using GPU: ");
  const auto level = HasSubstr("[windows_backend::directx_devices] Created device with Direct3D 11.1 feature level.");
  // The text system names the system's interface font.
  const auto ui_font = HasSubstr("[windows_backend::direct_write] Use ");
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    int exit_code;
    ::testing::Matcher<std::vector<std::string>> output;
    /// The title of the window the start opens; none for the roles without one.
    const wchar_t* window;
    Ending ending = Ending::CloseWindow;
    /// Whether closing the window hides it in the notification area: the
    /// messenger's windows do, the probe's ends the program.
    bool closes_to_tray = true;
  };
  const Case cases[] = {
      {"a plain start", {}, 0, AllOf(no_lock, IsSupersetOf({ui_font, gpu, level})), L"Veska — вход"},
      {"the account preview", {L"--preview-account"}, 0, AllOf(no_lock, IsSupersetOf({ui_font, gpu, level})),
       L"Veska — вход"},
      // The session ends under the running interface: the program agrees to
      // the end and ends at it, with success.
      {"a session end under the account preview", {L"--preview-account"}, 0,
       AllOf(no_lock, IsSupersetOf({ui_font, gpu, level})), L"Veska — вход", Ending::EndSession},
      {"an installed start outside an installed layout", {L"--veska-installed"}, 0,
       AllOf(no_lock, IsSupersetOf({ui_font, gpu, level})), L"Veska — вход"},
      {"the hardware probe, after an argument in Cyrillic", {L"Привет", L"--hardware"}, 0,
       AllOf(probe_opened, IsSupersetOf({gpu, level})), L"Veska — Windows P1", Ending::CloseWindow, false},
      {"a restart helper with no process id", {L"--veska-restart-after-exit", L"12x"}, 0, ElementsAre(), nullptr},
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    std::optional<WindowCloser> closer;
    if (c.window != nullptr) closer.emplace(c.ending);
    const auto captured = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, c.arguments, folder,
                                                          launcher::testing::CapturedStreams::OutputAndErrors);
    ASSERT_TRUE(captured) << c.what << ": " << captured.error().message();
    if (closer) {
      EXPECT_EQ(closer->finish(), c.window) << c.what;
      EXPECT_FALSE(closer->killed()) << c.what << ": the program did not end when its window closed";
      if (c.ending == Ending::CloseWindow && c.closes_to_tray) {
        EXPECT_TRUE(closer->hid_on_close()) << c.what << ": the close did not hide the window";
      }
      if (c.ending == Ending::EndSession) {
        EXPECT_EQ(closer->session_query_answer(), std::optional<LRESULT>(TRUE))
            << c.what << ": the program did not agree to the session's end";
      }
    }
    EXPECT_EQ(captured->exit_code, c.exit_code) << c.what;
    EXPECT_THAT(lines_of(captured->output), c.output) << c.what << "\n" << captured->output;
  }
}

/// Waits up to `limit` for `ready`, checking every 100 ms.
template <class Ready>
bool wait_until(std::chrono::seconds limit, Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(WindowsProgramStart, ASecondStartBringsTheRunningWindowBackAndEnds) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::optional<std::expected<launcher::testing::Captured, std::error_code>> first;
  std::thread running([&] {
    first = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, {}, folder,
                                            launcher::testing::CapturedStreams::OutputAndErrors);
  });
  // Whatever fails below, the first program ends and its thread is joined.
  struct EndsTheFirst {
    std::thread& running;
    ~EndsTheFirst() {
      if (HWND window = started_program_window()) PostMessageW(window, WM_COMMAND, k_tray_exit_command, 0);
      if (!wait_until(std::chrono::seconds(60), [] { return programs_started_here().empty(); })) {
        end_programs_started_here();
      }
      running.join();
    }
  } ends_the_first{running};

  HWND window = nullptr;
  ASSERT_TRUE(wait_until(std::chrono::seconds(120), [&] { return (window = started_program_window()) != nullptr; }))
      << "the first start showed no window";
  // The program shows and activates its window in steps of its own: once
  // it waits for input, the window is minimised (again, if a late step of
  // the start restored it).
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id)) {
    WaitForInputIdle(process, 30000);
    CloseHandle(process);
  }
  ASSERT_TRUE(wait_until(std::chrono::seconds(20), [&] {
    if (IsIconic(window)) return true;
    ShowWindow(window, SW_MINIMIZE);
    return false;
  })) << "the window could not be minimised";

  const auto second = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, {}, folder,
                                                      launcher::testing::CapturedStreams::OutputAndErrors);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_THAT(lines_of(second->output), Contains("Veska: программа уже запущена, её окно выведено на экран"))
      << second->output;
  EXPECT_TRUE(wait_until(std::chrono::seconds(30), [&] { return IsIconic(window) == FALSE; }))
      << "the running window stayed minimised";
}

TEST(WindowsProgramStart, AJumpListTaskOfASecondStartIsCarriedOutByTheRunningCopy) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::optional<std::expected<launcher::testing::Captured, std::error_code>> first;
  std::thread running([&] {
    first = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, {}, folder,
                                            launcher::testing::CapturedStreams::OutputAndErrors);
  });
  struct EndsTheFirst {
    std::thread& running;
    ~EndsTheFirst() {
      if (HWND window = started_program_window()) PostMessageW(window, WM_COMMAND, k_tray_exit_command, 0);
      if (!wait_until(std::chrono::seconds(60), [] { return programs_started_here().empty(); })) {
        end_programs_started_here();
      }
      if (running.joinable()) running.join();
    }
  } ends_the_first{running};

  HWND window = nullptr;
  ASSERT_TRUE(wait_until(std::chrono::seconds(120), [&] { return (window = started_program_window()) != nullptr; }))
      << "the first start showed no window";
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id)) {
    WaitForInputIdle(process, 30000);
    CloseHandle(process);
  }
  ASSERT_TRUE(wait_until(std::chrono::seconds(20), [&] {
    if (IsIconic(window)) return true;
    ShowWindow(window, SW_MINIMIZE);
    return false;
  })) << "the window could not be minimised";

  const auto start_task = [&](const char* index) {
    const std::vector<launcher::NativeString> arguments = {L"--dock-action",
                                                           launcher::NativeString(index, index + std::strlen(index))};
    return launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, arguments, folder,
                                           launcher::testing::CapturedStreams::OutputAndErrors);
  };
  // Task 0, "Открыть Veska": the running window comes back.
  const auto open = start_task("0");
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_EQ(open->exit_code, 0) << open->output;
  EXPECT_TRUE(wait_until(std::chrono::seconds(30), [&] { return IsIconic(window) == FALSE; }))
      << "the running window stayed minimised";
  // An index no task has changes nothing.
  const auto unknown = start_task("7");
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ(unknown->exit_code, 0);
  EXPECT_EQ(programs_started_here().size(), 1U);
  // Task 1, "Выйти из Veska": the running copy closes its window and ends.
  const auto quit = start_task("1");
  ASSERT_TRUE(quit) << quit.error().message();
  EXPECT_EQ(quit->exit_code, 0);
  EXPECT_TRUE(wait_until(std::chrono::seconds(60), [] { return programs_started_here().empty(); }))
      << "the running copy never carried the quit task out";
  running.join();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->exit_code, 0) << (*first)->output;
  EXPECT_THAT(lines_of((*first)->output), Contains(HasSubstr("Writing the jump list: 0x80004001")))
      << "Wine's destination list refuses to begin";
}

// A jump-list task starts the program's own file with "--dock-action N", as
// the shell starts any link's target: from a process without a console, so
// a console program would get a console and its window of its own (this
// test's own console would be inherited, so CREATE_NEW_CONSOLE stands for
// that). The windowed program gets none: GetConsoleWindow, run in the
// started process once its window shows, answers null.
TEST(WindowsProgramStart, AJumpListTaskStartsTheProgramWithoutAConsole) {
  const std::filesystem::path program = VESKA_TEST_DESKTOP_PROGRAM;
  const std::vector<std::wstring> arguments = {L"--dock-action", L"0"};
  std::wstring line = launcher::windows_command_line(program.native(), arguments);
  const std::wstring folder = std::filesystem::temp_directory_path().native();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                             folder.c_str(), &startup, &started))
      << GetLastError();
  CloseHandle(started.hThread);
  // Whatever fails below, the program ends.
  struct EndsTheProgram {
    HANDLE process;
    ~EndsTheProgram() {
      if (HWND window = started_program_window()) PostMessageW(window, WM_COMMAND, k_tray_exit_command, 0);
      if (WaitForSingleObject(process, 60'000) != WAIT_OBJECT_0) TerminateProcess(process, 99);
      CloseHandle(process);
    }
  } ends{started.hProcess};
  ASSERT_TRUE(wait_until(std::chrono::seconds(120), [] { return started_program_window() != nullptr; }))
      << "the task's start showed no window";
  // kernel32 lies at the same address in every process.
  const auto console_window = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetConsoleWindow")));
  ASSERT_NE(console_window, nullptr);
  HANDLE asking = CreateRemoteThread(started.hProcess, nullptr, 0, console_window, nullptr, 0, nullptr);
  ASSERT_NE(asking, nullptr) << GetLastError();
  const DWORD waited = WaitForSingleObject(asking, 30'000);
  DWORD window = 0;
  GetExitCodeThread(asking, &window);
  CloseHandle(asking);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "GetConsoleWindow did not return in the started program";
  EXPECT_EQ(window, 0U) << "the started program has a console window";
}

}  // namespace
}  // namespace veska::desktop
