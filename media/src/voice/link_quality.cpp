/*
 * Rates connection quality from 0, the best, to 3, the worst, and fits the Opus encoder to it. The
 * estimators smooth their measurements, some of them taken from the increase of cumulative
 * counters, map them to a candidate level by thresholds and pass it to a tracker, which moves one
 * step at a time after a hold. adapt_voice_encoder takes an estimator's level, raises it if local
 * receive counts look worse, and sends changed settings to libopus. All of this keeps state
 * between calls, so each link needs its own objects.
 */
#include "veska/media/voice/link_quality.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

namespace veska::media::voice {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Duration elapsed(Instant since, Instant now) { return now > since ? now - since : Duration::zero(); }

// Smoothing once primed; the sample itself before.
void smooth(double& value, double sample, bool primed) { value = primed ? 0.65 * value + 0.35 * sample : sample; }

std::optional<double> loss_percent(std::optional<double> fraction) {
  // A NaN would pass through clamp and stay in the smoothed value for good, so it is dropped here.
  if (!fraction || !std::isfinite(*fraction)) return std::nullopt;
  return std::clamp(*fraction, 0.0, 1.0) * 100.0;
}

// 48 units make a millisecond: 2880 gives 60.
double jitter_ms(double units) { return std::min(units / 48.0, 1000.0); }

std::optional<double> jitter_ms(std::optional<double> units) {
  if (!units || !std::isfinite(*units)) return std::nullopt;
  return jitter_ms(*units);
}

std::optional<double> rtt_ms(std::optional<Duration> rtt) {
  if (!rtt) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*rtt).count();
}

// The increase of a cumulative counter since the stored value.
std::uint64_t increase(std::optional<std::uint64_t>& stored, std::uint64_t value, bool full_when_unknown) {
  std::uint64_t delta = 0;
  if (stored && value >= *stored) {
    delta = value - *stored;
  } else {
    // A first reading of 40, or a counter that fell back from 1000 to 40, counts as 40 with the
    // flag and as 0 without it.
    delta = full_when_unknown ? value : 0;
  }
  stored = value;
  return delta;
}

}  // namespace

QualityTimings QualityTimings::set_a() {
  return {seconds(2), milliseconds(2500), seconds(3), milliseconds(1500), seconds(8), seconds(24), seconds(15)};
}

QualityTimings QualityTimings::set_b() {
  return {seconds(3), milliseconds(3500), seconds(4), seconds(2), seconds(12), seconds(30), seconds(20)};
}

// Moves the level by at most one per call, and only once the candidate has stayed on the same side
// of it for the whole hold; a candidate equal to the level clears both timers. From 0 with a
// steady candidate of 3, the first two steps each wait hold_jump and the last waits hold_2_to_3.
std::uint8_t LinkQualityTracker::update(std::uint8_t candidate, Instant now) {
  candidate = std::min<std::uint8_t>(candidate, 3);
  if (candidate == m_level) {
    m_worse_since.reset();
    m_better_since.reset();
    return m_level;
  }
  if (candidate > m_level) {
    m_better_since.reset();
    if (!m_worse_since) m_worse_since = now;
    const Duration hold = candidate - m_level >= 2 ? m_timings.hold_jump
                          : m_level == 0           ? m_timings.hold_0_to_1
                          : m_level == 1           ? m_timings.hold_1_to_2
                                                   : m_timings.hold_2_to_3;
    if (elapsed(*m_worse_since, now) < hold) return m_level;
    // Getting worse soon after an improvement counts as flapping and lengthens later recovery
    // holds, up to four times the base. With a base of 8 s and a cap of 24 s they run 8, 16, 24.
    if (m_last_improved && elapsed(*m_last_improved, now) <= m_timings.flap_window) {
      m_backoff = std::min<std::uint32_t>(m_backoff + 1, 2);
    }
    ++m_level;
    if (candidate > m_level) {
      m_worse_since = now;
    } else {
      m_worse_since.reset();
    }
    return m_level;
  }
  m_worse_since.reset();
  if (!m_better_since) m_better_since = now;
  const Duration hold = std::min(m_timings.recover_base * (1 << m_backoff), m_timings.recover_max);
  if (elapsed(*m_better_since, now) < hold) return m_level;
  --m_level;
  m_last_improved = now;
  if (m_level == 0) {
    // A full recovery clears the backoff, but m_last_improved stays, so a quick relapse starts
    // raising it again.
    m_backoff = 0;
    m_better_since.reset();
  } else {
    m_better_since = now;
  }
  return m_level;
}

void LinkQualityTracker::reset() {
  m_worse_since.reset();
  m_better_since.reset();
  m_last_improved.reset();
  m_backoff = 0;
  m_level = 0;
}

