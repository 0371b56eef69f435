#pragma once

/// What the Linux clip reader made of a test clip, written beside the clip
/// by `veska_write_test_clips` so that another build's reader (the Windows
/// one under Wine, which cannot make clips itself) is compared with it.
/// Header-only and free of libav: both builds read it.
///
/// The file, little-endian: "VKCR", the format version (u32, 1), the
/// duration (i64, -1 when the clip states none), the codec (u32: 0 H.264,
/// 1 another), the native width and height (u32 each), the count of
/// samples (u32), then per sample its time and duration (i64 each, the
/// duration -1 when none), width and height (u32 each) and width × height × 4
/// bytes of blue, green, red, alpha, rows top-down.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::screen_capture::testing {

struct ReferenceSample {
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> duration;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

struct ClipReference {
  std::optional<std::uint64_t> duration;
  bool h264 = false;
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  std::vector<ReferenceSample> samples;
};

inline constexpr std::string_view k_clip_reference_magic = "VKCR";
inline constexpr std::uint32_t k_clip_reference_version = 1;
/// A reference never holds more than the reader's own bounds allow.
inline constexpr std::uint32_t k_clip_reference_most_samples = 450;
inline constexpr std::uint32_t k_clip_reference_most_side = 640;

namespace detail {

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
}

template <typename T>
bool take(std::span<const std::uint8_t>& in, T& value) {
  if (in.size() < sizeof(T)) return false;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= std::uint64_t{in[i]} << (8 * i);
  value = static_cast<T>(bits);
  in = in.subspan(sizeof(T));
  return true;
}

}  // namespace detail

[[nodiscard]] inline std::vector<std::uint8_t> write_clip_reference(const ClipReference& reference) {
  std::vector<std::uint8_t> out(k_clip_reference_magic.begin(), k_clip_reference_magic.end());
  detail::put(out, k_clip_reference_version);
  detail::put(out, reference.duration ? static_cast<std::int64_t>(*reference.duration) : std::int64_t{-1});
  detail::put(out, std::uint32_t{reference.h264 ? 0U : 1U});
  detail::put(out, reference.native_width);
  detail::put(out, reference.native_height);
  detail::put(out, static_cast<std::uint32_t>(reference.samples.size()));
  for (const ReferenceSample& sample : reference.samples) {
    detail::put(out, sample.timestamp);
    detail::put(out, sample.duration.value_or(-1));
    detail::put(out, sample.width);
    detail::put(out, sample.height);
    out.insert(out.end(), sample.bgra.begin(), sample.bgra.end());
  }
  return out;
}

/// Nothing when the bytes are not a whole reference within the bounds.
[[nodiscard]] inline std::optional<ClipReference> read_clip_reference(std::span<const std::uint8_t> in) {
  if (in.size() < k_clip_reference_magic.size() ||
      std::memcmp(in.data(), k_clip_reference_magic.data(), k_clip_reference_magic.size()) != 0) {
    return std::nullopt;
  }
  in = in.subspan(k_clip_reference_magic.size());
  std::uint32_t version = 0;
  std::int64_t duration = 0;
  std::uint32_t codec = 0;
  std::uint32_t count = 0;
  ClipReference out;
  if (!detail::take(in, version) || version != k_clip_reference_version || !detail::take(in, duration) ||
      !detail::take(in, codec) || !detail::take(in, out.native_width) || !detail::take(in, out.native_height) ||
      !detail::take(in, count) || count > k_clip_reference_most_samples) {
    return std::nullopt;
  }
  if (duration >= 0) out.duration = static_cast<std::uint64_t>(duration);
  out.h264 = codec == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    ReferenceSample sample;
    std::int64_t length = 0;
    if (!detail::take(in, sample.timestamp) || !detail::take(in, length) || !detail::take(in, sample.width) ||
        !detail::take(in, sample.height) || sample.width > k_clip_reference_most_side ||
        sample.height > k_clip_reference_most_side) {
      return std::nullopt;
    }
    if (length >= 0) sample.duration = length;
    const std::size_t bytes = std::size_t{sample.width} * sample.height * 4;
    if (in.size() < bytes) return std::nullopt;
    sample.bgra.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(bytes));
    in = in.subspan(bytes);
    out.samples.push_back(std::move(sample));
  }
  if (!in.empty()) return std::nullopt;
  return out;
}

}  // namespace veska::screen_capture::testing
