#include "veska/client_core/calls/call_records.hpp"

#if defined(_WIN32)
#include <ws2tcpip.h>  // inet_pton, inet_ntop
#else
#include <arpa/inet.h>
#endif

#include <charconv>

namespace veska::client_core::calls {

const json::EnumDesc& json_enum(json::Tag<DescriptionKind>) {
  static const json::EnumDesc desc("DescriptionKind", {"offer", "answer"});
  return desc;
}

const json::RecordDesc& Description::json_record() {
  static const json::RecordDesc desc("Description",
                                     {
                                         json::required("generation", &Description::generation),
                                         json::required("kind", &Description::kind),
                                         json::required("sdp", &Description::sdp),
                                     },
                                     json::Openness::Closed);
  return desc;
}

const json::RecordDesc& DirectCall::json_record() {
  static const json::RecordDesc desc("DirectCall", {
      json::required("id", &DirectCall::id),
      json::required("peer", &DirectCall::peer),
      json::required("peer_name", &DirectCall::peer_name),
      json::optional("peer_display_name", &DirectCall::peer_display_name),
      json::required("outgoing", &DirectCall::outgoing),
      json::required("accepted", &DirectCall::accepted),
      json::required("generation", &DirectCall::generation),
      json::optional("description", &DirectCall::description),
  });
  return desc;
}

const json::RecordDesc& TurnTlsServer::json_record() {
  static const json::RecordDesc desc("TurnTlsServer", {
      json::required("host", &TurnTlsServer::host),
      json::required("port", &TurnTlsServer::port),
  });
  return desc;
}

const json::RecordDesc& RelayGrant::json_record() {
  static const json::RecordDesc desc("RelayGrant", {
      json::required("server", &RelayGrant::server),
      json::defaulted("tls", &RelayGrant::tls),
      json::defaulted("urls", &RelayGrant::urls),
      json::defaulted("peer_uses_ipv6", &RelayGrant::peer_uses_ipv6),
      json::required("username", &RelayGrant::username),
      json::required("password", &RelayGrant::password),
      json::required("relay_only", &RelayGrant::relay_only),
      json::required("expires_at", &RelayGrant::expires_at),
  });
  return desc;
}

std::ostream& operator<<(std::ostream& out, const RelayGrant& grant) {
  out << "RelayGrant{server=" << grant.server.to_string();
  if (grant.tls) out << " tls=" << grant.tls->host << ':' << grant.tls->port;
  out << " urls=" << grant.urls.size() << " username=" << session::k_hidden_text << " password=" << session::k_hidden_text
      << " relay_only=" << grant.relay_only << " expires_at=" << grant.expires_at << '}';
  return out;
}

const json::RecordDesc& AudioState::json_record() {
  static const json::RecordDesc desc("AudioState", {
      json::required("muted", &AudioState::muted),
      json::required("deafened", &AudioState::deafened),
  });
  return desc;
}

const json::RecordDesc& VoiceParticipant::json_record() {
  static const json::RecordDesc desc("VoiceParticipant", {
      json::required("account_id", &VoiceParticipant::account_id),
      json::optional("username", &VoiceParticipant::username),
      json::defaulted("display_name", &VoiceParticipant::display_name),
      json::defaulted("avatar_id", &VoiceParticipant::avatar_id),
      json::defaulted("screen_sharing", &VoiceParticipant::screen_sharing),
      json::defaulted("audio", &VoiceParticipant::audio),
      json::defaulted("own_peer_id", &VoiceParticipant::own_peer_id),
  });
  return desc;
}

const json::RecordDesc& Member::json_record() {
  static const json::RecordDesc desc("Member", {
      json::required("account", &Member::account),
      json::required("slot", &Member::slot),
      json::optional("name", &Member::name),
      json::defaulted("peer_id", &Member::peer_id),
      json::defaulted("audio", &Member::audio),
      json::defaulted("screen_sharing", &Member::screen_sharing),
  });
  return desc;
}


namespace {

// Decimal port without sign; a leading zero is allowed as the standard
// socket-address parsers allow it, but the value must fit 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  // The host goes to inet_pton as a C string, which would end at a NUL and
  // read "1.2.3.4\0evil" as 1.2.3.4.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  SocketAddress result;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host.assign(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    result.family = Family::Ipv6;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host.assign(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // inet_pton accepts only the dotted-decimal IPv4 form with four parts and
  // no leading zeros, and the standard IPv6 forms: no host names.
  const int af = result.family == Family::Ipv6 ? AF_INET6 : AF_INET;
  if (host.empty() || inet_pton(af, host.c_str(), result.address.data()) != 1) return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  result.port = *port;
  return result;
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  const int af = family == Family::Ipv6 ? AF_INET6 : AF_INET;
  inet_ntop(af, address.data(), text, sizeof text);
  const std::string port_text = std::to_string(port);
  if (family == Family::Ipv6) return "[" + std::string(text) + "]:" + port_text;
  return std::string(text) + ":" + port_text;
}

}  // namespace veska::client_core::calls
