// The Windows audio host until its WASAPI streams come: it has no devices, so
// a voice message reports "no device" and a voice session runs its no-device
// fall-backs (silence out, no microphone frames).

#include <expected>
#include <memory>

#include "veska/platform/voice/audio_host.hpp"

namespace veska::platform::voice {

namespace {

/// The device-level calls keep the base's answers: no endpoints, no default,
/// no configuration and no stream.
class DevicelessAudioHost final : public AudioHost {
 public:
  std::expected<StreamFormat, AudioFailure> capture_format(const std::optional<std::string>&) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<StreamFormat, AudioFailure> playback_format(const std::optional<std::string>&) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_capture(const std::optional<std::string>&,
                                                                        const StreamFormat&, StreamCallbacks) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
  std::expected<std::unique_ptr<AudioStream>, AudioFailure> open_playback(const std::optional<std::string>&,
                                                                         const StreamFormat&, StreamCallbacks) override {
    return std::unexpected(AudioFailure::NoDevice);
  }
};

}  // namespace

std::shared_ptr<AudioHost> make_system_audio_host() { return std::make_shared<DevicelessAudioHost>(); }

}  // namespace veska::platform::voice
