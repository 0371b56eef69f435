/*
 * Covers attachment records and two smaller ones, preview media and attribution, then the rules of
 * is_valid. Reading and checking are separate steps: the reader enforces types, integer ranges and
 * required keys, while is_valid judges limits and combinations of fields in a finished record.
 * That is why the reading tests can use a size of -1 and a two-letter hash. The minimal record
 * exists twice, as JSON and as a value, and the two must be changed together.
 */
#include "veska/client_core/dm/attachment.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using namespace veska::client_core::test;

constexpr std::string_view k_required =
    R"("id":"$A","name":"a.png","size":-1,"media_type":"image/png","sha256":"ab","thumbnail":true)";

// Puts braces around the required members and appends further ones. The comma is added only when
// there is something to append, since a trailing comma is not valid JSON.
std::string attachment(std::string_view more = {}) {
  return "{" + std::string(k_required) + (more.empty() ? "" : ",") + std::string(more) + "}";
}

// The value that k_required must read as. Fields not set here keep what a default-constructed
// Attachment gives them, so comparing with it also checks those defaults.
dm::Attachment minimal_attachment() {
  dm::Attachment expected;
  expected.id = uuid(k_a);
  expected.name = "a.png";
  expected.size = -1;
  expected.media_type = "image/png";
  expected.sha256 = "ab";
  expected.thumbnail = true;
  return expected;
}

// Three spellings give the same record: optional keys absent, optional keys null, and an array cut
// off after the six required slots. The unknown key x is skipped.
TEST(AttachmentTest, RequiredKeysOnlyLeaveTheOptionalOnesNone) {
  EXPECT_EQ(read_ok<dm::Attachment>(attachment()), minimal_attachment());
  EXPECT_EQ(read_ok<dm::Attachment>(attachment(
                R"("inline_image":null,"waveform":null,"kind":null,"width":null,"height":null,"display_side":null,"x":[])")),
            minimal_attachment());
  EXPECT_EQ(read_ok<dm::Attachment>(R"(["$A","a.png",-1,"image/png","ab",true])"), minimal_attachment());
}

TEST(AttachmentTest, EveryFieldAtItsLimits) {
  dm::Attachment expected = minimal_attachment();
  // The upper ends of i64 (2^63 - 1) and, for the height, of u32 (2^32 - 1); the waveform samples
  // span the u8 range 0 to 255. A width of 0 is read like any other number.
  expected.size = 9223372036854775807;
  expected.inline_image = false;
  expected.waveform = std::vector<std::uint8_t>{0, 255};
  expected.kind = dm::AttachmentKind::Gif;
  expected.width = 0;
  expected.height = 4294967295u;
  expected.display_side = 7;
  EXPECT_EQ(read_ok<dm::Attachment>(R"({"size":9223372036854775807,"id":"$A","name":"a.png","media_type":"image/png",)"
                                R"("sha256":"ab","thumbnail":true,"inline_image":false,"waveform":[0,255],)"
                                R"("kind":{"gif":null},"width":0,"height":4294967295,"display_side":7})"),
            expected);
  // An empty waveform is present, not none.
  EXPECT_EQ(read_ok<dm::Attachment>(attachment(R"("waveform":[])")).waveform, std::vector<std::uint8_t>{});
  EXPECT_EQ(read_ok<dm::Attachment>(attachment(R"("kind":"voice")")).kind, dm::AttachmentKind::Voice);
}

class AttachmentRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(AttachmentRefusalTest, FailsWithTheExactMessage) { expect_refused<dm::Attachment>(GetParam()); }

// A whole number outside the range gives "invalid value", while a fraction gives "invalid type".
// Samples are checked one by one, so 256 is reported at its own end, column 18. Variant names are
// case-sensitive, which rules out GIF. Five array values leave the sixth slot, the required
// thumbnail flag, empty; the reported length is therefore 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentRefusalTest,
    ::testing::Values(
        Refusal{"not_a_record", "null", "invalid type: null, expected struct Attachment", 4},
        Refusal{"empty_object", "{}", "missing field `id`", 2},
        Refusal{"no_thumbnail", R"({"id":"$A","name":"","size":0,"media_type":"","sha256":""})",
                "missing field `thumbnail`", 92},
        Refusal{"size_above_i64", R"({"size":9223372036854775808})",
                "invalid value: integer, expected i64", 27},
        Refusal{"fractional_size", R"({"size":1.5})", "invalid type: floating point, expected i64", 11},
        Refusal{"sample_256", R"({"waveform":[0,256]})", "invalid value: integer, expected u8", 18},
        Refusal{"sample_negative", R"({"waveform":[-1]})", "invalid value: integer, expected u8", 15},
        Refusal{"width_negative", R"({"width":-1})", "invalid value: integer, expected u32", 11},
        Refusal{"height_above_u32", R"({"height":4294967296})", "invalid value: integer, expected u32",
                20},
        Refusal{"kind_upper_case", R"({"kind":"GIF"})",
                "unknown variant, expected one of `file`, `image`, `video`, `audio`, `voice`, `gif`", 13},
        Refusal{"array_of_five", R"(["$A","a",1,"t","s"])",
                "invalid length 5, expected struct Attachment with 12 elements", 54}));

