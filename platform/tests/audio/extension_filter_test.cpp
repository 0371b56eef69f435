/*
 * Checks on a real temporary directory tree that the search finds entries by extension whatever
 * their case, passes over a missing folder and ends with an empty result.
 */
#include "veska/platform/audio/extension_filter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>

namespace veska::platform::audio {
namespace {

TEST(ExtensionFilter, WalksTheFoldersInTurnPastOnesThatCannotBeRead) {
  // A random suffix keeps simultaneous runs out of each other's folders.
  std::mt19937_64 random(std::random_device{}());
  const auto root = std::filesystem::temp_directory_path() / ("veska-extension-" + std::to_string(random()));
  std::filesystem::create_directories(root / "first");
  std::filesystem::create_directories(root / "second" / "inner.exe");
  // The near misses matter: "game.exe.bak" ends in another extension, "game." has an empty one,
  // and ".exe" and "exe" have none at all.
  for (const char* name : {"first/Game.EXE", "first/readme.txt", "first/game.exe.bak", "first/game.", "second/tool.exe", "second/.exe", "second/exe"}) {
    std::ofstream(root / name) << "x";
  }
  DirectoryListings listings({root / "first", root / "missing", root / "second"});
  std::set<std::string> found;
  while (auto entry = find_entry_with_extension(listings, "exe")) found.insert(entry->path().filename().string());
  // A folder's name counts as any entry's does.
  EXPECT_EQ(found, (std::set<std::string>{"Game.EXE", "tool.exe", "inner.exe"}));
  // An exhausted listing stays exhausted when asked again.
  EXPECT_FALSE(find_entry_with_extension(listings, "exe"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace veska::platform::audio
