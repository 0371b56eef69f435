#pragma once

// The DPDFNet network of one tier: parameter block, layer objects, kernels and
// the work area of the forward pass.

#include <cstddef>
#include <cstdint>

#include "layers.hpp"
#include "veska/noise_suppression/dpdfnet.hpp"

namespace veska::noise_suppression {

inline constexpr std::size_t kTier2WeightCount = 2582444;
inline constexpr std::size_t kTier8WeightCount = 3633068;
inline constexpr std::size_t kTier2StateLen = 56436;
inline constexpr std::size_t kTier8StateLen = 90228;
inline constexpr int kDenseLayerCount = 219;
inline constexpr int kConvLayerCount = 21;
inline constexpr int kParamsFloats = 7137;

/// Where every region of a tier's state vector starts.
struct StateLayout {
  int blocks;  // dual-path blocks per path
  std::size_t log_mean, mag_mean, feat_window, mag_block_h, cplx_window, cplx_block_h, emb_h, gain_h1, gain_h2,
      coef_h1, coef_h2, c0_window, spec_window, coef_window, gained_window, total;
};
[[nodiscard]] StateLayout state_layout(int blocks_per_path);

struct DpdfnetNetwork {
  float* params;
  float* work;
  void* params_allocation;
  int blocks_per_path;
  std::size_t work_bytes;
  DualPathBlock* blocks[16];
  DenseLayer* dense[kDenseLayerCount];
  ConvLayer* conv[kConvLayerCount];
  MatmulKernel matmul;
  AxpyKernel axpy;
  TransposeKernel transpose;
};

/// Builds a tier's network. kernel_mode 1 (scalar) or 4 (vector); precision
/// 0 (float) or 8 (int8); mask bits choose int8 for the GRU-256 matrices (bit
/// 0), the grouped runs (bit 1) and the pointwise and 10x10 layers (bit 2).
[[nodiscard]] DpdfnetNetwork* dpdfnet2_setup(const float* weights, std::size_t count, int kernel_mode,
                                             int precision, unsigned mask);
[[nodiscard]] DpdfnetNetwork* dpdfnet8_setup(const float* weights, std::size_t count, int kernel_mode,
                                             int precision, unsigned mask);
void dpdfnet_network_destroy(DpdfnetNetwork* network);
[[nodiscard]] int dpdfnet_network_process(DpdfnetNetwork* network, const float* spectrum_in, const float* state_in,
                                          float* spectrum_out, float* state_out);

// Offsets of the weights array (tier-2 numbering where the tiers differ).
inline constexpr std::size_t kFrontRegionLen = 245256;
inline constexpr std::size_t kBlockStride = 87552;
inline constexpr std::size_t kPairRegion2 = 420360;
inline constexpr std::size_t kComplexBlocks2 = 428552;
inline constexpr std::size_t kTail2 = 603656;
inline constexpr std::size_t kPairShift8 = 525312;
inline constexpr std::size_t kTailShift8 = 1050624;

}  // namespace veska::noise_suppression
