/*
 * Pins down which texts count as a release version and how versions are ordered. Parsing is
 * checked against a table of accepted and refused texts; the ordering test builds its values
 * through the same parser.
 */
#include "veska/launcher/version.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace veska::launcher {
namespace {

TEST(ParseReleaseVersion, AcceptsOnlyThreeCanonicalDecimalParts) {
  struct Case {
    std::string_view text;
    std::optional<ReleaseVersion> version;
  };
  // Each part runs from 0 to 65535 without a sign or leading zeros, and nothing may surround the
  // three parts.
  const Case cases[] = {
      {"0.4.15", ReleaseVersion{0, 4, 15}},
      {"65535.0.0", ReleaseVersion{65535, 0, 0}},
      {"1.0.0", ReleaseVersion{1, 0, 0}},
      {"0.0.0", ReleaseVersion{0, 0, 0}},
      {"0.4", std::nullopt},
      {"0.4.15.1", std::nullopt},
      {"0.4.15.", std::nullopt},
      {".4.15", std::nullopt},
      {"0..15", std::nullopt},
      {"", std::nullopt},
      {"00.4.15", std::nullopt},
      {"0.04.15", std::nullopt},
      {"0.4.015", std::nullopt},
      {"+0.4.15", std::nullopt},
      {"0.4.+15", std::nullopt},
      {"-0.4.15", std::nullopt},
      {"0.4.x", std::nullopt},
      {"65536.0.0", std::nullopt},
      {"0.4.65536", std::nullopt},
      {"0.4.100000", std::nullopt},
      {"0.4.15 ", std::nullopt},
      {" 0.4.15", std::nullopt},
      {"0. 4.15", std::nullopt},
      {"0.4.16-beta", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << '"' << c.text << '"';
}

TEST(ReleaseVersion, ComparesPartByPartAsNumbers) {
  // value() throws for a refused text, so a mistyped version fails the test instead of being
  // compared.
  const auto v = [](std::string_view text) { return parse_release_version(text).value(); };
  EXPECT_LT(v("0.4.15"), v("0.4.16"));
  EXPECT_LT(v("0.4.15"), v("0.5.0"));
  EXPECT_LT(v("0.4.15"), v("1.0.0"));
  // Compared as text, 0.4.100 would come before 0.4.15, because 0 sorts before 5.
  EXPECT_LT(v("0.4.15"), v("0.4.100"));
  EXPECT_LT(v("0.9.99"), v("0.10.0"));
  EXPECT_LT(v("0.3.99"), v("0.4.15"));
  EXPECT_EQ(v("0.4.15"), v("0.4.15"));
  EXPECT_EQ(to_string(v("65535.0.12")), "65535.0.12");
}

}  // namespace
}  // namespace veska::launcher
