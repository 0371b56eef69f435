#pragma once

/// The real-time media stack of one session, without I/O: datagrams and the
/// time go in; datagrams to transmit, the next timeout and events come out of
/// `poll`. ICE (both roles, consent), DTLS 1.2 (its own certificate per
/// session), SRTP and RTP/RTCP over one bundled transport.
///
/// Every operation takes the stack exclusively; it owns no thread.
///
/// Timing: the stack's own timers (ICE, reordering, reports) run on the
/// instants it is given. OpenSSL runs DTLS retransmissions on the real clock,
/// so while a handshake is in flight the next timeout reported is no later
/// than the real time OpenSSL waits for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/candidate.hpp"

namespace veska::media::rtc {

using Instant = std::chrono::steady_clock::time_point;

enum class MediaKind : std::uint8_t { Audio, Video };
enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly, Inactive };
/// The DTLS role this side takes when it answers an offer that lets it choose.
enum class AnswerSetup : std::uint8_t { Active, Passive };

/// A media description's id ("a=mid"), at most 16 bytes.
struct MediaId {
  std::string value;
  friend bool operator==(const MediaId&, const MediaId&) = default;
};

struct CodecSpec {
  MediaKind kind = MediaKind::Audio;
  std::string name;  // "opus"
  std::uint8_t payload_type = 0;
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 1;
  std::string fmtp;
  /// RTCP feedback the codec takes ("nack", "nack pli").
  std::vector<std::string> feedback;
};

/// Opus on payload type 111, 48 kHz stereo signalling, "minptime=10;useinbandfec=1";
/// H.264 on 102 ("profile-level-id=42e02a;packetization-mode=1", NACK and PLI)
/// with its retransmissions on 103 ("apt=102").
[[nodiscard]] std::vector<CodecSpec> default_codecs();

struct Config {
  std::vector<CodecSpec> codecs = default_codecs();
  /// Statistics events at this interval; none: no statistics events.
  std::optional<std::chrono::milliseconds> stats_interval;
  /// Received packets held back at most to put reordered ones in order.
  std::size_t audio_reorder_depth = 15;
  /// Deep enough for a key frame's packets to wait behind one being resent.
  std::size_t video_reorder_depth = 512;
  /// How long a packet after a gap waits for the missing ones (video that
  /// asks for them by NACK: see `nack_wait`).
  std::chrono::milliseconds reorder_hold{1000};
  /// Sent video packets kept for retransmission; 0: none are resent.
  std::size_t video_send_history = 0;
  /// How long a missing video packet is waited for before a NACK asks for
  /// it (and again between the three NACKs it gets at most). Packets past
  /// the gap wait for it four times this long at most.
  std::chrono::milliseconds nack_wait{1000};
  AnswerSetup answer_setup = AnswerSetup::Active;
  /// RTCP reports every this long.
  std::chrono::milliseconds report_interval{1000};
  /// The only data channel label a peer may open.
  std::string data_channel_label = "veska.screen.v1";
  /// Further labels a peer may open.
  std::vector<std::string> extra_data_channel_labels;
  /// Audio media carry the client-to-mixer audio level (RFC 6464) where the
  /// peer takes it.
  bool audio_level = false;
};

/// The audio level of one voice packet (RFC 6464).
struct AudioLevel {
  bool voice = false;
  /// -127..0 dBov.
  std::int8_t level = -127;
  friend bool operator==(const AudioLevel&, const AudioLevel&) = default;
};

/// A datagram to send. Its bytes are the stack's own buffer, valid until the
/// next `poll`: send or copy them before.
struct Transmit {
  Address source;
  Address destination;
  std::span<const std::uint8_t> bytes;
};

struct Timeout {
  Instant at;
};

enum class ConnectionState : std::uint8_t { New, Checking, Connected, Failed, Closed };

struct ConnectionChanged {
  ConnectionState state = ConnectionState::New;
  /// For Failed: why.
  std::string reason;
};

struct MediaAdded {
  MediaId mid;
  MediaKind kind = MediaKind::Audio;
  Direction direction = Direction::SendRecv;
};

