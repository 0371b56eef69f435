#pragma once

/// What the screen-share sender encodes at: the nominal bit rates of the
/// share modes, the four-step quality ladder driven by the engine's
/// `quality_level`, how a new target reaches running encoders, the key-frame
/// rule, and the hardware-first encoder choice that falls back to software
/// for the rest of a share at the first hardware problem.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/media/screen/screen_codec.hpp"

namespace veska::screen_capture {

struct EncodingTarget {
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t bit_rate = 0;
  friend bool operator==(const EncodingTarget&, const EncodingTarget&) = default;
};

/// Bits per second of a share mode at full quality.
[[nodiscard]] std::uint32_t nominal_bit_rate(std::uint32_t height, std::uint32_t frame_rate);
/// The target of a mode at a ladder level (above 3 counts as 3).
[[nodiscard]] EncodingTarget ladder_target(std::uint32_t height, std::uint32_t frame_rate, std::uint8_t level);

/// A hardware H.264 encoder of one size and frame rate.
class HardwareH264Encoder {
 public:
  virtual ~HardwareH264Encoder() = default;
  [[nodiscard]] virtual std::uint32_t width() const = 0;
  [[nodiscard]] virtual std::uint32_t height() const = 0;
  [[nodiscard]] virtual std::uint32_t frame_rate() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_bit_rate(std::uint32_t bit_rate) = 0;
  /// Annex-B bytes, possibly none while the encoder fills its pipeline.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(
      std::span<const std::uint8_t> rgba, bool force_key) = 0;
};

using HardwareEncoderFactory = std::function<std::expected<std::unique_ptr<HardwareH264Encoder>, std::string>(
    std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate, std::uint32_t bit_rate)>;

/// This system's hardware encoder: on Windows the first hardware Media
/// Foundation transform that takes the configuration; Linux has none ("not
/// available").
[[nodiscard]] std::expected<std::unique_ptr<HardwareH264Encoder>, std::string> new_hardware_h264_encoder(
    std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate, std::uint32_t bit_rate);

/// The encoders of one share and what the policy remembers about them.
struct EncoderState {
  EncoderState(EncodingTarget nominal, std::chrono::steady_clock::time_point start);

  EncodingTarget current_target;
  std::unique_ptr<HardwareH264Encoder> hardware_encoder;
  std::optional<media::screen::ScreenEncoder> software_encoder;
  bool hardware_disabled = false;
  std::uint8_t empty_outputs = 0;
  bool first_frame_pending = true;
  std::chrono::steady_clock::time_point last_key_time;
  HardwareEncoderFactory new_hardware = new_hardware_h264_encoder;
};

/// Reconfigures for `target` when it differs from the current one; an
/// encoder dropped for it sets `key_frame_requested`.
void apply_target(EncoderState& state, const EncodingTarget& target, std::atomic<bool>& key_frame_requested);

/// Whether the next access unit must be a key frame.
[[nodiscard]] bool key_frame_due(const EncoderState& state, bool key_frame_requested,
                                 std::chrono::steady_clock::time_point now);

/// Encodes one scaled frame, hardware first while `hardware_enabled` and the
/// share had no hardware problem. Empty bytes: no access unit this time. An
/// error is the software encoder's text and ends the share.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_frame(EncoderState& state,
                                                                                bool hardware_enabled,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height,
                                                                                std::span<const std::uint8_t> rgba,
                                                                                bool force);

/// Whether frames go to the software encoder, so the capture may hand them
/// over in I420.
[[nodiscard]] bool software_encoding(const EncoderState& state, bool hardware_enabled);

/// Encodes one frame already in I420 at the target's size with the software
/// encoder (while `software_encoding`); errors as `encode_frame`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_i420_frame(
    EncoderState& state, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> i420, bool force);

}  // namespace veska::screen_capture
