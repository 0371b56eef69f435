/*
 * Tests the numeric kernels one at a time against hand-worked values, double-precision sums and
 * each other. The scalar function and, where the CPU allows it, the AVX2 one are usually gathered
 * as function pointers and put through the same checks. Quantised products must agree bit for bit
 * between the two, while most float arithmetic is held to a small tolerance, since vector code may
 * round differently. The convolution tests first tie the general loop to the definition, then use
 * it as the reference for the fast paths.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels.hpp"

namespace veska::noise_suppression {
namespace {

// Ask this before calling an AVX2 kernel directly: on a CPU without those instructions the call
// would crash rather than fail a check.
bool have_avx2() { return cpu_has_avx2_fma() != 0; }

std::vector<float> random_floats(std::size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

// Finds the weight of row k, column n in the packed layout: blocks of eight columns, inside them
// groups of four rows, 32 bytes a group, with the four rows of one column side by side. With 8
// rows, k = 5 and n = 10 give 64 + 32 + 8 + 1 = byte 105.
std::int8_t packed(const QuantizedMatrix* m, int k, int n) {
  return m->data[(n / 8) * 8 * m->rows + (k / 4) * 32 + (n % 8) * 4 + (k % 4)];
}

struct MatrixDeleter {
  void operator()(QuantizedMatrix* m) const { quantized_matrix_free(m); }
};
using MatrixPtr = std::unique_ptr<QuantizedMatrix, MatrixDeleter>;

TEST(QuantizedMatrixTest, ColumnScalesRoundToEvenAndZeroColumnsGiveTheBias) {
  // Column 0: largest magnitude 63 gives scale 1; column 1 is all zeros.
  std::vector<float> w(8 * 8, 0.0f);
  // The halves tell rounding to even from rounding away from zero: 2.5 becomes 2, 3.5 becomes 4,
  // -2.5 becomes -2 and -0.5 becomes 0.
  const float column[8] = {2.5f, 3.5f, -2.5f, -0.5f, 63.0f, 0.0f, 0.0f, 0.0f};
  // The source matrix is row-major with eight columns, so stepping by 8 stays in column 0.
  for (int k = 0; k < 8; ++k) w[k * 8] = column[k];
  MatrixPtr m(quantized_matrix_create(w.data(), 8, 8));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->col_scale[0], 1.0f);
  EXPECT_EQ(packed(m.get(), 0, 0), 2);
  EXPECT_EQ(packed(m.get(), 1, 0), 4);
  EXPECT_EQ(packed(m.get(), 2, 0), -2);
  EXPECT_EQ(packed(m.get(), 3, 0), 0);
  EXPECT_EQ(m->col_sum[0], 2 + 4 - 2 + 0 + 63);
  // An all-zero column still gets a non-zero scale.
  EXPECT_EQ(m->col_scale[1], 1.0f);
  EXPECT_EQ(m->col_sum[1], 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->data) % 64, 0u);

  const std::vector<float> x = random_floats(8, 1);
  const std::vector<float> bias = {0.25f, -1.5f, 0, 0, 0, 0, 0, 3.0f};
  std::vector<float> y(8);
  m->multiply(m.get(), x.data(), bias.data(), y.data(), 1);
  // With no weight in column 1 the input must not matter, and the bias must come through without
  // rounding error.
  EXPECT_EQ(y[1], -1.5f);
  // An all-zero input row gives the bias exactly.
  const std::vector<float> zeros(8, 0.0f);
  m->multiply(m.get(), zeros.data(), bias.data(), y.data(), 1);
  EXPECT_EQ(y, bias);
}

TEST(QuantizedMatrixTest, CreationRefusesBadShapesAndNonFiniteWeights) {
  // Large enough for the shapes below, so a refusal is due to the shape and not to a short array.
  const std::vector<float> w(520 * 16, 0.5f);
  struct Case {
    int rows, cols;
  };
  // 520 is the next multiple of eight after 512, a row count accepted further down; 12 is not a
  // multiple of eight.
  for (const Case c : {Case{520, 8}, Case{12, 8}, Case{0, 8}, Case{8, 12}, Case{8, 0}}) {
    EXPECT_EQ(quantized_matrix_create(w.data(), c.rows, c.cols), nullptr) << c.rows << "x" << c.cols;
  }
  EXPECT_EQ(quantized_matrix_create(nullptr, 8, 8), nullptr);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> v(64, 0.5f);
    // Row 4, column 5: a place in the middle, so checking just the ends of the matrix would miss
    // it.
    v[37] = bad;
    EXPECT_EQ(quantized_matrix_create(v.data(), 8, 8), nullptr);
  }
}

TEST(QuantizeInputRowTest, ScaleZeroPointAndCodes) {
  struct Case {
    std::vector<float> x;
    float scale;
    std::int32_t zero;
    std::vector<std::uint8_t> codes;
  };
  // Codes span 0 to 254 across the range of the row, and the zero point is the code of 0.0. In the
  // second case the range of 2 gives a scale of 2/254, so -1 becomes 0, 1 becomes 254 and 0.5
  // lands near 63.5 + 127 = 190.5, coded as 190. A row of zeros has no range and gets scale 1.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{-1, 1, 0, 0.5f, 0, 0, 0, 0}, 2.0f / 254.0f, 127, {0, 254, 127, 190, 127, 127, 127, 127}},
      {{0.5f, 1, 0.25f, 0, 0, 0, 0, 0}, 1.0f / 254.0f, 0, {127, 254, 64, 0, 0, 0, 0, 0}},
      {{-2, -1, 0, -0.5f, 0, 0, 0, 0}, 2.0f / 254.0f, 254, {0, 127, 254, 190, 254, 254, 254, 254}},
  };
  for (const Case& c : cases) {
    std::vector<QuantizeRowKernel> kernels = {&quantize_input_row_scalar};
    if (have_avx2()) kernels.push_back(&quantize_input_row_avx2);
    for (const QuantizeRowKernel kernel : kernels) {
      // 99, 0 and -1 are expected nowhere in the table, so an output the kernel failed to write is
      // caught.
      std::vector<std::uint8_t> codes(8, 99);
      float scale = 0;
      std::int32_t zero = -1;
      kernel(c.x.data(), codes.data(), 8, &scale, &zero);
      EXPECT_EQ(scale, c.scale);
      EXPECT_EQ(zero, c.zero);
      EXPECT_EQ(codes, c.codes);
    }
  }
}

TEST(QuantizedProductTest, Avx2EqualsTheScalarReferenceBitForBit) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2";
  struct Shape {
    int rows, cols, count;
  };
  // Inputs are count rows of s.rows floats and outputs count rows of s.cols floats. Counts such as
  // 5, 7 and 47 check batches that do not divide evenly.
  const Shape shapes[] = {{8, 8, 1},    {64, 192, 48}, {64, 192, 40}, {128, 64, 5},  {256, 768, 1},
                          {512, 1024, 3}, {16, 64, 4},  {32, 24, 7},   {64, 64, 47},  {512, 8, 48}};
  unsigned seed = 10;
  for (const Shape s : shapes) {
    const auto w = random_floats(static_cast<std::size_t>(s.rows) * s.cols, ++seed);
    // A wider value range gives the second matrix other column scales, so mixing up the two in the
    // pair kernel would show.
    const auto w2 = random_floats(static_cast<std::size_t>(s.rows) * s.cols, ++seed, 3.0f);
    auto x = random_floats(static_cast<std::size_t>(s.rows) * s.count, ++seed, 5.0f);
    const auto bias = random_floats(static_cast<std::size_t>(s.cols), ++seed);
    MatrixPtr a(quantized_matrix_create(w.data(), s.rows, s.cols));
    MatrixPtr b(quantized_matrix_create(w2.data(), s.rows, s.cols));
    ASSERT_NE(a, nullptr);
    const std::size_t out = static_cast<std::size_t>(s.cols) * s.count;
    std::vector<float> ref(out), ref_b(out), got(out), got_a(out), got_b(out);
    quantized_multiply_scalar(a.get(), x.data(), bias.data(), ref.data(), s.count);
    quantized_multiply_scalar(b.get(), x.data(), bias.data(), ref_b.data(), s.count);
    quantized_multiply_avx2(a.get(), x.data(), bias.data(), got.data(), s.count);
    EXPECT_EQ(std::memcmp(ref.data(), got.data(), out * 4), 0) << s.rows << "x" << s.cols << " count " << s.count;
    // The pair kernel multiplies one input by two matrices in a single call and must give the bits
    // of two separate calls.
    quantized_multiply_pair_avx2(a.get(), b.get(), x.data(), bias.data(), bias.data(), got_a.data(), got_b.data(),
                                 s.count);
    EXPECT_EQ(std::memcmp(ref.data(), got_a.data(), out * 4), 0);
    EXPECT_EQ(std::memcmp(ref_b.data(), got_b.data(), out * 4), 0);
    // Row by row gives the same bits as the batch.
    for (int row = 0; row < s.count; ++row) {
      std::vector<float> one(static_cast<std::size_t>(s.cols));
      // Input advances by s.rows and output by s.cols: in the 64x192 shape, row 2 reads from
      // x[128] and is compared from ref[384].
      a->multiply(a.get(), x.data() + static_cast<std::size_t>(row) * s.rows, bias.data(), one.data(), 1);
      EXPECT_EQ(std::memcmp(one.data(), ref.data() + static_cast<std::size_t>(row) * s.cols, one.size() * 4), 0);
    }
    std::vector<std::uint8_t> c1(static_cast<std::size_t>(s.rows)), c2(c1.size());
    float s1 = 0, s2 = 0;
    std::int32_t z1 = 0, z2 = 0;
    quantize_input_row_scalar(x.data(), c1.data(), s.rows, &s1, &z1);
    quantize_input_row_avx2(x.data(), c2.data(), s.rows, &s2, &z2);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(z1, z2);
    // The product is close to the float product.
    for (int n = 0; n < s.cols; n += 7) {
      double exact = bias[n];
      // The sum of absolute terms sets the tolerance. Positive and negative terms can cancel to a
      // result near zero while their quantisation errors remain, so a bound relative to the result
      // would be too strict.
      double magnitude = 0;
      for (int k = 0; k < s.rows; ++k) {
        exact += static_cast<double>(x[k]) * w[static_cast<std::size_t>(k) * s.cols + n];
        magnitude += std::fabs(static_cast<double>(x[k]) * w[static_cast<std::size_t>(k) * s.cols + n]);
      }
      EXPECT_NEAR(ref[n], exact, 0.05 * magnitude + 1e-3);
    }
  }
}

TEST(FloatKernelsTest, MatmulBothMembersEqualBiasPlusProduct) {
  struct Shape {
    int rows, in, out;
  };
  // The 3x10x10 shape leaves columns over after a full vector of eight floats.
  for (const Shape s : {Shape{1, 256, 768}, Shape{4, 16, 32}, Shape{7, 64, 64}, Shape{3, 10, 10}}) {
    const auto x = random_floats(static_cast<std::size_t>(s.rows) * s.in, 1);
    const auto w = random_floats(static_cast<std::size_t>(s.in) * s.out, 2);
    const auto bias = random_floats(static_cast<std::size_t>(s.out), 3);
    std::vector<MatmulKernel> kernels = {&matmul_scalar};
    if (have_avx2()) kernels.push_back(&matmul_avx2);
    for (const MatmulKernel kernel : kernels) {
      std::vector<float> y(static_cast<std::size_t>(s.rows) * s.out);
      kernel(x.data(), w.data(), bias.data(), y.data(), s.rows, s.in, s.out);
      for (int r = 0; r < s.rows; ++r) {
        for (int n = 0; n < s.out; ++n) {
          // Summed in double so that the reference adds almost no rounding error of its own.
          double e = bias[n];
          for (int k = 0; k < s.in; ++k) e += static_cast<double>(x[r * s.in + k]) * w[k * s.out + n];
          ASSERT_NEAR(y[r * s.out + n], e, 1e-4) << r << "," << n;
        }
      }
    }
  }
}

TEST(FloatKernelsTest, AxpyShortRunsAreExactAndLongRunsClose) {
  const auto x = random_floats(37, 4);
  const auto y0 = random_floats(37, 5);
  std::vector<AxpyKernel> kernels = {&axpy_scalar};
  if (have_avx2()) kernels.push_back(&axpy_avx2);
  for (const AxpyKernel kernel : kernels) {
    // 7 is shorter than one vector of eight floats, while 37 is four vectors and five left over.
    for (const int n : {7, 37}) {
      std::vector<float> y = y0;
      kernel(y.data(), x.data(), 0.75f, n);
      for (int i = 0; i < 37; ++i) {
        // Two roundings, one after the product and one after the sum. A fused multiply-add rounds
        // once, which is why long vector runs get a tolerance.
        const float separate = y0[i] + 0.75f * x[i];
        if (i >= n) {
          // Elements from n on must keep their old value, so a write of a whole vector over the
          // tail would fail.
          EXPECT_EQ(y[i], y0[i]);
        } else if (n == 7 || kernel == &axpy_scalar) {
          EXPECT_EQ(y[i], separate);
        } else {
          EXPECT_NEAR(y[i], separate, 1e-6);
        }
      }
    }
  }
}

TEST(FloatKernelsTest, GruGatesAndLayerNormEdgeCases) {
  std::vector<GruGatesKernel> gates = {&gru_gates_scalar};
  std::vector<LayernormKernel> norms = {&layernorm_residual_scalar};
  if (have_avx2()) {
    gates.push_back(&gru_gates_avx2);
    norms.push_back(&layernorm_residual_avx2);
  }
  for (const GruGatesKernel kernel : gates) {
    const std::vector<float> zero(192, 0.0f);
    const std::vector<float> ones(64, 1.0f);
    std::vector<float> h(64);
    // Zero gate inputs give sigmoid 0.5 and tanh 0, so the new state is 0.5 * 1 + 0.5 * 0 = 0.5.
    kernel(zero.data(), zero.data(), ones.data(), h.data(), 1);
    for (const float v : h) EXPECT_NEAR(v, 0.5f, 1e-6f);
    const std::vector<float> big(192, 200.0f);
    kernel(big.data(), zero.data(), ones.data(), h.data(), 1);
    for (const float v : h) {
      // exp(200) overflows a float, and a quotient of two infinities would be NaN; the gates must
      // saturate instead.
      EXPECT_FALSE(std::isnan(v));
      EXPECT_NEAR(v, 1.0f, 1e-6f);
    }
    const std::vector<float> neg(192, -200.0f);
    const std::vector<float> zeros64(64, 0.0f);
    // The update gate closes to 0 and the candidate is tanh(-200) = -1, so the result is -1. This
    // pins the direction of the blend: the gate weights the old state, and one minus the gate
    // weights the candidate.
    kernel(neg.data(), zero.data(), zeros64.data(), h.data(), 1);
    for (const float v : h) EXPECT_NEAR(v, -1.0f, 1e-6f);
  }
  // Random gates: the vector member stays close to the library functions.
  if (have_avx2()) {
    // Three rows: 192 gate values a row, in three groups of 64, against 64 state values a row.
    const auto gx = random_floats(192 * 3, 6, 6.0f), gh = random_floats(192 * 3, 7, 6.0f);
    const auto hp = random_floats(64 * 3, 8);
    std::vector<float> a(192), b(192);
    gru_gates_scalar(gx.data(), gh.data(), hp.data(), a.data(), 3);
    gru_gates_avx2(gx.data(), gh.data(), hp.data(), b.data(), 3);
    for (int i = 0; i < 192; ++i) EXPECT_NEAR(a[i], b[i], 2e-6f);
  }
  for (const LayernormKernel kernel : norms) {
    // A constant row has zero variance. Its mean is exactly 3.25, so the centred values are 0 and
    // epsilon keeps the division finite; the gain drops out, leaving offset plus residual exactly.
    const std::vector<float> x(64 * 2, 3.25f);
    const auto residual = random_floats(128, 9), gain = random_floats(64, 10), offset = random_floats(64, 11);
    std::vector<float> out(128);
    kernel(out.data(), x.data(), residual.data(), gain.data(), offset.data(), 1e-5f, 2);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(out[i], offset[i % 64] + residual[i]);
    const auto rx = random_floats(128, 12, 100.0f);
    kernel(out.data(), rx.data(), residual.data(), gain.data(), offset.data(), 1e-5f, 2);
    std::vector<float> ref(128);
    layernorm_residual_scalar(ref.data(), rx.data(), residual.data(), gain.data(), offset.data(), 1e-5f, 2);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(out[i], ref[i], 1e-5f);
  }
}

TEST(TransposeTest, PartialTilesRoundTripBitForBitAndMembersAgree) {
  std::vector<TransposeKernel> kernels = {&transpose_f32};
  if (have_avx2()) kernels.push_back(&transpose_f32_avx2);
  for (const TransposeKernel kernel : kernels) {
    std::vector<float> src = random_floats(30, 13);
    // NaNs with chosen bit patterns show that values are moved, not computed with. The second is a
    // signalling NaN, which arithmetic would turn into a quiet one. Since a NaN never equals
    // itself, these checks compare bits.
    src[4] = std::bit_cast<float>(0x7fc12345u);
    src[29] = std::bit_cast<float>(0xffa00001u);
    std::vector<float> t(30), back(30);
    kernel(src.data(), t.data(), 3, 10);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t[4 * 3 + 0]), 0x7fc12345u);
    kernel(t.data(), back.data(), 10, 3);
    EXPECT_EQ(std::memcmp(src.data(), back.data(), 120), 0);
    float one = 2.5f, dst = 0.0f;
    kernel(&one, &dst, 1, 1);
    EXPECT_EQ(dst, 2.5f);
    // With zero rows the kernel must write nothing, so the 7.0f stays.
    dst = 7.0f;
    kernel(&one, &dst, 0, 1);
    EXPECT_EQ(dst, 7.0f);
    for (const auto& [rows, cols] : {std::pair{64, 480}, std::pair{17, 23}, std::pair{48, 64}}) {
      const auto a = random_floats(static_cast<std::size_t>(rows) * cols, 14);
      std::vector<float> x(a.size()), y(a.size());
      transpose_f32(a.data(), x.data(), rows, cols);
      kernel(a.data(), y.data(), rows, cols);
      EXPECT_EQ(x, y);
      // Checks the reference itself: row 3, column 5 must land in row 5, column 3. For 17x23 that
      // is a[74] arriving at x[88].
      EXPECT_EQ(x[5 * rows + 3], a[3 * cols + 5]);
    }
  }
}

// Four channels in four groups, so each channel is filtered by its own row of taps.
ConvShape depthwise(int in_w, int out_w, int stride, int pad, int kernel = 3) {
  return {4, 1, in_w, 4, 1, out_w, 1, kernel, 1, stride, 0, pad, 4};
}

TEST(Conv2dTest, StridedDepthwiseEdgesReadOnlyInsideTheRow) {
  // One-hot weights pick single taps, so each output shows which input it read.
  struct Case {
    int in_w, out_w, stride, column;
    int taps[3];  // input index per tap, -1 when outside
  };
  // A tap reads input column * stride + tap - 1. Column 39 at stride 2 reads 77, 78 and 79, the
  // last valid index for width 80; column 0 begins at -1, in the padding.
  const Case cases[] = {{80, 40, 2, 0, {-1, 0, 1}}, {80, 40, 2, 39, {77, 78, 79}}, {480, 160, 3, 159, {476, 477, 478}},
                        {480, 160, 3, 0, {-1, 0, 1}}};
  for (const Case& c : cases) {
    const ConvShape s = depthwise(c.in_w, c.out_w, c.stride, 1);
    std::vector<float> in(static_cast<std::size_t>(4 * c.in_w));
    // Each input holds its column index plus one, so an output of 0 can only mean a tap outside
    // the row.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % static_cast<std::size_t>(c.in_w)) + 1;
    for (int tap = 0; tap < 3; ++tap) {
      std::vector<float> w(12, 0.0f);
      for (int ch = 0; ch < 4; ++ch) w[ch * 3 + tap] = 1.0f;
      std::vector<float> general(static_cast<std::size_t>(4 * c.out_w)), fast(general.size());
      conv2d_general(&axpy_scalar, in.data(), w.data(), nullptr, general.data(), s);
      const float expected = c.taps[tap] < 0 ? 0.0f : static_cast<float>(c.taps[tap] + 1);
      EXPECT_EQ(general[c.column], expected) << c.in_w << " tap " << tap;
      if (have_avx2()) {
        ASSERT_NE(conv_depthwise_1x3_strided(in.data(), w.data(), nullptr, fast.data(), s), 0);
        // Covers the four channels and the whole width, whereas the hand-worked value covers one
        // column of channel 0.
        EXPECT_EQ(fast, general);
      }
    }
  }
}

TEST(Conv2dTest, FastPathsAcceptAndDeclineAsSpecifiedAndMatchTheGeneralLoop) {
  struct Case {
    ConvShape s;
    bool with_bias;
    int path;  // 0 general only, 1 pointwise, 2 depthwise strided, 3 full height
  };
  const Case cases[] = {
      {{1, 3, 480, 64, 1, 480, 3, 3, 1, 1, 0, 1, 1}, true, 3},     // magnitude input
      {{64, 1, 480, 64, 1, 160, 1, 3, 1, 3, 0, 1, 64}, false, 2},  // stride 3
      {{64, 1, 80, 64, 1, 40, 1, 3, 1, 2, 0, 1, 64}, false, 2},    // stride 2
      {{1, 3, 96, 32, 1, 96, 3, 3, 1, 1, 0, 1, 1}, false, 3},      // complex input
      {{64, 1, 40, 64, 1, 40, 1, 1, 1, 1, 0, 0, 64}, true, 3},     // skip scaling
      {{64, 1, 40, 64, 1, 40, 1, 3, 1, 1, 0, 1, 64}, false, 0},    // upsampling at 40
      {{64, 1, 80, 64, 1, 80, 1, 3, 1, 1, 0, 1, 64}, false, 3},    // upsampling at 80
      {{64, 1, 480, 1, 1, 480, 1, 3, 1, 1, 0, 1, 1}, true, 3},     // gain output
      {{32, 5, 96, 5, 1, 96, 5, 1, 1, 1, 0, 0, 1}, false, 1},      // coefficient pathway
  };
  for (const Case& c : cases) {
    const ConvShape& s = c.s;
    const auto in = random_floats(static_cast<std::size_t>(s.in_channels) * s.in_height * s.in_width, 20);
    // One kernel for each output channel, spanning just the input channels of its group.
    const auto w = random_floats(
        static_cast<std::size_t>(s.out_channels) * (s.in_channels / s.groups) * s.kernel_height * s.kernel_width, 21);
    const auto bias = random_floats(static_cast<std::size_t>(s.out_channels), 22);
    const float* b = c.with_bias ? bias.data() : nullptr;
    const std::size_t out_n = static_cast<std::size_t>(s.out_channels) * s.out_height * s.out_width;
    std::vector<float> general(out_n);
    conv2d_general(&axpy_scalar, in.data(), w.data(), b, general.data(), s);
    // The general loop follows the definition.
    const int cg = s.in_channels / s.groups;
    // Steps of 7 channels and 5 columns sample the output. The output height is 1 in all the
    // cases, so no row index is needed.
    for (int o = 0; o < s.out_channels; o += 7) {
      for (int ox = 0; ox < s.out_width; ox += 5) {
        double e = b != nullptr ? b[o] : 0.0;
        const int g = o / (s.out_channels / s.groups);
        for (int ci = 0; ci < cg; ++ci) {
          for (int i = 0; i < s.kernel_height; ++i) {
            for (int j = 0; j < s.kernel_width; ++j) {
              const int y = i - s.pad_height, x = ox * s.stride_width + j - s.pad_width;
              // Positions in the padding count as zero, so they are skipped.
              if (y < 0 || y >= s.in_height || x < 0 || x >= s.in_width) continue;
              e += static_cast<double>(w[((o * cg + ci) * s.kernel_height + i) * s.kernel_width + j]) *
                   in[((g * cg + ci) * s.in_height + y) * s.in_width + x];
            }
          }
        }
        ASSERT_NEAR(general[static_cast<std::size_t>(o) * s.out_width + ox], e, 1e-4);
      }
    }
    if (!have_avx2()) continue;
    std::vector<float> fast(out_n, 123.0f);
    EXPECT_EQ(conv_full_height_pointwise(in.data(), w.data(), b, fast.data(), s) != 0, c.path == 1);
    if (c.path != 1) {
      // The stride test comes first so that the strided kernel is never called with a stride of 1;
      // such a shape counts as declined.
      EXPECT_EQ(s.stride_width >= 2 && conv_depthwise_1x3_strided(in.data(), w.data(), b, fast.data(), s) != 0,
                c.path == 2);
    }
    // Tried only where neither earlier path applies. A shape with path 0 must be declined here as
    // well, which leaves it to the general loop.
    if (c.path == 0 || c.path == 3) {
      EXPECT_EQ(conv_full_height(in.data(), w.data(), b, fast.data(), s) != 0, c.path == 3);
    }
    // The filler would show an output that was never written. Whichever path conv2d picks, the
    // result must match the general loop within the tolerance.
    std::vector<float> dispatched(out_n, 99.0f);
    conv2d(&axpy_avx2, in.data(), w.data(), b, dispatched.data(), s);
    for (std::size_t i = 0; i < out_n; ++i) ASSERT_NEAR(dispatched[i], general[i], 1e-4) << i;
  }
}

}  // namespace
}  // namespace veska::noise_suppression
