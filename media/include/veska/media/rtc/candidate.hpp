#pragma once

/// An ICE candidate (RFC 8445) of the media stack: the constructors refuse
/// addresses no peer can reach, and the SDP attribute form is read and
/// written here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/media/rtc/address.hpp"

namespace veska::media::rtc {

enum class CandidateKind : std::uint8_t { Host, ServerReflexive, PeerReflexive, Relayed };

struct Candidate {
  std::string foundation;
  std::uint32_t component = 1;
  std::uint32_t priority = 0;
  Address address;
  CandidateKind kind = CandidateKind::Host;
  /// The base of a reflexive or relayed candidate.
  std::optional<Address> related;

  /// A host candidate; refuses IPv4 0.0.0.0, 255.255.255.255, 169.254.0.0/16
  /// and multicast, IPv6 :: and multicast, and any transport but "udp".
  [[nodiscard]] static std::expected<Candidate, std::string> host(const Address& address,
                                                                  std::string_view transport);
  /// A server-reflexive candidate over `base`; the same refusals, and a
  /// different IP version than the base's.
  [[nodiscard]] static std::expected<Candidate, std::string> server_reflexive(const Address& address,
                                                                              const Address& base);
  /// The value of an "a=candidate:" attribute (the text after the colon),
  /// or nothing when it is not a UDP candidate this stack can use.
  [[nodiscard]] static std::optional<Candidate> parse(std::string_view value);
  /// "candidate:" value form, without the "a=candidate:" prefix.
  [[nodiscard]] std::string to_sdp() const;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

/// The RFC 8445 priority of a candidate of this kind.
[[nodiscard]] std::uint32_t candidate_priority(CandidateKind kind, std::uint32_t component = 1) noexcept;

}  // namespace veska::media::rtc
