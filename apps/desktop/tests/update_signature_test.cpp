/*
 * Checks the pieces that the feed signature rests on: strict Base64 decoding, Ed25519 verification
 * and decoding of the configured public key. The verification test joins them, taking a fresh
 * key's text through decode_base64 and then into verify_ed25519.
 */
#include "veska/desktop/updates/signature.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "update_signing.hpp"

namespace veska::desktop::updates {
namespace {

// A view without a copy: the text must outlive the span. A temporary passed within one call
// expression lives long enough.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

TEST(DecodeBase64, AcceptsOnlyPaddedCanonicalStandardBase64) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  // "TQ==" carries one byte, so the low four bits of Q (010000) are unused and must be zero. R is
  // 010001, hence "TR==" is refused although a lax decoder would also read "M". Empty text is
  // valid and gives empty bytes, which differs from nullopt.
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TQ", std::nullopt},     // no padding
      {"TQ=", std::nullopt},
      {"TR==", std::nullopt},   // unused bits set: not canonical
      {"TWF=", std::nullopt},
      {"T===", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // padding in the middle
      {"TW=u", std::nullopt},
      {"TW u", std::nullopt},
      {"TWF-", std::nullopt},   // URL-safe alphabet
      {"TWF_", std::nullopt},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    EXPECT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
    if (decoded && c.bytes) {
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
    }
  }
}

TEST(VerifyEd25519, AcceptsOnlyTheExactBytesUnderTheRightKey) {
  const testing::SigningKey key;
  const testing::SigningKey other;
  const std::string message = "feed bytes\n";
  // 32 key bytes make 44 Base64 characters; taking just those drops the line feed that
  // public_key_text() appends.
  const auto public_key = *decode_base64(std::string(key.public_key_text(), 0, 44));
  const auto signature = key.sign(message);
  EXPECT_TRUE(verify_ed25519(bytes_of(message), public_key, bytes_of(signature)));
  EXPECT_FALSE(verify_ed25519(bytes_of("feed bytes\n\n"), public_key, bytes_of(signature)));
  EXPECT_FALSE(verify_ed25519(bytes_of(message), public_key, bytes_of(other.sign(message))));
  // A signature of 63 bytes or a key of 31 must be refused, not read as if it had full length.
  EXPECT_FALSE(verify_ed25519(bytes_of(message), public_key, bytes_of(signature.substr(0, 63))));
  EXPECT_FALSE(verify_ed25519(bytes_of(message), public_key.substr(0, 31), bytes_of(signature)));
}

// Default settings already carry a key, so the first half checks the built-in text itself.
TEST(DecodePublicKey, TrimsTheBuiltInTextAndDecodesIt) {
  UpdateSettings settings;
  const auto key = decode_public_key(settings);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), k_public_key_size);
  settings.public_key_text = "not base64\n";
  EXPECT_FALSE(decode_public_key(settings).has_value());
}

}  // namespace
}  // namespace veska::desktop::updates
