#include "veska/base/log.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
}

bool equals_ignoring_case(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool is_value_end(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '&' || c == ',' || c == ';' || c == '}' ||
         c == ']' || c == ')' || c == '"' || c == '\'';
}

// Finds where the value that follows a key starts, or npos when the key is
// not followed by ':' or '=' (so the word was just prose).
std::size_t value_start_after_key(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size() || (text[pos] != ':' && text[pos] != '=')) return std::string_view::npos;
  ++pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

// Masks the value starting at `pos`; returns the index just past it.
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
  const std::size_t start = pos;
  while (pos < text.size() && !is_value_end(text[pos])) ++pos;
  if (pos > start) out += k_masked;
  return pos;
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
  // Keys whose values are credentials, matched without regard to case and
  // also as the end of a longer name ("access_token", "newPassword").
  constexpr std::array<std::string_view, 5> k_keys{"token", "password", "secret", "credential", "grant"};
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (equals_ignoring_case(text, pos, "bearer ")) {
      out.append(text.substr(pos, 7));
      pos = mask_value(text, pos + 7, out);
      continue;
    }
    bool masked = false;
    for (std::string_view key : k_keys) {
      if (!equals_ignoring_case(text, pos, key)) continue;
      std::size_t key_end = pos + key.size();
      // "credentials" and "tokens" name the same thing.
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
