// A plain reference of the tier-2 forward pass, written from the network's
// description with its own offsets and plain loops (double sums), against
// which the engine's wiring and binding are checked on a random network.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "network.hpp"
#include "veska/noise_suppression/dpdfnet.hpp"
#include "veska/noise_suppression/testing/generated_weights.hpp"

namespace veska::noise_suppression {
namespace {

using Vec = std::vector<float>;
// Start of the stretch behind the last complex block: 428552 + 2 * 87552 = 603656. Offsets written
// as kT + x are relative to it.
constexpr std::size_t kT = 603656;

// Holds the weights by reference, so the vector must outlive it, and keeps no state of its own:
// hop takes the old state and fills the new one. Maps are flat vectors, channel-major for conv and
// position-major for rows, and transpose moves between the two.
struct Reference {
  const Vec& w;

  // Computes y = b + xW with the input index as matrix row; a negative b_at means no bias. Blocked
  // matrices hold 64 output columns per panel: in = 256, k = 2, n = 70 reads (2 + 256) * 64 + 6 =
  // 16518.
  Vec dense(const Vec& x, std::size_t x_at, int in, int out, std::size_t w_at, long b_at, bool column_blocked) const {
    Vec y(static_cast<std::size_t>(out));
    for (int n = 0; n < out; ++n) {
      double acc = b_at < 0 ? 0.0 : w[static_cast<std::size_t>(b_at) + n];
      for (int k = 0; k < in; ++k) {
        const std::size_t idx = column_blocked ? static_cast<std::size_t>((k + in * (n / 64)) * 64 + n % 64)
                                               : static_cast<std::size_t>(k * out + n);
        acc += static_cast<double>(x[x_at + k]) * w[w_at + idx];
      }
      y[static_cast<std::size_t>(n)] = static_cast<float>(acc);
    }
    return y;
  }

  // Rows of a position-major map through one dense matrix.
  Vec rows(const Vec& x, int count, int in, int out, std::size_t w_at, long b_at) const {
    Vec y;
    for (int r = 0; r < count; ++r) {
      const Vec row = dense(x, static_cast<std::size_t>(r * in), in, out, w_at, b_at, false);
      y.insert(y.end(), row.begin(), row.end());
    }
    return y;
  }

  // Stride and padding apply to the width only; the height has neither, so a kernel as tall as the
  // input folds it into one row. Weights are ordered by output, input channel within the group,
  // kernel row and kernel column, and the kernel is not flipped.
  Vec conv(const Vec& in, int ci, int hi, int wi, int co, int ho, int wo, int kh, int kw, int sw, int pw, int g,
           std::size_t w_at, long b_at) const {
    Vec out(static_cast<std::size_t>(co * ho * wo));
    const int cg = ci / g;
    for (int o = 0; o < co; ++o) {
      const int grp = o / (co / g);
      for (int oy = 0; oy < ho; ++oy) {
        for (int ox = 0; ox < wo; ++ox) {
          double acc = b_at < 0 ? 0.0 : w[static_cast<std::size_t>(b_at) + o];
          for (int c = 0; c < cg; ++c) {
            for (int i = 0; i < kh; ++i) {
              for (int j = 0; j < kw; ++j) {
                const int y = oy + i, x = ox * sw + j - pw;
                // Leaving these terms out is zero padding: at stride 2 and pad 1, output 0 would
                // start at x = -1.
                if (y >= hi || x < 0 || x >= wi) continue;
                acc += static_cast<double>(w[w_at + static_cast<std::size_t>(((o * cg + c) * kh + i) * kw + j)]) *
                       in[static_cast<std::size_t>(((grp * cg + c) * hi + y) * wi + x)];
              }
            }
          }
          out[static_cast<std::size_t>((o * ho + oy) * wo + ox)] = static_cast<float>(acc);
        }
      }
    }
    return out;
  }

  static float sig(double v) { return static_cast<float>(1.0 / (1.0 + std::exp(-v))); }
  static float relu(float v) { return v > 0 ? v : 0.0f; }

  static Vec transpose(const Vec& x, int r, int c) {
    Vec y(x.size());
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) y[static_cast<std::size_t>(j * r + i)] = x[static_cast<std::size_t>(i * c + j)];
    return y;
  }

