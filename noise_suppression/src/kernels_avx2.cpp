// Vector kernels (AVX2 with FMA). This is the only source of the module built
// with -mavx2 -mfma; its functions run only after cpu_has_avx2_fma() said yes.
// Fused multiply-adds appear only as explicit intrinsics: the module is built
// with -ffp-contract=off so that a separate _mm256_mul_ps/_mm256_add_ps pair
// stays two roundings.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels.hpp"

namespace veska::noise_suppression {

// Computes y = x·w + bias for row-major x (rows × in), w (in × out) and y (rows × out). Every path
// starts an element from its bias and adds the terms in the order k = 0..in−1 with one fused
// rounding each, so an element has the same bits whichever path computes it. bias is read without
// a null check and needs out floats.
void matmul_avx2(const float* x, const float* w, const float* bias, float* y, int rows, int in, int out) {
  int r = 0;
  // The four-row tiles step through the columns by 16 and have no column remainder loop, so they
  // run only when out is a multiple of 16. With rows = 6 and out = 48, rows 0..3 go through three
  // tiles and rows 4..5 through the loop below.
  if (out % 16 == 0) {
    for (; r + 4 <= rows; r += 4) {
      const float* x0 = x + static_cast<std::ptrdiff_t>(r) * in;
      for (int n = 0; n < out; n += 16) {
        __m256 acc[4][2];
        const __m256 b0 = _mm256_loadu_ps(bias + n);
        const __m256 b1 = _mm256_loadu_ps(bias + n + 8);
        for (int q = 0; q < 4; ++q) {
          acc[q][0] = b0;
          acc[q][1] = b1;
        }
        // Each weight vector is loaded once and used for four rows. The eight accumulators, two
        // weight vectors and the broadcast input fit in the sixteen AVX registers, so the sums
        // need not be spilled to memory inside this loop.
        for (int k = 0; k < in; ++k) {
          const __m256 w0 = _mm256_loadu_ps(w + static_cast<std::ptrdiff_t>(k) * out + n);
          const __m256 w1 = _mm256_loadu_ps(w + static_cast<std::ptrdiff_t>(k) * out + n + 8);
          for (int q = 0; q < 4; ++q) {
            const __m256 xv = _mm256_broadcast_ss(x0 + q * in + k);
            acc[q][0] = _mm256_fmadd_ps(xv, w0, acc[q][0]);
            acc[q][1] = _mm256_fmadd_ps(xv, w1, acc[q][1]);
          }
        }
        for (int q = 0; q < 4; ++q) {
          float* yr = y + static_cast<std::ptrdiff_t>(r + q) * out + n;
          _mm256_storeu_ps(yr, acc[q][0]);
          _mm256_storeu_ps(yr + 8, acc[q][1]);
        }
      }
    }
  }
  // Takes the rows left over from the tiles, or all rows when out is not a multiple of 16. The
  // columns then go in steps of 32, 8 and 1; out = 43 gives one step of 32, one of 8 and three
  // single columns.
  for (; r < rows; ++r) {
    const float* xr = x + static_cast<std::ptrdiff_t>(r) * in;
    float* yr = y + static_cast<std::ptrdiff_t>(r) * out;
    int n = 0;
    for (; n + 32 <= out; n += 32) {
      __m256 a0 = _mm256_loadu_ps(bias + n), a1 = _mm256_loadu_ps(bias + n + 8);
      __m256 a2 = _mm256_loadu_ps(bias + n + 16), a3 = _mm256_loadu_ps(bias + n + 24);
      for (int k = 0; k < in; ++k) {
        const float* wk = w + static_cast<std::ptrdiff_t>(k) * out + n;
        const __m256 xv = _mm256_broadcast_ss(xr + k);
        a0 = _mm256_fmadd_ps(xv, _mm256_loadu_ps(wk), a0);
        a1 = _mm256_fmadd_ps(xv, _mm256_loadu_ps(wk + 8), a1);
        a2 = _mm256_fmadd_ps(xv, _mm256_loadu_ps(wk + 16), a2);
        a3 = _mm256_fmadd_ps(xv, _mm256_loadu_ps(wk + 24), a3);
      }
      _mm256_storeu_ps(yr + n, a0);
      _mm256_storeu_ps(yr + n + 8, a1);
      _mm256_storeu_ps(yr + n + 16, a2);
      _mm256_storeu_ps(yr + n + 24, a3);
    }
    for (; n + 8 <= out; n += 8) {
      __m256 a0 = _mm256_loadu_ps(bias + n);
      for (int k = 0; k < in; ++k) {
        a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(xr + k), _mm256_loadu_ps(w + static_cast<std::ptrdiff_t>(k) * out + n),
                             a0);
      }
      _mm256_storeu_ps(yr + n, a0);
    }
    for (; n < out; ++n) {
      float a = bias[n];
      // std::fma keeps the single rounding of the vector steps; a separate multiply and add would
      // give these last columns different low bits.
      for (int k = 0; k < in; ++k) a = std::fma(xr[k], w[static_cast<std::ptrdiff_t>(k) * out + n], a);
      yr[n] = a;
    }
  }
}

