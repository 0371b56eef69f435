/*
 * Queues decoded 48 kHz samples in a ring between the network and the mixer, and hides jitter and
 * loss. For each packet classify_packet judges the position, the decoded length goes to
 * note_decoded, and push appends the samples, calling compress when the queue grows well past the
 * target. On the other side pull_mix waits for a prebuffer, adds the oldest samples to the output
 * and calls conceal when they run out. Both sides share the ring, the last output sample and the
 * cross-fade state, so a block pushed after a break starts from the value last played.
 */
#include "veska/media/voice/playout_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "veska/base/cpu_clones.hpp"

namespace veska::media::voice {
namespace {

constexpr std::uint64_t k_frame = 960;
constexpr std::uint64_t k_late_window = 11520;    // 240 ms
constexpr std::uint64_t k_jitter_span = 19200;    // 400 ms
constexpr std::uint64_t k_max_unconcealed = 24000;  // 500 ms
// Above this fill, push ignores the cooldown and compress accepts even a poor match. 13440 samples
// are 280 ms.
constexpr std::size_t k_compress_floor = 13439;
constexpr std::size_t k_window = 192;

// Dot product with sixteen independent partial sums, so the compiler can keep
// them in vector registers (the searches below run it up to 147 times per
// push); a second copy is built for AVX2 and chosen at load time where the
// processor has it (no FMA, so both give the same sums). `length` is a
// multiple of 16.
VESKA_AVX2_CLONES float dot(const float* a, const float* b, std::size_t length) {
  float partial[16] = {};
  for (std::size_t k = 0; k < length; k += 16) {
    for (std::size_t j = 0; j < 16; ++j) partial[j] += a[k + j] * b[k + j];
  }
  for (std::size_t j = 0; j < 8; ++j) partial[j] += partial[j + 8];
  for (std::size_t j = 0; j < 4; ++j) partial[j] += partial[j + 4];
  return (partial[0] + partial[2]) + (partial[1] + partial[3]);
}

float energy(const float* a, std::size_t length) { return dot(a, a, length); }
// Dot products of `a` with `base + lag` for `count` lags two apart from
// `first`, four lags per pass: four independent sets of partial sums keep
// the vector units busy where one set would wait on its own additions, and
// each element of `a` is loaded once for all four. `length` is a multiple
// of 16.
VESKA_AVX2_CLONES void dot_lags(const float* a, const float* base, std::size_t length, std::size_t first,
                                std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    float partial[4][16] = {};
    // Lane n reads 2 * n samples further on. The last lag ends at base + first + 2 * (count - 1) +
    // length, which for compress is 384 + 192 = 576 samples.
    const float* b0 = base + first + 2 * i;
    for (std::size_t k = 0; k < length; k += 16) {
      for (std::size_t j = 0; j < 16; ++j) {
        const float x = a[k + j];
        partial[0][j] += x * b0[k + j];
        partial[1][j] += x * b0[k + j + 2];
        partial[2][j] += x * b0[k + j + 4];
        partial[3][j] += x * b0[k + j + 6];
      }
    }
    for (std::size_t lane = 0; lane < 4; ++lane) {
      float* p = partial[lane];
      for (std::size_t j = 0; j < 8; ++j) p[j] += p[j + 8];
      for (std::size_t j = 0; j < 4; ++j) p[j] += p[j + 4];
      out[i + lane] = (p[0] + p[2]) + (p[1] + p[3]);
    }
  }
  for (; i < count; ++i) out[i] = dot(a, base + first + 2 * i, length);
}

// The best lag of `reference` (length `length`) against `signal + lag` over
// lags first, first + 2, …, last, by normalised correlation (best from −1,
// a strictly greater score wins). The energies of the shifted windows are
// kept as a running sum in double, so each lag costs one dot product.
struct LagSearch {
  std::size_t lag = 0;
  float score = -1;
};

LagSearch search_lags(const float* reference, const float* shifted_base, std::size_t length, std::size_t first,
                      std::size_t last, float reference_energy) {
  constexpr std::size_t k_max_lags = 160;
  const std::size_t count = std::min((last - first) / 2 + 1, k_max_lags);
  float dots[k_max_lags];
  dot_lags(reference, shifted_base, length, first, count, dots);
  // The shifted windows' energies: the first summed, each next one by what
  // enters and leaves it, the differences formed apart from the running sum
  // so that only one addition per lag waits on the one before.
  double steps[k_max_lags];
  // Stops one short of `count`, because a step beyond the last lag would read samples past its
  // window.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const float* leaving = shifted_base + first + 2 * i;
    const float* entering = leaving + length;
    steps[i] = (static_cast<double>(entering[0]) * entering[0] + static_cast<double>(entering[1]) * entering[1]) -
               (static_cast<double>(leaving[0]) * leaving[0] + static_cast<double>(leaving[1]) * leaving[1]);
  }
  double window = dot(shifted_base + first, shifted_base + first, length);
  // score × |score| orders the lags as the score does, without a square
  // root per lag; the winner's score is taken back from it.
  LagSearch best{first, -1};
  float best_key = -1;
  for (std::size_t i = 0; i < count; ++i) {
    // The running sum can round to just below zero, which std::max removes, and the small
    // constants keep silent windows from dividing by zero.
    const float norm = (1e-7F + static_cast<float>(std::max(window, 0.0))) * (1e-7F + reference_energy);
    // Keeping the sign is what preserves the order: scores 0.5 and -0.5 give keys 0.25 and -0.25.
    const float key = dots[i] * std::abs(dots[i]) / norm;
    if (key > best_key) {
      best_key = key;
      best.lag = first + 2 * i;
    }
    if (i + 1 < count) window += steps[i];
  }
  best.score = std::copysign(std::sqrt(std::abs(best_key)), best_key);
  return best;
}

