/*
 * Describes the weights array as constant tables that set-up walks to copy parameters and create
 * layers. Dense runs name consecutive slots, and the forward pass refers to the same slot and
 * convolution numbers directly, so reordering a table means changing the pass as well. Offsets are
 * written once for tier 2, and place() adds the shift that tier 8's extra recurrent blocks cause.
 * Convolution and parameter offsets all lie before those blocks and are used unshifted.
 */
#pragma once

// Where every tensor of a tier's flat weights array lives: the parameter
// block, the dense runs and the convolutions (offsets in floats, tier-2
// numbering; place() moves them for tier 8).

#include <cstddef>

#include "network.hpp"

namespace veska::noise_suppression::tables {

// Parameter block: (block index, source offset, length).
struct ParamEntry {
  int index;
  std::size_t source;
  int length;
};
// Every index is a multiple of 8, so each entry starts on a 32-byte boundary once the block is
// aligned. The last entry ends at 7137, which is kParamsFloats.
inline constexpr ParamEntry kParams[] = {
    {0, 0, 1},           {8, 8, 1},           {16, 42320, 512},    {528, 91984, 512},   {1040, 108880, 256},
    {1296, 118864, 512}, {1808, 127568, 256}, {2064, 139088, 512}, {2576, 181904, 2560}, {5136, 202448, 256},
    {5392, 213968, 256}, {5648, 229584, 960}, {6608, 232432, 1},   {6616, 232440, 1},   {6624, 232448, 1},
    {6632, 232456, 1},   {6640, 232464, 1},   {6648, 232472, 481}, {7136, 232960, 1},
};

// Parameter-block positions used by the pass.
inline constexpr int kInputScale = 0, kOutputScale = 8, kMagEmbBias = 16, kCplxEmbBias = 528, kEmbInBias = 1040,
              kEmbOutBias = 1296, kGainInBias = 1808, kGainOut1Bias = 2064, kGainOut2Bias = 2576,
              kCoefInBias = 5136, kCoefSkipBias = 5392, kCoefBias = 5648, kEps1 = 6608, kLogDivisor = 6616,
              kLogMultiplier = 6624, kAlpha = 6632, kBeta = 6640, kBinDivisor = 6648, kEps2 = 7136;

// An offset in tier-2 numbering; `tail` marks offsets counted from the tail's start.
struct Offset {
  std::size_t value;
  bool tail;
};

// A run of count equally shaped layers filling slots first to first + count - 1. Layer i reads its
// weights at weights + i * step, where step is in * out for runs of more than one layer.
struct DenseRun {
  int first, count, in, out;
  Offset weights;
  std::size_t step;
  Offset bias;
  std::size_t bias_step;  // 0: every layer shares the run's bias
  int column_block;
  unsigned mask_bit;
};

inline constexpr Offset F(std::size_t v) { return {v, false}; }
inline constexpr Offset T(std::size_t v) { return {v, true}; }

// The runs cover slots 0 to 218 without gaps or overlaps. In the 256 x 768 runs, layers come in
// pairs, input matrix then state matrix. The bias step of 192 in the run at slot 171 skips a skip
// convolution's 64 weights and 64 biases stored between the pointwise biases.
inline constexpr DenseRun kDenseRuns[] = {
    {0, 3, 64, 64, F(232968), 4096, F(231184), 64, 0, 4},
    {3, 2, 64, 64, F(420360), 4096, F(231376), 64, 0, 4},
    {5, 32, 96, 16, F(42832), 1536, T(0), 0, 0, 2},
    {37, 32, 80, 16, F(1360), 1280, T(16), 0, 0, 2},
    {69, 16, 64, 16, F(92496), 1024, T(32), 0, 0, 2},
    {85, 2, 256, 768, T(48), 196608, F(109136), 768, 64, 1},
    {87, 16, 16, 32, F(110672), 512, T(393264), 0, 0, 2},
    {103, 16, 32, 16, F(119376), 512, T(393296), 0, 0, 2},
    {119, 4, 256, 768, T(393312), 196608, F(127824), 768, 64, 1},
    {123, 16, 16, 32, F(130896), 512, T(1179744), 0, 0, 2},
    {139, 32, 16, 80, F(140944), 1280, T(1179776), 0, 0, 2},
    {171, 3, 64, 64, T(1179856), 4096, F(231632), 192, 0, 4},
    {174, 8, 64, 32, F(186064), 2048, T(1192144), 0, 0, 2},
    {182, 4, 256, 768, T(1192176), 196608, F(202704), 768, 64, 1},
    {186, 16, 32, 16, F(205776), 512, T(1978608), 0, 0, 2},
    {202, 1, 10, 10, T(1978624), 0, F(232408), 0, 0, 4},
    {203, 16, 16, 60, F(214224), 960, T(1978728), 0, 0, 2},
};

struct ConvEntry {
  std::size_t weights;
  long bias;  // -1: none
  ConvShape shape;
};

// Depthwise: each of the 64 channels has its own three weights, 192 floats per convolution. A
// stride of 3 takes 480 bins to 160.
inline constexpr ConvShape kDepth(int in_w, int out_w, int stride) { return {64, 1, in_w, 64, 1, out_w, 1, 3, 1, stride, 0, 1, 64}; }
inline constexpr ConvShape kSkip(int w) { return {64, 1, w, 64, 1, w, 1, 1, 1, 1, 0, 0, 64}; }

inline constexpr ConvEntry kConvs[kConvLayerCount] = {
    {230544, 231120, {1, 3, 480, 64, 1, 480, 3, 3, 1, 1, 0, 1, 1}},
    {16, -1, kDepth(480, 160, 3)},
    {208, -1, kDepth(160, 80, 2)},
    {400, -1, kDepth(80, 40, 2)},
    {592, -1, {1, 3, 96, 32, 1, 96, 3, 3, 1, 1, 0, 1, 1}},
    {880, -1, {1, 3, 96, 32, 1, 96, 3, 3, 1, 1, 0, 1, 1}},
    {1168, -1, kDepth(96, 48, 2)},
    {231504, 231568, kSkip(40)},
    {139600, -1, kDepth(40, 40, 1)},
    {139792, -1, kDepth(40, 40, 1)},
    {231696, 231760, kSkip(80)},
    {139984, -1, kDepth(80, 80, 1)},
    {140176, -1, kDepth(80, 80, 1)},
    {231888, 231952, kSkip(160)},
    {140368, -1, kDepth(160, 160, 1)},
    {140560, -1, kDepth(160, 160, 1)},
    {140752, -1, kDepth(160, 160, 1)},
    {232080, 232144, kSkip(480)},
    {232208, 232400, {64, 1, 480, 1, 1, 480, 1, 3, 1, 1, 0, 1, 1}},
    {184464, -1, {32, 5, 96, 5, 1, 96, 5, 1, 1, 1, 0, 0, 1}},
    {185264, -1, {32, 5, 96, 5, 1, 96, 5, 1, 1, 1, 0, 0, 1}},
};

// Tail offsets move by 1050624 in tier 8, the size of twelve more blocks. The two pointwise
// matrices between the block groups move by only six blocks, so 420360 becomes 945672. Offsets
// below that region are the same in both tiers.
inline std::size_t place(Offset o, bool tier8) {
  if (o.tail) return (tier8 ? kTail2 + kTailShift8 : kTail2) + o.value;
  if (tier8 && o.value >= kPairRegion2 && o.value < kComplexBlocks2) return o.value + kPairShift8;
  return o.value;
}

}  // namespace veska::noise_suppression::tables
