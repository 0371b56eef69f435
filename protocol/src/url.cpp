/*
 * Turns address text into normalised Url and Host values, writes them back as text, and converts
 * form-encoded name and value pairs both ways. The one-argument Url::parse works from left to
 * right through scheme, credentials, host, port, path, query and fragment, and leaves the host to
 * Host::parse. Parsing against a base joins text and hands it to that same parser, so both routes
 * share its normalisation. Parsing stores the components percent-encoded and a port only when it
 * differs from the scheme's default, which lets origin and href simply join the fields.
 */
#include "veska/protocol/url.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "hex_digit.hpp"
#include "url_idna.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::protocol {
namespace {

constexpr char k_upper_hex[] = "0123456789ABCDEF";

// Plain range tests do not depend on the locale and accept negative char values, which
// std::isalpha does not.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using detail::hex_value;

// The percent-encode sets of the standard, as byte tables. Every byte from
// 0x80 up belongs to all of them: encoding the UTF-8 bytes of a code point one
// by one is encoding the code point.
enum EncodeSet : std::uint8_t {
  FragmentSet = 1,
  QuerySet = 2,
  SpecialQuerySet = 4,
  PathSet = 8,
  UserinfoSet = 16,
};

// Bit c of a set is decided once per byte value, so encoding needs one lookup per byte. '%' is in
// none of the sets: text that is already encoded, such as "%40", passes through unchanged, which
// the base-relative parse needs when it parses stored components again.
constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    // Not a superset of the fragment set: '`' is encoded in a fragment but not in a query, while
    // '#' is encoded here because it would otherwise end the query.
    bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    bool special_query = query || c == '\'';
    bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    // The range from '[' to '^' covers '[', '\', ']' and '^'. With '/', ':' and '@' also encoded,
    // stored credentials cannot be mistaken for a delimiter when href is parsed again.
    bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                    c == '|';
    std::uint8_t bits = 0;
    if (fragment) bits |= FragmentSet;
    if (query) bits |= QuerySet;
    if (special_query) bits |= SpecialQuerySet;
    if (path) bits |= PathSet;
    if (userinfo) bits |= UserinfoSet;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}
constexpr auto k_encode_sets = make_encode_sets();

// Appends to out without clearing it, so callers can build a component in steps. A two-byte
// character such as U+00E9 is stored as C3 A9 and comes out as "%C3%A9".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside the table
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (k_encode_sets[byte] & set) {
      out += '%';
      out += k_upper_hex[byte >> 4];
      out += k_upper_hex[byte & 15];
    } else {
      out += c;
    }
  }
}

// The first position at or after `from` that holds one of the delimiters, or
// the size. A plain loop: `find_first_of` calls memchr once per input byte.
template <std::size_t N>
std::size_t find_delimiter(std::string_view text, std::size_t from, const char (&delimiters)[N]) {
  for (std::size_t i = from; i < text.size(); ++i) {
    // N counts the terminating NUL of the literal, so the bound d + 1 < N keeps it from acting as
    // a delimiter.
    for (std::size_t d = 0; d + 1 < N; ++d) {
      if (text[i] == delimiters[d]) return i;
    }
  }
  return text.size();
}

struct SchemeInfo {
  std::string_view name;
  std::uint16_t default_port;
};
constexpr SchemeInfo k_schemes[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};

// The comparison is exact, so callers must pass a lower-case name. The result points into a static
// table and stays valid; null means the scheme is not supported.
const SchemeInfo* find_scheme(std::string_view name) {
  for (const auto& scheme : k_schemes) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

// ---- hosts ----------------------------------------------------------------

// Code points that may not appear in a domain once it is in ASCII form.
bool is_forbidden_domain_byte(unsigned char c) {
  // Covers NUL, the controls and the space. Host::parse tests after percent-decoding, so "a%20b"
  // is rejected just like "a b".
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    // A '%' still present after decoding is rejected too: "%2541" decodes once to "%41" and fails
    // here instead of being decoded again.
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

enum class NumberResult { Ok, Failure };

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal or "0" octal; an
// empty rest after the prefix is 0. Values are capped just above 2^32 so that
// long inputs cannot overflow and still fail the range checks.
NumberResult parse_ipv4_number(std::string_view input, std::uint64_t& value) {
  if (input.empty()) return NumberResult::Failure;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char c : input) {
    int digit = -1;
    if (radix == 16) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c)) {
      digit = c - '0';
      if (digit >= radix) digit = -1;
    }
    if (digit < 0) return NumberResult::Failure;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping after each digit keeps the next multiplication far inside 64 bits, at most about
    // 2^36, while the clamped value is still too large for an address.
    if (value > 0x1'0000'0000ULL) value = 0x1'0000'0000ULL + 1;
  }
  return NumberResult::Ok;
}

