// Activity icons from Base64 PNG text, their release, and the state reset.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/activity.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

std::vector<std::uint8_t> activity_png_of(std::uint32_t side, std::uint32_t height = 0) {
  if (height == 0) height = side;
  const std::vector<std::uint8_t> pixels(std::size_t{side} * height * 4, 0x80);
  auto png = imaging::encode_png(pixels, side, height);
  EXPECT_TRUE(png.has_value());
  return png.value_or(std::vector<std::uint8_t>{});
}

std::string base64_text_of(const std::vector<std::uint8_t>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

/// A 32 × 32 PNG followed by filler bytes so that its Base64 text is
/// `text_bytes` long (a multiple of 4); only the header is read.
std::string icon_text_of_length(std::size_t text_bytes) {
  std::vector<std::uint8_t> bytes = activity_png_of(32);
  bytes.resize(text_bytes / 4 * 3, 0);
  return base64_text_of(bytes);
}

TEST(DecodeActivityIcon, SizesLengthsAndPadding) {
  const std::string icon = base64_text_of(activity_png_of(32));
  std::string unpadded = icon;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  ASSERT_NE(unpadded, icon) << "the test picture needs padding";
  std::string exact = icon_text_of_length(8192);
  ASSERT_EQ(exact.size(), 8192U);
  std::string too_long = exact + "A";  // 8193 bytes: refused before decoding

  struct Case {
    std::string name;
    std::string text;
    bool decoded;
  };
  const Case cases[] = {
      {"32 × 32", icon, true},
      {"16 × 16", base64_text_of(activity_png_of(16)), false},
      {"64 × 64", base64_text_of(activity_png_of(64)), false},
      {"31 × 32", base64_text_of(activity_png_of(31, 32)), false},
      {"32 × 33", base64_text_of(activity_png_of(32, 33)), false},
      {"8192 bytes", exact, true},
      {"8193 bytes", too_long, false},
      {"no padding", unpadded, false},
      {"not Base64", "not an icon!", false},
      {"not a PNG", base64_text_of(std::vector<std::uint8_t>(40, 7)), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_activity_icon(c.text);
    ASSERT_EQ(decoded.has_value(), c.decoded);
    if (decoded) {
      EXPECT_EQ(decoded->format(), std::optional(quirn::ImageFormat::Png));
      ASSERT_NE(decoded->bytes(), nullptr);
      // The pixels are decoded later: the decoder checks the size again.
      EXPECT_EQ(decoded->limits().max_side, k_activity_icon_side);
      EXPECT_EQ(decoded->limits().max_decoded_bytes, k_activity_icon_memory);
      EXPECT_EQ(decoded->limits().max_frames, 1U);
    }
  }
}

TEST(DecodeActivityIcon, EqualBytesGiveEqualIds) {
  const std::string text = base64_text_of(activity_png_of(32));
  const auto first = decode_activity_icon(text);
  const auto second = decode_activity_icon(std::string(text));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id(), second->id());
  const auto other = decode_activity_icon(icon_text_of_length(8192));
  ASSERT_TRUE(other);
  EXPECT_NE(other->id(), first->id());
}

protocol::Uuid person_uuid(std::uint8_t last) {
  protocol::Uuid::Bytes bytes{};
  bytes[15] = last;
  return protocol::Uuid(bytes);
}

TEST(ActivityStateReset, ReleasesEveryIconAndStartsOver) {
  const auto icon = decode_activity_icon(base64_text_of(activity_png_of(32)));
  const auto other = decode_activity_icon(icon_text_of_length(8192));
  ASSERT_TRUE(icon && other);
  std::vector<std::uint64_t> dropped;
  const ImageDropper drop = [&dropped](std::uint64_t id) { dropped.push_back(id); };

  ActivityState state;
  state.set_current(CurrentActivity{"Блокнот", false, 0, other}, 1000, drop);
  EXPECT_EQ(state.current->started_at_ms, 1000);
  // The same program again changes nothing, its start included.
  state.set_current(CurrentActivity{"Блокнот", false, 0, std::nullopt}, 2000, drop);
  EXPECT_EQ(state.current->started_at_ms, 1000);
  EXPECT_TRUE(dropped.empty());

  state.people[person_uuid(1)].icons.emplace("game", *icon);
  state.people[person_uuid(2)].icons.emplace("app", *icon);
  state.collected_for = person_uuid(9);
  state.request_running = true;
  state.reset(drop);
  EXPECT_EQ(dropped.size(), 3U);
  EXPECT_EQ(std::ranges::count(dropped, icon->id()), 2);
  EXPECT_EQ(std::ranges::count(dropped, other->id()), 1);
  EXPECT_FALSE(state.current.has_value());
  EXPECT_TRUE(state.people.empty());
  EXPECT_FALSE(state.collected_for.has_value());
  EXPECT_FALSE(state.request_running);

  // Resetting an empty state drops nothing.
  dropped.clear();
  state.reset(drop);
  EXPECT_TRUE(dropped.empty());
  EXPECT_TRUE(state.people.empty());
}

TEST(ReleaseIconImages, EmptiesTheMap) {
  const auto icon = decode_activity_icon(base64_text_of(activity_png_of(32)));
  ASSERT_TRUE(icon);
  IconMap icons{{"a", *icon}, {"b", *icon}};
  std::size_t drops = 0;
  release_icon_images(icons, [&drops](std::uint64_t) { ++drops; });
  EXPECT_TRUE(icons.empty());
  EXPECT_EQ(drops, 2U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