// Adds a·x to y in place. The full blocks of 8 use a fused multiply-add, while the last n % 8
// elements round the product and the sum separately, so the rounding of an element depends on its
// position.
void axpy_avx2(float* y, const float* x, float a, int n) {
  const __m256 av = _mm256_set1_ps(a);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

namespace {

// e^x by a fifth-degree polynomial on the reduced argument; x must lie in
// -87..87 so that 2^k stays a normal float.
__m256 exp_poly(__m256 x) {
  // Splits x into k·ln 2 + f with k the nearest integer, which leaves f within about ±0.347, the
  // short range on which the polynomial is accurate. e^x is then e^f · 2^k.
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.442695f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in a large and a small part; a single float constant would lose low bits of
  // f when k is large.
  __m256 f = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.69314575f), x);
  f = _mm256_fnmadd_ps(k, _mm256_set1_ps(1.4286068e-06f), f);
  __m256 p = _mm256_set1_ps(0.008369149f);
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.041917507f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.16666505f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.4999887f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0000001f));
  // Builds 2^k by writing k + 127 straight into the exponent field. At x = ±87 the product is
  // about ±125.5 and k is ±126, so the field is 253 or 1, both normal. Arguments far outside the
  // range would run into the infinity pattern or the sign bit, hence the clamps in the callers.
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

// Computes 1 / (1 + e^−v), with −v clamped to the range exp_poly accepts. The operand order of the
// max matters: it returns its second operand when the first is NaN, so a NaN in v becomes −87 and
// the result is 1, not NaN.
__m256 sigmoid_poly(__m256 v) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), v), _mm256_set1_ps(-87.0f)),
                                 _mm256_set1_ps(87.0f));
  return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), exp_poly(c)));
}

// Uses tanh|v| = (1 − e) / (1 + e) with e = e^(−2|v|), and takes the sign from v at the end
// because tanh is odd. The exponent is never positive, so only the lower bound needs a clamp; it
// takes effect from |v| = 43.5, where the result is already 1 in single precision.
__m256 tanh_poly(__m256 v) {
  const __m256 sign_mask = _mm256_set1_ps(-0.0f);
  const __m256 magnitude = _mm256_andnot_ps(sign_mask, v);
  const __m256 arg = _mm256_max_ps(_mm256_mul_ps(_mm256_set1_ps(-2.0f), magnitude), _mm256_set1_ps(-87.0f));
  const __m256 e = exp_poly(arg);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 q = _mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(one, e));
  return _mm256_or_ps(q, _mm256_and_ps(v, sign_mask));
}

}  // namespace

// One GRU step for rows of 64 units. Each row of gx and gh holds 192 floats: the reset gate's sums
// at 0, the update gate's at 64 and the candidate's at 128. Each block of 8 is read before it is
// written, so h_out may be the same buffer as h_prev.
void gru_gates_avx2(const float* gx, const float* gh, const float* h_prev, float* h_out, int rows) {
  for (int row = 0; row < rows; ++row) {
    const float* px = gx + row * 192;
    const float* ph = gh + row * 192;
    const float* hp = h_prev + row * 64;
    float* ho = h_out + row * 64;
    for (int j = 0; j < 64; j += 8) {
      const __m256 r = sigmoid_poly(_mm256_add_ps(_mm256_loadu_ps(px + j), _mm256_loadu_ps(ph + j)));
      const __m256 z = sigmoid_poly(_mm256_add_ps(_mm256_loadu_ps(px + 64 + j), _mm256_loadu_ps(ph + 64 + j)));
      // The reset gate scales the recurrent part after its matrix product, not the state before
      // it, so gh can be computed for all three parts at once without knowing r.
      const __m256 n = tanh_poly(_mm256_fmadd_ps(r, _mm256_loadu_ps(ph + 128 + j), _mm256_loadu_ps(px + 128 + j)));
      // This is z·h_prev + (1 − z)·n written with one multiplication: n + z·(h_prev − n). With
      // h_prev = 1, n = 0.2 and z = 0.25 the new state is 0.4; z = 1 keeps the old state.
      _mm256_storeu_ps(ho + j, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(hp + j), n), z, n));
    }
  }
}

