// Opening a voice session's microphone and speakers: the device's default
// configuration, checked (its channels and rate before its format), the
// ring and the callback state made before the stream starts, and nothing
// left running on any failure.

#include <algorithm>

#include "veska/platform/audio/audio_devices.hpp"

namespace veska::platform::audio {
namespace {

using voice::DeviceDirection;


// Both ranges include their ends: 1 to 64 channels and 8000 to 384000 Hz. A configuration that
// passes has a nonzero channel count, which the callbacks divide by, and a nonzero rate for the
// resamplers and ring sizes derived from it.
bool supported_configuration(const voice::DeviceConfig& config) {
  return config.channels >= 1 && config.channels <= 64 && config.rate >= 8000 && config.rate <= 384000;
}

/// Starts a built stream; a stream that does not start is dropped first.
std::optional<std::string> start(std::unique_ptr<voice::AudioStream>& stream) {
  // An empty result means the stream is running, so callers treat a value as the failure text.
  if (stream->start()) return std::nullopt;
  stream.reset();
  return voice::StreamError{StreamErrorKind::BackendOther, std::nullopt}.text();
}

}  // namespace

// Eighty milliseconds of stereo pairs with a floor of 1920: 48000 Hz gives 3840, 24000 Hz gives
// exactly 1920, and lower rates stay at the floor.
std::size_t playback_ring_pairs(std::uint32_t rate) {
  return std::max<std::size_t>(static_cast<std::size_t>(rate) * 80 / 1000, 1920);
}

// Forty milliseconds of pairs with a floor of 960. For the same rate this is half of
// playback_ring_pairs, 1920 of 3840 at 48000 Hz, so a ring filled to the target still has as much
// room again.
std::uint64_t playback_fill_target(std::uint32_t rate) { return std::max<std::uint64_t>(rate / 25, 960); }

std::expected<MicrophoneStream, std::string> open_microphone_stream(AudioHost& host,
                                                                    std::shared_ptr<media::session::VoiceStatus> audio_state,
                                                                    const AudioDevice& device,
                                                                    std::shared_ptr<StreamFailureFlag> failure_flag) {
  if (!device.input) return std::unexpected(voice::StreamError{StreamErrorKind::UnsupportedOperation, std::nullopt}.text());
  const auto config = host.default_config(device, DeviceDirection::Input);
  if (!config) return std::unexpected(config.error().text());
  if (!supported_configuration(*config)) return std::unexpected(std::string("Неподдерживаемая конфигурация аудиоустройства"));
  // The callbacks do nothing for a format they have no case for, so a stream in such a format
  // would run without delivering samples.
  if (!call_stream_format(config->format)) return std::unexpected(std::string("Неподдерживаемый формат аудиоустройства"));

  // The capacity does not depend on the device's rate, because the callback resamples to
  // k_voice_rate before it pushes.
  auto ring = std::make_shared<CaptureRing>(k_capture_ring_samples);
  auto state = std::make_shared<CaptureCallbackState>();
  state->channels = config->channels;
  state->device_rate = config->rate;
  state->voice = std::move(audio_state);
  state->ring = ring;
  state->resampler = MonoResampler::make(config->rate, k_voice_rate, media::session::antialias_alpha(config->rate));
  voice::DeviceStreamCallbacks callbacks;
  // The callback shares ownership of the state, and through it of the ring, so both outlive this
  // function for as long as the stream keeps its callbacks. The state must be complete here, since
  // the callback may run once the stream starts.
  callbacks.data = [state, format = config->format](std::span<std::byte> buffer) {
    call_capture_callback(*state, format, buffer);
  };
  callbacks.error = [flag = std::move(failure_flag)](StreamErrorKind kind) { call_stream_error_callback(*flag, kind); };
  auto stream = host.build_stream(device, DeviceDirection::Input, *config, std::move(callbacks), k_activation_limit);
  if (!stream) return std::unexpected(std::string("Не удалось создать аудиопоток микрофона"));
  if (auto failure = start(*stream)) return std::unexpected(std::move(*failure));
  // The caller gets the same ring the callback pushes into and is its reading side.
  return MicrophoneStream{std::move(*stream), std::move(ring)};
}

std::expected<SpeakerStream, std::string> open_speaker_stream(AudioHost& host,
                                                              std::shared_ptr<media::session::VoiceStatus> audio_state,
                                                              const AudioDevice& device,
                                                              std::shared_ptr<StreamFailureFlag> failure_flag) {
  if (!device.output) return std::unexpected(voice::StreamError{StreamErrorKind::UnsupportedOperation, std::nullopt}.text());
  const auto config = host.default_config(device, DeviceDirection::Output);
  if (!config) return std::unexpected(config.error().text());
  if (!supported_configuration(*config)) return std::unexpected(std::string("Неподдерживаемая конфигурация аудиоустройства"));
  if (!call_stream_format(config->format)) return std::unexpected(std::string("Неподдерживаемый формат аудиоустройства"));

  const std::uint32_t rate = config->rate;
  // Unlike the capture ring, this one is sized by the device's rate: its pairs are already
  // resampled when the callback pops them.
  auto ring = std::make_shared<PlaybackRing>(playback_ring_pairs(rate));
  auto state = std::make_shared<PlaybackCallbackState>();
  state->voice = std::move(audio_state);
  state->ring = ring;
  // Copied, not moved: the error callback below takes the remaining reference, and the playback
  // callback counts its buffers on the same flag.
  state->flag = failure_flag;
  state->channels = config->channels;
  voice::DeviceStreamCallbacks callbacks;
  callbacks.data = [state, format = config->format](std::span<std::byte> buffer) {
    call_playback_callback(*state, format, buffer);
  };
  callbacks.error = [flag = std::move(failure_flag)](StreamErrorKind kind) { call_stream_error_callback(*flag, kind); };
  auto stream = host.build_stream(device, DeviceDirection::Output, *config, std::move(callbacks), k_activation_limit);
  if (!stream) return std::unexpected(std::string("Не удалось создать аудиопоток вывода"));
  if (auto failure = start(*stream)) return std::unexpected(std::move(*failure));

  const float alpha = media::session::playback_alpha(rate);
  SpeakerStream out;
  out.stream = std::move(*stream);
  out.fill_target = playback_fill_target(rate);
  out.ring = std::move(ring);
  // Each side has its own resampler, going from k_voice_rate to the device's rate, the reverse of
  // the microphone's. They are handed to the caller with the ring because the playback callback
  // does no resampling.
  out.left = MonoResampler::make(k_voice_rate, rate, alpha);
  out.right = MonoResampler::make(k_voice_rate, rate, alpha);
  return out;
}

}  // namespace veska::platform::audio