// Normalised correlation of two windows of equal length.
float correlation(const float* a, const float* b, std::size_t length) {
  return dot(a, b, length) / std::sqrt((1e-7F + energy(b, length)) * (1e-7F + energy(a, length)));
}

}  // namespace

PlayoutBuffer::PlayoutBuffer() : m_ring(k_ring, 0.0F) {}

// Blocks longer than 960 need two blocks plus 960 in reserve, with the block counted as at most
// 2880: 1920 gives 4800, and 2880 or more gives 6720.
std::size_t PlayoutBuffer::min_target() const noexcept {
  if (m_frame_size <= k_frame) return 1920;
  return static_cast<std::size_t>(std::min<std::uint64_t>(m_frame_size, 2880) * 2 + 960);
}

// Turns the jitter estimate into a fill in whole steps of 960, leaving at least one step on top of
// 2.5 times the jitter. A jitter of 500 gives 1250, then (1250 + 960 + 959) / 960 * 960 = 2880.
std::size_t PlayoutBuffer::target() const noexcept {
  static constexpr std::size_t k_level_cap[4] = {5760, 5760, 8640, 10560};
  const std::size_t cap = k_level_cap[std::min<std::uint8_t>(level, 3)];
  const double scaled = std::ceil(static_cast<double>(m_jitter) * 2.5);
  const std::size_t jitter = scaled > 0 ? static_cast<std::size_t>(std::min(scaled, 1e9)) : 0;
  const std::size_t jitter_target = (jitter + 960 + 959) / 960 * 960;
  const std::size_t low = min_target();
  // std::clamp needs ordered bounds, so the cap is raised where the minimum exceeds it: blocks of
  // 2880 need 6720 against a cap of 5760 at level 0.
  return std::clamp(jitter_target, low, std::max(cap, low));
}

std::size_t PlayoutBuffer::prebuffer_cap() const noexcept {
  if (m_frame_size > k_frame) return min_target();
  return level < 2 ? 2880 : 3840;
}

std::size_t PlayoutBuffer::max_waits() const noexcept {
  return m_frame_size <= k_frame ? 2 : prebuffer_cap() / 960;
}

// There must be room for the sample. With m_head below k_ring and m_size at most k_ring, one
// subtraction is enough to wrap the index.
void PlayoutBuffer::append(float sample) noexcept {
  std::size_t at = m_head + m_size;
  if (at >= k_ring) at -= k_ring;
  m_ring[at] = sample;
  ++m_size;
}

void PlayoutBuffer::append(std::span<const float> samples) noexcept {
  std::size_t at = m_head + m_size;
  if (at >= k_ring) at -= k_ring;
  // The first copy runs up to the ring's end and the second goes on from index 0; it copies
  // nothing when the block fits.
  const std::size_t first = std::min(samples.size(), k_ring - at);
  std::copy_n(samples.begin(), first, m_ring.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_ring.begin());
  m_size += samples.size();
}

