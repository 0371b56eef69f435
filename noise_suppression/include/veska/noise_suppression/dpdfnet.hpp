#pragma once

// The DPDFNet inference engine's procedural interface: constant model
// descriptors of the two tiers (2 and 8), engine handles made from a flat
// weights array, and one call per 10 ms hop that turns the newest hop's
// spectrum into the enhanced spectrum of the hop four calls earlier. All
// streaming state lives in two caller-owned float buffers. Failures are a null
// pointer or -1; nothing throws and nothing is logged.

#include <cstddef>
#include <cstdint>

namespace veska::noise_suppression {

struct DpdfnetNetwork;

struct DpdfnetDescriptor {
  std::uint32_t abi_version;
  const char* name;
  const char* weights_digest;
  std::uint32_t sample_rate;
  std::uint32_t hop_size;
  std::uint64_t spectrum_len;
  std::uint64_t state_len;
  std::uint64_t weight_count;
  int (*supported)();
  DpdfnetNetwork* (*create)(const float* weights, std::size_t count);
  int (*init_state)(float* state);
  int (*process)(DpdfnetNetwork* network, const float* spectrum_in, const float* state_in, float* spectrum_out,
                 float* state_out);
  std::uint64_t (*footprint)(const DpdfnetNetwork* network);
  void (*destroy)(DpdfnetNetwork* network);
};

struct DpdfnetHandle {
  const DpdfnetDescriptor* descriptor;
  DpdfnetNetwork* network;
};

inline constexpr std::size_t kDpdfnetSpectrumLen = 962;
inline constexpr std::size_t kDpdfnetTemplateLen = 577;

/// The tier's descriptor (2 or 8), else null.
[[nodiscard]] const DpdfnetDescriptor* dpdfnet_descriptor(int tier);
/// 1: every x86-64 processor runs the engine (without AVX2 on scalar kernels).
[[nodiscard]] int dpdfnet_supported();
/// A handle, or null for an unknown tier, null weights, a count other than
/// the tier's weight_count, a non-finite weight or a failed allocation. The
/// weights are copied; the caller may free them at once.
[[nodiscard]] DpdfnetHandle* dpdfnet_create(int tier, const float* weights, std::size_t count);
void dpdfnet_free(DpdfnetHandle* handle);
/// Zeroes state_len floats and copies the start template over the first 577.
[[nodiscard]] int dpdfnet_init_state(int tier, float* state);
/// One hop. Reads state_in, writes the complete next state to state_out (a
/// different buffer); -1 for a null pointer, nothing written then.
[[nodiscard]] int dpdfnet_process(DpdfnetHandle* handle, const float* spectrum_in, const float* state_in,
                                  float* spectrum_out, float* state_out);

/// The 577 start values of the running means (log_mean, then mag_mean).
/// Test seam: for the tests of the reset state; the engine copies the table itself.
[[nodiscard]] const float* dpdfnet_state_template();

}  // namespace veska::noise_suppression
