// One playback buffer of a voice message: 480 stereo frames (10 ms at
// 48 kHz) rendered from a 24 kHz clip under the status lock, with linear
// interpolation, the speed, the gain and the volume; at 1× and at 2×.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "veska/platform/voice/voice_note.hpp"

namespace {

void BM_RenderVoiceFrames(benchmark::State& state) {
  auto samples = std::make_shared<std::vector<std::int16_t>>(10 * 24'000);
  for (std::size_t i = 0; i < samples->size(); ++i) {
    (*samples)[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 24'000));
  }
  veska::platform::voice::VoiceRenderState render;
  render.status = std::make_shared<veska::platform::voice::VoicePlaybackStatus>();
  render.status->rate = static_cast<double>(state.range(0)) / 100.0;
  render.status->volume = 0.8F;
  render.samples = samples;
  render.channels = 2;
  render.step = 0.5;
  render.gain = veska::platform::voice::voice_playback_gain(8000);
  std::vector<float> buffer(480 * 2);
  for (auto _ : state) {
    veska::platform::voice::render_voice_note_frames(render, buffer);
    benchmark::DoNotOptimize(buffer.data());
    // A clip played to its end starts again, so every buffer does the work.
    std::scoped_lock lock(render.status->mutex);
    if (render.status->ended) {
      render.status->position = 0;
      render.status->ended = false;
      render.status->playing = true;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 480));
}
BENCHMARK(BM_RenderVoiceFrames)->Arg(100)->Arg(200);

}  // namespace