void PlayoutBuffer::copy_oldest(std::span<float> out) const noexcept {
  const std::size_t first = std::min(out.size(), k_ring - m_head);
  std::copy_n(m_ring.begin() + static_cast<std::ptrdiff_t>(m_head), first, out.begin());
  std::copy_n(m_ring.begin(), out.size() - first, out.begin() + static_cast<std::ptrdiff_t>(first));
}

void PlayoutBuffer::overwrite_oldest(std::span<const float> samples) noexcept {
  const std::size_t first = std::min(samples.size(), k_ring - m_head);
  std::copy_n(samples.begin(), first, m_ring.begin() + static_cast<std::ptrdiff_t>(m_head));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_ring.begin());
}

void PlayoutBuffer::drop_oldest(std::size_t count) noexcept {
  count = std::min(count, m_size);
  m_head = (m_head + count) % k_ring;
  m_size -= count;
}

// Forgets position, block size and jitter but keeps the queued samples, which play on once
// buffering ends. With m_expected empty, the next packet is not judged late or as a gap, whatever
// its position.
void PlayoutBuffer::restart() {
  m_expected.reset();
  m_frame_size = k_frame;
  m_jitter = 0;
  m_buffering = true;
  m_crossfade_pending = true;
  m_crossfade_from = m_last_output;
  m_buffering_waits = 0;
  m_compress_cooldown = 0;
}

PacketVerdict PlayoutBuffer::classify_packet(std::uint64_t position, Instant now) {
  using Kind = PacketVerdict::Kind;
  if (m_expected && position < *m_expected) {
    const std::uint64_t expected = *m_expected;
    // A late packet leaves the timing state alone. With 48000 expected, position 47040 is 960
    // behind and late, while 30000 is 18000 behind and means a new stream. Position 0 means a new
    // stream as soon as 1920 or more is expected.
    if ((position != 0 || expected < 1920) && expected - position <= k_late_window) {
      if (m_late != UINT64_MAX) ++m_late;
      return {Kind::Late, 0};
    }
    restart();
    m_last_arrival = std::pair{now, position};
    return {Kind::Restart, 0};
  }
  if (m_last_arrival) {
    const auto [t0, p0] = *m_last_arrival;
    if (position > p0 && position - p0 <= k_jitter_span) {
      const double elapsed = now > t0 ? std::chrono::duration<double>(now - t0).count() : 0.0;
      // Jitter is how far the arrival spacing strays from the position spacing, in samples,
      // smoothed by a sixteenth. A step of 960 that takes 30 ms gives |1440 - 960| = 480, which
      // moves an estimate of 0 to 30.
      const double d = std::abs(elapsed * 48000.0 - static_cast<double>(position - p0));
      m_jitter += (static_cast<float>(d) - m_jitter) / 16.0F;
    }
  }
  m_last_arrival = std::pair{now, position};
  if (!m_expected || position == *m_expected) return {Kind::InOrder, 0};
  const std::uint64_t gap = position - *m_expected;
  if (gap <= 2880 && gap % k_frame == 0) return {Kind::Gap, static_cast<std::uint8_t>(gap / k_frame)};
  // For longer gaps, streams with blocks up to 960 get a single concealed frame instead of the
  // full count: a gap of 3840 gives 1 there and 4 with larger blocks.
  if (gap % k_frame == 0 && gap <= (level >= 2 ? 5760U : 4800U)) {
    return {Kind::Gap, static_cast<std::uint8_t>(m_frame_size <= k_frame ? 1 : gap / k_frame)};
  }
  // Other gaps up to 500 ms play on with nothing filled in.
  if (gap <= k_max_unconcealed) return {Kind::InOrder, 0};
  restart();
  return {Kind::Restart, 0};
}

// Has to follow each decoded packet, since classify_packet compares the next position with the end
// set here. The end saturates instead of wrapping. A block longer than 960 and than the one before
// can raise min_target, so playback returns to buffering to collect the larger reserve.
void PlayoutBuffer::note_decoded(std::uint64_t position, std::uint64_t decoded) {
  if (decoded == 0) return;
  m_expected = position > UINT64_MAX - decoded ? UINT64_MAX : position + decoded;
  if (decoded > k_frame && m_frame_size < decoded) {
    m_buffering = true;
    m_crossfade_pending = true;
    m_buffering_waits = 0;
    m_crossfade_from = m_last_output;
  }
  m_frame_size = decoded;
}