// Decides whether a name must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts, while "." alone does not.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  std::uint64_t ignored = 0;
  return parse_ipv4_number(last, ignored) == NumberResult::Ok;
}

// Accepts one to four parts, where the last part fills the bytes that the earlier ones leave.
// "127.1" has count 2, giving 1 + (127 << 24), which is 127.0.0.1.
[[nodiscard]] std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::string_view parts_text = input;
  if (!parts_text.empty() && parts_text.back() == '.' && parts_text.size() > 1) parts_text.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = parts_text.find('.', start);
    const auto part = parts_text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Must come before the number is parsed, since a fifth part would be written past the end of
    // numbers.
    if (count == 4) return std::unexpected(UrlError::InvalidHost);
    if (parse_ipv4_number(part, numbers[count]) != NumberResult::Ok) return std::unexpected(UrlError::InvalidHost);
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidHost);
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part may use 5 - count bytes: below 2^32 when it stands alone, below 2^24 after one
  // part and below 256 after three. The shift needs a 64-bit operand because it reaches 32.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(UrlError::InvalidHost);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Takes the text between the brackets. Pieces are filled from the left, and compress remembers the
// index just after "::"; once the input ends, the pieces read after that point are moved to the
// right end.
[[nodiscard]] std::expected<Host::Ipv6Pieces, UrlError> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(UrlError::InvalidHost);
  Host::Ipv6Pieces address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reading past the end yields NUL, which matches neither ':' nor '.' nor a digit, so the
  // look-ahead tests need no length checks of their own.
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // A leading "::" counts as one zero piece, so "::" stands for at least one piece and compress
    // starts at 1.
    ++piece;
    compress = piece;
  }
  while (p < n) {
    if (piece == 8) return fail;
    if (input[p] == ':') {
      // A second "::" would leave the lengths of the two gaps undecided.
      if (compress) return fail;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= length;
      // The four numbers fill two pieces, so index 6 is the last one at which they can start.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (!is_ascii_digit(at(p))) return fail;
        while (p < n && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero fails, so "01" is refused here, unlike in parse_ipv4,
            // where it would be octal.
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Two numbers share one piece, high byte first: 192 and then 168 give 192 * 256 + 168 =
        // 0xC0A8. The index moves on only after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:" fails. In "1::" the second colon is
      // still to come and is handled at the top of the loop.
      if (p == n) return fail;
    } else if (p < n) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the loop leaves 1 at index 0, 2 at index 2, compress = 2 and piece = 3. One swap
    // moves the 2 to index 7 and puts a zero in its place, giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Host::Ipv6Pieces& pieces) {
  // The first longest run of two or more zero pieces is compressed to "::".
  std::size_t best_start = 8;
  // Starting at 1 with a strict comparison leaves a single zero piece uncompressed and makes the
  // first of two equally long runs win. A best_start of 8 matches no index, so nothing is
  // compressed then.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  constexpr char k_lower_hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run. The first non-zero piece clears the flag, so later
    // zeros are written out.
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      // After an earlier piece one colon has already been written, so one more completes "::"; at
      // index 0 both are needed. 1:0:0:0:0:0:0:2 becomes "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned value = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 15;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece appears
      // as "0".
      if (digit != 0 || started || shift == 0) {
        out += k_lower_hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Decodes one pass only. A '%' without two hex digits after it is copied as it is, so malformed
// input never fails here. The result can hold arbitrary bytes, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// The ASCII shortcut of domain-to-ASCII: an ASCII name without any label
// that starts with "xn--" maps to its lower-case form, exactly as UTS #46
// would map it (non-strict, no hyphen checks), without calling ICU.
bool needs_idna(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return true;
    // The length test comes first because the four-character prefix is read by index. Only the
    // start of a label counts: "a.XN--b" matches, "axn--b" does not.
    if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 && ascii_lower(domain[i]) == 'x' &&
        ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view describe(UrlError error) {
  switch (error) {
    case UrlError::InvalidScheme: return "no scheme";
    case UrlError::UnsupportedScheme: return "unsupported scheme";
    case UrlError::MissingHost: return "missing host";
    case UrlError::InvalidHost: return "invalid host";
    case UrlError::InvalidPort: return "invalid port";
  }
  return "invalid address";
}

Host Host::from_ipv4(std::uint32_t address) {
  Host host;
  host.m_kind = HostKind::Ipv4;
  host.m_ipv4 = address;
  host.m_serialized = serialize_ipv4(address);
  return host;
}

// The serialized form keeps its brackets, so it can be followed directly by ":port" in origin and
// href.
Host Host::from_ipv6(const Ipv6Pieces& pieces) {
  Host host;
  host.m_kind = HostKind::Ipv6;
  host.m_ipv6 = pieces;
  host.m_serialized = serialize_ipv6(pieces);
  return host;
}

// The order matters: brackets, percent-decoding, mapping to ASCII, the forbidden-byte check and
// last the IPv4 test. Since that test sees the mapped name, "0x7F.1" and "%3127.0.0.1" both become
// the IPv4 host 127.0.0.1.
std::expected<Host, UrlError> Host::parse(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError::InvalidHost);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected(pieces.error());
    return from_ipv6(*pieces);
  }
  if (input.empty()) return std::unexpected(UrlError::MissingHost);

  std::string domain = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  std::string ascii;
  if (needs_idna(domain)) {
    auto mapped = detail::domain_to_ascii(domain);
    if (!mapped) return std::unexpected(UrlError::InvalidHost);
    ascii = std::move(*mapped);
  } else {
    ascii = std::move(domain);
    for (char& c : ascii) c = ascii_lower(c);
  }
  // Mapping can leave nothing even when the input had characters, so emptiness is checked again.
  if (ascii.empty()) return std::unexpected(UrlError::InvalidHost);
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidHost);
  }
  if (ends_in_a_number(ascii)) {
    auto address = parse_ipv4(ascii);
    if (!address) return std::unexpected(address.error());
    return from_ipv4(*address);
  }
  Host host;
  host.m_kind = HostKind::Domain;
  host.m_serialized = std::move(ascii);
  return host;
}