// Normalises each row of 64 floats to zero mean and unit variance, applies gain and offset per
// column and adds the residual. The statistics of a row are complete before its first output is
// written, and each block is read before it is stored, so out may be the same buffer as x or
// residual.
void layernorm_residual_avx2(float* out, const float* x, const float* residual, const float* gain,
                             const float* offset, float epsilon, int rows) {
  for (int row = 0; row < rows; ++row) {
    const float* xr = x + row * 64;
    // The sums are kept in double, the low four floats of each vector in s0 and the high four in
    // s1, so that adding 64 values loses next to nothing to rounding. The order of these additions
    // is part of the exact result.
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (int j = 0; j < 64; j += 8) {
      const __m256 v = _mm256_loadu_ps(xr + j);
      s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
      s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(s0, s1));
    const double mean = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) / 64.0;
    const __m256d mv = _mm256_set1_pd(mean);
    __m256d q0 = _mm256_setzero_pd(), q1 = _mm256_setzero_pd();
    for (int j = 0; j < 64; j += 8) {
      const __m256 v = _mm256_loadu_ps(xr + j);
      const __m256d d0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), mv);
      const __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), mv);
      q0 = _mm256_add_pd(q0, _mm256_mul_pd(d0, d0));
      q1 = _mm256_add_pd(q1, _mm256_mul_pd(d1, d1));
    }
    _mm256_store_pd(lanes, _mm256_add_pd(q0, q1));
    const double variance = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) / 64.0;
    // epsilon goes under the root, so a constant row, whose variance is 0, divides by
    // sqrt(epsilon) rather than by 0. With a positive epsilon its output is then offset +
    // residual.
    const double s = std::sqrt(variance + static_cast<double>(epsilon));
    const __m256 inv = _mm256_set1_ps(static_cast<float>(1.0 / s));
    const __m256 m = _mm256_set1_ps(static_cast<float>(mean));
    float* o = out + row * 64;
    const float* res = residual + row * 64;
    for (int j = 0; j < 64; j += 8) {
      // Multiplications and additions stay separate here, each with its own rounding; fusing them
      // would change the low bits. A row of 32 ones and 32 threes has mean 2 and variance 1, so it
      // becomes −1 and 1 before gain and offset.
      __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(xr + j), m), inv);
      v = _mm256_mul_ps(v, _mm256_loadu_ps(gain + j));
      v = _mm256_add_ps(v, _mm256_loadu_ps(offset + j));
      v = _mm256_add_ps(v, _mm256_loadu_ps(res + j));
      _mm256_storeu_ps(o + j, v);
    }
  }
}

// Writes src (rows × cols) into dst as cols × rows. Tiles of 8 × 8 cover the part divisible by 8
// both ways: for 10 × 20 that is rows 0..7 and columns 0..15. The buffers must not overlap, since
// tiles are stored while other parts of src are still unread.
void transpose_f32_avx2(const float* src, float* dst, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  const int full_rows = rows - rows % 8;
  const int full_cols = cols - cols % 8;
  for (int r0 = 0; r0 < full_rows; r0 += 8) {
    for (int c0 = 0; c0 < full_cols; c0 += 8) {
      __m256 v[8];
      for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_ps(src + static_cast<std::ptrdiff_t>(r0 + i) * cols + c0);
      // The unpacks interleave pairs of rows, but only within each 128-bit half: t0 holds columns
      // 0 and 1 of rows 0 and 1 in its low half and columns 4 and 5 in its high half.
      const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
      const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
      const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
      const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
      // Joins two row pairs: u0 has column 0 of rows 0..3 in its low half and column 4 in its high
      // half, and u4 has the same for rows 4..7.
      const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
      const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
      // Selector 0x20 pairs the low halves and gives columns 0..3; 0x31 pairs the high halves and
      // gives columns 4..7. So o[i] is source column i of the tile and becomes a piece of row c0 +
      // i in dst.
      const __m256 o[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                           _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                           _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                           _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
      for (int i = 0; i < 8; ++i) _mm256_storeu_ps(dst + static_cast<std::ptrdiff_t>(c0 + i) * rows + r0, o[i]);
    }
  }
  // Leftover columns of the full row tiles, then the leftover rows.
  for (int r = 0; r < full_rows; ++r) {
    for (int c = full_cols; c < cols; ++c) {
      // Copies the four bytes as they are, so that any bit pattern, NaN payloads included, arrives
      // unchanged.
      std::memcpy(dst + static_cast<std::ptrdiff_t>(c) * rows + r, src + static_cast<std::ptrdiff_t>(r) * cols + c, 4);
    }
  }
  // These rows still need all their columns, not just the last ones, because no tile has touched
  // them.
  for (int r = full_rows; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(c) * rows + r, src + static_cast<std::ptrdiff_t>(r) * cols + c, 4);
    }
  }
}

