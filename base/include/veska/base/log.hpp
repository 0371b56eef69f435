#pragma once

/// The diagnostic log. Every record carries the tag of the module that wrote
/// it. Records are for developers; users only ever see the Russian error texts.
///
///   constexpr veska::log::Logger k_log{"protocol"};
///   k_log.warn("dropped a record of ", count, " bytes");
///
/// Pieces of a record are joined as text. A veska::Secret is written as
/// "[скрыто]", and anything that looks like an authorisation value
/// ("Bearer …", "Authorization: Basic …", "token=…", a JSON "token" or
/// "password" member) is masked before the record leaves the logger, also
/// when its space is a no-break one or it is escaped into an address
/// ("Bearer%20…", "token%3D…").

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "veska/base/secret.hpp"

namespace veska::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

/// One finished record, as a sink receives it.
struct Record {
  Level level;
  std::string_view tag;
  std::string_view text;
};

using Sink = std::function<void(const Record&)>;

/// Replaces where records go (standard error by default); returns the sink
/// that was in place. An empty sink restores standard error.
/// Test seam: tests catch the records with it; the program writes to standard error.
Sink set_sink(Sink sink);

/// Records below this level are dropped. Starts at Info, or at the level
/// named by the VESKA_LOG environment variable (trace, debug, info, warn, error).
/// Test seam: tests change the level around a case; the program takes it from VESKA_LOG.
void set_min_level(Level level);
[[nodiscard]] Level min_level();

/// The name of a level as written in records: "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
[[nodiscard]] std::string_view level_name(Level level);

/// Masks authorisation values in free text (see the file comment).
[[nodiscard]] std::string mask_secrets(std::string_view text);

/// Writes a finished record through the current sink, after masking.
void write(Level level, std::string_view tag, std::string_view text);

namespace detail {
void append(std::string& out, std::string_view piece);
void append(std::string& out, const Secret& secret);
void append(std::string& out, bool value);
void append(std::string& out, char value);
void append(std::string& out, long long value);
void append(std::string& out, unsigned long long value);
void append(std::string& out, double value);

template <typename T>
void append_any(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, Secret>) {
    append(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append(out, std::string_view(value));
  } else if constexpr (std::is_enum_v<T>) {
    append(out, static_cast<long long>(value));
  } else if constexpr (std::signed_integral<T>) {
    append(out, static_cast<long long>(value));
  } else if constexpr (std::unsigned_integral<T>) {
    append(out, static_cast<unsigned long long>(value));
  } else if constexpr (std::floating_point<T>) {
    append(out, static_cast<double>(value));
  } else {
    static_assert(sizeof(T) == 0, "no log text for this type");
  }
}
}  // namespace detail

/// Joins pieces into one record text.
template <typename... Args>
[[nodiscard]] std::string join(const Args&... args) {
  std::string out;
  (detail::append_any(out, args), ...);
  return out;
}

/// A logger bound to the tag of its module.
class Logger {
 public:
  constexpr explicit Logger(std::string_view tag) : m_tag(tag) {}

  [[nodiscard]] constexpr std::string_view tag() const { return m_tag; }

  template <typename... Args>
  void log(Level level, const Args&... args) const {
    if (level >= min_level()) write(level, m_tag, join(args...));
  }
  template <typename... Args>
  void trace(const Args&... args) const { log(Level::Trace, args...); }
  template <typename... Args>
  void debug(const Args&... args) const { log(Level::Debug, args...); }
  template <typename... Args>
  void info(const Args&... args) const { log(Level::Info, args...); }
  template <typename... Args>
  void warn(const Args&... args) const { log(Level::Warn, args...); }
  template <typename... Args>
  void error(const Args&... args) const { log(Level::Error, args...); }

 private:
  std::string_view m_tag;
};

}  // namespace veska::log
