/*
 * Builds, runs and frees the dense, convolution and dual-path recurrent layers on top of the
 * scalar and AVX2 kernels. The create functions check their arguments, copy the weights and fix
 * the kernel choice in function pointers, so the run functions do not detect the CPU again.
 * Quantized layers drop their float matrices once the packed ones exist, and the run code picks
 * the path accordingly. Recurrent state belongs to the caller, who passes one call's output state
 * into the next. A dense layer may write to its own scratch buffers while running, so one such
 * layer must not run on two threads at once.
 */
#include "layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace veska::noise_suppression {

// Precision 0 keeps float weights and 8 quantizes them, which requires AVX2 here. column_block 64
// means that the source stores its columns in panels of 64. A refused argument, non-finite weight
// or failed allocation gives null.
DenseLayer* dense_layer_create(const float* weights, const float* bias, int in_size, int out_size, int precision,
                               int column_block) {
  if (weights == nullptr || in_size < 1 || in_size > 512 || out_size < 1 || out_size > 1024) return nullptr;
  if (precision != 0 && precision != 8) return nullptr;
  if (precision == 8 && cpu_has_avx2_fma() == 0) return nullptr;
  if (column_block != 0 && column_block != 64) return nullptr;
  if (column_block == 64 && out_size % 64 != 0) return nullptr;
  auto* layer = static_cast<DenseLayer*>(std::calloc(1, sizeof(DenseLayer)));
  if (layer == nullptr) return nullptr;
  layer->in_size = in_size;
  layer->out_size = out_size;
  layer->in_padded = (in_size + 7) / 8 * 8;
  // The float and 8-bit paths pad differently: 100 outputs become 128 for float and 104 for 8-bit.
  // Padding to 8 also meets the multiple-of-8 rule in quantized_matrix_create.
  layer->out_padded = precision == 8 ? (out_size + 7) / 8 * 8 : (out_size + 31) / 32 * 32;
  layer->precision = precision;
  const auto in_p = static_cast<std::size_t>(layer->in_padded);
  const auto out_p = static_cast<std::size_t>(layer->out_padded);
  // Zeroed storage matters, since the padding rows and columns are not written below and must
  // contribute nothing.
  layer->weights = static_cast<float*>(std::calloc(in_p * out_p, sizeof(float)));
  layer->bias = static_cast<float*>(std::calloc(out_p, sizeof(float)));
  bool ok = layer->weights != nullptr && layer->bias != nullptr;
  // Scratch exists only for a padded side; dense_apply makes the same size comparison before using
  // it.
  if (ok && layer->in_padded != in_size) {
    layer->input_scratch = static_cast<float*>(std::calloc(kDenseBatch * in_p, sizeof(float)));
    ok = layer->input_scratch != nullptr;
  }
  if (ok && layer->out_padded != out_size) {
    layer->output_scratch = static_cast<float*>(std::calloc(kDenseBatch * out_p, sizeof(float)));
    ok = layer->output_scratch != nullptr;
  }
  if (!ok) {
    dense_layer_destroy(layer);
    return nullptr;
  }
  for (int i = 0; i < in_size; ++i) {
    for (int j = 0; j < out_size; ++j) {
      // In panel order with in_size 50, i = 3 and j = 70 read index (3 + 50) * 64 + 6 = 3398.
      // Plain row-major order with 128 outputs reads 3 * 128 + 70 = 454.
      const std::size_t source = column_block == 64
                                     ? (static_cast<std::size_t>(i) + static_cast<std::size_t>(in_size) * (j / 64)) * 64 +
                                           static_cast<std::size_t>(j % 64)
                                     : static_cast<std::size_t>(i) * static_cast<std::size_t>(out_size) +
                                           static_cast<std::size_t>(j);
      const float w = weights[source];
      if (is_non_finite_bits(w)) {
        dense_layer_destroy(layer);
        return nullptr;
      }
      layer->weights[static_cast<std::size_t>(i) * out_p + static_cast<std::size_t>(j)] = w;
    }
  }
  // Without a bias the zeroed array stays, so the kernels can read it unconditionally.
  if (bias != nullptr) std::memcpy(layer->bias, bias, sizeof(float) * static_cast<std::size_t>(out_size));
  layer->matmul = cpu_has_avx2_fma() != 0 ? &matmul_avx2 : &matmul_scalar;
  if (precision == 8) {
    layer->matrix = quantized_matrix_create(layer->weights, layer->in_padded, layer->out_padded);
    if (layer->matrix == nullptr) {
      dense_layer_destroy(layer);
      return nullptr;
    }
    // The 8-bit path reads just the packed matrix, so the float copy can go. Clearing the pointer
    // keeps dense_layer_destroy from freeing it twice.
    std::free(layer->weights);
    layer->weights = nullptr;
  }
  return layer;
}

