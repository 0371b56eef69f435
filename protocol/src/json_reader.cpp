/*
 * Reads JSON through two pull readers with largely matching calls: TextReader walks raw text with
 * one cursor, ValueReader walks an already parsed Value tree. The caller opens a container, calls
 * next_element or next_key until more is false, and takes each value in between; in TextReader,
 * colon comes between a key and its value. A false return means that an error is stored and
 * reading should stop. TextReader tracks nesting in m_depth and uses m_first to tell a freshly
 * opened container from one that needs a comma. The helpers before the readers hold messages,
 * UTF-8 encoding and float formatting.
 */
#include "veska/protocol/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "json_scan.hpp"
#include "veska/base/text.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::protocol::json {
namespace {

// Fixed texts that hold no part of the input; ReadError::text adds the place.
constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_object = "EOF while parsing an object";
constexpr std::string_view k_eof_string = "EOF while parsing a string";
constexpr std::string_view k_expected_value = "expected value";
constexpr std::string_view k_expected_ident = "expected ident";
constexpr std::string_view k_expected_colon = "expected `:`";
constexpr std::string_view k_expected_list_comma = "expected `,` or `]`";
constexpr std::string_view k_expected_object_comma = "expected `,` or `}`";
constexpr std::string_view k_key_must_be_string = "key must be a string";
constexpr std::string_view k_invalid_escape = "invalid escape";
constexpr std::string_view k_invalid_number = "invalid number";
constexpr std::string_view k_number_out_of_range = "number out of range";
constexpr std::string_view k_control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view k_invalid_code_point = "invalid unicode code point";
constexpr std::string_view k_lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view k_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view k_trailing_comma = "trailing comma";
constexpr std::string_view k_trailing_characters = "trailing characters";
constexpr std::string_view k_recursion_limit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<char, 256> make_short_escapes() {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}
constexpr auto k_short_escapes = make_short_escapes();

// The found part of a message names the kind only (see Number::describe).
std::string describe_string(std::string_view) { return "string"; }

std::string describe_bool(bool) { return "boolean"; }

// Writes one to four bytes without a terminator and returns how many. Range and surrogates are not
// checked here: take_escape refuses lone surrogates and joins pairs first, which caps the value at
// 0x10FFFF. For example, 0x20AC becomes E2 82 AC.
std::size_t encode_utf8(char* out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace

std::string ReadError::text() const {
  if (location.line == 0) return message;
  return message + " at line " + std::to_string(location.line) + " column " + std::to_string(location.column);
}

std::string Number::describe() const { return type == Type::Floating ? "floating point" : "integer"; }

std::string unknown_variant(std::string_view expected) {
  std::string message = "unknown variant, expected ";
  message.append(expected);
  return message;
}

// The layout depends on size: 1e15 gives 1000000000000000.0, 1e16 gives 1e16, 0.00001 stays plain
// and 1e-6 turns scientific. NaN and the infinities come back as words, which are not JSON
// numbers.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits from the scientific form, then laid out the
  // way the wire writes floats: plain up to 16 integer digits, scientific
  // beyond, and always with a point or an exponent.
  char buffer[40];
  // The shortest form needs at most 24 characters, as in -2.2250738585072014e-308, so the buffer
  // cannot overflow.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars takes no leading plus, while to_chars writes one, as in 1.5e+20.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  // For 12.5 the scientific form 1.25e+01 gives digits 125 and exponent 1, so length is 3, k is -1
  // and kk is 2: the point goes after two digits.
  const int k = exponent - (length - 1);  // value = digits × 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // 0.0015 has digits 15 and kk -2, so two zeros come before the digits.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// TextReader

TextReader::TextReader(std::string_view text)
    : m_begin(text.data()), m_pos(text.data()), m_end(text.data() + text.size()) {}

// Counts from the start of the input each time, so the cost grows with the offset; fail_at calls
// it when an error is stored, not once per token. The column is the number of bytes between the
// line start and the cursor, that is, the bytes already read on that line.
Location TextReader::location() const {
  Location location{1, 0};
  const char* line_start = m_begin;
  for (const char* p = m_begin; p < m_pos; ++p) {
    if (*p == '\n') {
      ++location.line;
      line_start = p + 1;
    }
  }
  location.column = static_cast<std::size_t>(m_pos - line_start);
  return location;
}

// The cursor moves to the place of the error, which location then measures. The clamp lets callers
// pass a place one past the byte at fault without checking for the end of the input.
bool TextReader::fail_at(const char* where, std::string message) {
  m_pos = where < m_end ? where : m_end;
  m_error.message = std::move(message);
  m_error.location = location();
  return false;
}

bool TextReader::fail(std::string message) { return fail_at(m_pos, std::move(message)); }

// Errors about the byte under the cursor count that byte as read.
bool TextReader::fail_peek(std::string message) { return fail_at(m_pos + 1, std::move(message)); }

void TextReader::skip_white_space() {
  while (m_pos < m_end) {
    const char c = *m_pos;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++m_pos;
  }
}

// Judges by the first byte alone and leaves the cursor on it: tru is reported as Boolean, and the
// take method then finds the fault.
bool TextReader::peek(Kind& kind) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  switch (*m_pos) {
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Boolean; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    case '-': kind = Kind::Number; return true;
    default:
      if (is_digit(*m_pos)) {
        kind = Kind::Number;
        return true;
      }
      return fail_peek(std::string(k_expected_value));
  }
}

// The caller has matched the first letter, so rest holds the remainder. What follows the word is
// not looked at: in nullx, the x is met by the next call.
bool TextReader::take_ident(const char* rest) {
  ++m_pos;
  for (; *rest != 0; ++rest) {
    if (m_pos == m_end) return fail(std::string(k_eof_value));
    if (*m_pos++ != *rest) return fail(std::string(k_expected_ident));
  }
  return true;
}

bool TextReader::take_null() {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos != 'n') return invalid_type("unit");
  return take_ident("ull");
}