std::size_t PlayoutBuffer::take(std::span<float> out) noexcept {
  const std::size_t taken = std::min(out.size(), m_size);
  copy_oldest(out.first(taken));
  if (taken > 0) m_last_output = at(taken - 1);
  drop_oldest(taken);
  if (m_size == 0) m_head = 0;
  return taken;
}

void PlayoutBuffer::push(std::span<const float> block) {
  if (block.empty()) return;
  block = block.first(std::min(block.size(), k_max_push));
  m_concealments_in_row = 0;
  if (m_compress_cooldown > 0) --m_compress_cooldown;
  std::size_t first = 0;
  if (m_crossfade_pending) {
    m_crossfade_pending = false;
    const std::size_t n = std::min<std::size_t>(block.size(), 64);
    for (std::size_t i = 1; i <= n; ++i) {
      // Fades the block in from the value last played, which avoids a click at the join. Dividing
      // by n + 1 leaves out the weights 0 and 1.
      const float w = 0.5F - 0.5F * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) /
                                             static_cast<float>(n + 1));
      append(block[i - 1] * w + m_crossfade_from * (1 - w));
    }
    first = n;
  }
  append(block.subspan(first));
  // conceal builds its replacement sound from this tail, taken before any fade. A shorter block
  // leaves the older history in place.
  if (block.size() >= k_history) {
    std::copy(block.end() - k_history, block.end(), m_history.begin());
    m_history_valid = true;
  }
  const std::size_t fill = m_size;
  // The margin keeps small swings from causing a cut: with a target of 1920, cutting starts above
  // 4800. It also ensures that compress finds the 576 samples it reads.
  if (fill <= target() + 2880) return;
  // compress sets the cooldown to 2 and push counts it down first, so below the floor at most
  // every second push shortens the queue.
  if (fill <= k_compress_floor && m_compress_cooldown != 0) return;
  compress();
}

// Shortens the queue by `shift` samples, cross-fading the oldest 192 into the 192 that lie `shift`
// later. When the shift matches the sound's period the two line up, and time is lost without an
// audible jump.
void PlayoutBuffer::compress() {
  // The oldest 576 samples, read in place when the ring holds them in one piece.
  const float* x = m_ring.data() + m_head;
  if (m_head + m_scratch.size() > k_ring) {
    copy_oldest(m_scratch);
    x = m_scratch.data();
  }
  const bool forced = m_size > k_compress_floor;
  std::size_t shift = k_window;
  if (const float reference = energy(x, k_window); reference >= 1e-4F) {
    const auto score = [&](std::size_t lag) {
      const float* shifted = x + lag;
      return dot(x, shifted, k_window) / std::sqrt((1e-7F + energy(shifted, k_window)) * (1e-7F + reference));
    };
    const LagSearch coarse_search = search_lags(x, x, k_window, 96, 384, reference);
    float best = coarse_search.score;
    std::size_t best_lag = coarse_search.lag;
    const std::size_t coarse = best_lag;
    const std::size_t below = std::max<std::size_t>(coarse - 1, 96);
    if (const float s = score(below); s > best) {
      best = s;
      best_lag = below;
    }
    const std::size_t above = std::min<std::size_t>(coarse + 1, 384);
    if (const float s = score(above); s > best) {
      best = s;
      best_lag = above;
    }
    // A poor match would be heard, so the queue stays as it is. The cooldown is not set, so the
    // next push can try again.
    if (!forced && best < 0.65F) return;
    shift = best_lag;
  }
  // The linear cross-fade's weights, (k + 1) / 193, divided once per process.
  static const std::array<float, k_window> weights = [] {
    std::array<float, k_window> w{};
    for (std::size_t k = 0; k < k_window; ++k) w[k] = static_cast<float>(k + 1) / 193.0F;
    return w;
  }();
  std::array<float, k_window> y{};
  // Starts close to x[0] and ends close to x[shift + 191], so it joins both what was played before
  // and what follows after the drop. It must be complete before overwrite_oldest runs, because x
  // may point into the ring.
  for (std::size_t k = 0; k < k_window; ++k) y[k] = x[k] * (1 - weights[k]) + x[shift + k] * weights[k];
  drop_oldest(shift);
  overwrite_oldest(y);
  m_compressed += shift;
  m_compress_cooldown = 2;
  // One cut removes at most 384 samples, so a fill still above capacity loses its oldest samples
  // outright.
  if (m_size > k_capacity) {
    const std::size_t excess = m_size - k_capacity;
    drop_oldest(excess);
    m_discarded += excess;
  }
}

