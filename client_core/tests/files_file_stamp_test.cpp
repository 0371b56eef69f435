/*
 * Checks how seconds and nanoseconds become a normalised time within the range of a Unix or
 * Windows clock, and how a file stamp made of two such times is read from and written to JSON.
 * Reading takes an object with keys or an array by position and applies the same carry and range
 * rules as the direct conversion. Refusals are told apart by their text, so a changed message
 * counts as a changed result.
 */
#include "veska/client_core/files/file_stamp.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core::files {
namespace {

namespace json = protocol::json;

using test::read_ok;
// No second can be carried into this value without overflow, while without a carry it fits the
// field and only exceeds the clocks' ranges. The two cases give different errors.
constexpr std::uint64_t k_u64_max = 18446744073709551615u;

TEST(EpochTimeTest, NormalisingAndClockRanges) {
  struct Case {
    const char* name;
    std::uint64_t secs;
    std::uint64_t nanos;
    ClockKind clock;
    std::expected<EpochTime, std::string> expected;
  };
  const auto fails = [](std::string_view text) { return std::unexpected(std::string(text)); };
  // Whole seconds in the nanoseconds are carried first: 100 s and 1'500'000'000 ns become 101 s
  // and 500'000'000 ns. An overflow in that step has its own text on both clocks; the clock's
  // range gives the other one. Windows times are cut down to 100 ns, never rounded up, so
  // 477'580'799 ns still lands on the last tick and 477'580'800 ns is the first refused.
  for (const auto& c : std::initializer_list<Case>{
           {"epoch", 0, 0, ClockKind::UnixNanoseconds, EpochTime{0, 0}},
           {"carry", 100, 1'500'000'000, ClockKind::UnixNanoseconds, EpochTime{101, 500'000'000}},
           {"carry overflow", k_u64_max, 1'000'000'000, ClockKind::UnixNanoseconds,
            fails(k_epoch_offset_overflow_text)},
           {"carry overflow on windows", k_u64_max, 1'000'000'000, ClockKind::WindowsTicks,
            fails(k_epoch_offset_overflow_text)},
           {"largest seconds", k_u64_max, 0, ClockKind::UnixNanoseconds, fails(k_time_overflow_text)},
           {"largest seconds on windows", k_u64_max, 0, ClockKind::WindowsTicks, fails(k_time_overflow_text)},
           // The last nanosecond a signed 64-bit count of nanoseconds holds.
           {"last unix", 9'223'372'036, 854'775'807, ClockKind::UnixNanoseconds, EpochTime{9'223'372'036, 854'775'807}},
           {"past unix", 9'223'372'036, 854'775'808, ClockKind::UnixNanoseconds, fails(k_time_overflow_text)},
           // Windows keeps 100 ns steps from 1601: the last tick is 910692730085 s 477'580'700 ns after 1970.
           {"windows truncates", 1, 999'999'999, ClockKind::WindowsTicks, EpochTime{1, 999'999'900}},
           {"last windows", 910'692'730'085, 477'580'799, ClockKind::WindowsTicks, EpochTime{910'692'730'085, 477'580'700}},
           {"past windows", 910'692'730'085, 477'580'800, ClockKind::WindowsTicks, fails(k_time_overflow_text)},
           {"windows holds what unix cannot", 9'223'372'037, 0, ClockKind::WindowsTicks, EpochTime{9'223'372'037, 0}},
       }) {
    EXPECT_EQ(EpochTime::from_parts(c.secs, c.nanos, c.clock), c.expected) << c.name;
  }
}

TEST(EpochTimeTest, SystemTimeConversions) {
  using namespace std::chrono;
  // This compiles only where system_clock counts in nanoseconds or finer, since a duration does
  // not convert implicitly to a coarser one.
  const auto time = system_clock::time_point(seconds(1'700'000'000) + nanoseconds(123));
  const auto stored = EpochTime::from_system_time(time);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (EpochTime{1'700'000'000, 123}));
  EXPECT_EQ(stored->to_system_time(), time);
  // One nanosecond before 1970 is the closest time that must be refused; the seconds are unsigned
  // and cannot express it.
  EXPECT_EQ(EpochTime::from_system_time(system_clock::time_point(-nanoseconds(1))),
            std::unexpected(std::string(k_before_epoch_text)));
  // The value is built directly, without the range check in from_parts, so to_system_time has to
  // detect by itself that the clock cannot hold it.
  EXPECT_EQ((EpochTime{k_u64_max, 0}.to_system_time()), std::unexpected(std::string(k_time_overflow_text)));
}

TEST(FileStampTest, ReadsAndWritesBothForms) {
  const FileStamp stamp{512, {0, 0}, {101, 500'000'000}};
  // The text holds 100 s and 1'500'000'000 ns, which has to be read as the normalised 101.5 s of
  // `stamp`. The unknown key "x" is skipped with its array value, and the time's keys may come in
  // either order.
  EXPECT_EQ(read_ok<FileStamp>(R"({"size":512,"x":[1],"created":{"secs_since_epoch":0,"nanos_since_epoch":0},)"
                               R"("modified":{"nanos_since_epoch":1500000000,"secs_since_epoch":100}})"),
            stamp);
  EXPECT_EQ(read_ok<FileStamp>("[512,[0,0],[101,500000000]]"), stamp);
  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_object();
  writer.key("path");
  writer.string("a");
  // Writes the key together with the value, so it is called inside an object that is already open
  // and may hold other members.
  FileStamp::serialize_field(writer, "stamp", stamp);
  writer.end_object();
  EXPECT_EQ(out, R"({"path":"a","stamp":{"size":512,"created":{"secs_since_epoch":0,"nanos_since_epoch":0},)"
                 R"("modified":{"secs_since_epoch":101,"nanos_since_epoch":500000000}}})");
}

TEST(FileStampTest, RefusedStamps) {
  // An unknown key is an error inside a time, though the stamp around it skips one. When several
  // fields are missing, the first in declaration order is named: `size` for an empty stamp,
  // `secs_since_epoch` for an empty time. Nanoseconds must fit 32 bits before any carry, so
  // 4294967296, which is 2^32, is refused as a value, while 1000000000 gets as far as the carry.
  test::expect_refused_texts(
      {
          {"not a record", "1", "invalid type: integer, expected struct FileStamp"},
          {"no created", R"({"size":1,"modified":[0,0]})", "missing field `created`"},
          {"nothing", "{}", "missing field `size`"},
          {"short", "[1,[0,0]]", "invalid length 2, expected struct FileStamp with 3 elements"},
          {"long", "[1,[0,0],[0,0],1]", "trailing characters"},
          {"third time key", R"([1,{"secs_since_epoch":0,"nanos_since_epoch":0,"x":1},[0,0]])",
           "unknown field, expected `secs_since_epoch` or `nanos_since_epoch`"},
          {"time without nanos", R"([1,{"secs_since_epoch":0},[0,0]])", "missing field `nanos_since_epoch`"},
          {"time without anything", R"([1,{},[0,0]])", "missing field `secs_since_epoch`"},
          {"time twice", R"([1,{"secs_since_epoch":0,"secs_since_epoch":0},[0,0]])",
           "duplicate field `secs_since_epoch`"},
          {"short time", "[1,[0],[0,0]]", "invalid length 1, expected struct EpochTime with 2 elements"},
          {"long time", "[1,[0,0,0],[0,0]]", "trailing characters"},
          {"carry overflow", "[1,[18446744073709551615,1000000000],[0,0]]", std::string(k_epoch_offset_overflow_text)},
          {"out of range", "[1,[18446744073709551615,0],[0,0]]", std::string(k_time_overflow_text)},
          {"nanos above u32", "[1,[0,4294967296],[0,0]]", "invalid value: integer, expected u32"},
      },
      [](const std::string& text) { return protocol::json::deserialize<FileStamp>(text); });
}

}  // namespace
}  // namespace veska::client_core::files
