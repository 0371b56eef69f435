#pragma once

/// The network half of a voice room's media: one UDP socket on one local
/// interface, one media stack, an optional TURN relay, the room's two data
/// channels with their control messages, and bounded queues of what arrived
/// for the room session. It owns no thread and takes no lock: the room
/// worker drives it. Every fallible operation answers an owned Russian text.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/stack.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::media::room {

inline constexpr std::string_view k_voice_channel_label = "veska.room.voice.v1";
inline constexpr std::string_view k_screen_channel_label = "veska.room.screen.v1";
/// H.264 of a room and its retransmissions.
inline constexpr std::uint8_t k_room_h264_payload = 108;
inline constexpr std::uint8_t k_room_rtx_payload = 109;
inline constexpr std::size_t k_max_room_outputs = 4096;
inline constexpr std::size_t k_max_received_voice = 64;
inline constexpr std::size_t k_max_received_screen_audio = 32;
inline constexpr std::size_t k_max_control_entries = 64;
inline constexpr std::size_t k_max_room_screen_frames = 4;
inline constexpr std::size_t k_max_room_screen_frame = 2097152;
inline constexpr std::size_t k_max_opus_packet = 1275;
inline constexpr std::size_t k_recent_sources = 8;

/// Four link levels, 0 (good) to 3 (critical): voice send, voice receive,
/// video send, video receive.
using RoomLevels = std::array<std::uint8_t, 4>;

/// The checked settings of a room's transport.
struct RoomTransportConfig {
  std::uint16_t port_first = 0;
  std::uint16_t port_last = 0;
  rtc::Address interface_address;
  /// Announced as server-reflexive; absent when equal to the interface's.
  std::optional<rtc::Address> public_address;

  [[nodiscard]] static std::expected<RoomTransportConfig, std::string> create(
      const rtc::Address& interface_address, std::optional<rtc::Address> public_address = std::nullopt,
      std::optional<std::pair<std::uint16_t, std::uint16_t>> port_range = std::nullopt);
};

struct ReceivedVoice {
  std::vector<std::uint8_t> payload;
  rtc::MediaTime time;
  /// dBov, -127..0; -40 when the packet carried none.
  std::int8_t level = -40;
  bool voice = true;
  /// The remote audio track: 1 for the first receive slot.
  std::size_t slot_index = 0;
  rtc::Instant arrival;
};

struct ReceivedScreenAudio {
  std::vector<std::uint8_t> payload;
  rtc::MediaTime time;
  rtc::Instant arrival;
};

struct SpeakerEntry {
  std::uint8_t slot = 0;
  std::uint16_t participant = 0;
  friend bool operator==(const SpeakerEntry&, const SpeakerEntry&) = default;
};

struct ParticipantState {
  std::uint16_t participant = 0;
  RoomLevels levels{};
  friend bool operator==(const ParticipantState&, const ParticipantState&) = default;
};

struct VoiceSendSnapshot {
  std::optional<double> loss;
  bool remote_report = false;
  std::uint32_t remote_jitter = 0;
  rtc::Instant at;
  std::optional<std::chrono::nanoseconds> rtt;
};

struct ScreenSendSnapshot {
  std::optional<double> loss;
  rtc::Instant at;
  std::optional<std::chrono::nanoseconds> rtt;
  std::uint64_t packets = 0;
  std::uint64_t picture_losses = 0;
  std::uint64_t nacks = 0;
};

struct VoiceReceiveAggregate {
  std::optional<double> loss;
  rtc::Instant at;
  std::uint64_t packets = 0;
  std::optional<std::uint32_t> jitter;
};

struct ScreenReceiveSnapshot {
  std::optional<double> loss;
  rtc::Instant at;
  std::uint64_t picture_losses = 0;
  std::uint64_t packets = 0;
};

using RoomScreenFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

/// The forwarded screen a room receives, and the own sharing state it
/// announces on "veska.room.screen.v1".
class RoomScreenState {
 public:
  std::optional<std::uint16_t> channel;
  bool support = false;
  rtc::MediaId track;
  /// The own sharing value (0 or 1) and the one last written.
  std::uint8_t sharing = 0;
  std::optional<std::uint8_t> last_sent;
  bool receiving = false;
  std::uint16_t sharer = 0;
  std::deque<RoomScreenFrame> frames;
  std::uint64_t generation = 0;
  std::optional<rtc::Instant> last_keyframe_request;
  bool keyframe_wanted = false;

  void set_receiving(bool on, std::uint16_t sharer_number);
  /// Asks the screen's sender for a key frame, at most once per 250 ms.
  void request_keyframe(rtc::Stack& stack, rtc::Instant now);
};

