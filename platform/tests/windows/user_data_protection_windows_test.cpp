// The per-user data protection on Wine's real data protection API: round
// trips of text and binary data, through the private-data worker too,
// and damaged or foreign bytes refused with the system's code, never
// answered with something empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "veska/platform/private_data.hpp"
#include "veska/platform/user_data_protection.hpp"

namespace veska::platform {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UserDataProtection, RoundTripsOnlyWhatItProtected) {
  const auto protection = user_data_protection();
  std::vector<std::uint8_t> binary(256 * 1024);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7U);
  for (const auto& plain : {bytes_of("{\"drafts\":{\"1\":\"Привет\"}}"), binary}) {
    const auto sealed = protection->protect(plain);
    ASSERT_TRUE(sealed.has_value()) << std::hex << sealed.error().code;
    const auto probe = plain.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, plain.size()));
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), probe), sealed->end())
        << "the plain bytes show through";
    const auto opened = protection->unprotect(*sealed);
    ASSERT_TRUE(opened.has_value()) << std::hex << opened.error().code;
    EXPECT_EQ(*opened, plain);

    // Damaged bytes never read back as anything but the original: the
    // ciphertext and its signature at the end are checked (Wine leaves some
    // fields of the header unchecked).
    std::size_t refused = 0;
    for (std::size_t at = 0; at < sealed->size(); at += 1 + sealed->size() / 64) {
      auto damaged = *sealed;
      damaged[at] ^= 0x5AU;
      const auto read = protection->unprotect(damaged);
      if (read) {
        EXPECT_EQ(*read, plain) << "damaged at " << at;
      } else {
        EXPECT_LT(read.error().code, 0);
        ++refused;
      }
    }
    EXPECT_GT(refused, 0U);
    auto signature = *sealed;
    signature.back() ^= 0x01U;
    EXPECT_FALSE(protection->unprotect(signature).has_value()) << plain.size() << " bytes read past a bad signature";
  }
  // Wine's system refuses to protect nothing (0x8007000D); whatever the
  // system does with it, nothing never reads back as something else.
  const auto empty = protection->protect({});
  if (empty) {
    EXPECT_EQ(protection->unprotect(*empty), std::vector<std::uint8_t>{});
  } else {
    EXPECT_LT(empty.error().code, 0);
  }
  const auto foreign = protection->unprotect(bytes_of("VPD1 never protected here"));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_LT(foreign.error().code, 0);
}

TEST(UserDataProtection, TheWorkerServesItOnceInstalled) {
  if (!private_data_protection_installed()) install_private_data_protection(user_data_protection());
  const auto plain = bytes_of("черновик");
  const auto sealed = private_data_roundtrip(plain, PrivateDataOperation::Protect);
  ASSERT_TRUE(sealed.has_value()) << std::hex << sealed.error().code;
  const auto opened = private_data_roundtrip(*sealed, PrivateDataOperation::Unprotect);
  ASSERT_TRUE(opened.has_value()) << std::hex << opened.error().code;
  EXPECT_EQ(*opened, plain);
}

}  // namespace
}  // namespace veska::platform
