// The local example mode's password hashes, TOTP codes and mail codes.

#include <argon2.h>

#include <chrono>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"

namespace veska::desktop::chat_preview::account_preview::model {
namespace {

/// A PHC text made by libargon2 itself with the given settings.
std::string reference_hash(std::string_view password, argon2_type type, std::uint32_t passes, std::uint32_t memory_kib,
                           std::uint32_t hash_bytes, argon2_version version = ARGON2_VERSION_13) {
  // Sixteen bytes, fixed so that equal settings give equal texts.
  const std::string salt = "0123456789abcdef";
  // argon2_encodedlen counts the closing zero byte, and the text may turn out shorter than the
  // buffer, so the string is cut at the first zero below.
  std::string encoded(argon2_encodedlen(passes, memory_kib, 1, salt.size(), hash_bytes, type), '\0');
  // The null pointer stands for the raw hash, which is not wanted here; libargon2 then writes just
  // the encoded text.
  const int status = argon2_hash(passes, memory_kib, 1, password.data(), password.size(), salt.data(), salt.size(),
                                 nullptr, hash_bytes, encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(status, ARGON2_OK);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Replaces the first occurrence. A pattern that is not there is reported first, and then replace
// throws out_of_range, so a case cannot pass on an unchanged text by accident.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(LocalPasswords, NewHashesAreSaltedAndVerify) {
  const auto first = hash_local_password("correct horse");
  const auto second = hash_local_password("correct horse");
  ASSERT_TRUE(first && second);
  // The password is the same, so the texts can differ only through their salts.
  EXPECT_NE(*first, *second);
  for (const std::string& phc : {*first, *second}) {
    ASSERT_TRUE(phc.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << phc;
    const std::string_view tail = std::string_view(phc).substr(std::string_view("$argon2id$v=19$m=19456,t=2,p=1$").size());
    // Unpadded Base64 carries six bits per character: a 16-byte salt takes 22 characters and a
    // 32-byte hash 43, with one dollar sign between them.
    EXPECT_EQ(tail.find('$'), 22u);
    EXPECT_EQ(tail.size(), 22u + 1 + 43);
    EXPECT_TRUE(verify_local_password("correct horse", phc));
    EXPECT_FALSE(verify_local_password("correct horsE", phc));
  }
  // The job form takes the password as a SecretText and must agree with the plain call on the same
  // hash.
  EXPECT_TRUE(verify_password_job(SecretText::copy_of("correct horse"), *first));
}

TEST(LocalPasswords, RandomSourceFailure) {
  // A source that reports failure must end in an error with the general local message, never in a
  // hash made without a random salt.
  const auto failed = hash_local_password("password", [](std::span<std::uint8_t>) { return false; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().view(), k_local_example_failed.view());
}

TEST(LocalPasswords, StoredSettingsComeFromTheText) {
  // One pass over 8 KiB, the least memory Argon2 allows for one lane, keeps the cases quick; most
  // of the refused ones are edits of this text.
  const std::string small = reference_hash("secret", Argon2_id, 1, 8, 32);
  // Each case changes one thing about a good text. Hash lengths from 10 to 64 bytes pass, so 9 and
  // 65 mark both edges. A text without a version is read as 19: the version 16 hash with its
  // version removed is therefore recomputed under the wrong one and fails.
  const struct {
    std::string name;
    std::string phc;
    bool verifies;
  } cases[] = {
      {"argon2id small", small, true},
      {"argon2i t3 64 MiB", reference_hash("secret", Argon2_i, 3, 65536, 32), true},
      {"argon2d", reference_hash("secret", Argon2_d, 1, 8, 32), true},
      {"version 16", reference_hash("secret", Argon2_id, 1, 8, 32, ARGON2_VERSION_10), true},
      {"missing version is 19", replaced(small, "$v=19", ""), true},
      {"parameters in another order", replaced(small, "m=8,t=1,p=1", "t=1,p=1,m=8"), true},
      {"10-byte hash", reference_hash("secret", Argon2_id, 1, 8, 10), true},
      {"64-byte hash", reference_hash("secret", Argon2_id, 1, 8, 64), true},
      {"version 18", replaced(small, "$v=19", "$v=18"), false},
      {"missing version read as 16 would differ", replaced(reference_hash("secret", Argon2_id, 1, 8, 32, ARGON2_VERSION_10), "$v=16", ""), false},
      {"foreign identifier", replaced(small, "$argon2id$", "$scrypt$"), false},
      {"9-byte hash", reference_hash("secret", Argon2_id, 1, 8, 9), false},
      {"65-byte hash", reference_hash("secret", Argon2_id, 1, 8, 65), false},
      {"repeated parameter", replaced(small, "m=8,t=1,p=1", "m=8,t=1,p=1,t=1"), false},
      {"unknown parameter", replaced(small, "m=8,t=1,p=1", "m=8,t=1,p=1,x=1"), false},
      // Hostile costs are refused before any hashing: the loop would not end in time otherwise.
      {"4 GiB and 100,000 passes", replaced(small, "m=8,t=1,p=1", "m=4194304,t=100000,p=1"), false},
      {"100,000 passes", replaced(small, "m=8,t=1,p=1", "m=8,t=100000,p=1"), false},
      {"4 GiB", replaced(small, "m=8,t=1,p=1", "m=4194304,t=1,p=1"), false},
      {"64 lanes", replaced(small, "m=8,t=1,p=1", "m=512,t=1,p=64"), false},
      {"missing hash", small.substr(0, small.rfind('$')), false},
      {"padded Base64", small + "=", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(verify_local_password("secret", c.phc), c.verifies) << c.name << ": " << c.phc;
    // The limit covers the accepted cases too, the slowest of which runs three passes over 64 MiB.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
  }
}

TEST(Totp, RfcVectors) {
  const struct {
    TotpAlgorithm algorithm;
    std::string_view secret;
    std::int64_t time;
    std::string_view code;
  } cases[] = {
      {TotpAlgorithm::Sha1, "12345678901234567890", 59, "94287082"},
      {TotpAlgorithm::Sha1, "12345678901234567890", 1111111109, "07081804"},
      {TotpAlgorithm::Sha1, "12345678901234567890", 1111111111, "14050471"},
      {TotpAlgorithm::Sha1, "12345678901234567890", 1234567890, "89005924"},
      {TotpAlgorithm::Sha1, "12345678901234567890", 2000000000, "69279037"},
      {TotpAlgorithm::Sha1, "12345678901234567890", 20000000000, "65353130"},
      {TotpAlgorithm::Sha256, "12345678901234567890123456789012", 59, "46119246"},
      {TotpAlgorithm::Sha512, "1234567890123456789012345678901234567890123456789012345678901234", 59, "90693936"},
  };
  for (const auto& c : cases) {
    // Eight digits, a 30-second step and no skew, so check_totp below has to find the code in the
    // very step of the given time.
    TotpSettings settings{c.algorithm, 8, 30, 0, SecretText::copy_of(c.secret)};
    // The counter is the time divided by 30, rounded down: 59 gives 1. The times 1111111109 and
    // 1111111111 lie on either side of a step boundary, giving 37037036 and 37037037, and so have
    // different codes.
    EXPECT_EQ(totp_code(settings, static_cast<std::uint64_t>(c.time) / 30).view(), c.code) << c.time;
    // The clock's nanoseconds reach only to the year 2262.
    if (c.time > 9'000'000'000) continue;
    const runtime::Clock::SystemTime at{std::chrono::seconds(c.time)};
    EXPECT_TRUE(check_totp(settings, c.code, at)) << c.time;
  }
}

TEST(Totp, SkewWindow) {
  TotpSettings settings{TotpAlgorithm::Sha1, 6, 30, 1, SecretText::copy_of("12345678901234567890")};
  const std::uint64_t counter = 50'000'000;
  // Seven seconds into the step: 50,000,000 * 30 + 7 divided by 30 is again 50,000,000, so delta 0
  // is the current code.
  const runtime::Clock::SystemTime now{std::chrono::seconds(counter * 30 + 7)};
  const struct {
    std::int64_t delta;
    bool accepted;
  } cases[] = {{-2, false}, {-1, true}, {0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    // A negative delta wraps when cast to unsigned, and the addition wraps back: -2 gives counter
    // 49,999,998.
    const std::string code(totp_code(settings, counter + static_cast<std::uint64_t>(c.delta)).view());
    EXPECT_EQ(check_totp(settings, code, now), c.accepted) << c.delta;
  }
  const std::string current(totp_code(settings, counter).view());
  // The code is compared as given, with no trimming, so a trailing space is enough to refuse it.
  EXPECT_FALSE(check_totp(settings, current + " ", now));
  // A time before 1970 has no counter and must be refused, not turned into a huge unsigned number.
  EXPECT_FALSE(check_totp(settings, current, runtime::Clock::SystemTime{std::chrono::seconds(-30)}));
}

/// A random source that hands out the given 32-bit numbers, then fails.
RandomSource numbers(std::deque<std::uint32_t> values) {
  // The queue is shared, so copies of the source go on from the same place instead of starting
  // over.
  auto queue = std::make_shared<std::deque<std::uint32_t>>(std::move(values));
  return [queue](std::span<std::uint8_t> out) {
    // Fails on any request that is not for exactly four bytes, which ties the tests to one 32-bit
    // number per draw.
    if (queue->empty() || out.size() != 4) return false;
    const std::uint32_t v = queue->front();
    queue->pop_front();
    // The highest byte goes first: 1,000,042 is handed out as 00 0F 42 6A.
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
    return true;
  };
}

TEST(LocalCodes, DrawnCodes) {
  // A code is the last six decimal digits of the number, padded with zeros: 42 gives 000042,
  // 4,294,967,295 gives 967295 and 7 gives 000007.
  const RandomSource source = numbers({42, 1'000'042, 4'294'967'295u, 7});
  const auto first = draw_local_code(nullptr, source);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->view(), "000042");
  // 1,000,042 gives the same code again: it is drawn anew.
  const auto second = draw_local_code(&*first, source);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->view(), "967295");
  EXPECT_EQ(draw_local_code(nullptr, source)->view(), "000007");
  // The four numbers are used up by now, one of them by the redraw, so the source fails and no
  // code comes back.
  EXPECT_FALSE(draw_local_code(nullptr, source));

  const auto system = draw_local_code(nullptr);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->size(), 6u);
  // Passing the previous code excludes it, so this comparison cannot fail by a chance repeat.
  EXPECT_NE(draw_local_code(&*system)->view(), system->view());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_preview::model