/// One received frame. The media id, the codec's name and the payload refer to
/// the stack's own storage, valid until the next `poll`: a consumer that keeps
/// a frame copies it.
///
/// H.264 comes as whole access units (Annex B, each NAL unit after 00 00 00
/// 01, at most 2,097,152 bytes), rebuilt from their packets after lost ones
/// have been resent; `sequence` and `arrival` are those of its last packet.
struct MediaData {
  std::string_view mid;
  std::uint8_t payload_type = 0;
  std::string_view codec;
  /// The RTP timestamp extended to 64 bits, in the codec's clock rate.
  std::uint64_t timestamp = 0;
  std::uint64_t sequence = 0;
  Instant arrival;
  std::span<const std::uint8_t> payload;
  /// Video: false when packets were lost for good since the previous frame
  /// (the decoder needs a key frame unless this is one).
  bool contiguous = true;
  /// Video: the unit holds an IDR slice or a sequence parameter set.
  bool keyframe = false;
  /// Audio: the level the sender gave, where the extension is negotiated
  /// and the packet carried it.
  std::optional<AudioLevel> audio_level;
};

/// One media description's streams, as the estimators read them.
struct StreamStats {
  MediaId mid;
  MediaKind kind = MediaKind::Audio;
  // What we send, as the peer reports it.
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::optional<double> egress_loss_fraction;
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<std::uint32_t> egress_jitter;  ///< clock-rate units
  /// Video: the peer's NACK messages and key-frame requests (PLI) about it.
  std::uint64_t nacks_received = 0;
  std::uint64_t picture_losses_received = 0;
  // What we receive.
  std::uint64_t packets_received = 0;
  std::int64_t packets_lost = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t late = 0;
  std::optional<double> ingress_loss_fraction;
  std::optional<std::uint32_t> ingress_jitter;  ///< clock-rate units
  /// Video: the key-frame requests we sent for it.
  std::uint64_t picture_losses_sent = 0;
};

struct Statistics {
  std::vector<StreamStats> streams;
};

/// What happened on the session's data channels.
struct DataChannelEvent {
  enum class Type : std::uint8_t { Up, Down, Opened, Message, Closed };
  Type type = Type::Up;
  std::uint16_t stream = 0;
  /// Opened: the channel's label, and whether the peer opened it.
  std::string label;
  bool remote = false;
  /// Message: its bytes, and whether they are binary rather than text.
  bool binary = true;
  std::vector<std::uint8_t> data;
  /// Down: why.
  std::string reason;
};

/// The peer asks for a key frame of what we send on this media (picture loss).
struct KeyframeRequested {
  MediaId mid;
};

using Event = std::variant<ConnectionChanged, MediaAdded, MediaData, Statistics, DataChannelEvent, KeyframeRequested>;
using Output = std::variant<Transmit, Timeout, Event>;

struct PayloadParams {
  std::uint8_t payload_type = 0;
  std::string codec;
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 1;
  std::string fmtp;
  std::vector<std::string> feedback;
};

/// The data channel section as negotiated.
struct DataChannelInfo {
  MediaId mid;
  /// The peer's SCTP port.
  std::uint16_t remote_port = 0;
  /// The largest message the peer takes; 0: no limit.
  std::uint32_t remote_max_message_size = 0;
};

/// Our SCTP port and the largest message we take, as we describe them.
inline constexpr std::uint16_t k_sctp_port = 5000;
inline constexpr std::uint32_t k_max_message_size = 65536;

/// A media description as negotiated.
struct MediaInfo {
  MediaId mid;
  MediaKind kind = MediaKind::Audio;
  Direction direction = Direction::SendRecv;
  std::vector<PayloadParams> payloads;
};

/// A media time: `value` ticks at `rate` per second.
struct MediaTime {
  std::uint64_t value = 0;
  std::uint32_t rate = 1000;
};

/// RFC 7983's classes of a datagram by its first byte.
enum class DatagramClass : std::uint8_t { Empty, Stun, Dtls, Rtp, Rtcp, Unknown };
[[nodiscard]] DatagramClass classify_datagram(std::span<const std::uint8_t> datagram) noexcept;

class Stack {
 public:
  /// Events waiting in the stack beyond this drop the oldest media data.
  static constexpr std::size_t k_max_events = 4096;

