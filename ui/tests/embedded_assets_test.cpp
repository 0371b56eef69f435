/*
 * Checks the embedded SVG drawings: listing and loading must agree, paths must match exactly, and
 * chosen drawings must keep the attributes they are painted by. The last test differs in that it
 * reads the widget sources from disk, at a directory fixed when the test is compiled, and looks up
 * the paths found there.
 */
#include "veska/ui/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace veska::ui {
namespace {

using testing::ElementsAre;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  // The view points into the given bytes without copying, so they must outlive it.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(EmbeddedAssets, ListsEveryPathOnceInTableOrder) {
  const EmbeddedAssets assets;
  const auto all = assets.list("");
  // Adding or removing a drawing means changing this count and the one below. It is an ASSERT
  // because the indexing that follows would read out of range in a short list.
  ASSERT_EQ(all.size(), 87u);
  EXPECT_EQ(all.front(), "icons/mic.svg");
  EXPECT_EQ(all[18], "icons/rail-drop.svg");
  EXPECT_EQ(all.back(), "icons/smile.svg");
  // A set drops duplicates, so an equal size proves that no path is listed twice.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 87u);
  EXPECT_THAT(assets.list("brand/"), ElementsAre("brand/mark.svg", "brand/stack-server-mono.svg"));
  EXPECT_TRUE(assets.list("fonts/").empty());
  for (const std::string& path : all) {
    const auto bytes = assets.load(path);
    ASSERT_TRUE(bytes.has_value()) << path;
    // Nothing may stand before the root element, not even an XML declaration or a comment.
    EXPECT_TRUE(text_of(*bytes).starts_with("<svg ")) << path;
  }
}

TEST(EmbeddedAssets, LoadMatchesWholePathsExactly) {
  const EmbeddedAssets assets;
  EXPECT_TRUE(assets.load("icons/x.svg").has_value());
  // Near misses: other letter case, a trailing space, no extension, a bare directory and an empty
  // path.
  for (const char* miss : {"ICONS/X.SVG", "icons/x.svg ", "icons/x", "icons/", ""}) {
    EXPECT_FALSE(assets.load(miss).has_value()) << miss;
  }
}

TEST(EmbeddedAssets, DrawingsHaveTheirPaintForms) {
  const EmbeddedAssets assets;
  struct Case {
    const char* path;
    std::vector<std::string_view> contains;
    // These are plain substrings, so a bare "stroke" rules out stroke-width and its relatives too.
    std::vector<std::string_view> lacks;
  };
  const Case cases[] = {
      {"icons/mic.svg", {"width=\"24\"", "fill=\"none\"", "stroke=\"currentColor\"", "stroke-width=\"2\"",
                         "stroke-linecap=\"round\"", "stroke-linejoin=\"round\""}, {"class=", "<!--"}},
      {"icons/user-plus.svg", {"viewBox=\"0 0 24 24\"", "stroke-width=\"2\""}, {"width=\"24\""}},
      {"icons/heart.svg", {"stroke-width=\"1.9\"", "width=\"24\""}, {}},
      {"icons/pin.svg", {"fill=\"currentColor\"", "stroke-width=\"1.5\""}, {}},
      {"icons/star-filled.svg", {"fill=\"currentColor\"", "stroke-width=\"2\""}, {"width=\"24\""}},
      {"icons/pause.svg", {"fill=\"currentColor\""}, {"stroke", "<rect"}},
      {"icons/bubble-tail-left.svg", {"viewBox=\"0 0 10 16\"", "fill=\"currentColor\""}, {}},
      {"brand/mark.svg", {"#FBB73E", "<title>"}, {}},
      {"brand/stack-server-mono.svg", {"viewBox=\"0 0 40 40\"", "evenodd", "currentColor"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string_view text = text_of(*assets.load(c.path));
    for (const auto part : c.contains) EXPECT_NE(text.find(part), std::string_view::npos) << part;
    for (const auto part : c.lacks) EXPECT_EQ(text.find(part), std::string_view::npos) << part;
  }
  EXPECT_NE(icon_licence_notice().find("ISC License"), std::string_view::npos);
}

TEST(EmbeddedAssets, EveryDrawingAWidgetNamesIsInTheTable) {
  // The widgets name their drawings as literal paths; a path missing from the
  // table would draw nothing and fail nowhere else.
  const EmbeddedAssets assets;
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote. Group 1 is the path without its quotes.
  const std::regex literal(R"re("((icons|brand)/[^"]+\.svg)")re");
  std::set<std::string> named;
  // Looks at this one directory only; files in subdirectories are not scanned.
  for (const auto& entry : std::filesystem::directory_iterator(VESKA_UI_SOURCES)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // Kept in a named string because the regex iterators point into it.
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
      named.insert((*it)[1].str());
    }
  }
  // Guards the loop below, which would pass without checking anything if the scan found no paths.
  EXPECT_GE(named.size(), 30U);
  for (const std::string& path : named) EXPECT_TRUE(assets.load(path).has_value()) << path;
}

}  // namespace
}  // namespace veska::ui
