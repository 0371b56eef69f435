/*
 * Routes tier-numbered and handle-based calls through two constant descriptors, whose function
 * pointers lead to the network's setup, process and destroy code. A handle pairs a descriptor with
 * the network it made, so later calls need no tier number. The start values of the running means
 * are built once, at static initialisation, and copied into a caller's buffer on request. A caller
 * creates a handle, initialises a state buffer for the same tier, then runs hop after hop, feeding
 * each state_out back as the next state_in.
 */
#include "veska/noise_suppression/dpdfnet.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "embedded_weights.hpp"
#include "network.hpp"

namespace veska::noise_suppression {

namespace {

// The template comes with the trained data. Without it's start values, the running means start on a line
// through its end values: log_mean falls from -32.5573 (bin 0) and -34.8212
// (bin 1) to -88.7786 (bin 479) and -90.186 (bin 480); mag_mean falls
// geometrically from 0.0047844 (bin 0) and 0.0023145 (bin 1) to 4.5958e-05
// (bin 95), through 4.6633e-05 at bin 94.
std::array<float, kDpdfnetTemplateLen> start_template() {
  // Slots 0..480 hold log_mean for 481 bins, slots 481..576 hold mag_mean for 96 bins.
  std::array<float, kDpdfnetTemplateLen> t{};
  const auto stored = embedded_state_template();
  // A stored table counts only if its size reaches 2,308 (577 floats of 4 bytes). A shorter one is
  // ignored as a whole, never mixed with the computed line.
  if (stored.size() >= sizeof(float) * kDpdfnetTemplateLen) {
    std::memcpy(t.data(), stored.data(), sizeof(float) * kDpdfnetTemplateLen);
    return t;
  }
  t[0] = -32.5573f;
  // Linear in k: k = 1 gives -34.8212, k = 240 is halfway (239/478) at about -61.8, k = 479 gives
  // -88.7786.
  for (int k = 1; k <= 479; ++k) {
    t[static_cast<std::size_t>(k)] =
        static_cast<float>(-34.8212 + (-88.7786 + 34.8212) * static_cast<double>(k - 1) / 478.0);
  }
  t[480] = -90.186f;
  t[481] = 0.0047844f;
  // A straight line in the logarithm, so neighbouring bins differ by a constant factor of about
  // 0.959; k = 94 lands on 4.6633e-05.
  for (int k = 1; k <= 94; ++k) {
    const double ratio = std::log(4.6633e-05 / 0.0023145) * static_cast<double>(k - 1) / 93.0;
    t[481 + static_cast<std::size_t>(k)] = static_cast<float>(0.0023145 * std::exp(ratio));
  }
  t[576] = 4.5958e-05f;
  return t;
}

const std::array<float, kDpdfnetTemplateLen> kTemplate = start_template();

constexpr const char* kNoDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// The fallback keeps weights_digest a valid C string when no digest is embedded for the tier.
const char* digest(int tier) {
  const char* stored = embedded_digest(tier);
  return stored != nullptr ? stored : kNoDigest;
}

int supported() { return 1; }

DpdfnetNetwork* create2(const float* weights, std::size_t count) {
  return cpu_has_avx2_fma() != 0 ? dpdfnet2_setup(weights, count, 4, 8, 7) : dpdfnet2_setup(weights, count, 1, 0, 0);
}

DpdfnetNetwork* create8(const float* weights, std::size_t count) {
  return cpu_has_avx2_fma() != 0 ? dpdfnet8_setup(weights, count, 4, 8, 7) : dpdfnet8_setup(weights, count, 1, 0, 0);
}

// len must be at least 577. The zeroing has to come first, or it would wipe the template again.
int init_state(float* state, std::size_t len) {
  if (state == nullptr) return -1;
  std::memset(state, 0, sizeof(float) * len);
  std::memcpy(state, kTemplate.data(), sizeof(float) * kDpdfnetTemplateLen);
  return 0;
}

int init_state2(float* state) { return init_state(state, kTier2StateLen); }
int init_state8(float* state) { return init_state(state, kTier8StateLen); }

// Leaves out the handle and the caller's two state buffers.
std::uint64_t footprint(const DpdfnetNetwork* network) {
  if (network == nullptr) return 0;
  return sizeof(DpdfnetNetwork) + network->work_bytes + sizeof(float) * kParamsFloats;
}

const DpdfnetDescriptor kTier2 = {1,   "dpdfnet2_48khz_hr", digest(2), 48000, 480,       962,
                                  kTier2StateLen, kTier2WeightCount, &supported, &create2, &init_state2,
                                  &dpdfnet_network_process, &footprint, &dpdfnet_network_destroy};
const DpdfnetDescriptor kTier8 = {1,   "dpdfnet8_48khz_hr", digest(8), 48000, 480,       962,
                                  kTier8StateLen, kTier8WeightCount, &supported, &create8, &init_state8,
                                  &dpdfnet_network_process, &footprint, &dpdfnet_network_destroy};

}  // namespace

const float* dpdfnet_state_template() { return kTemplate.data(); }

const DpdfnetDescriptor* dpdfnet_descriptor(int tier) {
  if (tier == 2) return &kTier2;
  if (tier == 8) return &kTier8;
  return nullptr;
}

int dpdfnet_supported() { return kTier2.supported(); }

DpdfnetHandle* dpdfnet_create(int tier, const float* weights, std::size_t count) {
  const DpdfnetDescriptor* d = dpdfnet_descriptor(tier);
  if (d == nullptr || weights == nullptr || count != d->weight_count || d->supported() == 0) return nullptr;
  auto* handle = static_cast<DpdfnetHandle*>(std::calloc(1, sizeof(DpdfnetHandle)));
  if (handle == nullptr) return nullptr;
  handle->descriptor = d;
  handle->network = d->create(weights, count);
  // A handle whose network could not be made never reaches the caller, so the other calls may rely
  // on both of its fields.
  if (handle->network == nullptr) {
    std::free(handle);
    return nullptr;
  }
  return handle;
}

void dpdfnet_free(DpdfnetHandle* handle) {
  if (handle == nullptr) return;
  // The descriptor is reached through the handle, so the network goes first. The handle came from
  // calloc, hence free and not delete.
  handle->descriptor->destroy(handle->network);
  std::free(handle);
}

int dpdfnet_init_state(int tier, float* state) {
  const DpdfnetDescriptor* d = dpdfnet_descriptor(tier);
  if (d == nullptr) return -1;
  return d->init_state(state);
}

int dpdfnet_process(DpdfnetHandle* handle, const float* spectrum_in, const float* state_in, float* spectrum_out,
                    float* state_out) {
  if (handle == nullptr || spectrum_in == nullptr || state_in == nullptr || spectrum_out == nullptr ||
      state_out == nullptr) {
    return -1;
  }
  return handle->descriptor->process(handle->network, spectrum_in, state_in, spectrum_out, state_out);
}

}  // namespace veska::noise_suppression
