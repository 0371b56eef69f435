#pragma once

// Numeric kernels of the DPDFNet inference engine. Every kernel exists as a
// scalar member that runs on any x86-64 processor and, where it pays, a vector
// member that needs AVX2 and FMA; layers and networks keep pointers to the
// member chosen once at set-up. The vector members live in kernels_avx2.cpp,
// the only source built with -mavx2 -mfma, and must only be called after
// cpu_has_avx2_fma() said yes.

#include <cstddef>
#include <cstdint>

namespace veska::noise_suppression {

using MatmulKernel = void (*)(const float* x, const float* w, const float* bias, float* y, int rows, int in,
                              int out);
using AxpyKernel = void (*)(float* y, const float* x, float a, int n);
using GruGatesKernel = void (*)(const float* gx, const float* gh, const float* h_prev, float* h_out, int rows);
using LayernormKernel = void (*)(float* out, const float* x, const float* residual, const float* gain,
                                 const float* offset, float epsilon, int rows);
using TransposeKernel = void (*)(const float* src, float* dst, int rows, int cols);

/// Nonzero when the processor and the operating system support AVX2 and FMA.
[[nodiscard]] int cpu_has_avx2_fma();

/// Memory aligned to 32 bytes for the vector kernels (its size rounded up to
/// a multiple of 32), or null; given back only through aligned_free_32, since
/// Windows' C library aligns through calls of its own whose memory free()
/// must not take.
[[nodiscard]] void* aligned_alloc_32(std::size_t bytes);
void aligned_free_32(void* memory);

/// True when the float's exponent bits are all ones (infinity or NaN).
[[nodiscard]] bool is_non_finite_bits(float value);
/// True when any of count floats is infinite or NaN.
[[nodiscard]] bool any_non_finite(const float* values, std::size_t count);

// Scalar members: separate multiply and add, single precision.
void matmul_scalar(const float* x, const float* w, const float* bias, float* y, int rows, int in, int out);
void axpy_scalar(float* y, const float* x, float a, int n);
void gru_gates_scalar(const float* gx, const float* gh, const float* h_prev, float* h_out, int rows);
void layernorm_residual_scalar(float* out, const float* x, const float* residual, const float* gain,
                               const float* offset, float epsilon, int rows);
void transpose_f32(const float* src, float* dst, int rows, int cols);

// Vector members (AVX2 with FMA).
void matmul_avx2(const float* x, const float* w, const float* bias, float* y, int rows, int in, int out);
void axpy_avx2(float* y, const float* x, float a, int n);
void gru_gates_avx2(const float* gx, const float* gh, const float* h_prev, float* h_out, int rows);
void layernorm_residual_avx2(float* out, const float* x, const float* residual, const float* gain,
                             const float* offset, float epsilon, int rows);
void transpose_f32_avx2(const float* src, float* dst, int rows, int cols);

/// The shape of one convolution, in the order the layers store it.
struct ConvShape {
  int in_channels, in_height, in_width;
  int out_channels, out_height, out_width;
  int kernel_height, kernel_width;
  int stride_height, stride_width;
  int pad_height, pad_width;
  int groups;
};

/// Grouped 2-D cross-correlation with zero padding and optional bias over
/// channel-major tensors. With the vector axpy the three vector routines are
/// offered the layer first.
void conv2d(AxpyKernel axpy, const float* input, const float* weights, const float* bias, float* output,
            const ConvShape& s);
/// The general loop alone (the reference of the vector routines).
void conv2d_general(AxpyKernel axpy, const float* input, const float* weights, const float* bias, float* output,
                    const ConvShape& s);
// Vector routines: nonzero when they computed the whole layer, 0 when they decline.
[[nodiscard]] int conv_full_height_pointwise(const float* input, const float* weights, const float* bias,
                                             float* output, const ConvShape& s);
[[nodiscard]] int conv_depthwise_1x3_strided(const float* input, const float* weights, const float* bias,
                                             float* output, const ConvShape& s);
[[nodiscard]] int conv_full_height(const float* input, const float* weights, const float* bias, float* output,
                                   const ConvShape& s);

// 8-bit matrices.
struct QuantizedMatrix;
using MultiplyKernel = void (*)(const QuantizedMatrix* m, const float* x, const float* bias, float* y, int count);
using MultiplyPairKernel = void (*)(const QuantizedMatrix* a, const QuantizedMatrix* b, const float* x,
                                    const float* bias_a, const float* bias_b, float* y_a, float* y_b, int count);
using QuantizeRowKernel = void (*)(const float* x, std::uint8_t* codes, int length, float* scale,
                                   std::int32_t* zero_point);

/// One weight matrix as signed bytes with one scale per output column; the
/// byte of (k, n) is at (n / 8)·8·rows + (k / 4)·32 + (n % 8)·4 + k % 4.
struct QuantizedMatrix {
  std::int32_t rows;
  std::int32_t cols;
  std::int8_t* data;
  void* data_block;
  float* col_scale;
  std::int32_t* col_sum;
  MultiplyKernel multiply;
  MultiplyPairKernel multiply_pair;
};

inline constexpr int kMaxQuantizedRows = 512;
inline constexpr int kMaxQuantizedCount = 48;

/// Null for a null weights pointer, rows outside 1..512 or not a multiple of
/// 8, cols below 1 or not a multiple of 8, a non-finite weight, or a failed
/// allocation. The products are the AVX2 ones on processors that have it,
/// else the scalar reference (same integer and float steps, same bits).
[[nodiscard]] QuantizedMatrix* quantized_matrix_create(const float* weights, int rows, int cols);
void quantized_matrix_free(QuantizedMatrix* matrix);

// Scalar reference of the 8-bit products.
void quantize_input_row_scalar(const float* x, std::uint8_t* codes, int length, float* scale,
                               std::int32_t* zero_point);
void quantized_multiply_scalar(const QuantizedMatrix* m, const float* x, const float* bias, float* y, int count);
void quantized_multiply_pair_scalar(const QuantizedMatrix* a, const QuantizedMatrix* b, const float* x,
                                    const float* bias_a, const float* bias_b, float* y_a, float* y_b, int count);
// AVX2 members.
void quantize_input_row_avx2(const float* x, std::uint8_t* codes, int length, float* scale,
                             std::int32_t* zero_point);
void quantized_multiply_avx2(const QuantizedMatrix* m, const float* x, const float* bias, float* y, int count);
void quantized_multiply_pair_avx2(const QuantizedMatrix* a, const QuantizedMatrix* b, const float* x,
                                  const float* bias_a, const float* bias_b, float* y_a, float* y_b, int count);

}  // namespace veska::noise_suppression
