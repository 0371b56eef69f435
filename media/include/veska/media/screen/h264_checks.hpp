#pragma once

/// Checks of received H.264 access units (Annex B byte streams) before any
/// decoder sees them: the units' kinds and count, and every sequence
/// parameter set against the sizes this client decodes. Pure functions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace veska::media::screen {

inline constexpr std::size_t k_max_access_unit = 2097152;
inline constexpr std::size_t k_max_nal_units = 512;
inline constexpr std::size_t k_max_sps_bytes = 1024;
inline constexpr std::uint32_t k_max_macroblocks = 8160;
inline constexpr std::uint32_t k_max_picture_side = 1920;
inline constexpr std::uint32_t k_max_picture_pixels = 2073600;

/// A sequence parameter set as far as the checks read it.
struct SequenceParameters {
  std::uint32_t width = 0;   ///< after cropping
  std::uint32_t height = 0;  ///< after cropping
  std::uint8_t profile_idc = 0;
  std::uint8_t level_idc = 0;
};

/// Parses one sequence parameter set NAL unit (its header byte first, start
/// code removed) completely, VUI included, and applies the standard's and
/// this client's limits. The error is "Некорректные параметры H.264".
[[nodiscard]] std::expected<SequenceParameters, std::string> check_sequence_parameter_set(
    std::span<const std::uint8_t> nal);

/// Whether the unit holds a valid sequence parameter set, or the error:
/// "Некорректный видеопакет" for an empty or oversized unit,
/// "Некорректные параметры H.264" for anything wrong inside.
[[nodiscard]] std::expected<bool, std::string> inspect_h264_access_unit(std::span<const std::uint8_t> bytes);

/// True when some NAL unit is an IDR slice (5) or a sequence parameter set
/// (7), by the same rule the stack's depacketizer marks a rebuilt unit's key
/// frame with. No validation. The room tells by it when the received
/// screen's first key frame has come.
[[nodiscard]] bool access_unit_has_keyframe(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace veska::media::screen
