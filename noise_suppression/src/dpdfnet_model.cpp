/*
 * Turns each hop of samples into a windowed spectrum, has the engine enhance it and adds the
 * result back into a running output. process_frame drives the chain: analysis, engine call,
 * push_lookahead to pair the engine's late answer with the input it belongs to, then synthesize.
 * The delay is four hops in the engine plus one in the overlap-add, 5 * 480 = 2,400 samples. A
 * model's buffers carry over from hop to hop, so calls on one model must come in order and not
 * overlap; only the FFT plans and the window are shared between models.
 */
#include "veska/noise_suppression/dpdfnet_model.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace veska::noise_suppression {

namespace {

constexpr int kFrame = 960;
constexpr int kBins = 481;
constexpr int kQueue = 5;
constexpr std::size_t kSpectrum = kDpdfnetSpectrumLen;

// 960-point plans, immutable once made and shared by every model.
struct Plan {
  kiss_fft_cfg cfg;
  explicit Plan(bool inverse) : cfg(kiss_fft_alloc(kFrame, inverse ? 1 : 0, nullptr, nullptr)) {}
  ~Plan() { kiss_fft_free(cfg); }
  // A copy would free the same plan twice.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

// Each model keeps its own reference, so a plan outlives these statics if a model does.
std::shared_ptr<const Plan> shared_plan(bool inverse) {
  static const std::shared_ptr<const Plan> forward = std::make_shared<const Plan>(false);
  static const std::shared_ptr<const Plan> backward = std::make_shared<const Plan>(true);
  return inverse ? backward : forward;
}

const std::array<float, kFrame>& window_table() {
  static const std::array<float, kFrame> table = [] {
    std::array<float, kFrame> w{};
    for (int n = 0; n < kFrame; ++n) {
      const float t = ((static_cast<float>(n) + 0.5f) * 1.5707964f) / 480.0f;
      const float s = std::sin(t);
      // The squares of w[n] and w[n + 480] add up to 1. With the window applied at analysis and
      // again at synthesis, overlapping halves therefore sum to the original level without further
      // scaling.
      w[static_cast<std::size_t>(n)] = std::sin((s * 1.5707964f) * s);
    }
    return w;
  }();
  return table;
}

}  // namespace

// n must be in 0..959; the index is not checked.
float dpdfnet_window(int n) { return window_table()[static_cast<std::size_t>(n)]; }

struct DpdfnetModel::Impl {
  DpdfnetHandle* handle = nullptr;
  std::size_t state_len = 0;
  // The engine reads current and writes next, which must be different buffers; they swap after a
  // successful hop.
  std::unique_ptr<float[]> current;
  std::unique_ptr<float[]> next;
  std::shared_ptr<const Plan> forward = shared_plan(false);
  std::shared_ptr<const Plan> inverse = shared_plan(true);
  // Transforms run out of place: in place, KissFFT allocates a scratch copy per call.
  std::array<kiss_fft_cpx, kFrame> work_in{};
  std::array<kiss_fft_cpx, kFrame> work_out{};
  std::array<float, kFrame> history{};      // analysis: the last 960 input samples
  std::array<float, kFrame> accumulator{};  // synthesis: overlap-add
  // A ring of the last input spectra, held until the engine's answer to them arrives.
  std::array<float, kQueue * kSpectrum> queue{};
  int queue_front = 0;
  int queue_count = 0;
  float floor_mix = 0.0f;
  bool floor_on = false;
  std::array<float, kSpectrum> spectrum_in{};
  std::array<float, kSpectrum> spectrum_out{};
  bool tier8 = false;

  ~Impl() { dpdfnet_free(handle); }

  float push_lookahead() {
    // On the fifth hop slot 4 is written and slot 0 read; on the sixth, front is 1 and (1 + 4) % 5
    // = 0 reuses the slot just released.
    float* slot = queue.data() + static_cast<std::size_t>((queue_front + queue_count) % kQueue) * kSpectrum;
    std::memcpy(slot, spectrum_in.data(), sizeof(float) * kSpectrum);
    ++queue_count;
    // For the first four hops no input matches the engine's output yet, so it passes on without a
    // floor.
    if (queue_count < kQueue) return 0.0f;
    const float* old = queue.data() + static_cast<std::size_t>(queue_front) * kSpectrum;
    queue_front = (queue_front + 1) % kQueue;
    queue_count = kQueue - 1;
    float e_in = 0.0f;
    float e_out = 0.0f;
    // Bins are 50 Hz apart: 3 is 150 Hz and 72 is 3.6 kHz. The energies are summed before the
    // floor is mixed in, so the gain describes the engine alone.
    for (int k = 3; k <= 72; ++k) {
      e_in += old[2 * k + 1] * old[2 * k + 1] + old[2 * k] * old[2 * k];
      e_out += spectrum_out[2 * k + 1] * spectrum_out[2 * k + 1] + spectrum_out[2 * k] * spectrum_out[2 * k];
    }
    if (floor_on) {
      const float keep = 1.0f - floor_mix;
      for (std::size_t i = 0; i < kSpectrum; ++i) spectrum_out[i] = spectrum_out[i] * keep + old[i] * floor_mix;
    }
    if (e_in <= 1e-8f) return 0.0f;
    // The root makes it an amplitude ratio: a quarter of the energy gives 0.5.
    return std::min(1.0f, std::sqrt(e_out / (e_in + 1e-8f)));
  }

