#pragma once

// One SCTP association carried inside a session's DTLS, on usrsctp's
// callback-driven transport: the packets it wants sent come out of
// `pop_outgoing`, and the packets DTLS decrypted go in through
// `handle_packet`. Data channels on it are opened with our own DCEP
// (ordered and reliable only), and only the one label the session expects is
// accepted from the peer.
//
// usrsctp is process-wide. Every call into it holds the one facility mutex,
// and its timers run from one base that follows the largest instant any
// association has been given; an association itself takes no other lock and
// is driven by one thread at a time, like the stack that owns it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace veska::media::rtc::sctp {

using Instant = std::chrono::steady_clock::time_point;

struct ChannelOpened {
  std::uint16_t stream = 0;
  std::string label;
  /// Opened by the peer (and acknowledged by us) rather than by us.
  bool remote = false;
};

struct ChannelMessage {
  std::uint16_t stream = 0;
  bool binary = true;
  std::vector<std::uint8_t> data;
};

struct ChannelClosed {
  std::uint16_t stream = 0;
};

struct AssociationUp {};
struct AssociationDown {
  std::string reason;
};

using ChannelEvent = std::variant<AssociationUp, AssociationDown, ChannelOpened, ChannelMessage, ChannelClosed>;

struct AssociationOptions {
  /// The DTLS client uses even stream ids for the channels it opens, the
  /// server odd ones.
  bool dtls_client = true;
  /// The only label a peer may open a channel with; other opens are refused
  /// by resetting their stream.
  std::string accepted_label;
  /// Further labels a peer may open (a voice room's second channel).
  std::vector<std::string> extra_labels;
};

/// Counters of what the association refused or dropped, for tests and logs.
struct AssociationCounters {
  std::uint64_t refused_opens = 0;
  std::uint64_t dropped_control = 0;
  std::uint64_t dropped_messages = 0;
  std::uint64_t dropped_packets = 0;
};

class Association {
 public:
  static constexpr std::size_t k_max_packet = 65536 + 1024;
  /// Packets waiting for DTLS and events waiting for the owner.
  static constexpr std::size_t k_max_outgoing = 4096;
  static constexpr std::size_t k_max_events = 4096;
  /// Messages waiting for room in usrsctp's send buffer.
  static constexpr std::size_t k_max_pending = 1024;
  static constexpr std::size_t k_max_channels = 64;
  static constexpr std::chrono::milliseconds k_tick{10};

  [[nodiscard]] static std::expected<std::unique_ptr<Association>, std::string> create(AssociationOptions options,
                                                                                       Instant now);
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  /// Starts the handshake: both sides connect at once, as over DTLS neither
  /// listens.
  [[nodiscard]] std::expected<void, std::string> start(Instant now);
  /// Opens an ordered, reliable channel; its open request goes out once the
  /// association is up. Returns its stream id.
  [[nodiscard]] std::expected<std::uint16_t, std::string> open_channel(std::string label, Instant now);
  /// Sends one message (at most 65,536 bytes) on an open channel.
  [[nodiscard]] std::expected<void, std::string> send(std::uint16_t stream, bool binary,
                                                      std::span<const std::uint8_t> data, Instant now);

  /// Sends bytes under any payload identifier on any stream, bypassing the
  /// channel bookkeeping: what a peer speaking DCEP by hand (or a hostile
  /// one) would send. Needs the association up.
  [[nodiscard]] std::expected<void, std::string> send_raw(std::uint16_t stream, std::uint32_t payload_id,
                                                          std::span<const std::uint8_t> data, Instant now);

  /// One SCTP packet out of DTLS.
  void handle_packet(std::span<const std::uint8_t> packet, Instant now);
  void handle_timeout(Instant now);
  [[nodiscard]] Instant next_timeout() const noexcept { return m_next_timeout; }

  [[nodiscard]] std::optional<std::vector<std::uint8_t>> pop_outgoing();
  [[nodiscard]] std::optional<ChannelEvent> pop_event();

  [[nodiscard]] bool is_up() const noexcept;
  [[nodiscard]] bool is_channel_open(std::uint16_t stream) const noexcept;
  /// Open, with the association up and room for one more message.
  [[nodiscard]] bool can_send(std::uint16_t stream) const noexcept;
  [[nodiscard]] AssociationCounters counters() const noexcept;

  struct Core;

 private:
  explicit Association(std::unique_ptr<Core> core);
  void after_input(Instant now);

  std::unique_ptr<Core> m_core;
  Instant m_next_timeout{};
};

}  // namespace veska::media::rtc::sctp
