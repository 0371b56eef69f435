/*
 * Tests parse_appcast with feeds made by one builder: a feed of the accepted shape must give its
 * release, and each changed copy must be taken or refused as its row says. The changes are made on
 * the text by `replace`, which also fails the test when the text to change isn't there, so a row
 * can't pass on an untouched feed. The last test shows that element order and the namespace prefix
 * are free.
 */
#include "veska/desktop/updates/appcast.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "update_signing.hpp"

namespace veska::desktop::updates {
namespace {

// Given both to the builder and to the parser, so the enclosure's address and the expected origin
// agree unless a row changes the address.
constexpr std::string_view k_origin = "https://updates.example.test";
// 64 bytes is the accepted length. Their base64 text ends in "==", as 64 leaves a remainder of 1
// when divided by 3, and the unpadded case cuts those two characters off.
const std::string k_signature = testing::encode_base64(std::string(64, '\x5a'));

// Changes the first match only; callers that need several changes call it again.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE lets the test go on, and std::string::replace would throw for npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ParseAppcast, ReadsTheOneReleaseOfTheAcceptedShape) {
  // The length is written with a plus sign and still reads as 1000.
  const auto release = parse_appcast(testing::appcast(k_origin, "0.4.16", "+1000", k_signature), k_origin);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->version, "0.4.16");
  EXPECT_EQ(release->installer_url, "https://updates.example.test/download/windows/x64/0.4.16/VeskaSetup.exe");
  EXPECT_EQ(release->length, 1000U);
  // The release holds the decoded bytes, not the base64 text.
  EXPECT_EQ(release->signature[0], std::byte{0x5a});
}

TEST(ParseAppcast, RefusesEveryDepartureFromTheAcceptedShape) {
  const std::string good = testing::appcast(k_origin, "0.4.16", "1000", k_signature);
  // Cuts the whole enclosure element, with the 2 covering "/>" itself. It relies on the enclosure
  // being the first self-closed element of the feed.
  const std::string enclosure_line = good.substr(good.find("<enclosure"), good.find("/>") + 2 - good.find("<enclosure"));
  struct Case {
    std::string name;
    std::string feed;
    bool accepted;
  };
  // 268435456 (256 · 1024 · 1024) is the largest length taken, and one more is refused. Items and
  // enclosures must be single, even when the second item is empty, but a second channel isn't
  // looked at. A DOCTYPE is refused outright, while the character reference &#49; is read as "1"
  // and gives the same version.
  const Case cases[] = {
      {"doctype", replace(good, "<rss", "<!DOCTYPE rss [<!ENTITY v \"0.4.16\">]>\n<rss"), false},
      {"not rss", replace(replace(good, "<rss", "<feed"), "</rss>", "</feed>"), false},
      {"version with space", replace(good, "<sparkle:version>0.4.16<", "<sparkle:version>0.4.16 <"), false},
      {"empty version", replace(good, "<sparkle:version>0.4.16</sparkle:version>", "<sparkle:version></sparkle:version>"), false},
      {"url case", replace(good, "/x64/0.4.16/VeskaSetup.exe", "/x64/0.4.16/veskasetup.exe"), false},
      {"url scheme", replace(good, "url=\"https://", "url=\"http://"), false},
      {"url slash", replace(good, "VeskaSetup.exe\"", "VeskaSetup.exe/\""), false},
      {"enclosure version", replace(good, "sparkle:version=\"0.4.16\"", "sparkle:version=\"0.4.17\""), false},
      {"os x86", replace(good, "windows-x64", "windows-x86"), false},
      {"os case", replace(good, "windows-x64", "Windows-x64"), false},
      {"os arm", replace(good, "windows-x64", "windows-arm64"), false},
      {"length 0", replace(good, "length=\"1000\"", "length=\"0\""), false},
      {"length too large", replace(good, "length=\"1000\"", "length=\"268435457\""), false},
      {"length largest", replace(good, "length=\"1000\"", "length=\"268435456\""), true},
      {"length minus", replace(good, "length=\"1000\"", "length=\"-5\""), false},
      {"signature 63", replace(good, k_signature, testing::encode_base64(std::string(63, 'x'))), false},
      {"signature 65", replace(good, k_signature, testing::encode_base64(std::string(65, 'x'))), false},
      {"signature unpadded", replace(good, k_signature, k_signature.substr(0, k_signature.size() - 2)), false},
      {"two items", replace(good, "</item>", "</item><item/>"), false},
      {"two enclosures", replace(good, "</item>", enclosure_line + "</item>"), false},
      {"unrelated element after item", replace(good, "</item>", "</item><link>x</link>"), true},
      {"second channel ignored", replace(good, "</channel>", "</channel><channel><item/><item/></channel>"), true},
      {"no enclosure", replace(good, enclosure_line, ""), false},
      {"entity in version", replace(good, "<sparkle:version>0.4.16<", "<sparkle:version>0.4.&#49;6<"), true},
      {"not utf-8", replace(good, "<title>Veska</title>", "<title>\xff</title>"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_appcast(c.feed, k_origin).has_value(), c.accepted) << c.name;
}

TEST(ParseAppcast, LooksUpTheVersionAndTheEnclosureIndependently) {
  std::string feed = testing::appcast(k_origin, "0.4.16", "1000", k_signature);
  // Moves the version element from its place to the end of the item, so it is read after the
  // enclosure.
  const std::string version_line = "<sparkle:version>0.4.16</sparkle:version>";
  feed = replace(feed, version_line, "");
  feed = replace(feed, "</item>", version_line + "</item>");
  EXPECT_TRUE(parse_appcast(feed, k_origin).has_value());
  // Any prefix may stand for the namespace.
  std::string renamed = testing::appcast(k_origin, "0.4.16", "1000", k_signature);
  // " sparkle:" stands three times because `replace` changes one match per call: each pass renames
  // the next attribute. An attribute left out would keep a prefix the feed no longer declares.
  for (const std::string_view from : {"xmlns:sparkle", "<sparkle:", "</sparkle:", " sparkle:", " sparkle:", " sparkle:"}) {
    std::string to(from);
    // 7 is the length of "sparkle", so "</sparkle:" becomes "</s:".
    to.replace(to.find("sparkle"), 7, "s");
    renamed = replace(renamed, from, to);
  }
  EXPECT_TRUE(parse_appcast(renamed, k_origin).has_value()) << renamed;
}

}  // namespace
}  // namespace veska::desktop::updates
