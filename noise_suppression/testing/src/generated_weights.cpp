/*
 * Builds synthetic DPDFNet weight arrays for tiers 2 and 8, packs them into the quantised DPW7
 * container, compresses byte strings, and supplies a stub engine for tests that need no real
 * network. Generation and packing walk the same region tables and block offsets, so a layout
 * change has to reach both. The packer also returns the array a decoder should reproduce, because
 * quantisation changes values. The stub engine's behaviour and last input are shared by all models
 * built on it.
 */
#include "veska/noise_suppression/testing/generated_weights.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "network.hpp"
#include "network_tables.hpp"

namespace veska::noise_suppression::testing {

namespace {

using namespace tables;

std::size_t count_of(int tier) { return tier == 8 ? kTier8WeightCount : kTier2WeightCount; }

// These elements act as divisors, floors and smoothing factors, so they must be written after the
// random or zero fill; decay and complement add up to 1.
void set_feature_scalars(std::vector<float>& w) {
  w[232432] = 1e-6f;      // magnitude floor
  w[232440] = 2.302585f;  // ln 10
  w[232448] = 20.0f;      // decibels
  w[232456] = 0.9f;       // decay
  w[232464] = 0.1f;       // complement
  for (int k = 0; k < 481; ++k) w[232472 + static_cast<std::size_t>(k)] = 40.0f;
  w[232960] = 1e-10f;
}

}  // namespace

// One generator is drawn from in a fixed order, so a seed repeats its array. Later steps overwrite
// earlier ones: noise everywhere, then matrices, norm gains and last the fixed scalars.
std::vector<float> generate_dpdfnet_weights(int tier, std::uint32_t seed) {
  const bool tier8 = tier == 8;
  std::vector<float> w(count_of(tier));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Biases and everything between tensors: small values.
  for (float& v : w) v = 0.05f * unit(rng);
  // A uniform value in [-a, a] has variance a * a / 3, so a = sqrt(3 / fan_in) gives 1 / fan_in
  // and layer outputs keep a moderate size; fan_in 64 gives a of about 0.217.
  auto fill = [&](std::size_t at, std::size_t n, int fan_in) {
    const float scale = std::sqrt(3.0f / static_cast<float>(fan_in));
    for (std::size_t i = 0; i < n; ++i) w[at + i] = scale * unit(rng);
  };
  for (const DenseRun& run : kDenseRuns) {
    for (int i = 0; i < run.count; ++i) {
      fill(place(run.weights, tier8) + run.step * static_cast<std::size_t>(i),
           static_cast<std::size_t>(run.in) * static_cast<std::size_t>(run.out), run.in);
    }
  }
  for (const ConvEntry& c : kConvs) {
    const int k = c.shape.in_channels / c.shape.groups * c.shape.kernel_height * c.shape.kernel_width;
    fill(c.weights, static_cast<std::size_t>(c.shape.out_channels) * static_cast<std::size_t>(k), k);
  }
  const int n = tier8 ? 8 : 2;
  for (int b = 0; b < 2 * n; ++b) {
    const std::size_t base = b < n ? kFrontRegionLen + kBlockStride * static_cast<std::size_t>(b)
                                   : kComplexBlocks2 + (tier8 ? kPairShift8 : 0) +
                                         kBlockStride * static_cast<std::size_t>(b - n);
    for (const std::size_t at : {0u, 12288u, 24576u, 36864u, 58304u, 70592u}) fill(base + at, 64 * 192, 64);
    fill(base + 49920, 128 * 64, 128);
    fill(base + 83264, 64 * 64, 64);
    for (int j = 0; j < 64; ++j) {
      w[base + 58112 + 64 + static_cast<std::size_t>(j)] = 1.0f + 0.1f * unit(rng);
      w[base + 87360 + 64 + static_cast<std::size_t>(j)] = 1.0f + 0.1f * unit(rng);
    }
  }
  w[0] = 1.0f;
  w[8] = 1.0f;
  set_feature_scalars(w);
  return w;
}

// All matrices are zero, so the output is decided by the few biases set here: gains saturate at 1
// and the filter passes one tap.
std::vector<float> identity_dpdfnet_weights(int tier) {
  std::vector<float> w(count_of(tier), 0.0f);
  w[0] = 1.0f;
  w[8] = 1.0f;
  set_feature_scalars(w);
  w[232400] = 20.0f;  // gain output bias
  // Element 4 of a bin's 10 is the real part of tap 2, the middle of five; tanh(10) rounds to 1 in
  // float, so that frame passes unchanged.
  for (int bin = 0; bin < 96; ++bin) w[229584 + static_cast<std::size_t>(bin) * 10 + 4] = 10.0f;
  return w;
}

namespace {

struct PackRegion {
  std::size_t offset;
  int rows, cols;
  bool panels;
};

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

// Quantises the regions column by column and leaves all other elements as floats. Extremes, their
// rows and the quantised bytes are appended in region order, then column order, which a decoder
// has to follow since no per-column index is stored.
PackedWeights pack_dpw7_container(int tier, const std::vector<float>& weights) {
  const bool tier8 = tier == 8;
  std::vector<PackRegion> regions;
  for (const DenseRun& run : kDenseRuns) {
    for (int i = 0; i < run.count; ++i) {
      regions.push_back({place(run.weights, tier8) + run.step * static_cast<std::size_t>(i), run.in, run.out,
                         run.column_block == 64});
    }
  }
  const int n = tier8 ? 8 : 2;
  for (int b = 0; b < 2 * n; ++b) {
    const std::size_t base = b < n ? kFrontRegionLen + kBlockStride * static_cast<std::size_t>(b)
                                   : kComplexBlocks2 + (tier8 ? kPairShift8 : 0) +
                                         kBlockStride * static_cast<std::size_t>(b - n);
    for (const std::size_t at : {0u, 12288u, 24576u, 36864u, 58304u, 70592u}) regions.push_back({base + at, 64, 192, false});
    regions.push_back({base + 49920, 128, 64, false});
    regions.push_back({base + 83264, 64, 64, false});
  }
  PackedWeights packed;
  packed.expected = weights;
  std::vector<std::uint8_t> quantised_flag(weights.size(), 0);
  std::string extremes, extreme_rows, bytes;
  std::size_t columns = 0;
  for (const PackRegion& r : regions) {
    auto at = [&](int row, int col) {
      // Panels hold 64 columns side by side for all rows: with 256 rows, row 1 of column 130 is at
      // 2 * 256 * 64 + 64 + 2 = 32834 past the offset.
      return r.panels ? r.offset + static_cast<std::size_t>(col / 64) * r.rows * 64 + static_cast<std::size_t>(row) * 64 +
                            static_cast<std::size_t>(col % 64)
                      : r.offset + static_cast<std::size_t>(row) * r.cols + static_cast<std::size_t>(col);
    };
    for (int c = 0; c < r.cols; ++c) {
      int k = 0;
      for (int row = 1; row < r.rows; ++row) {
        if (std::fabs(weights[at(row, c)]) > std::fabs(weights[at(k, c)])) k = row;
      }
      const float e = weights[at(k, c)];
      // An all-zero column takes scale 1 to avoid dividing by zero. An extreme of 6.3 gives about
      // 0.1, so 0.52 is stored as 5 and comes back as about 0.5.
      const float s = e == 0.0f ? 1.0f : std::fabs(e) / 63.0f;
      put(extremes, e);
      put(extreme_rows, static_cast<std::uint16_t>(k));
      for (int row = 0; row < r.rows; ++row) {
        const float q = std::clamp(std::nearbyint(weights[at(row, c)] / s), -63.0f, 63.0f);
        bytes.push_back(static_cast<char>(static_cast<std::int8_t>(q)));
        if (quantised_flag[at(row, c)] != 0) throw std::logic_error("overlapping regions");
        quantised_flag[at(row, c)] = 1;
        // The extreme is kept exactly; going through 63 * s could round differently.
        packed.expected[at(row, c)] = row == k ? e : q * s;
      }
      ++columns;
    }
  }
  std::string fp32;
  // Uncovered elements go out in ascending index order, their positions being implied by the
  // region table.
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (quantised_flag[i] == 0) put(fp32, weights[i]);
  }
  std::string& out = packed.container;
  out = "DPW7";
  put(out, static_cast<std::uint32_t>(tier));
  put(out, static_cast<std::uint32_t>(weights.size()));
  put(out, static_cast<std::uint32_t>(regions.size()));
  put(out, static_cast<std::uint32_t>(fp32.size() / 4));
  put(out, static_cast<std::uint32_t>(columns));
  put(out, static_cast<std::uint32_t>(bytes.size()));
  for (const PackRegion& r : regions) {
    put(out, static_cast<std::uint32_t>(r.offset));
    put(out, static_cast<std::uint16_t>(r.rows));
    put(out, static_cast<std::uint16_t>(r.cols));
    put(out, static_cast<std::uint8_t>(r.panels ? 64 : 0));
  }
  out += fp32;
  out += extremes;
  out += extreme_rows;
  out += bytes;
  return packed;
}

std::vector<std::uint8_t> deflate_raw(std::string_view bytes) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

namespace {

std::vector<float>& last_input() {
  static std::vector<float> v(kDpdfnetSpectrumLen);
  return v;
}

// Records the input before the failure check, so a failed hop is still visible to the tests. On
// failure neither the output nor the state is written; on success the first state element counts
// hops.
int test_process(DpdfnetNetwork*, const float* in, const float* state_in, float* out, float* state_out) {
  std::copy_n(in, kDpdfnetSpectrumLen, last_input().begin());
  if (test_engine_behaviour == TestEngine::Fail) return -1;
  for (std::size_t i = 0; i < kDpdfnetSpectrumLen; ++i) out[i] = test_engine_behaviour == TestEngine::Copy ? in[i] : 0.0f;
  state_out[0] = state_in[0] + 1.0f;
  return 0;
}

int test_supported() { return 1; }
DpdfnetNetwork* test_create(const float*, std::size_t) { return nullptr; }
int test_init(float*) { return 0; }
std::uint64_t test_footprint(const DpdfnetNetwork*) { return 0; }
void test_destroy(DpdfnetNetwork*) {}

const DpdfnetDescriptor kTestDescriptor = {1,           "test",         "",          48000,           480,
                                           962,         kTier2StateLen, 0,           &test_supported, &test_create,
                                           &test_init,  &test_process,  &test_footprint, &test_destroy};

}  // namespace

// Sets the shared behaviour, which also changes models made earlier. calloc leaves the handle's
// other fields zero, and the stub never looks at its network pointer.
DpdfnetModel test_engine_model(TestEngine behaviour) {
  test_engine_behaviour = behaviour;
  auto* handle = static_cast<DpdfnetHandle*>(std::calloc(1, sizeof(DpdfnetHandle)));
  handle->descriptor = &kTestDescriptor;
  auto state = std::make_unique<float[]>(kTier2StateLen);
  return DpdfnetModel(handle, std::move(state), false);
}

// The reference points at the shared buffer, which the next hop of any stub model overwrites.
const std::vector<float>& test_engine_last_input() { return last_input(); }

}  // namespace veska::noise_suppression::testing
