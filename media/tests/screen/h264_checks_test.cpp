/*
 * Tests the checks on H.264 video against streams written bit by bit. BitWriter produces the coded
 * fields, sps turns an Sps description into a complete NAL unit, and unit joins NAL units with
 * start codes into an access unit. Sequence parameter sets are checked alone for size, level and
 * syntax, then inside whole access units, and at last the keyframe search is tested by itself. A
 * test changes only the Sps fields it is about, the rest describing an acceptable 1920x1080
 * stream.
 */
#include "veska/media/screen/h264_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace veska::media::screen {
namespace {

// Collects bits, highest first, into bytes. m_used is the number of bits taken in the last byte; 0
// means the next bit opens a new one.
class BitWriter {
 public:
  // Counts down so the highest of the count bits goes first. A count of 0 writes nothing, which ue
  // needs for the value 0.
  void bits(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bit((value >> i) & 1U);
  }
  void bit(bool on) {
    // The new byte starts as zero, so only set bits have to be written into it.
    if (m_used == 0) m_bytes.push_back(0);
    if (on) m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> m_used);
    m_used = (m_used + 1) % 8;
  }
  // Unsigned Exp-Golomb: value + 1 in binary, preceded by one zero fewer than it has digits. For 3
  // the code is 100, so 00100 is written; 0 becomes a single 1.
  void ue(std::uint64_t value) {
    const std::uint64_t code = value + 1;
    unsigned length = 0;
    while ((code >> length) > 1) ++length;
    bits(0, length);
    bits(code, length + 1);
  }
  // Signed values map to unsigned ones with the positive first: 1 becomes 1, -1 becomes 2, 8
  // becomes 15 and -8 becomes 16.
  void se(std::int64_t value) { ue(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1 : 2 * static_cast<std::uint64_t>(-value)); }
  // A stop bit and zeros up to the byte boundary. If the writer is already aligned, this adds a
  // whole byte 0x80.
  void trailing() {
    bit(true);
    while (m_used != 0) bit(false);
  }
  // The NAL unit: header byte and the RBSP with emulation prevention.
  [[nodiscard]] std::vector<std::uint8_t> nal(std::uint8_t header) const {
    std::vector<std::uint8_t> out{header};
    int zeros = 0;
    for (const std::uint8_t byte : m_bytes) {
      // After two zero bytes a value of 0 to 3 could look like a start code, so a 3 goes in
      // between: 00 00 01 becomes 00 00 03 01. The count restarts at the inserted byte, and the
      // current byte is then counted anew, so 00 00 00 00 becomes 00 00 03 00 00.
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      out.push_back(byte);
    }
    return out;
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  unsigned m_used = 0;
};

// Sizes are in macroblocks of 16 pixels: 120 give 1920 columns and 68 give 1088 rows. Without
// frame_mbs_only a height unit is two macroblock rows. One crop unit is 2 rows in a progressive
// picture and 4 in an interlaced one. The tests use designated initialisers, so the order of the
// fields matters.
struct Sps {
  std::uint8_t profile = 66;
  std::uint8_t constraints = 0xE0;
  std::uint8_t level = 42;
  std::uint32_t id = 0;
  std::uint32_t ref_frames = 1;
  std::uint32_t width_mbs = 120;
  std::uint32_t height_units = 68;
  bool frame_mbs_only = true;
  std::uint32_t crop_bottom = 4;  // 1088 rows cropped to 1080
  bool vui = false;
  bool scaling_matrix = false;
  bool cut_vui = false;       // the VUI ends too early
  bool garbage_after = false; // a non-zero byte after the trailing bits
  bool no_stop_bit = false;
};

// The fields have no tags, so their order and the conditions on them must follow the standard's
// syntax exactly; one bit too many shifts all that comes after.
std::vector<std::uint8_t> sps(const Sps& s) {
  BitWriter w;
  w.bits(s.profile, 8);
  w.bits(s.constraints, 8);
  w.bits(s.level, 8);
  w.ue(s.id);
  // High profile adds chroma format, bit depths and scaling lists here; for the other profiles the
  // checker must not expect them.
  if (s.profile == 100) {
    w.ue(1);  // 4:2:0
    w.ue(0);
    w.ue(0);
    w.bit(false);
    w.bit(s.scaling_matrix);
    if (s.scaling_matrix) {
      for (int i = 0; i < 8; ++i) {
        // Only lists 0 and 6 are sent, one of the 4x4 and one of the 8x8 kind.
        w.bit(i == 0 || i == 6);
        if (i == 0) {
          // Each delta adds to the previous scale, which starts at 8: the list runs 16, 17 and so
          // on to 31.
          for (int j = 0; j < 16; ++j) w.se(j == 0 ? 8 : 1);
        } else if (i == 6) {
          // 8 - 8 gives 0 at the first entry, which ends the list, so no further deltas may
          // follow.
          w.se(-8);  // next scale 0: the default list
        }
      }
    }
  }
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(0);  // pic_order_cnt_type
  w.ue(0);  // log2_max_pic_order_cnt_lsb_minus4
  w.ue(s.ref_frames);
  w.bit(false);
  w.ue(s.width_mbs - 1);
  w.ue(s.height_units - 1);
  w.bit(s.frame_mbs_only);
  if (!s.frame_mbs_only) w.bit(false);
  w.bit(true);
  w.bit(s.crop_bottom != 0);
  if (s.crop_bottom != 0) {
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(s.crop_bottom);
  }
  w.bit(s.vui);
  if (s.vui) {
    w.bit(true);  // aspect ratio
    // 255 announces an explicit ratio; the two 16-bit numbers after it are there only for that
    // value.
    w.bits(255, 8);
    w.bits(1, 16);
    w.bits(1, 16);
    w.bit(false);  // overscan
    w.bit(true);   // video signal type with colour description
    w.bits(5, 3);
    w.bit(false);
    w.bit(true);
    w.bits(0x010101, 24);
    w.bit(false);  // chroma location
    w.bit(true);   // timing
    // 31 zero bits in a row contain whole zero bytes at any alignment, so nal has to insert
    // prevention bytes here and the checker has to remove them.
    w.bits(1, 32);
    w.bits(60, 32);
    w.bit(true);
    w.bit(true);  // NAL HRD
    w.ue(0);
    w.bits(0, 8);
    w.ue(1000);
    w.ue(2000);
    w.bit(false);
    w.bits(0, 20);
    w.bit(false);  // VCL HRD
    // Present only because an HRD was sent above.
    w.bit(false);  // low delay
    if (s.cut_vui) return w.nal(0x67);
    w.bit(false);  // pic_struct
    w.bit(true);   // bitstream restriction
    w.bit(true);
    w.ue(2);
    w.ue(1);
    w.ue(16);
    w.ue(16);
    w.ue(0);
    w.ue(1);
  }
  if (!s.no_stop_bit) w.trailing();
  auto out = w.nal(0x67);
  // Added after nal has finished the unit, so it lies behind the trailing bits.
  if (s.garbage_after) out.push_back(0x80);
  return out;
}

// Start codes are 00 00 01, with one more zero before each when four is set.
std::vector<std::uint8_t> unit(const std::vector<std::vector<std::uint8_t>>& nals, bool four = true) {
  std::vector<std::uint8_t> out;
  for (const auto& nal : nals) {
    if (four) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

TEST(H264Checks, SequenceParameterSetsAgainstTheLimits) {
  struct Case {
    const char* name;
    Sps sps;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: refused
  };
  // The default picture has 120 x 68 = 8,160 macroblocks and, cropped by 4 x 2 rows, 1920 x 1080 =
  // 2,073,600 pixels: both limits exactly met. 720p has 80 x 45 = 3,600 macroblocks, just what
  // level 3.1 allows and above the 1,620 of level 3.0. The 22 x 18 = 396 macroblocks fit level
  // 1.1, but bit 0x10 turns level 11 into 1b with 99. Interlaced, 34 units make 68 rows and 2 crop
  // units take 8 pixel rows, while 35 units make 8,400 macroblocks.
  const Case cases[] = {
      {"1920x1088 cropped to 1080 at level 4.2", {}, std::pair{1920U, 1080U}},
      {"1920x1088 uncropped is over 2,073,600 pixels", {.crop_bottom = 0}, std::nullopt},
      {"level 4.0 holds 8,160 macroblocks", {.level = 40}, std::pair{1920U, 1080U}},
      {"2048x1024", {.width_mbs = 128, .height_units = 64}, std::nullopt},
      {"1920x1920 is 14,400 macroblocks", {.level = 60, .height_units = 120}, std::nullopt},
      {"720p above level 3.0's frame size", {.level = 30, .width_mbs = 80, .height_units = 45, .crop_bottom = 0}, std::nullopt},
      {"720p at level 3.1", {.level = 31, .width_mbs = 80, .height_units = 45, .crop_bottom = 0}, std::pair{1280U, 720U}},
      {"level 1b from constraint set 3",
       {.constraints = 0x10, .level = 11, .width_mbs = 22, .height_units = 18, .crop_bottom = 0}, std::nullopt},
      {"level 1.1 without constraint set 3",
       {.constraints = 0, .level = 11, .width_mbs = 22, .height_units = 18, .crop_bottom = 0}, std::pair{352U, 288U}},
      {"interlaced 1920x1080", {.height_units = 34, .frame_mbs_only = false, .crop_bottom = 2}, std::pair{1920U, 1080U}},
      {"interlaced beyond 8,160", {.level = 51, .height_units = 35, .frame_mbs_only = false}, std::nullopt},
      {"17 reference frames", {.ref_frames = 17}, std::nullopt},
      {"set id 32", {.id = 32}, std::nullopt},
      {"cropping the whole picture", {.height_units = 2, .crop_bottom = 16}, std::nullopt},
      {"with a VUI", {.vui = true}, std::pair{1920U, 1080U}},
      {"a cut VUI", {.vui = true, .cut_vui = true}, std::nullopt},
      {"High profile with scaling lists", {.profile = 100, .scaling_matrix = true}, std::pair{1920U, 1080U}},
      {"bytes after the trailing bits", {.garbage_after = true}, std::nullopt},
      {"no stop bit", {.no_stop_bit = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_sequence_parameter_set(sps(c.sps));
    // Must stop the test on a difference, since the branches below read the expected size or the
    // error.
    ASSERT_EQ(checked.has_value(), c.size.has_value());
    if (checked) {
      EXPECT_EQ(checked->width, c.size->first);
      EXPECT_EQ(checked->height, c.size->second);
    } else {
      EXPECT_EQ(checked.error(), "Некорректные параметры H.264");
    }
  }
  // Every cut of a sound set fails, none crashes.
  const auto whole = sps({.vui = true});
  // Lengths run from the header byte alone up to two bytes short of the whole. The VUI makes the
  // set longer, so the cuts fall into more kinds of field.
  for (std::size_t n = 1; n + 1 < whole.size(); ++n) {
    EXPECT_FALSE(check_sequence_parameter_set(std::span(whole).first(n))) << n;
  }
}

TEST(H264Checks, AccessUnits) {
  const auto good_sps = sps({});
  const std::vector<std::uint8_t> slice = {0x41, 0x9A, 0x10};
  const std::vector<std::uint8_t> idr = {0x65, 0x88, 0x80};
  std::vector<std::vector<std::uint8_t>> many(512, slice);
  auto too_many = many;
  too_many.push_back(slice);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // True when the accepted unit holds an IDR slice, false when it has only other slices.
    std::optional<bool> result;  // none: the text below
    const char* error;
  };
  // Two texts are told apart: a packet that is empty or too large gets the packet text, while
  // anything wrong inside it gets the parameters text. The type is the low five bits of the header
  // byte, so 0x1F is type 31; 0xC1 has a good type, 1, but its top bit is set.
  const Case cases[] = {
      {"empty", {}, std::nullopt, "Некорректный видеопакет"},
      {"2,097,153 bytes", std::vector<std::uint8_t>(k_max_access_unit + 1, 0), std::nullopt, "Некорректный видеопакет"},
      {"starts 00 00 02", {0, 0, 2, 0x41}, std::nullopt, "Некорректные параметры H.264"},
      {"SPS, PPS and IDR", unit({good_sps, {0x68, 0xCE, 0x38, 0x80}, idr}), true, nullptr},
      {"three-byte start codes", unit({good_sps, idr}, false), true, nullptr},
      {"slices only", unit({slice, slice}), false, nullptr},
      {"512 units", unit(many), false, nullptr},
      {"513 units", unit(too_many), std::nullopt, "Некорректные параметры H.264"},
      {"type 0", unit({{0x00, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"type 2", unit({{0x02, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"type 4", unit({{0x04, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"type 13", unit({{0x0D, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"type 31", unit({{0x1F, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"forbidden bit", unit({{0xC1, 1}}), std::nullopt, "Некорректные параметры H.264"},
      {"empty unit", {0, 0, 1, 0, 0, 1, 0x41, 1}, std::nullopt, "Некорректные параметры H.264"},
      {"an SPS above the limits", unit({sps({.height_units = 120}), idr}), std::nullopt, "Некорректные параметры H.264"},
      {"an SPS over 1,024 bytes", unit({[&] {
         auto long_sps = good_sps;
         long_sps.resize(1025, 0);
         return long_sps;
       }()}),
       std::nullopt, "Некорректные параметры H.264"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inspected = inspect_h264_access_unit(c.bytes);
    ASSERT_EQ(inspected.has_value(), c.result.has_value());
    if (inspected) {
      EXPECT_EQ(*inspected, *c.result);
    } else {
      EXPECT_EQ(inspected.error(), c.error);
    }
  }
}

// Goes by the NAL type alone: the two-byte parameter set in the first line would fail the full
// check, yet it counts. A picture parameter set, type 8, does not count.
TEST(H264Checks, KeyframesAreIdrSlicesOrParameterSets) {
  EXPECT_TRUE(access_unit_has_keyframe(unit({{0x67, 1}})));
  EXPECT_TRUE(access_unit_has_keyframe(unit({{0x41, 1}, {0x65, 1}})));
  EXPECT_FALSE(access_unit_has_keyframe(unit({{0x41, 1}, {0x68, 1}})));
  EXPECT_FALSE(access_unit_has_keyframe({}));
  EXPECT_FALSE(access_unit_has_keyframe(std::vector<std::uint8_t>{0x65, 0x65})) << "no start code";
}

}  // namespace
}  // namespace veska::media::screen
