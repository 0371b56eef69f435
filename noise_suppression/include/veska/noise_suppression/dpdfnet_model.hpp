#pragma once

// One loaded DPDFNet tier with its streaming front end: 480 samples of 48 kHz
// mono audio in, 480 enhanced samples out per 10 ms hop. Each hop is windowed,
// transformed (960 points), enhanced by the engine, given a small floor of the
// input of four hops earlier and resynthesised by overlap-add, so the output
// lags the input by 2,400 samples.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "veska/noise_suppression/dpdfnet.hpp"

namespace veska::noise_suppression {

inline constexpr int kHopSize = 480;

class DpdfnetModel {
 public:
  /// Takes ownership of `handle` (freed with dpdfnet_free) and of `state`, a
  /// buffer of the descriptor's state_len floats already in its start state.
  DpdfnetModel(DpdfnetHandle* handle, std::unique_ptr<float[]> state, bool tier8);
  DpdfnetModel(DpdfnetModel&&) noexcept;
  DpdfnetModel& operator=(DpdfnetModel&&) noexcept;
  ~DpdfnetModel();

  /// One hop; fills all 480 output samples and returns the gain estimate
  /// (output over input energy in 150 Hz..3.6 kHz, 0..1; 0 for the first four
  /// hops after loading or reset).
  float process_frame(std::span<const float, kHopSize> input, std::span<float, kHopSize> output);
  /// Back to the state right after loading; the floor setting stays.
  void reset();
  /// The share of the input of four hops earlier mixed into every output.
  void set_floor(float mix, bool on);
  [[nodiscard]] bool tier8() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

/// The analysis and synthesis window: w[n] = sin(π/2 · sin²(π(n + 0.5)/960)).
/// Test seam: for the tests of the window against its formula; the model reads the table itself.
[[nodiscard]] float dpdfnet_window(int n);

/// Loads the tier's built-in weights (none unless the build was given them:
/// then every load fails with the decompression message).
[[nodiscard]] std::expected<DpdfnetModel, std::string> load_dpdfnet_model(bool tier8);
/// Loads a tier from a raw deflate stream of a "DPW7" weights container.
[[nodiscard]] std::expected<DpdfnetModel, std::string> load_dpdfnet_model_from_stream(
    bool tier8, std::span<const std::uint8_t> stream);
/// Steps of the load, for tests: raw inflate, and the container to weights.
[[nodiscard]] std::expected<std::string, std::string> inflate_raw(std::span<const std::uint8_t> stream,
                                                                  std::size_t first_capacity);
[[nodiscard]] std::expected<std::unique_ptr<float[]>, std::string> decode_dpw7_container(
    int tier, std::size_t weight_count, std::string_view bytes);

}  // namespace veska::noise_suppression