bool TextReader::take_bool(bool& out) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos == 't') {
    out = true;
    return take_ident("rue");
  }
  if (*m_pos == 'f') {
    out = false;
    return take_ident("alse");
  }
  return invalid_type("a boolean");
}

// Checks the JSON grammar by hand, since from_chars would also accept forms such as 01 or 1. that
// JSON forbids, and gathers the integer in the same pass. The local p runs ahead, and m_pos
// follows once the whole token has the right form.
bool TextReader::take_number(Number& out) {
  skip_white_space();
  const char* start = m_pos;
  const char* p = m_pos;
  const bool negative = p < m_end && *p == '-';
  if (negative) ++p;
  if (p == m_end) return fail_at(p, std::string(k_eof_value));
  if (!is_digit(*p)) return fail_at(p + 1, std::string(k_invalid_number));
  std::uint64_t significand = 0;
  bool overflow = false;
  if (*p == '0') {
    ++p;
    if (p < m_end && is_digit(*p)) return fail_at(p + 1, std::string(k_invalid_number));
  } else {
    while (p < m_end && is_digit(*p)) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (!overflow) {
        // Tests before multiplying. At 1844674407370955161 a digit 5 still fits and gives
        // 18446744073709551615; a digit 6 sets overflow, and the token becomes a float.
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++p;
    }
  }
  // An integer too large for 64 unsigned bits is read again as a double and may lose precision.
  bool floating = overflow;
  if (p < m_end && *p == '.') {
    floating = true;
    ++p;
    if (p == m_end) return fail_at(p, std::string(k_eof_value));
    if (!is_digit(*p)) return fail_at(p + 1, std::string(k_invalid_number));
    while (p < m_end && is_digit(*p)) ++p;
  }
  if (p < m_end && (*p == 'e' || *p == 'E')) {
    floating = true;
    ++p;
    if (p < m_end && (*p == '+' || *p == '-')) ++p;
    if (p == m_end) return fail_at(p, std::string(k_eof_value));
    if (!is_digit(*p)) return fail_at(p + 1, std::string(k_invalid_number));
    while (p < m_end && is_digit(*p)) ++p;
  }
  // Set before the conversion, so that a range error is placed after the number.
  m_pos = p;
  if (!floating) {
    if (!negative) {
      out.type = Number::Type::UnsignedInteger;
      out.u = significand;
      return true;
    }
    // Minus zero and magnitudes beyond the signed range become floats.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.type = Number::Type::SignedInteger;
      // The subtraction wraps in unsigned arithmetic, which also covers the magnitude
      // 9223372036854775808: the cast gives INT64_MIN.
      out.i = static_cast<std::int64_t>(0 - significand);
      return true;
    }
  }
  double value = 0;
  const auto result = std::from_chars(start, p, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is refused. The decimal magnitude
    // decides which: significant integer digits plus the exponent.
    const char* q = negative ? start + 1 : start;
    // Estimates the decimal size: 1e400 gives 1 + 400 = 401 and is refused; 1e-400 gives 1 - 400 =
    // -399 and becomes zero. Zeros straight after the point count down, so 0.001 starts at -2.
    long long magnitude = 0;
    bool significant = false;
    for (; q < p && is_digit(*q); ++q) {
      significant = significant || *q != '0';
      if (significant) ++magnitude;
    }
    if (q < p && *q == '.') {
      for (++q; q < p && is_digit(*q); ++q) {
        if (significant) break;
        if (*q != '0') {
          significant = true;
        } else {
          --magnitude;
        }
      }
      while (q < p && is_digit(*q)) ++q;
    }
    if (q < p && (*q == 'e' || *q == 'E')) {
      ++q;
      const bool exponent_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      long long exponent = 0;
      // The cap keeps a very long exponent from overflowing long long.
      for (; q < p; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
      magnitude += exponent_negative ? -exponent : exponent;
    }
    // A skipped value is discarded, so its range does not matter and it passes as zero.
    if (magnitude > 0 && !m_skipping) return fail(std::string(k_number_out_of_range));
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc{}) {
    return fail(std::string(k_invalid_number));
  }
  out.type = Number::Type::Floating;
  out.f = value;
  return true;
}

