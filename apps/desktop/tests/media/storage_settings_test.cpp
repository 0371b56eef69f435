// The storage settings file and the downloads folder check, on real files in
// temporary folders with the environment set per test.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/downloads_support.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"

namespace veska::desktop::chat_preview::media::downloads::storage_settings_test {
namespace {
namespace fs = std::filesystem;

/// Sets (or unsets, for none) environment variables for one test and puts them back.
class EnvironmentScope {
 public:
  // Records the current value before changing it, and may be called repeatedly for the same name.
  // Only the name's pointer is kept, so pass a literal or a string that outlives this object. An
  // empty string sets the variable to empty; only nullopt removes it.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The old value is copied, because a later setenv or unsetenv may invalidate the pointer
    // getenv returned.
    m_saved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentScope() {
    // Undone from the last change to the first. If a variable went from a to b to c, the records
    // hold a and then b, and only the backward order ends on a.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same to the caller.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parsing is all or nothing. An object may leave out fields and carry unknown ones; an array lists
// folder, downloads quota, ask flag and cache quota in that order and may stop early, but a fifth
// element is a fault.
TEST(StorageSettings, TheFileIsReadInBothFormsAndAnyFaultGivesTheWholeDefaultRecord) {
  const StorageConfig defaults;
  StorageConfig only_downloads_limit;
  only_downloads_limit.downloads_quota_bytes = 1073741824;
  StorageConfig no_cache_limit;
  // No value means no limit. This differs from the default record, which has a limit, so an
  // explicit null must not be treated like an absent field.
  no_cache_limit.media_cache_quota_bytes.reset();
  StorageConfig asks;
  asks.ask_download_path = true;
  StorageConfig folder_only;
  folder_only.downloads_dir = fs::path("/d/x");
  StorageConfig array_three;
  array_three.downloads_quota_bytes = 500;
  array_three.ask_download_path = true;
  StorageConfig everything;
  everything.downloads_dir = fs::path("/d");
  everything.downloads_quota_bytes = 7;
  everything.ask_download_path = true;
  everything.media_cache_quota_bytes = 5;
  struct Case {
    std::string text;
    StorageConfig expected;
  };
  // The brackets balance, so the text is well-formed JSON; it tests deep nesting and not broken
  // syntax.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // Most faulty rows also carry a downloads quota of 7, which would show up in the result if
  // parsing kept what it had read before the fault. 18446744073709551616 is 2^64, one more than an
  // unsigned 64-bit number can hold.
  const Case cases[] = {
      {"", defaults},
      {" {} \n", defaults},
      {R"({"media_cache_quota_bytes":null})", no_cache_limit},
      {R"({"downloads_quota_bytes":1073741824})", only_downloads_limit},
      {R"({"ask_download_path":true,"other":{"deep":[1,2,{"x":null}]}})", asks},
      {R"(["/d/x"])", folder_only},
      {R"([null,500,true])", array_three},
      {R"(["/d",7,true,5])", everything},
      {R"({"media_cache_quota_bytes":5,"downloads_dir":"/d","ask_download_path":true,"downloads_quota_bytes":7})",
       everything},
      // Rejected whole: the valid fields beside the fault are not used either.
      {R"({"ask_download_path":true,"ask_download_path":true})", defaults},
      {R"({"downloads_quota_bytes":7,"ask_download_path":null})", defaults},
      {R"({"downloads_quota_bytes":7,"media_cache_quota_bytes":-1})", defaults},
      {R"({"downloads_quota_bytes":7,"media_cache_quota_bytes":1.5})", defaults},
      {R"({"downloads_quota_bytes":7,"media_cache_quota_bytes":18446744073709551616})", defaults},
      {R"({"downloads_quota_bytes":7,"downloads_dir":5})", defaults},
      {R"({"downloads_quota_bytes":7} x)", defaults},
      {R"({"downloads_quota_bytes":7}{})", defaults},
      {R"(["/d",7,true,5,null])", defaults},
      {R"("/d")", defaults},
      {"{\"downloads_dir\":\"/d/\xff\"}", defaults},
      {deep, defaults},
  };
  // The message is cut to 80 characters because the nested case alone is 20,000 long.
  for (const Case& c : cases) EXPECT_EQ(StorageConfig::parse(c.text), c.expected) << c.text.substr(0, 80);
}

TEST(StorageSettings, SavingWritesTheFixedLayoutAndReadsBackTheSameRecord) {
  DownloadsSandbox box;
  const fs::path file = box.data() / "storage-settings-v1.json";
  StorageConfig{}.save();
  // Fixes the key order, the two-space indent and the missing final newline; unset values are
  // written as null and not left out.
  EXPECT_EQ(read_all(file),
            "{\n  \"downloads_dir\": null,\n  \"downloads_quota_bytes\": null,\n  \"ask_download_path\": false,\n"
            "  \"media_cache_quota_bytes\": 2147483648\n}");
  EXPECT_EQ(StorageConfig::load(), StorageConfig{});

  StorageConfig custom;
  // Cyrillic letters, quotes, a backslash and a newline in one name, so both the escaping and the
  // UTF-8 text must survive the round trip.
  custom.downloads_dir = box.root() / "Мои \"загрузки\"\\x\n";
  custom.downloads_quota_bytes = 524288000;
  custom.ask_download_path = true;
  custom.media_cache_quota_bytes.reset();
  custom.save();
  const std::string text = read_all(file);
  EXPECT_EQ(StorageConfig::load(), custom);
  // Byte-exact: saving what was read writes the same bytes.
  StorageConfig::load().save();
  EXPECT_EQ(read_all(file), text);
  // Saving must leave no temporary file beside the finished one.
  EXPECT_FALSE(fs::exists(box.data() / "storage-settings-v1.json.tmp"));
}

TEST(StorageSettings, AFolderNameThatIsNotUtf8IsNotSavedAndLeavesNoTemporaryFile) {
  DownloadsSandbox box;
  const fs::path file = box.data() / "storage-settings-v1.json";
  // If there is no file yet this is empty, and the comparison below still catches a save that
  // created one.
  const std::string before = read_all(file);
  StorageConfig config;
  // The byte 0xFF never occurs in valid UTF-8, so this name cannot be written as JSON text.
  config.downloads_dir = box.root() / "bad\xff";
  config.save();
  EXPECT_EQ(read_all(file), before);
  EXPECT_FALSE(fs::exists(box.data() / "storage-settings-v1.json.tmp"));
}

TEST(StorageSettings, AnOversizedOrDeeplyNestedFileGivesTheDefaultsAndIsLeftAlone) {
  DownloadsSandbox box;
  const fs::path file = box.data() / "storage-settings-v1.json";
  // The padding is blank space inside the braces, so the record is valid JSON that sets the ask
  // flag. Getting the default, false, therefore comes from the size alone.
  const std::string big = "{\"ask_download_path\":true" + std::string(10 * 1024 * 1024, ' ') + "}";
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  for (const std::string& text : {big, deep}) {
    write_file(file, text);
    EXPECT_EQ(StorageConfig::load(), StorageConfig{});
    // An unchanged length shows that loading neither deletes a refused file nor replaces it with
    // the defaults.
    EXPECT_EQ(fs::file_size(file), text.size());
  }
}

// The settings are never read through a link, even to a valid record.
TEST(StorageSettings, ASettingsFileThatIsALinkGivesTheDefaults) {
  DownloadsSandbox box;
  const fs::path file = box.data() / "storage-settings-v1.json";
  write_file(box.root() / "elsewhere.json", R"({"ask_download_path":true})");
  // Creating a link fails where a file already exists, so any present file is removed first;
  // removing a missing one is no error.
  fs::remove(file);
  fs::create_symlink(box.root() / "elsewhere.json", file);
  EXPECT_EQ(StorageConfig::load(), StorageConfig{});
}

TEST(StorageSettings, OnlyTheProtectedFoldersThemselvesAreRefused) {
  DownloadsSandbox box;
  // Declared after the sandbox and so destroyed before it: the variables are back to their earlier
  // values when the sandbox is torn down.
  EnvironmentScope env;
  const fs::path home = box.root() / "home";
  fs::create_directories(home / "Загрузки" / "Veska Desktop");
  fs::create_directories(box.root() / "cwd" / "existing");
  // Names the user's downloads folder relative to $HOME. It is found because XDG_CONFIG_HOME
  // points at the folder holding this file.
  std::ofstream(box.root() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", box.root().string());
  env.set("XDG_DATA_HOME", (box.root() / "xdg-data").string());
  env.set("APPDATA", (box.root() / "roaming").string());
  fs::create_symlink("/etc", box.root() / "etc-link");
  // The working directory belongs to the whole process, so it is kept here and put back at the end
  // of the test.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(box.root() / "cwd");
  struct Case {
    fs::path folder;
    bool allowed;
  };
  // Protection covers a folder itself and not what lies inside it: /usr is refused, /usr/local is
  // not. A trailing slash, other letter case or a link makes no difference. A relative path must
  // exist, whereas "music" under the home folder is allowed although nothing creates it.
  const Case cases[] = {
      {"/", false},
      {home, false},
      {home.string() + "/", false},
      {home / "music", true},
      {"/usr/", false},
      {"/USR", false},
      {"/usr/local", true},
      {"/opt", false},
      {box.root() / "etc-link", false},
      {"existing", true},
      {"missing", false},
      {home / "Загрузки", false},
      {home / "Загрузки" / "Veska Desktop", true},
      {box.root() / "data", false},
      {box.root() / "data" / "Veska", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_downloads_dir(c.folder), c.allowed) << c.folder;

  // An empty LOCALAPPDATA counts as unset: the roaming folder's root is protected instead.
  env.set("LOCALAPPDATA", std::string());
  EXPECT_FALSE(is_allowed_downloads_dir(box.root() / "roaming"));
  // The XDG data folder is protected as well, independently of the roaming one.
  EXPECT_FALSE(is_allowed_downloads_dir(box.root() / "xdg-data"));
  // Refused in the table above, but allowed now that LOCALAPPDATA is empty.
  EXPECT_TRUE(is_allowed_downloads_dir(box.root() / "data"));
  // The settings file moves along with the change, into the roaming folder.
  EXPECT_EQ(storage_settings_path(), box.root() / "roaming" / "Veska" / "storage-settings-v1.json");
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads::storage_settings_test