bool Host::is_loopback() const {
  switch (m_kind) {
    case HostKind::Ipv4: return (m_ipv4 >> 24) == 127;
    case HostKind::Ipv6: return m_ipv6 == Ipv6Pieces{0, 0, 0, 0, 0, 0, 0, 1};
    case HostKind::Domain: return m_serialized == "localhost";
  }
  return false;
}

// ---- addresses --------------------------------------------------------------

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // anywhere are removed before parsing.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Must outlive input, which becomes a view into it when characters are removed. Without tabs or
  // line breaks no copy is made.
  std::string cleaned;
  if (find_delimiter(input, 0, "\t\n\r") != input.size()) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  const std::size_t n = input.size();

  // Scheme.
  if (n == 0 || !is_ascii_alpha(input[0])) return std::unexpected(UrlError::InvalidScheme);
  // The first character must be a letter; digits, '+', '-' and '.' are accepted only after it.
  std::size_t p = 1;
  while (p < n && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' || input[p] == '-' ||
                   input[p] == '.')) {
    ++p;
  }
  if (p == n || input[p] != ':') return std::unexpected(UrlError::InvalidScheme);
  Url url;
  url.m_scheme.assign(input.substr(0, p));
  for (char& c : url.m_scheme) c = ascii_lower(c);
  const SchemeInfo* scheme = find_scheme(url.m_scheme);
  if (scheme == nullptr) return std::unexpected(UrlError::UnsupportedScheme);
  ++p;

  // Any run of slashes and backslashes leads to the authority.
  while (p < n && (input[p] == '/' || input[p] == '\\')) ++p;
  const std::size_t authority_end = find_delimiter(input, p, "/?#\\");
  std::string_view authority = input.substr(p, authority_end - p);

  // Credentials end at the last "@"; the first ":" before it starts the password.
  const auto at = authority.rfind('@');
  // With "a@b@host" the username becomes "a%40b" and the host is "host". Without a colon, find
  // returns npos and substr takes the whole text as the username.
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    append_encoded(url.m_username, userinfo.substr(0, colon), UserinfoSet);
    if (colon != std::string_view::npos) append_encoded(url.m_password, userinfo.substr(colon + 1), UserinfoSet);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(UrlError::MissingHost);
  }

  // Host, then the port after the first ":" outside brackets.
  std::size_t host_end = authority.size();
  // Colons inside "[::1]" belong to the address, so in "[::1]:8080" the port starts at the last
  // one.
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      host_end = i;
      break;
    }
  }
  if (host_end == 0) return std::unexpected(UrlError::MissingHost);
  auto host = Host::parse(authority.substr(0, host_end));
  if (!host) return std::unexpected(host.error());
  url.m_host = std::move(*host);
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return std::unexpected(UrlError::InvalidPort);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps value from overflowing however long the port is. Leading
      // zeros are harmless, so "0080" is 80.
      if (value > 65535) return std::unexpected(UrlError::InvalidPort);
    }
    if (!port.empty() && value != scheme->default_port) url.m_port = static_cast<std::uint16_t>(value);
  }

  // Path: segments split by "/" or "\", with "." and ".." (also written with
  // "%2e") resolved.
  p = authority_end;
  // Skips the first separator because the loop writes a '/' before each ordinary segment. Without
  // a path there is one empty segment, which yields "/".
  if (p < n && (input[p] == '/' || input[p] == '\\')) ++p;
  const std::size_t path_end = find_delimiter(input, p, "?#");
  url.m_path.clear();
  std::size_t segment_start = p;
  while (true) {
    std::size_t segment_end = segment_start;
    while (segment_end < path_end && input[segment_end] != '/' && input[segment_end] != '\\') ++segment_end;
    const std::string_view segment = input.substr(segment_start, segment_end - segment_start);
    const bool last = segment_end == path_end;
    auto is_dot = [](std::string_view s, std::size_t i) {
      // Both spellings of a dot are accepted, so ".%2E" is a double dot too. dot_length tells only
      // "." from the three-character form and must be called after is_dot has matched.
      return s.substr(i, 1) == "." || (s.size() >= i + 3 && s[i] == '%' && s[i + 1] == '2' && ascii_lower(s[i + 2]) == 'e');
    };
    auto dot_length = [&](std::string_view s, std::size_t i) -> std::size_t { return s[i] == '.' ? 1 : 3; };
    bool single = false;
    bool dbl = false;
    if (!segment.empty() && is_dot(segment, 0)) {
      const std::size_t first = dot_length(segment, 0);
      if (first == segment.size()) {
        single = true;
      } else if (is_dot(segment, first) && first + dot_length(segment, first) == segment.size()) {
        dbl = true;
      }
    }
    if (dbl) {
      // Removes the last segment with its slash: "/a/b/../c" goes from "/a/b" to "/a" and ends as
      // "/a/c". At the root there is nothing to remove, so extra ".." segments have no effect.
      const auto slash = url.m_path.rfind('/');
      if (slash != std::string::npos) url.m_path.erase(slash);
      // A closing dot segment names a directory, so the path ends in '/': "/a/b/.." gives "/a/".
      // This also keeps the finished path from being empty.
      if (last) url.m_path += '/';
    } else if (single) {
      if (last) url.m_path += '/';
    } else {
      url.m_path += '/';
      append_encoded(url.m_path, segment, PathSet);
    }
    if (last) break;
    segment_start = segment_end + 1;
  }

  p = path_end;
  if (p < n && input[p] == '?') {
    const std::size_t query_end = find_delimiter(input, p + 1, "#");
    url.m_query.emplace();
    append_encoded(*url.m_query, input.substr(p + 1, query_end - p - 1), SpecialQuerySet);
    p = query_end;
  }
  if (p < n && input[p] == '#') {
    url.m_fragment.emplace();
    append_encoded(*url.m_fragment, input.substr(p + 1), FragmentSet);
  }
  return url;
}

