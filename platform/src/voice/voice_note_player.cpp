// The voice-message player: an output stream whose render callback reads
// the message by linear interpolation at the chosen speed, raised towards
// 35 % of full scale, at the chosen volume.

#include "veska/platform/voice/voice_note.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veska::platform::voice {
namespace {

/// The whole part of a position, 0 for a negative (or NaN) one.
std::uint64_t whole(double position) {
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0.
  if (!(position > 0)) return 0;
  // Converting a double beyond the integer's range is undefined, so huge positions are capped
  // before the cast.
  if (position >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(position);
}

VoiceText player_text(AudioFailure failure) {
  switch (failure) {
    case AudioFailure::NoDevice: return "Динамики недоступны";
    case AudioFailure::Format: return "Формат динамиков недоступен";
    case AudioFailure::Open: return "Не удалось открыть динамики";
    case AudioFailure::Start: return "Не удалось включить звук";
  }
  return "Не удалось открыть динамики";
}

}  // namespace

// The gain only raises, by 1 to 4 times. A peak of 3277 (about 0.1) gets about 3.5, a peak of 1000
// would need about 11.5 and gets 4, and a peak of 20000 stays at 1. A peak of 0 counts as 1, which
// avoids dividing by zero.
float voice_playback_gain(std::uint32_t peak) {
  const float scaled = static_cast<float>(std::max<std::uint32_t>(peak, 1)) * (1.0F / 32768.0F);
  return std::min(4.0F, std::max(1.0F, 0.35F / scaled));
}

// Runs in the stream's callback and holds the status mutex for the whole buffer, so a seek, pause
// or speed change takes effect between buffers and is never overwritten by the write-back at the
// end.
void render_voice_note_frames(VoiceRenderState& state, std::span<float> buffer) {
  // A channel count of 0 would keep the loop below from advancing.
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::vector<std::int16_t>& samples = *state.samples;
  const std::uint64_t count = samples.size();
  const std::lock_guard lock(state.status->mutex);
  VoicePlaybackStatus& status = *state.status;
  // The shared fields stay in locals for the buffer: the output floats could
  // otherwise alias them, and every sample would reload and store them.
  double position = status.position;
  // Clip samples per output frame: a 24000 Hz clip on a 48000 Hz device has a step of 0.5, so at
  // speed 1.5 the position moves by 0.75.
  const double advance = status.rate * state.step;
  const float scale = (status.volume * state.gain) * (1.0F / 32768.0F);
  bool playing = status.playing;
  bool ended = status.ended;
  float* out = buffer.data();
  const std::size_t size = buffer.size();
  for (std::size_t at = 0; at < size; at += channels) {
    float value = 0;
    if (playing) {
      const std::uint64_t i = whole(position);
      if (i < count) {
        const float a = samples[i];
        // The last sample has no successor and is interpolated with itself, so nothing past the
        // end is read.
        const float b = i + 1 < count ? static_cast<float>(samples[i + 1]) : a;
        // At position 10.25, between samples of 100 and 200, the fraction is 0.25 and the result
        // 125.
        const float frac = static_cast<float>(position - std::floor(std::max(position, 0.0)));
        const float x = frac * (b - a) + a;
        position += advance;
        value = scale * x;
      } else {
        // The rest of the buffer is filled with silence. The position stays at or past the end,
        // which is how toggle_pause knows to start over.
        playing = false;
        ended = true;
      }
    }
    // Every channel of a frame gets the same value; the bound covers a buffer that ends in the
    // middle of a frame.
    const std::size_t end = std::min(at + channels, size);
    for (std::size_t c = at; c < end; ++c) out[c] = value;
  }
  status.position = position;
  status.playing = playing;
  status.ended = ended;
}

std::expected<VoiceNotePlayer, VoiceText> VoiceNotePlayer::start(const VoiceNoteClip& clip, double rate, float volume) {
  const std::vector<std::int16_t>* samples = clip.samples.get();
  // A clip whose samples are all equal is a flat line without sound, so it is refused before any
  // device is asked for.
  if (samples == nullptr || samples->size() < 2 ||
      std::all_of(samples->begin(), samples->end(), [&](std::int16_t s) { return s == samples->front(); })) {
    return std::unexpected(VoiceText("В голосовом сообщении нет звука"));
  }
  const std::shared_ptr<AudioHost> host = audio_host();
  const std::optional<std::string> device = selected_output_device();
  const auto format = host->playback_format(device);
  if (!format) return std::unexpected(player_text(format.error() == AudioFailure::NoDevice ? AudioFailure::NoDevice : AudioFailure::Format));
  auto status = std::make_shared<VoicePlaybackStatus>();
  status->rate = rate;
  status->volume = volume;
  // A zero device rate must be refused here, because it is the divisor of the step below.
  if ((format->type != audio::SampleFormat::Float32 && format->type != audio::SampleFormat::Int16) || format->channels == 0 || format->rate == 0) {
    return std::unexpected(player_text(AudioFailure::Format));
  }
  // Reads every sample, unlike the waveform's every fourth, since a missed peak would make the
  // gain too high.
  std::uint32_t peak = 0;
  for (const std::int16_t s : *samples) peak = std::max(peak, static_cast<std::uint32_t>(s < 0 ? -static_cast<std::int32_t>(s) : s));

  VoiceRenderState render;
  render.status = status;
  // The callback shares ownership of the samples, so the caller may drop its clip while the
  // message plays.
  render.samples = clip.samples;
  render.channels = format->channels;
  render.step = static_cast<double>(clip.rate) / static_cast<double>(format->rate);
  render.gain = voice_playback_gain(peak);

  StreamCallbacks callbacks;
  if (format->type == audio::SampleFormat::Float32) {
    callbacks.data = [render = std::move(render)](std::span<std::byte> bytes) mutable {
      render_voice_note_frames(render, std::span<float>(reinterpret_cast<float*>(bytes.data()), bytes.size() / sizeof(float)));
    };
  } else {
    callbacks.data = [render = std::move(render), scratch = std::vector<float>()](std::span<std::byte> bytes) mutable {
      // The scratch buffer lives in the callback, so once it has grown, later buffers of the same
      // size reuse its memory.
      scratch.resize(bytes.size() / 2);
      render_voice_note_frames(render, scratch);
      for (std::size_t i = 0; i < scratch.size(); ++i) {
        // A full-scale 1.0 becomes 32768, one more than 16 bits hold, so the value is clamped
        // before the cast.
        const auto value = static_cast<std::int16_t>(std::clamp(scratch[i] * 32768.0F, -32768.0F, 32767.0F));
        std::memcpy(bytes.data() + 2 * i, &value, 2);
      }
    };
  }
  // Captures only the shared status and not the player, which does not exist yet and may later be
  // moved.
  callbacks.error = [status] {
    const std::lock_guard lock(status->mutex);
    status->playing = false;
    status->failed = true;
  };
  auto stream = host->open_playback(device, *format, std::move(callbacks));
  if (!stream) return std::unexpected(player_text(stream.error() == AudioFailure::Start ? AudioFailure::Open : stream.error()));
  if (!(*stream)->start()) return std::unexpected(player_text(AudioFailure::Start));
  VoiceNotePlayer player;
  player.m_stream = std::move(*stream);
  player.m_status = std::move(status);
  player.m_total = samples->size();
  return player;
}

VoiceNotePlayer::VoiceNotePlayer(VoiceNotePlayer&&) noexcept = default;
VoiceNotePlayer& VoiceNotePlayer::operator=(VoiceNotePlayer&&) noexcept = default;
VoiceNotePlayer::~VoiceNotePlayer() = default;

VoiceProgress VoiceNotePlayer::progress() const {
  const std::lock_guard lock(m_status->mutex);
  VoiceProgress out;
  // The last step can carry the position past the end, so the fraction is capped at 1.
  out.fraction = static_cast<float>(std::min(m_status->position / static_cast<double>(m_total), 1.0));
  out.playing = m_status->playing;
  out.ended = m_status->ended;
  out.failed = m_status->failed;
  return out;
}

// Leaves playing as it is: a paused message stays paused at the new place, and one that has ended
// needs toggle_pause to sound again.
void VoiceNotePlayer::seek(float fraction) {
  // NaN would pass through the clamp and become the position.
  if (!std::isfinite(fraction)) return;
  const float clamped = std::clamp(fraction, 0.0F, 1.0F);
  const std::lock_guard lock(m_status->mutex);
  m_status->position = static_cast<double>(m_total) * static_cast<double>(clamped);
  m_status->ended = false;
}

void VoiceNotePlayer::toggle_pause() {
  const std::lock_guard lock(m_status->mutex);
  // Uses the same whole-part test as the renderer, so a message that played out, or was moved to
  // its very end, starts again from the beginning.
  if (whole(m_status->position) >= m_total) m_status->position = 0;
  m_status->ended = false;
  m_status->playing = !m_status->playing;
}

void VoiceNotePlayer::pause() {
  const std::lock_guard lock(m_status->mutex);
  m_status->playing = false;
}

// The renderer reads both values once per buffer, so a change is heard from the next one.
void VoiceNotePlayer::set_rate_and_volume(double rate, float volume) {
  const std::lock_guard lock(m_status->mutex);
  m_status->rate = rate;
  m_status->volume = std::clamp(volume, 0.0F, 1.0F);
}

}  // namespace veska::platform::voice
