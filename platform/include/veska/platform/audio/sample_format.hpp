#pragma once

/// Device sample formats and their conversions to and from 32-bit float.
/// Audio inside the client is float in [-1, 1]; device samples are converted
/// only in the stream callbacks, by these per-format functions, so that each
/// callback's inner loop reads or writes the native type directly.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace veska::platform::audio {

/// What a device may deliver or take. `Int24` is a 24-bit value in the low
/// bits of a 32-bit word; `Int24Packed` (three bytes a sample) and `Other`
/// are formats a host may report but no stream of ours is built for.
enum class SampleFormat : std::uint8_t {
  Int8,
  Uint8,
  Int16,
  Uint16,
  Int24,
  Int32,
  Uint32,
  Int64,
  Float32,
  Float64,
  Int24Packed,
  Other,
};

/// The formats the call's microphone and speaker streams are built for.
[[nodiscard]] constexpr bool call_stream_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int8:
    case SampleFormat::Uint8:
    case SampleFormat::Int16:
    case SampleFormat::Uint16:
    case SampleFormat::Int24:
    case SampleFormat::Int32:
    case SampleFormat::Uint32:
    case SampleFormat::Float32:
    case SampleFormat::Float64: return true;
    default: return false;
  }
}

/// The native storage type of each format, with its conversions.
template <SampleFormat F>
struct Sample;

namespace detail {

/// x scaled and truncated toward zero, saturating at [low, high]; NaN gives 0.
template <typename I>
I scale_saturating(float x, double scale, double low, double high) {
  if (std::isnan(x)) return 0;
  const double scaled = static_cast<double>(x) * scale;
  if (scaled <= low) return static_cast<I>(low);
  if (scaled >= high) return static_cast<I>(high);
  return static_cast<I>(scaled);  // truncates toward zero
}

}  // namespace detail

template <>
struct Sample<SampleFormat::Int8> {
  using Type = std::int8_t;
  static float to_float(Type v) { return static_cast<float>(v) / 128.0F; }
  static Type from_float(float x) { return detail::scale_saturating<Type>(x, 128.0, -128.0, 127.0); }
  static constexpr Type silence = 0;
};

template <>
struct Sample<SampleFormat::Uint8> {
  using Type = std::uint8_t;
  static float to_float(Type v) { return (static_cast<float>(v) - 128.0F) / 128.0F; }
  static Type from_float(float x) { return static_cast<Type>(Sample<SampleFormat::Int8>::from_float(x) + 128); }
  static constexpr Type silence = 128;
};

template <>
struct Sample<SampleFormat::Int16> {
  using Type = std::int16_t;
  static float to_float(Type v) { return static_cast<float>(v) / 32768.0F; }
  static Type from_float(float x) { return detail::scale_saturating<Type>(x, 32768.0, -32768.0, 32767.0); }
  static constexpr Type silence = 0;
};

template <>
struct Sample<SampleFormat::Uint16> {
  using Type = std::uint16_t;
  static float to_float(Type v) { return (static_cast<float>(v) - 32768.0F) / 32768.0F; }
  static Type from_float(float x) { return static_cast<Type>(Sample<SampleFormat::Int16>::from_float(x) + 32768); }
  static constexpr Type silence = 32768;
};

/// A 24-bit value in a 32-bit word. Reading takes the low 24 bits with their
/// sign, whatever the top byte holds; writing saturates at the 24-bit range,
/// since a full-scale 1.0 (8,388,608) would otherwise wrap to full negative
/// in a device that reads only the low 24 bits.
template <>
struct Sample<SampleFormat::Int24> {
  using Type = std::int32_t;
  static float to_float(Type v) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8) >> 8;
    return static_cast<float>(low) / 8388608.0F;
  }
  static Type from_float(float x) { return detail::scale_saturating<Type>(x, 8388608.0, -8388608.0, 8388607.0); }
  static constexpr Type silence = 0;
};

template <>
struct Sample<SampleFormat::Int32> {
  using Type = std::int32_t;
  static float to_float(Type v) { return static_cast<float>(v) / 2147483648.0F; }
  static Type from_float(float x) {
    return detail::scale_saturating<Type>(x, 2147483648.0, -2147483648.0, 2147483647.0);
  }
  static constexpr Type silence = 0;
};

template <>
struct Sample<SampleFormat::Uint32> {
  using Type = std::uint32_t;
  static float to_float(Type v) { return (static_cast<float>(v) - 2147483648.0F) / 2147483648.0F; }
  static Type from_float(float x) {
    return static_cast<Type>(static_cast<std::uint32_t>(Sample<SampleFormat::Int32>::from_float(x)) + 2147483648U);
  }
  static constexpr Type silence = 2147483648U;
};

/// Only chimes play 64-bit samples; nothing captures them.
template <>
struct Sample<SampleFormat::Int64> {
  using Type = std::int64_t;
  static Type from_float(float x) {
    if (std::isnan(x)) return 0;
    const double scaled = static_cast<double>(x) * 9223372036854775808.0;
    if (scaled <= -9223372036854775808.0) return std::numeric_limits<Type>::min();
    if (scaled >= 9223372036854775808.0) return std::numeric_limits<Type>::max();
    return static_cast<Type>(scaled);
  }
  static constexpr Type silence = 0;
};

template <>
struct Sample<SampleFormat::Float32> {
  using Type = float;
  static float to_float(Type v) { return v; }
  static Type from_float(float x) { return x; }
  static constexpr Type silence = 0.0F;
};

template <>
struct Sample<SampleFormat::Float64> {
  using Type = double;
  static float to_float(Type v) { return static_cast<float>(v); }
  static Type from_float(float x) { return static_cast<double>(x); }
  static constexpr Type silence = 0.0;
};

/// Reads sample `index` of an interleaved buffer (unaligned safe).
template <SampleFormat F>
[[nodiscard]] inline typename Sample<F>::Type read_sample(const std::byte* data, std::size_t index) {
  typename Sample<F>::Type v;
  std::memcpy(&v, data + index * sizeof(v), sizeof(v));
  return v;
}

/// Writes sample `index` of an interleaved buffer (unaligned safe).
template <SampleFormat F>
inline void write_sample(std::byte* data, std::size_t index, typename Sample<F>::Type v) {
  std::memcpy(data + index * sizeof(v), &v, sizeof(v));
}

}  // namespace veska::platform::audio