// Also serves the failure paths of creation, where members not yet allocated are still null.
void dense_layer_destroy(DenseLayer* layer) {
  if (layer == nullptr) return;
  std::free(layer->weights);
  std::free(layer->bias);
  std::free(layer->input_scratch);
  std::free(layer->output_scratch);
  quantized_matrix_free(layer->matrix);
  std::free(layer);
}

// Copies weights and bias, so the caller may release its arrays afterwards. A null bias becomes
// zeros.
ConvLayer* conv_layer_create(const float* weights, const float* bias, const ConvShape& shape) {
  if (weights == nullptr || shape.groups < 1 || shape.in_channels < 1 || shape.out_channels < 1) return nullptr;
  auto* layer = static_cast<ConvLayer*>(std::calloc(1, sizeof(ConvLayer)));
  if (layer == nullptr) return nullptr;
  layer->shape = shape;
  layer->axpy = cpu_has_avx2_fma() != 0 ? &axpy_avx2 : &axpy_scalar;
  // Weights per output channel: 8 inputs in 2 groups with a 1 by 3 kernel give 4 * 1 * 3 = 12, so
  // 16 outputs need 192 floats.
  const std::size_t k = static_cast<std::size_t>(shape.in_channels / shape.groups) *
                        static_cast<std::size_t>(shape.kernel_height) * static_cast<std::size_t>(shape.kernel_width);
  const std::size_t count = static_cast<std::size_t>(shape.out_channels) * k;
  layer->weights = static_cast<float*>(std::malloc(sizeof(float) * count));
  layer->bias = static_cast<float*>(std::calloc(static_cast<std::size_t>(shape.out_channels), sizeof(float)));
  if (layer->weights == nullptr || layer->bias == nullptr) {
    conv_layer_destroy(layer);
    return nullptr;
  }
  std::memcpy(layer->weights, weights, sizeof(float) * count);
  if (bias != nullptr) std::memcpy(layer->bias, bias, sizeof(float) * static_cast<std::size_t>(shape.out_channels));
  return layer;
}

void conv_layer_destroy(ConvLayer* layer) {
  if (layer == nullptr) return;
  std::free(layer->weights);
  std::free(layer->bias);
  std::free(layer);
}

