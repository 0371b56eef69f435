/*
 * Pins down the JSON reader and writer through tables of input and expected outcome. Each input is
 * read as a chosen type and written back compactly, and a failure yields its full error text with
 * line and column instead, so one string comparison covers both results. The tables go from
 * syntax, numbers and strings in a generic value tree to typed integers, floats, texts and
 * booleans. The last tests look at the tree, the writer and the error type directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "veska/protocol/json.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::protocol::json {
namespace {

// Success and failure share one field, so a table can mix both, and an input that unexpectedly
// parses shows up as a text mismatch.
struct Case {
  std::string input;
  std::string outcome;  // the value written back, or the full error text
};

// Reads `input` as T and answers the compact text written back, or the error text.
template <class T>
std::string outcome(std::string_view input) {
  auto value = deserialize<T>(input);
  if (!value) return value.error().text();
  return serialize(*value);
}

// T cannot be deduced from the cases and has to be named by the caller. EXPECT is used so that one
// wrong row does not hide the rows after it.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<T>(c.input), c.outcome) << "input: " << c.input;
  }
}

// Columns start at 1 on each line, and an error at the end of input gives the number of characters
// read, hence column 0 for empty input. In `[1,2,]` the trailing comma is reported at the bracket,
// column 6, since only the bracket shows that no element follows. Repeated keys are kept in a
// generic value.
TEST(JsonReaderTest, Syntax) {
  expect_cases<Value>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {" [1, {\"a\" : [true,false,null]} ,\"x\"] \r\n\t", "[1,{\"a\":[true,false,null]},\"x\"]"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"truex", "trailing characters at line 1 column 5"},
      {"@", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
  });
}

// A number that fits neither a signed nor an unsigned 64-bit integer becomes a double, so
// 18446744073709551616 comes back as 1.8446744073709552e19. Minus zero also becomes a double,
// because an integer would lose its sign. Too small a magnitude rounds to 0.0, but too large a one
// is an error. Input that stops where a digit is due is an end-of-input error; a wrong character
// there is an invalid number.
TEST(JsonReaderTest, Numbers) {
  expect_cases<Value>({
      {"0", "0"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.5", "1.5"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"1e400", "number out of range at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
  });
}

TEST(JsonReaderTest, StringsEscapesAndUtf8) {
  expect_cases<Value>({
      {R"("plain")", R"("plain")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u0416\ud83d\ude00")", "\"é\u0416😀\""},
      {R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")"},
      {"\"Привет, мир\"", "\"Привет, мир\""},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xd0\"", "invalid unicode code point at line 1 column 2"},
      {"{\"k\xff\":1}", "invalid unicode code point at line 1 column 4"},
  });
}

// The 128th open bracket is refused as soon as it is met. The input of 100000 brackets therefore
// fails at column 128 and not with an end-of-input error, which shows that nesting depth, and so
// stack use, stays bounded.
TEST(JsonReaderTest, DepthLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(outcome<Value>(nested(127)), nested(127));
  EXPECT_EQ(outcome<Value>(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome<Value>(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// An integer outside the target range is an invalid value, while anything read as a float is an
// invalid type, even 1.0 or 1e2 which equal whole numbers. Scalars are reported after they have
// been read, but a list or object before it is entered: ` []` gives column 1, the space alone.
TEST(JsonReaderTest, IntegerWidths) {
  expect_cases<std::uint8_t>({
      {"0", "0"},
      {"255", "255"},
      {"256", "invalid value: integer, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer, expected u8 at line 1 column 2"},
      {"-0", "invalid type: floating point, expected u8 at line 1 column 2"},
      {"1.0", "invalid type: floating point, expected u8 at line 1 column 3"},
      {"1e2", "invalid type: floating point, expected u8 at line 1 column 3"},
      {"\"5\"", "invalid type: string, expected u8 at line 1 column 3"},
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"true", "invalid type: boolean, expected u8 at line 1 column 4"},
      {" []", "invalid type: sequence, expected u8 at line 1 column 1"},
      {"{}", "invalid type: map, expected u8 at line 1 column 0"},
  });
  expect_cases<std::uint16_t>({{"65535", "65535"}, {"65536", "invalid value: integer, expected u16 at line 1 column 5"}});
  expect_cases<std::uint32_t>({{"4294967295", "4294967295"},
                               {"4294967296", "invalid value: integer, expected u32 at line 1 column 10"}});
  // One above the u64 maximum has already become a float, so the message is about the type and not
  // the range.
  expect_cases<std::uint64_t>({
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616",
       "invalid type: floating point, expected u64 at line 1 column 20"},
  });
  expect_cases<std::int32_t>({
      {"-2147483648", "-2147483648"},
      {"2147483648", "invalid value: integer, expected i32 at line 1 column 10"},
      {"-2147483649", "invalid value: integer, expected i32 at line 1 column 11"},
  });
  // The two sides differ: 9223372036854775808 still fits an unsigned integer and is out of range
  // for i64, while -9223372036854775809 fits no integer and arrives as a float.
  expect_cases<std::int64_t>({
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "invalid value: integer, expected i64 at line 1 column 19"},
      {"-9223372036854775809",
       "invalid type: floating point, expected i64 at line 1 column 20"},
  });
  expect_cases<double>({{"1", "1.0"}, {"-2", "-2.0"}, {"0.25", "0.25"},
                        {"\"1\"", "invalid type: string, expected f64 at line 1 column 3"}});
}

TEST(JsonReaderTest, FloatTextAlwaysShowsAFloat) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},       {1.5, "1.5"},           {-2.5, "-2.5"},        {0.1, "0.1"},
      {0.0, "0.0"},       {-0.0, "-0.0"},         {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e20, "1e20"},         {18446744073709551616.0, "1.8446744073709552e19"},
      {0.0001, "0.0001"}, {0.00001, "0.00001"},   {0.000001, "1e-6"},    {123456.789, "123456.789"},
      {5e-324, "5e-324"}, {1.2345e-7, "1.2345e-7"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

TEST(JsonReaderTest, TextsAndBooleans) {
  expect_cases<std::string>({
      {"\"a\"", "\"a\""},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"5", "invalid type: integer, expected a string at line 1 column 1"},
      {"\"a\\\"b\\n\" ", "\"a\\\"b\\n\""},
  });
  expect_cases<bool>({
      {"true", "true"},
      {"false", "false"},
      {"1", "invalid type: integer, expected a boolean at line 1 column 1"},
      {"\"true\"", "invalid type: string, expected a boolean at line 1 column 6"},
  });
}

TEST(JsonReaderTest, CollectedValueKeepsOrderAndDuplicates) {
  auto value = deserialize<Value>(R"({"b":1,"a":[2,"x"],"b":null})");
  ASSERT_TRUE(value.has_value());
  // Must stop the test on failure, since the next lines index into members. Three entries for two
  // distinct keys means the repeated `b` was not merged.
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].first, "b");
  EXPECT_EQ(value->members[2].second.kind, Kind::Null);
  EXPECT_EQ(value->members[1].second.elements[1].string, "x");
}

TEST(JsonWriterTest, EscapesOnlyWhatMustBeEscaped) {
  std::string out;
  // The NUL is appended separately because a string built from a literal ends at the first NUL.
  // Byte 0x7f, the slash and the non-ASCII letter go out unchanged.
  append_quoted(out, std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f / é ") + std::string(1, '\0'));
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f / é \\u0000\"");

  std::string text;
  // The writer puts in commas and colons by itself; the caller only keeps begin and end calls
  // paired and gives a key before each value in an object.
  Writer writer(text);
  writer.begin_object();
  writer.key("a");
  writer.begin_array();
  writer.signed_integer(-1);
  writer.unsigned_integer(18446744073709551615u);
  writer.floating(2.0);
  writer.null();
  writer.end_array();
  writer.key("b");
  writer.boolean(true);
  writer.end_object();
  EXPECT_EQ(text, R"({"a":[-1,18446744073709551615,2.0,null],"b":true})");
}

}  // namespace
}  // namespace veska::protocol::json

namespace {

TEST(JsonReadError, ComparesMessageAndPlace) {
  using veska::protocol::json::Location;
  using veska::protocol::json::ReadError;
  const ReadError a{"trailing comma", Location{1, 4}};
  // The outer parentheses are needed: without them the macro would split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(a, (ReadError{"trailing comma", Location{1, 4}}));
  EXPECT_NE(a, (ReadError{"trailing comma", Location{1, 5}}));
  EXPECT_NE(a, (ReadError{"expected value", Location{1, 4}}));
}

}  // namespace