// On success p is past the whole escape, both halves of a surrogate pair included, and written
// holds the number of bytes put at out. m_pos stays at the opening quote unless an error is
// stored.
bool TextReader::take_escape(const char*& p, char* out, std::size_t& written) {
  // p is at the backslash; out has room for four bytes.
  ++p;
  if (p == m_end) return fail_at(p, std::string(k_eof_string));
  const char c = *p++;
  if (c != 'u') {
    const char replacement = k_short_escapes[static_cast<unsigned char>(c)];
    if (replacement == 0) return fail_at(p, std::string(k_invalid_escape));
    out[0] = replacement;
    written = 1;
    return true;
  }
  auto hex4 = [&](std::uint32_t& value) {
    if (m_end - p < 4) return fail_at(m_end, std::string(k_eof_string));
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = base::hex_digit_value(*p++);
      if (digit < 0) return fail_at(p, std::string(k_invalid_escape));
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  };
  std::uint32_t code = 0;
  if (!hex4(code)) return false;
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // While skipping, each surrogate escape is taken alone, so the second half of a pair comes back
  // as an escape of its own.
  if (surrogate && m_skipping) {
    // A skipped string is never used: any escape that is well-formed passes.
    written = 0;
    return true;
  }
  if (code >= 0xDC00 && code <= 0xDFFF) return fail_at(p, std::string(k_lone_surrogate));
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A leading surrogate needs a \u escape next; anything else ends the
    // escape early, counted as read.
    if (p == m_end) return fail_at(m_end, std::string(k_eof_string));
    if (*p != '\\') return fail_at(p + 1, std::string(k_end_of_hex_escape));
    if (p + 1 == m_end) return fail_at(m_end, std::string(k_eof_string));
    if (p[1] != 'u') return fail_at(p + 2, std::string(k_end_of_hex_escape));
    p += 2;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(p, std::string(k_lone_surrogate));
    // Ten bits come from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  written = encode_utf8(out, code);
  return true;
}

