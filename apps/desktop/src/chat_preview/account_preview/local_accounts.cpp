/*
 * Hashes and checks local account passwords with Argon2, makes and checks time-based one-time
 * codes, and draws random six-digit codes. A new hash is one PHC text that carries its own salt
 * and costs, and the check parses that text back, so hashes made with other costs still verify
 * while they stay under the caps. The one-time code check rebuilds the expected code for the time
 * steps around the current one and compares it with the given text. Randomness comes from a source
 * passed in by the caller, and its failure ends the call without a hash or code.
 */
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "veska/protocol/base64.hpp"

namespace veska::desktop::chat_preview::account_preview::model {

namespace {

// The parameters of every new local password hash.
constexpr std::uint32_t k_memory_kib = 19456;
// These costs must stay at or under the k_max values below: parse_phc refuses anything above them,
// so a costlier new hash could never be verified.
constexpr std::uint32_t k_passes = 2;
constexpr std::uint32_t k_lanes = 1;
// The largest costs a stored hash may ask for: a little above the program's own.
constexpr std::uint32_t k_max_memory_kib = 65536;
constexpr std::uint32_t k_max_passes = 4;
constexpr std::uint32_t k_max_lanes = 4;
constexpr std::size_t k_salt_bytes = 16;
constexpr std::size_t k_hash_bytes = 32;

/// Bytes that are wiped when they go away: a computed hash, a drawn code.
class WipedBytes {
 public:
  // The size is fixed here because a vector that grew would free its old block without wiping it.
  explicit WipedBytes(std::size_t size) : m_bytes(size) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
  [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
  [[nodiscard]] std::span<std::uint8_t> span() noexcept { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

/// A stored Argon2 hash, read from its PHC text.
struct PhcHash {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::string salt;
  std::string hash;
};

/// Splits off the text up to the next "$" (or the end).
std::string_view take_field(std::string_view& rest) {
  const std::size_t end = rest.find('$');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return field;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  std::uint32_t value = 0;
  // Ten digits are enough for the largest 32-bit value, 4294967295; from_chars refuses larger
  // ones. Leading zeros are refused, so a number has one spelling: "2" passes and "02" does not.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so without the end check "19x"
  // would pass as 19.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The PHC format's Base64: the standard alphabet without padding.
std::optional<std::string> decode_unpadded_base64(std::string_view text) {
  // A 16-byte salt is 22 characters, and 22 % 4 = 2, so two "=" are added. No whole number of
  // bytes leaves a remainder of 1.
  if (text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return std::nullopt;
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  return protocol::decode_base64(padded);
}

/// Reads "m=…,t=…,p=…": each parameter exactly once, in any order, nothing else.
bool parse_parameters(std::string_view text, PhcHash& out) {
  bool seen_m = false;
  bool seen_t = false;
  bool seen_p = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // A trailing comma, as in "m=19456,t=2,p=1,", would otherwise end the loop unnoticed and pass.
    if (comma != std::string_view::npos && text.empty()) return false;
    if (item.size() < 3 || item[1] != '=') return false;
    const std::optional<std::uint32_t> value = parse_decimal(item.substr(2));
    if (!value) return false;
    bool* seen = nullptr;
    std::uint32_t* target = nullptr;
    switch (item[0]) {
      case 'm':
        seen = &seen_m;
        target = &out.memory_kib;
        break;
      case 't':
        seen = &seen_t;
        target = &out.passes;
        break;
      case 'p':
        seen = &seen_p;
        target = &out.lanes;
        break;
      default:
        return false;
    }
    if (*seen) return false;
    *seen = true;
    *target = *value;
  }
  return seen_m && seen_t && seen_p;
}

// Reads a text such as "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" from left to right. Each
// take_field call moves rest past one field, so the steps depend on their order.
std::optional<PhcHash> parse_phc(std::string_view text) {
  PhcHash out;
  if (text.empty() || text.front() != '$') return std::nullopt;
  std::string_view rest = text.substr(1);
  const std::string_view identifier = take_field(rest);
  if (identifier == "argon2id") {
    out.type = Argon2_id;
  } else if (identifier == "argon2i") {
    out.type = Argon2_i;
  } else if (identifier == "argon2d") {
    out.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  std::string_view field = take_field(rest);
  if (field.starts_with("v=")) {
    const std::optional<std::uint32_t> version = parse_decimal(field.substr(2));
    if (version == 19u) {
      out.version = ARGON2_VERSION_13;
    } else if (version == 16u) {
      out.version = ARGON2_VERSION_10;
    } else {
      return std::nullopt;
    }
    field = take_field(rest);
  }
  // A text without "$v=" is of the current version, 19.
  if (!parse_parameters(field, out)) return std::nullopt;
  // A stored text is not trusted with the machine: costs far past what this
  // program writes are refused before anything is hashed, so a hostile
  // record cannot hold the check for minutes or take gigabytes.
  if (out.memory_kib > k_max_memory_kib || out.passes > k_max_passes || out.lanes > k_max_lanes) return std::nullopt;
  std::optional<std::string> salt = decode_unpadded_base64(take_field(rest));
  if (!salt || rest.empty()) return std::nullopt;
  std::optional<std::string> hash = decode_unpadded_base64(rest);
  // The stored length becomes the output length in verify_local_password, and a very short hash
  // would be easy to match by chance.
  if (!hash || hash->size() < 10 || hash->size() > 64 || salt->empty()) return std::nullopt;
  out.salt = std::move(*salt);
  out.hash = std::move(*hash);
  return out;
}

}  // namespace

bool system_random(std::span<std::uint8_t> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<std::string, UserText> hash_local_password(std::string_view password, const RandomSource& random) {
  std::array<std::uint8_t, k_salt_bytes> salt{};
  if (!random(salt)) return std::unexpected(k_local_example_failed);
  // The length includes the terminating NUL that the C function writes; the resize below cuts the
  // text there.
  std::string encoded(argon2_encodedlen(k_passes, k_memory_kib, k_lanes, k_salt_bytes, k_hash_bytes, Argon2_id), '\0');
  const int status = argon2id_hash_encoded(k_passes, k_memory_kib, k_lanes, password.data(), password.size(),
                                           salt.data(), salt.size(), k_hash_bytes, encoded.data(), encoded.size());
  if (status != ARGON2_OK) return std::unexpected(k_local_example_failed);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Recomputes the hash with the stored salt, costs, variant and version. An unreadable stored text,
// a failed computation and a wrong password all give false, so the caller cannot tell them apart.
bool verify_local_password(std::string_view password, std::string_view stored) noexcept {
  std::optional<PhcHash> phc = parse_phc(stored);
  if (!phc) return false;
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  WipedBytes computed(phc->hash.size());
  argon2_context context{};
  context.out = computed.data();
  context.outlen = static_cast<std::uint32_t>(computed.size());
  // libargon2 reads the password only; it does not clear it without the flag.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = reinterpret_cast<std::uint8_t*>(phc->salt.data());
  context.saltlen = static_cast<std::uint32_t>(phc->salt.size());
  context.t_cost = phc->passes;
  context.m_cost = phc->memory_kib;
  context.lanes = phc->lanes;
  // Lanes change the resulting hash but threads do not, so one thread can work through them all.
  context.threads = 1;
  context.version = phc->version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&context, phc->type) != ARGON2_OK) return false;
  return CRYPTO_memcmp(computed.data(), phc->hash.data(), computed.size()) == 0;
}

// The view handed to hash_local_password reads from this password, so the wipe has to come after
// the hashing.
std::expected<std::string, UserText> hash_password_job(SecretText password) {
  std::expected<std::string, UserText> result = hash_local_password(password.view());
  password.wipe();
  return result;
}

bool verify_password_job(SecretText password, std::string stored_hash) {
  const bool matches = verify_local_password(password.view(), stored_hash);
  password.wipe();
  return matches;
}

// Returns an empty SecretText when the HMAC fails or the digit count is outside 1 to 9, which
// check_totp takes as no match. An algorithm other than Sha256 or Sha512 means SHA-1.
SecretText totp_code(const TotpSettings& settings, std::uint64_t counter) {
  const EVP_MD* digest = settings.algorithm == TotpAlgorithm::Sha256   ? EVP_sha256()
                         : settings.algorithm == TotpAlgorithm::Sha512 ? EVP_sha512()
                                                                       : EVP_sha1();
  std::array<std::uint8_t, 8> message{};
  for (std::size_t i = 0; i < message.size(); ++i) {
    // The counter goes in with its highest byte first: 1 becomes seven zero bytes and then 1.
    message[i] = static_cast<std::uint8_t>(counter >> (8 * (message.size() - 1 - i)));
  }
  WipedBytes mac(EVP_MAX_MD_SIZE);
  unsigned int mac_size = 0;
  const std::string_view key = settings.secret.view();
  // The offset below is at most 15 and four bytes are read from it, up to index 18, so 20 bytes
  // are enough. Nine digits are the limit because ten to the tenth power does not fit in 32 bits.
  if (HMAC(digest, key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &mac_size) ==
          nullptr ||
      mac_size < 20 || settings.digits == 0 || settings.digits > 9) {
    return {};
  }
  // Dynamic truncation (RFC 4226, section 5.3).
  const std::size_t offset = mac.data()[mac_size - 1] & 0x0F;
  std::uint32_t binary = (static_cast<std::uint32_t>(mac.data()[offset] & 0x7F) << 24) |
                         (static_cast<std::uint32_t>(mac.data()[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac.data()[offset + 2]) << 8) |
                         static_cast<std::uint32_t>(mac.data()[offset + 3]);
  std::uint32_t modulus = 1;
  for (std::uint8_t i = 0; i < settings.digits; ++i) modulus *= 10;
  binary %= modulus;
  std::string code(settings.digits, '0');
  // Filling from the right keeps leading zeros: with six digits, 2000000042 leaves 42 and becomes
  // "000042".
  for (std::size_t i = code.size(); i-- > 0;) {
    code[i] = static_cast<char>('0' + binary % 10);
    binary /= 10;
  }
  return SecretText(std::move(code));
}

// With 30-second steps, 59 seconds after the epoch is step 1, and a skew of 1 accepts the codes of
// steps 0, 1 and 2.
bool check_totp(const TotpSettings& settings, std::string_view code, runtime::Clock::SystemTime now) {
  if (settings.step_seconds == 0) return false;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return false;
  const std::uint64_t current = static_cast<std::uint64_t>(since_epoch) / settings.step_seconds;
  bool matched = false;
  for (int delta = -static_cast<int>(settings.skew); delta <= static_cast<int>(settings.skew); ++delta) {
    // Steps before 0 are skipped, since the unsigned counter would wrap round to a huge value.
    if (delta < 0 && current < static_cast<std::uint64_t>(-delta)) continue;
    const SecretText expected = totp_code(settings, current + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta)));
    if (!expected.empty() && expected.size() == code.size() &&
        CRYPTO_memcmp(expected.view().data(), code.data(), code.size()) == 0) {
      // The loop goes on after a match, so its length does not show which step matched.
      matched = true;
    }
  }
  return matched;
}

// Draws again until the code differs from the previous one; with a null previous, the first draw
// is taken.
std::optional<SecretText> draw_local_code(const SecretText* previous, const RandomSource& random) {
  while (true) {
    WipedBytes bytes(4);
    if (!random(bytes.span())) return std::nullopt;
    std::uint32_t number = (static_cast<std::uint32_t>(bytes.data()[0]) << 24) |
                           (static_cast<std::uint32_t>(bytes.data()[1]) << 16) |
                           (static_cast<std::uint32_t>(bytes.data()[2]) << 8) | bytes.data()[3];
    // The remainder's slight bias towards small codes does not matter for a
    // code that never leaves the window.
    number %= 1'000'000;
    // The bytes 00 0F 42 41 make 1000001, which leaves 1 and gives "000001".
    std::string digits(6, '0');
    for (std::size_t i = digits.size(); i-- > 0;) {
      digits[i] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    SecretText code(std::move(digits));
    if (previous == nullptr || code.view() != previous->view()) return code;
  }
}

}  // namespace veska::desktop::chat_preview::account_preview::model
