// The shell services under Wine: what reaches the shell, and the folders the
// system names.

#include "veska/windows_backend/shell_services.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

namespace veska::windows_backend {
namespace {

// Checks which links and paths get as far as the shell, and what the reveal and folder functions
// answer. The opening functions take the shell call as a parameter, so Recorder stands in for it:
// the function it hands out stores the target and reports success, and it points back to the
// recorder, which has to outlive it. Revealing is tested on separate threads, because joining and
// leaving a COM apartment only shows on a thread that starts in none.
struct Recorder {
  std::vector<std::wstring> targets;
  ShellOpen shell() {
    return [this](std::wstring_view target) -> std::expected<void, quirn::Error> {
      targets.emplace_back(target);
      return {};
    };
  }
};

TEST(ShellServices, LinksAndPathsReachTheShellWholeOrNotAtAll) {
  Recorder recorder;
  EXPECT_TRUE(open_url("https://veska.example/путь?q=1", recorder.shell()));
  EXPECT_TRUE(open_with_system("C:\\Users\\a\\Документы\\отчёт.pdf", recorder.shell()));
  EXPECT_TRUE(open_with_system("\\\\server\\share\\a.txt", recorder.shell()));
  // A file link, another registered scheme and a bare program name all get the same error: being
  // something the shell could open is not enough for open_url.
  for (const char* refused : {"file:///C:/Windows/System32/calc.exe", "ms-settings:notifications", "calc"}) {
    auto opened = open_url(refused, recorder.shell());
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error().message(), k_not_a_web_link);
  }
  // A relative name the shell would look up as a program.
  for (const char* refused : {"calc.exe", "a\\b.txt", "https://veska.example", ""}) {
    EXPECT_FALSE(open_with_system(refused, recorder.shell())) << refused;
  }
  // The accepted targets alone, in call order, so a refused one never reached the recorder. The
  // UTF-8 text has arrived as UTF-16 with its non-ASCII letters intact.
  EXPECT_EQ(recorder.targets, (std::vector<std::wstring>{L"https://veska.example/путь?q=1",
                                                          L"C:\\Users\\a\\Документы\\отчёт.pdf",
                                                          L"\\\\server\\share\\a.txt"}));
}

TEST(ShellServices, ADriveRootHasNoFolderToRevealItIn) {
  // A missing or doubled separator does not turn a drive root into something with a parent.
  for (const char* root : {"C:\\", "C:", "C:\\\\"}) {
    auto revealed = reveal_path(root);
    ASSERT_FALSE(revealed) << root;
    EXPECT_EQ(revealed.error().message(), "No parent folder found") << root;
  }
}

/// The calling thread's apartment type, or -1 when it is in none.
int apartment_type() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? static_cast<int>(type) : -1;
}

TEST(ShellServices, RevealingJoinsAnApartmentForTheShellOnAThreadWithoutCom) {
  // A pool thread of the platform's: COM never started there.
  std::vector<std::pair<std::wstring, std::wstring>> selected;
  // apartment_type never answers -2 here, so a callback that did not run stays visible.
  int seen_apartment = -2;
  int after = -2;
  std::expected<void, quirn::Error> revealed;
  std::thread([&] {
    revealed = reveal_path("C:\\Users\\a\\Загрузки\\отчёт.pdf",
                           [&](std::wstring_view folder, std::wstring_view item) -> std::expected<void, quirn::Error> {
                             seen_apartment = apartment_type();
                             selected.emplace_back(folder, item);
                             return {};
                           });
    after = apartment_type();
  }).join();
  ASSERT_TRUE(revealed) << revealed.error().message();
  EXPECT_EQ(seen_apartment, static_cast<int>(APTTYPE_STA)) << "the shell is called inside a single-threaded apartment";
  EXPECT_EQ(after, -1) << "the thread leaves the apartment with the call";
  // The item is handed over as a full path, not as a name relative to the folder.
  EXPECT_EQ(selected, (std::vector<std::pair<std::wstring, std::wstring>>{
                          {L"C:\\Users\\a\\Загрузки", L"C:\\Users\\a\\Загрузки\\отчёт.pdf"}}));
}

TEST(ShellServices, ARealFileIsRevealedFromAThreadWithoutCom) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  // The process id keeps test programs running side by side from using the same file.
  const std::wstring file = std::wstring(folder) + L"veska-reveal-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so the handle has to be closed before the shell looks at
  // it.
  CloseHandle(handle);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // Passing -1 as the length makes the count include the terminating zero, which std::string keeps
  // outside its size.
  std::string utf8(static_cast<std::size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
  std::expected<void, quirn::Error> revealed;
  std::thread([&] { revealed = reveal_path(utf8); }).join();
  DeleteFileW(file.c_str());
  EXPECT_TRUE(revealed) << revealed.error().message();
}

TEST(ShellServices, TheDownloadsFolderAndTheProgramsPathAreAbsolute) {
  std::optional<std::string> downloads = downloads_folder();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_EQ(downloads->substr(1, 2), ":\\") << *downloads;
  auto program = app_path();
  ASSERT_TRUE(program) << program.error().message();
  // This is the test program's own file name, so renaming the executable means changing this line.
  EXPECT_TRUE(program->ends_with("\\veska_windows_backend_tests.exe")) << *program;
}

}  // namespace
}  // namespace veska::windows_backend
