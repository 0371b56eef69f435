#pragma once

/// The STUN message codec (RFC 8489), without I/O: parsing with every size
/// bounded, building, MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT (CRC-32).
/// The ICE agent and the TURN client share it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/media/rtc/address.hpp"

namespace veska::media::rtc::stun {

inline constexpr std::uint32_t k_magic_cookie = 0x2112A442;
inline constexpr std::size_t k_header_bytes = 20;
/// A peer's message beyond these is refused, never partly read.
inline constexpr std::size_t k_max_attributes = 64;
inline constexpr std::size_t k_max_attribute_bytes = 2048;

enum class Class : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

namespace method {
inline constexpr std::uint16_t k_binding = 0x001;
}  // namespace method

namespace attr {
inline constexpr std::uint16_t k_mapped_address = 0x0001;
inline constexpr std::uint16_t k_username = 0x0006;
inline constexpr std::uint16_t k_message_integrity = 0x0008;
inline constexpr std::uint16_t k_error_code = 0x0009;
inline constexpr std::uint16_t k_unknown_attributes = 0x000A;
inline constexpr std::uint16_t k_realm = 0x0014;
inline constexpr std::uint16_t k_nonce = 0x0015;
inline constexpr std::uint16_t k_xor_mapped_address = 0x0020;
inline constexpr std::uint16_t k_priority = 0x0024;
inline constexpr std::uint16_t k_use_candidate = 0x0025;
inline constexpr std::uint16_t k_software = 0x8022;
inline constexpr std::uint16_t k_fingerprint = 0x8028;
inline constexpr std::uint16_t k_ice_controlled = 0x8029;
inline constexpr std::uint16_t k_ice_controlling = 0x802A;
}  // namespace attr

using TransactionId = std::array<std::uint8_t, 12>;

struct Attribute {
  std::uint16_t type = 0;
  /// Points into the parsed bytes: valid while they are.
  std::span<const std::uint8_t> value;
};

/// A parsed message. Attributes after MESSAGE-INTEGRITY other than
/// FINGERPRINT are ignored, as RFC 8489 asks.
struct Message {
  Class message_class = Class::Request;
  std::uint16_t method = 0;
  TransactionId transaction{};
  std::vector<Attribute> attributes;
  /// Comprehension-required attribute types this codec does not know.
  std::vector<std::uint16_t> unknown_required;
  /// Offset of the MESSAGE-INTEGRITY attribute in the bytes, when present.
  std::optional<std::size_t> integrity_offset;
  bool has_fingerprint = false;

  [[nodiscard]] const Attribute* find(std::uint16_t type) const noexcept;
};

/// Parses one message. A FINGERPRINT that is present must be last and
/// correct. The error texts are the codec's own (English).
[[nodiscard]] std::expected<Message, std::string> parse(std::span<const std::uint8_t> bytes);

/// Whether the MESSAGE-INTEGRITY of `message` (parsed from `bytes`) is the
/// HMAC-SHA1 of the message under `key` (short-term: the password).
[[nodiscard]] bool verify_integrity(std::span<const std::uint8_t> bytes, const Message& message,
                                    std::span<const std::uint8_t> key);

/// The address of an XOR-MAPPED-ADDRESS (or, with `xored` false, a
/// MAPPED-ADDRESS) value; nothing for an unknown family or a bad length.
[[nodiscard]] std::optional<Address> decode_address(std::span<const std::uint8_t> value, const TransactionId& id,
                                                    bool xored);
/// An ERROR-CODE value's code (300..699), or nothing.
[[nodiscard]] std::optional<int> decode_error_code(std::span<const std::uint8_t> value);

/// Builds a message attribute by attribute; integrity and fingerprint last.
class Builder {
 public:
  Builder(Class message_class, std::uint16_t method, const TransactionId& transaction);

  Builder& add(std::uint16_t type, std::span<const std::uint8_t> value);
  Builder& add_text(std::uint16_t type, std::string_view text);
  Builder& add_u32(std::uint16_t type, std::uint32_t value);
  Builder& add_u64(std::uint16_t type, std::uint64_t value);
  Builder& add_xor_address(std::uint16_t type, const Address& address);
  Builder& add_error_code(int code, std::string_view reason);
  Builder& add_integrity(std::span<const std::uint8_t> key);
  Builder& add_fingerprint();

  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(m_bytes); }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

 private:
  void set_length(std::size_t length);
  std::vector<std::uint8_t> m_bytes;
};

/// A fresh random transaction id.
[[nodiscard]] TransactionId random_transaction();

}  // namespace veska::media::rtc::stun
