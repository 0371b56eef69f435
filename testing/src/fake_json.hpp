/*
 * Parses request bodies into a Json tree, builds JSON answers by appending to a string, and picks
 * apart request targets. JsonReader moves one cursor over a text it does not own; read_value and
 * the object and array readers call each other for nested values, and a failure at any depth comes
 * back from read_document as nullopt. The writers share no state but the output string: write_key
 * looks at its last character to decide on a comma, so an object must be opened with "{" before
 * its first key.
 */
#pragma once

// The fake services' JSON: a reader of request bodies and the writing of
// answers.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::testing::fake_json {

/// The deepest nesting a request body may have.
inline constexpr std::size_t k_max_depth = 32;


/// A parsed JSON value; numbers keep their text.
struct Json {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  // Says which field below counts: flag for Bool, text for String and Number, items for Array,
  // members for Object. The Null default lets read_value accept "null" without setting anything.
  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;
  std::vector<Json> items;
  // Kept in document order, with repeated keys kept too.
  std::vector<std::pair<std::string, Json>> members;

  // With a repeated key the first one wins. A value that is no object has no members and gives
  // nullptr. The pointer goes into this Json and must not outlive it.
  [[nodiscard]] const Json* find(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

// Borrows the text, which must outlive the reader, and reads one document: the cursor is not
// rewound.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : m_text(text) {}

  /// The whole text as one value; none when it is not well-formed JSON.
  std::optional<Json> read_document() {
    Json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    // Anything but white space after the value refuses the whole text, as in "{} x".
    if (m_at != m_text.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                    m_text[m_at] == '\r')) {
      ++m_at;
    }
  }
  bool take(char c) {
    skip_space();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  // Unlike take, skips no white space: the second half of an escape pair in read_string must
  // follow directly.
  bool take_word(std::string_view word) {
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }

  bool read_value(Json& out, std::size_t depth) {
    // The outermost value has depth 0, so values down to depth 32 are read and one at 33 is
    // refused. This bounds the recursion.
    if (depth > k_max_depth) return false;
    skip_space();
    if (m_at >= m_text.size()) return false;
    const char c = m_text[m_at];
    if (c == '{') return read_object(out, depth);
    if (c == '[') return read_array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::String;
      return read_string(out.text);
    }
    if (take_word("null")) return true;
    if (take_word("true") || take_word("false")) {
      out.kind = Json::Kind::Bool;
      // After "true" the four characters before the cursor are "true"; after "false" they are
      // "alse".
      out.flag = m_text.substr(m_at - 4, 4) == "true";
      return true;
    }
    const std::size_t start = m_at;
    while (m_at < m_text.size() && std::string_view("+-0123456789.eE").find(m_text[m_at]) != std::string_view::npos) {
      ++m_at;
    }
    if (m_at == start) return false;
    out.kind = Json::Kind::Number;
    // Kept as text, so write_value can give back 1.50 as 1.50.
    out.text = std::string(m_text.substr(start, m_at - start));
    return true;
  }

  bool read_object(Json& out, std::size_t depth) {
    out.kind = Json::Kind::Object;
    ++m_at;
    if (take('}')) return true;
    do {
      std::string key;
      skip_space();
      // A key is required after each comma, so a trailing comma as in {"a":1,} fails here.
      if (!read_string(key) || !take(':')) return false;
      Json value;
      if (!read_value(value, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(value));
    } while (take(','));
    return take('}');
  }

  bool read_array(Json& out, std::size_t depth) {
    out.kind = Json::Kind::Array;
    ++m_at;
    if (take(']')) return true;
    do {
      Json value;
      if (!read_value(value, depth + 1)) return false;
      out.items.push_back(std::move(value));
    } while (take(','));
    return take(']');
  }

  bool read_hex4(std::uint32_t& out) {
    if (m_at + 4 > m_text.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Splits the code point into six-bit groups from the low end, under a lead byte that tells the
  // length. 0xE9 becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Appends to out without clearing it, so callers pass an empty string. On false, out may hold
  // the part read so far.
  bool read_string(std::string& out) {
    if (m_at >= m_text.size() || m_text[m_at] != '"') return false;
    ++m_at;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (m_at >= m_text.size()) return false;
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"': case '\\': case '/': out.push_back(escape); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code = 0;
          if (!read_hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (!take_word("\\u") || !read_hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            // A low half without a high one before it is no character and is refused.
            return false;
          }
          append_utf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

/// Appends `text` as a JSON string (UTF-8 passes through as it is).
inline void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          std::array<char, 8> escape{};
          std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

/// Appends `"key":` after a comma unless the object has just opened.
inline void write_key(std::string& out, std::string_view key) {
  // The string must not be empty, since back is undefined on an empty string.
  if (out.back() != '{') out.push_back(',');
  write_string(out, key);
  out.push_back(':');
}

inline void write_field(std::string& out, std::string_view key, std::string_view value) {
  write_key(out, key);
  write_string(out, value);
}

/// Appends `value` as JSON again (a number as it was written), so a fake can
/// keep a client's value it need not understand and answer it back.
inline void write_value(std::string& out, const Json& value) {
  switch (value.kind) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += value.flag ? "true" : "false"; break;
    case Json::Kind::Number: out += value.text; break;
    case Json::Kind::String: write_string(out, value.text); break;
    case Json::Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_value(out, value.items[i]);
      }
      out.push_back(']');
      break;
    case Json::Kind::Object:
      out.push_back('{');
      for (const auto& [key, member] : value.members) {
        write_key(out, key);
        write_value(out, member);
      }
      out.push_back('}');
      break;
  }
}

/// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// ---- request targets ----

/// The most query pairs read from one target.
inline constexpr std::size_t k_max_query_pairs = 16;

// Without "?" find gives npos and substr returns the whole target. The result is a view into
// target.
inline std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

/// The value of query parameter `name` (not percent-decoded: the client's
/// positions, digests and flags need none).
inline std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(mark + 1);
  // Empty pairs count toward the limit too, so a parameter beyond the sixteenth pair is not found.
  for (std::size_t pairs = 0; !rest.empty() && pairs < k_max_query_pairs; ++pairs) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // The first match wins. For "/p?a&b=2", a gives an empty string, b gives "2" and c gives
    // nullopt.
    if (pair.substr(0, equals) == name) {
      return std::string(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

/// A query value percent-decoded, "+" as a space.
inline std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded if two hex digits follow; otherwise the "%" is kept: "a%20b+c" becomes
    // "a b c" and "50%" stays "50%".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

}  // namespace veska::testing::fake_json
