// Scalar kernels, the convolution driver and the 8-bit matrix set-up. The
// module is built with -ffp-contract=off: every multiply and add here is
// rounded separately, which the results of the scalar reference rely on.

#include <cpuid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc
#endif

#include "kernels.hpp"

namespace veska::noise_suppression {

namespace {

// A set CPU feature bit is not enough for AVX2, because the operating system must also save the
// wide registers on a context switch. The checks therefore run from the highest supported leaf,
// through FMA, OSXSAVE and AVX, to XCR0, and end with the AVX2 bit in leaf 7.
int detect_avx2_fma() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7) return 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool fma = (ecx & (1u << 12)) != 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!fma || !osxsave || !avx) return 0;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  // xgetbv raises an invalid-opcode fault where OSXSAVE is clear, so the early return above has to
  // stay ahead of it.
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // Bits 1 and 2 of XCR0 cover the xmm and ymm state, and both must be set.
  if ((xcr0_lo & 0x6u) != 0x6u) return 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0 ? 1 : 0;
}

}  // namespace

void* aligned_alloc_32(std::size_t bytes) {
  // std::aligned_alloc expects a size that is a multiple of the alignment, so 33 bytes become 64.
  const std::size_t rounded = (bytes + 31) / 32 * 32;
#if defined(_WIN32)
  return _aligned_malloc(rounded, 32);
#else
  return std::aligned_alloc(32, rounded);
#endif
}

// Memory from aligned_alloc_32 has to come back here, since on Windows an _aligned_malloc block
// must not be passed to free.
void aligned_free_32(void* memory) {
#if defined(_WIN32)
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

int cpu_has_avx2_fma() {
  // The static local runs the detection once, even when several threads make the first call
  // together.
  static const int result = detect_avx2_fma();
  return result;
}

// An exponent field of all ones means infinity or NaN. Testing the bits keeps the answer right
// even where floating-point comparisons are compiled on the assumption of finite values.
bool is_non_finite_bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u;
}

bool any_non_finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (is_non_finite_bits(values[i])) return true;
  }
  return false;
}

// Computes y = x * w + bias for row-major matrices, with w holding in rows of out floats. Each
// output row starts as the bias and gains one scaled weight row per input, in ascending k; that
// order fixes the rounding. y must not overlap x or w, which are still being read while y is
// written.
void matmul_scalar(const float* x, const float* w, const float* bias, float* y, int rows, int in, int out) {
  for (int r = 0; r < rows; ++r) {
    float* yr = y + static_cast<std::ptrdiff_t>(r) * out;
    const float* xr = x + static_cast<std::ptrdiff_t>(r) * in;
    std::memcpy(yr, bias, sizeof(float) * static_cast<std::size_t>(out));
    for (int k = 0; k < in; ++k) {
      const float xk = xr[k];
      const float* wk = w + static_cast<std::ptrdiff_t>(k) * out;
      for (int n = 0; n < out; ++n) yr[n] += xk * wk[n];
    }
  }
}