// ---- convolution fast paths ----

namespace {

// Floats in one input channel, and so the distance between the starts of neighbouring channels.
// The height is widened first so that the product is not formed in int.
std::ptrdiff_t plane(const ConvShape& s) { return static_cast<std::ptrdiff_t>(s.in_height) * s.in_width; }

// One output row of a full-height layer: out[x] = bias + Σ_c Σ_i Σ_j w·in[c][i][x + j − pad].
void full_height_channel(const float* input, const float* wo, float b, float* out, const ConvShape& s, int cg,
                         int first_channel, int interior_lo, int interior_hi) {
  // For every x in interior_lo..interior_hi − 1 the whole kernel must lie inside the input row,
  // because the vector loops load without bounds checks. Columns outside that range go through the
  // checked lambda. The weights at wo run by channel of the group, then kernel row, then kernel
  // column.
  const int kh = s.kernel_height, kw = s.kernel_width, pad = s.pad_width;
  auto one = [&](int x) {
    float acc = b;
    for (int c = 0; c < cg; ++c) {
      for (int i = 0; i < kh; ++i) {
        const float* row = input + (first_channel + c) * plane(s) + static_cast<std::ptrdiff_t>(i) * s.in_width;
        for (int j = 0; j < kw; ++j) {
          const int ix = x + j - pad;
          // Skipping a tap outside the row has the effect of zero padding without needing a padded
          // copy of the input.
          if (ix < 0 || ix >= s.in_width) continue;
          // Taps are added in the same order and with the same fused rounding as in the vector
          // loops, so moving the interior bounds changes the speed but not the output bits.
          acc = std::fma(wo[(c * kh + i) * kw + j], row[ix], acc);
        }
      }
    }
    out[x] = acc;
  };
  for (int x = 0; x < interior_lo; ++x) one(x);
  int x = interior_lo;
  // Handles 64 output columns per pass, so each weight is broadcast once for eight vectors. The
  // eight independent sums also let the multiply-adds overlap instead of each waiting for the one
  // before.
  for (; x + 64 <= interior_hi; x += 64) {
    __m256 acc[8];
    for (auto& a : acc) a = _mm256_set1_ps(b);
    for (int c = 0; c < cg; ++c) {
      for (int i = 0; i < kh; ++i) {
        const float* row = input + (first_channel + c) * plane(s) + static_cast<std::ptrdiff_t>(i) * s.in_width;
        for (int j = 0; j < kw; ++j) {
          const __m256 w = _mm256_set1_ps(wo[(c * kh + i) * kw + j]);
          const float* base = row + x + j - pad;
          for (int q = 0; q < 8; ++q) acc[q] = _mm256_fmadd_ps(w, _mm256_loadu_ps(base + 8 * q), acc[q]);
        }
      }
    }
    for (int q = 0; q < 8; ++q) _mm256_storeu_ps(out + x + 8 * q, acc[q]);
  }
  for (; x + 8 <= interior_hi; x += 8) {
    __m256 acc = _mm256_set1_ps(b);
    for (int c = 0; c < cg; ++c) {
      for (int i = 0; i < kh; ++i) {
        const float* row = input + (first_channel + c) * plane(s) + static_cast<std::ptrdiff_t>(i) * s.in_width;
        for (int j = 0; j < kw; ++j) {
          acc = _mm256_fmadd_ps(_mm256_set1_ps(wo[(c * kh + i) * kw + j]), _mm256_loadu_ps(row + x + j - pad), acc);
        }
      }
    }
    _mm256_storeu_ps(out + x, acc);
  }
  // Finishes the columns after the last full vector along with the right edge, where taps may fall
  // outside the row.
  for (; x < s.out_width; ++x) one(x);
}

}  // namespace

