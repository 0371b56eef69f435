// One sender turn of the outgoing share at 1080p / 30 (the newest frame
// taken from the capture exchange, the quality ladder and key-frame rule,
// the scaler and the software encoder) against bare OpenH264 EncodeFrame
// with the same settings and frames, after the RGBA frame's conversion to
// I420: libyuv's on Linux; the Windows build, whose prefix has no libyuv,
// converts with the sender's own routine. Under Wine this is the figure
// OpenH264's assembly is measured by.

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>
#if !defined(_WIN32)
#include <libyuv/convert.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "captured_screen.hpp"
#include "screen/i420_rgba.hpp"
#include "veska/media/screen/scale.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/encoding_policy.hpp"

namespace {

namespace sc = veska::screen_capture;
namespace session = veska::media::session;
using veska::bench::captured_bgrx;
using veska::bench::k_height;
using veska::bench::k_width;

constexpr int k_frames = 16;

std::vector<std::vector<std::uint8_t>> captured_rgba() {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < k_frames; ++i) {
    const auto bgrx = captured_bgrx(static_cast<std::uint32_t>(i));
    std::vector<std::uint8_t> rgba(bgrx.size());
    sc::copy_bgrx_to_rgba(bgrx, k_width, k_height, k_width * 4, rgba.data());
    frames.push_back(std::move(rgba));
  }
  return frames;
}

// One sender turn at 1080p / 30: the newest frame taken from the exchange,
// the ladder and key-frame rule, the scaler (no scaling at this size) and
// the software encoder.
void BM_SenderFrame1080p(benchmark::State& state) {
  const auto frames = captured_rgba();
  auto link = session::VoiceSessionLink::create();
  const std::uint64_t token = *link->share.begin_share();
  sc::CaptureExchange exchange(*link, token, 33'333);
  sc::EncoderState encoder(sc::ladder_target(1080, 30, 0), sc::Clock::now());
  veska::media::screen::ScaleState scaling;
  std::size_t k = 0;
  for (auto _ : state) {
    // The capture thread's part: the frame copied into a pooled buffer.
    state.PauseTiming();
    auto buffer = exchange.free_buffers.try_pop();
    if (!buffer) {
      state.SkipWithError("the buffer pool ran dry");
      break;
    }
    buffer->assign(frames[k].begin(), frames[k].end());
    k = (k + 1) % frames.size();
    exchange.offer(sc::CapturedFrame{std::move(*buffer), k_width, k_height});
    state.ResumeTiming();
    auto frame = exchange.ready_frame.try_pop();
    const auto target = sc::ladder_target(1080, 30, link->quality_level.load(std::memory_order_relaxed));
    sc::apply_target(encoder, target, link->key_frame_requested);
    const auto now = sc::Clock::now();
    const bool key = sc::key_frame_due(encoder, link->key_frame_requested.load(), now);
    auto scaled = veska::media::screen::scale_captured_frame(frame->rgba, frame->width, frame->height,
                                                             encoder.current_target.height, scaling);
    auto unit = sc::encode_frame(encoder, false, scaled->width, scaled->height, scaled->rgba, key);
    if (!unit) {
      state.SkipWithError(unit.error().c_str());
      break;
    }
    if (key) encoder.last_key_time = now;
    encoder.first_frame_pending = false;
    benchmark::DoNotOptimize(unit->data());
    // The buffer goes back to the pool, as the sender gives back its frame.
    exchange.recycle(std::move(frame->rgba));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SenderFrame1080p)->Unit(benchmark::kMillisecond);

void BM_SenderFrame1080p_openh264(benchmark::State& state) {
  const auto frames = captured_rgba();
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) {
    state.SkipWithError("no encoder");
    return;
  }
  // The share encoder's settings at 1080p / 30.
  SEncParamExt params{};
  encoder->GetDefaultParams(&params);
  const int rate = 5'500'000;
  params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  params.iPicWidth = k_width;
  params.iPicHeight = k_height;
  params.iTargetBitrate = rate;
  params.iRCMode = RC_QUALITY_MODE;
  params.fMaxFrameRate = 30;
  params.iTemporalLayerNum = 1;
  params.iSpatialLayerNum = 1;
  auto& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = k_width;
  layer.iVideoHeight = k_height;
  layer.fFrameRate = 30;
  layer.iSpatialBitrate = rate;
  layer.iMaxSpatialBitrate = rate;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  params.iComplexityMode = HIGH_COMPLEXITY;
  params.uiIntraPeriod = 120;
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.bEnableFrameSkip = false;
  params.iMultipleThreadIdc = 4;
  params.bEnableSceneChangeDetect = true;
  int level = WELS_LOG_QUIET;
  int format = videoFormatI420;
  if (encoder->InitializeExt(&params) != 0 || encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level) != 0 ||
      encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) {
    state.SkipWithError("the encoder refused its settings");
    WelsDestroySVCEncoder(encoder);
    return;
  }
  const std::size_t luma = std::size_t{k_width} * k_height;
  std::vector<std::uint8_t> i420(luma * 3 / 2);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = k_width;
  picture.iPicHeight = k_height;
  picture.iStride[0] = k_width;
  picture.iStride[1] = picture.iStride[2] = k_width / 2;
  picture.pData[0] = i420.data();
  picture.pData[1] = i420.data() + luma;
  picture.pData[2] = picture.pData[1] + luma / 4;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& frame = frames[k++ % frames.size()];
#if defined(_WIN32)
    veska::media::screen::rgba_to_i420(frame, k_width, k_height, i420);
#else
    libyuv::ABGRToI420(frame.data(), static_cast<int>(k_width * 4), picture.pData[0], picture.iStride[0],
                       picture.pData[1], picture.iStride[1], picture.pData[2], picture.iStride[2],
                       static_cast<int>(k_width), static_cast<int>(k_height));
#endif
    SFrameBSInfo info{};
    if (encoder->EncodeFrame(&picture, &info) != cmResultSuccess) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(info.sLayerInfo[0].pBsBuf);
  }
  state.SetItemsProcessed(state.iterations());
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}
BENCHMARK(BM_SenderFrame1080p_openh264)->Name("BM_SenderFrame1080p/openh264_bare")->Unit(benchmark::kMillisecond);

}  // namespace