void PlayoutBuffer::pull_mix(std::span<float> out, std::size_t count, float gain) {
  count = std::min(count, out.size());
  if (m_buffering) {
    if (m_size == 0) {
      m_buffering_waits = 0;
      m_last_output = 0;
      return;
    }
    // Waiting is bounded so that a short stream is still heard. At level 0 with blocks of 960, a
    // fill of 960 stays silent for two pulls and plays on the third.
    if (m_size < std::min(target(), prebuffer_cap()) && m_buffering_waits < max_waits()) {
      ++m_buffering_waits;
      m_last_output = 0;
      return;
    }
    m_buffering = false;
    m_buffering_waits = 0;
  }
  const std::size_t played = std::min(m_size, count);
  const std::size_t first = std::min(played, k_ring - m_head);
  const float* segments[2] = {m_ring.data() + m_head, m_ring.data()};
  const std::size_t lengths[2] = {first, played - first};
  std::size_t i = 0;
  for (std::size_t segment = 0; segment < 2; ++segment) {
    const float* source = segments[segment];
    for (std::size_t k = 0; k < lengths[segment]; ++k) out[i++] += gain * source[k];
  }
  // Kept without the gain, because push and conceal blend it with samples that have not been
  // scaled either.
  if (played > 0) m_last_output = at(played - 1);
  const bool shortfall = m_size < count;
  drop_oldest(played);
  if (!shortfall || !m_history_valid) return;
  conceal(out.subspan(played), std::min<std::size_t>(count - played, 960), gain);
}

// `m` must be at least 1, since c[m - 1] is read below; pull_mix ensures it by calling only on a
// shortfall.
void PlayoutBuffer::conceal(std::span<float> out, std::size_t m, float gain) {
  auto& c = m_synth;
  std::fill(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(m), 0.0F);
  if (m_concealments_in_row >= 2) {
    m_buffering = true;
    m_crossfade_pending = true;
    m_buffering_waits = 0;
    m_crossfade_from = 0;
    m_last_output = 0;
    return;  // silence: nothing to add
  }
  const bool first = m_concealments_in_row == 0;
  ++m_concealments_in_row;
  const float* h = m_history.data();
  const float* templ = h + 352;
  float best = -1;
  std::size_t best_lag = 96;
  if (energy(templ, 128) >= 1e-4F) {
    // Looks for the sound's period by comparing the last 128 of 480 history samples with windows
    // 96 to 240 earlier. The furthest window starts at index 352 - 240 = 112.
    for (std::size_t lag = 96; lag <= 240; lag += 2) {
      const float s = correlation(templ, templ - lag, 128);
      if (s > best) {
        best = s;
        best_lag = lag;
      }
    }
  }
  const float pi = std::numbers::pi_v<float>;
  if (best >= 0.5F) {
    const float g = first ? 0.85F : 0.35F;
    // Repeats the last best_lag history samples under a half-cosine fade-out. With a lag of 200,
    // indices 280 to 479 are read and i = 200 begins at 280 again.
    for (std::size_t i = 0; i < m; ++i) {
      const float fade = (std::cos(pi * static_cast<float>(i) / static_cast<float>(m)) + 1) / 2;
      c[i] = h[480 - best_lag + (i % best_lag)] * g * fade;
    }
    const std::size_t k = std::min<std::size_t>(m, 32);
    for (std::size_t i = 0; i < k; ++i) {
      const float t = static_cast<float>(i + 1) / static_cast<float>(k + 1);
      c[i] = t * c[i] + (1 - t) * m_last_output;
    }
  } else {
    // Without a clear period the last value glides to zero over up to 64 samples, and the rest
    // stays at the zeros filled in above.
    const std::size_t k = std::min<std::size_t>(m, 64);
    for (std::size_t j = 0; j < k; ++j) {
      c[j] = m_last_output * (std::cos(pi * static_cast<float>(j + 1) / static_cast<float>(k + 1)) + 1) / 2;
    }
  }
  m_last_output = m_crossfade_from = c[m - 1];
  m_crossfade_pending = true;
  m_concealed += m;
  // A second fill in a row sends playback back to prebuffering.
  if (!first) {
    m_buffering = true;
    m_buffering_waits = 0;
  }
  for (std::size_t i = 0; i < m; ++i) out[i] += gain * c[i];
}

}  // namespace veska::media::voice