// The view points into the input when the string has no escape and into m_scratch otherwise. A
// later string with escapes overwrites the scratch, so a caller that keeps the text must copy it
// first. On success the cursor is past the closing quote.
bool TextReader::take_string(std::string_view& out) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos != '"') return invalid_type("a string");
  const char* p = m_pos + 1;
  const char* bad = nullptr;
  // Most strings have no escape: they are borrowed from the input.
  p = scan::scan_string_run(p, m_end, bad);
  if (bad != nullptr) return fail_at(bad + 1, std::string(k_invalid_code_point));
  if (p == m_end) return fail_at(m_end, std::string(k_eof_string));
  if (*p == '"') {
    out = std::string_view(m_pos + 1, static_cast<std::size_t>(p - m_pos - 1));
    m_pos = p + 1;
    return true;
  }
  // Escapes are resolved into the scratch buffer, used as raw storage (its
  // size is its capacity); runs between escapes are copied while scanned.
  scan::CopySink sink{&m_scratch, 0};
  sink.append(reinterpret_cast<const unsigned char*>(m_pos + 1), static_cast<std::size_t>(p - m_pos - 1));
  for (;;) {
    const char c = *p;
    if (c == '"') {
      out = std::string_view(m_scratch.data(), sink.length);
      m_pos = p + 1;
      return true;
    }
    if (c != '\\') return fail_at(p + 1, std::string(k_control_character));
    // Makes room first; the write pointer is taken afterwards because growth can move the buffer.
    sink.reserve_block();
    char* at = m_scratch.data() + sink.length;
    // The short escapes inline; \u and faults in take_escape.
    const char replacement = m_end - p >= 2 ? k_short_escapes[static_cast<unsigned char>(p[1])] : 0;
    if (replacement != 0) {
      *at = replacement;
      ++sink.length;
      p += 2;
    } else {
      std::size_t written = 0;
      if (!take_escape(p, at, written)) return false;
      sink.length += written;
    }
    p = scan::scan_string_run(p, m_end, bad, &sink);
    if (bad != nullptr) return fail_at(bad + 1, std::string(k_invalid_code_point));
    if (p == m_end) return fail_at(m_end, std::string(k_eof_string));
  }
}

bool TextReader::take_string(std::string& out) {
  std::string_view text;
  if (!take_string(text)) return false;
  out.assign(text);
  return true;
}

bool TextReader::begin_array() {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos != '[') return invalid_type("a sequence");
  // The depth is counted before the bracket is consumed; it goes down again where the closing
  // bracket is read, in next_element or end_fixed_array.
  if (++m_depth > k_max_depth) return fail_peek(std::string(k_recursion_limit));
  ++m_pos;
  m_first = true;
  return true;
}

// One m_first flag is enough for nested arrays and objects: opening sets it, the first call here
// clears it before the element is read, and closing a nested container leaves it false, so the
// outer one then expects a comma.
bool TextReader::next_element(bool& more) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_list));
  if (*m_pos == ']') {
    ++m_pos;
    --m_depth;
    m_first = false;
    more = false;
    return true;
  }
  if (m_first) {
    m_first = false;
    more = true;
    return true;
  }
  if (*m_pos != ',') return fail_peek(std::string(k_expected_list_comma));
  ++m_pos;
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos == ']') return fail_peek(std::string(k_trailing_comma));
  more = true;
  return true;
}

// Ends an array whose elements the caller has read by count. With two read from [1,2,3], the comma
// is passed and the 3 gives "trailing characters"; [1,2,] gives "trailing comma" instead.
bool TextReader::end_fixed_array(std::size_t) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_list));
  if (*m_pos == ']') {
    ++m_pos;
    --m_depth;
    m_first = false;
    return true;
  }
  if (*m_pos == ',') {
    ++m_pos;
    skip_white_space();
    if (m_pos < m_end && *m_pos == ']') return fail_peek(std::string(k_trailing_comma));
  }
  return fail_peek(std::string(k_trailing_characters));
}

bool TextReader::begin_object() {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos != '{') return invalid_type("a map");
  if (++m_depth > k_max_depth) return fail_peek(std::string(k_recursion_limit));
  ++m_pos;
  m_first = true;
  return true;
}

// Leaves the cursor after the key; colon must follow before the value is taken. The key view may
// sit in m_scratch, so it must be used or copied before the next string is read.
bool TextReader::next_key(bool& more, std::string_view& key) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_object));
  if (*m_pos == '}') {
    ++m_pos;
    --m_depth;
    m_first = false;
    more = false;
    return true;
  }
  if (m_first) {
    m_first = false;
  } else {
    if (*m_pos != ',') return fail_peek(std::string(k_expected_object_comma));
    ++m_pos;
    skip_white_space();
    if (m_pos == m_end) return fail(std::string(k_eof_value));
    if (*m_pos == '}') return fail_peek(std::string(k_trailing_comma));
  }
  if (*m_pos != '"') return fail_peek(std::string(k_key_must_be_string));
  if (!take_string(key)) return false;
  more = true;
  // Checks on the key (duplicate, unknown) report the place after it.
  skip_white_space();
  return true;
}

