/*
 * Pins down the edge cases of three readers: a scanner for quoted strings in VDF text, a text file
 * reader with limits, and a file listing by extension. The scanner works on text in memory, while
 * the other two tests build a temporary folder and remove it at the end.
 */
#include "veska/platform/activity/catalog_readers.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/testing/temp_folder.hpp"

namespace veska::platform::activity {
namespace {

// Only an escaped backslash or quote is unescaped, so \n stays two characters. Two slashes start a
// comment that runs to the end of the line, one slash does not, and a string left open is dropped.
TEST(VdfStrings, ReadsQuotedStringsFlat) {
  using Strings = std::vector<std::string>;
  const struct {
    std::string_view text;
    Strings strings;
  } cases[] = {
      {R"("libraryfolders" { "0" { "path" "D:\\SteamLibrary" } })",
       Strings{"libraryfolders", "0", "path", R"(D:\SteamLibrary)"}},
      {R"("a\"b" "c\nd")", Strings{"a\"b", R"(c\nd)"}},
      {"\"x\" // \"comment\"\n\"y\"", Strings{"x", "y"}},
      {"/\"kept\" / // \"gone\"", Strings{"kept"}},
      {R"("done" "open)", Strings{"done"}},
      {"\"end\\", Strings{}},
      {"\"tail\\\\\" \"", Strings{"tail\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vdf_quoted_strings(c.text), c.strings) << c.text;
}

// A parser that recursed once per brace would use stack in step with this depth.
TEST(VdfStrings, DeepNestingCostsNothing) {
  std::string text(10'000, '{');
  text += R"("key" "value")";
  text.append(10'000, '}');
  EXPECT_EQ(vdf_quoted_strings(text), (std::vector<std::string>{"key", "value"}));
}

TEST(TextFileReader, BoundsSizeAndEncoding) {
  const std::filesystem::path folder = testing::make_temp_folder("veska-text-reader-");
  const auto write = [&](std::string_view name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  // A file of exactly the limit is read whole, and one byte more refuses it instead of cutting it
  // short.
  const std::string at_limit(k_text_file_limit, 'a');
  EXPECT_EQ(read_text_file_limited(write("limit.vdf", at_limit)), at_limit);
  EXPECT_EQ(read_text_file_limited(write("over.vdf", at_limit + "a")), std::nullopt);
  // The byte C3 opens a two-byte UTF-8 sequence that never finishes, so the whole file is refused.
  EXPECT_EQ(read_text_file_limited(write("bad.vdf", "ok\xc3")), std::nullopt);
  EXPECT_EQ(read_text_file_limited(write("bom.vdf", "\xef\xbb\xbf" "x")), "\xef\xbb\xbf" "x");
  EXPECT_EQ(read_text_file_limited(folder / "missing.vdf"), std::nullopt);
  std::filesystem::remove_all(folder);
}

// A leading dot starts a name, not an extension, so ".acf" has none, and "x.acf.bak" counts as
// bak.
TEST(FilesWithExtension, MatchesTheLastExtensionIgnoringCase) {
  const std::filesystem::path folder = testing::make_temp_folder("veska-extension-");
  for (const char* name : {"appmanifest_1.acf", "B.ACF", ".acf", "x.acf.bak", "plain"}) {
    std::ofstream(folder / name) << "";
  }
  // Directories are not filtered out, so this one is expected in the result.
  std::filesystem::create_directory(folder / "dir.acf");
  std::vector<std::string> names;
  for (const auto& path : files_with_extension(folder, "acf")) names.push_back(path.filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"B.ACF", "appmanifest_1.acf", "dir.acf"}));
  EXPECT_TRUE(files_with_extension(folder / "missing", "acf").empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::platform::activity
