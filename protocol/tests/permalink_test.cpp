/*
 * Checks message links in both directions: message_link_url writes them for a DmKey or for a
 * single room id, and parse_message_link must turn the path back into the same ids. A table of
 * good and bad paths then fixes what the reader accepts. Each row also goes through
 * looks_like_message_link, which has to give the same yes or no as the full reader.
 */
#include "veska/protocol/permalink.hpp"

#include <gtest/gtest.h>

namespace veska::protocol {
namespace {

// Sorts before k_high at the very first byte, 01 against f0. The expected links and the table
// below depend on that order, so keep it when changing either constant.
constexpr std::string_view k_low = "0123abcd-4567-89ef-0123-456789abcdef";
constexpr std::string_view k_high = "f0000000-0000-0000-0000-000000000001";
constexpr std::string_view k_message = "11111111-2222-3333-4444-555555555555";

// Takes the value of the parse result without a check, so it suits only well-formed ids such as
// the constants above.
Uuid id(std::string_view text) { return Uuid::parse(text).value(); }

TEST(PermalinkTest, BuildsLinksThatReadBack) {
  // The higher id is passed first, yet the expected link starts with k_low: the pair is put in
  // order before it is written.
  const DmKey key = DmKey::create(id(k_high), id(k_low)).value();
  // Both slashes at the end of the base are dropped; if they were kept, the link would contain
  // "///m/dm/".
  const std::string dm = message_link_url("https://veska.example//", key, id(k_message));
  EXPECT_EQ(dm, "https://veska.example/m/dm/" + std::string(k_low) + ":" + std::string(k_high) + "/" +
                    std::string(k_message));
  // The reader takes a path, not a whole URL. The base without its trailing slashes is 8 + 13 = 21
  // bytes long, so substr(21) begins at "/m/".
  EXPECT_EQ(parse_message_link(dm.substr(21)), (MessageLink{key, id(k_message)}));

  const std::string room = message_link_url("https://veska.example", id(k_low), id(k_message));
  EXPECT_EQ(room, "https://veska.example/m/room/" + std::string(k_low) + "/" + std::string(k_message));
  EXPECT_EQ(parse_message_link(room.substr(21)), (MessageLink{id(k_low), id(k_message)}));
  // An empty base leaves the bare path, whose first 8 bytes are "/m/room/".
  EXPECT_EQ(message_link_url("", id(k_low), id(k_message)).substr(0, 8), "/m/room/");
}

// Room and message ids are read leniently: the accepted rows include upper case, braces, a missing
// set of hyphens and a "urn:uuid:" prefix, though an all-zero id is refused. The pair in a
// "/m/dm/" path is held to the lower-case hyphenated form, with a colon between the ids and the
// lower one first. Equal ids pass, while "…0001:…0010" passes and its reverse fails, because 01 is
// below 10 in the last byte.
TEST(PermalinkTest, ReadsOnlyWellFormedPaths) {
  // Copied into std::string because a string literal and a string_view cannot be joined with +, as
  // the rows below need.
  const std::string low(k_low);
  const std::string high(k_high);
  const std::string message(k_message);
  // Rows hold std::string, since nearly all paths are joined from temporaries that a view would
  // outlive.
  const std::pair<std::string, bool> cases[] = {
      {"/m/room/" + low + "/" + message, true},
      {"/m/room/" + low + "/{" + message + "}", true},
      {"/m/room/" + low + "/11111111-2222-3333-4444-55555555555A", true},
      {"/m/room/0123ABCD456789EF0123456789ABCDEF/" + message, true},
      {"/m/dm/" + low + ":" + high + "/" + message, true},
      {"/m/dm/" + low + ":" + low + "/" + message, true},
      {"/m/room/" + low + "/" + message + "/", false},
      {"/m/room/" + low, false},
      {"/m/room/" + low + "/" + message + "/x", false},
      {"/m/chat/" + low + "/" + message, false},
      {"/m/DM/" + low + ":" + high + "/" + message, false},
      {"/m/room/" + low + "/00000000-0000-0000-0000-000000000000", false},
      {"/m/room/00000000-0000-0000-0000-000000000000/" + message, false},
      {"/m/dm/" + high + ":" + low + "/" + message, false},
      {"/m/dm/" + low + "/" + message, false},
      {"/m/dm/" + std::string("0123ABCD-4567-89EF-0123-456789ABCDEF") + ":" + high + "/" + message, false},
      {"/m/room/" + low + "/not-a-uuid", false},
      {"m/room/" + low + "/" + message, false},
      {"//m/room/" + low + "/" + message, false},
      {"", false},
      {"/m/room/urn:uuid:" + low + "/" + message, true},
      {"/m/dm/" + low + ":" + high + "x/" + message, false},
      {"/m/dm/" + low + ";" + high + "/" + message, false},
      {"/m/dm/" + std::string(36, '0') + ":" + high + "/" + message, false},
      {"/m/dm/{" + low + "}:" + high + "/" + message, false},
      {"/m/dm/" + high + ":" + high + "/" + message, true},
      {"/m/dm/" + low + ":" + high + "/" + "11111111-2222-3333-4444-55555555555G", false},
      {"/m/room/" + low + "/11111111-2222-3333-4444_555555555555", false},
      {"/m/room/" + low + "/" + std::string("00000000-0000-0000-0000-00000000000A"), true},
      {"/m/room/" + low + "/10000000-0000-0000-0000-000000000000", true},
      {"/m/room/" + low + "/11111111-2222-3333-4444-55555-555555", false},
      {"/m/room/" + low + "/1111111g-2222-3333-4444-555555555555", false},
      {"/m/room/" + low + "/11111111-2222-33g3-4444-555555555555", false},
      {"/m/room/" + low + "/11111111-2222-3333-4444-5555555555\xc3\xa9", false},
      {"/m/room/" + low + "/11111111-2222-3333-4444-55555 555555", false},
      {"/m/room/" + low + "/111111111-222-3333-4444-555555555555", false},
      {"/m/room/" + low + "/11111111-2222-3333-44444555555555555", false},
      // Canonical lengths with a slash where the fixed shape expects one,
      // and an id around it that is no id.
      {"/m/room/11111111-2222-3333-4444-55555555/555/" + message, false},
      {"/m/room/" + low + "/" + message.substr(0, 35) + "/", false},
      {"/m/dm/" + low + "/" + high + "/" + message, false},
      {"/m/dm/" + low + ":" + high.substr(0, 35) + "//" + message.substr(1), false},
      // Ids alike but for a middle byte or their last ones: the lower one still comes first.
      {"/m/dm/f0000000-0100-0000-0000-000000000001:f0000000-0200-0000-0000-000000000001/" + message, true},
      {"/m/dm/f0000000-0200-0000-0000-000000000001:f0000000-0100-0000-0000-000000000001/" + message, false},
      {"/m/dm/f0000000-0000-0000-0000-000000100000:f0000000-0000-0000-0000-000000200000/" + message, true},
      {"/m/dm/f0000000-0000-0000-0000-000000200000:f0000000-0000-0000-0000-000000100000/" + message, false},
      {"/m/dm/f0000000-0000-0000-0000-000000000001:f0000000-0000-0000-0000-000000000010/" + message, true},
      {"/m/dm/f0000000-0000-0000-0000-000000000010:f0000000-0000-0000-0000-000000000001/" + message, false},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed path names the row that failed.
  for (const auto& [path, expected] : cases) {
    // Only whether a link was read is compared here; the ids that come out are compared in the
    // test above. A new row therefore shows acceptance, not that the right ids were read.
    EXPECT_EQ(parse_message_link(path).has_value(), expected) << path;
    // The allocation-free check answers as the reader does.
    EXPECT_EQ(looks_like_message_link(path), expected) << path;
  }
}

}  // namespace
}  // namespace veska::protocol
