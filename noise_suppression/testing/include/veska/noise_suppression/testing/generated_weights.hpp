#pragma once

// Generated DPDFNet weights for tests and benchmarks: the trained weights are
// not part of the build, so the engine is exercised with seeded random
// networks and with an identity network that returns its input four hops late.

#include <cstdint>
#include <vector>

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

}  // namespace veska::noise_suppression::testing
