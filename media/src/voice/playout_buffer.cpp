#include "veska/media/voice/playout_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veska::media::voice {
namespace {

constexpr std::uint64_t k_frame = 960;
constexpr std::uint64_t k_late_window = 11520;    // 240 ms
constexpr std::uint64_t k_jitter_span = 19200;    // 400 ms
constexpr std::uint64_t k_max_unconcealed = 24000;  // 500 ms
constexpr std::size_t k_compress_floor = 13439;
constexpr std::size_t k_window = 192;

// Normalised correlation of two windows of equal length.
float correlation(const float* a, const float* b, std::size_t length) {
  float ab = 0;
  float aa = 0;
  float bb = 0;
  for (std::size_t k = 0; k < length; ++k) {
    ab += a[k] * b[k];
    aa += a[k] * a[k];
    bb += b[k] * b[k];
  }
  return ab / std::sqrt((1e-7F + bb) * (1e-7F + aa));
}

float energy(const float* a, std::size_t length) {
  float sum = 0;
  for (std::size_t k = 0; k < length; ++k) sum += a[k] * a[k];
  return sum;
}

}  // namespace

PlayoutBuffer::PlayoutBuffer() : m_ring(k_ring, 0.0F) {}

std::size_t PlayoutBuffer::min_target() const noexcept {
  if (m_frame_size <= k_frame) return 1920;
  return static_cast<std::size_t>(std::min<std::uint64_t>(m_frame_size, 2880) * 2 + 960);
}

std::size_t PlayoutBuffer::target() const noexcept {
  static constexpr std::size_t k_level_cap[4] = {5760, 5760, 8640, 10560};
  const std::size_t cap = k_level_cap[std::min<std::uint8_t>(level, 3)];
  const double scaled = std::ceil(static_cast<double>(m_jitter) * 2.5);
  const std::size_t jitter = scaled > 0 ? static_cast<std::size_t>(std::min(scaled, 1e9)) : 0;
  const std::size_t jitter_target = (jitter + 960 + 959) / 960 * 960;
  const std::size_t low = min_target();
  return std::clamp(jitter_target, low, std::max(cap, low));
}

std::size_t PlayoutBuffer::prebuffer_cap() const noexcept {
  if (m_frame_size > k_frame) return min_target();
  return level < 2 ? 2880 : 3840;
}

std::size_t PlayoutBuffer::max_waits() const noexcept {
  return m_frame_size <= k_frame ? 2 : prebuffer_cap() / 960;
}

void PlayoutBuffer::append(float sample) noexcept {
  m_ring[(m_head + m_size) % k_ring] = sample;
  ++m_size;
}

void PlayoutBuffer::drop_oldest(std::size_t count) noexcept {
  count = std::min(count, m_size);
  m_head = (m_head + count) % k_ring;
  m_size -= count;
}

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
      const double d = std::abs(elapsed * 48000.0 - static_cast<double>(position - p0));
      m_jitter += (static_cast<float>(d) - m_jitter) / 16.0F;
    }
  }
  m_last_arrival = std::pair{now, position};
  if (!m_expected || position == *m_expected) return {Kind::InOrder, 0};
  const std::uint64_t gap = position - *m_expected;
  if (gap <= 2880 && gap % k_frame == 0) return {Kind::Gap, static_cast<std::uint8_t>(gap / k_frame)};
  if (gap % k_frame == 0 && gap <= (level >= 2 ? 5760U : 4800U)) {
    return {Kind::Gap, static_cast<std::uint8_t>(m_frame_size <= k_frame ? 1 : gap / k_frame)};
  }
  if (gap <= k_max_unconcealed) return {Kind::InOrder, 0};
  restart();
  return {Kind::Restart, 0};
}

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
      const float w = 0.5F - 0.5F * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) /
                                             static_cast<float>(n + 1));
      append(block[i - 1] * w + m_crossfade_from * (1 - w));
    }
    first = n;
  }
  for (std::size_t i = first; i < block.size(); ++i) append(block[i]);
  if (block.size() >= k_history) {
    std::copy(block.end() - k_history, block.end(), m_history.begin());
    m_history_valid = true;
  }
  const std::size_t fill = m_size;
  if (fill <= target() + 2880) return;
  if (fill <= k_compress_floor && m_compress_cooldown != 0) return;
  compress();
}

void PlayoutBuffer::compress() {
  auto& x = m_scratch;
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = at(k);
  const bool forced = m_size > k_compress_floor;
  std::size_t shift = k_window;
  if (energy(x.data(), k_window) >= 1e-4F) {
    const auto score = [&](std::size_t lag) { return correlation(x.data(), x.data() + lag, k_window); };
    float best = -1;
    std::size_t best_lag = 96;
    for (std::size_t lag = 96; lag <= 384; lag += 2) {
      const float s = score(lag);
      if (s > best) {
        best = s;
        best_lag = lag;
      }
    }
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
    if (!forced && best < 0.65F) return;
    shift = best_lag;
  }
  std::array<float, k_window> y{};
  for (std::size_t k = 0; k < k_window; ++k) {
    const float w = static_cast<float>(k + 1) / 193.0F;
    y[k] = x[k] * (1 - w) + x[shift + k] * w;
  }
  drop_oldest(shift);
  for (std::size_t k = 0; k < k_window; ++k) at(k) = y[k];
  m_compressed += shift;
  m_compress_cooldown = 2;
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
    if (m_size < std::min(target(), prebuffer_cap()) && m_buffering_waits < max_waits()) {
      ++m_buffering_waits;
      m_last_output = 0;
      return;
    }
    m_buffering = false;
    m_buffering_waits = 0;
  }
  const std::size_t played = std::min(m_size, count);
  for (std::size_t i = 0; i < played; ++i) {
    const float s = at(i);
    out[i] += gain * s;
    m_last_output = s;
  }
  const bool shortfall = m_size < count;
  drop_oldest(played);
  if (!shortfall || !m_history_valid) return;
  conceal(out.subspan(played), std::min<std::size_t>(count - played, 960), gain);
}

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
    const std::size_t k = std::min<std::size_t>(m, 64);
    for (std::size_t j = 0; j < k; ++j) {
      c[j] = m_last_output * (std::cos(pi * static_cast<float>(j + 1) / static_cast<float>(k + 1)) + 1) / 2;
    }
  }
  m_last_output = m_crossfade_from = c[m - 1];
  m_crossfade_pending = true;
  m_concealed += m;
  if (!first) {
    m_buffering = true;
    m_buffering_waits = 0;
  }
  for (std::size_t i = 0; i < m; ++i) out[i] += gain * c[i];
}

}  // namespace veska::media::voice
