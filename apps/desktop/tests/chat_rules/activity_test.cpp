// Activity icons from Base64 PNG text, their release, and the state reset.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/activity_state.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {

// Builds icon texts in memory, encoding a solid picture as PNG and then as Base64, and passes them
// to decode_activity_icon. The decoding tests fix which texts are accepted and that an image's id
// follows its bytes. The state test runs set_current and reset on one ActivityState, with a drop
// callback that records the released ids; its steps must stay in order, as each starts from what
// the previous one left. The last test releases a map of icons without any state around it.
std::vector<std::uint8_t> activity_png_of(std::uint32_t side, std::uint32_t height = 0) {
  if (height == 0) height = side;
  const std::vector<std::uint8_t> pixels(std::size_t{side} * height * 4, 0x80);
  auto png = imaging::encode_png(pixels, side, height);
  EXPECT_TRUE(png.has_value());
  return png.value_or(std::vector<std::uint8_t>{});
}

std::string base64_text_of(const std::vector<std::uint8_t>& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a
  // terminating zero, hence the extra one: 40 bytes need 4 * 14 + 1 = 57.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  // The returned length leaves out the terminating zero, so this cuts it off; otherwise it would
  // count as part of the text.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

/// A 32 × 32 PNG followed by filler bytes so that its Base64 text is
/// `text_bytes` long (a multiple of 4); only the header is read.
std::string icon_text_of_length(std::size_t text_bytes) {
  std::vector<std::uint8_t> bytes = activity_png_of(32);
  // For 8192 this gives 6144 bytes, a multiple of 3, so the text comes out at exactly 8192
  // characters without padding. The length asked for must exceed that of the picture's own text,
  // or resize would cut into the PNG.
  bytes.resize(text_bytes / 4 * 3, 0);
  return base64_text_of(bytes);
}

// 31 × 32 and 32 × 33 each break one side only, so width and height must both be checked. The
// forty bytes of value 7 are valid Base64 and fail only because of what they decode to.
TEST(DecodeActivityIcon, SizesLengthsAndPadding) {
  const std::string icon = base64_text_of(activity_png_of(32));
  std::string unpadded = icon;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // If the PNG length were a multiple of 3 there would be no padding to strip, and the "no
  // padding" case would repeat the accepted text.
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
    // Stops at the first wrong case, before the image is read; the trace names that case.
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
  // Decoding a separate copy of the string shows that the id comes from the content and not from
  // the text's address.
  const auto second = decode_activity_icon(std::string(text));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id(), second->id());
  // The same picture with zero bytes after it: the differing id shows that the filler counts too,
  // not just the pixels.
  const auto other = decode_activity_icon(icon_text_of_length(8192));
  ASSERT_TRUE(other);
  EXPECT_NE(other->id(), first->id());
}

protocol::Uuid person_uuid(std::uint8_t last) {
  protocol::Uuid::Bytes bytes{};
  bytes[15] = last;
  return protocol::Uuid(bytes);
}

TEST(ActivityStateReset, TheShownIconIsDecodedOncePerTextAndEveryIconIsReleased) {
  const std::string game_text = base64_text_of(activity_png_of(32));
  const auto icon = decode_activity_icon(game_text);
  ASSERT_TRUE(icon);
  std::vector<std::uint64_t> dropped;
  // Records ids by reference, so the list has to outlive each call that is given this callback.
  const ImageDropper drop = [&dropped](std::uint64_t id) { dropped.push_back(id); };

  activity::ActivityState state;
  activity::OwnActivity own{"Блокнот", std::nullopt, game_text, std::nullopt, false};
  state.set_current(&own, 1000, drop);
  ASSERT_TRUE(state.current && state.current->icon);
  EXPECT_EQ(state.current->started_at_ms, 0) << "no start time: no elapsed time";
  // File time of 1970-01-01 plus one second; later a start ahead of the clock.
  own.started_at = 116'444'736'000'000'000ULL + 10'000'000ULL;
  state.set_current(&own, 5000, drop);
  // The start lies one second after the epoch, 1000 ms, and the clock passed in stands at 5000, so
  // the start is kept.
  EXPECT_EQ(state.current->started_at_ms, 1000);
  EXPECT_TRUE(dropped.empty()) << "the same icon text keeps its image";
  state.set_current(&own, 500, drop);
  // The clock now stands at 500 ms, before the start at 1000, and the result is the same 0 as for
  // a missing start.
  EXPECT_EQ(state.current->started_at_ms, 0);

  // A text that is no 32 x 32 PNG shows no image but is remembered.
  own.icon_png = base64_text_of(activity_png_of(16));
  state.set_current(&own, 5000, drop);
  EXPECT_FALSE(state.current->icon);
  // Exactly one release: the old image goes when the new text replaces it, even though the new
  // text yields no image.
  EXPECT_EQ(dropped, std::vector<std::uint64_t>{icon->id()});
  EXPECT_EQ(state.shown_icon_text, own.icon_png);

  dropped.clear();
  // The reference is used only until the reset, which empties scopes.
  activity::ScopeActivities& scope =
      state.scopes.emplace_back(activity::ScopeIdentity{}, activity::ScopeActivities{}).second;
  scope.icons.emplace("game", *icon);
  scope.icons.emplace("app", *icon);
  scope.peers[person_uuid(1)].name = "Шахматы";
  state.in_flight = true;
  state.reset(drop);
  // The same image sits under two keys and is dropped once per entry, not once per distinct id.
  // The current activity has no icon at this point, so it adds no release.
  EXPECT_EQ(std::ranges::count(dropped, icon->id()), 2);
  EXPECT_FALSE(state.current.has_value());
  EXPECT_TRUE(state.scopes.empty());
  EXPECT_FALSE(state.in_flight);
  EXPECT_FALSE(state.shown_icon_text.has_value());

  // Resetting an empty state drops nothing.
  dropped.clear();
  state.reset(drop);
  EXPECT_TRUE(dropped.empty());
}

TEST(ReleaseIconImages, EmptiesTheMap) {
  const auto icon = decode_activity_icon(base64_text_of(activity_png_of(32)));
  ASSERT_TRUE(icon);
  IconMap icons{{"a", *icon}, {"b", *icon}};
  std::size_t drops = 0;
  release_icon_images(icons, [&drops](std::uint64_t) { ++drops; });
  EXPECT_TRUE(icons.empty());
  // Both entries carry one id, yet the callback runs for each of them.
  EXPECT_EQ(drops, 2U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