bool TextReader::colon() {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_object));
  if (*m_pos != ':') return fail_peek(std::string(k_expected_colon));
  ++m_pos;
  return true;
}

bool TextReader::skip_value() {
  // While this is set, lone surrogates and numbers beyond the double range pass. It is cleared on
  // failure too, so the leniency does not reach values that are read for use.
  m_skipping = true;
  const bool ok = skip_well_formed();
  m_skipping = false;
  return ok;
}

bool TextReader::skip_well_formed() {
  // Iterative, so a deep unknown value costs no stack; begin_array and
  // begin_object keep the depth limit.
  char stack[k_max_depth + 1];
  // The stack holds the kind of each container opened here. begin_array and begin_object fail
  // above k_max_depth, which also counts containers the caller has open, so top stays within the
  // array.
  int top = 0;
  for (;;) {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
      case Kind::Null:
        if (!take_null()) return false;
        break;
      case Kind::Boolean: {
        bool ignored;
        if (!take_bool(ignored)) return false;
        break;
      }
      case Kind::Number: {
        Number ignored;
        if (!take_number(ignored)) return false;
        break;
      }
      case Kind::String: {
        std::string_view ignored;
        if (!take_string(ignored)) return false;
        break;
      }
      case Kind::Array:
        if (!begin_array()) return false;
        stack[top++] = '[';
        break;
      case Kind::Object:
        if (!begin_object()) return false;
        stack[top++] = '{';
        break;
    }
    // Move to the next value to skip, closing finished containers.
    for (;;) {
      // An empty stack means that the value itself is complete. For [1,{}]: 1 is taken,
      // next_element reports more, {} opens and closes within this loop, and the ] then empties
      // the stack.
      if (top == 0) return true;
      bool more = false;
      if (stack[top - 1] == '[') {
        if (!next_element(more)) return false;
      } else {
        std::string_view key;
        if (!next_key(more, key)) return false;
        if (more && !colon()) return false;
      }
      if (more) break;
      --top;
    }
  }
}

// Copies the value into a tree that does not depend on the input text or m_scratch. It calls
// itself once per nesting level, and the depth limit in begin_array and begin_object bounds that.
// Duplicate keys are kept as separate members, in input order. On failure out is left partly
// filled.
bool TextReader::collect(Value& out) {
  Kind kind;
  if (!peek(kind)) return false;
  out.kind = kind;
  switch (kind) {
    case Kind::Null: return take_null();
    case Kind::Boolean: return take_bool(out.boolean);
    case Kind::Number: return take_number(out.number);
    case Kind::String: {
      std::string_view text;
      if (!take_string(text)) return false;
      out.string.assign(text);
      return true;
    }
    case Kind::Array: {
      if (!begin_array()) return false;
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) return true;
        if (!collect(out.elements.emplace_back())) return false;
      }
    }
    case Kind::Object: {
      if (!begin_object()) return false;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (!next_key(more, key)) return false;
        if (!more) return true;
        auto& member = out.members.emplace_back();
        member.first.assign(key);
        if (!colon() || !collect(member.second)) return false;
      }
    }
  }
  return true;
}

// Accepts "name" or {"name":null}. The index is set as soon as the name matches, so in the object
// form it may have changed even when the call fails later.
bool TextReader::take_unit_variant(const EnumDesc& desc, std::size_t& index) {
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_value));
  if (*m_pos == '"') {
    std::string_view text;
    if (!take_string(text)) return false;
    const auto found = desc.variant_from_str(text);
    if (!found) return fail(unknown_variant(desc.variant_list()));
    index = *found;
    return true;
  }
  // Anything but a string or an object is no enumeration at all.
  if (*m_pos != '{') return fail_peek(std::string(k_expected_value));
  // The one-member object form {"variant": null}: its key is read as a
  // variant tag, so "{}" finds no value and "{1:null}" the wrong type.
  if (!begin_object()) return false;
  if (!take_variant_tag(desc, index)) return false;
  if (!colon()) return false;
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::Null) return invalid_type("unit");
  if (!take_null()) return false;
  skip_white_space();
  if (m_pos == m_end) return fail(std::string(k_eof_object));
  if (*m_pos != '}') return fail(std::string(k_expected_value));
  // The brace is consumed by hand, since next_key was not used: depth and m_first get the same
  // updates as there.
  ++m_pos;
  --m_depth;
  m_first = false;
  return true;
}