class RoomTransport {
 public:
  /// The relay, when given, has its allocation made; it is released when
  /// creation fails.
  [[nodiscard]] static std::expected<RoomTransport, std::string> create(
      const RoomTransportConfig& config, std::unique_ptr<voice::RelayClient> relay = nullptr,
      std::shared_ptr<runtime::Clock> clock = nullptr);
  RoomTransport(RoomTransport&&) noexcept;
  RoomTransport& operator=(RoomTransport&&) noexcept;
  ~RoomTransport();

  [[nodiscard]] std::expected<void, std::string> handle_datagram(const rtc::Address& source,
                                                                 const rtc::Address& destination,
                                                                 std::span<const std::uint8_t> datagram);
  /// Takes the stack's outputs until it waits.
  [[nodiscard]] std::expected<void, std::string> drive();
  /// Writes the queued status messages; whether it wrote one.
  [[nodiscard]] std::expected<bool, std::string> flush_control();
  [[nodiscard]] std::expected<void, std::string> send_screen_frame(std::uint64_t rtp_time_90khz, RoomScreenFrame frame);

  /// The channels the transport opens once the association is up, in order.
  void open_channels_when_up(std::vector<std::string> labels);

  [[nodiscard]] rtc::Instant now() const;
  [[nodiscard]] rtc::Stack& stack() noexcept { return m_stack; }
  [[nodiscard]] const rtc::Stack& stack() const noexcept { return m_stack; }
  [[nodiscard]] net::UdpSocket& socket() noexcept { return m_socket; }
  [[nodiscard]] voice::RelayClient* relay() noexcept { return m_relay.get(); }
  [[nodiscard]] const rtc::Address& local_address() const noexcept { return m_local; }
  [[nodiscard]] rtc::Instant next_timeout() const noexcept { return m_next_timeout; }
  /// ICE connected and the stack's keys in place.
  [[nodiscard]] bool media_ready() const noexcept { return m_ice_connected && m_stack.is_connected(); }
  /// When the stack last took a datagram from the server.
  [[nodiscard]] std::optional<rtc::Instant> last_received() const noexcept { return m_last_received; }

  // Tracks, filled by the room session's offer.
  std::vector<rtc::MediaId> remote_audio_tracks;
  std::optional<rtc::MediaId> screen_audio_track;

  // Channels.
  std::optional<std::uint16_t> voice_channel;
  RoomScreenState screen;

  // Control queues.
  std::deque<RoomLevels> outgoing_status;
  std::deque<SpeakerEntry> speaker_map;
  std::deque<ParticipantState> participant_states;
  std::optional<std::array<std::uint8_t, 2>> link_report;
  /// Kind-7 messages seen since the session last took them.
  bool server_signal = false;
  /// The peer asked for a key frame of the own screen.
  bool screen_keyframe_requested = false;

  // Received media.
  std::deque<ReceivedVoice> received_voice;
  std::deque<ReceivedScreenAudio> received_screen_audio;

  // Statistics.
  std::optional<std::chrono::nanoseconds> last_rtt;
  std::optional<VoiceSendSnapshot> voice_send;
  std::optional<ScreenSendSnapshot> screen_send;
  std::optional<VoiceReceiveAggregate> voice_receive;
  std::optional<ScreenReceiveSnapshot> screen_receive;
  std::vector<std::uint64_t> slot_packet_maxima;

  /// Test seam; defined only by the tests.
  friend class RoomTransportTestAccess;

 private:
  RoomTransport(rtc::Stack stack, net::UdpSocket socket, rtc::Address local, std::unique_ptr<voice::RelayClient> relay,
                std::shared_ptr<runtime::Clock> clock, bool recent_ring);

  [[nodiscard]] std::expected<void, std::string> transmit(const rtc::Transmit& transmit);
  void handle_event(rtc::Event& event);
  void on_channel(rtc::DataChannelEvent& event);
  void on_voice_message(std::span<const std::uint8_t> message);
  void on_screen_message(std::span<const std::uint8_t> message);
  void on_media(const rtc::MediaData& data);
  void on_statistics(const rtc::Statistics& statistics);
  [[nodiscard]] std::expected<bool, std::string> sync_screen_state();
  [[nodiscard]] std::optional<std::size_t> audio_track_index(std::string_view mid) const;

  rtc::Stack m_stack;
  rtc::Instant m_next_timeout;
  net::UdpSocket m_socket;
  rtc::Address m_local;
  std::unique_ptr<voice::RelayClient> m_relay;
  std::shared_ptr<runtime::Clock> m_clock;
  std::optional<std::deque<rtc::Address>> m_recent;
  bool m_ice_connected = false;
  std::optional<rtc::Instant> m_last_received;
  std::vector<std::string> m_channels_to_open;

  // Tests only: replaces the stack's outputs in `drive`.
  std::function<std::expected<rtc::Output, std::string>()> m_output_override;
};

}  // namespace veska::media::room
