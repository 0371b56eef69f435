#include "veska/noise_suppression/testing/generated_weights.hpp"

#include <cmath>
#include <random>

#include "network.hpp"
#include "network_tables.hpp"

namespace veska::noise_suppression::testing {

namespace {

using namespace tables;

std::size_t count_of(int tier) { return tier == 8 ? kTier8WeightCount : kTier2WeightCount; }

void set_feature_scalars(std::vector<float>& w) {
  w[232432] = 1e-6f;      // magnitude floor
  w[232440] = 2.302585f;  // ln 10
  w[232448] = 20.0f;      // decibels
  w[232456] = 0.9f;       // decay
  w[232464] = 0.1f;       // complement
  for (int k = 0; k < 481; ++k) w[232472 + static_cast<std::size_t>(k)] = 40.0f;
  w[232960] = 1e-10f;
}

}  // namespace

std::vector<float> generate_dpdfnet_weights(int tier, std::uint32_t seed) {
  const bool tier8 = tier == 8;
  std::vector<float> w(count_of(tier));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Biases and everything between tensors: small values.
  for (float& v : w) v = 0.05f * unit(rng);
  auto fill = [&](std::size_t at, std::size_t n, int fan_in) {
    const float scale = std::sqrt(3.0f / static_cast<float>(fan_in));
    for (std::size_t i = 0; i < n; ++i) w[at + i] = scale * unit(rng);
  };
  for (const DenseRun& run : kDenseRuns) {
    for (int i = 0; i < run.count; ++i) {
      fill(place(run.weights, tier8) + run.step * static_cast<std::size_t>(i),
           static_cast<std::size_t>(run.in) * static_cast<std::size_t>(run.out), run.in);
    }
  }
  for (const ConvEntry& c : kConvs) {
    const int k = c.shape.in_channels / c.shape.groups * c.shape.kernel_height * c.shape.kernel_width;
    fill(c.weights, static_cast<std::size_t>(c.shape.out_channels) * static_cast<std::size_t>(k), k);
  }
  const int n = tier8 ? 8 : 2;
  for (int b = 0; b < 2 * n; ++b) {
    const std::size_t base = b < n ? kFrontRegionLen + kBlockStride * static_cast<std::size_t>(b)
                                   : kComplexBlocks2 + (tier8 ? kPairShift8 : 0) +
                                         kBlockStride * static_cast<std::size_t>(b - n);
    for (const std::size_t at : {0u, 12288u, 24576u, 36864u, 58304u, 70592u}) fill(base + at, 64 * 192, 64);
    fill(base + 49920, 128 * 64, 128);
    fill(base + 83264, 64 * 64, 64);
    for (int j = 0; j < 64; ++j) {
      w[base + 58112 + 64 + static_cast<std::size_t>(j)] = 1.0f + 0.1f * unit(rng);
      w[base + 87360 + 64 + static_cast<std::size_t>(j)] = 1.0f + 0.1f * unit(rng);
    }
  }
  w[0] = 1.0f;
  w[8] = 1.0f;
  set_feature_scalars(w);
  return w;
}

std::vector<float> identity_dpdfnet_weights(int tier) {
  std::vector<float> w(count_of(tier), 0.0f);
  w[0] = 1.0f;
  w[8] = 1.0f;
  set_feature_scalars(w);
  w[232400] = 20.0f;  // gain output bias
  for (int bin = 0; bin < 96; ++bin) w[229584 + static_cast<std::size_t>(bin) * 10 + 4] = 10.0f;
  return w;
}

}  // namespace veska::noise_suppression::testing
