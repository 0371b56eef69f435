/*
 * Appends JSON tokens to the Writer's output string, escaping strings and keys on the way. A
 * written value leaves m_need_comma set, while key() clears it, so the value after a colon is not
 * taken for a further element.
 */
#include "veska/protocol/json.hpp"

#include <charconv>
#include <cmath>

#include "json_scan.hpp"

namespace veska::protocol::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Text between special bytes is copied as one run, and a string without any goes out in a
    // single append.
    const char* special = scan::find_string_special(p, end);
    out.append(p, special);
    if (special == end) break;
    const auto c = static_cast<unsigned char>(*special);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    p = special + 1;
  }
  out.push_back('"');
}

void Writer::key(std::string_view key) {
  separate();
  append_quoted(m_out, key);
  m_out.push_back(':');
  m_need_comma = false;
}

void Writer::signed_integer(std::int64_t value) {
  separate();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  m_out.append(text, result.ptr);
  m_need_comma = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  m_out.append(text, result.ptr);
  m_need_comma = true;
}

void Writer::floating(double value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  separate();
  m_out.append(format_float(value));
  m_need_comma = true;
}

void Writer::string(std::string_view text) {
  separate();
  append_quoted(m_out, text);
  m_need_comma = true;
}

}  // namespace veska::protocol::json
