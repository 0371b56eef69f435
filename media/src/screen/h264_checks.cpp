/*
 * Decides whether H.264 bytes are acceptable: a lone sequence parameter set or a whole
 * start-code-delimited access unit. An access unit is cut into NAL units, each passes a header
 * check, and any parameter set among them goes through the same check as a lone one. That check
 * strips the escape bytes and walks the syntax in bitstream order, keeping only picture size,
 * profile and level. Fields of no further use are still read, because a field skipped or misread
 * shifts all that follow. The keyframe query shares the NAL walk but validates nothing.
 */
#include "veska/media/screen/h264_checks.hpp"

#include <optional>
#include <vector>

#include "rtc/rtp/h264_payload.hpp"

namespace veska::media::screen {
namespace {

const std::string k_bad_parameters = "Некорректные параметры H.264";

// Reads the bits of an RBSP; every read past the end fails the whole parse.
class BitReader {
 public:
  // Holds a view, not a copy: the bytes must outlive the reader.
  explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  // Most significant bit first. `count` may be 0 to 32; a larger one would shift the earliest bits
  // out. Zero bits give the value 0 without reading, which ue() needs for its shortest code.
  std::optional<std::uint32_t> bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (m_position >= m_bytes.size() * 8) return std::nullopt;
      const std::uint8_t byte = m_bytes[m_position / 8];
      value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1U);
      ++m_position;
    }
    return value;
  }

  // An empty result means the data ran out. Callers that write `!reader.flag()` therefore test
  // only that the bit exists and ignore its value; a value test needs the dereference.
  std::optional<bool> flag() {
    const auto bit = bits(1);
    if (!bit) return std::nullopt;
    return *bit != 0;
  }

  // Exp-Golomb: at most 31 leading zeros (values below 2^32 - 1).
  std::optional<std::uint32_t> ue() {
    // Example: 00101 has two leading zeros, then the one, then the two bits 01, giving (4 - 1) + 1
    // = 4. A lone 1 gives 0.
    unsigned zeros = 0;
    while (true) {
      const auto bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit == 1) break;
      if (++zeros > 31) return std::nullopt;
    }
    const auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
  }

  // Signed values alternate around zero: codes 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2.
  std::optional<std::int64_t> se() {
    const auto code = ue();
    if (!code) return std::nullopt;
    const std::int64_t k = *code;
    return (k % 2 == 1) ? (k + 1) / 2 : -(k / 2);
  }

  // rbsp_trailing_bits: a one and zeros to the byte's end; only zero bytes
  // may follow (the zero before a four-byte start code stays with the unit).
  [[nodiscard]] bool trailing_bits() {
    const auto stop = bits(1);
    if (!stop || *stop != 1) return false;
    while (m_position % 8 != 0) {
      const auto bit = bits(1);
      if (!bit || *bit != 0) return false;
    }
    // The position is on a byte boundary here, so the division gives the first unread byte.
    for (std::size_t i = m_position / 8; i < m_bytes.size(); ++i) {
      if (m_bytes[i] != 0) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_position = 0;
};

// Drops the 03 that the encoder puts after two zero bytes: 00 00 03 01 becomes 00 00 01. The bit
// reader must see the result, since an escape left in would shift every later field by eight bits.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  int zeros = 0;
  for (const std::uint8_t byte : bytes) {
    if (zeros >= 2 && byte == 3) {
      // The run starts afresh after a dropped byte, so in 00 00 03 00 00 03 both 03 bytes go.
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// Moves the reader past one list; the entries themselves are not kept.
bool scaling_list(BitReader& reader, int size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int j = 0; j < size; ++j) {
    // Once `next` is 0 the remaining entries repeat `last` and have no delta in the stream. A
    // first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
    if (next != 0) {
      const auto delta = reader.se();
      if (!delta || *delta < -128 || *delta > 127) return false;
      // Adding 256 keeps the left side of % from going negative: last 8 and delta -10 give 254,
      // not -2.
      next = (last + *delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool hrd_parameters(BitReader& reader) {
  const auto count = reader.ue();
  if (!count || *count > 31) return false;
  if (!reader.bits(8)) return false;  // bit_rate_scale, cpb_size_scale
  // The count is coded less one, so 0 still means one entry and 31 means 32.
  for (std::uint32_t i = 0; i <= *count; ++i) {
    const auto rate = reader.ue();
    const auto size = reader.ue();
    if (!rate || !size || *rate == 0xFFFFFFFFU || *size == 0xFFFFFFFFU || !reader.flag()) return false;
  }
  return reader.bits(20).has_value();  // four delay and offset lengths
}

// Nothing read here is returned, but the walk must end on the exact bit where the VUI does, or the
// trailing-bits check in parse_sps fails.
bool vui_parameters(BitReader& reader) {
  auto aspect = reader.flag();
  if (!aspect) return false;
  if (*aspect) {
    const auto idc = reader.bits(8);
    if (!idc) return false;
    // 255 marks an explicit aspect ratio: 16 bits of width and 16 of height follow.
    if (*idc == 255 && !reader.bits(32)) return false;
  }
  auto overscan = reader.flag();
  if (!overscan || (*overscan && !reader.flag())) return false;
  auto signal = reader.flag();
  if (!signal) return false;
  if (*signal) {
    // Three bits of video format and the full-range flag, taken together.
    if (!reader.bits(4)) return false;
    const auto colour = reader.flag();
    if (!colour || (*colour && !reader.bits(24))) return false;
  }
  auto chroma_location = reader.flag();
  if (!chroma_location) return false;
  if (*chroma_location) {
    const auto top = reader.ue();
    const auto bottom = reader.ue();
    if (!top || !bottom || *top > 5 || *bottom > 5) return false;
  }
  auto timing = reader.flag();
  if (!timing) return false;
  if (*timing) {
    const auto units = reader.bits(32);
    const auto scale = reader.bits(32);
    if (!units || !scale || *units == 0 || *scale == 0 || !reader.flag()) return false;
  }
  const auto nal_hrd = reader.flag();
  if (!nal_hrd || (*nal_hrd && !hrd_parameters(reader))) return false;
  const auto vcl_hrd = reader.flag();
  if (!vcl_hrd || (*vcl_hrd && !hrd_parameters(reader))) return false;
  // The low-delay flag is in the stream only when at least one of the two HRD blocks was.
  if ((*nal_hrd || *vcl_hrd) && !reader.flag()) return false;
  if (!reader.flag()) return false;  // pic_struct_present_flag
  const auto restriction = reader.flag();
  if (!restriction) return false;
  if (*restriction) {
    if (!reader.flag()) return false;
    const auto bytes_per_pic = reader.ue();
    const auto bits_per_mb = reader.ue();
    const auto mv_horizontal = reader.ue();
    const auto mv_vertical = reader.ue();
    const auto reorder = reader.ue();
    const auto buffering = reader.ue();
    if (!bytes_per_pic || !bits_per_mb || !mv_horizontal || !mv_vertical || !reorder || !buffering) return false;
    if (*bytes_per_pic > 16 || *bits_per_mb > 16 || *mv_horizontal > 16 || *mv_vertical > 16 || *reorder > 16 ||
        *buffering > 16 || *reorder > *buffering) {
      return false;
    }
  }
  return true;
}

// MaxFS of Table A-1, in macroblocks; level 1b is level_idc 11 with
// constraint_set3 in the Baseline, Main and Extended profiles, or 9.
std::uint32_t max_frame_size(std::uint8_t profile, std::uint8_t constraints, std::uint8_t level) {
  // constraint_set0 is the top bit of the constraints byte, which puts constraint_set3 at 0x10.
  const bool level_1b = level == 9 || (level == 11 && (constraints & 0x10) != 0 &&
                                       (profile == 66 || profile == 77 || profile == 88));
  if (level_1b) return 99;
  switch (level) {
    case 10: return 99;
    case 11:
    case 12:
    case 13:
    case 20: return 396;
    case 21: return 792;
    case 22:
    case 30: return 1620;
    case 31: return 3600;
    case 32: return 5120;
    case 40:
    case 41: return 8192;
    case 42: return 8704;
    case 50: return 22080;
    case 51:
    case 52: return 36864;
    // Every level value not listed above lands here with the largest limit; the fixed picture caps
    // in parse_sps still apply to it.
    default: return 139264;
  }
}

// Profiles whose parameter set carries chroma format, bit depths and scaling lists after the id.
// For the others those fields are absent, so a wrong answer here misaligns the rest of the parse.
bool high_profile(std::uint8_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: return true;
    default: return false;
  }
}

// Needs a non-empty unit, as the header byte is cut off unconditionally;
// check_sequence_parameter_set tests this first.
std::optional<SequenceParameters> parse_sps(std::span<const std::uint8_t> nal) {
  const auto rbsp = unescape(nal.subspan(1));
  BitReader reader(rbsp);
  const auto profile = reader.bits(8);
  const auto constraints = reader.bits(8);
  const auto level = reader.bits(8);
  const auto id = reader.ue();
  if (!profile || !constraints || !level || !id || *id > 31) return std::nullopt;
  // Profiles without the extra fields are 4:2:0 by definition.
  std::uint32_t chroma_format = 1;
  bool separate_planes = false;
  if (high_profile(static_cast<std::uint8_t>(*profile))) {
    const auto format = reader.ue();
    if (!format || *format > 3) return std::nullopt;
    chroma_format = *format;
    if (chroma_format == 3) {
      const auto separate = reader.flag();
      if (!separate) return std::nullopt;
      separate_planes = *separate;
    }
    const auto luma_depth = reader.ue();
    const auto chroma_depth = reader.ue();
    // Depths are coded less 8, so 6 means 14 bits. The flag read last is the lossless transform
    // bypass.
    if (!luma_depth || !chroma_depth || *luma_depth > 6 || *chroma_depth > 6 || !reader.flag()) return std::nullopt;
    const auto matrix = reader.flag();
    if (!matrix) return std::nullopt;
    if (*matrix) {
      // The first six lists are 4 x 4 with 16 entries, the rest 8 x 8 with 64; 4:4:4 has six of
      // the latter instead of two.
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        const auto present = reader.flag();
        if (!present) return std::nullopt;
        if (*present && !scaling_list(reader, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  const auto frame_num_bits = reader.ue();
  const auto poc_type = reader.ue();
  if (!frame_num_bits || *frame_num_bits > 12 || !poc_type || *poc_type > 2) return std::nullopt;
  // Type 2 has no fields of its own, so neither branch runs for it.
  if (*poc_type == 0) {
    const auto lsb_bits = reader.ue();
    if (!lsb_bits || *lsb_bits > 12) return std::nullopt;
  } else if (*poc_type == 1) {
    if (!reader.flag() || !reader.se() || !reader.se()) return std::nullopt;
    const auto cycle = reader.ue();
    if (!cycle || *cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < *cycle; ++i) {
      if (!reader.se()) return std::nullopt;
    }
  }
  const auto ref_frames = reader.ue();
  if (!ref_frames || *ref_frames > 16 || !reader.flag()) return std::nullopt;
  const auto width_mbs = reader.ue();
  const auto height_units = reader.ue();
  const auto frame_mbs_only = reader.flag();
  if (!width_mbs || !height_units || !frame_mbs_only) return std::nullopt;
  // Only streams that allow field coding carry this extra flag.
  if (!*frame_mbs_only && !reader.flag()) return std::nullopt;
  if (!reader.flag()) return std::nullopt;  // direct_8x8_inference_flag
  // Left, right, top, bottom, in crop units; they stay zero without cropping. In 64 bits the sum
  // of two 32-bit offsets cannot wrap.
  std::uint64_t crop[4] = {};
  const auto cropping = reader.flag();
  if (!cropping) return std::nullopt;
  if (*cropping) {
    for (auto& offset : crop) {
      const auto value = reader.ue();
      if (!value) return std::nullopt;
      offset = *value;
    }
  }
  const auto vui = reader.flag();
  if (!vui || (*vui && !vui_parameters(reader)) || !reader.trailing_bits()) return std::nullopt;

  // Both are coded less one, so the width is at most 120 macroblocks, or 1920 pixels before
  // cropping.
  if (*width_mbs > 119 || *height_units > 119) return std::nullopt;
  const std::uint64_t width_in_mbs = std::uint64_t{*width_mbs} + 1;
  const std::uint64_t height_in_units = std::uint64_t{*height_units} + 1;
  const std::uint64_t map_units = width_in_mbs * height_in_units;
  // A 1920 x 1080 progressive picture is 120 x 68 = 8160 units: within level 40's 8192, above
  // level 32's 5120.
  if (map_units > max_frame_size(static_cast<std::uint8_t>(*profile), static_cast<std::uint8_t>(*constraints),
                                 static_cast<std::uint8_t>(*level))) {
    return std::nullopt;
  }
  // With field coding allowed, one height unit covers two macroblock rows of the frame.
  if (map_units * (*frame_mbs_only ? 1 : 2) > k_max_macroblocks) return std::nullopt;
  // Separately coded planes count as having no chroma, so their crop units are not scaled by
  // subsampling.
  const std::uint32_t chroma_array = separate_planes ? 0 : chroma_format;
  const std::uint64_t sub_width = chroma_array == 1 || chroma_array == 2 ? 2 : 1;
  const std::uint64_t sub_height = chroma_array == 1 ? 2 : 1;
  const std::uint64_t field_factor = *frame_mbs_only ? 1 : 2;
  const std::uint64_t crop_x = chroma_array == 0 ? 1 : sub_width;
  const std::uint64_t crop_y = chroma_array == 0 ? field_factor : sub_height * field_factor;
  const std::uint64_t full_width = width_in_mbs * 16;
  const std::uint64_t full_height = height_in_units * 16 * field_factor;
  const std::uint64_t cut_x = crop_x * (crop[0] + crop[1]);
  // For 1080 progressive lines in 4:2:0 the full height is 68 x 16 = 1088 and a crop unit is 2
  // lines, so a bottom offset of 4 cuts 8.
  const std::uint64_t cut_y = crop_y * (crop[2] + crop[3]);
  // Keeps the unsigned subtractions below from wrapping and leaves at least one pixel each way.
  if (cut_x >= full_width || cut_y >= full_height) return std::nullopt;
  const std::uint64_t width = full_width - cut_x;
  const std::uint64_t height = full_height - cut_y;
  if (width > k_max_picture_side || height > k_max_picture_side || width * height > k_max_picture_pixels) {
    return std::nullopt;
  }
  return SequenceParameters{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            static_cast<std::uint8_t>(*profile), static_cast<std::uint8_t>(*level)};
}

// Calls `each` with every NAL unit after its 00 00 01, up to the next one;
// a false from `each` stops the walk and is returned.
template <typename Each>
bool for_each_nal(std::span<const std::uint8_t> bytes, Each each) {
  // Empty until the first start code, so bytes before it are skipped, and input without one
  // returns true with `each` never called.
  std::optional<std::size_t> begin;
  std::size_t i = 0;
  while (i + 2 < bytes.size()) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // Two adjacent start codes, or one at the very end of the input, hand `each` an empty span,
      // so callbacks must test for that before reading the header byte.
      if (begin && !each(bytes.subspan(*begin, i - *begin))) return false;
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  if (begin) return each(bytes.subspan(*begin));
  return true;
}

}  // namespace

std::expected<SequenceParameters, std::string> check_sequence_parameter_set(std::span<const std::uint8_t> nal) {
  // The size limit comes before unescape() allocates. The masks take the forbidden bit, which must
  // be 0, and the unit type, where 7 is a sequence parameter set.
  if (nal.empty() || nal.size() > k_max_sps_bytes || (nal[0] & 0x80) != 0 || (nal[0] & 0x1F) != 7) {
    return std::unexpected(k_bad_parameters);
  }
  auto parsed = parse_sps(nal);
  if (!parsed) return std::unexpected(k_bad_parameters);
  return *parsed;
}

// The value tells whether a sequence parameter set was present. A held `false` is still success,
// so callers must test the expected itself before its value.
std::expected<bool, std::string> inspect_h264_access_unit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > k_max_access_unit) return std::unexpected(std::string("Некорректный видеопакет"));
  const bool three = bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
  const bool four = bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
  // for_each_nal would pass over leading bytes silently, so the unit must open with a start code
  // here.
  if (!three && !four) return std::unexpected(k_bad_parameters);
  std::size_t count = 0;
  bool has_sps = false;
  const bool sound = for_each_nal(bytes, [&](std::span<const std::uint8_t> nal) {
    if (++count > k_max_nal_units || nal.empty() || (nal[0] & 0x80) != 0) return false;
    const std::uint8_t type = nal[0] & 0x1F;
    // Types 1, 5, 6 and 8 to 12 pass on their header alone. Type 7 goes on to the full parse, and
    // the rest, such as data partitions 2 to 4, reject the whole access unit.
    if (type == 1 || (type >= 5 && type <= 12 && type != 7)) return true;
    if (type != 7) return false;
    if (!check_sequence_parameter_set(nal)) return false;
    has_sps = true;
    return true;
  });
  if (!sound) return std::unexpected(k_bad_parameters);
  return has_sps;
}

bool access_unit_has_keyframe(std::span<const std::uint8_t> bytes) noexcept {
  bool key = false;
  (void)for_each_nal(bytes, [&](std::span<const std::uint8_t> nal) {
    // The walk stops at the first keyframe unit by returning false, so its result says nothing
    // about failure and is dropped; `key` carries the answer.
    if (!nal.empty() && rtc::rtp::is_keyframe_nal(nal[0])) key = true;
    return !key;
  });
  return key;
}

}  // namespace veska::media::screen