  // One GRU step from two products that already contain their biases, laid out as reset, update,
  // candidate. The reset gate scales the recurrent product after the matrix multiply, and z
  // weights the old state, so z = 1 keeps h unchanged.
  static void gates(const float* px, const float* ph, const float* h, float* out, int units) {
    for (int j = 0; j < units; ++j) {
      const float r = sig(static_cast<double>(px[j]) + ph[j]);
      const float z = sig(static_cast<double>(px[units + j]) + ph[units + j]);
      const float n = static_cast<float>(std::tanh(static_cast<double>(px[2 * units + j]) + r * ph[2 * units + j]));
      out[j] = (1 - z) * n + z * h[j];
    }
  }

  // Normalises 64 features per position with the population variance, then applies the 64 gains at
  // g_at and the 64 biases behind them, and adds the residual. The 1e-5 keeps a constant row from
  // dividing by zero.
  Vec norm(const Vec& f, const Vec& res, int count, std::size_t g_at) const {
    Vec y(f.size());
    for (int p = 0; p < count; ++p) {
      double mean = 0, var = 0;
      for (int j = 0; j < 64; ++j) mean += f[static_cast<std::size_t>(p * 64 + j)];
      mean /= 64;
      for (int j = 0; j < 64; ++j) var += std::pow(f[static_cast<std::size_t>(p * 64 + j)] - mean, 2);
      var /= 64;
      for (int j = 0; j < 64; ++j) {
        const std::size_t i = static_cast<std::size_t>(p * 64 + j);
        y[i] = static_cast<float>((f[i] - mean) / std::sqrt(var + 1e-5) * w[g_at + j] + w[g_at + 64 + j] + res[i]);
      }
    }
    return y;
  }

  // One dual-path block on a channel-major map; h_in/h_out are width x 64.
  Vec block(const Vec& x, int width, std::size_t base, const float* h_in, float* h_out) const {
    const Vec xp = transpose(x, 64, width);
    const Vec pf = rows(xp, width, 64, 192, base, static_cast<long>(base + 49152));
    const Vec pb = rows(xp, width, 64, 192, base + 12288, static_cast<long>(base + 49152 + 384));
    Vec r(static_cast<std::size_t>(width * 128));
    for (int dir = 0; dir < 2; ++dir) {
      // This recurrence runs across positions inside one hop and starts from zeros in both
      // directions; nothing of it is carried to the next hop.
      Vec h(64, 0.0f);
      for (int s = 0; s < width; ++s) {
        // The backward pass visits width - 1 first but stores at p, so both halves of a row
        // describe the same position.
        const int p = dir == 0 ? s : width - 1 - s;
        const Vec q = dense(h, 0, 64, 192, base + (dir == 0 ? 24576 : 36864),
                            static_cast<long>(base + 49152 + (dir == 0 ? 192 : 576)), false);
        Vec next(64);
        gates((dir == 0 ? pf : pb).data() + p * 192, q.data(), h.data(), next.data(), 64);
        h = next;
        std::memcpy(r.data() + p * 128 + dir * 64, h.data(), 256);
      }
    }
    const Vec f = rows(r, width, 128, 64, base + 49920, static_cast<long>(base + 58112));
    const Vec hh = norm(f, xp, width, base + 58112 + 64);
    const Vec p = rows(hh, width, 64, 192, base + 58304, static_cast<long>(base + 82880));
    const Vec hin(h_in, h_in + width * 64);
    const Vec q = rows(hin, width, 64, 192, base + 70592, static_cast<long>(base + 82880 + 192));
    // The second recurrence runs over time: a position has its own 64 state values but shares the
    // weights, and the new state is also the layer's output.
    for (int pos = 0; pos < width; ++pos) gates(p.data() + pos * 192, q.data() + pos * 192, h_in + pos * 64, h_out + pos * 64, 64);
    const Vec hout(h_out, h_out + width * 64);
    const Vec f2 = rows(hout, width, 64, 64, base + 83264, static_cast<long>(base + 87360));
    return transpose(norm(f2, hh, width, base + 87360 + 64), width, 64);
  }

  Vec pointwise(const Vec& x, int width, std::size_t w_at, std::size_t b_at) const {
    Vec y = transpose(rows(transpose(x, 64, width), width, 64, 64, w_at, static_cast<long>(b_at)), width, 64);
    for (float& v : y) v = relu(v);
    return y;
  }

