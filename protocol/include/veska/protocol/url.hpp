#pragma once

/// Web addresses as browsers read them (the WHATWG URL Standard), for the
/// schemes the client speaks: http, https, ws and wss. Host names go through
/// IDNA (UTS #46, non-transitional) to their ASCII form; hosts that end in a
/// number are read as IPv4 addresses in every form browsers accept (decimal,
/// octal, hexadecimal, one to four parts).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::protocol {

/// Why a text is not an address of a supported scheme.
enum class UrlError : std::uint8_t {
  InvalidScheme,      ///< no scheme, or no ":" after it
  UnsupportedScheme,  ///< a scheme other than http, https, ws or wss
  MissingHost,        ///< an empty host, or credentials followed by no host
  InvalidHost,        ///< a host that is no valid domain, IPv4 or IPv6 address
  InvalidPort,        ///< a port that is not a number up to 65535
};

/// A short English description of the error, for logs.
std::string_view describe(UrlError error);

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

/// The host of an address: a domain name in lower-case ASCII form, or an IP
/// address.
class Host {
 public:
  using Ipv6Pieces = std::array<std::uint16_t, 8>;

  /// Parses a host as the host of an http(s) address: "[…]" is IPv6;
  /// otherwise percent-decoded, mapped through IDNA and checked for
  /// forbidden characters; a result that ends in a number is IPv4.
  [[nodiscard]] static std::expected<Host, UrlError> parse(std::string_view input);

  static Host from_ipv4(std::uint32_t address);
  static Host from_ipv6(const Ipv6Pieces& pieces);

  HostKind kind() const { return m_kind; }
  /// The domain (lower-case ASCII, trailing dots kept), the dotted IPv4
  /// address, or the bracketed, compressed IPv6 address.
  const std::string& serialized() const { return m_serialized; }
  /// The IPv4 address as a number, for `HostKind::Ipv4` (0 otherwise).
  std::uint32_t ipv4() const { return m_ipv4; }
  /// The eight 16-bit pieces of an IPv6 address (zeros otherwise).
  /// Test seam: tests build a parsed host's address from it; the program refuses IPv6 literals before resolving.
  const Ipv6Pieces& ipv6() const { return m_ipv6; }

  /// True for an IPv4 address in 127.0.0.0/8, the IPv6 address ::1 and the
  /// name "localhost" (the name exactly: "localhost." is another name).
  bool is_loopback() const;

  friend bool operator==(const Host&, const Host&) = default;

 private:
  HostKind m_kind = HostKind::Domain;
  std::uint32_t m_ipv4 = 0;
  Ipv6Pieces m_ipv6{};
  std::string m_serialized;
};

/// An absolute address of a special scheme (http, https, ws or wss), parsed
/// and normalised as browsers do: scheme and host in lower case, default port
/// dropped, dot segments of the path resolved, characters outside the allowed
/// sets percent-encoded.
class Url {
 public:
  /// Parses an absolute address. Leading and trailing C0 controls and spaces
  /// are ignored, and tabs and line breaks anywhere are removed, as browsers do.
  [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input);
  /// Parses `input` as a reference relative to `base`, as browsers resolve
  /// links on a page: an absolute address stands alone; "//host/…", "/path",
  /// "path", "?query", "#fragment" and the empty text take what they lack
  /// from `base` (dot segments resolved). A reference with the base's own
  /// scheme and no "//" ("http:x") is relative, as the standard has it.
  [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);

  /// "http", "https", "ws" or "wss".
  const std::string& scheme() const { return m_scheme; }
  /// Percent-encoded; empty when none.
  const std::string& username() const { return m_username; }
  /// Percent-encoded; empty when none.
  const std::string& password() const { return m_password; }
  const Host& host() const { return m_host; }
  /// None when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return m_port; }
  /// The port, or the scheme's default port (80 or 443).
  std::uint16_t port_or_default() const;
  /// The serialised path; always begins with "/" ("/" for the root).
  const std::string& path() const { return m_path; }
  /// The query without "?"; none differs from empty ("http://a/?").
  const std::optional<std::string>& query() const { return m_query; }
  /// The fragment without "#"; none differs from empty.
  const std::optional<std::string>& fragment() const { return m_fragment; }

  /// The whole serialised address.
  std::string href() const;
  /// The scheme, "://", the host and a non-default port, as "https://a.example:8443".
  std::string origin() const;

  /// The address with another of the four schemes (a port equal to the new
  /// scheme's default is dropped); nothing for any other scheme.
  [[nodiscard]] std::optional<Url> with_scheme(std::string_view scheme) const;
  /// The address without its fragment.
  [[nodiscard]] Url without_fragment() const;
  /// Replaces the query (none removes it); bytes outside the query's allowed
  /// set are percent-encoded, "%" is kept, so an encoded query stays as it is.
  void set_query(std::optional<std::string_view> query);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  Host m_host;
  std::optional<std::uint16_t> m_port;
  std::string m_path = "/";
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

/// The name-value pairs of an application/x-www-form-urlencoded text (a
/// query): split at "&", empty pieces skipped, the name ending at the first
/// "=", "+" read as a space, percent escapes decoded, and ill-formed UTF-8
/// replaced by U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);
/// Appends one pair in application/x-www-form-urlencoded form to `out`,
/// after a "&" when `out` is not empty: ASCII letters, digits and "*-._"
/// stay, a space becomes "+", every other byte is percent-encoded.
void append_form_urlencoded(std::string& out, std::string_view name, std::string_view value);

/// A web link a user may open: an absolute http(s) address with a host,
/// written without spaces, controls or backslashes, in valid UTF-8; nothing
/// otherwise.
[[nodiscard]] std::optional<Url> parse_web_link(std::string_view text);

}  // namespace veska::protocol
