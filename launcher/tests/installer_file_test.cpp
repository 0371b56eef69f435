/*
 * Exercises InstallerFile and the process helpers against real files and processes. The file tests
 * each work in a TempFolder of their own; where one has to run, the fake program is copied in as
 * the installer and its exit code is read back. The Windows tests rest on the sharing mode of an
 * open handle, the others on links and on a descriptor outliving its name. Environment changes
 * outlive a test, so the test that makes them blanks them before it checks the outcome.
 */
#include "veska/launcher/installer_file.hpp"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_captured.hpp"
#include "temp_folder.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veska::launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

TEST(InstallerFile, OpensReadsItsSizeAndMapsItsBytes) {
  TempFolder folder;
  write_file(folder.path() / "VeskaSetup.exe", "installer bytes");
  auto file = InstallerFile::open(folder.path() / "VeskaSetup.exe");
  ASSERT_TRUE(file.has_value());
  // The text is 15 bytes long, without a terminating zero, and mapping exactly that size must give
  // the same bytes back.
  ASSERT_EQ(file->size(), 15U);
  const auto mapping = file->map(15);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->bytes().data()), mapping->bytes().size()),
            "installer bytes");
  EXPECT_FALSE(InstallerFile::open(folder.path() / "missing.exe").has_value());
}

// The running installer also checks that its own file cannot be opened for
// writing while it runs (the kernel's text-file lock on Linux, the handle's
// read-only sharing on Windows); it would end with 99 otherwise.
TEST(InstallerFile, RunsTheOpenedFileInTheGivenFolderAndGivesItsExitCode) {
  TempFolder folder;
  TempFolder root;
  const auto installer = folder.path() / "VeskaSetup.exe";
  std::filesystem::copy_file(VESKA_TEST_FAKE_PROGRAM, installer);
  auto file = InstallerFile::open(installer);
  ASSERT_TRUE(file.has_value());
  testing::set_environment("VESKA_FAKE_EXIT_CODE", "17");
  testing::set_environment("VESKA_FAKE_WRITE_FILE", (root.path() / "current").string());
  testing::set_environment("VESKA_FAKE_WRITE_TEXT", "0.4.16\n");
  testing::set_environment("VESKA_FAKE_TRY_WRITE_SELF", "1");
  // The fake program writes its file only when /S is its first argument, so the text found in
  // current later also shows that the argument arrived in that place.
  const std::vector<NativeString> arguments{native_text("/S")};
  const auto code = file->run(folder.path(), native_text("VeskaSetup.exe"), arguments);
  // Blanked before the next ASSERT, which would leave the test early; the fake program treats an
  // empty value as unset. The text may stay, since nothing is written without a file name.
  testing::set_environment("VESKA_FAKE_TRY_WRITE_SELF", "");
  testing::set_environment("VESKA_FAKE_EXIT_CODE", "");
  testing::set_environment("VESKA_FAKE_WRITE_FILE", "");
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, 17);
  std::ifstream current(root.path() / "current");
  std::string text;
  std::getline(current, text);
  EXPECT_EQ(text, "0.4.16");
}

#if defined(_WIN32)

TEST(InstallerFile, RefusesWritersAndDeletionWhileHeldButLetsReadersIn) {
  TempFolder folder;
  const auto path = folder.path() / "VeskaSetup.exe";
  write_file(path, "bytes");
  {
    auto file = InstallerFile::open(path);
    ASSERT_TRUE(file.has_value());
    HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    // This reader shares reading only, so it would be refused if the held handle had asked for
    // write access itself.
    HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  }
  // Closed on every path: the file can go once the handle is dropped.
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

TEST(InstallerFile, CannotBeOpenedWhileAWriterStillHoldsIt) {
  TempFolder folder;
  const auto path = folder.path() / "VeskaSetup.exe";
  HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const auto file = InstallerFile::open(path);
  ::CloseHandle(writer);
  // The writer is closed before this check: a failing ASSERT returns at once, and a handle left
  // open would keep the temporary folder from being removed.
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().value(), ERROR_SHARING_VIOLATION);
}

#else

TEST(InstallerFile, RefusesALinkInPlaceOfTheFile) {
  TempFolder folder;
  write_file(folder.path() / "real.exe", "bytes");
  std::filesystem::create_symlink(folder.path() / "real.exe", folder.path() / "VeskaSetup.exe");
  const auto file = InstallerFile::open(folder.path() / "VeskaSetup.exe");
  ASSERT_FALSE(file.has_value());
  // The link's target exists and is readable, so the error can only come from the link itself;
  // this is ELOOP, which open gives for a link it was told not to follow.
  EXPECT_EQ(file.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(InstallerFile, RunsTheVerifiedBytesEvenWhenItsNameIsTakenOverAfterwards) {
  TempFolder folder;
  const auto installer = folder.path() / "VeskaSetup.exe";
  std::filesystem::copy_file(VESKA_TEST_FAKE_PROGRAM, installer);
  auto file = InstallerFile::open(installer);
  ASSERT_TRUE(file.has_value());
  // Someone replaces the name after the check: the descriptor still runs the checked file.
  std::filesystem::remove(installer);
  // The old name is removed first so that this makes a new file; writing through the existing name
  // would change the very file that is held open.
  write_file(installer, "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  const auto code = file->run(folder.path(), native_text("VeskaSetup.exe"), {});
  ASSERT_TRUE(code.has_value()) << code.error().message();
  // The script now under the name would give 3, the copied fake program gives 0.
  EXPECT_EQ(*code, 0);
}

#endif

TEST(Processes, AProcessThatCannotBeOpenedCountsAsEndedAndARunningOneTimesOut) {
  // Process ids are multiples of four on Windows and never this large on Linux.
  EXPECT_TRUE(wait_for_process_exit(0x7FFFFFF3U, std::chrono::milliseconds(0)));
  // With a zero timeout the call only polls: this process is still running, so the answer is
  // false.
  EXPECT_FALSE(wait_for_process_exit(current_process_id(), std::chrono::milliseconds(0)));
  const std::vector<NativeString> none;
  EXPECT_FALSE(start_process(std::filesystem::temp_directory_path() / "no-such-program", none, ConsoleWindow::None));
}

TEST(Processes, OwnExecutablePathNamesThisTestProgram) {
  const auto own = own_executable_path();
  ASSERT_TRUE(own.has_value());
  // A substring is enough, so a suffix such as .exe does not matter.
  EXPECT_NE(own->filename().string().find("veska_launcher_core_tests"), std::string::npos);
}

}  // namespace
}  // namespace veska::launcher
