/*
 * Checks how structs and enumerations are mapped to JSON through descriptions they provide
 * themselves. Every record type has a static json_record listing its fields in order, and that
 * order fixes the written order, the array positions and which missing field is named first. The
 * types at the top each combine a few options: required, optional or defaulted fields, open or
 * closed records, array form allowed or refused. The tables run them through two routes, straight
 * from text and from a collected value tree, whose error texts differ in places. The last tests
 * call the readers, the writer and the descriptions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "veska/protocol/json_record.hpp"

namespace veska::protocol::json {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace json_record_test {

// A closed record whose fields may all be left out.
struct Extras {
  std::vector<std::uint64_t> formats;
  std::optional<std::string> quote_excerpt;
  std::optional<std::uint32_t> quote_excerpt_start;
  std::optional<std::string> preview_url;
  static const RecordDesc& json_record();
};

const RecordDesc& Extras::json_record() {
  // A local static is built once, on the first call, and the returned reference stays valid for
  // the rest of the program. The other descriptions here follow the same pattern.
  static const RecordDesc desc("MessageExtras",
                               {
                                   defaulted("formats", &Extras::formats, WhenEmpty::Skip),
                                   defaulted("quote_excerpt", &Extras::quote_excerpt, WhenEmpty::Skip),
                                   defaulted("quote_excerpt_start", &Extras::quote_excerpt_start, WhenEmpty::Skip),
                                   defaulted("preview_url", &Extras::preview_url, WhenEmpty::Skip),
                               },
                               Openness::Closed);
  return desc;
}

// An open record with required fields first and defaults after them.
struct Queued {
  DmKey conversation;
  Uuid key;
  std::string content;
  std::optional<Uuid> reply;
  std::vector<Uuid> attachments;
  // The initializer is the default: when the key is absent the member keeps the value it was
  // constructed with, so a minimal record is written with link_preview true.
  bool link_preview = true;
  bool silent = false;
  Extras extras;
  bool rejected = false;
  static const RecordDesc& json_record();
};

const RecordDesc& Queued::json_record() {
  // Nine fields, and their order is a contract for the array form: content is the third element
  // and link_preview the sixth. Moving a line changes what existing arrays mean.
  static const RecordDesc desc("Queued", {
                                             required("conversation", &Queued::conversation),
                                             required("key", &Queued::key),
                                             required("content", &Queued::content),
                                             defaulted("reply", &Queued::reply),
                                             defaulted("attachments", &Queued::attachments),
                                             defaulted("link_preview", &Queued::link_preview),
                                             defaulted("silent", &Queued::silent),
                                             defaulted("extras", &Queued::extras),
                                             defaulted("rejected", &Queued::rejected),
                                         });
  return desc;
}

// A page with both cursors; optional fields are still required array elements.
struct Page {
  std::vector<std::uint32_t> items;
  std::optional<Position> next_before;
  std::optional<Uuid> next_after;
  static const RecordDesc& json_record();
};

const RecordDesc& Page::json_record() {
  // Optional differs from defaulted in array form. An object may leave next_after out and gets
  // null, but an array must spell out all three elements; defaulted elements may be cut from the
  // end.
  static const RecordDesc desc("Page", {
                                           required("items", &Page::items),
                                           optional(k_next_before_key, &Page::next_before),
                                           optional(k_next_after_key, &Page::next_after),
                                       });
  return desc;
}

// A defaulted field before a required one: the invalid-length count names the required one.
struct Gap {
  std::uint8_t a = 0;
  bool b = false;
  std::uint8_t c = 0;
  static const RecordDesc& json_record();
};

const RecordDesc& Gap::json_record() {
  // Closed means that an unknown key is an error, whereas the open records skip it.
  static const RecordDesc desc("Gap", {required("a", &Gap::a), defaulted("b", &Gap::b), required("c", &Gap::c)},
                               Openness::Closed);
  return desc;
}

struct Installation {
  Uuid id;
  std::optional<Uuid> parent;
  static const RecordDesc& json_record();
};

const RecordDesc& Installation::json_record() {
  // Accepting nil has to be asked for field by field. Without it a nil UUID is refused, as the
  // reply field of Queued shows.
  static const RecordDesc desc("Installation", {required("id", &Installation::id, NilUuid::Accepted),
                                                optional("parent", &Installation::parent, NilUuid::Accepted)});
  return desc;
}

// Defaults that are not empty: a value given replaces them.
struct Presets {
  std::vector<std::uint8_t> levels = {1, 2};
  std::map<std::string, bool> flags = {{"a", true}};
  static const RecordDesc& json_record();
};

const RecordDesc& Presets::json_record() {
  // A field that is read replaces its default as a whole and is not merged into it: levels given
  // as [3] ends up as [3], not [1,2,3].
  static const RecordDesc desc("Presets", {defaulted("levels", &Presets::levels), defaulted("flags", &Presets::flags)});
  return desc;
}

struct Single {
  std::string only;
  static const RecordDesc& json_record();
};

const RecordDesc& Single::json_record() {
  // With the array form refused, even `["x"]` is a type error, although it holds the right number
  // of elements.
  static const RecordDesc desc("Single", {required("only", &Single::only)}, Openness::Closed, ArrayForm::Refused);
  return desc;
}

enum class Hosting { Cloud, Community, Private };
const EnumDesc& json_enum(Tag<Hosting>) {
  // The names are matched to the enumerators by position only, so this list must keep the order of
  // Hosting: `private` is index 2. A new enumerator needs its name at the same place.
  static const EnumDesc desc("Hosting", {"cloud", "community", "private"});
  return desc;
}

struct Shapes {
  Hosting mode = Hosting::Cloud;
  std::pair<std::uint32_t, std::int64_t> size;
  // The braces zero the array. Without them the bytes would be indeterminate and the default
  // written for an absent key would not be [0,0,0,0].
  std::array<std::uint8_t, 4> rgba{};
  // Keys are parsed as UUIDs, so different spellings of one UUID fall on the same entry, and
  // output follows UUID order instead of input order.
  std::map<Uuid, std::string> names;
  std::map<std::string, bool> flags;
  std::optional<Hosting> fallback;
  static const RecordDesc& json_record();
};

const RecordDesc& Shapes::json_record() {
  // Only fallback is skipped when empty. The empty maps are still written as {}, and mode, size
  // and rgba always appear.
  static const RecordDesc desc("Shapes", {
                                             defaulted("mode", &Shapes::mode),
                                             defaulted("size", &Shapes::size),
                                             defaulted("rgba", &Shapes::rgba),
                                             defaulted("names", &Shapes::names),
                                             defaulted("flags", &Shapes::flags),
                                             defaulted("fallback", &Shapes::fallback, WhenEmpty::Skip),
                                         });
  return desc;
}

struct Case {
  std::string input;
  std::string outcome;
};

template <class T>
std::string outcome(std::string_view input) {
  auto value = deserialize<T>(input);
  if (!value) return value.error().text();
  return serialize(*value);
}

// Reads `input` through a collected tree, as tagged enumerations do.
template <class T>
std::string content_outcome(std::string_view input) {
  // Collecting the tree is a step of its own, and its failure gets a prefix so that a typo in a
  // test input is not mistaken for an error of the record reader.
  auto tree = deserialize<Value>(input);
  if (!tree) return "not JSON: " + tree.error().text();
  auto value = deserialize_content<T>(*tree, Location{3, 14});
  if (!value) return value.error().text();
  return serialize(*value);
}

// The route is a parameter: plain text reading by default, or content_outcome to send the same
// kind of table through a tree.
template <class T>
void expect_cases(const std::vector<Case>& cases, std::string (*read)(std::string_view) = &outcome<T>) {
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.outcome) << "input: " << c.input;
}

const std::string k_low = "0123abcd-4567-89ef-0123-456789abcdef";
const std::string k_high = "f0000000-0000-0000-0000-000000000001";
const std::string k_dm = k_low + ":" + k_high;
// Left without its closing brace so that a test can close it or add more keys. These strings are
// built from one another at start-up in the order they are written, so each must stay below the
// ones it uses.
const std::string k_minimal = R"({"conversation":")" + k_dm + R"(","key":")" + k_high + R"(","content":"hi")";
// Shows every default filled in: reply is written as null and the empty extras as {}.
const std::string k_minimal_written = k_minimal +
                                      R"(,"reply":null,"attachments":[],"link_preview":true,"silent":false,)"
                                      R"("extras":{},"rejected":false})";
// Ends after the comma that follows the key, with content still missing, so each case supplies the
// rest. It is 137 characters long, which is the base for the columns expected below.
const std::string k_prefix = R"({"conversation":")" + k_dm + R"(","key":")" + k_high + R"(",)";

TEST(RecordTest, ObjectForm) {
  // Columns can be recomputed from the prefix. For the repeated key, 137 characters plus 15 for
  // the content pair plus 5 for `"key"` give 157, its closing quote, so a duplicate is refused
  // before its value is looked at. A missing field is reported at the closing brace. In a skipped
  // value a lone surrogate or a huge number passes, but a broken escape or a bare minus does not.
  // Records nested in an object may use the array form.
  expect_cases<Queued>({
      {k_minimal + "}", k_minimal_written},
      {" " + k_minimal + "} \n", k_minimal_written},
      // Unknown keys are skipped, repeated ones too, whatever their value.
      {k_prefix + R"("x":{"a":[1,{"b":null}]},"x":2,"content":"hi"})", k_minimal_written},
      // A skipped value needs only be well-formed.
      {k_prefix + R"("x":"\ud800","y":["\udc00x"],"z":1e400,"content":"hi"})", k_minimal_written},
      {k_prefix + R"("x":"\ud8","content":"hi"})", "invalid escape at line 1 column 147"},
      {k_prefix + R"("x":-,"content":"hi"})", "invalid number at line 1 column 143"},
      // Keys differ by case: unknown.
      {k_prefix + R"("Content":"hi"})", "missing field `content` at line 1 column 152"},
      {k_prefix + R"("content":"hi","key":")" + k_high + "\"}", "duplicate field `key` at line 1 column 157"},
      {k_prefix + R"("content":"hi","key" :null})", "duplicate field `key` at line 1 column 158"},
      {k_prefix + R"("content":"hi","reply":null,"link_preview":false,"silent":true})",
       k_minimal + R"(,"reply":null,"attachments":[],"link_preview":false,"silent":true,"extras":{},"rejected":false})"},
      {k_prefix + R"("content":"hi","attachments":null})",
       "invalid type: null, expected a sequence at line 1 column 170"},
      {k_prefix + R"("content":"hi","attachments":["{)" + k_low + R"(}"]})",
       k_minimal + R"(,"reply":null,"attachments":[")" + k_low +
           R"("],"link_preview":true,"silent":false,"extras":{},"rejected":false})"},
      {k_prefix + R"("content":"hi","reply":"00000000-0000-0000-0000-000000000000"})",
       "invalid value: nil UUID, expected a non-nil UUID at line 1 column 198"},
      {k_prefix + R"("content":"hi","reply":"xyz"})",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 165"},
      {k_prefix + R"("content":"hi","reply":5})",
       "invalid type: integer, expected a formatted UUID string at line 1 column 161"},
      {k_prefix + R"("content":"hi","extras":{"bold":1}})",
       "unknown field, expected one of `formats`, `quote_excerpt`, `quote_excerpt_start`, `preview_url` at "
       "line 1 column 168"},
      {k_prefix + R"("content":"hi","extras":{"quote_excerpt_start":4294967296}})",
       "invalid value: integer, expected u32 at line 1 column 194"},
      {k_prefix + R"("content":"hi","extras":[[1,2],"q",7]})",
       k_minimal + R"(,"reply":null,"attachments":[],"link_preview":true,"silent":false,)"
                   R"("extras":{"formats":[1,2],"quote_excerpt":"q","quote_excerpt_start":7},"rejected":false})"},
      {R"({"conversation":")" + k_high + ":" + k_low + R"("})",
       "Некорректный идентификатор диалога at line 1 column 91"},
      {"{}", "missing field `conversation` at line 1 column 2"},
      {"5", "invalid type: integer, expected struct Queued at line 1 column 1"},
      {"\"q\"", "invalid type: string, expected struct Queued at line 1 column 3"},
      {"null", "invalid type: null, expected struct Queued at line 1 column 4"},
      {k_minimal + "} x", "trailing characters at line 1 column 154"},
      {k_minimal + "}{}", "trailing characters at line 1 column 153"},
  });
}

TEST(RecordTest, ErrorTextsNameTheKindAndThePlaceNeverTheValue) {
  // A malformed answer carrying a token: its error text goes into a log line.
  const std::string token = "tok_9f2Kq7Zx";
  // The token is placed as a value of the wrong type and as an unknown key. The key case matters
  // too: the message lists the allowed names but not the one received.
  const std::vector<Case> cases = {
      {k_prefix + R"("content":")" + token + R"(","extras":{"quote_excerpt_start":")" + token + "\"}}",
       "invalid type: string, expected u32 at line 1 column 208"},
      {k_prefix + R"("content":"hi","extras":{")" + token + R"(":1}})",
       "unknown field, expected one of `formats`, `quote_excerpt`, `quote_excerpt_start`, `preview_url` at "
       "line 1 column 176"},
      {k_prefix + R"("content":"hi","silent":")" + token + "\"}", "invalid type: string, expected a boolean at line 1 column 175"},
      {k_prefix + R"("content":"hi","link_preview":31337})", "invalid type: integer, expected a boolean at line 1 column 172"},
  };
  expect_cases<Queued>(cases);
  // The token has 12 characters, so the variant string ends at column 8 + 14 = 22. The tree route
  // below must hide it in the same way.
  const std::string mode = R"({"mode":")" + token + "\"}";
  EXPECT_EQ(outcome<Shapes>(mode), "unknown variant, expected one of `cloud`, `community`, `private` at line 1 column 22");
  EXPECT_EQ(content_outcome<Shapes>(mode), "unknown variant, expected one of `cloud`, `community`, `private` at line 3 column 14");
}

TEST(RecordTest, ArrayForm) {
  // An open array with the first two required elements and no closing bracket, 115 characters
  // long, so a bracket right after it is column 116.
  const std::string head = "[\"" + k_dm + "\",\"" + k_high + "\"";
  // After the three required elements an array may stop anywhere, and the remaining fields take
  // their defaults. A tenth element is met where the closing bracket should be, so the text reader
  // calls it trailing characters.
  expect_cases<Queued>({
      {head + ",\"hi\"]", k_minimal_written},
      {head + "]", "invalid length 2, expected struct Queued with 9 elements at line 1 column 116"},
      {head + ",\"hi\",null,[],false]",
       k_minimal + R"(,"reply":null,"attachments":[],"link_preview":false,"silent":false,"extras":{},"rejected":false})"},
      {head + ",\"hi\",null,[],true,false,{},false,true]", "trailing characters at line 1 column 150"},
      {head + ",\"hi\",null,[],true,false,{},false,]", "trailing comma at line 1 column 150"},
      {head + ",\"hi\",null,[],true,false,{},false", "EOF while parsing a list at line 1 column 148"},
  });
  // Two elements are too few because the missing one is optional, not defaulted. Positions travel
  // as strings, so the number 5 is a type error, and `007` is refused by the position's own rule.
  expect_cases<Page>({
      {R"({"items":[1,2],"next_before":"42","next_after":")" + k_low + "\"}",
       R"({"items":[1,2],"next_before":"42","next_after":")" + k_low + "\"}"},
      {R"({"items":[],"next_before":null})", R"({"items":[],"next_before":null,"next_after":null})"},
      {R"([[],null,null])", R"({"items":[],"next_before":null,"next_after":null})"},
      {R"([[],null])", "invalid length 2, expected struct Page with 3 elements at line 1 column 9"},
      {R"({"items":[],"next_before":5})", "invalid type: integer, expected a string at line 1 column 27"},
      {R"({"items":[],"next_before":"007"})", "Некорректная позиция в истории at line 1 column 31"},
      {R"({"items":[],"next_before":"-1"})", "Некорректная позиция в истории at line 1 column 30"},
      {R"({"items":[],"next_before":"9223372036854775807"})",
       R"({"items":[],"next_before":"9223372036854775807","next_after":null})"},
  });
  // The reported length is the index of the first required field that is missing, not the number
  // of elements given. For `[1]`, b at index 1 takes its default and c at index 2 is missing, so
  // the text says 2.
  expect_cases<Gap>({
      {"[1]", "invalid length 2, expected struct Gap with 3 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Gap with 3 elements at line 1 column 2"},
      {"[1,true,2]", R"({"a":1,"b":true,"c":2})"},
      {R"({"a":1,"c":2,"d":3})", "unknown field, expected one of `a`, `b`, `c` at line 1 column 16"},
  });
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // Accepting nil does not loosen parsing: a malformed UUID text still fails.
  expect_cases<Installation>({
      {R"({"id":")" + nil + R"(","parent":")" + nil + "\"}", R"({"id":")" + nil + R"(","parent":")" + nil + "\"}"},
      {R"({"id":")" + nil + R"(","parent":null})", R"({"id":")" + nil + R"(","parent":null})"},
      {R"({"id":"0"})", "UUID parsing failed: invalid length: expected length 32 for simple format, found 1 at line 1 column 9"},
  });
  // In `[[]]` the first element empties levels, while flags, cut off the end, keeps its initial
  // entry. An empty value that is given is therefore not the same as an absent one.
  expect_cases<Presets>({
      {"{}", R"({"levels":[1,2],"flags":{"a":true}})"},
      {R"({"levels":[3],"flags":{"b":false}})", R"({"levels":[3],"flags":{"b":false}})"},
      {R"([[]])", R"({"levels":[],"flags":{"a":true}})"},
  });
  expect_cases<Single>({
      {R"({"only":"x"})", R"({"only":"x"})"},
      {R"({"other":"x"})", "unknown field, expected `only` at line 1 column 8"},
      {R"(["x"])", "invalid type: sequence, expected struct Single at line 1 column 0"},
  });
}

TEST(RecordTest, UnknownValuesKeepTheDepthLimit) {
  const auto page_with = [](int depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"items":[]})";
  };
  // The enclosing object counts as one level, so 126 brackets reach the limit of 127 exactly. With
  // one more, the failing bracket is at 5 + 127 = column 132. Skipping a value must count depth
  // just as reading it does.
  EXPECT_EQ(outcome<Page>(page_with(126)), R"({"items":[],"next_before":null,"next_after":null})");
  EXPECT_EQ(outcome<Page>(page_with(127)), "recursion limit exceeded at line 1 column 132");
}

TEST(RecordTest, EnumerationsTuplesAndMaps) {
  const std::string upper = "0123ABCD-4567-89EF-0123-456789ABCDEF";
  // A variant is either its name or an object with that single key and a null value; this reader
  // answers `expected value` for other kinds. In the names case two spellings of one UUID meet and
  // the later value `c` replaces `b`; the output then starts with the lower UUID although the
  // higher came first. Repeated flags keep the last value as well, unlike repeated record fields,
  // which are errors.
  expect_cases<Shapes>({
      {"{}", R"({"mode":"cloud","size":[0,0],"rgba":[0,0,0,0],"names":{},"flags":{}})"},
      {R"({"mode":"private","size":[1,-2],"rgba":[1,2,3,255],"fallback":{"community":null}})",
       R"({"mode":"private","size":[1,-2],"rgba":[1,2,3,255],"names":{},"flags":{},"fallback":"community"})"},
      {R"({"mode":"Cloud"})",
       "unknown variant, expected one of `cloud`, `community`, `private` at line 1 column 15"},
      {R"({"mode":5})", "expected value at line 1 column 9"},
      {R"({"mode":null})", "expected value at line 1 column 9"},
      {R"({"mode":true})", "expected value at line 1 column 9"},
      {R"({"mode":[1]})", "expected value at line 1 column 9"},
      {R"({"mode":{}})", "expected value at line 1 column 10"},
      {R"({"mode":{"cloud":1}})", "invalid type: integer, expected unit at line 1 column 18"},
      {R"({"mode":{"cloud":null,"x":null}})", "expected value at line 1 column 21"},
      {R"({"mode":{1:null}})", "invalid type: integer, expected variant identifier at line 1 column 10"},
      {R"({"size":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {R"({"size":[1,2,3]})", "trailing characters at line 1 column 14"},
      {R"({"size":5})", "invalid type: integer, expected a tuple of size 2 at line 1 column 9"},
      {R"({"rgba":[1,2,3]})", "invalid length 3, expected an array of length 4 at line 1 column 15"},
      {R"({"rgba":[1,2,3,256]})", "invalid value: integer, expected u8 at line 1 column 18"},
      {R"({"names":{"{)" + k_high + R"(}":"a","urn:uuid:)" + upper + R"(":"b",")" + k_low + R"(":"c"}})",
       R"({"mode":"cloud","size":[0,0],"rgba":[0,0,0,0],"names":{")" + k_low + R"(":"c",")" + k_high +
           R"(":"a"},"flags":{}})"},
      {R"({"names":{"x":"a"}})",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 13"},
      {R"({"names":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"flags":{"b":true,"a":false,"b":false}})",
       R"({"mode":"cloud","size":[0,0],"rgba":[0,0,0,0],"names":{},"flags":{"a":false,"b":false}})"},
  });
}

TEST(RecordTest, CollectedValues) {
  const std::string head = "[\"" + k_dm + "\",\"" + k_high + "\"";
  // The tree already knows how many elements a list has, so ten elements are reported as a length
  // here, where the text reader stops at the tenth with trailing characters. Duplicate fields can
  // still be caught because the tree keeps repeated keys.
  expect_cases<Queued>(
      {
          {k_minimal + "}", k_minimal_written},
          {head + ",\"hi\"]", k_minimal_written},
          {head + "]", "invalid length 2, expected struct Queued with 9 elements at line 3 column 14"},
          {head + ",\"hi\",null,[],true,false,{},false,true]",
           "invalid length 10, expected 9 elements in sequence at line 3 column 14"},
          {k_prefix + R"("content":"hi","extras":[[],null,null,null,null]})",
           "invalid length 5, expected 4 elements in sequence at line 3 column 14"},
          {k_prefix + R"("content":"hi","content":"hi"})", "duplicate field `content` at line 3 column 14"},
          {k_prefix + R"("content":"hi","silent":null})",
           "invalid type: null, expected a boolean at line 3 column 14"},
          {"[]", "invalid length 0, expected struct Queued with 9 elements at line 3 column 14"},
          {"true", "invalid type: boolean, expected struct Queued at line 3 column 14"},
      },
      &content_outcome<Queued>);
  // The list is also too long, but the refusal of the array form comes first.
  expect_cases<Single>({{R"(["x","y"])", "invalid type: sequence, expected struct Single at line 3 column 14"}},
                       &content_outcome<Single>);
  expect_cases<Gap>({{R"([1,true,2,3])", "invalid length 4, expected 3 elements in sequence at line 3 column 14"}},
                    &content_outcome<Gap>);
  // With a tree the kind of a wrong variant is known, so the message names it instead of `expected
  // value`. An empty object counts as the null after a variant name, an empty list does not. A map
  // with no key or with two keys is refused as a whole.
  expect_cases<Shapes>(
      {
          {R"({"mode":"community","fallback":{"private":{}}})",
           R"({"mode":"community","size":[0,0],"rgba":[0,0,0,0],"names":{},"flags":{},"fallback":"private"})"},
          {R"({"mode":{"cloud":null}})", R"({"mode":"cloud","size":[0,0],"rgba":[0,0,0,0],"names":{},"flags":{}})"},
          {R"({"mode":5})", "invalid type: integer, expected string or map at line 3 column 14"},
          {R"({"mode":null})", "invalid type: null, expected string or map at line 3 column 14"},
          {R"({"mode":{}})", "invalid value: map, expected map with a single key at line 3 column 14"},
          {R"({"mode":{"cloud":null,"private":null}})",
           "invalid value: map, expected map with a single key at line 3 column 14"},
          {R"({"mode":{"cloud":[]}})", "invalid type: sequence, expected unit at line 3 column 14"},
          {R"({"mode":"x"})", "unknown variant, expected one of `cloud`, `community`, `private` at line 3 column 14"},
          {R"({"size":[1,2,3]})", "invalid length 3, expected 2 elements in sequence at line 3 column 14"},
      },
      &content_outcome<Shapes>);
}

TEST(RecordTest, EntryPointsForHandWrittenReaders) {
  // A hand-written reader drives the same reader and field readers.
  const std::string text = R"({"at":"12","key":")" + k_dm + R"(","skip":[1],"maybe":null})";
  TextReader reader(text);
  std::optional<Position> at;
  // Starts out filled so that the null in the input has to clear it; an empty start would pass
  // even if the reader did nothing.
  std::optional<Position> maybe = Position();
  DmKey key;
  Kind kind;
  // The order of the conditions matters: kind has no value until peek succeeds, and begin_object
  // is only called once an object is known to be next.
  ASSERT_TRUE(reader.peek(kind) && kind == Kind::Object && reader.begin_object());
  // Each round takes a key, then the colon, then exactly one value. The loop leaves when next_key
  // reports that no more keys follow.
  for (;;) {
    bool more = false;
    std::string_view name;
    ASSERT_TRUE(reader.next_key(more, name));
    if (!more) break;
    ASSERT_TRUE(reader.colon());
    if (name == "at") {
      ASSERT_TRUE(Position::deserialize_option(reader, at));
    } else if (name == "key") {
      ASSERT_TRUE(DmKey::deserialize(reader, key));
    } else if (name == "maybe") {
      // The free function is used on the same optional type that the member function read above,
      // so both ways in are covered.
      ASSERT_TRUE(deserialize_option(reader, maybe));
    } else {
      // An unknown value must still be consumed, or the next call to next_key would meet it in
      // place of a comma or the closing brace.
      ASSERT_TRUE(reader.skip_value());
    }
  }
  ASSERT_TRUE(reader.finish());
  EXPECT_EQ(at->value(), 12);
  EXPECT_FALSE(maybe.has_value());
  EXPECT_EQ(key.to_string(), k_dm);

  std::string out;
  Writer writer(out);
  writer.begin_object();
  // The type's own functions and the free one write into the same open object, and the commas
  // between fields come out right whichever is called.
  DmKey::serialize_field(writer, "conversation", key);
  Position::serialize_field(writer, "position", *at);
  // An empty optional is written as null here; leaving a field out is a choice made in a record
  // description.
  serialize_field(writer, k_next_before_key, std::optional<Position>{});
  serialize_field(writer, "items", std::vector<std::int32_t>{1, -2});
  writer.end_object();
  EXPECT_EQ(out, R"({"conversation":")" + k_dm + R"(","position":"12","next_before":null,"items":[1,-2]})");
}

TEST(RecordTest, VariantTags) {
  const auto& hosting = json_enum(Tag<Hosting>{});
  // The index is used only when take_variant_tag succeeds; otherwise the reader holds the error.
  const auto text_tag = [&](std::string_view input) -> std::string {
    TextReader reader(input);
    std::size_t index = 0;
    if (!reader.take_variant_tag(hosting, index)) return reader.error().text();
    return std::to_string(index);
  };
  // Same check on a collected tree, with a place passed in that shows up in the errors.
  const auto collected_tag = [&](std::string_view input) -> std::string {
    auto tree = deserialize<Value>(input);
    ValueReader reader(*tree, Location{1, 9});
    std::size_t index = 0;
    if (!reader.take_variant_tag(hosting, index)) return reader.error().text();
    return std::to_string(index);
  };
  EXPECT_EQ(text_tag("\"private\""), "2");
  EXPECT_EQ(text_tag("1"), "invalid type: integer, expected variant identifier at line 1 column 1");
  EXPECT_EQ(text_tag("\"x\""),
            "unknown variant, expected one of `cloud`, `community`, `private` at line 1 column 3");
  EXPECT_EQ(collected_tag("\"community\""), "1");
  // Only the tree route takes a number as a variant index, and only from 0 to 2. A number past the
  // end is an invalid value, while a negative one is an invalid type. The text route above refuses
  // `1` outright.
  EXPECT_EQ(collected_tag("0"), "0");
  EXPECT_EQ(collected_tag("3"), "invalid value: integer, expected variant index 0 <= i < 3 at line 1 column 9");
  EXPECT_EQ(collected_tag("-1"), "invalid type: integer, expected variant identifier at line 1 column 9");
  EXPECT_EQ(collected_tag("null"), "invalid type: null, expected variant identifier at line 1 column 9");
}

TEST(RecordTest, DescriptionsNameTheirKeys) {
  // Indexes start at 0 and follow the order of the description. Names match by exact case, and an
  // unknown one gives no index rather than an error.
  EXPECT_EQ(Gap::json_record().field_from_str("c"), 2u);
  EXPECT_EQ(Gap::json_record().field_from_str("C"), std::nullopt);
  EXPECT_EQ(json_enum(Tag<Hosting>{}).variant_from_str("private"), 2u);
  // The wording depends on the count: two names are joined with `or`, while the closed record
  // errors above show a single bare name and `one of` for three or more.
  EXPECT_EQ(list_names({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(Single::json_record().expected_elements(), "struct Single with 1 element");
}

}  // namespace json_record_test
}  // namespace
}  // namespace veska::protocol::json
