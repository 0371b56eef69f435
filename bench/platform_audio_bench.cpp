// A voice session's audio path, against the peers where one exists in the
// same run:
// - BM_ProcessCaptureHalf: 20 ms of microphone sound through the whole
//   capture chain (high-pass, AEC3 with a far end, the pass-through tier as
//   default builds run it, gate, level, limiter); per 10 ms half in the
//   "half" counter. /aec3_bare is the bare canceller on the same halves;
//   /tier0 and /tier1 run the embedded models when they load.
// - BM_CaptureCallback: one 10 ms buffer of a 44.1 kHz stereo 16-bit
//   microphone into the 48 kHz mono ring; /speexdsp is the down-mix and
//   speexdsp's resampler at quality 0 on the same buffers.
// - BM_PlayFrame: 960 pairs resampled into a 44.1 kHz speaker ring (and the
//   echo canceller's far end) by a session on the fake host.
// - BM_VoiceNoteBlock: one 20 ms block of a recorded voice message on its
//   processing thread: the 16-bit samples read, the capture chain without a
//   far end (the pass-through tier), 48 → 24 kHz; its peer is
//   BM_ProcessCaptureHalf/pass_through, whose iteration is the same two halves.
// - BM_RenderChime: the incoming-call chime (1.68 s at 48 kHz) rendered
//   whole; /sin_loop is only its notes' three partials by std::sin for the
//   same frames, the floor any synthesis of them pays.

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "veska/platform/audio/capture_processing.hpp"
#include "veska/platform/audio/chimes.hpp"
#include "veska/platform/audio/stream_callbacks.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"
#include "veska/platform/voice/voice_note_cleaner.hpp"
#include "veska/runtime/test_clock.hpp"

namespace {

namespace audio = veska::platform::audio;
using veska::platform::NoiseSuppressor;

std::vector<float> speech_like(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> white(0.0F, 1.0F);
  std::vector<float> out(n);
  float a = 0, b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a += 0.1F * (white(rng) - a);
    b += 0.1F * (a - b);
    out[i] = 0.8F * b * (0.6F + 0.4F * std::sin(static_cast<float>(i) * 0.0005F));
  }
  return out;
}

void BM_ProcessCaptureHalf(benchmark::State& state) {
  const int tier = static_cast<int>(state.range(0));  // 2 pass-through, 0/1 the models
  veska::platform::noise_suppression_status().mode.store(tier == 0 ? 1 : tier == 1 ? 2 : 3);
  NoiseSuppressor suppressor = NoiseSuppressor::create();
  if (tier < 2 && !suppressor.has_slot(tier)) {
    state.SkipWithError("model not embedded in this build");
    return;
  }
  if (!suppressor.has_echo_canceller()) {
    state.SkipWithError("built without AEC3");
    return;
  }
  const auto mic = speech_like(48000 * 4, 1);
  const auto far = speech_like(48000 * 4, 2);
  std::array<float, audio::k_capture_frame> frame{};
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(at), frame.size(), frame.begin());
    audio::process_capture_frame(suppressor, frame, std::span<const float, audio::k_capture_frame>(far.data() + at, frame.size()),
                                 false, 0);
    benchmark::DoNotOptimize(frame.data());
    at = (at + frame.size()) % (mic.size() - frame.size());
  }
  state.counters["half"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  veska::platform::noise_suppression_status().mode.store(0);
}
BENCHMARK(BM_ProcessCaptureHalf)->Arg(2)->Name("BM_ProcessCaptureHalf/pass_through");
BENCHMARK(BM_ProcessCaptureHalf)->Arg(0)->Name("BM_ProcessCaptureHalf/tier0");
BENCHMARK(BM_ProcessCaptureHalf)->Arg(1)->Name("BM_ProcessCaptureHalf/tier1");

void BM_VoiceNoteBlock(benchmark::State& state) {
  veska::platform::noise_suppression_status().mode.store(3);
  veska::platform::voice::VoiceNoteCleaner cleaner;
  const auto speech = speech_like(48000 * 4, 1);
  std::vector<std::int16_t> recording(speech.size());
  std::ranges::transform(speech, recording.begin(), [](float v) { return static_cast<std::int16_t>(std::lround(v * 32767.0F)); });
  std::size_t at = 0;
  // Past the chain's delay, so every block converts all its 960 values.
  std::size_t position = veska::platform::voice::k_voice_chain_delay;
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    const auto block = cleaner.block();
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(recording[at + i]) * (1.0F / 32768.0F);
    cleaner.process(position, block.size(), 0);
    position += block.size();
    at = (at + block.size()) % (recording.size() - block.size());
    // A 180 s recording's worth, then the clip is handed on.
    if (++blocks % 9000 == 0) benchmark::DoNotOptimize(cleaner.take());
  }
  veska::platform::noise_suppression_status().mode.store(0);
}
BENCHMARK(BM_VoiceNoteBlock);

void BM_ProcessCaptureHalfAec3Bare(benchmark::State& state) {
  auto canceller = audio::new_echo_canceller();
  if (!canceller) {
    state.SkipWithError("built without AEC3");
    return;
  }
  const auto mic = speech_like(48000 * 4, 1);
  const auto far = speech_like(48000 * 4, 2);
  std::array<float, audio::EchoCanceller::k_frame> out{};
  std::size_t at = 0;
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      (void)canceller->analyze_render(std::span<const float, audio::EchoCanceller::k_frame>(far.data() + at, 480));
      (void)canceller->process_capture(std::span<const float, audio::EchoCanceller::k_frame>(mic.data() + at, 480), out);
      (void)canceller->echo_return_loss_enhancement();
      at = (at + 480) % (mic.size() - 480);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["half"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessCaptureHalfAec3Bare)->Name("BM_ProcessCaptureHalf/aec3_bare");

std::vector<std::int16_t> stereo_44k_buffer() {
  std::vector<std::int16_t> buffer(441 * 2);
  for (std::size_t i = 0; i < 441; ++i) {
    const auto v = static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) * 0.07));
    buffer[2 * i] = v;
    buffer[2 * i + 1] = static_cast<std::int16_t>(-v / 2);
  }
  return buffer;
}

