/*
 * Checks, converts and serialises times held as whole seconds plus nanoseconds since 1970, and
 * describes the file record that carries two of them. A time read from JSON lands in `RawTime`
 * first and becomes an `EpochTime` through `from_parts`, which carries surplus nanoseconds into
 * the seconds and asks `fits` whether the chosen clock can hold the result. Conversion to a system
 * time asks `fits` again, since an `EpochTime` can also be built directly from its fields.
 * Failures come back as text in the `std::expected` or through the reader.
 */
#include "veska/client_core/files/file_stamp.hpp"

#include <limits>

namespace veska::client_core::files {

namespace json = protocol::json;

namespace {

constexpr std::uint64_t k_nanos_per_second = 1'000'000'000;
constexpr std::int64_t k_ticks_per_second = 10'000'000;
constexpr std::int64_t k_nanos_per_tick = 100;
/// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t k_windows_epoch_offset = 11'644'473'600;

// True when the clock can hold `secs` + `nanos` (nanos already below one second).
bool fits(std::uint64_t secs, std::uint64_t nanos, ClockKind clock) {
  constexpr auto k_max = std::numeric_limits<std::int64_t>::max();
  // The casts below need a value within the signed range; a larger one would turn negative and
  // pass for an early time.
  if (secs > static_cast<std::uint64_t>(k_max)) return false;
  std::int64_t total = 0;
  // The last moment that fits is 9,223,372,036 s and 854,775,807 ns: one nanosecond more fails the
  // addition, one second more the multiplication.
  if (clock == ClockKind::UnixNanoseconds) {
    return !__builtin_mul_overflow(static_cast<std::int64_t>(secs), static_cast<std::int64_t>(k_nanos_per_second),
                                   &total) &&
           !__builtin_add_overflow(total, static_cast<std::int64_t>(nanos), &total);
  }
  // Ticks count from 1601, so the offset goes in before scaling: second 0 of 1970 becomes tick
  // 116,444,736,000,000,000.
  std::int64_t since_1601 = 0;
  return !__builtin_add_overflow(static_cast<std::int64_t>(secs), k_windows_epoch_offset, &since_1601) &&
         !__builtin_mul_overflow(since_1601, k_ticks_per_second, &total) &&
         !__builtin_add_overflow(total, static_cast<std::int64_t>(nanos) / k_nanos_per_tick, &total);
}

// The two numbers as they stand in the file, before they are checked.
struct RawTime {
  std::uint64_t secs_since_epoch = 0;
  // 32 bits reach 4,294,967,295, so up to 4 surplus seconds can arrive here; `from_parts` folds
  // them in.
  std::uint32_t nanos_since_epoch = 0;

  static const json::RecordDesc& json_record() {
    // Closed: any third key is refused.
    static const json::RecordDesc desc("EpochTime",
                                       {
                                           json::required("secs_since_epoch", &RawTime::secs_since_epoch),
                                           json::required("nanos_since_epoch", &RawTime::nanos_since_epoch),
                                       },
                                       json::Openness::Closed);
    return desc;
  }
};

template <class Reader>
bool read_epoch_time(Reader& reader, EpochTime& out) {
  RawTime raw;
  if (!json::read_record(reader, RawTime::json_record(), &raw)) return false;
  auto time = EpochTime::from_parts(raw.secs_since_epoch, raw.nanos_since_epoch);
  if (!time) return reader.fail(std::move(time.error()));
  // Assigned only after both the record and the range were accepted, so a refused time leaves
  // `out` as it was.
  out = *time;
  return true;
}

}  // namespace

std::expected<EpochTime, std::string> EpochTime::from_parts(std::uint64_t secs, std::uint64_t nanos,
                                                            ClockKind clock) {
  std::uint64_t carried = 0;
  // 5 s with 2,500,000,000 ns becomes 7 s with 500,000,000 ns. The sum can overflow only when
  // `secs` is already near the top of its 64 bits.
  if (__builtin_add_overflow(secs, nanos / k_nanos_per_second, &carried)) {
    return std::unexpected(std::string(k_epoch_offset_overflow_text));
  }
  nanos %= k_nanos_per_second;
  if (!fits(carried, nanos, clock)) return std::unexpected(std::string(k_time_overflow_text));
  // Rounds down to a whole tick, 123,456,789 to 123,456,700, so the value equals what a clock of
  // 100 ns steps gives back.
  if (clock == ClockKind::WindowsTicks) nanos -= nanos % k_nanos_per_tick;
  return EpochTime{carried, static_cast<std::uint32_t>(nanos)};
}

std::expected<EpochTime, std::string> EpochTime::from_system_time(std::chrono::system_clock::time_point time) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // The fields are unsigned and cannot express a time before 1970; past this check the cast keeps
  // the value.
  if (since < 0) return std::unexpected(std::string(k_before_epoch_text));
  const auto unsigned_since = static_cast<std::uint64_t>(since);
  return EpochTime{unsigned_since / k_nanos_per_second,
                   static_cast<std::uint32_t>(unsigned_since % k_nanos_per_second)};
}

std::expected<std::chrono::system_clock::time_point, std::string> EpochTime::to_system_time() const {
  // `fits` presumes nanoseconds below one second, so that is tested first. Once both hold, the
  // signed product and sum below cannot overflow.
  if (nanos_since_epoch >= k_nanos_per_second ||
      !fits(secs_since_epoch, nanos_since_epoch, ClockKind::UnixNanoseconds)) {
    return std::unexpected(std::string(k_time_overflow_text));
  }
  const std::chrono::nanoseconds since(static_cast<std::int64_t>(secs_since_epoch) * 1'000'000'000 +
                                       nanos_since_epoch);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

const json::RecordDesc& FileStamp::json_record() {
  static const json::RecordDesc desc("FileStamp", {
      json::required("size", &FileStamp::size),
      json::required("created", &FileStamp::created),
      json::required("modified", &FileStamp::modified),
  });
  return desc;
}

void FileStamp::serialize_field(json::Writer& writer, std::string_view key, const FileStamp& stamp) {
  // The qualified name matters: unqualified, the call would find this member again and recurse.
  json::serialize_field(writer, key, stamp);
}

}  // namespace veska::client_core::files

namespace veska::protocol::json {

bool Traits<client_core::files::EpochTime>::read(TextReader& reader, client_core::files::EpochTime& out) {
  return client_core::files::read_epoch_time(reader, out);
}

bool Traits<client_core::files::EpochTime>::read(ValueReader& reader, client_core::files::EpochTime& out) {
  return client_core::files::read_epoch_time(reader, out);
}

// The keys must stay the two that `RawTime` requires, as its closed record refuses others.
void Traits<client_core::files::EpochTime>::write(Writer& writer, const client_core::files::EpochTime& value) {
  writer.begin_object();
  writer.key("secs_since_epoch");
  writer.unsigned_integer(value.secs_since_epoch);
  writer.key("nanos_since_epoch");
  writer.unsigned_integer(value.nanos_since_epoch);
  writer.end_object();
}

}  // namespace veska::protocol::json