// Mode 1 selects the scalar kernels and mode 2 the AVX2 ones, which is refused on a CPU without
// them. The weights must match the fixed block layout exactly and be finite, and both epsilons
// must be positive.
DualPathBlock* dual_path_block_create(int width, const float* weights, std::size_t count, float intra_norm_eps,
                                      float inter_norm_eps, int kernel_mode) {
  if ((width != 40 && width != 48) || weights == nullptr || count != kBlockWeightCount) return nullptr;
  if (!std::isfinite(intra_norm_eps) || !(intra_norm_eps > 0.0f)) return nullptr;
  if (!std::isfinite(inter_norm_eps) || !(inter_norm_eps > 0.0f)) return nullptr;
  if (kernel_mode < 1 || kernel_mode > 2) return nullptr;
  if (kernel_mode == 2 && cpu_has_avx2_fma() == 0) return nullptr;
  if (any_non_finite(weights, count)) return nullptr;
  void* allocation = aligned_alloc_32(sizeof(DualPathBlock));
  if (allocation == nullptr) return nullptr;
  // Zeroing leaves matrices[0] null, which later marks the block as a float block.
  std::memset(allocation, 0, sizeof(DualPathBlock));
  auto* block = static_cast<DualPathBlock*>(allocation);
  block->allocation = allocation;
  block->float_allocation = aligned_alloc_32(sizeof(float) * count);
  if (block->float_allocation == nullptr) {
    aligned_free_32(allocation);
    return nullptr;
  }
  block->float_weights = static_cast<float*>(block->float_allocation);
  block->width = width;
  block->kernel_mode = kernel_mode;
  block->intra_norm_eps = intra_norm_eps;
  block->inter_norm_eps = inter_norm_eps;
  const bool vector = kernel_mode == 2;
  block->matmul = vector ? &matmul_avx2 : &matmul_scalar;
  block->gru_gates = vector ? &gru_gates_avx2 : &gru_gates_scalar;
  block->layernorm_residual = vector ? &layernorm_residual_avx2 : &layernorm_residual_scalar;
  std::memcpy(block->float_weights, weights, sizeof(float) * count);
  // The first four 64 by 192 matrices fill floats 0 to 49151, so the frequency-pass biases start
  // at 49152. These small tables are copied into the block because the 8-bit variant frees
  // float_weights and still needs them.
  std::memcpy(block->intra_bias, weights + 49152, sizeof block->intra_bias);
  std::memcpy(block->intra_out, weights + 58112, sizeof block->intra_out);
  std::memcpy(block->inter_bias, weights + 82880, sizeof block->inter_bias);
  std::memcpy(block->inter_out, weights + 87360, sizeof block->inter_out);
  return block;
}

// Builds a float AVX2 block first and then replaces its eight matrices with packed ones. Gates and
// normalisation stay in float.
DualPathBlock* dual_path_block_create_int8(int width, const float* weights, std::size_t count, float intra_norm_eps,
                                           float inter_norm_eps) {
  DualPathBlock* block = dual_path_block_create(width, weights, count, intra_norm_eps, inter_norm_eps, 2);
  if (block == nullptr) return nullptr;
  // Entry i of both tables describes the matrix at kBlockMatrixOffsets[i], so the three tables
  // must keep the same order. Entry 4 takes 128 inputs because it joins the two frequency
  // directions.
  static constexpr int kRows[8] = {64, 64, 64, 64, 128, 64, 64, 64};
  static constexpr int kCols[8] = {192, 192, 192, 192, 64, 192, 192, 64};
  for (int i = 0; i < 8; ++i) {
    block->matrices[i] = quantized_matrix_create(block->float_weights + kBlockMatrixOffsets[i], kRows[i], kCols[i]);
    if (block->matrices[i] == nullptr) {
      dual_path_block_destroy(block);
      return nullptr;
    }
  }
  // Safe only after the loop, which reads the float weights for each matrix.
  aligned_free_32(block->float_allocation);
  block->float_allocation = nullptr;
  block->float_weights = nullptr;
  return block;
}

// The matrix pointers live inside the block, so they are released before allocation, which is the
// block's own memory. float_allocation is null in an 8-bit block, and freeing null does nothing.
void dual_path_block_destroy(DualPathBlock* block) {
  if (block == nullptr) return;
  for (QuantizedMatrix*& m : block->matrices) quantized_matrix_free(m);
  aligned_free_32(block->float_allocation);
  aligned_free_32(block->allocation);
}