bool TextReader::take_variant_tag(const EnumDesc& desc, std::size_t& index) {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::String) return invalid_type("variant identifier");
  std::string_view text;
  if (!take_string(text)) return false;
  const auto found = desc.variant_from_str(text);
  if (!found) return fail(unknown_variant(desc.variant_list()));
  index = *found;
  return true;
}

bool TextReader::finish() {
  skip_white_space();
  if (m_pos != m_end) return fail_peek(std::string(k_trailing_characters));
  return true;
}

// Scalars are consumed, so a mismatch is placed after them; an array or object is left unread,
// with the cursor on its bracket.
bool TextReader::describe_next(std::string& found) {
  Kind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::Null:
      if (!take_null()) return false;
      found = "null";
      return true;
    case Kind::Boolean: {
      bool value = false;
      if (!take_bool(value)) return false;
      found = describe_bool(value);
      return true;
    }
    case Kind::Number: {
      Number number;
      if (!take_number(number)) return false;
      found = number.describe();
      return true;
    }
    case Kind::String: {
      std::string_view text;
      if (!take_string(text)) return false;
      found = describe_string(text);
      return true;
    }
    case Kind::Array: found = "sequence"; return true;
    case Kind::Object: found = "map"; return true;
  }
  return true;
}

// Returns false in both cases: either describe_next has met malformed text and its syntax error is
// kept, or the mismatch is stored. Asking for a boolean at 12 gives "invalid type: integer,
// expected a boolean".
bool TextReader::invalid_type(std::string_view expected) {
  std::string found;
  if (!describe_next(found)) return false;
  return invalid_type(found, expected);
}

namespace {
/// "invalid type: found, expected what" and its "invalid value" twin.
std::string mismatch(std::string_view head, std::string_view found, std::string_view expected) {
  std::string message(head);
  message.append(found);
  message += ", expected ";
  message.append(expected);
  return message;
}
}  // namespace

bool TextReader::invalid_type(std::string_view found, std::string_view expected) {
  return fail(mismatch("invalid type: ", found, expected));
}

bool TextReader::invalid_value(std::string_view found, std::string_view expected) {
  return fail(mismatch("invalid value: ", found, expected));
}

// ---------------------------------------------------------------------------
// ValueReader

namespace {
std::string describe_value(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return describe_bool(value.boolean);
    case Kind::Number: return value.number.describe();
    case Kind::String: return describe_string(value.string);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}
}  // namespace

// Keeps a pointer to root, so the tree must outlive the reader and stay unchanged while it is
// read. Errors carry the one location given here, whichever node is at fault.
ValueReader::ValueReader(const Value& root, Location location) : m_next(&root), m_location(location) {}

bool ValueReader::fail(std::string message) {
  m_error.message = std::move(message);
  m_error.location = m_location;
  return false;
}

bool ValueReader::invalid_type(std::string_view expected) { return invalid_type(describe_value(*m_next), expected); }

bool ValueReader::invalid_type(std::string_view found, std::string_view expected) {
  return fail(mismatch("invalid type: ", found, expected));
}

bool ValueReader::invalid_value(std::string_view found, std::string_view expected) {
  return fail(mismatch("invalid value: ", found, expected));
}

// Cannot fail, since m_next points at a value from construction on. It still points there after a
// scalar is taken; next_element and next_key are what move it.
bool ValueReader::peek(Kind& kind) {
  kind = m_next->kind;
  return true;
}

bool ValueReader::take_null() {
  if (m_next->kind != Kind::Null) return invalid_type("unit");
  return true;
}

// Unit content may be null or an empty object. For the empty object, next_key pops the frame that
// begin_object pushed.
bool ValueReader::take_unit_content() {
  if (m_next->kind == Kind::Object) {
    bool more = false;
    std::string_view key;
    if (!begin_object() || !next_key(more, key)) return false;
    if (!more) return true;
    return invalid_type("unit");
  }
  return take_null();
}

bool ValueReader::take_bool(bool& out) {
  if (m_next->kind != Kind::Boolean) return invalid_type("a boolean");
  out = m_next->boolean;
  return true;
}

