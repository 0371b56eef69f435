/*
 * Sets the process environment to chosen values and checks which folder, if any, the lookups
 * derive from it. Each case applies four variables and then asks again, so an answer remembered
 * from an earlier case would show up as a mismatch. The environment belongs to the whole process,
 * so both tests keep HOME first and put it back at the end.
 */
#include "veska/platform/folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace veska::platform {
namespace {

struct Environment {
  const char* local;
  const char* roaming;
  const char* xdg;
  const char* home;
};

// A null member unsets its variable, while an empty string sets it to empty; the cases expect both
// to yield no folder.
void apply(const Environment& environment) {
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  set("LOCALAPPDATA", environment.local);
  set("APPDATA", environment.roaming);
  set("XDG_DATA_HOME", environment.xdg);
  set("HOME", environment.home);
}

TEST(Folders, ReadTheEnvironmentAtEveryCallWithTheXdgDataFolderLast) {
  struct Case {
    Environment environment;
    std::optional<std::string> local;
    std::optional<std::string> app;
  };
  const Case cases[] = {
      {{"/l", "/r", "/x", "/h"}, "/l/Veska", "/l/Veska"},
      {{"/l/", nullptr, nullptr, nullptr}, "/l/Veska", "/l/Veska"},
      {{"", "/r", "/x", "/h"}, "/x/Veska", "/r/Veska"},
      {{nullptr, "/r", nullptr, "/h"}, "/h/.local/share/Veska", "/r/Veska"},
      {{nullptr, nullptr, "relative", "/h"}, "/h/.local/share/Veska", "/h/.local/share/Veska"},
      {{"", "", "", ""}, std::nullopt, std::nullopt},
      {{nullptr, nullptr, nullptr, nullptr}, std::nullopt, std::nullopt},
  };
  const char* home = std::getenv("HOME");
  // Copied, since later setenv calls may invalidate the pointer from getenv.
  const std::string saved_home = home != nullptr ? home : "";
  for (const auto& c : cases) {
    apply(c.environment);
    const auto local = local_app_data_dir();
    const auto app = app_data_dir();
    // Compared as text, because path equality ignores a doubled separator: /l//Veska would equal
    // /l/Veska.
    EXPECT_EQ(local ? std::optional(local->string()) : std::nullopt, c.local);
    EXPECT_EQ(app ? std::optional(app->string()) : std::nullopt, c.app);
  }
  apply({nullptr, nullptr, nullptr, saved_home.c_str()});
}

TEST(Folders, TheUserDownloadsFolderComesFromHome) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_config = config != nullptr ? config : "";
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-veska-config", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(user_downloads_dir(), std::filesystem::path("/h/Downloads"));
  ::setenv("HOME", "relative", 1);
  EXPECT_EQ(user_downloads_dir(), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(user_downloads_dir(), std::nullopt);
  ::setenv("HOME", saved_home.c_str(), 1);
  // The old pointer is only tested for null here, which tells unset from empty; the saved string
  // cannot.
  if (config != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace veska::platform
