#include "veska/platform/system_animations.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "schema_folder.hpp"

namespace veska::platform {
namespace {

using testing_support::SchemaFolder;
using testing_support::schema;
namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::string schema_xml;
  bool expected;
};

// The values are the schema's defaults: GSettings keeps them in memory here,
// so no desktop setting of the machine running the tests leaks in.
TEST(SystemAnimations, DesktopSettingByTheSchemaItFinds) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  const std::string key_false = R"(<key name="enable-animations" type="b"><default>false</default></key>)";
  const std::string key_true = R"(<key name="enable-animations" type="b"><default>true</default></key>)";
  const Case cases[] = {
      {"setting off", schema("org.gnome.desktop.interface", key_false), false},
      {"setting on", schema("org.gnome.desktop.interface", key_true), true},
      // Another desktop's schema only: there is no setting to follow.
      {"schema missing", schema("org.example.other", key_false), true},
      {"key missing", schema("org.gnome.desktop.interface", R"(<key name="clock-format" type="s"><default>'24h'</default></key>)"), false},
      {"key of another type", schema("org.gnome.desktop.interface", R"(<key name="enable-animations" type="s"><default>'false'</default></key>)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaFolder folder(c.schema_xml);
    ASSERT_TRUE(folder.compiled());
    const auto setting = desktop_system_animations(folder.path());
    EXPECT_EQ(setting->enabled(), c.expected);
    // Read afresh, the answer stays.
    EXPECT_EQ(setting->enabled(), c.expected);
  }
}

TEST(SystemAnimations, FolderWithoutCompiledSchemasCountsAsNoSchema) {
  const fs::path empty = fs::temp_directory_path() / ("veska-no-schemas-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  EXPECT_TRUE(desktop_system_animations(empty)->enabled());
  fs::remove_all(empty);
}

}  // namespace
}  // namespace veska::platform
