// Set-up and forward pass of the DPDFNet network. The set-up binds every
// tensor of the flat weights array to its layer; the forward pass computes
// the features of the newest hop, runs the network body and applies its gains
// and deep-filter taps, with all streaming state in the caller's buffers.

#include "network.hpp"
#include "network_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace veska::noise_suppression {

// Lays the streaming state out as consecutive regions in one flat vector, each offset being the
// previous one plus that region's size. mag_mean holds 96 floats, the gap from 481 to 577. Only
// the two block-state regions grow with the tier, by 40 * 64 = 2560 and 48 * 64 = 3072 floats per
// block. With 2 blocks the total is 56436 and with 8 it is 90228, matching the kTier2StateLen and
// kTier8StateLen constants, so a resized region changes those too.
StateLayout state_layout(int blocks_per_path) {
  StateLayout s{};
  const auto n = static_cast<std::size_t>(blocks_per_path);
  s.blocks = blocks_per_path;
  s.log_mean = 0;
  s.mag_mean = 481;
  s.feat_window = 577;
  s.mag_block_h = s.feat_window + 3 * 481;
  s.cplx_window = s.mag_block_h + n * 2560;
  s.cplx_block_h = s.cplx_window + 3 * 192;
  s.emb_h = s.cplx_block_h + n * 3072;
  s.gain_h1 = s.emb_h + 256;
  s.gain_h2 = s.gain_h1 + 256;
  s.coef_h1 = s.gain_h2 + 256;
  s.coef_h2 = s.coef_h1 + 256;
  s.c0_window = s.coef_h2 + 256;
  s.spec_window = s.c0_window + 5 * 6144;
  s.coef_window = s.spec_window + 3 * 962;
  s.gained_window = s.coef_window + 3 * 960;
  s.total = s.gained_window + 5 * 962;
  return s;
}

