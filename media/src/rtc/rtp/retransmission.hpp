#pragma once

// Retransmission for video: RTCP feedback (generic NACK, RFC 4585 RTPFB
// format 1, and picture loss indication, PSFB format 1), the sender's
// history of recent packets, RTX payloads (RFC 4588: the original sequence
// number, then the original payload) and the receiver's record of missing
// packets, asked for once they have been missing for the NACK wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace veska::media::rtc::rtp {

inline constexpr std::uint8_t k_rtpfb = 205;
inline constexpr std::uint8_t k_psfb = 206;
/// Lost sequence numbers read from one NACK at most (its FCI entries cover
/// 17 each).
inline constexpr std::size_t k_max_nack_entries = 64;

struct Nack {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::vector<std::uint16_t> lost;
};

struct PictureLoss {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
};

/// Lost numbers are packed into as few entries as their order allows (at
/// most 64 entries; the rest are left for the next NACK).
[[nodiscard]] std::vector<std::uint8_t> build_nack(const Nack& nack);
[[nodiscard]] std::vector<std::uint8_t> build_picture_loss(const PictureLoss& pli);
/// One RTCP packet (not a compound): nothing unless it is exactly what it
/// says, with its length within the bytes.
[[nodiscard]] std::optional<Nack> parse_nack(std::span<const std::uint8_t> packet);
[[nodiscard]] std::optional<PictureLoss> parse_picture_loss(std::span<const std::uint8_t> packet);

[[nodiscard]] std::vector<std::uint8_t> build_rtx_payload(std::uint16_t original_sequence,
                                                          std::span<const std::uint8_t> payload);
struct RtxPayload {
  std::uint16_t original_sequence = 0;
  std::span<const std::uint8_t> payload;
};
[[nodiscard]] std::optional<RtxPayload> parse_rtx_payload(std::span<const std::uint8_t> payload);

/// The last `capacity` packets sent on one stream, by sequence number.
class SendHistory {
 public:
  struct Packet {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::vector<std::uint8_t> payload;
    /// How often it went out again, and when last: a peer asking for the
    /// same packets over and over gets each only a few times.
    int resends = 0;
    std::chrono::steady_clock::time_point last_resend{};
  };

  explicit SendHistory(std::size_t capacity = 2048) : m_slots(capacity == 0 ? 1 : capacity) {}
  void store(std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
             std::uint8_t payload_type = 0);
  /// The packet, while it is still among the last `capacity` sent.
  [[nodiscard]] const Packet* find(std::uint16_t sequence) const;
  [[nodiscard]] Packet* find(std::uint16_t sequence);

 private:
  std::vector<std::optional<Packet>> m_slots;
};

/// The receive side: which sequence numbers are missing, and which of them
/// to ask for now.
class NackTracker {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds k_wait{60};
  /// A number is asked for at most this often, then given up.
  static constexpr int k_attempts = 3;
  /// More missing than this at once (or a jump this far) is not repaired
  /// packet by packet: the tracker starts over and says so.
  static constexpr std::size_t k_max_missing = 512;

  explicit NackTracker(std::chrono::milliseconds wait = k_wait) : m_wait(wait) {}

  /// Returns false when the gap was too large to track (the receiver should
  /// ask for a keyframe instead).
  bool on_packet(std::uint16_t sequence, Instant now);
  /// The numbers due for a NACK at `now`, oldest first.
  [[nodiscard]] std::vector<std::uint16_t> due(Instant now);
  [[nodiscard]] std::size_t missing() const noexcept { return m_missing.size(); }
  /// When `due` has something next; nothing while nothing is missing.
  [[nodiscard]] std::optional<Instant> next_due() const;
  [[nodiscard]] std::chrono::milliseconds wait() const noexcept { return m_wait; }

 private:
  struct Missing {
    std::uint16_t sequence = 0;
    Instant since;
    Instant next;
    int attempts = 0;
  };
  std::chrono::milliseconds m_wait;
  std::optional<std::uint16_t> m_highest;
  std::deque<Missing> m_missing;
};

}  // namespace veska::media::rtc::rtp
