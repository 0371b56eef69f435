#pragma once

/// The receive-side buffer of one 48 kHz mono audio stream, between its Opus
/// decoder and the output mix: it classifies arriving packets against the
/// expected stream position, keeps its fill near a target that follows the
/// measured jitter and the link level, removes surplus audio by
/// pitch-aligned time compression and hides shortfalls with pitch-period
/// repetition or a short fade. Single-threaded; no allocation after creation.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veska::media::voice {

using Instant = std::chrono::steady_clock::time_point;

struct PacketVerdict {
  enum class Kind : std::uint8_t { InOrder = 0, Gap = 1, Late = 2, Restart = 3 };
  Kind kind = Kind::InOrder;
  /// For Gap: the frames missing (1..6).
  std::uint8_t frames = 0;

  friend bool operator==(const PacketVerdict&, const PacketVerdict&) = default;
};

class PlayoutBuffer {
 public:
  static constexpr std::size_t k_capacity = 14400;
  static constexpr std::size_t k_max_push = 5760;
  static constexpr std::size_t k_history = 480;

  PlayoutBuffer();

  /// Classifies a packet at media `position` (48 kHz samples) arriving at `now`.
  [[nodiscard]] PacketVerdict classify_packet(std::uint64_t position, Instant now);
  /// Appends decoded samples (at most 5760; more are cut).
  void push(std::span<const float> block);
  /// Adds gain × the next `count` samples into `out[0..count)`.
  void pull_mix(std::span<float> out, std::size_t count, float gain);
  /// Moves the oldest samples, at most `out.size()`, into `out` as they are
  /// (no stretching, no concealment); returns how many.
  std::size_t take(std::span<float> out) noexcept;
  /// The owner's bookkeeping after a normal decode of `decoded` samples.
  void note_decoded(std::uint64_t position, std::uint64_t decoded);
  /// Forgets the stream position and starts buffering again.
  void restart();

  /// Written by the owner: the stream's link level, 0 (best) to 3.
  std::uint8_t level = 0;

  [[nodiscard]] std::size_t fill() const noexcept { return m_size; }
  [[nodiscard]] std::uint64_t frame_size() const noexcept { return m_frame_size; }
  [[nodiscard]] float jitter() const noexcept { return m_jitter; }
  [[nodiscard]] bool buffering() const noexcept { return m_buffering; }
  /// Test seams: the counts and the next expected position are read only by the tests.
  [[nodiscard]] std::uint64_t compressed_samples() const noexcept { return m_compressed; }
  [[nodiscard]] std::uint64_t concealed_samples() const noexcept { return m_concealed; }
  [[nodiscard]] std::uint64_t discarded_samples() const noexcept { return m_discarded; }
  [[nodiscard]] std::uint64_t late_packets() const noexcept { return m_late; }
  [[nodiscard]] std::optional<std::uint64_t> expected_position() const noexcept { return m_expected; }
  [[nodiscard]] std::size_t target() const noexcept;

 private:
  // The ring holds the steady-state maximum and one largest push on top.
  static constexpr std::size_t k_ring = k_capacity + k_max_push + 64;

  [[nodiscard]] std::size_t min_target() const noexcept;
  [[nodiscard]] std::size_t prebuffer_cap() const noexcept;
  [[nodiscard]] std::size_t max_waits() const noexcept;
  void append(float sample) noexcept;
  void append(std::span<const float> samples) noexcept;
  void copy_oldest(std::span<float> out) const noexcept;
  void overwrite_oldest(std::span<const float> samples) noexcept;
  [[nodiscard]] float at(std::size_t index) const noexcept { return m_ring[(m_head + index) % k_ring]; }
  float& at(std::size_t index) noexcept { return m_ring[(m_head + index) % k_ring]; }
  void drop_oldest(std::size_t count) noexcept;
  void compress();
  void conceal(std::span<float> out, std::size_t count, float gain);

  std::optional<std::uint64_t> m_expected;
  std::vector<float> m_ring;
  std::size_t m_head = 0;
  std::size_t m_size = 0;
  std::optional<std::pair<Instant, std::uint64_t>> m_last_arrival;
  std::uint64_t m_frame_size = 960;
  std::array<float, k_history> m_history{};
  std::uint64_t m_compressed = 0;
  std::uint64_t m_concealed = 0;
  std::uint64_t m_discarded = 0;
  std::uint64_t m_late = 0;
  float m_jitter = 0;
  float m_crossfade_from = 0;
  float m_last_output = 0;
  bool m_history_valid = false;
  bool m_buffering = true;
  bool m_crossfade_pending = false;
  std::uint8_t m_concealments_in_row = 0;
  std::uint8_t m_buffering_waits = 0;
  std::uint8_t m_compress_cooldown = 0;
  std::array<float, 576> m_scratch{};
  std::array<float, 960> m_synth{};
};

}  // namespace veska::media::voice