namespace {

using namespace tables;

// Work area, in floats.
struct WorkLayout {
  std::size_t x, next_state, map_in, e0, e1, e2, e3, t0, t1, t2, stack0, stack1, m, cimg, c0, c_in, c, pos_c, pos_m,
      cat, e4, gi, gh, emb_h, emb, gain_h1, gain_h2, coef_h1, coef_h2, g1, g3, g4, d3, x40, x80, x160, x480, gains,
      d1, o, k, h, t_coef, p_coef, coef, total;
};

// Hands out regions of the work area in order, rounding each up to a multiple of 8 floats. Because
// the area itself starts on a 32-byte boundary, every region does too. For example x needs 962
// floats but takes 968, so next_state starts at 968. The result depends only on the state layout,
// which lets set-up size the buffer and each pass recompute the same offsets.
WorkLayout work_layout(const StateLayout& state) {
  WorkLayout w{};
  std::size_t at = 0;
  auto take = [&at](std::size_t floats) {
    const std::size_t here = at;
    at += (floats + 7) / 8 * 8;
    return here;
  };
  w.x = take(962);
  w.next_state = take(state.total);
  w.map_in = take(3 * 480);
  w.e0 = take(64 * 480);
  w.e1 = take(64 * 160);
  w.e2 = take(64 * 80);
  w.e3 = take(64 * 40);
  w.t0 = take(64 * 480);
  w.t1 = take(64 * 480);
  w.t2 = take(64 * 480);
  w.stack0 = take(64 * 48);
  w.stack1 = take(64 * 48);
  w.m = take(64 * 40);
  w.cimg = take(2 * 3 * 96);
  w.c0 = take(64 * 96);
  w.c_in = take(64 * 48);
  w.c = take(64 * 48);
  w.pos_c = take(64 * 48);
  w.pos_m = take(64 * 40);
  w.cat = take(1024);
  w.e4 = take(256);
  w.gi = take(768);
  w.gh = take(768);
  w.emb_h = take(256);
  w.emb = take(512);
  w.gain_h1 = take(256);
  w.gain_h2 = take(256);
  w.coef_h1 = take(256);
  w.coef_h2 = take(256);
  w.g1 = take(256);
  w.g3 = take(512);
  w.g4 = take(2560);
  w.d3 = take(2560);
  w.x40 = take(2560);
  w.x80 = take(5120);
  w.x160 = take(10240);
  w.x480 = take(30720);
  w.gains = take(488);
  w.d1 = take(256);
  w.o = take(256);
  w.k = take(256);
  w.h = take(256);
  w.t_coef = take(960);
  w.p_coef = take(960);
  w.coef = take(960);
  w.total = at;
  return w;
}

// Checks every argument before the first allocation, so a rejected call has nothing to release.
// Once the network object exists, each failure goes through dpdfnet_network_destroy and returns
// null. The order is parameters and work area, then recurrent blocks, dense runs and convolutions.
DpdfnetNetwork* setup(int blocks_per_path, std::size_t expected_count, const float* weights, std::size_t count,
                      int kernel_mode, int precision, unsigned mask) {
  const bool avx2 = cpu_has_avx2_fma() != 0;
  // Precision 8 needs AVX2 and FMA even when kernel mode 1 selects the scalar kernels.
  if (precision == 8 && !avx2) return nullptr;
  if (precision != 0 && precision != 8) return nullptr;
  if (weights == nullptr || count != expected_count) return nullptr;
  if (kernel_mode != 1 && kernel_mode != 4) return nullptr;
  if (kernel_mode == 4 && !avx2) return nullptr;
  if (any_non_finite(weights, count)) return nullptr;
  const bool tier8 = blocks_per_path == 8;

  // Zeroed memory matters here: slots not yet filled stay null, so the destroy function can be
  // called on a partly built network.
  auto* net = static_cast<DpdfnetNetwork*>(std::calloc(1, sizeof(DpdfnetNetwork)));
  if (net == nullptr) return nullptr;
  net->blocks_per_path = blocks_per_path;
  // The 31 spare bytes leave room to move the start up to a 32-byte boundary. An address 16 bytes
  // past a boundary moves up by 16, and one already on a boundary stays. The original pointer is
  // kept because that is the one to free.
  net->params_allocation = std::calloc(1, sizeof(float) * kParamsFloats + 31);
  const WorkLayout layout = work_layout(state_layout(blocks_per_path));
  net->work_bytes = layout.total * sizeof(float);
  net->work = static_cast<float*>(aligned_alloc_32(net->work_bytes));
  if (net->params_allocation == nullptr || net->work == nullptr) {
    dpdfnet_network_destroy(net);
    return nullptr;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(net->params_allocation);
  net->params = reinterpret_cast<float*>((address + 31) & ~static_cast<std::uintptr_t>(31));
  // Gaps between entries keep the zeros from calloc, for example positions 1 to 7 after the input
  // scale.
  for (const ParamEntry& e : kParams) {
    std::memcpy(net->params + e.index, weights + e.source, sizeof(float) * static_cast<std::size_t>(e.length));
  }
  const bool vector = kernel_mode == 4;
  net->matmul = vector ? &matmul_avx2 : &matmul_scalar;
  net->axpy = vector ? &axpy_avx2 : &axpy_scalar;
  net->transpose = vector ? &transpose_f32_avx2 : &transpose_f32;

  // Tier 8 has six more magnitude blocks ahead of this region, so the complex blocks move by 6 *
  // 87552 = 525312 floats, which is kPairShift8. The loop then fills the first half of blocks with
  // magnitude blocks of width 40 and the second half with complex blocks of width 48, the order
  // run_stack relies on.
  const std::size_t complex_blocks = tier8 ? kComplexBlocks2 + kPairShift8 : kComplexBlocks2;
  for (int k = 0; k < 2 * blocks_per_path; ++k) {
    const bool magnitude = k < blocks_per_path;
    const int width = magnitude ? 40 : 48;
    const std::size_t at = magnitude ? kFrontRegionLen + kBlockStride * static_cast<std::size_t>(k)
                                     : complex_blocks + kBlockStride * static_cast<std::size_t>(k - blocks_per_path);
    // The kernel mode alone decides the block format: mode 4 builds int8 blocks even when
    // precision is 0. The precision and mask arguments affect only the dense runs below.
    net->blocks[k] = vector ? dual_path_block_create_int8(width, weights + at, kBlockStride, 1e-5f, 1e-5f)
                            : dual_path_block_create(width, weights + at, kBlockStride, 1e-5f, 1e-5f, 1);
    if (net->blocks[k] == nullptr) {
      dpdfnet_network_destroy(net);
      return nullptr;
    }
  }
  for (const DenseRun& run : kDenseRuns) {
    const int run_precision = (mask & run.mask_bit) != 0 ? precision : 0;
    for (int i = 0; i < run.count; ++i) {
      // The tier shift is applied to the start of the run and the layer step added afterwards, so
      // a run must lie wholly inside one shifted region. A bias_step of 0 gives every layer of the
      // run the same bias values.
      const std::size_t w = place(run.weights, tier8) + run.step * static_cast<std::size_t>(i);
      const std::size_t b = place(run.bias, tier8) + run.bias_step * static_cast<std::size_t>(i);
      DenseLayer*& slot = net->dense[run.first + i];
      slot = dense_layer_create(weights + w, weights + b, run.in, run.out, run_precision, run.column_block);
      if (slot == nullptr) {
        dpdfnet_network_destroy(net);
        return nullptr;
      }
    }
  }
  for (int i = 0; i < kConvLayerCount; ++i) {
    const ConvEntry& e = kConvs[i];
    net->conv[i] = conv_layer_create(weights + e.weights, e.bias < 0 ? nullptr : weights + e.bias, e.shape);
    if (net->conv[i] == nullptr) {
      dpdfnet_network_destroy(net);
      return nullptr;
    }
  }
  return net;
}

// ---- forward pass helpers ----

inline float relu(float v) { return v > 0.0f ? v : 0.0f; }
// For very negative v the exponential overflows to infinity and the result is 0. For v = 20 the
// exponential is about 2e-9, too small to change 1 in float, so the result is exactly 1.
inline float sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

enum class Activation { Relu, None, Tanh };

// G slices of `in` values, each through its own dense layer as one row; then
// the parameter-block bias and the activation.
void grouped(DpdfnetNetwork* net, int first, int groups, int in, int out, const float* x, float* y, int bias_at,
             Activation act) {
  // The group count and sizes passed in must match the run's row in kDenseRuns, since each slot
  // was built for those dimensions. The layers of a run share one bias, so the parameter block
  // supplies the separate value for each of the groups * out outputs.
  for (int i = 0; i < groups; ++i) dense_apply(net->dense[first + i], x + i * in, y + i * out, 1);
  const float* bias = net->params + bias_at;
  for (int j = 0; j < groups * out; ++j) {
    const float v = y[j] + bias[j];
    y[j] = act == Activation::Relu ? relu(v) : act == Activation::Tanh ? std::tanh(v) : v;
  }
}

// A 64x64 dense layer at every position of a 64 x width channel-major map, then ReLU.
void pointwise(DpdfnetNetwork* net, int slot, const float* map, float* out, int width, float* scratch_a,
               float* scratch_b) {
  // The dense layer works on rows, so the map is turned to width x 64 to make each position one
  // row of 64 channels, then turned back. Both scratch buffers need 64 * width floats and must
  // differ from each other and from the map.
  net->transpose(map, scratch_a, 64, width);
  dense_apply(net->dense[slot], scratch_a, scratch_b, width);
  net->transpose(scratch_b, out, width, 64);
  for (int i = 0; i < 64 * width; ++i) out[i] = relu(out[i]);
}

// A 256-unit recurrent layer: gi from the input, gh from the previous state.
void recurrent(DpdfnetNetwork* net, int input_slot, const float* x, const float* h_prev, float* h_out, float* gi,
               float* gh) {
  // Two adjacent dense slots form one recurrent layer: input_slot takes the input and the next
  // slot the previous state. gi and gh are overwritten on every call, so consecutive layers can
  // share them.
  dense_apply(net->dense[input_slot], x, gi, 1);
  dense_apply(net->dense[input_slot + 1], h_prev, gh, 1);
  gru256_step(gi, gh, h_prev, h_out);
}

// Upsampling of a 64 x w map by `phases` depthwise convolutions, interleaved.
void upsample(DpdfnetNetwork* net, int first_conv, int phases, const float* x, int w, float* phase_buf, float* out) {
  for (int p = 0; p < phases; ++p) {
    conv_apply(net->conv[first_conv + p], x, phase_buf);
    for (int ch = 0; ch < 64; ++ch) {
      // Phase p supplies every phases-th output bin, starting at p. With w = 40 and two phases,
      // bin 3 of phase 1 lands at bin 7 of an 80-bin row.
      for (int f = 0; f < w; ++f) out[ch * w * phases + f * phases + p] = phase_buf[ch * w + f];
    }
  }
}

// x = d + ReLU(conv(skip)).
void skip_add(DpdfnetNetwork* net, int conv, const float* skip, const float* d, float* x, float* scratch, int n) {
  conv_apply(net->conv[conv], skip, scratch);
  for (int i = 0; i < n; ++i) x[i] = d[i] + relu(scratch[i]);
}

// Copies frames 1..n-1 of a window of n frames down by one and appends `newest`.
void shift_window(const float* in, float* out, std::size_t frame, int frames, const float* newest) {
  // memcpy requires separate buffers, so a window can't be shifted in place; callers read from the
  // incoming state and write to the next one.
  std::memcpy(out, in + frame, sizeof(float) * frame * static_cast<std::size_t>(frames - 1));
  std::memcpy(out + frame * static_cast<std::size_t>(frames - 1), newest, sizeof(float) * frame);
}

// Runs one path's blocks in sequence, each fed by the output of the one before. Block i keeps its
// recurrent state at i * width * 64 within the path's region. ping and pong alternate so that a
// block never writes over its own input, and the last block writes to out.
int run_stack(DpdfnetNetwork* net, int first_block, const float* input, const float* h_in, float* h_out,
              float* ping, float* pong, float* out, int width) {
  const int n = net->blocks_per_path;
  const float* x = input;
  for (int i = 0; i < n; ++i) {
    // Input and output maps are channel-major, but between blocks the data stays position-major,
    // which avoids transposing back and forth. So the first block converts only its output (2),
    // the last takes position-major input (1), and those between use both (3). This needs at least
    // two blocks: a single one would get flag 2 and leave out position-major.
    const unsigned flags = i == 0 ? 2u : i == n - 1 ? 1u : 3u;
    float* y = i == n - 1 ? out : (i % 2 == 0 ? ping : pong);
    const std::size_t h = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) * 64;
    if (dual_path_block(net->blocks[first_block + i], x, h_in + h, y, h_out + h, flags, net->transpose) != 0) {
      return -1;
    }
    x = y;
  }
  return 0;
}

}  // namespace

