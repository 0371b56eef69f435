#pragma once

// Layer objects of the DPDFNet engine, each built once from a slice of the
// flat weights array: dense layers (float or 8-bit), convolution layers and
// the parameters of one dual-path recurrent block. Create functions return
// null after releasing what they allocated; destroy functions accept null.

#include <cstddef>
#include <cstdint>

#include "kernels.hpp"

namespace veska::noise_suppression {

inline constexpr int kDenseBatch = 48;
inline constexpr std::size_t kBlockWeightCount = 87552;

struct DenseLayer {
  std::int32_t in_size;
  std::int32_t out_size;
  std::int32_t in_padded;
  std::int32_t out_padded;
  std::int32_t precision;
  float* weights;
  float* bias;
  float* input_scratch;
  float* output_scratch;
  MatmulKernel matmul;
  QuantizedMatrix* matrix;
};

struct ConvLayer {
  ConvShape shape;
  float* weights;
  float* bias;
  AxpyKernel axpy;
};

struct DualPathBlock {
  std::int32_t width;
  std::int32_t kernel_mode;
  float intra_norm_eps;
  float inter_norm_eps;
  MatmulKernel matmul;
  GruGatesKernel gru_gates;
  LayernormKernel layernorm_residual;
  void* allocation;
  QuantizedMatrix* matrices[8];
  void* float_allocation;
  float* float_weights;
  float intra_bias[4 * 192];
  float intra_out[3 * 64];
  float inter_bias[2 * 192];
  float inter_out[3 * 64];
};

// Offsets of the eight matrices inside a block's weight record.
inline constexpr int kBlockMatrixOffsets[8] = {0, 12288, 24576, 36864, 49920, 58304, 70592, 83264};

[[nodiscard]] DenseLayer* dense_layer_create(const float* weights, const float* bias, int in_size, int out_size,
                                             int precision, int column_block);
void dense_layer_destroy(DenseLayer* layer);

[[nodiscard]] ConvLayer* conv_layer_create(const float* weights, const float* bias, const ConvShape& shape);
void conv_layer_destroy(ConvLayer* layer);

[[nodiscard]] DualPathBlock* dual_path_block_create(int width, const float* weights, std::size_t count,
                                                    float intra_norm_eps, float inter_norm_eps, int kernel_mode);
[[nodiscard]] DualPathBlock* dual_path_block_create_int8(int width, const float* weights, std::size_t count,
                                                         float intra_norm_eps, float inter_norm_eps);
void dual_path_block_destroy(DualPathBlock* block);

// Application primitives of the forward pass.
void dense_apply(DenseLayer* layer, const float* x, float* y, int rows);
void block_product(const DualPathBlock* block, const float* x, int position, const float* bias, float* y, int rows,
                   int k, int n);
void conv_apply(const ConvLayer* layer, const float* input, float* output);
void gru256_step(const float* gi, const float* gh, const float* h_prev, float* h_out);

/// One dual-path block: frequency pass, then time pass. flags bit 0: x is
/// position-major; bit 1: y is written position-major. 0, or -1 for a null
/// pointer or flags above 3 (nothing written then).
[[nodiscard]] int dual_path_block(const DualPathBlock* block, const float* x, const float* h_in, float* y,
                                  float* h_out, unsigned flags, TransposeKernel transpose);

}  // namespace veska::noise_suppression