  /// Fails only when the session's certificate cannot be made.
  [[nodiscard]] static std::expected<Stack, std::string> create(Config config, Instant start);
  Stack(Stack&&) noexcept;
  Stack& operator=(Stack&&) noexcept;
  ~Stack();

  [[nodiscard]] std::expected<void, std::string> add_local_candidate(const Candidate& candidate);

  /// Adds a media description to the next offer; returns its id.
  [[nodiscard]] MediaId add_media(MediaKind kind, Direction direction);
  /// Adds the data channel section to the next offer (once); returns its id.
  [[nodiscard]] std::expected<MediaId, std::string> add_data_channel();
  [[nodiscard]] std::expected<std::string, std::string> create_offer();
  /// Returns the answer.
  [[nodiscard]] std::expected<std::string, std::string> accept_offer(std::string_view offer);
  [[nodiscard]] std::expected<void, std::string> accept_answer(std::string_view answer);

  /// The next output; a Timeout when nothing else is pending. The bytes an
  /// output refers to stay valid until the next call of `poll`.
  [[nodiscard]] std::expected<Output, std::string> poll();
  [[nodiscard]] std::expected<void, std::string> handle_receive(const Address& source, const Address& destination,
                                                                std::span<const std::uint8_t> datagram, Instant now);
  [[nodiscard]] std::expected<void, std::string> handle_timeout(Instant now);

  /// Sends one media frame as one RTP packet.
  /// The audio level goes along where the extension is negotiated.
  [[nodiscard]] std::expected<void, std::string> write_media(const MediaId& mid, std::uint8_t payload_type, Instant now,
                                                             MediaTime time, std::span<const std::uint8_t> payload,
                                                             std::optional<AudioLevel> level = std::nullopt);

  /// Sends one H.264 access unit (Annex B, at most 2,097,152 bytes) on a
  /// video media as packetization mode 1 packets, all with `time` (90 kHz
  /// for video), the last one marked. With a send history the packets are
  /// kept and resent on the peer's NACKs as retransmissions (RFC 4588) where
  /// a retransmission format is negotiated.
  [[nodiscard]] std::expected<void, std::string> write_video(const MediaId& mid, std::uint8_t payload_type,
                                                             Instant now, MediaTime time,
                                                             std::span<const std::uint8_t> access_unit);

  /// Opens an ordered, reliable data channel once the data channel section is
  /// negotiated; its open goes out when the association is up. Returns its stream.
  [[nodiscard]] std::expected<std::uint16_t, std::string> open_channel(std::string label);
  /// Sends one message (at most 65,536 bytes) on an open channel.
  [[nodiscard]] std::expected<void, std::string> send_channel(std::uint16_t stream, bool binary,
                                                              std::span<const std::uint8_t> data);

  /// Whether a channel is open in an association that is up and takes one
  /// more message now (false while its send queue is full).
  [[nodiscard]] bool channel_writable(std::uint16_t stream) const;

  /// Asks the peer for a key frame of the video it sends on `mid` (picture
  /// loss), where it takes such requests and its video has arrived.
  [[nodiscard]] std::expected<void, std::string> request_keyframe(const MediaId& mid);

  /// Whether a datagram is for this session: a STUN request for our ICE
  /// username fragment, or a response to one of our checks.
  [[nodiscard]] bool belongs_to_session(std::span<const std::uint8_t> datagram) const;

  [[nodiscard]] bool is_connected() const noexcept;
  [[nodiscard]] bool is_closed() const noexcept;
  [[nodiscard]] std::optional<MediaInfo> media(const MediaId& mid) const;
  [[nodiscard]] std::vector<PayloadParams> payload_params() const;
  /// Test seam: read only by the tests (the program follows its channels' events).
  [[nodiscard]] std::optional<DataChannelInfo> data_channel() const;
  [[nodiscard]] std::optional<Address> remote_address() const;
  /// The local end of the selected pair: a relayed address while the media
  /// goes through a relay.
  [[nodiscard]] std::optional<Address> selected_local_address() const;
  void close();

  class Impl;

 private:
  explicit Stack(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace veska::media::rtc