// The result holds an optional: null is a success without a value, not an error. The voice flag
// may be absent and is then false, but an explicit null for it is refused below.
TEST(PreviewMediaTest, VoiceDefaultsAndNullIsNone) {
  EXPECT_EQ(dm::PreviewMedia::deserialize(R"({"image":true,"file":false})").value(),
            (dm::PreviewMedia{.image = true, .file = false, .voice = false}));
  EXPECT_EQ(dm::PreviewMedia::deserialize("[false,true]").value(),
            (dm::PreviewMedia{.image = false, .file = true, .voice = false}));
  EXPECT_EQ(dm::PreviewMedia::deserialize("null").value(), std::nullopt);
}

class PreviewMediaRefusalTest : public ::testing::TestWithParam<Refusal> {};
TEST_P(PreviewMediaRefusalTest, FailsWithTheExactMessage) { expect_refused<dm::PreviewMedia>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewMediaRefusalTest,
    ::testing::Values(Refusal{"no_file", R"({"image":true})", "missing field `file`", 14},
                      Refusal{"short_array", "[true]", "invalid length 1, expected struct PreviewMedia with 3 elements", 6},
                      Refusal{"null_voice", R"({"image":true,"file":true,"voice":null})",
                              "invalid type: null, expected a boolean", 38}));

TEST(AttributionTest, ReadsAllFourOrNone) {
  EXPECT_EQ(dm::Attribution::deserialize(R"({"title":"t","author":"a","source_url":"s","license_url":"l","x":1})").value(),
            (dm::Attribution{"t", "a", "s", "l"}));
  EXPECT_EQ(dm::Attribution::deserialize("null").value(), std::nullopt);
  const auto missing = dm::Attribution::deserialize(R"({"title":"t","author":"a","source_url":"s"})");
  ASSERT_FALSE(missing.has_value());
  // The text() form appends the line and column to the message, so they are part of the compared
  // string. The three members with the opening brace take 42 characters and the closing brace is
  // column 43.
  EXPECT_EQ(missing.error().text(), "missing field `license_url` at line 1 column 43");
  const auto short_array = dm::Attribution::deserialize(R"(["t","a","s"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().text(), "invalid length 3, expected struct Attribution with 4 elements at line 1 column 13");
}

// Some rules join two fields. A waveform of 48 samples passes with the voice media type and fails
// with audio/ogg, and 47 samples fail even with the right type. An inline_image of true needs a
// thumbnail, while false does not.
TEST(AttachmentChecks, Rules) {
  // Starts from a record that passes, so a case that fails does so because of its own change. The
  // hash made of capital A shows that upper-case hex digits are accepted.
  const auto base = [] {
    dm::Attachment a;
    a.name = "file.txt";
    a.size = 10;
    a.media_type = "text/plain";
    a.sha256 = std::string(64, 'A');
    return a;
  };
  // A size of 1073741824 (2^30) passes and one more fails. The name limit counts bytes: 120
  // two-byte letters make 240 and pass, while 239 + 2 = 241 fail although they are 240 characters.
  // U+00A0 is allowed but the control character U+0085 is not; those literals are split so that
  // the b is not taken as another hex digit of the escape. The hash ending in g keeps its 64
  // characters, so it fails on the digit and not on the length.
  const struct {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(dm::Attachment&);
    bool valid;
  } cases[] = {
      {[](dm::Attachment&) {}, true},
      {[](dm::Attachment& a) { a.size = 1073741824; }, true},
      {[](dm::Attachment& a) { a.size = 1073741825; }, false},
      {[](dm::Attachment& a) { a.name.clear(); for (int i = 0; i < 120; ++i) a.name += "ж"; }, true},
      {[](dm::Attachment& a) { a.name = std::string(239, 'x') + "ж"; }, false},
      {[](dm::Attachment& a) { a.name = "..."; }, true},
      {[](dm::Attachment& a) { a.name = ".."; }, false},
      {[](dm::Attachment& a) { a.name = "a\xC2\xA0" "b"; }, true},
      {[](dm::Attachment& a) { a.name = "a\xC2\x85" "b"; }, false},
      {[](dm::Attachment& a) { a.name = "a/b"; }, false},
      {[](dm::Attachment& a) { a.sha256 = std::string(63, 'a') + "g"; }, false},
      {[](dm::Attachment& a) { a.waveform = std::vector<std::uint8_t>(48); a.media_type = "audio/vnd.veska.voice"; }, true},
      {[](dm::Attachment& a) { a.waveform = std::vector<std::uint8_t>(48); a.media_type = "audio/ogg"; }, false},
      {[](dm::Attachment& a) { a.waveform = std::vector<std::uint8_t>(47); a.media_type = "audio/vnd.veska.voice"; }, false},
      {[](dm::Attachment& a) { a.inline_image = true; }, false},
      {[](dm::Attachment& a) { a.inline_image = true; a.thumbnail = true; }, true},
      {[](dm::Attachment& a) { a.inline_image = false; }, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Takes a new record for each case, so one change cannot carry over into the next.
    dm::Attachment a = base();
    c.change(a);
    EXPECT_EQ(a.is_valid(), c.valid) << "case " << index++;
  }
}

}  // namespace
}  // namespace veska::client_core
