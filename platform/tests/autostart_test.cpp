// The autostart desktop entry on real files under a private XDG_CONFIG_HOME:
// its Exec reads back, through GLib's own desktop-entry and shell parsers,
// as the launcher and "--autostart" whatever the launcher's path holds.

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/platform/autostart.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform {
namespace {
namespace fs = std::filesystem;

// Holds XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, then restores the earlier
// value. The variable belongs to the whole process, so lifetimes must not overlap. Each test
// builds one before desktop_entry_autostart(), so the variable is set however early that reads it.
class AutostartFolder {
 public:
  AutostartFolder() : m_root(veska::testing::make_temp_folder("veska-autostart-")) {
    // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
    // optional means "was unset", which the destructor treats differently from "was set to an
    // empty string".
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_old = old;
    ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
  }
  ~AutostartFolder() {
    if (m_old) {
      ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  // A copy would restore the variable and delete the folder a second time.
  AutostartFolder(const AutostartFolder&) = delete;
  AutostartFolder& operator=(const AutostartFolder&) = delete;
  [[nodiscard]] const fs::path& root() const { return m_root; }
  [[nodiscard]] fs::path entry() const { return m_root / "autostart" / "veska-desktop.desktop"; }

 private:
  fs::path m_root;
  std::optional<std::string> m_old;
};

/// The program and its arguments as a session starts them from the entry:
/// the key file's string value, "%%" as "%", then the shell's word rules.
std::vector<std::string> exec_arguments(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    // This undoes only the key file's own escapes, such as a doubled backslash; the shell quoting
    // is still in the text.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    if (exec != nullptr) {
      std::string text(exec);
      g_free(exec);
      // The search resumes after the kept "%", so a pair formed by the erase is not collapsed
      // again: "100%%" becomes "100%", and "%%%%" becomes "%%".
      for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
      gchar** argv = nullptr;
      // Splits and unquotes without expanding anything, so "$HOME" and backticks come through as
      // plain characters.
      if (g_shell_parse_argv(text.c_str(), nullptr, &argv, &error)) {
        for (gchar** arg = argv; *arg != nullptr; ++arg) out.emplace_back(*arg);
        g_strfreev(argv);
      }
    }
  }
  // One error pointer serves all three calls because each runs only after the one before
  // succeeded, leaving it null as GLib requires. On failure the returned list is empty, so the
  // caller's comparison fails too.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(file);
  return out;
}

TEST(Autostart, OnWritesAnEntryWhoseExecSplitsBackIntoTheLauncherAndOffRemovesIt) {
  AutostartFolder folder;
  const auto autostart = desktop_entry_autostart();
  EXPECT_FALSE(autostart->is_enabled());
  const fs::path launchers[] = {
      "/opt/Veska/Veska",
      "/home/user/My \"Apps\"/Veska",
      "/home/user/100% $HOME `x` \\ back/Veska",
      "/home/user/Программы/Veska",
  };
  for (const fs::path& launcher : launchers) {
    // The entry is not removed between rounds, so from the second launcher on this also checks
    // that an existing entry is replaced.
    EXPECT_EQ(autostart->set(launcher, true), std::nullopt) << launcher;
    EXPECT_TRUE(autostart->is_enabled()) << launcher;
    EXPECT_EQ(exec_arguments(folder.entry()), (std::vector<std::string>{launcher.string(), "--autostart"})) << launcher;
    EXPECT_FALSE(fs::exists(folder.entry().string() + ".tmp"));
  }
  EXPECT_EQ(autostart->set(launchers[0], false), std::nullopt);
  EXPECT_FALSE(fs::exists(folder.entry()));
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_EQ(autostart->set(launchers[0], false), std::nullopt) << "already off";
}

TEST(Autostart, AnEntryTheSessionWouldNotStartReadsOff) {
  const std::pair<std::string, bool> entries[] = {
      {"[Desktop Entry]\nType=Application\nExec=\"/opt/Veska/Veska\" --autostart\n", true},
      {"[Desktop Entry]\nExec=/opt/Veska/Veska\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/opt/Veska/Veska\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=\n", false},
      {"[Other]\nExec=/opt/Veska/Veska\n", false},
      {"", false},
  };
  for (const auto& [text, enabled] : entries) EXPECT_EQ(autostart_entry_enabled(text), enabled) << text;

  AutostartFolder folder;
  const auto autostart = desktop_entry_autostart();
  ASSERT_EQ(autostart->set("/opt/Veska/Veska", true), std::nullopt);
  // The appended key belongs to whichever group the file ends with, so this relies on [Desktop
  // Entry] being last. The temporary stream closes at the semicolon, before the entry is read.
  std::ofstream(folder.entry(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostart->is_enabled()) << "hidden from outside";
  fs::remove(folder.entry());
  fs::create_directories(folder.entry());
  EXPECT_FALSE(autostart->is_enabled()) << "a folder at the entry's name";
  // fs::remove also deletes an empty directory, which frees the name for the file written next.
  fs::remove(folder.entry());
  // The padding is one long "#" comment of 71680 bytes after a group with a filled Exec, so size
  // is what sets this entry apart.
  std::ofstream(folder.entry()) << "[Desktop Entry]\nExec=x\n" << std::string(70 * 1024, '#');
  EXPECT_FALSE(autostart->is_enabled()) << "larger than any entry";
}

TEST(Autostart, APathThatCannotBeWrittenOrAnUnwritableFolderIsRefusedWithTheErrorText) {
  AutostartFolder folder;
  const auto autostart = desktop_entry_autostart();
  // The hex escape ends at "7F" because "s" is not a hex digit.
  for (const char* launcher : {"/opt/Ve\nska/Veska", "/opt/Ve\tska/Veska", "/opt/Ve\x7Fska/Veska"}) {
    EXPECT_EQ(autostart->set(launcher, true), k_autostart_save_failed) << launcher;
    EXPECT_FALSE(fs::exists(folder.entry()));
  }
  // A file where the folder belongs: no folder can be made there, whoever runs the test.
  std::ofstream(folder.root() / "autostart") << "not a folder";
  EXPECT_EQ(autostart->set("/opt/Veska/Veska", true), k_autostart_save_failed);
  EXPECT_FALSE(autostart->is_enabled());
}

}  // namespace
}  // namespace veska::platform
