/*
 * Pins the text rules down with tables of inputs and expected results. Most tests loop over such a
 * table and print the input on a mismatch, so a new case is usually one more row. The inputs mix
 * ASCII, two-byte Cyrillic and characters above U+FFFF, because the rules count in different
 * units: bytes, code points or UTF-16 units. The tests share only the constants and the repeat
 * helper, and their order does not matter.
 */
#include "veska/protocol/content_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::protocol {
namespace {

// A character above U+FFFF (two UTF-16 code units) and one of the BMP.
constexpr std::string_view k_astral = "\xF0\x9F\x98\x80";  // U+1F600
constexpr std::string_view k_cyrillic = "Ж";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(TextRulesTest, TrimsAndSplitsAtUnicodeWhiteSpace) {
  const std::string spaces = "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
                             "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  // Trimming touches only the ends; the inner run stays as it is. Normalising, below, also shrinks
  // each inner run to one space.
  EXPECT_EQ(trim_white_space(spaces + "a" + spaces + "б" + spaces), "a" + spaces + "б");
  EXPECT_EQ(trim_white_space(spaces), "");
  EXPECT_EQ(normalize_whitespace(spaces + "Иван" + spaces + " Петров\xE2\x80\x8B "), "Иван Петров\xE2\x80\x8B");
  EXPECT_EQ(normalize_whitespace("a\xE2\x80\x8B" "b"), "a\xE2\x80\x8B" "b");  // U+200B is not white space
  EXPECT_EQ(normalize_whitespace(""), "");
  // A lead byte of a white-space character cut off at the end is no white space.
  EXPECT_EQ(trim_white_space("a\xE2\x80"), "a\xE2\x80");
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x200B, 0x2060, 0xFEFF, 0x180E}) EXPECT_FALSE(is_white_space(c));
  // Both letters take two bytes, so the boundaries are 0, 2 and 4. The end of the text counts as
  // one; an index past it does not.
  EXPECT_TRUE(is_char_boundary("аб", 2));
  EXPECT_FALSE(is_char_boundary("аб", 1));
  EXPECT_TRUE(is_char_boundary("аб", 4));
  EXPECT_FALSE(is_char_boundary("аб", 5));
}

