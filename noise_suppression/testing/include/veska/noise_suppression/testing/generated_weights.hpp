#pragma once

// Generated DPDFNet weights for tests and benchmarks: the trained weights are
// not part of the build, so the engine is exercised with seeded random
// networks and with an identity network that returns its input four hops late.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veska/noise_suppression/dpdfnet_model.hpp"

namespace veska::noise_suppression::testing {

/// A tier's flat weights array (tier 2 or 8) filled from `seed`: every matrix
/// scaled by its fan-in, small biases, layer-normalisation gains near 1, and
/// sane feature scalars (log10 in decibels, means decaying by 0.9).
[[nodiscard]] std::vector<float> generate_dpdfnet_weights(int tier, std::uint32_t seed);

/// All weights 0 except input and output scale 1, finite non-zero feature
/// scalars, the gain output's bias 20 (sigmoid gives exactly 1) and 10 on tap 2
/// real of every bin's coefficients (tanh gives exactly 1): the engine returns
/// the input spectrum of four calls earlier bit for bit.
[[nodiscard]] std::vector<float> identity_dpdfnet_weights(int tier);

/// A "DPW7" weights container and the flat array it decodes to.
struct PackedWeights {
  std::string container;
  std::vector<float> expected;
};

/// Packs a tier's weights: every dense and dual-path block matrix as a
/// quantised region (the 256-wide recurrent matrices in 64-column panels, the
/// rest row-major), everything else as FP32 values.
[[nodiscard]] PackedWeights pack_dpw7_container(int tier, const std::vector<float>& weights);

/// Raw deflate (RFC 1951, no wrapper) of `bytes`.
[[nodiscard]] std::vector<std::uint8_t> deflate_raw(std::string_view bytes);

/// What a test engine does with a hop: copy the spectrum, output zeros, or fail (-1).
enum class TestEngine : std::uint8_t { Copy, Zero, Fail };

/// A front end over a test engine instead of a network. The engine records
/// the spectrum it was given last and counts its successful hops in state[0];
/// `test_engine_behaviour` may be changed between hops.
[[nodiscard]] DpdfnetModel test_engine_model(TestEngine behaviour);
inline TestEngine test_engine_behaviour = TestEngine::Copy;
[[nodiscard]] const std::vector<float>& test_engine_last_input();

}  // namespace veska::noise_suppression::testing