void BM_CaptureCallbackVeska(benchmark::State& state) {
  audio::CaptureCallbackState callback;
  callback.channels = 2;
  callback.device_rate = 44100;
  callback.voice = veska::media::session::new_voice_audio_state();
  callback.ring = std::make_shared<audio::CaptureRing>(audio::k_capture_ring_samples);
  callback.resampler = veska::media::session::MonoResampler::make(44100, 48000, veska::media::session::antialias_alpha(44100));
  const auto buffer = stereo_44k_buffer();
  const auto bytes = std::as_bytes(std::span<const std::int16_t>(buffer));
  std::array<float, 1024> drained{};
  for (auto _ : state) {
    audio::call_capture_callback(callback, audio::SampleFormat::Int16, bytes);
    benchmark::DoNotOptimize(callback.ring->pop(drained.data(), drained.size()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 441));
}
BENCHMARK(BM_CaptureCallbackVeska)->Name("BM_CaptureCallback/veska");

void BM_CaptureCallbackSpeexdsp(benchmark::State& state) {
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, 44100, 48000, 0, &error);
  const auto buffer = stereo_44k_buffer();
  std::array<float, 441> mono{};
  std::array<float, 1024> out{};
  auto ring = std::make_shared<audio::CaptureRing>(audio::k_capture_ring_samples);
  std::array<float, 1024> drained{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < 441; ++i) {
      mono[i] = (static_cast<float>(buffer[2 * i]) / 32768.0F + static_cast<float>(buffer[2 * i + 1]) / 32768.0F) * 0.5F;
    }
    spx_uint32_t in_length = 441;
    spx_uint32_t out_length = out.size();
    speex_resampler_process_float(resampler, 0, mono.data(), &in_length, out.data(), &out_length);
    ring->push(out.data(), out_length);
    benchmark::DoNotOptimize(ring->pop(drained.data(), drained.size()));
  }
  speex_resampler_destroy(resampler);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 441));
}
BENCHMARK(BM_CaptureCallbackSpeexdsp)->Name("BM_CaptureCallback/speexdsp");

void BM_PlayFrame(benchmark::State& state) {
  // A session whose worker opened a 44.1 kHz stereo speaker on the fake
  // host; the ring is never drained, so each frame also drops the oldest.
  using veska::platform::voice::DeviceDirection;
  auto host = std::make_shared<veska::platform::testing::FakeAudioHost>();
  veska::platform::testing::FakeAudioHost::Device speaker;
  speaker.name = "sink";
  speaker.description = "Колонки";
  speaker.direction = DeviceDirection::Output;
  speaker.config = veska::platform::voice::DeviceConfig{44100, 2, audio::SampleFormat::Float32};
  host->set_devices({speaker});
  host->set_default(DeviceDirection::Output, "sink");
  auto clock = veska::runtime::TestClock::create();
  auto devices = audio::AudioDevices::start(veska::media::session::new_voice_audio_state(), audio::AudioDevicesOptions{host, clock});
  if (!devices || !clock->wait_for_timer_in(std::chrono::milliseconds(200)).has_value()) {
    state.SkipWithError("the fake speaker did not open");
    return;
  }
  devices->apply_device_updates();
  const auto source = speech_like(1920, 3);
  std::array<float, 1920> pairs{};
  std::copy(source.begin(), source.end(), pairs.begin());
  for (auto _ : state) {
    devices->play_frame(pairs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 960));
}
BENCHMARK(BM_PlayFrame);

void BM_RenderChime(benchmark::State& state) {
  for (auto _ : state) {
    auto frames = veska::platform::audio::render_chime(veska::platform::audio::ChimeKind::IncomingCall, 48000, 100);
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(BM_RenderChime)->Unit(benchmark::kMillisecond);

// The incoming-call chime's seven notes (frequency, onset in s), each with
// its fundamental, second harmonic and partial at 1.49 times it.
void BM_RenderChimeSinLoop(benchmark::State& state) {
  constexpr std::array<std::pair<double, double>, 7> k_notes{
      {{311.13, 0.0}, {415.3, 0.182}, {369.99, 0.324}, {466.16, 0.481}, {349.23, 0.632}, {415.3, 0.788}, {311.13, 0.909}}};
  constexpr std::size_t k_frames = 48 * 1680;
  std::vector<double> dry(k_frames);
  for (auto _ : state) {
    std::fill(dry.begin(), dry.end(), 0.0);
    for (const auto& [frequency, onset] : k_notes) {
      for (std::size_t n = 0; n < k_frames; ++n) {
        const double u = static_cast<double>(n) / 48000.0 - onset;
        if (u <= 0) continue;
        const double p = 2 * 3.141592653589793 * frequency * u;
        dry[n] += std::sin(p) + std::sin(2 * p) + std::sin(1.49 * p);
      }
    }
    benchmark::DoNotOptimize(dry.data());
  }
}
BENCHMARK(BM_RenderChimeSinLoop)->Name("BM_RenderChime/sin_loop")->Unit(benchmark::kMillisecond);

}  // namespace
