#pragma once

/// The address of a server, as the user types it or a stored setting holds it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "veska/protocol/url.hpp"

namespace veska::protocol {

/// Why a text is not acceptable as a server address. Callers show one fixed
/// message for all of them; the reason is for logs and tests.
enum class OriginError : std::uint8_t {
  InvalidAddress,  ///< not an absolute http(s) address (bad scheme, host or port)
  InsecureScheme,  ///< plain http to a host that is not a loopback, or another scheme
  Credentials,      ///< a user name or a password
  Path,             ///< a path beyond the root
  Query,            ///< a Query, even an empty one
  Fragment,         ///< a Fragment, even an empty one
};

/// Parses a server address: https, or plain http only when the parsed host is
/// a loopback (any address of 127.0.0.0/8 in any IPv4 form, [::1] or
/// localhost), so that the bearer token never travels in the clear over a
/// network. The decision reads the parsed host, never a text prefix:
/// "http://127.0.0.1.example.com" is refused. No credentials, no path beyond
/// "/", no query, no fragment; a port is allowed.
[[nodiscard]] std::expected<Url, OriginError> parse_origin(std::string_view text);

}  // namespace veska::protocol