// Reports 0 when no port is stored and the scheme is not in k_schemes.
std::uint16_t Url::port_or_default() const {
  if (m_port) return *m_port;
  const SchemeInfo* scheme = find_scheme(m_scheme);
  return scheme ? scheme->default_port : 0;
}

// Leaves out credentials, path, query and fragment. A default port is not shown, because parse and
// with_scheme do not store it.
std::string Url::origin() const {
  std::string out = m_scheme;
  out += "://";
  out += m_host.serialized();
  if (m_port) {
    out += ':';
    out += std::to_string(*m_port);
  }
  return out;
}

std::string Url::href() const {
  std::string out = m_scheme;
  out += "://";
  if (!m_username.empty() || !m_password.empty()) {
    out += m_username;
    if (!m_password.empty()) {
      out += ':';
      out += m_password;
    }
    out += '@';
  }
  out += m_host.serialized();
  if (m_port) {
    out += ':';
    out += std::to_string(*m_port);
  }
  out += m_path;
  if (m_query) {
    out += '?';
    out += *m_query;
  }
  if (m_fragment) {
    out += '#';
    out += *m_fragment;
  }
  return out;
}

// ---- references, scheme changes and queries --------------------------------

namespace {

bool is_slash_like(char c) { return c == '/' || c == '\\'; }

// The scheme of an input that starts with one ("http:"), lower-cased, and the
// position after its ":"; nothing when the input starts otherwise.
std::optional<std::pair<std::string, std::size_t>> leading_scheme(std::string_view input) {
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t p = 1;
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  if (p == input.size() || input[p] != ':') return std::nullopt;
  std::string scheme(input.substr(0, p));
  for (char& c : scheme) c = ascii_lower(c);
  return std::pair{std::move(scheme), p + 1};
}

// The base's scheme, credentials, host and port, as an absolute address
// starts: "https://user@host:8443".
std::string authority_prefix(const Url& base) {
  std::string out = base.scheme();
  out += "://";
  if (!base.username().empty() || !base.password().empty()) {
    out += base.username();
    if (!base.password().empty()) {
      out += ':';
      out += base.password();
    }
    out += '@';
  }
  out += base.host().serialized();
  if (base.port()) {
    out += ':';
    out += std::to_string(*base.port());
  }
  return out;
}

bool is_form_unreserved(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

// Unlike append_encoded, this also encodes '%', so text that is already encoded is encoded again:
// "%41" becomes "%2541". A literal '+' becomes "%2B", which keeps it apart from an encoded space.
void append_form_encoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_form_unreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += k_upper_hex[byte >> 4];
      out += k_upper_hex[byte & 15];
    }
  }
}

