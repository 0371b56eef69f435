/*
 * Checks how links and paths are handed to xdg-open, how programs are started, and how the
 * downloads folder and the program's own path are found. Link and path tests pass in a Spawner
 * that records argument lists, so nothing is launched and the exact arguments can be compared. The
 * downloads test likewise passes in its own environment lookup and points HOME at a temporary
 * directory. The process_spawner test does start a real program.
 */
#include "veska/linux_backend/desktop_services.hpp"
#include "veska/linux_backend/linux_platform.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace veska::linux_backend {
namespace {

TEST(OpenUrl, StartsXdgOpenWithTheLinkAsItsOnlyArgumentForWebLinksOnly) {
  std::vector<std::vector<std::string>> started;
  Spawner spy = [&](const std::vector<std::string>& argv) -> std::expected<void, quirn::Error> {
    started.push_back(argv);
    return {};
  };
  struct Case {
    std::string_view url;
    bool opened;
  };
  // An accepted link is passed on unchanged, even with an upper-case scheme or a space in it.
  // Refusals cover other schemes, text with no scheme, a single slash after the colon, a line
  // break and empty input.
  const Case cases[] = {
      {"https://veska.example/c/abc?x=1&y=$(reboot)", true},  // shell characters stay inside one argument
      {"HTTP://veska.example", true},
      {"http://localhost:8080/a b", true},
      {"ms-settings:notifications", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https:/no-authority", false},
      {"https://veska.example/\nsecond-line", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The spy appends, so the list is emptied to leave only this case's launches.
    started.clear();
    auto result = open_url(c.url, spy);
    EXPECT_EQ(result.has_value(), c.opened) << c.url;
    if (c.opened) {
      EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", std::string(c.url)}})) << c.url;
    } else {
      EXPECT_TRUE(started.empty()) << c.url;
      EXPECT_EQ(result.error().message(), "only http and https links are opened");
    }
  }
  // A spawner's failure is the caller's error.
  Spawner failing = [](const std::vector<std::string>&) -> std::expected<void, quirn::Error> {
    // The message must come back from open_url word for word.
    return std::unexpected(quirn::Error("program not found: xdg-open"));
  };
  EXPECT_EQ(open_url("https://veska.example", failing).error().message(), "program not found: xdg-open");
}

TEST(OpenUrl, ThePlatformsOpenUrlStartsOnlyWebLinksThroughItsSpawner) {
  // What a view's App::open_url reaches: a notification-settings link has no
  // counterpart here and is dropped like any other non-web scheme.
  std::vector<std::vector<std::string>> started;
  LinuxPlatformOptions options;
  options.display_name = "";
  options.spawner = [&](const std::vector<std::string>& argv) -> std::expected<void, quirn::Error> {
    started.push_back(argv);
    return {};
  };
  auto platform = LinuxPlatform::create(std::move(options));
  // The space and semicolon stay inside the one argument, as no shell splits it.
  platform->open_url("https://veska.example/invite/a b;rm -rf ~");
  platform->open_url("ms-settings:notifications");
  platform->open_url("file:///etc/passwd");
  // The results of the calls are not looked at, so a dropped link is visible only as a missing
  // entry here.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://veska.example/invite/a b;rm -rf ~"}}));
}

TEST(OpenPath, GivesTheAbsolutePathAsOneArgument) {
  std::vector<std::string> argv;
  Spawner spy = [&](const std::vector<std::string>& a) -> std::expected<void, quirn::Error> {
    argv = a;
    return {};
  };
  ASSERT_TRUE(open_path("/home/u/Загрузки/a b.pdf", spy));
  EXPECT_EQ(argv, (std::vector<std::string>{"xdg-open", "/home/u/Загрузки/a b.pdf"}));
  // A relative path is refused.
  EXPECT_FALSE(open_path("relative/file", spy));
}

TEST(ProcessSpawner, StartsARealProgramFromPath) {
  // The bare name has to be found through PATH, and a name found nowhere must come back as an
  // error that names it.
  EXPECT_TRUE(process_spawner()({"true"}));
  EXPECT_EQ(process_spawner()({"veska-no-such-program"}).error().message(),
            "program not found: veska-no-such-program");
}

TEST(DownloadsFolder, ReadsTheUserDirsFileElseHomeDownloads) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "veska-downloads-test";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".config");
  std::map<std::string, std::string> vars = {{"HOME", home.string()}};
  // The lookup refers to vars itself, not a copy, so erasing HOME further down changes what it
  // answers.
  auto env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    std::string file;  // empty: no file
    std::filesystem::path expected;
  };
  // The file's $HOME is replaced by the test's home, while an absolute path such as /data/dl is
  // taken as it is. A value that is the home directory itself, or is relative, falls back to
  // Downloads under home.
  const Case cases[] = {
      {"", home / "Downloads"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", home / "Загрузки"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},  // disabled
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", home / "Downloads"},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, which the first case relies on.
    std::filesystem::remove(home / ".config" / "user-dirs.dirs");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // downloads_folder reads it.
    if (!c.file.empty()) std::ofstream(home / ".config" / "user-dirs.dirs") << c.file;
    EXPECT_EQ(downloads_folder(env), c.expected) << c.file;
  }
  // Without HOME there is no base for the fallback either, so the result is empty.
  vars.erase("HOME");
  EXPECT_FALSE(downloads_folder(env));
  std::filesystem::remove_all(home);
}

TEST(AppPath, IsTheRunningProgram) {
  auto path = app_path();
  ASSERT_TRUE(path);
  // This is the test executable's own file name, so renaming that target means changing it here.
  EXPECT_EQ(path->filename(), "veska_linux_backend_tests");
}

}  // namespace
}  // namespace veska::linux_backend
