/*
 * Makes, reads and prints ICE candidates for UDP. Both factories and parse() put the address
 * through one filter, usable(), so nothing that cannot be reached as a unicast peer enters that
 * way. The factories work out priority and foundation here, while parse() keeps what the other
 * side wrote. Failures come back as values: an error text from the factories, an empty optional
 * from parse().
 */
#include "veska/media/rtc/candidate.hpp"

#include <charconv>
#include <vector>

#include "rtc/wire.hpp"

namespace veska::media::rtc {
namespace {

// Refuses unspecified, broadcast, link-local (169.254) and multicast IPv4, and unspecified or
// multicast (first byte 0xFF) IPv6. The port is not looked at; parse() tests it on its own.
bool usable(const Address& address) {
  if (!address.v6) {
    const auto& ip = address.ip;
    if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0) return false;
    if (ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255) return false;
    if (ip[0] == 169 && ip[1] == 254) return false;
    if (ip[0] >= 224 && ip[0] <= 239) return false;
    return true;
  }
  bool all_zero = true;
  for (const auto b : address.ip) all_zero = all_zero && b == 0;
  return !all_zero && address.ip[0] != 0xFF;
}

// Becomes the top byte of the priority, so the kind outweighs everything else in it.
std::uint32_t type_preference(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Host: return 126;
    case CandidateKind::PeerReflexive: return 110;
    case CandidateKind::ServerReflexive: return 100;
    case CandidateKind::Relayed: return 0;
  }
  return 0;
}

std::string foundation_of(CandidateKind kind, const Address& address) {
  // Candidates of one kind from one base share a foundation.
  std::uint32_t hash = 2166136261U + static_cast<std::uint32_t>(kind);
  // An FNV-1a style hash over the IP bytes without the port: two sockets on one IP get the same
  // foundation. The modulo below keeps the text to nine digits at most.
  for (const auto b : address.ip) hash = (hash ^ b) * 16777619U;
  return std::to_string(hash % 1000000000U);
}

// The whole token has to be a number: "12x", an empty token and a value too large for T (70000 for
// a 16-bit port) all fail.
template <typename T>
bool number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// A host candidate with component 1 gets (126 << 24) | (65535 << 8) | 255 = 2130706431. The middle
// field is constant, so candidates of equal kind and component tie. The component has to be within
// 1 to 256.
std::uint32_t candidate_priority(CandidateKind kind, std::uint32_t component) noexcept {
  return (type_preference(kind) << 24) | (65535U << 8) | (256U - component);
}

std::expected<Candidate, std::string> Candidate::host(const Address& address, std::string_view transport) {
  if (transport != "udp") return std::unexpected("ICE candidates are UDP only");
  if (!usable(address)) return std::unexpected("Address " + address.ip_text() + " cannot be an ICE candidate");
  Candidate candidate;
  candidate.address = address;
  candidate.kind = CandidateKind::Host;
  candidate.priority = candidate_priority(CandidateKind::Host);
  candidate.foundation = foundation_of(CandidateKind::Host, address);
  return candidate;
}

std::expected<Candidate, std::string> Candidate::server_reflexive(const Address& address, const Address& base) {
  if (!usable(address) || !usable(base)) return std::unexpected("Address cannot be an ICE candidate");
  if (address.v6 != base.v6) return std::unexpected("Reflexive address of another IP version than its base");
  Candidate candidate;
  candidate.address = address;
  candidate.kind = CandidateKind::ServerReflexive;
  candidate.related = base;
  candidate.priority = candidate_priority(CandidateKind::ServerReflexive);
  // Hashes the base, not the mapped address, so reflexive candidates gathered from one base share
  // a foundation whatever address each server saw.
  candidate.foundation = foundation_of(CandidateKind::ServerReflexive, base);
  return candidate;
}

std::optional<Candidate> Candidate::parse(std::string_view value) {
  if (value.size() > 1024) return std::nullopt;
  if (value.starts_with("candidate:")) value.remove_prefix(10);
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  // Token order is foundation, component, transport, priority, address, port, "typ", kind.
  // Whatever follows is skipped, so `related` stays unset on a parsed candidate.
  while (at < value.size() && tokens.size() < 32) {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < value.size() && value[at] != ' ' && value[at] != '\t' && value[at] != '\r') ++at;
    if (at > start) tokens.push_back(value.substr(start, at - start));
  }
  if (tokens.size() < 8 || tokens[6] != "typ") return std::nullopt;
  Candidate candidate;
  candidate.foundation = std::string(tokens[0].substr(0, 32));
  std::uint16_t port = 0;
  if (!number(tokens[1], candidate.component) || !wire::ascii_iequal(tokens[2], "udp") ||
      !number(tokens[3], candidate.priority) || !number(tokens[5], port)) {
    return std::nullopt;
  }
  const auto address = Address::parse(tokens[4], port);
  if (!address || !usable(*address) || port == 0) return std::nullopt;
  candidate.address = *address;
  if (tokens[7] == "host") {
    candidate.kind = CandidateKind::Host;
  } else if (tokens[7] == "srflx") {
    candidate.kind = CandidateKind::ServerReflexive;
  } else if (tokens[7] == "prflx") {
    candidate.kind = CandidateKind::PeerReflexive;
  } else if (tokens[7] == "relay") {
    candidate.kind = CandidateKind::Relayed;
  } else {
    return std::nullopt;
  }
  return candidate;
}

std::string Candidate::to_sdp() const {
  // Indexed by the numeric value of `kind`: the order must follow the enumerators of
  // CandidateKind.
  static constexpr const char* k_types[] = {"host", "srflx", "prflx", "relay"};
  std::string text = foundation + " " + std::to_string(component) + " udp " + std::to_string(priority) + " " +
                     address.ip_text() + " " + std::to_string(address.port) + " typ " +
                     k_types[static_cast<int>(kind)];
  if (related) text += " raddr " + related->ip_text() + " rport " + std::to_string(related->port);
  return text;
}

}  // namespace veska::media::rtc