  // Grouped layer: G slices through dense layers at w_at + i·step with the shared bias run, then the block bias.
  Vec grouped(const Vec& x, int groups, int in, int out, std::size_t w_at, std::size_t step, std::size_t shared,
              std::size_t block_bias, int act) const {
    // Slices share one run of biases, while block_bias has an entry per output. An act of 0 is
    // ReLU, 1 leaves the value as it is, and anything else is tanh.
    Vec y;
    for (int i = 0; i < groups; ++i) {
      const Vec part = dense(x, static_cast<std::size_t>(i * in), in, out, w_at + step * i, static_cast<long>(shared), false);
      y.insert(y.end(), part.begin(), part.end());
    }
    for (std::size_t j = 0; j < y.size(); ++j) {
      const float v = y[j] + w[block_bias + j];
      y[j] = act == 0 ? relu(v) : act == 1 ? v : std::tanh(v);
    }
    return y;
  }

  // Same gate arithmetic as gates, with column-blocked matrices. The new state goes to out and is
  // returned as a copy for the next layer.
  Vec gru256(const Vec& x, const float* h, float* out, std::size_t wi, std::size_t bi, std::size_t wh, std::size_t bh) const {
    const Vec gi = dense(x, 0, 256, 768, wi, static_cast<long>(bi), true);
    const Vec hv(h, h + 256);
    const Vec gh = dense(hv, 0, 256, 768, wh, static_cast<long>(bh), true);
    for (int j = 0; j < 256; ++j) {
      const float r = sig(static_cast<double>(gi[j]) + gh[j]);
      const float z = sig(static_cast<double>(gi[256 + j]) + gh[256 + j]);
      const float n = static_cast<float>(std::tanh(static_cast<double>(gi[512 + j]) + r * gh[512 + j]));
      out[j] = (1 - z) * n + z * h[j];
    }
    return Vec(out, out + 256);
  }

  // Upsamples by interleaving: phase p of position f lands at f * phases + p, so with two phases
  // position 3 fills 6 and 7.
  Vec up(const Vec& x, int width, int phases, const std::size_t* convs) const {
    Vec out(static_cast<std::size_t>(64 * width * phases));
    for (int p = 0; p < phases; ++p) {
      const Vec u = conv(x, 64, 1, width, 64, 1, width, 1, 3, 1, 1, 64, convs[p], -1);
      for (int ch = 0; ch < 64; ++ch)
        for (int f = 0; f < width; ++f) out[static_cast<std::size_t>(ch * width * phases + f * phases + p)] = u[static_cast<std::size_t>(ch * width + f)];
    }
    return out;
  }

  // 64 groups and a 1x1 kernel make this a scale and bias per channel on the encoder map,
  // rectified before it is added to the decoder map.
  Vec skip(const Vec& d, const Vec& e, int width, std::size_t c_w, std::size_t c_b) const {
    const Vec s = conv(e, 64, 1, width, 64, 1, width, 1, 1, 1, 0, 64, c_w, static_cast<long>(c_b));
    Vec x(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) x[i] = d[i] + relu(s[i]);
    return x;
  }

