#include "veska/base/log.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "veska/base/text.hpp"

namespace veska::log {
namespace {

constexpr std::string_view k_masked = "[скрыто]";

Level level_from_environment() {
  const char* value = std::getenv("VESKA_LOG");
  if (value == nullptr) return Level::Info;
  const std::string_view name(value);
  constexpr std::array<std::pair<std::string_view, Level>, 5> k_names{{
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn}, {"error", Level::Error},
  }};
  for (const auto& [text, level] : k_names) {
    if (name == text) return level;
  }
  return Level::Info;
}

std::atomic<Level>& level_slot() {
  static std::atomic<Level> level{level_from_environment()};
  return level;
}

struct SinkState {
  std::mutex mutex;
  Sink sink;
};

SinkState& sink_state() {
  static SinkState state;
  return state;
}

void write_to_stderr(const Record& record) {
  std::string line;
  line.reserve(record.tag.size() + record.text.size() + 16);
  line += level_name(record.level);
  line += " [";
  line += record.tag;
  line += "] ";
  line += record.text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Windows' C runtime buffers a standard error that is a file or a pipe:
  // without this the last records before a crash or a kill would be lost.
  std::fflush(stderr);
}

bool equals_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The length of the separating space at `pos`, 0 when there is none: ASCII
// white space, a no-break or other Unicode space in UTF-8, or one escaped in
// an address ("%20", "%C2%A0"), since a header pasted from a page or copied
// into a link still carries its secret behind any of them.
std::size_t space_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  if (is_space(text[pos])) return 1;
  const std::string_view rest = text.substr(pos);
  constexpr std::array<std::string_view, 5> k_unicode_spaces{"\u00A0", "\u1680", "\u202F", "\u205F", "\u3000"};
  for (std::string_view space : k_unicode_spaces) {
    if (rest.starts_with(space)) return space.size();
  }
  // U+2000 to U+200A: E2 80 80 to E2 80 8A.
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A) {
    return 3;
  }
  if (equals_ignoring_case(rest, 0, "%c2%a0")) return 6;
  if (rest.starts_with("%20")) return 3;
  if (rest.size() >= 3 && rest[0] == '%' && rest[1] == '0') {
    const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[2])));
    if (last == '9' || last == 'a' || last == 'b' || last == 'c' || last == 'd') return 3;
  }
  return 0;
}

// Skips every separating space from `pos` on.
std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (const std::size_t length = space_length(text, pos)) pos += length;
  return pos;
}

bool is_value_end(char c) {
  return is_space(c) || c == '&' || c == ',' || c == ';' || c == '}' || c == ']' || c == ')' || c == '"' ||
         c == '\'';
}

// Keys whose values are credentials or one-time proofs, matched without
// regard to case and also as the end of a longer name ("access_token",
// "newPassword", "backup_codes", "totp"). "current" is the current password
// or code that a request changing either carries as its proof.
constexpr std::array<std::string_view, 10> k_keys{"token", "password", "secret",    "credential", "grant",
                                                  "code",  "otp",      "challenge", "ticket",     "current"};

// True when `name` (lower case) ends with a key, or with a key and an "s"
// ("credentials", "codes").
bool names_a_secret(std::string_view name) {
  if (name.ends_with('s')) {
    const std::string_view singular = name.substr(0, name.size() - 1);
    for (std::string_view key : k_keys) {
      if (singular.ends_with(key)) return true;
    }
  }
  for (std::string_view key : k_keys) {
    if (name.ends_with(key)) return true;
  }
  return false;
}

// Finds where the value after a key starts (white space of any kind around
// the ':' or '='), or npos when none follows (so the word was just prose).
std::size_t value_start_after_key(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;
  pos = skip_spaces(text, pos);
  if (pos >= text.size()) return std::string_view::npos;
  if (text[pos] == ':' || text[pos] == '=') {
    ++pos;
  } else if (equals_ignoring_case(text, pos, "%3d") || equals_ignoring_case(text, pos, "%3a")) {
    // The separator escaped in an address: "token%3D…" inside a query.
    pos += 3;
  } else {
    return std::string_view::npos;
  }
  return skip_spaces(text, pos);
}