std::uint8_t JitterLossEstimator::update(std::optional<double> loss_fraction, std::optional<double> jitter_units,
                                         double playout_jitter_ms, std::uint64_t packets_received, Instant now) {
  const std::uint64_t n = increase(m_packets, packets_received, true);
  // Too few packets say little, so neither the averages nor the tracker is touched. The stored
  // count has already moved on, so these packets do not add to the next call's increase.
  if (n < 10) return m_tracker.level();
  if (const auto loss = loss_percent(loss_fraction)) smooth(m_loss, *loss, m_primed);
  double sample = jitter_ms(jitter_units).value_or(0.0);
  if (std::isfinite(playout_jitter_ms)) sample = std::max(sample, std::clamp(playout_jitter_ms, 0.0, 1000.0));
  smooth(m_jitter, sample, m_primed);
  m_primed = true;
  // One bad measure is enough. Starting from 0, loss samples of 10 percent smooth to 3.5, 5.8 and
  // 7.3, so the candidate is 1 twice and then 2.
  const std::uint8_t candidate = m_loss >= 16 || m_jitter >= 110 ? 3
                                 : m_loss >= 7 || m_jitter >= 60 ? 2
                                 : m_loss >= 3 || m_jitter >= 35 ? 1
                                                                 : 0;
  return m_tracker.update(candidate, now);
}

std::uint8_t RttJitterLossEstimator::update(std::optional<double> loss_fraction, std::optional<Duration> rtt,
                                            std::optional<double> jitter_units, Instant now) {
  const auto loss = loss_percent(loss_fraction);
  const auto round_trip = rtt_ms(rtt);
  const auto jitter = jitter_ms(jitter_units);
  // Whether an estimator is primed is decided at the start of the call.
  const bool primed = m_primed;
  if (loss) smooth(m_loss, *loss, primed);
  if (round_trip) smooth(m_rtt, *round_trip, primed);
  if (jitter) smooth(m_jitter, *jitter, primed);
  if (loss || round_trip || jitter) {
    m_primed = true;
  } else if (!primed) {
    // Nothing has been measured yet. Once primed, a call without values judges the old averages
    // again, so running holds can still expire.
    return m_tracker.level();
  }
  const std::uint8_t candidate = m_loss >= 16 || m_rtt >= 550 || m_jitter >= 100 ? 3
                                 : m_loss >= 7 || m_rtt >= 350 || m_jitter >= 60 ? 2
                                 : m_loss >= 3 || m_rtt >= 220 || m_jitter >= 35 ? 1
                                                                                 : 0;
  return m_tracker.update(candidate, now);
}

std::uint8_t VideoFeedbackEstimator::update(std::optional<double> loss_fraction, std::optional<Duration> rtt,
                                            std::uint64_t packets_sent, std::uint64_t nacks, std::uint64_t plis,
                                            Instant now) {
  const std::uint64_t packets = increase(m_packets, packets_sent, true);
  // NACKs and PLIs counted before the first call may be old and are taken as none, unlike the
  // packet total.
  const std::uint64_t nack_increase = increase(m_nacks, nacks, false);
  const std::uint64_t pli_increase = increase(m_plis, plis, false);
  const auto loss = loss_percent(loss_fraction);
  const auto round_trip = rtt_ms(rtt);
  const bool primed = m_primed;
  if (loss) smooth(m_loss, *loss, primed);
  if (round_trip) smooth(m_rtt, *round_trip, primed);
  if (loss || round_trip) m_primed = true;
  double rate = 0;
  // NACKs per hundred packets: 12 over 100 packets give 12 and a candidate of 2. Below ten packets
  // the ratio would jump about, so it stays 0.
  if (packets >= 10) rate = std::min(100.0 * static_cast<double>(nack_increase) / static_cast<double>(packets), 100.0);
  std::uint8_t candidate = 0;
  // With hardly any traffic and no report so far even PLIs are ignored; floor_level still applies
  // below.
  if (packets < 10 && !m_primed) {
    candidate = 0;
  } else if (rate >= 25 || m_loss >= 15 || pli_increase > 2 || m_rtt >= 650) {
    candidate = 3;
  } else if (rate >= 12 || m_loss >= 7 || pli_increase == 2 || m_rtt >= 400) {
    candidate = 2;
  } else if (m_loss >= 3 || rate >= 5 || pli_increase == 1 || m_rtt >= 250) {
    candidate = 1;
  }
  candidate = std::max(candidate, std::min<std::uint8_t>(floor_level, 3));
  return m_tracker.update(candidate, now);
}

std::uint8_t LossFeedbackEstimator::update(std::optional<double> loss_fraction, std::uint64_t packets,
                                           std::uint64_t requests, Instant now) {
  const std::uint64_t packet_increase = increase(m_packets, packets, true);
  const std::uint64_t request_increase = increase(m_requests, requests, false);
  // A peer's report counts for six seconds, so one that stops reporting cannot hold the level up.
  if (m_peer_reported && elapsed(*m_peer_reported, now) > std::chrono::seconds(6)) {
    m_peer_level = 0;
    m_peer_reported.reset();
  }
  if (const auto loss = loss_percent(loss_fraction); loss && packet_increase >= 5) {
    smooth(m_loss, *loss, m_primed);
    m_primed = true;
  }
  const std::uint8_t candidate = m_loss >= 15 || m_peer_level >= 3 || request_increase > 2 ? 3
                                 : m_loss >= 7 || m_peer_level == 2 || request_increase == 2 ? 2
                                 : m_loss >= 3 || request_increase == 1                      ? 1
                                                                                             : 0;
  return m_tracker.update(candidate, now);
}