  // One hop of tier 2: reads `in` state, writes `out` state, returns the output spectrum.
  Vec hop(const Vec& spectrum, const Vec& in, Vec& out) const {
    // The layout is 481 means, 96 smoothed magnitudes, three feature frames from 577, block states
    // from 2020, three complex frames from 7140, block states from 7716, five GRU states from
    // 13860, then histories from 15140, 45860, 48746 and 51626, ending at 56436. New values go to
    // out, while recurrences read in.
    out = in;
    // Copies the later frames from in one place down and appends the newest, so the oldest drops
    // out and the last slot is the current hop.
    auto shift = [&](std::size_t at, std::size_t frame, int frames, const Vec& newest) {
      std::memmove(out.data() + at, in.data() + at + frame, 4 * frame * (frames - 1));
      std::memcpy(out.data() + at + frame * (frames - 1), newest.data(), 4 * frame);
    };
    const float alpha = w[232456], beta = w[232464];
    Vec x(962), feat(481), cf(192);
    for (int i = 0; i < 962; ++i) x[i] = spectrum[i] * w[0];
    for (int k = 0; k < 481; ++k) {
      const float m = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
      // Gives decibels: with the generated weights silence becomes 20 * log10(1e-6) = -120, and
      // the floor keeps the logarithm finite.
      const float l = std::log(m + w[232432]) / w[232440] * w[232448];
      // The mean is updated before it is subtracted, so the current frame counts in its own
      // normalisation; with the generated weights, mean 0 and level -100 give mu = -10 and a
      // feature of -90 / 40 = -2.25.
      const float mu = alpha * in[k] + beta * l;
      out[k] = mu;
      feat[k] = (l - mu) / w[232472 + k];
    }
    shift(577, 481, 3, feat);
    for (int k = 0; k < 96; ++k) {
      const float a = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
      const float s = beta * a + alpha * in[481 + k];
      out[481 + k] = s;
      const float n = std::sqrt(s + w[232960]);
      cf[k] = x[2 * k] / n;
      cf[96 + k] = x[2 * k + 1] / n;
    }
    shift(7140, 192, 3, cf);
    // Magnitude path.
    Vec map;
    // Bin 480 is left out so that the width divides evenly: 480, 160, 80, 40.
    for (int f = 0; f < 3; ++f) map.insert(map.end(), out.begin() + 577 + f * 481, out.begin() + 577 + f * 481 + 480);
    Vec e0 = conv(map, 1, 3, 480, 64, 1, 480, 3, 3, 1, 1, 1, 230544, 231120);
    for (float& v : e0) v = relu(v);
    const Vec e1 = pointwise(conv(e0, 64, 1, 480, 64, 1, 160, 1, 3, 3, 1, 64, 16, -1), 160, 232968, 231184);
    const Vec e2 = pointwise(conv(e1, 64, 1, 160, 64, 1, 80, 1, 3, 2, 1, 64, 208, -1), 80, 237064, 231248);
    const Vec e3 = pointwise(conv(e2, 64, 1, 80, 64, 1, 40, 1, 3, 2, 1, 64, 400, -1), 40, 241160, 231312);
    Vec m = block(e3, 40, 245256, in.data() + 2020, out.data() + 2020);
    m = block(m, 40, 245256 + 87552, in.data() + 2020 + 2560, out.data() + 2020 + 2560);
    // Complex path.
    Vec re, im;
    for (int f = 0; f < 3; ++f) {
      re.insert(re.end(), out.begin() + 7140 + f * 192, out.begin() + 7140 + f * 192 + 96);
      im.insert(im.end(), out.begin() + 7140 + f * 192 + 96, out.begin() + 7140 + f * 192 + 192);
    }
    // Real and imaginary parts pass through separate filters and become channels 0 to 31 and 32 to
    // 63.
    Vec c1 = conv(re, 1, 3, 96, 32, 1, 96, 3, 3, 1, 1, 1, 592, -1);
    const Vec c1i = conv(im, 1, 3, 96, 32, 1, 96, 3, 3, 1, 1, 1, 880, -1);
    c1.insert(c1.end(), c1i.begin(), c1i.end());
    const Vec c0 = pointwise(c1, 96, 420360, 231376);
    // Must come before the coefficient decoder, which reads all five frames of this history from
    // out.
    shift(15140, 6144, 5, c0);
    Vec c = pointwise(conv(c0, 64, 1, 96, 64, 1, 48, 1, 3, 2, 1, 64, 1168, -1), 48, 424456, 231440);
    c = block(c, 48, 428552, in.data() + 7716, out.data() + 7716);
    c = block(c, 48, 428552 + 87552, in.data() + 7716 + 3072, out.data() + 7716 + 3072);
    // Embedding.
    const Vec e_1 = grouped(transpose(c, 64, 48), 32, 96, 16, 42832, 1536, kT + 0, 91984, 0);
    // The 40 positions of 64 channels are recut into 32 groups of 80, and the magnitude half has
    // to come first in cat.
    Vec cat = grouped(transpose(m, 64, 40), 32, 80, 16, 1360, 1280, kT + 16, 42320, 0);
    cat.insert(cat.end(), e_1.begin(), e_1.end());
    const Vec e4 = grouped(cat, 16, 64, 16, 92496, 1024, kT + 32, 108880, 0);
    const Vec e5 = gru256(e4, in.data() + 13860, out.data() + 13860, kT + 48, 109136, kT + 196656, 109904);
    const Vec emb = grouped(e5, 16, 16, 32, 110672, 512, kT + 393264, 118864, 0);
    // Gain decoder.
    const Vec g1 = grouped(emb, 16, 32, 16, 119376, 512, kT + 393296, 127568, 0);
    const Vec g2a = gru256(g1, in.data() + 14116, out.data() + 14116, kT + 393312, 127824, kT + 393312 + 196608, 128592);
    const Vec g2 = gru256(g2a, in.data() + 14372, out.data() + 14372, kT + 393312 + 2 * 196608, 129360,
                          kT + 393312 + 3 * 196608, 130128);
    const Vec g3 = grouped(g2, 16, 16, 32, 130896, 512, kT + 1179744, 139088, 0);
    const Vec g4 = grouped(g3, 32, 16, 80, 140944, 1280, kT + 1179776, 181904, 0);
    const Vec x40 = skip(transpose(g4, 40, 64), e3, 40, 231504, 231568);
    const std::size_t up40[] = {139600, 139792}, up80[] = {139984, 140176}, up160[] = {140368, 140560, 140752};
    const Vec x80 = skip(pointwise(up(x40, 40, 2, up40), 80, kT + 1179856, 231632), e2, 80, 231696, 231760);
    const Vec x160 = skip(pointwise(up(x80, 80, 2, up80), 160, kT + 1183952, 231824), e1, 160, 231888, 231952);
    const Vec x480 = skip(pointwise(up(x160, 160, 3, up160), 480, kT + 1188048, 232016), e0, 480, 232080, 232144);
    Vec g = conv(x480, 64, 1, 480, 1, 1, 480, 1, 3, 1, 1, 1, 232208, 232400);
    for (float& v : g) v = sig(v);
    // The convolution yields 480 gains; bin 480 reuses the one of bin 478.
    g.push_back(g[478]);
    // Coefficient decoder.
    const Vec d1 = grouped(emb, 8, 64, 32, 186064, 2048, kT + 1192144, 202448, 0);
    const Vec d2a = gru256(d1, in.data() + 14628, out.data() + 14628, kT + 1192176, 202704, kT + 1192176 + 196608, 203472);
    const Vec o = gru256(d2a, in.data() + 14884, out.data() + 14884, kT + 1192176 + 2 * 196608, 204240,
                         kT + 1192176 + 3 * 196608, 205008);
    const Vec kk = grouped(emb, 16, 32, 16, 205776, 512, kT + 1978608, 213968, 1);
    Vec h(256);
    for (int i = 0; i < 256; ++i) h[i] = o[i] + kk[i];
    const Vec tc = grouped(h, 16, 16, 60, 214224, 960, kT + 1978728, 229584, 2);
    Vec d6(64 * 5 * 96);
    for (int ch = 0; ch < 64; ++ch)
      for (int f = 0; f < 5; ++f)
        for (int b = 0; b < 96; ++b) d6[(ch * 5 + f) * 96 + b] = out[15140 + f * 6144 + ch * 96 + b];
    // Height 5 is the frame axis, so the kernel folds the five stored frames into one. The first
    // 32 channels and the last 32 have their own weights, giving 5 + 5 output channels.
    Vec d7 = conv(d6, 32, 5, 96, 5, 1, 96, 5, 1, 1, 0, 1, 184464, -1);
    const Vec d7b = conv(Vec(d6.begin() + 32 * 480, d6.end()), 32, 5, 96, 5, 1, 96, 5, 1, 1, 0, 1, 185264, -1);
    d7.insert(d7.end(), d7b.begin(), d7b.end());
    Vec pc = rows(transpose(d7, 10, 96), 96, 10, 10, kT + 1978624, 232408);
    Vec coef(960);
    for (int i = 0; i < 960; ++i) coef[i] = tc[i] + relu(pc[i]);
    // Gains, deep filter.
    Vec tap(960);
    // Reorders from bin-major to tap-major: the imaginary part of bin 3, tap 2 moves from 3 * 10 +
    // 5 = 35 to 2 * 192 + 7 = 391.
    for (int k = 0; k < 96; ++k)
      for (int t = 0; t < 5; ++t)
        for (int part = 0; part < 2; ++part) tap[t * 192 + 2 * k + part] = coef[k * 10 + 2 * t + part];
    shift(45860, 962, 3, x);
    Vec gained(962);
    // Reads the oldest of three spectra, so a gain is applied to the frame two hops before the hop
    // it was computed in.
    for (int k = 0; k < 481; ++k)
      for (int part = 0; part < 2; ++part) gained[2 * k + part] = g[k] * out[45860 + 2 * k + part];
    shift(51626, 962, 5, gained);
    shift(48746, 960, 3, tap);
    Vec y(962);
    for (int k = 0; k < 96; ++k) {
      double yr = 0, yi = 0;
      for (int t = 0; t < 5; ++t) {
        const double gr = out[51626 + t * 962 + 2 * k], gi = out[51626 + t * 962 + 2 * k + 1];
        // The taps are also two hops old, matching the middle of the five gained frames, whose
        // gains come from that same hop.
        const double wr = out[48746 + t * 192 + 2 * k], wi = out[48746 + t * 192 + 2 * k + 1];
        yr += gr * wr - gi * wi;
        yi += gr * wi + gi * wr;
      }
      y[2 * k] = static_cast<float>(yr);
      y[2 * k + 1] = static_cast<float>(yi);
    }
    // Bins from 96 up skip the filter and take the middle gained frame, which was the input four
    // hops ago.
    for (int i = 192; i < 962; ++i) y[i] = out[51626 + 2 * 962 + i];
    for (float& v : y) v *= w[8];
    return y;
  }
};

struct NetworkDeleter {
  void operator()(DpdfnetNetwork* n) const { dpdfnet_network_destroy(n); }
};
using NetworkPtr = std::unique_ptr<DpdfnetNetwork, NetworkDeleter>;

Vec spectrum(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.05f, 0.05f);
  Vec v(962);
  for (float& f : v) f = d(rng);
  return v;
}