TEST(TextRulesTest, ChecksMessageTexts) {
  // The limit is 16384, inclusive. A text of white space alone counts as empty, and the explicit
  // length 3 is needed to carry the NUL into the string.
  const std::pair<std::string, bool> cases[] = {
      {"привет", true},
      {std::string(16384, 'a'), true},
      {std::string(16385, 'a'), false},
      {"  \n\t\xC2\xA0", false},
      {"", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_message_text(text), expected) << text.size();
}

TEST(TextRulesTest, ValidatesDisplayNames) {
  // The length after trimming must be 2 to 100 UTF-16 units. One Cyrillic letter is 1 unit and
  // fails, while one character above U+FFFF is 2 and passes; 50 of those make 100, and 51 make
  // 102. An `@` is refused only at the front, and the check sees the trimmed text, so " @ivan"
  // fails.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Иван Петров\xE3\x80\x80", "Иван Петров"},
      {"Ян", "Ян"},
      {std::string(k_cyrillic), std::nullopt},
      {std::string(k_astral), std::string(k_astral)},
      {repeat(k_astral, 50), repeat(k_astral, 50)},
      {repeat(k_astral, 51), std::nullopt},
      {repeat(k_cyrillic, 100), repeat(k_cyrillic, 100)},
      {repeat(k_cyrillic, 101), std::nullopt},
      {" @ivan", std::nullopt},
      {"i@van", "i@van"},
      {"Иван\tПетров", std::nullopt},
      {"Иван\xC2\x9FПетров", std::nullopt},
      {"Иван\x7F", std::nullopt},
      {"Ив\xFF" "ан", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(validate_display_name(text), expected) << text;
}

TEST(TextRulesTest, ChecksInvitationCodes) {
  const std::string body = "Ab0_-Zz9aB0_-zZ9aB0_-";  // 21 allowed characters
  // A code has 22 characters. In URL-safe base64 these hold 132 bits, four more than sixteen
  // bytes, so the last character must have its low four bits clear: A, Q, g and w are 0, 16, 32
  // and 48. The row with Ж swaps two ASCII bytes for one two-byte letter, which keeps the length
  // at 22 and leaves only the alphabet to refuse it.
  const std::pair<std::string, bool> cases[] = {
      {body + "g", true},  {body + "A", true},  {body + "Q", true},  {body + "w", true},
      {body + "a", false}, {body + "q", false}, {body + "B", false}, {body + "_", false},
      {body, false},       {body + "gg", false}, {"+" + body.substr(1) + "g", false},
      {"/" + body.substr(1) + "g", false},       {"=" + body.substr(1) + "g", false},
      {"Ж" + body.substr(2) + "g", false},       {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_invite_code(text), expected) << text;
}

TEST(TextRulesTest, ChecksEmojiKeys) {
  // A key is one to twelve lower-case hexadecimal code points joined by single underscores. Eleven
  // repeats plus the last part make 12 and pass; one more fails. Surrogates and values above
  // 10ffff are refused even though their digits are well formed.
  const std::pair<std::string, bool> cases[] = {
      {"1f600", true},
      {"1f44d_1f3fb", true},
      {"0", true},
      {"10ffff", true},
      {repeat("23_", 11) + "23", true},
      {repeat("23_", 12) + "23", false},
      {"1F600", false},
      {"", false},
      {"1f600_", false},
      {"_1f600", false},
      {"1f600__fe0f", false},
      {"d800", false},
      {"dfff", false},
      {"110000", false},
      {"0010ffff", false},
      {"g1", false},
      {"1f600-1f3fb", false},
      {repeat("a_", 32) + "a", false},  // 65 bytes
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_emoji_key(text), expected) << text;
}

TEST(TextRulesTest, ListsEmojiKeyCandidates) {
  using Keys = std::vector<std::string>;
  // The key of the text as typed comes first. A single code point also gets a second candidate
  // with fe0f added, or with it removed if it was there; the two-code-point row gets no second
  // one. Thirteen characters exceed the twelve parts a key may have, so the list is empty.
  const std::pair<std::string, Keys> cases[] = {
      {"\xF0\x9F\x98\x80", {"1f600", "1f600_fe0f"}},
      {" \xE2\x9D\xA4\xEF\xB8\x8F ", {"2764_fe0f", "2764"}},
      {"\xE2\x9D\xA4", {"2764", "2764_fe0f"}},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB", {"1f44d_1f3fb"}},
      {"\xEF\xB8\x8F", {"fe0f"}},
      {"a", {"61", "61_fe0f"}},
      {"", {}},
      {"  \xC2\xA0", {}},
      {repeat("a", 13), {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(emoji_key_candidates(text), expected) << text;
}

TEST(TextRulesTest, ChecksDigests) {
  // A digest is 64 hexadecimal digits in either case, unlike is_lower_hex, which refuses capitals
  // and accepts an empty text.
  EXPECT_TRUE(is_valid_version_digest(std::string(32, 'a') + std::string(32, 'F')));
  EXPECT_TRUE(is_valid_version_digest(repeat("0123456789abcdef", 4)));
  EXPECT_FALSE(is_valid_version_digest(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_version_digest(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_version_digest(std::string(63, 'a') + "g"));
  EXPECT_TRUE(is_lower_hex(""));
  EXPECT_TRUE(is_lower_hex("09af"));
  EXPECT_FALSE(is_lower_hex("09aF"));
}

TEST(TextRulesTest, ComposesFullNames) {
  EXPECT_EQ(full_name_or(" Иван ", "\tПетров", "x"), "Иван Петров");
  EXPECT_EQ(full_name_or("Иван", "  ", "x"), "Иван");
  EXPECT_EQ(full_name_or("", "Петров", "x"), "Петров");
  // The fallback is used only when both names are blank, and it is trimmed as well.
  EXPECT_EQ(full_name_or(" ", "", " ivan42 "), "ivan42");
}

TEST(TextRulesTest, ClassifiesAttachmentsByName) {
  // Both slash and backslash end a directory part, so a dot before them does not count. A leading
  // dot starts a name, not an extension, while a trailing dot gives an empty extension rather than
  // none.
  EXPECT_EQ(file_extension("a/b.c\\clip.MP4"), "MP4");
  EXPECT_EQ(file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_extension("dir.v2/readme"), std::nullopt);
  EXPECT_EQ(file_extension(".."), std::nullopt);
  EXPECT_EQ(file_extension("a/.."), std::nullopt);
  EXPECT_EQ(file_extension("name."), "");
  EXPECT_EQ(file_extension("archive.tar.gz"), "gz");

  // Either the extension or the type is enough. The extension is matched in any case, but the
  // `video/` type is not: "Video/mp4" fails beside an extension that does not help.
  const std::tuple<std::string_view, std::string_view, bool> videos[] = {
      {"clip.MOV", "", true},          {"clip.m4v", "application/octet-stream", true},
      {"clip.bin", "video/mp4", true}, {"clip.bin", "Video/mp4", false},
      {"clip.mp3", "audio/mpeg", false}, {"mp4", "", false},
      {".webm", "", false},            {"dir.mkv/clip", "", false},
  };
  for (const auto& [name, type, expected] : videos) EXPECT_EQ(is_video_file(name, type), expected) << name;

  // The video flag wins over the image flag. A gif name matters only with the image flag set;
  // without it the file is a plain file. Audio is recognised by the extension alone.
  const std::tuple<std::string_view, MediaFlags, MediaCategory> kinds[] = {
      {"a.png", {.video = true, .image = true}, MediaCategory::Video},
      {"a.GIF", {.image = true}, MediaCategory::Gif},
      {"a.png", {.image = true}, MediaCategory::Image},
      {"a.gif", {}, MediaCategory::File},
      {"song.Opus", {}, MediaCategory::Audio},
      {"c:\\music\\song.wma", {}, MediaCategory::Audio},
      {"report.pdf", {}, MediaCategory::File},
      {"noextension", {}, MediaCategory::File},
  };
  for (const auto& [name, flags, expected] : kinds) EXPECT_EQ(attachment_kind_from_name(name, flags), expected) << name;
}

}  // namespace
}  // namespace veska::protocol