// Picks the encoder settings for the current level and silence. The state remembers what this
// encoder has accepted, so the two must stay paired: with a different encoder, settings that look
// unchanged would not be sent.
void adapt_voice_encoder(VoiceSendAdaptation& state, const RttJitterLossEstimator& estimator, OpusEncoder* encoder,
                         std::span<const float> frame) {
  // Sixteen float partial sums that the compiler keeps in vector registers:
  // one running double sum costs a microsecond per frame, a tenth of what
  // the rest of a voice send around the encoder costs.
  float partial[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= frame.size(); i += 16) {
    for (std::size_t j = 0; j < 16; ++j) partial[j] += frame[i + j] * frame[i + j];
  }
  double power = 0;
  for (; i < frame.size(); ++i) power += static_cast<double>(frame[i]) * frame[i];
  for (const float p : partial) power += p;
  power = frame.empty() ? 0 : power / static_cast<double>(frame.size());
  // This is a mean square, so the limit corresponds to an RMS of 0.0015.
  if (power < 2.25e-6) {
    // Stops at the maximum, since wrapping round to 0 would end the silence.
    if (state.silent_frames != UINT32_MAX) ++state.silent_frames;
  } else {
    state.silent_frames = 0;
  }
  const bool long_silence = state.silent_frames >= 75;

  std::uint8_t level = estimator.level();
  const std::uint64_t total = std::uint64_t{state.received_ok} + state.received_lost;
  if (total > 49) {
    const double loss = 100.0 * state.received_lost / static_cast<double>(total);
    // Halving lets old packets fade. With 47 received and 3 lost the loss is 6 percent, local
    // level 1, and 23 and 1 remain.
    state.received_ok /= 2;
    state.received_lost /= 2;
    const std::uint8_t local = loss < 3 ? 0 : loss < 7 ? 1 : loss < 16 ? 2 : 3;
    level = std::max(level, local);
  }

  // The floor matters at levels 0 and 1 only; the 25 and 40 of the higher levels exceed it anyway.
  std::int32_t floor = 0;
  std::int32_t base = 36000;
  if (state.peer_level == 2) {
    floor = 15;
    base = 40000;
  } else if (state.peer_level >= 3) {
    floor = 22;
    base = 40000;
  }

  struct Settings {
    std::int32_t loss;
    std::int32_t bandwidth;
    std::int32_t signal;
    std::int32_t bitrate;
    bool dtx;
  };
  Settings wanted{};
  // Worse levels give up bandwidth and bit rate for robustness, as a higher expected loss makes
  // libopus code more defensively. With a peer level of 2, level 0 gets a loss of 15 instead of 2
  // and a bit rate of 40000 instead of 36000.
  switch (level) {
    case 0: wanted = {floor >= 3 ? floor : 2, OPUS_BANDWIDTH_FULLBAND, OPUS_AUTO, base, false}; break;
    case 1: wanted = {floor >= 13 ? floor : 12, OPUS_BANDWIDTH_FULLBAND, OPUS_SIGNAL_VOICE, 32000, false}; break;
    case 2: wanted = {25, OPUS_BANDWIDTH_WIDEBAND, OPUS_SIGNAL_VOICE, 22000, false}; break;
    default: wanted = {40, OPUS_BANDWIDTH_NARROWBAND, OPUS_SIGNAL_VOICE, 10000, true}; break;
  }
  // Lowers levels 0 and 1 only; the others are already below 24000.
  if (long_silence) wanted.bitrate = std::min(wanted.bitrate, 24000);

  // Each setting is applied only when it changed, and remembered only when
  // libopus took it, so a refused one is tried again on the next frame.
  if (wanted.dtx != state.dtx && opus_encoder_ctl(encoder, OPUS_SET_DTX(wanted.dtx ? 1 : 0)) == OPUS_OK) {
    state.dtx = wanted.dtx;
  }
  if (wanted.loss != state.packet_loss_percent &&
      opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(wanted.loss)) == OPUS_OK) {
    state.packet_loss_percent = wanted.loss;
  }
  if (wanted.bandwidth != state.max_bandwidth &&
      opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(wanted.bandwidth)) == OPUS_OK) {
    state.max_bandwidth = wanted.bandwidth;
  }
  if (wanted.signal != state.signal && opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(wanted.signal)) == OPUS_OK) {
    state.signal = wanted.signal;
  }
  if (wanted.bitrate != state.bitrate && opus_encoder_ctl(encoder, OPUS_SET_BITRATE(wanted.bitrate)) == OPUS_OK) {
    state.bitrate = wanted.bitrate;
  }
}

}  // namespace veska::media::voice