// Takes layers whose kernel is one column wide and as high as the input, with unit strides and no
// padding. All checks come before the first write, so a return of 0 leaves output untouched and
// another routine can still compute the layer.
int conv_full_height_pointwise(const float* input, const float* weights, const float* bias, float* output,
                               const ConvShape& s) {
  if (s.in_channels < 1 || s.out_channels < 1 || s.groups < 1) return 0;
  if (s.in_channels % s.groups != 0 || s.out_channels % s.groups != 0) return 0;
  // Layers with a single output channel per group are declined, which includes the plain depthwise
  // case.
  if (s.out_channels / s.groups < 2) return 0;
  if (s.kernel_height < 1 || s.in_height != s.kernel_height || s.out_height != 1 || s.kernel_width != 1) return 0;
  if (s.stride_height != 1 || s.stride_width != 1 || s.pad_height != 0 || s.pad_width != 0) return 0;
  if (s.in_width != s.out_width || s.in_width < 8) return 0;
  const int cg = s.in_channels / s.groups;
  const int per_group = s.out_channels / s.groups;
  const int k = cg * s.kernel_height;
  for (int o = 0; o < s.out_channels; ++o) {
    // Each group reads its own run of input channels. With 4 input channels, 6 output channels and
    // 2 groups, cg is 2 and per_group is 3, so output channel 4 belongs to group 1 and reads input
    // channels 2 and 3.
    const int g = o / per_group;
    // A null bias counts as 0. Without padding every column is interior, so the range starts at 0
    // and ends at the last multiple of 8.
    full_height_channel(input, weights + static_cast<std::ptrdiff_t>(o) * k, bias != nullptr ? bias[o] : 0.0f,
                        output + static_cast<std::ptrdiff_t>(o) * s.out_width, s, cg, g * cg, 0,
                        s.out_width - s.out_width % 8);
  }
  return 1;
}

// Handles one-row layers in which every output channel reads just one input channel, with a kernel
// of 3, padding of 1 and a stride of 2 or 3. As in the other fast paths, it declines before
// writing anything.
int conv_depthwise_1x3_strided(const float* input, const float* weights, const float* bias, float* output,
                               const ConvShape& s) {
  if (s.in_channels < 1 || s.groups < 1 || s.in_channels != s.groups || s.out_channels % s.groups != 0) return 0;
  if (s.in_height != 1 || s.out_height != 1 || s.kernel_height != 1 || s.kernel_width != 3) return 0;
  if (s.stride_height != 1 || (s.stride_width != 2 && s.stride_width != 3)) return 0;
  if (s.pad_height != 0 || s.pad_width != 1 || s.in_width < 8) return 0;
  // Insists on the full output width for this padding: (in_width + 2 − 3) / stride + 1. With
  // in_width = 10 and stride 3 that is 4 columns, centred on inputs 0, 3, 6 and 9. The last window
  // reaches index 10, past the row, so last_full is 2.
  if (s.out_width != (s.in_width - 1) / s.stride_width + 1) return 0;
  const int st = s.stride_width;
  const int per_group = s.out_channels / s.groups;
  // Columns 1..last_full have their whole window inside the row.
  int last_full = s.out_width - 1;
  while (last_full > 0 && last_full * st + 1 >= s.in_width) --last_full;
  // Offsets for the gathers: neighbouring output columns read inputs one stride apart, so stride 3
  // gives 0, 3, 6 up to 21.
  const __m256i lanes = _mm256_setr_epi32(0, st, 2 * st, 3 * st, 4 * st, 5 * st, 6 * st, 7 * st);
  for (int o = 0; o < s.out_channels; ++o) {
    const float* in = input + static_cast<std::ptrdiff_t>(o / per_group) * s.in_width;
    const float* w = weights + static_cast<std::ptrdiff_t>(o) * 3;
    const float b = bias != nullptr ? bias[o] : 0.0f;
    float* out = output + static_cast<std::ptrdiff_t>(o) * s.out_width;
    auto one = [&](int x) {
      float acc = b;
      for (int j = 0; j < 3; ++j) {
        const int ix = x * st + j - 1;
        if (ix >= 0 && ix < s.in_width) acc = std::fma(w[j], in[ix], acc);
      }
      out[x] = acc;
    };
    // The window of column 0 begins at index −1, so it needs the bounds check and the vector loop
    // starts at column 1.
    one(0);
    int x = 1;
    const __m256 w0 = _mm256_set1_ps(w[0]), w1 = _mm256_set1_ps(w[1]), w2 = _mm256_set1_ps(w[2]);
    // The last lane is column x + 7, which this condition keeps at or below last_full, so even its
    // third tap stays inside the row.
    for (; x + 8 <= last_full + 1; x += 8) {
      const float* base = in + x * st - 1;
      __m256 acc = _mm256_set1_ps(b);
      // The three taps are added in the order used by the lambda, so both give the same bits.
      acc = _mm256_fmadd_ps(w0, _mm256_i32gather_ps(base, lanes, 4), acc);
      acc = _mm256_fmadd_ps(w1, _mm256_i32gather_ps(base + 1, lanes, 4), acc);
      acc = _mm256_fmadd_ps(w2, _mm256_i32gather_ps(base + 2, lanes, 4), acc);
      _mm256_storeu_ps(out + x, acc);
    }
    for (; x < s.out_width; ++x) one(x);
  }
  return 1;
}