// Adds a * x to y. The three loops do the same arithmetic in ascending order, so the split does
// not alter the result: with n = 23 and no overlap, 16 elements go through the blocks, 4 through
// the unrolled loop and 3 singly.
void axpy_scalar(float* y, const float* x, float a, int n) {
  int i = 0;
  // The ranges are half open, so arrays that merely touch do not count as overlapping.
  const bool overlap = (x < y + n) && (y < x + n);
  if (!overlap && n >= 16) {
    for (; i + 16 <= n; i += 16) {
      for (int j = 0; j < 16; ++j) y[i + j] = y[i + j] + a * x[i + j];
    }
  }
  for (; i + 4 <= n; i += 4) {
    y[i] = y[i] + a * x[i];
    y[i + 1] = y[i + 1] + a * x[i + 1];
    y[i + 2] = y[i + 2] + a * x[i + 2];
    y[i + 3] = y[i + 3] + a * x[i + 3];
  }
  for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

// Finishes a GRU step from two projections that already include their biases. A row of 192 holds
// 64 reset, 64 update and 64 candidate values. The reset gate scales the projected state, not
// h_prev itself. h_out may be the same array as h_prev, because each element is read before it is
// replaced.
void gru_gates_scalar(const float* gx, const float* gh, const float* h_prev, float* h_out, int rows) {
  for (int row = 0; row < rows; ++row) {
    const float* px = gx + row * 192;
    const float* ph = gh + row * 192;
    const float* hp = h_prev + row * 64;
    float* ho = h_out + row * 64;
    for (int j = 0; j < 64; ++j) {
      const float r = 1.0f / (1.0f + std::exp(-(px[j] + ph[j])));
      const float z = 1.0f / (1.0f + std::exp(-(px[64 + j] + ph[64 + j])));
      const float n = std::tanh(px[128 + j] + r * ph[128 + j]);
      // Equals z * hp + (1 - z) * n with one multiplication, so z near 1 keeps the old state and z
      // near 0 takes the candidate.
      ho[j] = z * (hp[j] - n) + n;
    }
  }
}

// Normalises each row of 64 with its own mean and population variance, then applies gain and
// offset and adds the residual. Sums run in double and are narrowed to float just before the final
// loop.
void layernorm_residual_scalar(float* out, const float* x, const float* residual, const float* gain,
                               const float* offset, float epsilon, int rows) {
  for (int row = 0; row < rows; ++row) {
    const float* xr = x + row * 64;
    double sum = 0.0;
    for (int j = 0; j < 64; ++j) sum += static_cast<double>(xr[j]);
    const double mean = sum / 64.0;
    double squares = 0.0;
    for (int j = 0; j < 64; ++j) {
      const double d = static_cast<double>(xr[j]) - mean;
      squares += d * d;
    }
    const double variance = squares / 64.0;
    // Epsilon sits inside the root, so a constant row with zero variance still gets a finite
    // reciprocal and comes out as offset plus residual.
    const double s = std::sqrt(variance + static_cast<double>(epsilon));
    const float inv = static_cast<float>(1.0 / s);
    const float m = static_cast<float>(mean);
    float* o = out + row * 64;
    const float* res = residual + row * 64;
    for (int j = 0; j < 64; ++j) o[j] = (xr[j] - m) * inv * gain[j] + offset[j] + res[j];
  }
}

// Moves element (r, c) of a rows by cols matrix to index c * rows + r. Working in 8 by 8 tiles
// keeps both reads and writes local. src and dst must not overlap.
void transpose_f32(const float* src, float* dst, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  for (int r0 = 0; r0 < rows; r0 += 8) {
    const int r1 = std::min(rows, r0 + 8);
    for (int c0 = 0; c0 < cols; c0 += 8) {
      const int c1 = std::min(cols, c0 + 8);
      for (int r = r0; r < r1; ++r) {
        const float* s = src + static_cast<std::ptrdiff_t>(r) * cols;
        for (int c = c0; c < c1; ++c) std::memcpy(dst + static_cast<std::ptrdiff_t>(c) * rows + r, s + c, 4);
      }
    }
  }
}

// Handles grouped, strided and padded convolution on channel, height, width planes. One kernel
// weight at a time is multiplied into a whole output row, so the output accumulates over the
// kernel loops. The kernel is not flipped.
void conv2d_general(AxpyKernel axpy, const float* input, const float* weights, const float* bias, float* output,
                    const ConvShape& s) {
  // groups must be at least 1 and no larger than out_channels, because o is divided by this
  // quotient below.
  const int out_per_group = s.out_channels / s.groups;
  const int cg = s.in_channels / s.groups;
  const int plane_out = s.out_height * s.out_width;
  const int plane_in = s.in_height * s.in_width;
  for (int o = 0; o < s.out_channels; ++o) {
    float* out = output + static_cast<std::ptrdiff_t>(o) * plane_out;
    const float b = bias != nullptr ? bias[o] : 0.0f;
    std::fill(out, out + plane_out, b);
    // With 8 output channels in 4 groups, out_per_group is 2, so o = 5 falls in group 2 and reads
    // input channels from 2 * cg onward.
    const int g = o / out_per_group;
    for (int c = 0; c < cg; ++c) {
      const float* in_c = input + static_cast<std::ptrdiff_t>(g * cg + c) * plane_in;
      for (int i = 0; i < s.kernel_height; ++i) {
        for (int j = 0; j < s.kernel_width; ++j) {
          const float w =
              weights[((static_cast<std::ptrdiff_t>(o) * cg + c) * s.kernel_height + i) * s.kernel_width + j];
          for (int oy = 0; oy < s.out_height; ++oy) {
            const int y = oy * s.stride_height + i - s.pad_height;
            // Padding counts as zero, so a kernel row that lands outside the input adds nothing.
            if (y < 0 || y >= s.in_height) continue;
            // m and l bound the output columns whose input column exists, so the loops below need
            // no per-pixel check. With in_width 5, out_width 3, stride 2 and pad 1, j = 0 gives m
            // = 1, since column 0 would read input -1.
            int m = 0;
            while (m < s.out_width && m * s.stride_width + j - s.pad_width < 0) ++m;
            // In the same example j = 2 gives l = 2, since output column 2 would read input 5.
            int l = s.out_width;
            while (l > m && (l - 1) * s.stride_width + j - s.pad_width >= s.in_width) --l;
            float* orow = out + static_cast<std::ptrdiff_t>(oy) * s.out_width;
            const float* irow = in_c + static_cast<std::ptrdiff_t>(y) * s.in_width;
            if (s.stride_width == 1) {
              if (l > m) axpy(orow + m, irow + m + j - s.pad_width, w, l - m);
            } else {
              int col = m;
              for (; col + 4 <= l; col += 4) {
                for (int q = 0; q < 4; ++q) {
                  const float t = w * irow[(col + q) * s.stride_width + j - s.pad_width];
                  orow[col + q] = orow[col + q] + t;
                }
              }
              for (; col < l; ++col) {
                const float t = w * irow[col * s.stride_width + j - s.pad_width];
                orow[col] = orow[col] + t;
              }
            }
          }
        }
      }
    }
  }
}

// The axpy pointer doubles as the mode switch: the specialised AVX2 routines are tried only when
// it is axpy_avx2. A nonzero return means the output is done, and zero passes the shape on to the
// next candidate and finally to the general loop.
void conv2d(AxpyKernel axpy, const float* input, const float* weights, const float* bias, float* output,
            const ConvShape& s) {
  if (axpy == &axpy_avx2) {
    if (conv_full_height_pointwise(input, weights, bias, output, s) != 0) return;
    if (s.stride_width >= 2 && conv_depthwise_1x3_strided(input, weights, bias, output, s) != 0) return;
    if (conv_full_height(input, weights, bias, output, s) != 0) return;
  }
  conv2d_general(axpy, input, weights, bias, output, s);
}

// Quantizes each column symmetrically to -63..63 with its own scale. With input codes up to 254,
// two products sum to at most 2 * 254 * 63 = 32004, which fits in 16 signed bits. Bad sizes,
// non-finite weights and failed allocations return null.
QuantizedMatrix* quantized_matrix_create(const float* weights, int rows, int cols) {
  if (weights == nullptr || rows < 1 || rows > kMaxQuantizedRows || rows % 8 != 0 || cols < 1 || cols % 8 != 0) {
    return nullptr;
  }
  // Zeroed memory leaves the pointers null, so quantized_matrix_free can clean up a half-built
  // matrix.
  auto* m = static_cast<QuantizedMatrix*>(std::calloc(1, sizeof(QuantizedMatrix)));
  if (m == nullptr) return nullptr;
  m->rows = rows;
  m->cols = cols;
  const bool avx2 = cpu_has_avx2_fma() != 0;
  m->multiply = avx2 ? &quantized_multiply_avx2 : &quantized_multiply_scalar;
  m->multiply_pair = avx2 ? &quantized_multiply_pair_avx2 : &quantized_multiply_pair_scalar;
  const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  m->data_block = std::malloc(bytes + 63);
  m->col_scale = static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(cols)));
  m->col_sum = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(cols), sizeof(std::int32_t)));
  if (m->data_block == nullptr || m->col_scale == nullptr || m->col_sum == nullptr) {
    quantized_matrix_free(m);
    return nullptr;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(m->data_block);
  // Rounds up to a 64-byte boundary, which the 63 spare bytes make room for: 0x1010 becomes
  // 0x1040. data_block keeps the original pointer for free.
  m->data = reinterpret_cast<std::int8_t*>((address + 63) & ~static_cast<std::uintptr_t>(63));
  for (int n = 0; n < cols; ++n) {
    float largest = 0.0f;
    for (int k = 0; k < rows; ++k) {
      const float w = weights[static_cast<std::ptrdiff_t>(k) * cols + n];
      if (is_non_finite_bits(w)) {
        quantized_matrix_free(m);
        return nullptr;
      }
      largest = std::max(largest, std::fabs(w));
    }
    // A largest weight of 1.26 gives a scale of 0.02, so 0.5 is stored as 25. A zero column takes
    // scale 1 to avoid dividing zero by zero.
    const float scale = largest > 0.0f ? largest / 63.0f : 1.0f;
    m->col_scale[n] = scale;
    std::int32_t sum = 0;
    for (int k = 0; k < rows; ++k) {
      float q = std::nearbyint(weights[static_cast<std::ptrdiff_t>(k) * cols + n] / scale);
      q = std::clamp(q, -63.0f, 63.0f);
      const auto qi = static_cast<std::int8_t>(q);
      // Columns are packed in panels of 8, with four consecutive rows of a column side by side.
      // For rows = 64, n = 10 and k = 5 the index is 512 + 32 + 8 + 1 = 553. Readers of data must
      // use the same formula.
      m->data[(n / 8) * 8 * rows + (k / 4) * 32 + (n % 8) * 4 + (k % 4)] = qi;
      sum += qi;
    }
    m->col_sum[n] = sum;
  }
  return m;
}

