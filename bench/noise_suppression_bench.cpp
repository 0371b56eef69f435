// The DPDFNet engine per hop on one core with generated weights (the shipped
// path: AVX2 kernels, int8 matrices), and the front end's hop next to the two
// plain 960-point KissFFT transforms it wraps.

#include <benchmark/benchmark.h>
#include <kiss_fft.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "veska/noise_suppression/dpdfnet.hpp"
#include "veska/noise_suppression/dpdfnet_model.hpp"
#include "veska/noise_suppression/testing/generated_weights.hpp"

namespace {

using namespace veska::noise_suppression;

// The hop number shifts the phase by 0.11 rad, so neighbouring hops differ while the same hop
// gives the same spectrum in every run. At hop 0 the first value is 0.05 * sin(0) = 0.
std::vector<float> hop_spectrum(int hop) {
  std::vector<float> s(kDpdfnetSpectrumLen);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.05f * std::sin(0.37f * static_cast<float>(i) + 0.11f * hop);
  return s;
}

// Times each hop alone; reports the mean and the 99th percentile in milliseconds.
void tier_hop(benchmark::State& state, int tier) {
  const auto weights = testing::generate_dpdfnet_weights(tier, 5);
  DpdfnetHandle* handle = dpdfnet_create(tier, weights.data(), weights.size());
  if (handle == nullptr) {
    state.SkipWithError("dpdfnet_create failed");
    return;
  }
  const auto len = dpdfnet_descriptor(tier)->state_len;
  // The state goes into a hop from a and comes out in b. Both need the tier's full state_len,
  // since they trade places after each hop.
  std::vector<float> a(len), b(len), out(kDpdfnetSpectrumLen);
  (void)dpdfnet_init_state(tier, a.data());
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < 16; ++i) inputs.push_back(hop_spectrum(i));
  // Fifteen untimed hops move the state on from its initial values. The timed loop then starts
  // again at input 0 but keeps this state.
  for (int i = 0; i < 15; ++i) {
    (void)dpdfnet_process(handle, inputs[static_cast<std::size_t>(i)].data(), a.data(), out.data(), b.data());
    // Makes the state just written the next hop's input; swapping vectors exchanges their buffers
    // and copies no values.
    std::swap(a, b);
  }
  std::vector<double> ms;
  int hop = 0;
  for (auto _ : state) {
    // The two clock reads enclose the engine call alone, so the swap, the bookkeeping and the
    // growth of ms stay out of the figure.
    const auto start = std::chrono::steady_clock::now();
    const int rc = dpdfnet_process(handle, inputs[static_cast<std::size_t>(hop++ % 16)].data(), a.data(),
                                   out.data(), b.data());
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rc);
    std::swap(a, b);
    const double seconds = std::chrono::duration<double>(end - start).count();
    // The registrations ask for manual time, so this value is what the library reports for the
    // iteration.
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (const double v : ms) sum += v;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  // Needs the sorted order from above. With 1000 samples the index is lround(0.99 * 999) = 989,
  // which leaves ten slower hops above it.
  state.counters["p99_ms"] = ms[static_cast<std::size_t>(std::lround(0.99 * static_cast<double>(ms.size() - 1)))];
  dpdfnet_free(handle);
}

void BM_Tier8Hop(benchmark::State& state) { tier_hop(state, 8); }
void BM_Tier2Hop(benchmark::State& state) { tier_hop(state, 2); }
// The fixed count gives both tiers the same number of samples behind their percentile, and keeps
// ms from being empty when it is indexed.
BENCHMARK(BM_Tier8Hop)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tier2Hop)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<float> audio_hop() {
  std::vector<float> x(kHopSize);
  for (int n = 0; n < kHopSize; ++n) x[static_cast<std::size_t>(n)] = 0.1f * std::sin(0.05f * static_cast<float>(n));
  return x;
}

// The front end over the spectrum-copying test engine: everything but the network.
void BM_FrontEndHop(benchmark::State& state) {
  DpdfnetModel model = testing::test_engine_model(testing::TestEngine::Copy);
  model.set_floor(0.001f, true);
  const auto in = audio_hop();
  std::vector<float> out(kHopSize);
  for (auto _ : state) {
    // The spans have a fixed extent, so both vectors must hold kHopSize samples.
    benchmark::DoNotOptimize(model.process_frame(std::span<const float, kHopSize>(in.data(), kHopSize),
                                                 std::span<float, kHopSize>(out.data(), kHopSize)));
  }
}
BENCHMARK(BM_FrontEndHop);

// The peer: one forward and one inverse 960-point transform, nothing else.
void BM_KissFft960Pair(benchmark::State& state) {
  // The second argument picks the direction, 0 forward and 1 inverse. With null memory arguments
  // KissFFT allocates each plan itself, hence the two frees at the end.
  kiss_fft_cfg forward = kiss_fft_alloc(960, 0, nullptr, nullptr);
  kiss_fft_cfg inverse = kiss_fft_alloc(960, 1, nullptr, nullptr);
  std::vector<kiss_fft_cpx> a(960), b(960);
  for (std::size_t i = 0; i < 960; ++i) a[i] = {0.1f * std::sin(0.05f * static_cast<float>(i)), 0.0f};
  for (auto _ : state) {
    kiss_fft(forward, a.data(), b.data());
    kiss_fft(inverse, b.data(), a.data());
    benchmark::DoNotOptimize(a.data());
    a[0].r *= 1e-3f;
  }
  kiss_fft_free(forward);
  kiss_fft_free(inverse);
}
BENCHMARK(BM_KissFft960Pair);

}  // namespace