float largest_difference(const Vec& a, const Vec& b, std::size_t from, std::size_t to) {
  float m = 0;
  for (std::size_t i = from; i < to; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

TEST(DpdfnetReferenceTest, RandomNetworkFollowsThePlainForwardPass) {
  const Vec w = testing::generate_dpdfnet_weights(2, 77);
  // The random network's gains and taps differ from the identity's, so every layer shows in the output.
  std::vector<NetworkPtr> nets;
  nets.emplace_back(dpdfnet2_setup(w.data(), w.size(), 1, 0, 0));
  if (cpu_has_avx2_fma() != 0) {
    nets.emplace_back(dpdfnet2_setup(w.data(), w.size(), 4, 0, 0));
    nets.emplace_back(dpdfnet2_setup(w.data(), w.size(), 4, 8, 7));
  }
  const Reference ref{w};
  Vec ref_state(56436), ref_next;
  ASSERT_EQ(dpdfnet_init_state(2, ref_state.data()), 0);
  std::vector<Vec> states(nets.size(), ref_state), next(nets.size(), Vec(56436));
  float output_magnitude = 0;
  for (int t = 0; t < 7; ++t) {
    const Vec in = spectrum(500 + static_cast<unsigned>(t));
    const Vec expected = ref.hop(in, ref_state, ref_next);
    ref_state = ref_next;
    for (std::size_t i = 0; i < nets.size(); ++i) {
      ASSERT_NE(nets[i], nullptr);
      Vec out(962);
      ASSERT_EQ(dpdfnet_network_process(nets[i].get(), in.data(), states[i].data(), out.data(), next[i].data()), 0);
      // After the swap states[i] holds the new state for the checks below and the next hop.
      std::swap(states[i], next[i]);
      // Mode 1 follows the reference to rounding. Mode 4 runs its dual-path blocks in int8 whatever the
      // precision, so its block states wander by the quantisation error while the output stays close.
      const bool scalar = i == 0;
      EXPECT_LT(largest_difference(out, expected, 0, 962), scalar ? 2e-5f : 5e-3f) << "net " << i << " hop " << t;
      // The first 2020 values are means, magnitudes and features, computed before any block runs,
      // so one tight limit serves all modes.
      EXPECT_LT(largest_difference(states[i], ref_state, 0, 2020), 1e-4f) << "net " << i << " hop " << t;
      EXPECT_LT(largest_difference(states[i], ref_state, 2020, 56436), scalar ? 2e-4f : 0.5f) << "net " << i << " hop " << t;
    }
    // The first input reaches the middle of the filter after four hops, so earlier output is left
    // out. The minimum below keeps an all-zero result from passing as agreement.
    if (t >= 4) {
      for (const float v : expected) output_magnitude = std::max(output_magnitude, std::fabs(v));
    }
  }
  EXPECT_GT(output_magnitude, 1e-3f);
}

}  // namespace
}  // namespace veska::noise_suppression
