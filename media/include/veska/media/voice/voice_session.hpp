#pragma once

/// The media session of one 1:1 call: one UDP socket bound to one local
/// interface, one media stack, the Opus voice encoder and decoder with the
/// voice playout buffer, and the screen share carried inside the same call
/// (H.264 video, stereo screen sound and the "veska.screen.v1" control
/// channel). The session owns no thread and takes no lock: its owner drives
/// it from one worker thread. Every fallible operation answers an owned
/// Russian text that the owner shows as it is.

#include <array>
#include <chrono>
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

#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/media/rtc/stack.hpp"
#include "veska/media/voice/link_quality.hpp"
#include "veska/media/voice/playout_buffer.hpp"
#include "veska/media/voice/screen_audio.hpp"
#include "veska/runtime/clock.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace veska::media::net {
class UdpSocket;
}  // namespace veska::media::net

namespace veska::media::voice {

/// The label of the screen share's control channel.
inline constexpr std::string_view k_screen_channel_label = "veska.screen.v1";
/// The largest encoded screen frame sent or taken.
inline constexpr std::size_t k_max_screen_frame = 2097152;
/// Received screen frames kept for the owner.
inline constexpr std::size_t k_max_received_screen_frames = 4;
/// Outputs one drive takes from the stack before it gives the session up.
inline constexpr std::size_t k_max_drive_outputs = 4096;
/// Datagrams one network poll reads from the socket, and their largest size.
inline constexpr std::size_t k_max_reads_per_poll = 512;
inline constexpr std::size_t k_receive_buffer_bytes = 8192;
/// The socket buffers asked for (a refusal is not an error).
inline constexpr int k_socket_buffer_bytes = 2097152;

enum class RelayMode : std::uint8_t { DirectToo, RelayOnly };

/// The TURN relay client a call worker may attach: the session hands it what
/// it sends from the relayed address and takes what it received.
class RelayClient {
 public:
  struct Datagram {
    rtc::Address source;
    std::vector<std::uint8_t> bytes;
  };
  struct Failure {
    /// The relay refused its allocation.
    bool refused = false;
    std::string text;
  };
  struct Polled {
    std::vector<Datagram> datagrams;
    std::optional<Failure> failure;
  };

  virtual ~RelayClient() = default;
  /// The relayed address the relay allocated.
  [[nodiscard]] virtual rtc::Address allocated_address() const = 0;
  /// Drives the relay's own connection; what it received for the session.
  [[nodiscard]] virtual Polled poll() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> send(const rtc::Address& destination,
                                                              std::span<const std::uint8_t> datagram) = 0;
  /// Keeps the candidate addresses of a peer's description for its permissions.
  virtual void learn_remote_candidates(std::string_view description) = 0;
};

/// The Opus encoder of outgoing screen sound (48 kHz stereo, application
/// audio), with the settings it last took.
class ScreenAudioEncoder {
 public:
  [[nodiscard]] static std::expected<ScreenAudioEncoder, std::string> create();
  ScreenAudioEncoder(ScreenAudioEncoder&&) noexcept;
  ScreenAudioEncoder& operator=(ScreenAudioEncoder&&) noexcept;
  ~ScreenAudioEncoder();

  /// Encodes 960 stereo frames (1920 interleaved floats) into `out`; the
  /// packet's size or libopus's error code.
  [[nodiscard]] int encode(std::span<const float, 1920> pcm, std::span<std::uint8_t> out);
  /// Sends each setting to libopus only when it differs from the applied one;
  /// it becomes the applied one only when libopus took it.
  void apply(std::int32_t bitrate, std::int32_t loss_percent);

  [[nodiscard]] int channels() const noexcept { return 2; }
  [[nodiscard]] std::int32_t bitrate() const noexcept { return m_bitrate; }
  [[nodiscard]] std::int32_t loss_percent() const noexcept { return m_loss_percent; }