// Runs the rows in groups of at most kDenseBatch, the capacity of the scratch buffers. x and y are
// tightly packed at in_size and out_size, while the kernels see the padded widths.
void dense_apply(DenseLayer* layer, const float* x, float* y, int rows) {
  const int in_p = layer->in_padded;
  const int out_p = layer->out_padded;
  for (int o = 0; o < rows; o += kDenseBatch) {
    const int n = std::min(kDenseBatch, rows - o);
    const float* input = x + static_cast<std::ptrdiff_t>(o) * layer->in_size;
    if (in_p != layer->in_size) {
      for (int r = 0; r < n; ++r) {
        // Copies just the real inputs. The tail of each scratch row keeps the zeros it was created
        // with.
        std::memcpy(layer->input_scratch + static_cast<std::ptrdiff_t>(r) * in_p,
                    input + static_cast<std::ptrdiff_t>(r) * layer->in_size,
                    sizeof(float) * static_cast<std::size_t>(layer->in_size));
      }
      input = layer->input_scratch;
    }
    // Without output padding out_p equals out_size, so the kernel can write straight into y.
    float* target = out_p != layer->out_size ? layer->output_scratch : y + static_cast<std::ptrdiff_t>(o) * out_p;
    if (layer->precision == 8) {
      layer->matrix->multiply(layer->matrix, input, layer->bias, target, n);
    } else {
      layer->matmul(input, layer->weights, layer->bias, target, n, in_p, out_p);
    }
    // Drops the padding columns while copying the rows back to their tight spacing.
    if (target == layer->output_scratch) {
      for (int r = 0; r < n; ++r) {
        std::memcpy(y + static_cast<std::ptrdiff_t>(o + r) * layer->out_size,
                    layer->output_scratch + static_cast<std::ptrdiff_t>(r) * out_p,
                    sizeof(float) * static_cast<std::size_t>(layer->out_size));
      }
    }
  }
}

// position is the matrix's offset in the float layout and names it in both modes. An 8-bit block
// looks it up in kBlockMatrixOffsets and takes the sizes from the matrix, ignoring k and n. There
// an offset outside the table returns with y unwritten, so callers must pass exact matrix starts.
void block_product(const DualPathBlock* block, const float* x, int position, const float* bias, float* y, int rows,
                   int k, int n) {
  if (block->matrices[0] != nullptr) {
    for (int i = 0; i < 8; ++i) {
      if (kBlockMatrixOffsets[i] == position) {
        block->matrices[i]->multiply(block->matrices[i], x, bias, y, rows);
        return;
      }
    }
    return;
  }
  block->matmul(x, block->float_weights + position, bias, y, rows, k, n);
}

// output must not overlap input, because an output plane is filled with the bias before the input
// is read.
void conv_apply(const ConvLayer* layer, const float* input, float* output) {
  conv2d(layer->axpy, input, layer->weights, layer->bias, output, layer->shape);
}

// One GRU step of 256 units, with the same arithmetic as the 64-unit gates. Reset, update and
// candidate projections start at 0, 256 and 512, so gi and gh hold 768 floats. h_out may be
// h_prev, as each element is read before it is written.
void gru256_step(const float* gi, const float* gh, const float* h_prev, float* h_out) {
  for (int j = 0; j < 256; ++j) {
    const float r = 1.0f / (std::exp(-(gh[j] + gi[j])) + 1.0f);
    const float n = std::tanh(r * gh[512 + j] + gi[512 + j]);
    const float z = 1.0f / (std::exp(-(gh[256 + j] + gi[256 + j])) + 1.0f);
    h_out[j] = z * (h_prev[j] - n) + n;
  }
}

