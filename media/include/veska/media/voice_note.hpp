#pragma once

/// The voice-message file: an Ogg Opus file holding one 24 kHz mono stream.
/// Both functions are pure: no state, no threads, no files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veska::media {

/// The sample rate of every voice message, in and out.
inline constexpr std::uint32_t k_voice_note_rate = 24000;
/// The accepted recording lengths in samples: 0.2 s to 180 s.
inline constexpr std::size_t k_voice_note_min_samples = 4800;
inline constexpr std::size_t k_voice_note_max_samples = 4'320'000;
/// The largest file the reader takes.
inline constexpr std::size_t k_voice_note_max_file_bytes = 2'097'152;

/// The Ogg Opus file of `samples` (24 kHz mono), or nothing when their count
/// is outside 0.2..180 s or the encoder fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_voice_note(std::span<const std::int16_t> samples);

/// The 24 kHz mono samples of an Ogg Opus voice file without its pre-skip,
/// or nothing when the file deviates from the format in any way.
[[nodiscard]] std::optional<std::vector<std::int16_t>> decode_voice_note(std::span<const std::uint8_t> bytes);

}  // namespace veska::media
