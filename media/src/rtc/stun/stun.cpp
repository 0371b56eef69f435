/*
 * Turns STUN datagrams into Message values and builds them back, with HMAC-SHA1 integrity and a
 * CRC-32 fingerprint. parse checks framing and fingerprint but merely records where the integrity
 * attribute sits; a caller holding the key then passes the same bytes and that Message to
 * verify_integrity. Builder writes the header first and corrects its length field after each
 * attribute, so add_integrity must follow what it has to cover and add_fingerprint comes last.
 * Signing and checking share integrity_of, which draws on a small per-thread cache of keyed digest
 * states.
 */
#include "veska/media/rtc/stun.hpp"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "rtc/wire.hpp"

namespace veska::media::rtc::stun {
namespace {

constexpr std::uint32_t k_fingerprint_xor = 0x5354554E;
constexpr std::size_t k_integrity_bytes = 20;

using wire::put16;
using wire::put32;
using wire::read16;
using wire::read32;

// parse asks this for types below 0x8000 alone. A type missing here lands in unknown_required
// while the message still parses, so an attribute that callers start to read has to be listed as
// well.
bool known_type(std::uint16_t type) {
  switch (type) {
    case attr::k_mapped_address:
    case attr::k_username:
    case attr::k_message_integrity:
    case attr::k_error_code:
    case attr::k_unknown_attributes:
    case attr::k_realm:
    case attr::k_nonce:
    case attr::k_xor_mapped_address:
    case attr::k_priority:
    case attr::k_use_candidate:
    // TURN's comprehension-required attributes, which its client reads.
    case 0x000C:  // CHANNEL-NUMBER
    case 0x000D:  // LIFETIME
    case 0x0012:  // XOR-PEER-ADDRESS
    case 0x0013:  // DATA
    case 0x0016:  // XOR-RELAYED-ADDRESS
    case 0x0019:  // REQUESTED-TRANSPORT
      return true;
    default:
      return false;
  }
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// HMAC-SHA1 (RFC 2104) with the key's inner and outer digest states made
// once per key and copied per message: a session checks every message
// against one or two passwords, and setting up an HMAC afresh costs more than
// hashing a short message.
class HmacSha1 {
 public:
  HmacSha1() = default;
  // The three contexts are owned raw pointers freed in the destructor, so a copy would free them
  // twice.
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;
  // EVP_MD_CTX_free accepts null, so an entry that never took a key, or stopped halfway through
  // set_key, needs no special case.
  ~HmacSha1() {
    EVP_MD_CTX_free(m_inner);
    EVP_MD_CTX_free(m_outer);
    EVP_MD_CTX_free(m_work);
  }

  // m_ready tells an entry set up with an empty key from one that has no key at all; both have an
  // empty m_key.
  [[nodiscard]] bool holds(std::span<const std::uint8_t> key) const {
    return m_ready && m_key.size() == key.size() && std::equal(key.begin(), key.end(), m_key.begin());
  }

  bool set_key(std::span<const std::uint8_t> key) {
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    // Cleared before the contexts are touched: if a later step fails, the entry must not go on
    // matching its old key with half-replaced states.
    m_ready = false;
    if (sha1 == nullptr) return false;
    if (m_inner == nullptr) m_inner = EVP_MD_CTX_new();
    if (m_outer == nullptr) m_outer = EVP_MD_CTX_new();
    if (m_work == nullptr) m_work = EVP_MD_CTX_new();
    if (m_inner == nullptr || m_outer == nullptr || m_work == nullptr) return false;
    std::uint8_t block[64] = {};
    // HMAC works on a 64-byte block. A longer key is replaced by its 20-byte digest and a shorter
    // one is filled up with zeros: a 16-byte key leaves 48 of them.
    if (key.size() > sizeof block) {
      unsigned int size = 0;
      if (EVP_Digest(key.data(), key.size(), block, &size, sha1, nullptr) != 1) return false;
    } else {
      std::copy(key.begin(), key.end(), block);
    }
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    if (EVP_DigestInit_ex(m_inner, sha1, nullptr) != 1 || EVP_DigestUpdate(m_inner, pad, 64) != 1) return false;
    for (std::size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
    if (EVP_DigestInit_ex(m_outer, sha1, nullptr) != 1 || EVP_DigestUpdate(m_outer, pad, 64) != 1) return false;
    // The key is stored as given, not in its hashed form, because holds compares it with what the
    // caller passes.
    m_key.assign(key.begin(), key.end());
    m_ready = true;
    return true;
  }

  // Hashes first and second as one run of bytes, so a caller can swap the start of a message
  // without copying the rest. The keyed states are copied into m_work and stay unchanged for the
  // next message. Any failing step gives false, and out must then not be used.
  bool mac(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
           std::array<std::uint8_t, 20>& out) {
    std::uint8_t inner[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    return EVP_MD_CTX_copy_ex(m_work, m_inner) == 1 && EVP_DigestUpdate(m_work, first.data(), first.size()) == 1 &&
           EVP_DigestUpdate(m_work, second.data(), second.size()) == 1 &&
           EVP_DigestFinal_ex(m_work, inner, &size) == 1 && EVP_MD_CTX_copy_ex(m_work, m_outer) == 1 &&
           EVP_DigestUpdate(m_work, inner, size) == 1 && EVP_DigestFinal_ex(m_work, out.data(), &size) == 1;
  }

 private:
  std::vector<std::uint8_t> m_key;
  EVP_MD_CTX* m_inner = nullptr;
  EVP_MD_CTX* m_outer = nullptr;
  EVP_MD_CTX* m_work = nullptr;
  bool m_ready = false;
};

// A few keys per thread: a session's own password and its peer's.
HmacSha1& hmac_for(std::span<const std::uint8_t> key) {
  thread_local HmacSha1 cache[4];
  thread_local std::size_t next = 0;
  for (auto& entry : cache) {
    if (entry.holds(key)) return entry;
  }
  // Replacement goes round in order, not by use: after keys A, B, C and D, a fifth takes A's
  // place.
  HmacSha1& entry = cache[next];
  next = (next + 1) % 4;
  // The result is not looked at here; integrity_of asks holds again and gives up if the setup
  // failed.
  entry.set_key(key);
  return entry;
}

// HMAC-SHA1 of the message bytes up to `end` with the header's length field
// set to `length`, as the integrity attribute covers them.
// Nothing when the digest failed: never a MAC that anything would match.
std::optional<std::array<std::uint8_t, k_integrity_bytes>> integrity_of(std::span<const std::uint8_t> bytes,
                                                                        std::size_t end, std::size_t length,
                                                                        std::span<const std::uint8_t> key) {
  std::array<std::uint8_t, k_integrity_bytes> out{};
  // These four bytes stand in for the message's own first four: same type, but the length the
  // integrity attribute demands. With the attribute at offset 28, that length is 28 + 24 - 20 =
  // 32, even when a fingerprint behind it has raised the header's field to 40.
  const std::uint8_t header[4] = {bytes[0], bytes[1], static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
  HmacSha1& hmac = hmac_for(key);
  if (!hmac.holds(key) || !hmac.mac(header, bytes.subspan(4, end - 4), out)) return std::nullopt;
  return out;
}

}  // namespace

// The first of several equal types wins; a caller that needs the others walks attributes itself.
const Attribute* Message::find(std::uint16_t type) const noexcept {
  for (const Attribute& attribute : attributes) {
    if (attribute.type == type) return &attribute;
  }
  return nullptr;
}

std::expected<Message, std::string> parse(std::span<const std::uint8_t> bytes) {
  // Comes first because the checks below read header fields at fixed offsets.
  if (bytes.size() < k_header_bytes) return std::unexpected("STUN message shorter than its header");
  if ((bytes[0] & 0xC0) != 0) return std::unexpected("STUN message type has its top bits set");
  if (read32(bytes, 4) != k_magic_cookie) return std::unexpected("STUN magic cookie missing");
  const std::size_t length = read16(bytes, 2);
  if (length % 4 != 0) return std::unexpected("STUN length is not a multiple of 4");
  // Exact equality: trailing bytes are refused too, so the loop below can run to the end of bytes.
  if (k_header_bytes + length != bytes.size()) return std::unexpected("STUN length does not match the datagram");

  Message message;
  const std::uint16_t type = read16(bytes, 0);
  // The class bits sit at positions 4 and 8, in between the method bits, which are closed up here.
  // 0x0113 gives method 3 and class 3; 0x0200 gives method 0x80 and class 0.
  message.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  message.message_class = static_cast<Class>(((type & 0x0010) >> 4) | ((type & 0x0100) >> 7));
  std::copy_n(bytes.begin() + 8, 12, message.transaction.begin());

  std::size_t at = k_header_bytes;
  std::size_t count = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return std::unexpected("STUN attribute header cut off");
    const std::uint16_t attribute_type = read16(bytes, at);
    const std::size_t attribute_length = read16(bytes, at + 2);
    // The attribute's length field leaves out its padding, so the step to the next one is rounded
    // up: a length of 5 takes 8 bytes.
    const std::size_t padded = (attribute_length + 3) & ~std::size_t{3};
    if (attribute_length > k_max_attribute_bytes) return std::unexpected("STUN attribute too long");
    if (bytes.size() - at - 4 < padded) return std::unexpected("STUN attribute runs past the message");
    // Counts the ignored attributes as well, so they cannot get round the bound.
    if (++count > k_max_attributes) return std::unexpected("STUN message has too many attributes");
    const auto value = bytes.subspan(at + 4, attribute_length);
    if (message.has_fingerprint) return std::unexpected("STUN attribute after FINGERPRINT");
    if (attribute_type == attr::k_fingerprint) {
      if (attribute_length != 4) return std::unexpected("STUN FINGERPRINT has a bad length");
      // The CRC covers everything before this attribute, including a header length that already
      // counts it. A message without a fingerprint passes, with has_fingerprint left for the
      // caller to judge.
      if ((crc_of(bytes.first(at)) ^ k_fingerprint_xor) != read32(value, 0)) {
        return std::unexpected("STUN FINGERPRINT does not match");
      }
      message.has_fingerprint = true;
    } else if (message.integrity_offset) {
      // Covered by nothing: ignored.
    } else {
      if (attribute_type == attr::k_message_integrity) {
        if (attribute_length != k_integrity_bytes) return std::unexpected("STUN MESSAGE-INTEGRITY has a bad length");
        // Set before the push below, so the integrity attribute itself is still listed and the
        // ones after it are not.
        message.integrity_offset = at;
      }
      // Types from 0x8000 up may be ignored by a receiver. Lower ones must be understood, so they
      // are collected for the caller instead of failing the parse.
      if (attribute_type < 0x8000 && !known_type(attribute_type)) {
        message.unknown_required.push_back(attribute_type);
      }
      message.attributes.push_back({attribute_type, value});
    }
    at += 4 + padded;
  }
  return message;
}

bool verify_integrity(std::span<const std::uint8_t> bytes, const Message& message,
                      std::span<const std::uint8_t> key) {
  if (!message.integrity_offset) return false;
  const std::size_t at = *message.integrity_offset;
  // bytes and message arrive separately, so the offset is checked against this buffer before
  // anything is read from it.
  if (at + 4 + k_integrity_bytes > bytes.size()) return false;
  const auto expected = integrity_of(bytes, at, at + 4 + k_integrity_bytes - k_header_bytes, key);
  // A failed digest counts as a mismatch, and the comparison takes the same time wherever the
  // bytes differ.
  return expected && CRYPTO_memcmp(expected->data(), bytes.data() + at + 4, k_integrity_bytes) == 0;
}

// Returns nothing unless family and size agree: 8 bytes for family 1, 20 for family 2. The first
// byte is not looked at.
std::optional<Address> decode_address(std::span<const std::uint8_t> value, const TransactionId& id, bool xored) {
  if (value.size() < 4) return std::nullopt;
  const std::uint8_t family = value[1];
  Address address;
  address.port = read16(value, 2);
  if (xored) address.port ^= static_cast<std::uint16_t>(k_magic_cookie >> 16);
  // The magic cookie followed by the 12-byte transaction ID. An IPv4 address uses just the cookie
  // part, an IPv6 address all 16 bytes. The port takes the cookie's upper half: 0x2C84 on the wire
  // is 0x0D96, port 3478.
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask + 4);
  if (family == 0x01 && value.size() == 8) {
    for (std::size_t i = 0; i < 4; ++i) address.ip[i] = static_cast<std::uint8_t>(value[4 + i] ^ (xored ? mask[i] : 0));
    return address;
  }
  if (family == 0x02 && value.size() == 20) {
    address.v6 = true;
    for (std::size_t i = 0; i < 16; ++i) {
      address.ip[i] = static_cast<std::uint8_t>(value[4 + i] ^ (xored ? mask[i] : 0));
    }
    return address;
  }
  return std::nullopt;
}

std::optional<int> decode_error_code(std::span<const std::uint8_t> value) {
  if (value.size() < 4) return std::nullopt;
  // Hundreds and remainder are separate: bytes 4 and 38 make 438. The limit of 99 below stops 3
  // and 150 from passing as 450.
  const int code = (value[2] & 0x07) * 100 + value[3];
  if (code < 300 || code > 699 || value[3] > 99) return std::nullopt;
  return code;
}

Builder::Builder(Class message_class, std::uint16_t method, const TransactionId& transaction) {
  m_bytes.reserve(128);
  const auto c = static_cast<std::uint16_t>(message_class);
  // The reverse of the split in parse: method 3 with class 2 becomes 0x0103, and method 0x80 with
  // class 0 becomes 0x0200.
  const std::uint16_t type = static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                                        ((method & 0x0F80) << 2) | ((c & 1) << 4) | ((c & 2) << 7));
  put16(m_bytes, type);
  put16(m_bytes, 0);
  put32(m_bytes, k_magic_cookie);
  m_bytes.insert(m_bytes.end(), transaction.begin(), transaction.end());
}

void Builder::set_length(std::size_t length) {
  m_bytes[2] = static_cast<std::uint8_t>(length >> 8);
  m_bytes[3] = static_cast<std::uint8_t>(length);
}

// A value beyond k_max_attribute_bytes is cut to that bound, the same one parse enforces. A 5-byte
// value adds 12 bytes: 4 of header, 5 of value, 3 of padding. The attribute says 5, while the
// message length grows by 12.
Builder& Builder::add(std::uint16_t type, std::span<const std::uint8_t> value) {
  const std::size_t length = std::min(value.size(), k_max_attribute_bytes);
  put16(m_bytes, type);
  put16(m_bytes, static_cast<std::uint16_t>(length));
  m_bytes.insert(m_bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  set_length(m_bytes.size() - k_header_bytes);
  return *this;
}

Builder& Builder::add_text(std::uint16_t type, std::string_view text) {
  return add(type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return add(type, b);
}

Builder& Builder::add_u64(std::uint16_t type, std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return add(type, b);
}

Builder& Builder::add_xor_address(std::uint16_t type, const Address& address) {
  std::uint8_t b[20] = {0, static_cast<std::uint8_t>(address.v6 ? 2 : 1),
                        static_cast<std::uint8_t>((address.port ^ (k_magic_cookie >> 16)) >> 8),
                        static_cast<std::uint8_t>(address.port ^ (k_magic_cookie >> 16))};
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  // The transaction ID is read back from the header that the constructor wrote.
  std::copy(m_bytes.begin() + 8, m_bytes.begin() + 20, mask + 4);
  const std::size_t size = address.v6 ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) b[4 + i] = static_cast<std::uint8_t>(address.ip[i] ^ mask[i]);
  return add(type, std::span<const std::uint8_t>(b, 4 + size));
}

Builder& Builder::add_error_code(int code, std::string_view reason) {
  // 438 is written as 4 and 38, after two zero bytes.
  std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  value.insert(value.end(), reason.begin(), reason.end());
  return add(attr::k_error_code, value);
}

Builder& Builder::add_integrity(std::span<const std::uint8_t> key) {
  const std::size_t end = m_bytes.size();
  // The MAC must cover the length as it will be once this attribute is on, so 24 bytes are counted
  // ahead of the append.
  const auto mac = integrity_of(m_bytes, end, end + 4 + k_integrity_bytes - k_header_bytes, key);
  const std::array<std::uint8_t, k_integrity_bytes> none{};
  return add(attr::k_message_integrity, mac ? *mac : none);
}

Builder& Builder::add_fingerprint() {
  // The length has to include the fingerprint's 8 bytes before the CRC is taken, as parse checks
  // it that way. A bare 20-byte header gets length 8 here, and add then sets the same value again.
  set_length(m_bytes.size() + 8 - k_header_bytes);
  const std::uint32_t crc = crc_of(m_bytes) ^ k_fingerprint_xor;
  return add_u32(attr::k_fingerprint, crc);
}

TransactionId random_transaction() {
  TransactionId id{};
  RAND_bytes(id.data(), static_cast<int>(id.size()));
  return id;
}

}  // namespace veska::media::rtc::stun