  void synthesize(std::span<float, kHopSize> output) {
    const auto& w = window_table();
    for (int k = 0; k < kBins; ++k) {
      work_in[static_cast<std::size_t>(k)] = {spectrum_out[2 * static_cast<std::size_t>(k)],
                                              spectrum_out[2 * static_cast<std::size_t>(k) + 1]};
    }
    // Rebuilds the upper half as the conjugate mirror, 481 from 479 up to 959 from 1, so the
    // result is real. Bins 0 and 480 have no partner; an imaginary part there ends up in .i, which
    // is not read.
    for (int k = kBins; k < kFrame; ++k) {
      const kiss_fft_cpx mirror = work_in[static_cast<std::size_t>(kFrame - k)];
      work_in[static_cast<std::size_t>(k)] = {mirror.r, -mirror.i};
    }
    kiss_fft(inverse->cfg, work_in.data(), work_out.data());
    std::memmove(accumulator.data(), accumulator.data() + kHopSize, sizeof(float) * kHopSize);
    std::fill(accumulator.begin() + kHopSize, accumulator.end(), 0.0f);
    // KissFFT does not scale its inverse, so the 960 points are divided out here.
    constexpr float g = 1.0f / 960.0f;
    for (std::size_t n = 0; n < kFrame; ++n) accumulator[n] += (work_out[n].r * g) * w[n];
    // The first half now holds both frames that overlap there and is final; the second half waits
    // for the next hop.
    std::copy_n(accumulator.begin(), kHopSize, output.begin());
  }
};

DpdfnetModel::DpdfnetModel(DpdfnetHandle* handle, std::unique_ptr<float[]> state, bool tier8)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->handle = handle;
  m_impl->state_len = static_cast<std::size_t>(handle->descriptor->state_len);
  m_impl->current = std::move(state);
  m_impl->next = std::make_unique<float[]>(m_impl->state_len);
  m_impl->tier8 = tier8;
}

// Defaulted here, where Impl is complete, as unique_ptr needs to destroy it. A moved-from model
// has no Impl and may only be assigned to or destroyed.
DpdfnetModel::DpdfnetModel(DpdfnetModel&&) noexcept = default;
DpdfnetModel& DpdfnetModel::operator=(DpdfnetModel&&) noexcept = default;
DpdfnetModel::~DpdfnetModel() = default;

float DpdfnetModel::process_frame(std::span<const float, kHopSize> input, std::span<float, kHopSize> output) {
  Impl& m = *m_impl;
  std::memmove(m.history.data(), m.history.data() + kHopSize, sizeof(float) * kHopSize);
  // The input is fully copied before any output is written, so both may be the same buffer.
  std::copy(input.begin(), input.end(), m.history.begin() + kHopSize);
  const auto& w = window_table();
  for (std::size_t i = 0; i < kFrame; ++i) m.work_in[i] = {w[i] * m.history[i], 0.0f};
  kiss_fft(m.forward->cfg, m.work_in.data(), m.work_out.data());
  for (std::size_t k = 0; k < kBins; ++k) {
    m.spectrum_in[2 * k] = m.work_out[k].r;
    m.spectrum_in[2 * k + 1] = m.work_out[k].i;
  }
  // One NaN or infinite sample can spoil the whole spectrum of both frames that contain it.
  // Zeroing those bins keeps it out of the engine's state, which carries over to later hops.
  for (float& v : m.spectrum_in) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  if (dpdfnet_process(m.handle, m.spectrum_in.data(), m.current.get(), m.spectrum_out.data(), m.next.get()) == 0) {
    std::swap(m.current, m.next);
  } else {
    // A failed hop turns silent and keeps the last good state. The queue still advances below, so
    // input and output stay paired.
    m.spectrum_out.fill(0.0f);
  }
  const float gain = m.push_lookahead();
  m.synthesize(output);
  return gain;
}

void DpdfnetModel::reset() {
  Impl& m = *m_impl;
  m.history.fill(0.0f);
  m.accumulator.fill(0.0f);
  m.queue_front = 0;
  // A count of 0 is enough to empty the queue: each slot is overwritten before it is read.
  m.queue_count = 0;
  m.spectrum_in.fill(0.0f);
  m.spectrum_out.fill(0.0f);
  std::fill_n(m.next.get(), m.state_len, 0.0f);
  (void)dpdfnet_init_state(m.tier8 ? 8 : 2, m.current.get());
}

void DpdfnetModel::set_floor(float mix, bool on) {
  // Used as given from the next hop on: 0.1 yields 90% enhanced and 10% input.
  m_impl->floor_mix = mix;
  m_impl->floor_on = on;
}

bool DpdfnetModel::tier8() const { return m_impl->tier8; }

}  // namespace veska::noise_suppression
