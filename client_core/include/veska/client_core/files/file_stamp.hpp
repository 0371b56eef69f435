#pragma once

/// The state of a file on disk as the downloads index records it: its size
/// and its creation and modification times, the times as seconds and
/// nanoseconds since the Unix epoch.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"

namespace veska::client_core::files {

/// The wall-clock time types a stored time must fit.
enum class ClockKind : std::uint8_t {
  /// Signed 64-bit nanoseconds since 1970 (std::chrono::system_clock here).
  UnixNanoseconds,
  /// Signed 64-bit 100-nanosecond intervals since 1601 (the Windows file time).
  WindowsTicks,
};

#ifdef _WIN32
inline constexpr ClockKind k_native_clock = ClockKind::WindowsTicks;
#else
inline constexpr ClockKind k_native_clock = ClockKind::UnixNanoseconds;
#endif

/// A time at or after 1970-01-01T00:00:00 UTC, normalised (nanoseconds below
/// one second) and known to fit the clock it was made for. Times before the
/// epoch cannot be made, so every value can be written.
struct EpochTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;

  /// Carries whole seconds out of `nanos`, then checks that the clock can
  /// hold the time; the Windows clock keeps only multiples of 100 ns. Fails
  /// when the carry overflows or the clock cannot hold the time.
  [[nodiscard]] static std::expected<EpochTime, std::string> from_parts(std::uint64_t secs, std::uint64_t nanos,
                                                          ClockKind clock = k_native_clock);
  /// Fails for a time before the epoch.
  [[nodiscard]] static std::expected<EpochTime, std::string> from_system_time(std::chrono::system_clock::time_point time);
  /// Fails when the time does not fit the system clock.
  [[nodiscard]] std::expected<std::chrono::system_clock::time_point, std::string> to_system_time() const;

  friend bool operator==(const EpochTime&, const EpochTime&) = default;
};

/// Texts of the time failures.
inline constexpr std::string_view k_epoch_offset_overflow_text =
    "overflow when carrying the nanoseconds into the seconds since the epoch";
inline constexpr std::string_view k_time_overflow_text = "time since the epoch does not fit the system time";
inline constexpr std::string_view k_before_epoch_text = "time must be later than the Unix epoch";

/// A file's size and times. Its JSON: {"size":N,"created":T,"modified":T}
/// with each time {"secs_since_epoch":S,"nanos_since_epoch":N}.
struct FileStamp {
  std::uint64_t size = 0;
  EpochTime created;
  EpochTime modified;

  static const protocol::json::RecordDesc& json_record();
  /// Writes `"key":{…}` as the next member of the open object.
  static void serialize_field(protocol::json::Writer& writer, std::string_view key, const FileStamp& stamp);

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace veska::client_core::files

namespace veska::protocol::json {

template <>
struct Traits<client_core::files::EpochTime> {
  static bool read(TextReader& reader, client_core::files::EpochTime& out);
  static bool read(ValueReader& reader, client_core::files::EpochTime& out);
  static void write(Writer& writer, const client_core::files::EpochTime& value);
  static bool is_empty(const client_core::files::EpochTime&) { return false; }
};

}  // namespace veska::protocol::json
