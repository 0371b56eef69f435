#pragma once

/// Link grading: estimators turn the media stack's statistics into a
/// candidate level (0 good .. 3 bad) with fixed thresholds, and a tracker
/// publishes it with hold times, so the level rises only after a problem
/// persists and falls back slowly, step by step. `adapt_voice_encoder` sets
/// the outgoing voice's Opus settings by the level.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

struct OpusEncoder;

namespace veska::media::voice {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

struct QualityTimings {
  Duration hold_0_to_1;
  Duration hold_1_to_2;
  Duration hold_2_to_3;
  Duration hold_jump;
  Duration recover_base;
  Duration recover_max;
  Duration flap_window;

  /// The call's set (A) and the room's slower set (B).
  [[nodiscard]] static QualityTimings set_a();
  [[nodiscard]] static QualityTimings set_b();
};

class LinkQualityTracker {
 public:
  explicit LinkQualityTracker(QualityTimings timings) : m_timings(timings) {}

  /// Takes a candidate level and returns the published one.
  std::uint8_t update(std::uint8_t candidate, Instant now);
  void reset();
  [[nodiscard]] std::uint8_t level() const noexcept { return m_level; }
  [[nodiscard]] std::uint32_t backoff() const noexcept { return m_backoff; }

 private:
  QualityTimings m_timings;
  std::optional<Instant> m_worse_since;
  std::optional<Instant> m_better_since;
  std::optional<Instant> m_last_improved;
  std::uint32_t m_backoff = 0;
  std::uint8_t m_level = 0;
};

/// Incoming audio: loss and jitter, with the local playout jitter.
class JitterLossEstimator {
 public:
  explicit JitterLossEstimator(QualityTimings timings) : m_tracker(timings) {}
  std::uint8_t update(std::optional<double> loss_fraction, std::optional<double> jitter_units,
                      double playout_jitter_ms, std::uint64_t packets_received, Instant now);
  LinkQualityTracker& tracker() { return m_tracker; }
  [[nodiscard]] const LinkQualityTracker& tracker() const { return m_tracker; }

 private:
  LinkQualityTracker m_tracker;
  std::optional<std::uint64_t> m_packets;
  double m_loss = 0;
  double m_jitter = 0;
  bool m_primed = false;
};

/// Outgoing audio: loss, round-trip time and jitter from the peer's reports.
class RttJitterLossEstimator {
 public:
  explicit RttJitterLossEstimator(QualityTimings timings) : m_tracker(timings) {}
  std::uint8_t update(std::optional<double> loss_fraction, std::optional<Duration> rtt,
                      std::optional<double> jitter_units, Instant now);
  LinkQualityTracker& tracker() { return m_tracker; }
  [[nodiscard]] const LinkQualityTracker& tracker() const { return m_tracker; }
  [[nodiscard]] std::uint8_t level() const noexcept { return m_tracker.level(); }

 private:
  LinkQualityTracker m_tracker;
  double m_loss = 0;
  double m_rtt = 0;
  double m_jitter = 0;
  bool m_primed = false;
};

/// Outgoing video: loss, round-trip time and the retransmission and
/// key-frame requests it draws.
class VideoFeedbackEstimator {
 public:
  explicit VideoFeedbackEstimator(QualityTimings timings) : m_tracker(timings) {}
  std::uint8_t update(std::optional<double> loss_fraction, std::optional<Duration> rtt, std::uint64_t packets_sent,
                      std::uint64_t nacks, std::uint64_t plis, Instant now);
  LinkQualityTracker& tracker() { return m_tracker; }
  [[nodiscard]] const LinkQualityTracker& tracker() const { return m_tracker; }
  /// Written by the owner: the candidate is never below it.
  std::uint8_t floor_level = 0;

 private:
  LinkQualityTracker m_tracker;
  std::optional<std::uint64_t> m_packets;
  std::optional<std::uint64_t> m_nacks;
  std::optional<std::uint64_t> m_plis;
  double m_loss = 0;
  double m_rtt = 0;
  bool m_primed = false;
};

/// Incoming video: loss, requests, and the level the peer reports.
class LossFeedbackEstimator {
 public:
  explicit LossFeedbackEstimator(QualityTimings timings) : m_tracker(timings) {}
  std::uint8_t update(std::optional<double> loss_fraction, std::uint64_t packets, std::uint64_t requests, Instant now);
  LinkQualityTracker& tracker() { return m_tracker; }
  [[nodiscard]] const LinkQualityTracker& tracker() const { return m_tracker; }
  /// Written by the owner with the instant of the peer's report.
  void set_peer_level(std::uint8_t level, Instant reported) {
    m_peer_level = level;
    m_peer_reported = reported;
  }
  [[nodiscard]] std::uint8_t peer_level() const noexcept { return m_peer_level; }

 private:
  LinkQualityTracker m_tracker;
  std::optional<std::uint64_t> m_packets;
  std::optional<std::uint64_t> m_requests;
  std::uint8_t m_peer_level = 0;
  std::optional<Instant> m_peer_reported;
  double m_loss = 0;
  bool m_primed = false;
};

/// The voice encoder's adaptation state, kept beside the outgoing voice's
/// estimator.
struct VoiceSendAdaptation {
  std::uint32_t received_ok = 0;
  std::uint32_t received_lost = 0;
  std::uint32_t silent_frames = 0;
  std::uint8_t peer_level = 0;
  // The settings last applied to the encoder.
  std::int32_t packet_loss_percent = 10;
  std::int32_t bitrate = 32000;
  std::int32_t signal = -1000;
  std::int32_t max_bandwidth = 1105;
  bool dtx = false;

  void count_received() { received_ok = received_ok == UINT32_MAX ? UINT32_MAX : received_ok + 1; }
  void count_lost(std::uint32_t frames) {
    received_lost = UINT32_MAX - received_lost < frames ? UINT32_MAX : received_lost + frames;
  }
};

/// Applies the settings for the estimator's level and the frame about to be
/// encoded (960 samples) to `encoder`, each only when it changed.
void adapt_voice_encoder(VoiceSendAdaptation& state, const RttJitterLossEstimator& estimator, OpusEncoder* encoder,
                         std::span<const float> frame);

}  // namespace veska::media::voice