 private:
  explicit ScreenAudioEncoder(OpusEncoder* encoder) noexcept : m_encoder(encoder) {}
  struct Deleter {
    void operator()(OpusEncoder* encoder) const noexcept;
  };
  std::unique_ptr<OpusEncoder, Deleter> m_encoder;
  std::int32_t m_bitrate = 128000;
  std::int32_t m_loss_percent = 5;
};

enum class ScreenSupport : std::uint8_t { Off, On };

/// The candidates and relay of a session, chosen once its socket and stack
/// exist and before its codecs: the direct call's reflexive discovery and
/// relay connection use the session's own socket.
struct CandidateSetup {
  /// The session's own socket, lent for the setup's duration.
  net::UdpSocket* socket = nullptr;
  rtc::Address local;
  /// Adds a local candidate to the stack; false when refused.
  std::function<bool(const rtc::Candidate&)> add_candidate;
  std::unique_ptr<RelayClient> relay;
  RelayMode relay_mode = RelayMode::DirectToo;
};

/// What the 1:1 call worker adds to a session; the LAN peer takes the defaults.
struct VoiceSessionOptions {
  /// Chooses the candidates and relay; without it the session offers its host
  /// candidate and takes `relay` and `relay_mode` as given.
  std::function<std::expected<void, std::string>(CandidateSetup&)> candidates;
  /// The time source of every instant the session uses; none: the real clock.
  std::shared_ptr<runtime::Clock> clock;
  std::unique_ptr<RelayClient> relay;
  RelayMode relay_mode = RelayMode::DirectToo;
  ScreenSupport screen = ScreenSupport::Off;
  /// When set, datagrams from other IPs are dropped and none is sent to them
  /// (only the IP counts).
  std::optional<rtc::Address> allowed_remote;
};

/// The four link levels, 0 (good) to 3 (critical).
struct LinkLevels {
  std::uint8_t voice_send = 0;
  std::uint8_t voice_receive = 0;
  std::uint8_t video_send = 0;
  std::uint8_t video_receive = 0;
  friend bool operator==(const LinkLevels&, const LinkLevels&) = default;
};

/// An encoded access unit received from the peer's share.
using ReceivedScreenFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

class VoiceSession {
 public:
  /// Binds the socket to (address, any port) and builds the stack and the
  /// codecs; the address must be a usable unicast interface address.
  [[nodiscard]] static std::expected<VoiceSession, std::string> create(const rtc::Address& interface_address,
                                                                       VoiceSessionOptions options = {});
  VoiceSession(VoiceSession&&) noexcept;
  VoiceSession& operator=(VoiceSession&&) noexcept;
  ~VoiceSession();

  // Negotiation: create_offer then accept_answer (caller), or accept_offer (callee).
  [[nodiscard]] std::expected<std::string, std::string> create_offer();
  [[nodiscard]] std::expected<std::string, std::string> accept_offer(std::string_view offer);
  [[nodiscard]] std::expected<void, std::string> accept_answer(std::string_view answer);

  /// Acts on everything the stack has to say: transmits, events, its timeout.
  [[nodiscard]] std::expected<void, std::string> drive();
  /// Reads the relay and the socket, fires the stack's timer when due and
  /// adapts to the network; never waits.
  [[nodiscard]] std::expected<void, std::string> poll_network();
  /// One received datagram.
  [[nodiscard]] std::expected<void, std::string> handle_datagram(const rtc::Address& source,
                                                                 const rtc::Address& destination,
                                                                 std::span<const std::uint8_t> datagram);

  /// One 20 ms block (960 samples, 48 kHz mono) of the microphone.
  [[nodiscard]] std::expected<void, std::string> send_voice(std::span<const float, 960> block);
  /// One 20 ms stereo output block (1920 interleaved floats) from the voice
  /// and the screen sound; volumes in percent (above 200 taken as 200).
  /// Whether the peer spoke in this block.
  bool mix_output(std::span<float, 1920> out, std::uint8_t voice_volume, std::uint8_t screen_volume);
  /// The LAN host's own mix: copies what the voice playout buffer holds, at
  /// most `out.size()` samples, leaving the rest of `out` as it was.
  void take_received_audio(std::span<float> out);