void quantized_matrix_free(QuantizedMatrix* matrix) {
  if (matrix == nullptr) return;
  std::free(matrix->data_block);
  std::free(matrix->col_scale);
  std::free(matrix->col_sum);
  std::free(matrix);
}

// Maps a row to codes 0..254. The range starts at zero on both ends, so it includes 0 and the zero
// point stays in range. For values from -1 to 1.54 the scale is 0.01 and the zero point 100, so
// 0.5 becomes 150.
void quantize_input_row_scalar(const float* x, std::uint8_t* codes, int length, float* scale,
                               std::int32_t* zero_point) {
  float lo = 0.0f;
  float hi = 0.0f;
  for (int k = 0; k < length; ++k) {
    lo = std::min(lo, x[k]);
    hi = std::max(hi, x[k]);
  }
  // A row of zeros has no range to divide by; zero codes with zero point 0 make the product vanish
  // and leave just the bias.
  if (lo == hi) {
    std::memset(codes, 0, static_cast<std::size_t>(length));
    *scale = 1.0f;
    *zero_point = 0;
    return;
  }
  const float s = (hi - lo) / 254.0f;
  float zf = std::nearbyint(-lo / s);
  zf = std::clamp(zf, 0.0f, 254.0f);
  const float r = 1.0f / s;
  for (int k = 0; k < length; ++k) {
    const float product = x[k] * r;
    const float v = std::nearbyint(product + zf);
    // The negated comparison sends NaN to 0 before the cast, which is undefined for NaN.
    codes[k] = !(v >= 0.0f) ? 0 : v > 254.0f ? 254 : static_cast<std::uint8_t>(v);
  }
  *scale = s;
  *zero_point = static_cast<std::int32_t>(zf);
}

