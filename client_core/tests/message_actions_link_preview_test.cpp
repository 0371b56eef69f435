/*
 * Checks how a link preview answer turns into the preview shown to the user, and above all when
 * its image is kept. A table feeds Base64 texts, declared media types and sizes through
 * `to_link_preview` and reduces each result to a short string such as "png 10x20". The format
 * comes from the decoded leading bytes, and an image that fails the checks is dropped without
 * failing the rest of the preview.
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/message_actions/link_preview.hpp"

namespace veska::client_core::message_actions {
namespace {

// Packs three bytes into a 24-bit group and emits four 6-bit characters, with '=' in place of
// bytes that do not exist. The JPEG signature ff d8 ff splits into 63, 61, 35, 63 and gives
// "/9j/".
std::string base64(std::string_view bytes) {
  static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Without the cast, a byte such as 0x89 could be negative where char is signed, and its sign
    // bits would spill over the group.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 2]);
    out += k_alphabet[group >> 18];
    out += k_alphabet[(group >> 12) & 63];
    out += at + 1 < bytes.size() ? k_alphabet[(group >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? k_alphabet[group & 63] : '=';
  }
  return out;
}

// The eight signature bytes plus four of filler make 12, a multiple of three, so this encodes
// without padding. The filler is no real PNG data, so the conversion is held to the signature
// alone.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string k_jpeg = "\xff\xd8\xff";

TEST(LinkPreviewConversion, ImageOnlyFromStrictBase64OfPngOrJpegBytes) {
  const struct {
    const char* name;
    std::optional<std::string> image_base64;
    std::optional<std::string> media_type;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    // The declared type is ignored, and a lone width drops the size but keeps the image. In "QR=="
    // the R is 17, binary 010001, whose last four bits belong to no byte and must be zero; the
    // canonical form of the same byte is "QQ==". "_9j_" is the JPEG signature in the other
    // alphabet.
    std::string expected;  // "none", or the format and the size
  } cases[] = {
      {"no image", std::nullopt, std::nullopt, 10, 20, "none"},
      {"PNG declared as JPEG", base64(k_png), "image/jpeg", 10, 20, "png 10x20"},
      {"JPEG signature alone", base64(k_jpeg), "image/png", 1, 2, "jpeg 1x2"},
      {"seven bytes of the PNG signature", base64(k_png.substr(0, 7)), "image/png", 1, 2, "none"},
      {"another format", base64("GIF89a...."), "image/gif", 1, 2, "none"},
      {"width without height", base64(k_png), std::nullopt, 10, std::nullopt, "png"},
      {"not Base64", "%%%%", std::nullopt, 1, 2, "none"},
      {"non-canonical padding", "/9j/QR==", std::nullopt, 1, 2, "none"},
      {"padding left out", base64(k_jpeg + "x").substr(0, 6), std::nullopt, 1, 2, "none"},
      {"URL-safe alphabet", "_9j_", std::nullopt, 1, 2, "none"},
  };
  for (const auto& c : cases) {
    LinkPreviewResponse answer;
    answer.site_name = "Site";
    answer.title = "Title";
    answer.image_base64 = c.image_base64;
    answer.image_media_type = c.media_type;
    answer.image_width = c.width;
    answer.image_height = c.height;
    const LinkPreview preview = to_link_preview(answer);
    std::string got = "none";
    if (preview.image) {
      got = preview.image->format == EncodedImage::Format::Png ? "png" : "jpeg";
      if (preview.image_size) {
        got += " " + std::to_string(preview.image_size->first) + "x" + std::to_string(preview.image_size->second);
      }
    } else {
      // A size must not survive without its image, even when the answer gave both numbers, as in
      // "no image".
      EXPECT_FALSE(preview.image_size) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(*preview.title, "Title") << c.name;  // the rest stays
  }
}

TEST(LinkPreviewConversion, TextsAndFlagCarriedOver) {
  LinkPreviewResponse answer;
  answer.site_name = "Site";
  answer.title = "Title";
  LinkPreview bare = to_link_preview(answer);
  EXPECT_EQ(*bare.site_name, "Site");
  // A text missing from the answer becomes a null pointer, not a pointer to an empty string.
  EXPECT_EQ(bare.description, nullptr);
  EXPECT_FALSE(bare.image);
  EXPECT_FALSE(bare.video);

  answer.description = "About";
  answer.video = true;
  // Seven bytes leave one over after two groups, so the text ends in "==". This is the padded
  // input that must be accepted.
  answer.image_base64 = base64(k_jpeg + "data");
  LinkPreview full = to_link_preview(answer);
  EXPECT_EQ(*full.description, "About");
  EXPECT_TRUE(full.video);
  ASSERT_TRUE(full.image);
  EXPECT_EQ(*full.image->bytes, k_jpeg + "data");
}

}  // namespace
}  // namespace veska::client_core::message_actions