DpdfnetNetwork* dpdfnet2_setup(const float* weights, std::size_t count, int kernel_mode, int precision,
                               unsigned mask) {
  return setup(2, kTier2WeightCount, weights, count, kernel_mode, precision, mask);
}

DpdfnetNetwork* dpdfnet8_setup(const float* weights, std::size_t count, int kernel_mode, int precision,
                               unsigned mask) {
  return setup(8, kTier8WeightCount, weights, count, kernel_mode, precision, mask);
}

// Accepts null and a partly built network, because the block, dense and convolution destroy
// functions skip null entries. The struct is freed last, as it holds the pointers to everything
// else.
void dpdfnet_network_destroy(DpdfnetNetwork* network) {
  if (network == nullptr) return;
  for (DualPathBlock*& b : network->blocks) dual_path_block_destroy(b);
  for (DenseLayer*& d : network->dense) dense_layer_destroy(d);
  for (ConvLayer*& c : network->conv) conv_layer_destroy(c);
  std::free(network->params_allocation);
  aligned_free_32(network->work);
  std::free(network);
}

// Processes one hop and returns 0, or -1 for a null pointer or a failed block, in which case
// neither output is written. New state is built in the work area and copied out at the end, so
// state_in and state_out may be the same buffer; so may the two spectra, since the input is read
// only in the first loop. Calls on one network must not overlap, because they share its work area.
int dpdfnet_network_process(DpdfnetNetwork* net, const float* spectrum_in, const float* state_in,
                            float* spectrum_out, float* state_out) {
  if (net == nullptr || spectrum_in == nullptr || state_in == nullptr || spectrum_out == nullptr ||
      state_out == nullptr) {
    return -1;
  }
  const StateLayout sl = state_layout(net->blocks_per_path);
  const WorkLayout wl = work_layout(sl);
  float* const w = net->work;
  const float* const p = net->params;
  float* const next = w + wl.next_state;
  float* const x = w + wl.x;

  // Input scaling and the two features.
  const float in_scale = p[kInputScale];
  for (int i = 0; i < 962; ++i) x[i] = spectrum_in[i] * in_scale;
  float feature[481];
  for (int k = 0; k < 481; ++k) {
    const float re = x[2 * k], im = x[2 * k + 1];
    const float power = (0.0f + re * re) + im * im;
    const float magnitude = std::sqrt(power);
    const float l = (std::log(magnitude + p[kEps1]) / p[kLogDivisor]) * p[kLogMultiplier];
    // The mean is updated first and the feature measured against the new value. With kAlpha 0.9,
    // kBeta 0.1, an old mean of -60 and a level of -40, the mean becomes -58 and the feature 18
    // divided by the bin's divisor.
    const float mean = p[kAlpha] * state_in[sl.log_mean + k] + p[kBeta] * l;
    feature[k] = (l - mean) / p[kBinDivisor + k];
    next[sl.log_mean + k] = mean;
  }
  shift_window(state_in + sl.feat_window, next + sl.feat_window, 481, 3, feature);
  float complex_feature[192];
  for (int k = 0; k < 96; ++k) {
    const float re = x[2 * k], im = x[2 * k + 1];
    const float a = std::sqrt((0.0f + re * re) + im * im);
    const float s = p[kBeta] * a + p[kAlpha] * state_in[sl.mag_mean + k];
    next[sl.mag_mean + k] = s;
    // Both parts are divided by the square root of the smoothed magnitude, which keeps the bin's
    // phase. A positive kEps2 prevents a division by zero on silence.
    const float n = std::sqrt(s + p[kEps2]);
    complex_feature[k] = re / n;
    complex_feature[96 + k] = im / n;
  }
  shift_window(state_in + sl.cplx_window, next + sl.cplx_window, 192, 3, complex_feature);

  float* const t0 = w + wl.t0;
  float* const t1 = w + wl.t1;
  float* const t2 = w + wl.t2;

  // Magnitude path.
  float* const map_in = w + wl.map_in;
  // Each stored feature frame has 481 bins but the convolution takes 480, so the last bin is
  // dropped here. Its gain is filled in after the decoder.
  for (int f = 0; f < 3; ++f) std::memcpy(map_in + f * 480, next + sl.feat_window + f * 481, 480 * sizeof(float));
  float* const e0 = w + wl.e0;
  conv_apply(net->conv[0], map_in, e0);
  for (int i = 0; i < 64 * 480; ++i) e0[i] = relu(e0[i]);
  float* const e1 = w + wl.e1;
  float* const e2 = w + wl.e2;
  float* const e3 = w + wl.e3;
  conv_apply(net->conv[1], e0, t0);
  pointwise(net, 0, t0, e1, 160, t1, t2);
  conv_apply(net->conv[2], e1, t0);
  pointwise(net, 1, t0, e2, 80, t1, t2);
  conv_apply(net->conv[3], e2, t0);
  pointwise(net, 2, t0, e3, 40, t1, t2);
  float* const m = w + wl.m;
  if (run_stack(net, 0, e3, state_in + sl.mag_block_h, next + sl.mag_block_h, w + wl.stack0, w + wl.stack1, m, 40) !=
      0) {
    return -1;
  }

  // Complex path.
  float* const cimg = w + wl.cimg;
  // Splits the three interleaved-by-frame feature halves into two images: real parts in the first
  // 288 floats, imaginary parts in the next 288.
  for (int f = 0; f < 3; ++f) {
    std::memcpy(cimg + f * 96, next + sl.cplx_window + f * 192, 96 * sizeof(float));
    std::memcpy(cimg + 288 + f * 96, next + sl.cplx_window + f * 192 + 96, 96 * sizeof(float));
  }
  conv_apply(net->conv[4], cimg, t0);
  // The real and imaginary images each yield 32 channels, placed back to back as one 64 x 96 map.
  // The pointwise layer that follows is the first step to mix the two.
  conv_apply(net->conv[5], cimg + 288, t0 + 32 * 96);
  float* const c0 = w + wl.c0;
  pointwise(net, 3, t0, c0, 96, t1, t2);
  // Five maps of 64 * 96 = 6144 floats are kept because the coefficient decoder convolves over the
  // last five hops.
  shift_window(state_in + sl.c0_window, next + sl.c0_window, 6144, 5, c0);
  conv_apply(net->conv[6], c0, t0);
  float* const c_in = w + wl.c_in;
  pointwise(net, 4, t0, c_in, 48, t1, t2);
  float* const c = w + wl.c;
  const int n = net->blocks_per_path;
  if (run_stack(net, n, c_in, state_in + sl.cplx_block_h, next + sl.cplx_block_h, w + wl.stack0, w + wl.stack1, c,
                48) != 0) {
    return -1;
  }

  // Embedding.
  float* const pos_c = w + wl.pos_c;
  float* const pos_m = w + wl.pos_m;
  float* const cat = w + wl.cat;
  // Groups are cut from the position-major map, so each covers neighbouring positions: 48 * 64 =
  // 3072 values split into 32 groups of 96, or one and a half positions each. The magnitude path
  // fills the first 512 values of cat and this one the last 512, an order the next layer's weights
  // depend on.
  net->transpose(c, pos_c, 64, 48);
  grouped(net, 5, 32, 96, 16, pos_c, cat + 512, kCplxEmbBias, Activation::Relu);
  net->transpose(m, pos_m, 64, 40);
  grouped(net, 37, 32, 80, 16, pos_m, cat, kMagEmbBias, Activation::Relu);
  float* const e4 = w + wl.e4;
  grouped(net, 69, 16, 64, 16, cat, e4, kEmbInBias, Activation::Relu);
  float* const gi = w + wl.gi;
  float* const gh = w + wl.gh;
  float* const emb_h = next + sl.emb_h;
  recurrent(net, 85, e4, state_in + sl.emb_h, emb_h, gi, gh);
  float* const emb = w + wl.emb;
  grouped(net, 87, 16, 16, 32, emb_h, emb, kEmbOutBias, Activation::Relu);

  // Gain decoder.
  float* const g1 = w + wl.g1;
  grouped(net, 103, 16, 32, 16, emb, g1, kGainInBias, Activation::Relu);
  recurrent(net, 119, g1, state_in + sl.gain_h1, next + sl.gain_h1, gi, gh);
  recurrent(net, 121, next + sl.gain_h1, state_in + sl.gain_h2, next + sl.gain_h2, gi, gh);
  float* const g3 = w + wl.g3;
  grouped(net, 123, 16, 16, 32, next + sl.gain_h2, g3, kGainOut1Bias, Activation::Relu);
  float* const g4 = w + wl.g4;
  grouped(net, 139, 32, 16, 80, g3, g4, kGainOut2Bias, Activation::Relu);
  float* const d3 = w + wl.d3;
  // The decoder output is position-major, 40 x 64, and is turned to match e3. Each stage below
  // then adds an encoder map of the same width and upsamples, going from 40 to 80, 160 and 480
  // bins.
  net->transpose(g4, d3, 40, 64);
  float* const x40 = w + wl.x40;
  skip_add(net, 7, e3, d3, x40, t0, 64 * 40);
  upsample(net, 8, 2, x40, 40, t0, t1);
  // x480 serves as scratch until its own value is written by the last skip_add. It is large enough
  // for the widest use, 64 * 480 floats.
  pointwise(net, 171, t1, t2, 80, t0, w + wl.x480);
  float* const x80 = w + wl.x80;
  skip_add(net, 10, e2, t2, x80, t0, 64 * 80);
  upsample(net, 11, 2, x80, 80, t0, t1);
  pointwise(net, 172, t1, t2, 160, t0, w + wl.x480);
  float* const x160 = w + wl.x160;
  skip_add(net, 13, e1, t2, x160, t0, 64 * 160);
  upsample(net, 14, 3, x160, 160, t0, t1);
  pointwise(net, 173, t1, t2, 480, t0, w + wl.x480);
  float* const x480 = w + wl.x480;
  skip_add(net, 17, e0, t2, x480, t0, 64 * 480);
  float* const gains = w + wl.gains;
  conv_apply(net->conv[18], x480, gains);
  for (int k = 0; k < 480; ++k) gains[k] = sigmoid(gains[k]);
  // The network gives 480 gains for 481 bins. The last one mirrors around bin 479, so it takes the
  // gain of bin 478.
  gains[480] = gains[478];

  // Coefficient decoder.
  float* const d1 = w + wl.d1;
  grouped(net, 174, 8, 64, 32, emb, d1, kCoefInBias, Activation::Relu);
  recurrent(net, 182, d1, state_in + sl.coef_h1, next + sl.coef_h1, gi, gh);
  recurrent(net, 184, next + sl.coef_h1, state_in + sl.coef_h2, next + sl.coef_h2, gi, gh);
  float* const o = next + sl.coef_h2;
  float* const kk = w + wl.k;
  grouped(net, 186, 16, 32, 16, emb, kk, kCoefSkipBias, Activation::None);
  float* const h = w + wl.h;
  for (int i = 0; i < 256; ++i) h[i] = o[i] + kk[i];
  float* const t_coef = w + wl.t_coef;
  grouped(net, 203, 16, 16, 60, h, t_coef, kCoefBias, Activation::Tanh);
  // The last five c0 maps as channel x frame x bin.
  for (int ch = 0; ch < 64; ++ch) {
    for (int f = 0; f < 5; ++f) {
      // The window is stored frame by frame, but the convolutions need the five frames of a
      // channel together. Channel 2, frame 3 goes to row 2 * 5 + 3 = 13 of t0.
      std::memcpy(t0 + (ch * 5 + f) * 96, next + sl.c0_window + static_cast<std::size_t>(f) * 6144 + ch * 96,
                  96 * sizeof(float));
    }
  }
  conv_apply(net->conv[19], t0, t1);
  conv_apply(net->conv[20], t0 + 32 * 5 * 96, t1 + 5 * 96);
  net->transpose(t1, t2, 10, 96);
  float* const p_coef = w + wl.p_coef;
  dense_apply(net->dense[202], t2, p_coef, 96);
  float* const coef = w + wl.coef;
  for (int i = 0; i < 960; ++i) coef[i] = t_coef[i] + relu(p_coef[i]);

  // Gains on the hop two calls back, then the deep filter.
  float tap_major[960];
  for (int k = 0; k < 96; ++k) {
    for (int tau = 0; tau < 5; ++tau) {
      // Regroups the coefficients from bin-first to tap-first, matching the frame order of the
      // gained window. The real part of tap 2 for bin 3 moves from index 34 to 390.
      tap_major[tau * 192 + 2 * k] = coef[k * 10 + 2 * tau];
      tap_major[tau * 192 + 2 * k + 1] = coef[k * 10 + 2 * tau + 1];
    }
  }
  shift_window(state_in + sl.spec_window, next + sl.spec_window, 962, 3, x);
  const float* x_back = next + sl.spec_window;  // oldest frame: two calls back
  float gained[962];
  for (int k = 0; k < 481; ++k) {
    gained[2 * k] = gains[k] * x_back[2 * k];
    gained[2 * k + 1] = gains[k] * x_back[2 * k + 1];
  }
  // After this shift the five gained frames are those of six to two calls back. The oldest
  // coefficient frame was computed two calls back, so it filters the frame of four calls back with
  // two neighbours on either side.
  shift_window(state_in + sl.gained_window, next + sl.gained_window, 962, 5, gained);
  shift_window(state_in + sl.coef_window, next + sl.coef_window, 960, 3, tap_major);
  const float* coef_w = next + sl.coef_window;  // oldest frame: computed two calls back
  const float* g_frames = next + sl.gained_window;
  const float out_scale = p[kOutputScale];
  for (int k = 0; k < 96; ++k) {
    float a = 0, b = 0, cc = 0, d = 0;
    for (int tau = 0; tau < 5; ++tau) {
      const float gre = g_frames[tau * 962 + 2 * k], gim = g_frames[tau * 962 + 2 * k + 1];
      const float wre = coef_w[tau * 192 + 2 * k], wim = coef_w[tau * 192 + 2 * k + 1];
      // The first tap is assigned rather than added to zero, because 0 + (-0) would lose the sign
      // of a negative zero.
      if (tau == 0) {
        a = gre * wre;
        b = gim * wim;
        cc = gre * wim;
        d = gim * wre;
      } else {
        a = a + gre * wre;
        b = b + gim * wim;
        cc = cc + gre * wim;
        d = d + gim * wre;
      }
    }
    spectrum_out[2 * k] = (a - b) * out_scale;
    spectrum_out[2 * k + 1] = (d + cc) * out_scale;
  }
  const float* middle = g_frames + 2 * 962;
  // Bins from 96 up have gains but no filter. They come from the middle gained frame, four calls
  // back, to stay aligned in time with the filtered bins.
  for (int i = 192; i < 962; ++i) spectrum_out[i] = middle[i] * out_scale;
  // The whole vector is copied, so every region of next must have been written during the pass;
  // one left out would carry over stale work data.
  std::memcpy(state_out, next, sizeof(float) * sl.total);
  return 0;
}

}  // namespace veska::noise_suppression