// Takes kernels as high as the input with any width and horizontal padding, at unit strides, and
// declines when no full vector of columns has its whole kernel inside the row.
int conv_full_height(const float* input, const float* weights, const float* bias, float* output,
                     const ConvShape& s) {
  if (s.out_height != 1 || s.in_height != s.kernel_height || s.stride_height != 1 || s.stride_width != 1) return 0;
  if (s.pad_height != 0 || s.in_width < 8) return 0;
  if (s.in_channels < 1 || s.groups < 1 || s.in_channels % s.groups != 0 || s.out_channels % s.groups != 0) {
    return 0;
  }
  // Narrow padded depthwise rows are declined: with fewer than 64 output columns, the 64-column
  // loop could never run on them.
  if (s.in_channels == s.groups && s.kernel_height == 1 && s.kernel_width > 1 && s.pad_width > 0 &&
      s.out_width < 64) {
    return 0;
  }
  // For each kernel column j, lo..hi − 1 are the output columns whose input x + j − pad exists.
  // The interior must satisfy all of them, so it starts at the largest lo and ends at the smallest
  // end, each end first cut to whole vectors counted from its own lo.
  int largest_lo = 0;
  int interior_end = s.out_width;
  for (int j = 0; j < s.kernel_width; ++j) {
    const int lo = std::max(s.pad_width - j, 0);
    const int hi = std::min(s.in_width + s.pad_width - j, s.out_width);
    if (hi <= lo) return 0;
    largest_lo = std::max(largest_lo, lo);
    interior_end = std::min(interior_end, lo + 8 * ((hi - lo) / 8));
  }
  // Rounds the interior inwards to multiples of 8. With input and output width 40, kernel width 3
  // and padding 1, largest_lo is 1 and interior_end is 32, so columns 8..31 run as vectors and
  // 0..7 and 32..39 one at a time.
  const int interior_lo = (largest_lo + 7) / 8 * 8;
  const int interior_hi = interior_end / 8 * 8;
  if (interior_hi - interior_lo < 8) return 0;
  const int cg = s.in_channels / s.groups;
  const int per_group = s.out_channels / s.groups;
  const int k = cg * s.kernel_height * s.kernel_width;
  for (int o = 0; o < s.out_channels; ++o) {
    const int g = o / per_group;
    full_height_channel(input, weights + static_cast<std::ptrdiff_t>(o) * k, bias != nullptr ? bias[o] : 0.0f,
                        output + static_cast<std::ptrdiff_t>(o) * s.out_width, s, cg, g * cg, interior_lo,
                        interior_hi);
  }
  return 1;
}

// ---- 8-bit products ----

void quantize_input_row_avx2(const float* x, std::uint8_t* codes, int length, float* scale,
                             std::int32_t* zero_point) {
  // Starting both extremes at 0 keeps 0 inside the range even when all inputs have one sign, so 0
  // maps exactly onto the zero point. length must be a multiple of 8, since every step loads 8
  // floats.
  __m256 lo_v = _mm256_setzero_ps();
  __m256 hi_v = _mm256_setzero_ps();
  for (int k = 0; k < length; k += 8) {
    const __m256 v = _mm256_loadu_ps(x + k);
    lo_v = _mm256_min_ps(lo_v, v);
    hi_v = _mm256_max_ps(hi_v, v);
  }
  alignas(32) float lo_l[8], hi_l[8];
  _mm256_store_ps(lo_l, lo_v);
  _mm256_store_ps(hi_l, hi_v);
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < 8; ++i) {
    lo = std::min(lo, lo_l[i]);
    hi = std::max(hi, hi_l[i]);
  }
  // Both extremes are equal only when they are still 0, as for a row of zeros. Returning here
  // avoids a division by a zero scale; codes of 0 with zero point 0 decode to exactly 0.
  if (lo == hi) {
    std::memset(codes, 0, static_cast<std::size_t>(length));
    *scale = 1.0f;
    *zero_point = 0;
    return;
  }
  // Spreads the range over codes 0..254. For inputs from −1 to 1.54 the scale is 0.01 and the zero
  // point 100, so 0.5 becomes code 150 and decodes as (150 − 100) · 0.01.
  const float s = (hi - lo) / 254.0f;
  float zf = std::nearbyint(-lo / s);
  zf = std::clamp(zf, 0.0f, 254.0f);
  const float r = 1.0f / s;
  const __m256 rv = _mm256_set1_ps(r);
  const __m256 zv = _mm256_set1_ps(zf);
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(254));
  auto convert = [&](int k) {
    // Product and sum rounded separately (no fusion), then rounded to nearest even.
    return _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + k), rv), zv));
  };
  int k = 0;
  for (; k + 32 <= length; k += 32) {
    // The saturating packs turn negative results into 0, and the minimum with 254 then catches
    // values that rounding pushed past the top code.
    const __m256i a = _mm256_packs_epi32(convert(k), convert(k + 8));
    const __m256i b = _mm256_packs_epi32(convert(k + 16), convert(k + 24));
    __m256i c = _mm256_packus_epi16(a, b);
    c = _mm256_min_epu8(c, limit);
    // The packs work within 128-bit halves and leave the groups of four codes in the order 0, 2,
    // 4, 6, 1, 3, 5, 7; this permutation restores the input order.
    c = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + k), c);
  }
  for (; k < length; k += 8) {
    const __m256i v = convert(k);
    const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    __m128i w8 = _mm_packus_epi16(w16, w16);
    w8 = _mm_min_epu8(w8, _mm256_castsi256_si128(limit));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + k), w8);
  }
  *scale = s;
  *zero_point = static_cast<std::int32_t>(zf);
}

