// The file dialog without a portal: the portal client on a private session
// bus where no portal runs hands the dialog to a fake `zenity` (a small
// script in a folder of its own, the only folder searched), which prints
// paths, cancels, prints garbage or hangs; and the argument lists of both
// programs.

#include "veska/linux_backend/file_chooser_program.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "veska/linux_backend/testing/fake_portal.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::linux_backend::file_chooser_program_test {
namespace {

using namespace std::chrono_literals;

/// A fresh folder, removed with everything in it at the end.
struct Folder {
  Folder() {
    // mkdtemp replaces the X's inside name itself, so path must be built from the same string
    // after the call. A failed call leaves path empty, which tests check before using the folder.
    std::string name = (std::filesystem::temp_directory_path() / "veska-chooser-XXXXXX").string();
    path = ::mkdtemp(name.data()) != nullptr ? std::filesystem::path(name) : std::filesystem::path();
  }
  ~Folder() {
    // The error_code overload reports failure instead of throwing, since a throw from a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other owner still uses
  // it.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::filesystem::path path;
};

/// Writes an executable `zenity` into `bin` that runs `body` (sh), after
/// writing its arguments, one a line, to `bin`/arguments and its pid to `bin`/pid.
void fake_zenity(const std::filesystem::path& bin, std::string_view body) {
  const std::filesystem::path script = bin / "zenity";
  // The stream is a temporary, closed at the end of this statement, so the script is complete and
  // no longer open for writing when it is run. Linux refuses to execute a file that is still open
  // for writing.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (bin / "arguments").string() << "'\n"
                        << "echo $$ > '" << (bin / "pid").string() << "'\n"
                        << body << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// A file that does not exist reads as an empty string, which lets a caller poll for one that
// another process has yet to write.
std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flattens the three outcomes (error, no choice, chosen paths) into one comparable string. Only
// file names are kept, because the folder's name is random.
std::string shown(const FileDialogAnswer& answer) {
  if (!answer) return "error: " + answer.error().message();
  if (!*answer) return "none";
  std::string out = "paths:";
  for (const std::filesystem::path& p : **answer) out += " " + p.filename().string();
  return out;
}

class FileChooserProgramTest : public testing::PrivateSessionBusTest {};

TEST_F(FileChooserProgramTest, WithoutAPortalTheProgramsAnswerIsReadAsThePortalsWouldBe) {
  Folder files;
  ASSERT_FALSE(files.path.empty());
  std::ofstream(files.path / "a b.png") << "png";
  std::ofstream(files.path / "отчёт.pdf") << "pdf";
  std::filesystem::create_directory(files.path / "folder");
  const std::string a = (files.path / "a b.png").string();
  const std::string report = (files.path / "отчёт.pdf").string();
  struct Case {
    std::string name;
    std::string body;  // empty: no program installed
    // Compared as a prefix: the bus error of the last case goes on with text that is not pinned
    // here.
    std::string expected;
  };
  // Exit status 1 counts as a cancel and 5 as a failure. The endless case never exits by itself,
  // so its answer has to come from what was read so far, not from the program's end.
  const Case cases[] = {
      {"two files", "printf '%s\\n%s\\n' '" + a + "' '" + report + "'", "paths: a b.png отчёт.pdf"},
      {"cancelled", "exit 1", "none"},
      {"garbage", "echo 'выбрано: два файла'", "error: the file chooser program answered something that is not a file path"},
      {"a relative path", "echo 'a b.png'", "error: the file chooser program answered something that is not a file path"},
      {"a missing file", "echo '" + a + ".gone'", "error: the file chooser program answered something that is not a file path"},
      {"a folder", "echo '" + (files.path / "folder").string() + "'",
       "error: the file chooser program answered something that is not a file path"},
      {"an endless answer", "yes '" + a + "'", "error: the file chooser program answered something that is not a file path"},
      {"a failure", "exit 5", "error: the file chooser program failed (exit status 5)"},
      {"no program", "", "error: file chooser portal is not available: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the arguments file read below cannot be left over from an
    // earlier one, and the last case finds no program.
    Folder bin;
    if (!c.body.empty()) fake_zenity(bin.path, c.body);
    FileChooserPortal portal(bin.path.string());
    FileDialogRequest request;
    request.title = "Фото или видео";
    request.multiple = true;
    request.filters = {{"Фото и видео", {"*.jpg", "*.mp4"}}, {"Видео", {"*.mp4"}}};
    // Declared before handle, so it outlives the handle whose callback refers to it. A second
    // answer would make set_value throw.
    std::promise<FileDialogAnswer> answered;
    auto handle = portal.show(request, std::make_shared<DialogOwner>(DialogOwner::x11_parent(0x2a00007)),
                              [&](FileDialogAnswer answer) { answered.set_value(std::move(answer)); });
    std::future<FileDialogAnswer> answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "no answer within 10 s";
    const std::string got = shown(answer.get());
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    if (c.body.empty()) continue;
    // The separator argument is itself a newline and the script adds another after it, hence the
    // blank line. Letters in a pattern match either case while digits stay: *.mp4 becomes
    // *.[mM][pP]4.
    EXPECT_EQ(text_of(bin.path / "arguments"),
              "--file-selection\n--title=Фото или видео\n--attach=0x2a00007\n--multiple\n--separator=\n\n"
              "--file-filter=Фото и видео | *.[jJ][pP][gG] *.[mM][pP]4\n--file-filter=Видео | *.[mM][pP]4\n");
  }
}

TEST_F(FileChooserProgramTest, ADroppedDialogEndsItsProgram) {
  Folder bin;
  ASSERT_FALSE(bin.path.empty());
  // exec keeps the shell's pid, so the recorded pid is that of the sleeping process and not of a
  // shell waiting for it.
  fake_zenity(bin.path, "exec sleep 60");
  FileChooserPortal portal(bin.path.string());
  int answers = 0;
  {
    auto handle = portal.show({}, nullptr, [&](FileDialogAnswer) { ++answers; });
    // Keeps the handle alive until the script has written its pid, for at most 500 waits of 10 ms.
    // Leaving the block earlier could drop the dialog before there is a program to end.
    for (int wait = 0; wait < 500 && text_of(bin.path / "pid").empty(); ++wait) std::this_thread::sleep_for(10ms);
  }
  // Missing or empty text gives 0, and kill with pid 0 would address the test's own process group,
  // so the check below must come before the loop.
  const pid_t pid = std::atoi(text_of(bin.path / "pid").c_str());
  ASSERT_GT(pid, 0) << "the program never started";
  bool ended = false;
  for (int wait = 0; wait < 500 && !ended; ++wait) {
    // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that nobody
    // has waited for still exists, so this also requires the program to be reaped.
    ended = ::kill(pid, 0) != 0;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "the program still runs 5 s after its dialog was dropped";
  EXPECT_EQ(answers, 0);
}

TEST(FileChooserProgram, ArgumentListsOfBothPrograms) {
  FileDialogRequest open;
  open.title = "Файл";
  open.filters = {{"Документы", {"*.pdf", "*.TXT"}}, {"Аудио", {"*.ogg"}}};
  FileDialogRequest folders;
  folders.title = "Выбор папки";
  folders.directories = true;
  FileDialogRequest save;
  save.kind = FileDialogRequest::Kind::Save;
  save.title = "Сохранение";
  save.current_folder = "/home/u/Загрузки";
  // The shell characters and the space must come through unchanged within a single argument.
  save.current_name = "отчёт; rm -rf ~.pdf";
  const ChooserProgram zenity{ChooserProgram::Kind::Zenity, "/usr/bin/zenity"};
  const ChooserProgram kdialog{ChooserProgram::Kind::Kdialog, "/usr/bin/kdialog"};
  struct Case {
    const ChooserProgram& program;
    const FileDialogRequest& request;
    std::string parent;
    std::vector<std::string> expected;
  };
  // An x11 parent carries bare hex digits, so "x11:2a" becomes 0x2a, while an empty or Wayland
  // parent adds no attach option. zenity gets one option per filter with the name first; kdialog
  // gets all filters in one argument, patterns first, and "." where no folder is set.
  const Case cases[] = {
      {zenity, open, "", {"/usr/bin/zenity", "--file-selection", "--title=Файл",
                          "--file-filter=Документы | *.[pP][dD][fF] *.[tT][xX][tT]", "--file-filter=Аудио | *.[oO][gG][gG]"}},
      {zenity, folders, "x11:1", {"/usr/bin/zenity", "--file-selection", "--title=Выбор папки", "--attach=0x1", "--directory"}},
      {zenity, save, "wayland:x", {"/usr/bin/zenity", "--file-selection", "--title=Сохранение", "--save",
                                   "--confirm-overwrite", "--filename=/home/u/Загрузки/отчёт; rm -rf ~.pdf"}},
      {kdialog, open, "x11:2a", {"/usr/bin/kdialog", "--title", "Файл", "--attach", "0x2a", "--getopenfilename", ".",
                                 "*.[pP][dD][fF] *.[tT][xX][tT]|Документы\n*.[oO][gG][gG]|Аудио"}},
      {kdialog, folders, "", {"/usr/bin/kdialog", "--title", "Выбор папки", "--getexistingdirectory", "."}},
      {kdialog, save, "", {"/usr/bin/kdialog", "--title", "Сохранение", "--getsavefilename",
                           "/home/u/Загрузки/отчёт; rm -rf ~.pdf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chooser_arguments(c.program, c.request, c.parent), c.expected);

  // kdialog is chosen only where no zenity is, or first on a KDE desktop.
  Folder bin;
  ASSERT_FALSE(bin.path.empty());
  EXPECT_FALSE(find_chooser_program(bin.path.string(), "GNOME").has_value());
  // The order matters: kdialog is looked up while it stands alone, then zenity has to win with
  // both present.
  for (const char* name : {"kdialog", "zenity"}) {
    std::ofstream(bin.path / name) << "#!/bin/sh\n";
    std::filesystem::permissions(bin.path / name, std::filesystem::perms::owner_all);
    EXPECT_EQ(find_chooser_program(bin.path.string(), "GNOME")->path.filename(), name);
  }
  EXPECT_EQ(find_chooser_program(bin.path.string(), "KDE")->kind, ChooserProgram::Kind::Kdialog);
  // The second entry would lead to both programs if the working directory were the temporary
  // folder.
  EXPECT_FALSE(find_chooser_program("relative/bin:" + bin.path.filename().string(), "").has_value())
      << "relative folders are never searched";
}

}  // namespace
}  // namespace veska::linux_backend::file_chooser_program_test
