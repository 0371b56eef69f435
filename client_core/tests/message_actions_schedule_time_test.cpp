/*
 * Checks the JSON form of a scheduled sending time, which is either a fixed moment in milliseconds
 * or the point when someone comes online. The `kind` tag selects the form and decides whether
 * `at_ms` is needed. Both object and array inputs are read, the written form is compared exactly,
 * and a table lists refused texts with their messages.
 */
#include "veska/client_core/message_actions/schedule_time.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using test::read_ok;

// Gives the reader the plain function shape that the refusal helper takes as its last argument.
std::expected<message_actions::ScheduleTime, protocol::json::ReadError> read(const std::string& text) {
  return message_actions::ScheduleTime::deserialize(text);
}

TEST(ScheduleTimeTest, ReadsBothFormsWithTheTagAnywhere) {
  struct Case {
    const char* json;
    message_actions::ScheduleTime expected;
  };
  // The tag may follow the time, so `at_ms` cannot be judged until `kind` is known: the text "x"
  // is accepted for `when_online`, though the same type is refused for `at`. In an array the tag
  // has to come first.
  for (const auto& c : {
           Case{R"({"kind":"at","at_ms":5})", message_actions::ScheduleTime::at(5)},
           Case{R"({"at_ms":5,"kind":"at"})", message_actions::ScheduleTime::at(5)},
           Case{R"({"kind":"at","at_ms":5,"note":1})", message_actions::ScheduleTime::at(5)},
           Case{R"({"kind":"at","at_ms":-9223372036854775808})", message_actions::ScheduleTime::at(INT64_MIN)},
           Case{R"({"kind":"when_online","at_ms":5})", message_actions::ScheduleTime::when_online()},
           Case{R"({"at_ms":"x","kind":"when_online"})", message_actions::ScheduleTime::when_online()},
           Case{R"(["at",7])", message_actions::ScheduleTime::at(7)},
           Case{R"(["when_online"])", message_actions::ScheduleTime::when_online()},
       }) {
    EXPECT_EQ(read_ok<message_actions::ScheduleTime>(c.json), c.expected) << c.json;
  }
}

TEST(ScheduleTimeTest, WritesTheWhenMemberKindFirst) {
  std::string out;
  protocol::json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.unsigned_integer(1);
  // Writes the `when` key together with its value, so it must be called inside an open object. The
  // member before it shows that the separating comma comes out right.
  message_actions::ScheduleTime::serialize_field(writer, message_actions::ScheduleTime::at(-3));
  writer.end_object();
  EXPECT_EQ(out, R"({"id":1,"when":{"kind":"at","at_ms":-3}})");
  // Serialized alone there is no `when` key, and this form writes no `at_ms` at all.
  EXPECT_EQ(protocol::json::serialize(message_actions::ScheduleTime::when_online()), R"({"kind":"when_online"})");
  // Whatever is written must read back equal, including a time before the epoch and the largest
  // i64.
  for (const auto& time : {message_actions::ScheduleTime::at(-3), message_actions::ScheduleTime::at(INT64_MAX), message_actions::ScheduleTime::when_online()}) {
    EXPECT_EQ(read_ok<message_actions::ScheduleTime>(protocol::json::serialize(time)), time);
  }
}

TEST(ScheduleTimeTest, RefusedValues) {
  // Array lengths in these messages do not count the tag: `["at"]` has length 0 and `["at",7,8]`
  // has length 2. An empty array has no tag at all, so it fails as a missing `kind`. A time of 1.0
  // is refused despite its whole value, because the number is written as floating point.
  test::expect_refused_texts(
      {
          {"bare string", R"("when_online")", "invalid type: string, expected internally tagged enum ScheduleTime"},
          {"number", "1", "invalid type: integer, expected internally tagged enum ScheduleTime"},
          {"at without time", R"({"kind":"at"})", "missing field `at_ms`"},
          {"without kind", R"({"at_ms":5})", "missing field `kind`"},
          {"kind twice", R"({"kind":"at","kind":"at","at_ms":1})", "duplicate field `kind`"},
          {"time twice", R"({"kind":"at","at_ms":1,"at_ms":2})", "duplicate field `at_ms`"},
          {"fraction", R"({"kind":"at","at_ms":1.0})", "invalid type: floating point, expected i64"},
          {"text time", R"({"kind":"at","at_ms":"1"})", "invalid type: string, expected i64"},
          {"beyond i64", R"({"kind":"at","at_ms":9223372036854775808})",
           "invalid value: integer, expected i64"},
          {"unknown kind", R"({"kind":"later"})", "unknown variant, expected `at` or `when_online`"},
          {"object tag", R"({"kind":{"at":null},"at_ms":1})", "invalid type: map, expected variant identifier"},
          {"numeric tag", R"({"kind":0,"at_ms":1})", "invalid type: integer, expected variant identifier"},
          {"short array", R"(["at"])", "invalid length 0, expected struct variant ScheduleTime::At with 1 element"},
          {"long at array", R"(["at",7,8])", "invalid length 2, expected 1 element in sequence"},
          {"long when_online array", R"(["when_online",1])", "invalid length 1, expected 0 elements in sequence"},
          {"empty array", "[]", "missing field `kind`"},
          {"numeric array tag", "[0,1]", "invalid type: integer, expected variant identifier"},
      },
      read);
}

}  // namespace
}  // namespace veska::client_core