// Processes one frame of width positions by 64 features, first along frequency and then along
// time. Bit 0 of flags says x already has one row per position, and bit 1 asks for y in that form;
// otherwise they are 64 by width and get transposed. Returns 0, or -1 for a null pointer or flags
// above 3. transpose goes unused when flags is 3.
int dual_path_block(const DualPathBlock* block, const float* x, const float* h_in, float* y, float* h_out,
                    unsigned flags, TransposeKernel transpose) {
  if (block == nullptr || x == nullptr || h_in == nullptr || y == nullptr || h_out == nullptr || flags > 3) {
    return -1;
  }
  // Matches the largest width that creation accepts. A larger width needs this raised too; the
  // buffers already take about 180 KiB of stack.
  constexpr int kMax = 48;
  const int width = block->width;
  alignas(32) float xt[kMax * 64];
  alignas(32) float pf[kMax * 192];
  alignas(32) float pb[kMax * 192];
  alignas(32) float q[kMax * 192];
  alignas(32) float r[kMax * 128];
  alignas(32) float f[kMax * 64];
  alignas(32) float h[kMax * 64];
  alignas(32) float yt[kMax * 64];
  alignas(32) float hidden[64];
  const float* xp = x;
  if ((flags & 1u) == 0) {
    transpose(x, xt, 64, width);
    xp = xt;
  }
  const bool int8 = block->matrices[0] != nullptr;
  const float* fwd_in_bias = block->intra_bias;
  const float* fwd_h_bias = block->intra_bias + 192;
  const float* bwd_in_bias = block->intra_bias + 384;
  const float* bwd_h_bias = block->intra_bias + 576;
  if (int8) {
    // Both directions project the same input, so the 8-bit path hands the two matrices to one
    // call.
    block->matrices[0]->multiply_pair(block->matrices[0], block->matrices[1], xp, fwd_in_bias, bwd_in_bias, pf, pb,
                                      width);
  } else {
    block_product(block, xp, 0, fwd_in_bias, pf, width, 64, 192);
    block_product(block, xp, 12288, bwd_in_bias, pb, width, 64, 192);
  }
  // Frequency pass, forward then backward, each restarted from zero.
  for (int direction = 0; direction < 2; ++direction) {
    const float* proj = direction == 0 ? pf : pb;
    const float* hbias = direction == 0 ? fwd_h_bias : bwd_h_bias;
    const int matrix = direction == 0 ? 24576 : 36864;
    // The frequency state starts from zero in each direction and is not carried between frames.
    std::memset(hidden, 0, sizeof hidden);
    for (int step = 0; step < width; ++step) {
      // The backward pass visits the last position first: with width 48, step 0 is position 47.
      const int p = direction == 0 ? step : width - 1 - step;
      if (step == 0 && int8) {
        // The state is still zero at step 0, so the product reduces to the bias.
        std::memcpy(q, hbias, sizeof(float) * 192);
      } else {
        block_product(block, hidden, matrix, hbias, q, 1, 64, 192);
      }
      // A row of r holds 128 values, the forward state in the first 64 and the backward state in
      // the last 64, which is the input width of the joining matrix below.
      block->gru_gates(proj + p * 192, q, hidden, r + p * 128 + direction * 64, 1);
      std::memcpy(hidden, r + p * 128 + direction * 64, sizeof hidden);
    }
  }
  block_product(block, r, 49920, block->intra_out, f, width, 128, 64);
  // The first residual is the block's input, in position order.
  block->layernorm_residual(h, f, xp, block->intra_out + 64, block->intra_out + 128, block->intra_norm_eps, width);
  // Time pass over all positions at once.
  block_product(block, h, 58304, block->inter_bias, pf, width, 64, 192);
  // Each position has its own 64-value time state in h_in, so the whole width advances one step
  // together. pf and q can be reused because the frequency pass has finished with them.
  block_product(block, h_in, 70592, block->inter_bias + 192, q, width, 64, 192);
  block->gru_gates(pf, q, h_in, h_out, width);
  block_product(block, h_out, 83264, block->inter_out, f, width, 64, 64);
  if ((flags & 2u) != 0) {
    // The second residual is h, the result of the frequency half, not the original input.
    block->layernorm_residual(y, f, h, block->inter_out + 64, block->inter_out + 128, block->inter_norm_eps, width);
  } else {
    block->layernorm_residual(yt, f, h, block->inter_out + 64, block->inter_out + 128, block->inter_norm_eps, width);
    transpose(yt, y, width, 64);
  }
  return 0;
}

}  // namespace veska::noise_suppression
