#pragma once

/// The echo canceller of the capture chain: 48 kHz mono, 10 ms (480-sample)
/// frames both ways. The speaker signal is analysed as the far end; each
/// microphone frame comes back with the echo of that far end removed. The
/// library behind it stays inside one source file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace veska::platform::audio {

/// The outcome of one capture frame.
enum class EchoCaptureResult : std::uint8_t {
  /// The canceller refused the frame; the output holds zeros.
  Failed = 0,
  /// The output holds the cancelled frame.
  Produced = 1,
  /// The call succeeded but no frame came out yet; the output holds zeros.
  NoFrame = 2,
};

class EchoCanceller {
 public:
  static constexpr std::size_t k_frame = 480;
  static constexpr std::uint32_t k_rate = 48000;

  virtual ~EchoCanceller() = default;
  /// Feeds one far-end (speaker) frame; false when the canceller refused it.
  [[nodiscard]] virtual bool analyze_render(std::span<const float, k_frame> render) = 0;
  /// Runs one microphone frame into `output`.
  [[nodiscard]] virtual EchoCaptureResult process_capture(std::span<const float, k_frame> capture,
                                                          std::span<float, k_frame> output) = 0;
  /// The canceller's current echo return loss enhancement in dB, when it has one.
  [[nodiscard]] virtual std::optional<double> echo_return_loss_enhancement() = 0;
};

/// The AEC3 canceller (echo removal only: no high-pass, suppression, gain
/// control or transient suppression of its own; linear output export off),
/// or none when it cannot be built or the build carries no AEC3.
[[nodiscard]] std::unique_ptr<EchoCanceller> new_echo_canceller();

}  // namespace veska::platform::audio
