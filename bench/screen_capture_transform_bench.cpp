// One 1080p NV12 frame per iteration through the Media Foundation transform
// driver's exchange, against a pass-through scripted transform that hands
// the input sample back as its output (synchronous and asynchronous), next
// to the same transform's bare ProcessInput and ProcessOutput calls: the
// difference is the driver's own cost per frame; and the encoder's colour
// conversion of a 1080p frame. Run under Wine.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "windows/hardware_h264.hpp"
#include "windows/mf_transform.hpp"
#include "windows/scripted_transform.hpp"

namespace {

using namespace veska::screen_capture;
using testing::need_input;
using testing::ScriptedTransform;
using testing::TransformRecord;
using testing::TransformScript;

constexpr std::uint32_t k_frame_bytes = 1920 * 1080 * 3 / 2;

void BM_TransformExchange(benchmark::State& state) {
  const bool async = state.range(0) != 0;
  auto runtime = mf::MediaFoundationRuntime::start();
  if (!runtime) {
    state.SkipWithError(runtime.error().c_str());
    return;
  }
  auto record = std::make_shared<TransformRecord>();
  auto active = mf::ActiveTransform::prepare(
      ScriptedTransform::make(
          {.async = async, .provides_samples = true, .echo = true, .events = {need_input()}, .records_inputs = false},
          record),
      std::move(*runtime));
  if (!active || !active->output_stream_info() || FAILED(active->begin_streaming())) {
    state.SkipWithError("the scripted transform did not start");
    return;
  }
  const std::vector<std::uint8_t> frame(k_frame_bytes, 0x80);
  auto input = mf::create_input_sample(frame, 0, 333'333);
  if (!input) {
    state.SkipWithError(input.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto outputs = active->exchange(input->Get(), k_frame_bytes, {});
    if (!outputs || outputs->size() != 1) {
      state.SkipWithError("the exchange gave no frame");
      break;
    }
    benchmark::DoNotOptimize(outputs->front().Get());
  }
  state.SetLabel(async ? "asynchronous" : "synchronous");
}
BENCHMARK(BM_TransformExchange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/// The peer: the same transform driven by its two calls, without events,
/// error texts or sample bookkeeping.
void BM_BareTransformCalls(benchmark::State& state) {
  auto runtime = mf::MediaFoundationRuntime::start();
  if (!runtime) {
    state.SkipWithError(runtime.error().c_str());
    return;
  }
  auto record = std::make_shared<TransformRecord>();
  auto transform = ScriptedTransform::make({.provides_samples = true, .echo = true, .records_inputs = false}, record);
  const std::vector<std::uint8_t> frame(k_frame_bytes, 0x80);
  auto input = mf::create_input_sample(frame, 0, 333'333);
  if (!input) {
    state.SkipWithError(input.error().c_str());
    return;
  }
  for (auto _ : state) {
    transform->ProcessInput(0, input->Get(), 0);
    MFT_OUTPUT_DATA_BUFFER out{};
    DWORD status = 0;
    transform->ProcessOutput(0, 1, &out, &status);
    if (out.pSample != nullptr) out.pSample->Release();
    out = {};
    transform->ProcessOutput(0, 1, &out, &status);
  }
}
BENCHMARK(BM_BareTransformCalls)->Unit(benchmark::kMicrosecond);

/// The encoder's per-frame colour conversion of a 1080p RGBA frame.
void BM_RgbaToNv12(benchmark::State& state) {
  std::vector<std::uint8_t> rgba(std::size_t{1920} * 1080 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  std::vector<std::uint8_t> nv12(k_frame_bytes);
  for (auto _ : state) {
    mf::rgba_to_nv12(rgba, 1920, 1080, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_RgbaToNv12)->Unit(benchmark::kMicrosecond);

}  // namespace