// Reads the quoted name starting at `pos` (at its quote), resolving JSON
// escapes ("\u0074oken" is "token"), in lower case. Returns the index past
// the closing quote, or npos when the text ends first.
std::size_t read_quoted_name(std::string_view text, std::size_t pos, std::string& name) {
  const char quote = text[pos++];
  while (pos < text.size() && text[pos] != quote) {
    char c = text[pos++];
    if (c == '\\' && pos < text.size()) {
      c = text[pos++];
      if (c == 'u' && pos + 4 <= text.size()) {
        int code = 0;
        for (int i = 0; i < 4 && code >= 0; ++i) {
          const int digit = base::hex_digit_value(text[pos + static_cast<std::size_t>(i)]);
          code = digit < 0 ? -1 : code * 16 + digit;
        }
        if (code >= 0) {
          pos += 4;
          c = code < 0x80 ? static_cast<char>(code) : '?';
        }
      }
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return pos < text.size() ? pos + 1 : std::string_view::npos;
}

// Masks the value starting at `pos`; returns the index just past it. A
// quoted value keeps its quotes; an array or object is masked whole.
std::size_t mask_value(std::string_view text, std::size_t pos, std::string& out) {
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    const char quote = text[pos];
    out += quote;
    ++pos;
    while (pos < text.size() && text[pos] != quote) {
      if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
      ++pos;
    }
    out += k_masked;
    if (pos < text.size()) {
      out += quote;
      ++pos;
    }
    return pos;
  }
  if (pos < text.size() && (text[pos] == '[' || text[pos] == '{')) {
    // To the matching bracket, strings skipped, so that a list of codes goes whole.
    int depth = 0;
    char quote = 0;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (quote != 0) {
        if (c == '\\' && pos < text.size()) {
          ++pos;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        break;
      }
    }
    out += k_masked;
    return pos;
  }
  const std::size_t start = pos;
  while (pos < text.size() && !is_value_end(text[pos])) ++pos;
  if (pos > start) out += k_masked;
  return pos;
}

// "Bearer" followed by a separating space of any kind: the index of the
// value, or npos.
std::size_t bearer_value(std::string_view text, std::size_t pos) {
  if (!equals_ignoring_case(text, pos, "bearer")) return std::string_view::npos;
  const std::size_t value = pos + 6;
  // A form-encoded address writes the space as "+".
  if (value < text.size() && text[value] == '+') return value + 1;
  if (space_length(text, value) == 0) return std::string_view::npos;
  return skip_spaces(text, value);
}

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// An "Authorization" header's value, whatever its scheme ("Basic", "Digest",
// "Negotiate", …): the index of its credentials, past the scheme's name when
// one comes first, or npos when the word is not followed by a value.
std::size_t authorization_value(std::string_view text, std::size_t pos) {
  if (!equals_ignoring_case(text, pos, "authorization")) return std::string_view::npos;
  const std::size_t value = value_start_after_key(text, pos + 13);
  if (value == std::string_view::npos || value >= text.size()) return std::string_view::npos;
  std::size_t scheme_end = value;
  while (scheme_end < text.size() && is_letter(text[scheme_end])) ++scheme_end;
  if (scheme_end == value || space_length(text, scheme_end) == 0) return value;
  return skip_spaces(text, scheme_end);
}

}  // namespace

Sink set_sink(Sink sink) {
  auto& state = sink_state();
  std::lock_guard lock(state.mutex);
  Sink previous = std::move(state.sink);
  state.sink = std::move(sink);
  return previous;
}

void set_min_level(Level level) { level_slot().store(level, std::memory_order_relaxed); }

Level min_level() { return level_slot().load(std::memory_order_relaxed); }

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string mask_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string name;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t credentials = bearer_value(text, pos);
    if (credentials == std::string_view::npos) credentials = authorization_value(text, pos);
    if (credentials != std::string_view::npos) {
      out.append(text.substr(pos, credentials - pos));
      pos = mask_value(text, credentials, out);
      continue;
    }
    // A quoted name, escapes resolved: "token" : "…", "\u0074oken":"…".
    if (text[pos] == '"' || text[pos] == '\'') {
      name.clear();
      const std::size_t name_end = read_quoted_name(text, pos, name);
      if (name_end != std::string_view::npos && names_a_secret(name)) {
        const std::size_t value = value_start_after_key(text, name_end);
        if (value != std::string_view::npos) {
          out.append(text.substr(pos, value - pos));
          pos = mask_value(text, value, out);
          continue;
        }
      }
    }
    // A bare name: token=…, password: ….
    bool masked = false;
    for (std::string_view key : k_keys) {
      if (!equals_ignoring_case(text, pos, key)) continue;
      std::size_t key_end = pos + key.size();
      if (key_end < text.size() && (text[key_end] == 's' || text[key_end] == 'S')) ++key_end;
      const std::size_t value = value_start_after_key(text, key_end);
      if (value == std::string_view::npos) continue;
      out.append(text.substr(pos, value - pos));
      pos = mask_value(text, value, out);
      masked = true;
      break;
    }
    if (!masked) out += text[pos++];
  }
  return out;
}

void write(Level level, std::string_view tag, std::string_view text) {
  if (level < min_level()) return;
  const std::string masked = mask_secrets(text);
  const Record record{level, tag, masked};
  auto& state = sink_state();
  std::lock_guard lock(state.mutex);
  if (state.sink) {
    state.sink(record);
  } else {
    write_to_stderr(record);
  }
}

namespace detail {

void append(std::string& out, std::string_view piece) { out += piece; }

void append(std::string& out, const Secret&) { out += k_masked; }

void append(std::string& out, bool value) { out += value ? "true" : "false"; }

void append(std::string& out, char value) { out += value; }

void append(std::string& out, long long value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append(std::string& out, unsigned long long value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append(std::string& out, double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace detail
}  // namespace veska::log
