/*
 * Exercises the dense layers, the 256-wide recurrent step and the dual-path blocks through their
 * C-style create, apply and destroy functions, on weights that are constant, zero or drawn from
 * fixed seeds. Layers and blocks are held in smart pointers, so a failed assertion that leaves a
 * test early still releases them. Refused creations are expected to give a null pointer and
 * refused block calls -1. Cases that need the 8-bit kernels depend on what the CPU reports, so the
 * same program passes with or without AVX2 and FMA.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "layers.hpp"

namespace veska::noise_suppression {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace layers_test {

// The generator is seeded on every call, so equal arguments give equal values; callers pass
// different seeds to keep weights, biases and inputs unrelated.
std::vector<float> random_floats(std::size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

// Lets unique_ptr release a layer through the library's own destroy function instead of delete.
struct DenseDeleter {
  void operator()(DenseLayer* l) const { dense_layer_destroy(l); }
};
struct BlockDeleter {
  void operator()(DualPathBlock* b) const { dual_path_block_destroy(b); }
};
using DensePtr = std::unique_ptr<DenseLayer, DenseDeleter>;
using BlockPtr = std::unique_ptr<DualPathBlock, BlockDeleter>;

TEST(DenseLayerTest, SizesPaddingAndRefusals) {
  // Large enough for the biggest accepted shape, 512 by 1024, so every accepted row of the table
  // can share it.
  const std::vector<float> w(512 * 1024, 0.25f);
  struct Case {
    int in, out, precision, column_block;
    bool ok;
    int in_padded, out_padded;
  };
  // Rows with precision 8 expect success exactly when this holds; the float rows expect the same
  // result on every CPU.
  const bool avx2 = cpu_has_avx2_fma() != 0;
  const Case cases[] = {
      {512, 1024, 0, 0, true, 512, 1024}, {513, 8, 0, 0, false, 0, 0},  {8, 1025, 0, 0, false, 0, 0},
      {0, 8, 0, 0, false, 0, 0},          {96, 16, 0, 0, true, 96, 32}, {96, 16, 8, 0, avx2, 96, 16},
      {10, 10, 0, 0, true, 16, 32},       {10, 10, 8, 0, avx2, 16, 16}, {256, 96, 0, 64, false, 0, 0},
      {256, 768, 0, 64, true, 256, 768},  {8, 8, 4, 0, false, 0, 0},    {8, 64, 0, 32, false, 0, 0},
  };
  for (const Case& c : cases) {
    DensePtr layer(dense_layer_create(w.data(), nullptr, c.in, c.out, c.precision, c.column_block));
    ASSERT_EQ(layer != nullptr, c.ok) << c.in << "->" << c.out << " p" << c.precision;
    if (!layer) continue;
    // Padding depends on the precision: 10 inputs become 16 in both, while 10 outputs become 32 in
    // float and 16 in 8-bit. 96 inputs and 1024 outputs already fit and stay as they are.
    EXPECT_EQ(layer->in_padded, c.in_padded);
    EXPECT_EQ(layer->out_padded, c.out_padded);
    // A scratch buffer exists only on a side whose padded size differs from the real one, so 96 to
    // 16 in float has output scratch but no input scratch.
    EXPECT_EQ(layer->input_scratch != nullptr, c.in_padded != c.in);
    EXPECT_EQ(layer->output_scratch != nullptr, c.out_padded != c.out);
    EXPECT_EQ(layer->weights != nullptr, c.precision == 0);
  }
  std::vector<float> bad(64, 1.0f);
  bad[9] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(dense_layer_create(bad.data(), nullptr, 8, 8, 0, 0), nullptr);
  EXPECT_EQ(dense_layer_create(nullptr, nullptr, 8, 8, 0, 0), nullptr);
  dense_layer_destroy(nullptr);
}

TEST(DenseLayerTest, ColumnBlockedSourceOrder) {
  // Source element (i, j) of a column-blocked array stands at (i + in·(j / 64))·64 + j % 64.
  const int in = 8, out = 128;
  std::vector<float> source(static_cast<std::size_t>(in) * out);
  for (int i = 0; i < in; ++i) {
    // For i = 3, j = 70 the index is (3 + 8·1)·64 + 6 = 710 and the value 3070. As j stays below
    // 1000, each value names its own row and column, and all are small enough to be exact in a
    // float.
    for (int j = 0; j < out; ++j) source[static_cast<std::size_t>((i + in * (j / 64)) * 64 + j % 64)] = i * 1000.0f + j;
  }
  DensePtr layer(dense_layer_create(source.data(), nullptr, in, out, 0, 64));
  ASSERT_NE(layer, nullptr);
  for (int i = 0; i < in; ++i) {
    // The layer stores its rows one after another, out_padded apart, whatever order the source
    // had.
    for (int j = 0; j < out; ++j) ASSERT_EQ(layer->weights[i * layer->out_padded + j], i * 1000.0f + j);
  }
}

TEST(DenseApplyTest, BatchesEqualSingleRowsAndPaddedOutputsStayInside) {
  for (const int precision : {0, 8}) {
    if (precision == 8 && cpu_has_avx2_fma() == 0) continue;
    const auto w = random_floats(10 * 10, 1);
    const auto bias = random_floats(10, 2);
    DensePtr layer(dense_layer_create(w.data(), bias.data(), 10, 10, precision, 0));
    ASSERT_NE(layer, nullptr);
    const auto x = random_floats(49 * 10, 3);
    // The five extra floats are guards: the padded output is wider than 10, so writing the last
    // row at its padded width would overwrite them.
    std::vector<float> batch(49 * 10 + 5, -7.0f);
    dense_apply(layer.get(), x.data(), batch.data(), 49);
    for (int r = 0; r < 49; ++r) {
      std::vector<float> one(10);
      dense_apply(layer.get(), x.data() + r * 10, one.data(), 1);
      // 40 bytes are the 10 floats of one row. The comparison is bitwise, so batching may not
      // change even the rounding.
      ASSERT_EQ(std::memcmp(one.data(), batch.data() + r * 10, 40), 0) << r;
    }
    for (int i = 490; i < 495; ++i) EXPECT_EQ(batch[i], -7.0f);
    for (int n = 0; n < 10; ++n) {
      // The reference is summed in double from the unpadded weights, input k choosing the row and
      // output n the column. The 8-bit path gets a wider tolerance for its quantization error.
      double e = bias[n];
      for (int k = 0; k < 10; ++k) e += static_cast<double>(x[k]) * w[k * 10 + n];
      EXPECT_NEAR(batch[n], e, precision == 0 ? 1e-5 : 0.05);
    }
  }
}

// With all projections zero the update gate is sigmoid(0) = 0.5 and the candidate tanh(0) = 0, so
// the new state is half the old one. Halving is exact in floating point, hence the strict
// equality.
TEST(Gru256StepTest, ZeroProjectionsHalveTheState) {
  const std::vector<float> zero(768, 0.0f);
  const auto h = random_floats(256, 4);
  std::vector<float> out(256);
  gru256_step(zero.data(), zero.data(), h.data(), out.data());
  for (int j = 0; j < 256; ++j) EXPECT_EQ(out[j], 0.5f * h[j]);
}

TEST(DualPathBlockTest, CreationRefusals) {
  std::vector<float> w(kBlockWeightCount, 0.01f);
  // Each call up to the NaN spoils one argument of an otherwise valid set: the size, the weight
  // count, an epsilon, then the final mode.
  EXPECT_EQ(dual_path_block_create(44, w.data(), w.size(), 1e-5f, 1e-5f, 1), nullptr);
  EXPECT_EQ(dual_path_block_create(40, w.data(), w.size() - 1, 1e-5f, 1e-5f, 1), nullptr);
  EXPECT_EQ(dual_path_block_create(40, w.data(), w.size(), 0.0f, 1e-5f, 1), nullptr);
  EXPECT_EQ(dual_path_block_create(40, w.data(), w.size(), 1e-5f, 1e-5f, 3), nullptr);
  // The NaN stays in the weights, so the 8-bit creation below receives it too.
  w[87000] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(dual_path_block_create(40, w.data(), w.size(), 1e-5f, 1e-5f, 1), nullptr);
  EXPECT_EQ(dual_path_block_create_int8(48, w.data(), w.size(), 1e-5f, 1e-5f), nullptr);
  dual_path_block_destroy(nullptr);
}

TEST(DualPathBlockTest, Int8VariantKeepsOnlyMatricesAndFloatBiases) {
  if (cpu_has_avx2_fma() == 0) GTEST_SKIP() << "no AVX2";
  const auto w = random_floats(kBlockWeightCount, 5, 0.1f);
  BlockPtr block(dual_path_block_create_int8(48, w.data(), w.size(), 1e-5f, 1e-5f));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->float_weights, nullptr);
  for (QuantizedMatrix* m : block->matrices) EXPECT_NE(m, nullptr);
  EXPECT_EQ(block->matrices[4]->rows, 128);
  EXPECT_EQ(block->intra_out[64], w[58112 + 64]);
  EXPECT_EQ(block->inter_bias[191], w[82880 + 191]);
  // Aligned 256-bit loads need addresses divisible by 32.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 32, 0u);
}

TEST(DualPathBlockTest, ZeroWeightsGiveTheOffsetsAndBadCallsWriteNothing) {
  std::vector<float> w(kBlockWeightCount, 0.0f);
  const auto offsets1 = random_floats(64, 6), offsets2 = random_floats(64, 7);
  // 256 bytes are 64 floats, one offset per channel; the second set goes to the matching place of
  // the other pass.
  std::memcpy(w.data() + 58112 + 128, offsets1.data(), 256);
  std::memcpy(w.data() + 87360 + 128, offsets2.data(), 256);
  BlockPtr block(dual_path_block_create(40, w.data(), w.size(), 1e-5f, 1e-5f, 1));
  ASSERT_NE(block, nullptr);
  const std::vector<float> x(64 * 40, 0.0f), h_in(40 * 64, 0.0f);
  // The fives are sentinels that show whether a refused call touched its outputs.
  std::vector<float> y(64 * 40, 5.0f), h_out(40 * 64, 5.0f);
  EXPECT_EQ(dual_path_block(block.get(), x.data(), h_in.data(), y.data(), h_out.data(), 4, &transpose_f32), -1);
  EXPECT_EQ(y[0], 5.0f);
  EXPECT_EQ(h_out[0], 5.0f);
  EXPECT_EQ(dual_path_block(block.get(), nullptr, h_in.data(), y.data(), h_out.data(), 0, &transpose_f32), -1);
  ASSERT_EQ(dual_path_block(block.get(), x.data(), h_in.data(), y.data(), h_out.data(), 2, &transpose_f32), 0);
  for (int p = 0; p < 40; ++p) {
    // With zero weights, input and state, only the two offsets remain, so all 40 positions hold
    // the same 64 sums.
    for (int c = 0; c < 64; ++c) ASSERT_EQ(y[p * 64 + c], offsets1[c] + offsets2[c]);
  }
}

TEST(DualPathBlockTest, LayoutFlagsAgreeAndTheFrequencyPassRunsBothWays) {
  const auto w = random_floats(kBlockWeightCount, 8, 0.2f);
  std::vector<int> modes = {1};
  if (cpu_has_avx2_fma() != 0) modes.push_back(2);
  for (const int mode : modes) {
    BlockPtr block(mode == 1 ? dual_path_block_create(40, w.data(), w.size(), 1e-5f, 1e-5f, 1)
                             : dual_path_block_create_int8(40, w.data(), w.size(), 1e-5f, 1e-5f));
    ASSERT_NE(block, nullptr);
    const auto x = random_floats(64 * 40, 9);
    const auto h_in = random_floats(40 * 64, 10);
    std::vector<float> xt(64 * 40);
    transpose_f32(x.data(), xt.data(), 64, 40);
    std::vector<float> y0(64 * 40), h0(40 * 64), y3(64 * 40), h3(40 * 64), y3t(64 * 40);
    ASSERT_EQ(dual_path_block(block.get(), x.data(), h_in.data(), y0.data(), h0.data(), 0, &transpose_f32), 0);
    ASSERT_EQ(dual_path_block(block.get(), xt.data(), h_in.data(), y3.data(), h3.data(), 3, &transpose_f32), 0);
    transpose_f32(y3.data(), y3t.data(), 40, 64);
    // Flag 0 takes and gives channels first, flag 3 positions first. After transposing back the
    // results must be equal exactly, so the layout may not alter the arithmetic.
    EXPECT_EQ(y0, y3t);
    EXPECT_EQ(h0, h3);
    // Changing the last position changes the first one's output (backward direction) and vice versa.
    std::vector<float> x2 = xt;
    // Changes channel 5 of position 39, the last of 40. The check below compares the 64 floats of
    // position 0, which a forward-only pass would leave as they were.
    x2[39 * 64 + 5] += 1.0f;
    std::vector<float> y4(64 * 40), h4(40 * 64);
    ASSERT_EQ(dual_path_block(block.get(), x2.data(), h_in.data(), y4.data(), h4.data(), 3, &transpose_f32), 0);
    EXPECT_NE(std::memcmp(y4.data(), y3.data(), 64 * 4), 0);
  }
}

}  // namespace layers_test
}  // namespace
}  // namespace veska::noise_suppression