namespace {

// Finishes 8 columns of one row: y = fma(s·col_scale, acc − z·col_sum, bias).
inline void finish(__m256i acc, float s, std::int32_t z, const QuantizedMatrix* m, int n, const float* bias,
                   float* y) {
  // Removes the zero point after the fact: Σ(code − z)·w equals Σcode·w − z·Σw. This is why
  // col_sum must hold the sum of each column's weight bytes.
  const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m->col_sum + n));
  const __m256i t = _mm256_sub_epi32(acc, _mm256_mullo_epi32(_mm256_set1_epi32(z), sums));
  const __m256 p = _mm256_mul_ps(_mm256_set1_ps(s), _mm256_loadu_ps(m->col_scale + n));
  _mm256_storeu_ps(y + n, _mm256_fmadd_ps(p, _mm256_cvtepi32_ps(t), _mm256_loadu_ps(bias + n)));
}

// Adds four code·weight products to each 32-bit lane. The codes must come first, as maddubs reads
// its first operand as unsigned and its second as signed. It also saturates each pair sum to 16
// bits: with code 254, two weights of 64 give 32512 and fit, while two of 65 would give 33020 and
// be cut to 32767.
inline __m256i dot4(__m256i codes4, __m256i weights, __m256i acc) {
  const __m256i pairs = _mm256_maddubs_epi16(codes4, weights);
  return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

// Repeats the codes of four successive inputs in all eight lanes, matching the matrix layout,
// where each lane holds one column's weights for those four inputs. memcpy reads them without
// alignment or aliasing trouble.
inline __m256i broadcast4(const std::uint8_t* codes) {
  std::int32_t v = 0;
  std::memcpy(&v, codes, 4);
  return _mm256_set1_epi32(v);
}

// The products of already quantised rows with one matrix.
void multiply_codes(const QuantizedMatrix* m, const std::uint8_t* codes, const float* scales,
                    const std::int32_t* zeros, const float* bias, float* y, int count) {
  const int rows = m->rows;
  const int groups = rows / 4;
  int row = 0;
  for (; row + 4 <= count; row += 4) {
    const std::uint8_t* c0 = codes + static_cast<std::ptrdiff_t>(row) * rows;
    for (int n = 0; n < m->cols; n += 8) {
      // n is a multiple of 8, so n · rows is where its block of 8 columns starts. With rows = 64,
      // column 16 starts at byte 1024, and its weight for input 5 is at 1024 + 32 + 1.
      const std::int8_t* block = m->data + static_cast<std::ptrdiff_t>(n) * rows;
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (int g = 0; g < groups; ++g) {
        // The aligned load requires data to start on a 32-byte boundary; block starts and group
        // steps are multiples of 32 and preserve that. One weight vector serves four rows here.
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + g * 32));
        a0 = dot4(broadcast4(c0 + g * 4), w, a0);
        a1 = dot4(broadcast4(c0 + rows + g * 4), w, a1);
        a2 = dot4(broadcast4(c0 + 2 * rows + g * 4), w, a2);
        a3 = dot4(broadcast4(c0 + 3 * rows + g * 4), w, a3);
      }
      finish(a0, scales[row], zeros[row], m, n, bias, y + static_cast<std::ptrdiff_t>(row) * m->cols);
      finish(a1, scales[row + 1], zeros[row + 1], m, n, bias, y + static_cast<std::ptrdiff_t>(row + 1) * m->cols);
      finish(a2, scales[row + 2], zeros[row + 2], m, n, bias, y + static_cast<std::ptrdiff_t>(row + 2) * m->cols);
      finish(a3, scales[row + 3], zeros[row + 3], m, n, bias, y + static_cast<std::ptrdiff_t>(row + 3) * m->cols);
    }
  }
  // For the remaining rows the sharing is reversed: one broadcast of four codes serves four column
  // blocks, which lie 8 · rows bytes apart. The sums are integers, so the order of work cannot
  // change the result.
  for (; row < count; ++row) {
    const std::uint8_t* c = codes + static_cast<std::ptrdiff_t>(row) * rows;
    float* yr = y + static_cast<std::ptrdiff_t>(row) * m->cols;
    int n = 0;
    for (; n + 32 <= m->cols; n += 32) {
      const std::int8_t* block = m->data + static_cast<std::ptrdiff_t>(n) * rows;
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (int g = 0; g < groups; ++g) {
        const __m256i cv = broadcast4(c + g * 4);
        a0 = dot4(cv, _mm256_load_si256(reinterpret_cast<const __m256i*>(block + g * 32)), a0);
        a1 = dot4(cv, _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 8 * rows + g * 32)), a1);
        a2 = dot4(cv, _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 16 * rows + g * 32)), a2);
        a3 = dot4(cv, _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 24 * rows + g * 32)), a3);
      }
      finish(a0, scales[row], zeros[row], m, n, bias, yr);
      finish(a1, scales[row], zeros[row], m, n + 8, bias, yr);
      finish(a2, scales[row], zeros[row], m, n + 16, bias, yr);
      finish(a3, scales[row], zeros[row], m, n + 24, bias, yr);
    }
    for (; n < m->cols; n += 8) {
      const std::int8_t* block = m->data + static_cast<std::ptrdiff_t>(n) * rows;
      __m256i a0 = _mm256_setzero_si256();
      for (int g = 0; g < groups; ++g) {
        a0 = dot4(broadcast4(c + g * 4), _mm256_load_si256(reinterpret_cast<const __m256i*>(block + g * 32)), a0);
      }
      finish(a0, scales[row], zeros[row], m, n, bias, yr);
    }
  }
}

}  // namespace

