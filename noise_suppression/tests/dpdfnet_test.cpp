/*
 * Checks the network end to end, both through the public handle calls and through the internal
 * setup functions, where kernel mode, precision and mask can be chosen. The caller holds the
 * recurrent state: an initialised buffer goes in, the next state comes out in a second buffer, and
 * the two are swapped before the following hop. Synthetic weights make results predictable: an
 * identity set turns the network into a pure delay, and a generated set shows which slot of the
 * flat array a layer reads. Network outputs are compared exactly, so even a change in rounding
 * fails.
 */
#include "veska/noise_suppression/dpdfnet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "network.hpp"
#include "veska/noise_suppression/testing/generated_weights.hpp"

namespace veska::noise_suppression {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace dpdfnet_test {

using testing::generate_dpdfnet_weights;
using testing::identity_dpdfnet_weights;

// unique_ptr calls its deleter just for a non-null pointer, so a refused create, which yields
// null, needs no special case.
struct HandleDeleter {
  void operator()(DpdfnetHandle* h) const { dpdfnet_free(h); }
};
struct NetworkDeleter {
  void operator()(DpdfnetNetwork* n) const { dpdfnet_network_destroy(n); }
};
using HandlePtr = std::unique_ptr<DpdfnetHandle, HandleDeleter>;
using NetworkPtr = std::unique_ptr<DpdfnetNetwork, NetworkDeleter>;

// The 962 floats are 481 bins of two values. The seed fixes the spectrum; callers add the hop
// number to it so that successive hops differ and a wrong delay shows.
std::vector<float> random_spectrum(unsigned seed, float scale = 0.05f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(962);
  for (float& f : v) f = d(rng);
  return v;
}

// A refused setup gives an empty pointer, which the tests compare with nullptr. Any tier other
// than 2 goes to the tier-8 function.
NetworkPtr setup(int tier, const std::vector<float>& w, int mode, int precision, unsigned mask) {
  return NetworkPtr(tier == 2 ? dpdfnet2_setup(w.data(), w.size(), mode, precision, mask)
                              : dpdfnet8_setup(w.data(), w.size(), mode, precision, mask));
}

// Runs hops through a network, swapping the two state buffers after each.
struct Stream {
  // Borrowed: the network must outlive the stream.
  DpdfnetNetwork* net;
  std::vector<float> a, b;
  // The checks here and in hop() are EXPECT, because a fatal ASSERT returns from the enclosing
  // function and so fits neither a constructor nor a function with a result.
  Stream(DpdfnetNetwork* n, int tier) : net(n) {
    const auto len = dpdfnet_descriptor(tier)->state_len;
    a.resize(len);
    b.resize(len);
    EXPECT_EQ(dpdfnet_init_state(tier, a.data()), 0);
  }
  std::vector<float> hop(const std::vector<float>& in) {
    std::vector<float> out(962);
    EXPECT_EQ(dpdfnet_network_process(net, in.data(), a.data(), out.data(), b.data()), 0);
    std::swap(a, b);
    return out;
  }
};

TEST(DpdfnetInterfaceTest, DescriptorsAndRefusals) {
  const DpdfnetDescriptor* d2 = dpdfnet_descriptor(2);
  const DpdfnetDescriptor* d8 = dpdfnet_descriptor(8);
  ASSERT_NE(d2, nullptr);
  ASSERT_NE(d8, nullptr);
  EXPECT_STREQ(d2->name, "dpdfnet2_48khz_hr");
  EXPECT_STREQ(d8->name, "dpdfnet8_48khz_hr");
  EXPECT_EQ(d2->abi_version, 1u);
  EXPECT_EQ(d2->state_len, 56436u);
  EXPECT_EQ(d8->state_len, 90228u);
  EXPECT_EQ(d2->weight_count, 2582444u);
  EXPECT_EQ(d8->weight_count, 3633068u);
  EXPECT_EQ(d8->spectrum_len, 962u);
  EXPECT_EQ(std::strlen(d2->weights_digest), 64u);
  for (const int tier : {0, 3, 16}) EXPECT_EQ(dpdfnet_descriptor(tier), nullptr);
  EXPECT_EQ(dpdfnet_supported(), 1);
  // Callers size their buffers from the descriptor while the network indexes them by this layout,
  // so the two totals must agree.
  EXPECT_EQ(state_layout(2).total, 56436u);
  EXPECT_EQ(state_layout(8).total, 90228u);
  EXPECT_EQ(state_layout(8).c0_window, 48932u);

  // Sized for tier 8 but later initialised for tier 2, so the 3.0f left at index 56436 proves that
  // nothing is written past the shorter state.
  std::vector<float> state(90228, 3.0f);
  EXPECT_EQ(dpdfnet_init_state(5, state.data()), -1);
  EXPECT_EQ(state[0], 3.0f);
  EXPECT_EQ(dpdfnet_init_state(2, nullptr), -1);
  ASSERT_EQ(dpdfnet_init_state(2, state.data()), 0);
  EXPECT_EQ(std::memcmp(state.data(), dpdfnet_state_template(), 577 * 4), 0);
  for (std::size_t i = 577; i < 56436; ++i) ASSERT_EQ(state[i], 0.0f) << i;
  EXPECT_EQ(state[56436], 3.0f);
  EXPECT_EQ(dpdfnet_state_template()[0], -32.5573f);
  EXPECT_EQ(dpdfnet_state_template()[480], -90.186f);
  EXPECT_EQ(dpdfnet_state_template()[576], 4.5958e-05f);

  auto w2 = identity_dpdfnet_weights(2);
  EXPECT_EQ(dpdfnet_create(2, w2.data(), w2.size() - 1), nullptr);
  EXPECT_EQ(dpdfnet_create(8, w2.data(), w2.size()), nullptr);
  EXPECT_EQ(dpdfnet_create(3, w2.data(), w2.size()), nullptr);
  EXPECT_EQ(dpdfnet_create(2, nullptr, w2.size()), nullptr);
  // One bad value at a time: each is overwritten with 0.0f before the next check, so a refusal can
  // be blamed on that value alone.
  w2[2000000] = std::numeric_limits<float>::quiet_NaN();  // in the tail
  EXPECT_EQ(dpdfnet_create(2, w2.data(), w2.size()), nullptr);
  w2[2000000] = 0.0f;
  w2[12] = std::numeric_limits<float>::infinity();  // a float no layer reads
  EXPECT_EQ(dpdfnet_create(2, w2.data(), w2.size()), nullptr);
  w2[12] = 0.0f;
  HandlePtr handle(dpdfnet_create(2, w2.data(), w2.size()));
  ASSERT_NE(handle, nullptr);
  // The 7.0f filler shows that a refused call leaves both output buffers untouched.
  std::vector<float> in(962, 0.5f), out(962, 7.0f), s_in(56436), s_out(56436, 7.0f);
  ASSERT_EQ(dpdfnet_init_state(2, s_in.data()), 0);
  EXPECT_EQ(dpdfnet_process(handle.get(), in.data(), s_in.data(), out.data(), nullptr), -1);
  EXPECT_EQ(dpdfnet_process(nullptr, in.data(), s_in.data(), out.data(), s_out.data()), -1);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(s_out[0], 7.0f);
  dpdfnet_free(nullptr);
}

TEST(DpdfnetNetworkTest, SetUpBindsTheTablesSlots) {
  const auto w = generate_dpdfnet_weights(8, 3);
  NetworkPtr net = setup(8, w, 1, 0, 0);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->blocks[8]->width, 48);
  EXPECT_EQ(net->blocks[7]->width, 40);
  EXPECT_EQ(net->blocks[8]->float_weights[0], w[953864]);
  // Blocks lie 87552 floats apart from block 8 on, so block 15 starts at 953864 + 7 * 87552 =
  // 1566728 and its float 5 is w[1566733].
  EXPECT_EQ(net->blocks[15]->float_weights[5], w[953864 + 7 * 87552 + 5]);
  EXPECT_EQ(net->dense[3]->weights[0], w[945672]);
  EXPECT_EQ(net->dense[85]->weights[0], w[1654328]);
  EXPECT_EQ(net->dense[5]->weights[0], w[42832]);
  EXPECT_EQ(net->dense[36]->weights[1], w[90448 + 1]);
  // Dense layers 5 and 36 read the same bias slot, although their weights lie apart.
  EXPECT_EQ(net->dense[5]->bias[3], w[1654280 + 3]);
  EXPECT_EQ(net->dense[36]->bias[3], w[1654280 + 3]);
  EXPECT_EQ(net->dense[172]->bias[0], w[231824]);
  EXPECT_EQ(net->conv[18]->bias[0], w[232400]);
  EXPECT_EQ(net->conv[7]->weights[63], w[231504 + 63]);
  EXPECT_EQ(net->params[6648 + 480], w[232472 + 480]);
  EXPECT_EQ(net->params[5648 + 959], w[229584 + 959]);
  // 32 bytes is the width of an AVX2 register, as aligned vector loads require.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(net->params) % 32, 0u);
  // Kernel mode 4 and int8 need AVX2; an unknown mode is refused.
  EXPECT_EQ(setup(8, w, 2, 0, 0), nullptr);
  EXPECT_EQ(setup(2, w, 1, 0, 0), nullptr);  // tier-8 count
}

TEST(DpdfnetNetworkTest, IdentityNetworkReturnsTheInputFourHopsLate) {
  struct Case {
    int tier, mode, precision;
    unsigned mask;
  };
  // Mode 1 runs on any machine; the mode 4 cases join only when the CPU can execute them.
  std::vector<Case> cases = {{2, 1, 0, 0}};
  if (cpu_has_avx2_fma() != 0) {
    cases.push_back({2, 4, 8, 7});
    cases.push_back({8, 4, 8, 7});
    cases.push_back({2, 4, 0, 0});
  }
  for (const Case& c : cases) {
    const auto w = identity_dpdfnet_weights(c.tier);
    NetworkPtr net = setup(c.tier, w, c.mode, c.precision, c.mask);
    ASSERT_NE(net, nullptr);
    Stream stream(net.get(), c.tier);
    std::vector<std::vector<float>> inputs;
    // Nine hops give four of warm-up and five comparisons: hop 4 must return input 0, and hop 8
    // input 4.
    for (int t = 0; t < 9; ++t) {
      inputs.push_back(random_spectrum(100 + static_cast<unsigned>(t)));
      const auto out = stream.hop(inputs.back());
      if (t < 4) {
        // Before the first hop has gone through, nothing comes out of bins 96..480.
        for (int i = 192; i < 962; ++i) ASSERT_EQ(out[i], 0.0f) << "hop " << t;
        // The low 96 bins must be silent for two hops only; at hops 2 and 3 their output is left
        // unchecked.
        if (t < 2) {
          for (int i = 0; i < 192; ++i) ASSERT_EQ(out[i], 0.0f) << "hop " << t;
        }
      } else {
        // Exact equality is demanded of the int8 cases too, so identity weights must pass through
        // quantisation without loss.
        ASSERT_EQ(std::memcmp(out.data(), inputs[t - 4].data(), 962 * 4), 0)
            << "tier " << c.tier << " mode " << c.mode << " hop " << t;
      }
    }
  }
}

TEST(DpdfnetNetworkTest, HandlesAgreeWindowsShiftAndSilenceStaysSilent) {
  const auto w = generate_dpdfnet_weights(2, 9);
  HandlePtr first(dpdfnet_create(2, w.data(), w.size()));
  HandlePtr second(dpdfnet_create(2, w.data(), w.size()));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const StateLayout sl = state_layout(2);
  std::vector<float> s1(sl.total), s2(sl.total), n1(sl.total), n2(sl.total), o1(962), o2(962);
  ASSERT_EQ(dpdfnet_init_state(2, s1.data()), 0);
  ASSERT_EQ(dpdfnet_init_state(2, s2.data()), 0);
  for (int t = 0; t < 6; ++t) {
    const auto in = random_spectrum(300 + static_cast<unsigned>(t));
    ASSERT_EQ(dpdfnet_process(first.get(), in.data(), s1.data(), o1.data(), n1.data()), 0);
    ASSERT_EQ(dpdfnet_process(second.get(), in.data(), s2.data(), o2.data(), n2.data()), 0);
    // Each handle has its own state buffers, so any difference here would come from something
    // hidden in the handles.
    EXPECT_EQ(std::memcmp(o1.data(), o2.data(), 962 * 4), 0);
    EXPECT_EQ(std::memcmp(n1.data(), n2.data(), sl.total * 4), 0);
    // Each window's oldest frame out is the second-oldest frame in.
    struct Window {
      std::size_t at, frame;
    };
    for (const Window win : {Window{sl.feat_window, 481}, Window{sl.cplx_window, 192}, Window{sl.c0_window, 6144},
                             Window{sl.spec_window, 962}, Window{sl.coef_window, 960},
                             Window{sl.gained_window, 962}}) {
      // Must run before the swap, while s1 is still the state that went in. For the 962-float
      // spectrum frame, floats 962 to 1923 of the old window must now be floats 0 to 961.
      EXPECT_EQ(std::memcmp(n1.data() + win.at, s1.data() + win.at + win.frame, win.frame * 4), 0) << win.at;
    }
    std::swap(s1, n1);
    std::swap(s2, n2);
  }
  // Silence: zero output, finite state, the magnitude means decaying towards 0.
  HandlePtr silent(dpdfnet_create(2, w.data(), w.size()));
  // s1 still holds the state of the previous loop, so it is initialised again.
  ASSERT_EQ(dpdfnet_init_state(2, s1.data()), 0);
  const std::vector<float> zero(962, 0.0f);
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(dpdfnet_process(silent.get(), zero.data(), s1.data(), o1.data(), n1.data()), 0);
    // This comparison also accepts -0.0f, but a NaN fails it.
    for (const float v : o1) ASSERT_EQ(v, 0.0f);
    for (const float v : n1) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(n1[sl.mag_mean], s1[sl.mag_mean]);
    std::swap(s1, n1);
  }
}

}  // namespace dpdfnet_test
}  // namespace
}  // namespace veska::noise_suppression