  // The screen share.
  [[nodiscard]] std::expected<void, std::string> set_screen_sharing(bool on);
  [[nodiscard]] std::expected<void, std::string> send_screen_frame(std::vector<std::uint8_t> access_unit,
                                                                   std::uint64_t rtp_time_90khz);
  [[nodiscard]] std::expected<void, std::string> send_screen_audio(std::span<const float, 1920> block);
  /// The H.264 level both sides take on the video track, once the screen
  /// channel is open.
  [[nodiscard]] std::optional<std::uint8_t> negotiated_h264_level() const;
  [[nodiscard]] bool remote_screen_audio_live() const;
  /// Asks the peer for a key frame, at most once per 250 ms.
  void request_keyframe();
  /// The owner's decoder failed on a received frame.
  void note_screen_decode_error();
  void adapt_to_network(rtc::Instant now);
  /// Writes a pending network state on the screen channel; whether it wrote.
  [[nodiscard]] std::expected<bool, std::string> send_network_state();

  /// Set by the owner before each network poll: bit 0 microphone muted,
  /// bit 1 sound off.
  void set_own_audio_state(std::uint8_t bits) noexcept { m_own_audio_state = bits & 3; }
  /// The owner takes received frames from the front.
  [[nodiscard]] std::optional<ReceivedScreenFrame> take_screen_frame();
  /// Reads and clears the flag that asks the owner's encoder for a key frame.
  [[nodiscard]] bool take_keyframe_requested() noexcept { return std::exchange(m_keyframe_requested, false); }

  // What the owner publishes to the call's interface.
  [[nodiscard]] bool media_ready() const noexcept;
  [[nodiscard]] const rtc::Address& local_address() const noexcept { return m_local; }
  [[nodiscard]] std::uint64_t voice_packets_sent() const noexcept { return m_voice_packets_sent; }
  [[nodiscard]] std::uint64_t voice_frames_decoded() const noexcept { return m_voice_frames_decoded; }
  /// Test seam: read only by the tests.
  [[nodiscard]] std::uint64_t voice_frames_restored() const noexcept { return m_voice_frames_restored; }
  [[nodiscard]] std::uint64_t bytes_sent() const noexcept { return m_bytes_sent; }
  [[nodiscard]] std::uint64_t bytes_received() const noexcept { return m_bytes_received; }
  [[nodiscard]] LinkLevels own_levels() const noexcept;
  [[nodiscard]] LinkLevels peer_levels() const noexcept { return m_peer_levels; }
  /// The peer's audio state bits, once it sent them on this channel.
  [[nodiscard]] std::optional<std::uint8_t> peer_audio_state() const noexcept { return m_peer_audio_state; }
  [[nodiscard]] bool local_sharing() const noexcept { return m_local_sharing; }
  [[nodiscard]] bool remote_sharing() const noexcept { return m_remote_sharing; }
  [[nodiscard]] bool suspended() const noexcept { return m_suspended; }
  [[nodiscard]] std::uint64_t screen_generation() const noexcept { return m_screen_generation; }
  /// Test seams: read only by the tests.
  [[nodiscard]] std::size_t received_screen_frames() const noexcept { return m_received_frames.size(); }
  [[nodiscard]] std::uint64_t screen_audio_frames_sent() const noexcept { return m_screen_audio_frames_sent; }
  [[nodiscard]] const ScreenAudioEncoder& screen_audio_encoder() const noexcept { return m_screen_encoder; }

  /// Test seam; defined only by the tests.
  friend class VoiceSessionTestAccess;

 private:
  // The socket and the voice codecs, released with the session.
  struct Owned;
  struct Track {
    bool known = false;
    rtc::MediaId mid;
  };
  struct H264Level {
    std::uint8_t payload_type = 0;
    std::uint8_t level_idc = 0;
  };

  VoiceSession(rtc::Stack stack, rtc::Address local, std::unique_ptr<Owned> owned,
               ScreenAudioEncoder screen_encoder, ScreenAudioReceiver screen_receiver, VoiceSessionOptions options);

  [[nodiscard]] rtc::Instant now() const;
  [[nodiscard]] std::expected<std::string, std::string> prepare_remote(std::string_view text);
  void hand_to_relay(std::string_view text);
  [[nodiscard]] std::expected<void, std::string> transmit(const rtc::Transmit& transmit);
  [[nodiscard]] std::expected<void, std::string> relay_failed(std::string text);
  [[nodiscard]] std::expected<void, std::string> dispatch(rtc::Event& event);
  [[nodiscard]] std::expected<void, std::string> flush_screen_channel(bool& wrote);
  void on_channel(const rtc::DataChannelEvent& event);
  void on_screen_message(std::span<const std::uint8_t> message);
  void on_statistics(const rtc::Statistics& statistics);
  [[nodiscard]] std::expected<void, std::string> receive_voice(const rtc::MediaData& data);
  void receive_screen_frame(const rtc::MediaData& data);
  void receive_screen_audio(const rtc::MediaData& data);
  void set_remote_sharing(bool sharing);
  void reset_screen_receive();
  [[nodiscard]] bool sends_screen_media() const noexcept;
  [[nodiscard]] std::optional<std::uint8_t> opus_payload_of(const rtc::MediaId& mid) const;