// Quantises each input row with its own scale and zero point, then multiplies the codes. The
// buffers are on the stack and sized for 48 rows of 512 codes, so count must not exceed
// kMaxQuantizedCount.
void quantized_multiply_avx2(const QuantizedMatrix* m, const float* x, const float* bias, float* y, int count) {
  if (count <= 0) return;
  alignas(32) std::uint8_t codes[kMaxQuantizedCount * kMaxQuantizedRows];
  float scales[kMaxQuantizedCount];
  std::int32_t zeros[kMaxQuantizedCount];
  for (int row = 0; row < count; ++row) {
    quantize_input_row_avx2(x + static_cast<std::ptrdiff_t>(row) * m->rows, codes + row * m->rows, m->rows,
                            &scales[row], &zeros[row]);
  }
  multiply_codes(m, codes, scales, zeros, bias, y, count);
}

void quantized_multiply_pair_avx2(const QuantizedMatrix* a, const QuantizedMatrix* b, const float* x,
                                  const float* bias_a, const float* bias_b, float* y_a, float* y_b, int count) {
  // Sharing the codes needs matrices of equal shape and a count that fills whole groups of four
  // rows. Otherwise two separate products give the same values. In that case y_a is written before
  // x is read again for b, so y_a must not overlap x.
  if (a->rows != b->rows || a->cols != b->cols || count % 4 != 0) {
    quantized_multiply_avx2(a, x, bias_a, y_a, count);
    quantized_multiply_avx2(b, x, bias_b, y_b, count);
    return;
  }
  if (count <= 0) return;
  alignas(32) std::uint8_t codes[kMaxQuantizedCount * kMaxQuantizedRows];
  float scales[kMaxQuantizedCount];
  std::int32_t zeros[kMaxQuantizedCount];
  // Quantises x once for both matrices, which is the saving over two separate calls; the codes
  // depend on x alone.
  for (int row = 0; row < count; ++row) {
    quantize_input_row_avx2(x + static_cast<std::ptrdiff_t>(row) * a->rows, codes + row * a->rows, a->rows,
                            &scales[row], &zeros[row]);
  }
  multiply_codes(a, codes, scales, zeros, bias_a, y_a, count);
  multiply_codes(b, codes, scales, zeros, bias_b, y_b, count);
}

}  // namespace veska::noise_suppression
