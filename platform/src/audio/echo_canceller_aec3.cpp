// The AEC3 echo canceller from WebRTC's audio processing module. This is the
// only file that sees the library's headers: they pull in absl and the rtc
// base, which nothing else should compile.

#include "veska/platform/audio/echo_canceller.hpp"

#if VESKA_HAVE_AEC3

#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace veska::platform::audio {
namespace {

/// Only echo removal runs: the chain has its own high-pass, suppression,
/// gate and level control after it, and a second of each would fight them.
webrtc::AudioProcessing::Config echo_only_config() {
  webrtc::AudioProcessing::Config config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
  config.pre_amplifier.enabled = false;
  config.high_pass_filter.enabled = false;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  config.echo_canceller.export_linear_aec_output = false;
  config.echo_canceller.enforce_high_pass_filtering = false;
  config.noise_suppression.enabled = false;
  config.transient_suppression.enabled = false;
  config.gain_controller1.enabled = false;
  config.gain_controller2.enabled = false;
  return config;
}

class Aec3Canceller final : public EchoCanceller {
 public:
  explicit Aec3Canceller(rtc::scoped_refptr<webrtc::AudioProcessing> processing)
      : m_processing(std::move(processing)), m_stream(static_cast<int>(k_rate), 1) {}

  bool analyze_render(std::span<const float, k_frame> render) override {
    const float* channels[1] = {render.data()};
    return m_processing->AnalyzeReverseStream(channels, m_stream) == webrtc::AudioProcessing::kNoError;
  }

  EchoCaptureResult process_capture(std::span<const float, k_frame> capture, std::span<float, k_frame> output) override {
    // The module works in the 16-bit scale internally but takes floats in
    // [-1, 1]; anything else must not reach it.
    for (std::size_t i = 0; i < k_frame; ++i) {
      const float x = capture[i];
      m_input[i] = std::isfinite(x) ? std::clamp(x, -1.0F, 1.0F) : 0.0F;
    }
    const float* source[1] = {m_input.data()};
    float* destination[1] = {output.data()};
    // The far end reaches the canceller as it is played, so there is no
    // delay of our own to report; AEC3 estimates the echo path's itself.
    (void)m_processing->set_stream_delay_ms(0);
    if (m_processing->ProcessStream(source, m_stream, m_stream, destination) != webrtc::AudioProcessing::kNoError) {
      std::fill(output.begin(), output.end(), 0.0F);
      return EchoCaptureResult::Failed;
    }
    return EchoCaptureResult::Produced;
  }

  std::optional<double> echo_return_loss_enhancement() override {
    const webrtc::AudioProcessingStats stats = m_processing->GetStatistics();
    if (!stats.echo_return_loss_enhancement) return std::nullopt;
    return *stats.echo_return_loss_enhancement;
  }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> m_processing;
  webrtc::StreamConfig m_stream;
  std::array<float, k_frame> m_input{};
};

}  // namespace

std::unique_ptr<EchoCanceller> new_echo_canceller() {
  try {
    // The library logs every creation to standard error; our logs are our own.
    static const bool quiet = [] {
      rtc::LogMessage::LogToDebug(rtc::LS_NONE);
      return true;
    }();
    (void)quiet;
    rtc::scoped_refptr<webrtc::AudioProcessing> processing = webrtc::AudioProcessingBuilder().Create();
    if (!processing) return nullptr;
    processing->ApplyConfig(echo_only_config());
    if (processing->Initialize() != webrtc::AudioProcessing::kNoError) return nullptr;
    return std::make_unique<Aec3Canceller>(std::move(processing));
  } catch (const std::exception&) {
    // Out of memory while building: the chain runs without echo cancellation.
    return nullptr;
  }
}

}  // namespace veska::platform::audio

#else

namespace veska::platform::audio {

// A build without the library (the Windows one among them) has no canceller:
// the chain runs its path for a canceller that could not be created.
std::unique_ptr<EchoCanceller> new_echo_canceller() { return nullptr; }

}  // namespace veska::platform::audio

#endif