  rtc::Stack m_stack;
  rtc::Instant m_next_timeout;
  rtc::Address m_local;
  std::shared_ptr<runtime::Clock> m_clock;
  std::unique_ptr<RelayClient> m_relay;
  RelayMode m_relay_mode = RelayMode::DirectToo;
  ScreenSupport m_screen_support = ScreenSupport::Off;
  std::optional<rtc::Address> m_allowed_remote;
  std::uint64_t m_bytes_sent = 0;
  std::uint64_t m_bytes_received = 0;
  std::optional<std::chrono::nanoseconds> m_last_rtt;
  bool m_ice_connected = false;
  bool m_offerer = false;

  // Negotiation.
  std::optional<rtc::MediaId> m_pending_voice;
  bool m_voice_negotiated = false;
  rtc::MediaId m_voice_mid;
  std::optional<std::uint8_t> m_voice_payload;
  Track m_video;
  Track m_screen_audio;
  std::vector<H264Level> m_remote_h264;

  // Voice.
  std::unique_ptr<Owned> m_owned;
  VoiceSendAdaptation m_adaptation;
  alignas(64) std::array<float, 2880> m_accumulator{};
  std::size_t m_fill = 0;
  std::size_t m_target = 960;
  std::uint64_t m_sample_clock = 0;
  std::uint64_t m_voice_packets_sent = 0;
  PlayoutBuffer m_playout;
  std::uint64_t m_voice_frames_decoded = 0;
  std::uint64_t m_voice_frames_restored = 0;
  float m_last_taken = 0;
  float m_limiter_gain = 1.0F;
  RttJitterLossEstimator m_voice_send{QualityTimings::set_a()};
  JitterLossEstimator m_voice_receive{QualityTimings::set_a()};
  VideoFeedbackEstimator m_video_send{QualityTimings::set_b()};
  LossFeedbackEstimator m_video_receive{QualityTimings::set_b()};
  bool m_video_send_has_statistics = false;

  // Screen.
  bool m_local_sharing = false;
  std::optional<bool> m_acknowledged_sharing;
  bool m_remote_sharing = false;
  bool m_suspended = false;
  bool m_keyframe_requested = false;
  std::uint64_t m_screen_generation = 0;
  std::deque<ReceivedScreenFrame> m_received_frames;
  std::optional<rtc::Instant> m_last_keyframe_request;
  // A key frame asked for before the peer's video had arrived (or while the
  // session was not connected) could not be sent: the next frame sends it.
  bool m_keyframe_owed = false;
  bool m_screen_channel_open = false;
  std::uint16_t m_screen_channel = 0;
  std::uint8_t m_own_audio_state = 0;
  std::optional<std::uint8_t> m_sent_audio_state;
  std::optional<std::uint8_t> m_peer_audio_state;
  std::optional<std::array<std::uint8_t, 4>> m_pending_network_state;
  std::optional<std::array<std::uint8_t, 4>> m_last_network_state;
  std::optional<rtc::Instant> m_last_network_state_at;
  LinkLevels m_peer_levels;
  ScreenAudioEncoder m_screen_encoder;
  std::uint64_t m_screen_audio_frames_sent = 0;
  ScreenAudioReceiver m_screen_receiver;
  std::optional<rtc::Instant> m_decode_failures_since;
  std::uint8_t m_decode_failures = 0;
  std::uint64_t m_decode_failures_total = 0;

  // Tests only: replaces the stack's outputs in `drive`, and withholds
  // chosen datagrams to simulate loss.
  std::function<std::expected<rtc::Output, std::string>()> m_output_override;
  std::function<bool(const rtc::Transmit&)> m_withhold;
};

}  // namespace veska::media::voice