bool ValueReader::take_number(Number& out) {
  if (m_next->kind != Kind::Number) return invalid_type("a number");
  out = m_next->number;
  return true;
}

// The view points into the tree, so unlike the TextReader one it is not overwritten by later
// reads.
bool ValueReader::take_string(std::string_view& out) {
  if (m_next->kind != Kind::String) return invalid_type("a string");
  out = m_next->string;
  return true;
}

bool ValueReader::begin_array() {
  if (m_next->kind != Kind::Array) return invalid_type("a sequence");
  m_stack.push_back({m_next, 0});
  return true;
}

// Needs the frame pushed by begin_array. The call that sets more to false pops it, so a loop left
// early would keep the outer container from resuming; end_fixed_array is the way to stop after a
// known count.
bool ValueReader::next_element(bool& more) {
  auto& frame = m_stack.back();
  if (frame.index < frame.container->elements.size()) {
    m_next = &frame.container->elements[frame.index++];
    more = true;
  } else {
    m_stack.pop_back();
    more = false;
  }
  return true;
}

bool ValueReader::end_fixed_array(std::size_t count) {
  const auto& frame = m_stack.back();
  const std::size_t given = frame.container->elements.size();
  m_stack.pop_back();
  // Only a surplus is refused here: 3 given for 2 fails, 1 given for 2 passes.
  if (given > count) {
    return fail("invalid length " + std::to_string(given) + ", expected " + std::to_string(count) +
                (count == 1 ? " element in sequence" : " elements in sequence"));
  }
  return true;
}

bool ValueReader::begin_object() {
  if (m_next->kind != Kind::Object) return invalid_type("a map");
  m_stack.push_back({m_next, 0});
  return true;
}

// Also points m_next at the member's value, so the value can be taken straight away. Members come
// in stored order, duplicates included.
bool ValueReader::next_key(bool& more, std::string_view& key) {
  auto& frame = m_stack.back();
  if (frame.index < frame.container->members.size()) {
    const auto& member = frame.container->members[frame.index++];
    key = member.first;
    m_next = &member.second;
    more = true;
  } else {
    m_stack.pop_back();
    more = false;
  }
  return true;
}

// Takes the name alone or an object with exactly one member. Unlike TextReader, it accepts an
// empty object as well as null for the content.
bool ValueReader::take_unit_variant(const EnumDesc& desc, std::size_t& index) {
  const Value& value = *m_next;
  std::string_view name;
  if (value.kind == Kind::String) {
    name = value.string;
  } else if (value.kind == Kind::Object) {
    if (value.members.size() != 1) return invalid_value("map", "map with a single key");
    name = value.members.front().first;
    const Value& content = value.members.front().second;
    const bool unit = content.kind == Kind::Null || (content.kind == Kind::Object && content.members.empty());
    const auto found = desc.variant_from_str(name);
    // The name is checked before the content, so {"x":1} with an unknown x reports the variant,
    // not the type.
    if (!found) return fail(unknown_variant(desc.variant_list()));
    if (!unit) return invalid_type(describe_value(content), "unit");
    index = *found;
    return true;
  } else {
    return invalid_type("string or map");
  }
  const auto found = desc.variant_from_str(name);
  if (!found) return fail(unknown_variant(desc.variant_list()));
  index = *found;
  return true;
}

// An unsigned number is taken as the variant's index and must be below the count: with 3 variants,
// 2 passes and 3 is refused. Negative and floating numbers fall through to the type error.
bool ValueReader::take_variant_tag(const EnumDesc& desc, std::size_t& index) {
  const Value& value = *m_next;
  if (value.kind == Kind::Number && value.number.type == Number::Type::UnsignedInteger) {
    if (value.number.u >= desc.variants().size()) {
      return invalid_value(value.number.describe(),
                           "variant index 0 <= i < " + std::to_string(desc.variants().size()));
    }
    index = static_cast<std::size_t>(value.number.u);
    return true;
  }
  if (value.kind != Kind::String) return invalid_type("variant identifier");
  const auto found = desc.variant_from_str(value.string);
  if (!found) return fail(unknown_variant(desc.variant_list()));
  index = *found;
  return true;
}

}  // namespace veska::protocol::json