namespace {

// a × b + c rounded once, as the vector kernels' fused multiply-add gives it.
// mingw-w64's fmaf rounds the product and the sum separately (three results
// in ten differ from the fused one), so on Windows it is built from doubles:
// the product of two floats is exact in a double, the sum's rounding error
// is found exactly (two-sum), and an inexact sum is moved to its odd
// neighbour toward the exact value, so that rounding it to a float once more
// gives the correctly rounded result (53 bits hold 24 and two more).
float fused_multiply_add(float a, float b, float c) {
#if defined(_WIN32)
  const double product = static_cast<double>(a) * b;
  double sum = product + c;
  const double c_part = sum - product;
  const double error = (product - (sum - c_part)) + (c - c_part);
  // A non-finite sum makes error NaN, which also compares unequal to zero, hence the second test.
  if (error != 0 && std::isfinite(sum)) {
    auto bits = std::bit_cast<std::uint64_t>(sum);
    // Adding 1 to the bits increases the magnitude, which is the right direction when error and
    // sum share a sign. An odd sum already stays as it is.
    if ((bits & 1) == 0) bits = (error > 0) == (sum > 0) ? bits + 1 : bits - 1;
    sum = std::bit_cast<double>(bits);
  }
  return static_cast<float>(sum);
#else
  return std::fma(a, b, c);
#endif
}

}  // namespace

// Works on integers and scales back at the end. Continuing the examples, code 150 and weight 25
// give 3750, minus 100 * 25 is 1250, and times 0.01 * 0.02 is 0.25, which is 0.5 * 0.5. The stack
// buffer suffices because creation caps rows at kMaxQuantizedRows.
void quantized_multiply_scalar(const QuantizedMatrix* m, const float* x, const float* bias, float* y, int count) {
  std::uint8_t codes[kMaxQuantizedRows];
  for (int row = 0; row < count; ++row) {
    float s = 0.0f;
    std::int32_t z = 0;
    quantize_input_row_scalar(x + static_cast<std::ptrdiff_t>(row) * m->rows, codes, m->rows, &s, &z);
    float* yr = y + static_cast<std::ptrdiff_t>(row) * m->cols;
    for (int n = 0; n < m->cols; ++n) {
      const std::int8_t* block = m->data + (n / 8) * 8 * m->rows + (n % 8) * 4;
      std::int32_t acc = 0;
      for (int k = 0; k < m->rows; ++k) acc += static_cast<std::int32_t>(codes[k]) * block[(k / 4) * 32 + k % 4];
      // Subtracting z * col_sum equals subtracting z from each code before multiplying, without
      // touching the inner loop.
      const std::int32_t t = acc - z * m->col_sum[n];
      const float p = s * m->col_scale[n];
      yr[n] = fused_multiply_add(p, static_cast<float>(t), bias[n]);
    }
  }
}

// Both matrices read the same x, so their row counts must match, and y_a must not overlap x, which
// is read again for b.
void quantized_multiply_pair_scalar(const QuantizedMatrix* a, const QuantizedMatrix* b, const float* x,
                                    const float* bias_a, const float* bias_b, float* y_a, float* y_b, int count) {
  quantized_multiply_scalar(a, x, bias_a, y_a, count);
  quantized_multiply_scalar(b, x, bias_b, y_b, count);
}

}  // namespace veska::noise_suppression
