// A stand-in for the protocol module's server-address rule until it lands:
// the same acceptance for the plain forms (scheme, host, port, root path).

#include "origin_text.hpp"

#include <charconv>

namespace veska::client_core::detail {

namespace {

// Changes only ASCII letters, whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  // `<=` lets the loop see the empty part after a trailing dot; with `<`, "127.0.0.1." would count
  // four parts and pass.
  while (i <= host.size()) {
    const auto dot = host.find('.', i);
    const auto part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  // Short forms are refused: "127.1" has only two parts.
  return parts == 4;
}

}  // namespace

std::optional<std::string> origin_text(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(address.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string_view rest = address.substr(scheme_end + 3);
  const auto end = rest.find_first_of("/?#\\");
  const std::string_view authority = rest.substr(0, end);
  // After the authority only a single slash may follow; a longer path, a query or a fragment makes
  // the address unacceptable.
  if (end != std::string_view::npos && rest.substr(end) != "/") return std::nullopt;
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (const char c : authority) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  // Colons inside the brackets belong to the IPv6 host, so the port is looked for only after the
  // closing bracket.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so an unbracketed "::1" leaves an empty host and is refused
    // below.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const std::string host_text = lower(host);
  if (host_text.empty()) return std::nullopt;
  // Plain http is accepted for loopback hosts only; `host_text` is already in lower case, which
  // the comparison with "localhost" needs.
  if (scheme == "http" && !is_loopback_host(host_text)) return std::nullopt;
  std::string out = scheme + "://" + host_text;
  // A colon with nothing after it counts as no port.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
    // The scheme's default port is dropped so that equal addresses give equal text: https with
    // port 443 loses it, http with port 443 keeps it.
    if (value != (scheme == "https" ? 443U : 80U)) out += ":" + std::to_string(value);
  }
  out += '/';
  return out;
}

}  // namespace veska::client_core::detail
