// The colour scheme, OpenURI and FileManager1 clients against fake services
// on a private session bus (a dbus-daemon started for the suite by
// GTestDBus), so no desktop's own services are ever asked.

#include "veska/linux_backend/desktop_portal.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fake_desktop.hpp"
#include "veska/linux_backend/testing/fake_portal.hpp"

namespace veska::linux_backend {
namespace {

using test_support::FakeDesktop;

// The spawner only records each argument list and reports success, so a fallback to xdg-open shows
// up in spawned without starting a program.
class DesktopPortalTest : public testing::PrivateSessionBusTest {
 protected:
  std::vector<std::vector<std::string>> spawned;
  Spawner spawner = [this](const std::vector<std::string>& argv) -> std::expected<void, quirn::Error> {
    spawned.push_back(argv);
    return {};
  };
};

TEST_F(DesktopPortalTest, ColorSchemeReadsAsDarkOrLightAndUnreadableIsLight) {
  struct Case {
    std::optional<std::uint32_t> answer;
    std::optional<ColorScheme> scheme;
    quirn::WindowAppearance appearance;
  };
  // The answer from the bus, the parsed scheme and the resulting appearance are listed apart,
  // because 0, 7 and an error all end as Light but do not all parse to the same scheme.
  const Case cases[] = {
      {1, ColorScheme::Dark, quirn::WindowAppearance::Dark},
      {2, ColorScheme::Light, quirn::WindowAppearance::Light},
      {0, ColorScheme::NoPreference, quirn::WindowAppearance::Light},
      {7, std::nullopt, quirn::WindowAppearance::Light},             // a value the portal does not define
      {std::nullopt, std::nullopt, quirn::WindowAppearance::Light},  // the portal answers an error
  };
  for (const Case& c : cases) {
    // A fresh service for each case keeps its call log to that case's single read.
    FakeDesktop desktop({c.answer});
    const std::optional<ColorScheme> scheme = read_color_scheme();
    // The 99 only labels the error case in a failure message.
    EXPECT_EQ(scheme, c.scheme) << c.answer.value_or(99);
    EXPECT_EQ(appearance_of(scheme), c.appearance);
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"});
  }
}

TEST_F(DesktopPortalTest, ColorSchemeChangesArriveThroughTheSettingsSignal) {
  FakeDesktop desktop({1});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<ColorScheme>> heard;
  {
    // The inner block ends the watch before heard is compared without the lock. The unique_lock is
    // declared after the watch, so it is released before the watch is destroyed.
    ColorSchemeWatch watch([&](std::optional<ColorScheme> scheme) {
      std::lock_guard lock(mutex);
      heard.push_back(scheme);
      changed.notify_all();
    });
    // The bus does not keep signals for later subscribers, so the watch must be listening before
    // the first one is emitted.
    ASSERT_TRUE(watch.is_listening());
    desktop.emit_color_scheme(1);
    desktop.emit_color_scheme(2);
    std::unique_lock lock(mutex);
    // The predicate also covers signals that arrived before the wait began. Two entries are
    // expected for two signals: the value 1 that ReadOne would give is not reported by itself.
    changed.wait(lock, [&] { return heard.size() == 2; });
  }
  EXPECT_EQ(heard, (std::vector<std::optional<ColorScheme>>{ColorScheme::Dark, ColorScheme::Light}));
}

TEST_F(DesktopPortalTest, FilesOpenThroughThePortalAndRevealThroughTheFileManager) {
  // The process id keeps runs that share the temporary directory apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veska-portal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Загрузки");
  const std::filesystem::path file = dir / "Загрузки" / "отчёт 1.pdf";
  { std::ofstream(file) << "x"; }
  {
    FakeDesktop desktop({1});
    ASSERT_TRUE(shell_open(file, spawner).has_value());
    ASSERT_TRUE(reveal_path(file, spawner).has_value());
    // The portal gets an open descriptor, which the fake turns back into a path, so the file has
    // to exist. The file manager gets a URI instead.
    EXPECT_EQ(desktop.calls(), (std::vector<std::string>{
                                   "OpenFile " + file.string(),
                                   "ShowItems " + file_uri(file),
                               }));
    EXPECT_TRUE(spawned.empty());
  }
  {
    // Neither OpenURI nor a file manager: xdg-open with one argument, the
    // file itself or the folder that holds it.
    FakeDesktop desktop({1, false, false});
    // Script's fields are set in order: scheme 1, no file manager, no OpenURI.
    ASSERT_TRUE(shell_open(file, spawner).has_value());
    ASSERT_TRUE(reveal_path(file, spawner).has_value());
  }
  EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"xdg-open", file.string()},
                                                            {"xdg-open", (dir / "Загрузки").string()}}));
  EXPECT_FALSE(shell_open("relative/file", spawner).has_value());
  std::filesystem::remove_all(dir);
}

TEST(FileUri, EncodesEverythingButUnreservedBytesAndSlashes) {
  // The percent sign is itself encoded, as %25, so that a literal %x in a name is not taken for an
  // escape. A raw # or ? would end the path part of the URI.
  EXPECT_EQ(file_uri("/home/a b/%x#?.txt"), "file:///home/a%20b/%25x%23%3F.txt");
  // The letter is two bytes in UTF-8, D1 and 91, and each byte is escaped on its own.
  EXPECT_EQ(file_uri("/tmp/ё"), "file:///tmp/%D1%91");
}

}  // namespace
}  // namespace veska::linux_backend