std::string form_decode(std::string_view text) {
  std::string plus_free(text);
  // Replacing '+' must come before percent-decoding; the other way round, "%2B" would decode to
  // '+' and then turn into a space.
  for (char& c : plus_free) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(plus_free));
}

}  // namespace

// Works out which parts of the base the reference keeps, builds one absolute address and parses it
// in full, so dot segments, encoding and errors are handled in one place.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string_view reference = cleaned;
  if (const auto scheme = leading_scheme(reference)) {
    // Another scheme makes the reference absolute; the base's own scheme
    // without "//" leaves the rest relative to the base.
    if (scheme->first != base.scheme()) return parse(reference);
    reference.remove_prefix(scheme->second);
  }
  if (reference.size() >= 2 && is_slash_like(reference[0]) && is_slash_like(reference[1])) {
    return parse(base.scheme() + ":" + std::string(reference));
  }
  // An empty reference means the base itself, with its query kept and its fragment dropped.
  if (reference.empty()) return base.without_fragment();
  std::string joined = authority_prefix(base);
  if (is_slash_like(reference[0])) {
    joined += reference;
  } else if (reference[0] == '?') {
    // The path stays and the base's query is replaced. In the '#' case below, the query stays as
    // well.
    joined += base.path();
    joined += reference;
  } else if (reference[0] == '#') {
    joined += base.path();
    if (base.query()) {
      joined += '?';
      joined += *base.query();
    }
    joined += reference;
  } else {
    const std::string& path = base.path();
    // Keeps the base path through its last '/': "c" against "/a/b" gives "/a/c", and "../c" gives
    // "/a/../c", which parse resolves to "/c". If no slash were found, npos + 1 wraps to 0 and
    // nothing is copied.
    joined.append(path, 0, path.rfind('/') + 1);
    joined += reference;
  }
  return parse(joined);
}

// The scheme must be one of the supported names in lower case; otherwise the result is empty. The
// address itself is not changed.
std::optional<Url> Url::with_scheme(std::string_view scheme) const {
  const SchemeInfo* info = find_scheme(scheme);
  if (info == nullptr) return std::nullopt;
  Url out = *this;
  out.m_scheme.assign(scheme);
  if (out.m_port == info->default_port) out.m_port.reset();
  return out;
}

Url Url::without_fragment() const {
  Url out = *this;
  out.m_fragment.reset();
  return out;
}

// No value removes the query, while an empty one leaves a bare "?" in href. '#' is encoded, so the
// new query cannot run into the fragment.
void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    m_query.reset();
    return;
  }
  m_query.emplace();
  append_encoded(*m_query, *query, SpecialQuerySet);
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // At the end of the text start becomes size + 1, which ends the loop. The "<=" lets start equal
  // the size after a trailing '&', where the empty piece is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    // "a=1&&b" gives ("a", "1") and ("b", ""). Duplicate names are kept in their order, and only
    // the first '=' splits, so "a=b=c" has the value "b=c".
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      out.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return out;
}

void append_form_urlencoded(std::string& out, std::string_view name, std::string_view value) {
  // The separator depends only on whether out is empty, so out should hold nothing but earlier
  // pairs: text such as "?" in front would be followed by '&'.
  if (!out.empty()) out += '&';
  append_form_encoded(out, name);
  out += '=';
  append_form_encoded(out, value);
}

}  // namespace veska::protocol
