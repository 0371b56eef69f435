#pragma once

/// The media of one voice room as this client sees it: one peer connection
/// to the room's media server (its `RoomTransport`), the own voice out with
/// its audio level, up to twelve participants' voices in (each with its own
/// decoder and playout buffer), the screen share's sound both ways, and the
/// room's link levels with the status messages they send. It has no thread
/// and never waits: the room worker calls it in a fixed order. Every
/// fallible operation answers an owned Russian text.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/media/room/room_transport.hpp"
#include "veska/media/voice/link_quality.hpp"
#include "veska/media/voice/playout_buffer.hpp"
#include "veska/media/voice/screen_audio.hpp"
#include "veska/media/voice/voice_session.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace veska::media::room {

inline constexpr std::size_t k_max_receive_sections = 12;
inline constexpr std::size_t k_room_frame = 960;
inline constexpr std::size_t k_max_room_answer = 49152;
inline constexpr std::size_t k_max_room_candidates = 64;

/// One receive-only audio section and whose voice it carries.
struct RoomParticipant {
  struct DecoderDeleter {
    void operator()(OpusDecoder* decoder) const noexcept;
  };
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
  voice::PlayoutBuffer buffer;
  std::optional<std::uint16_t> slot;
  std::optional<rtc::Instant> last_voice;
  std::uint64_t decoded_packets = 0;
};

using SpeakingSet = std::bitset<256>;

class RoomSession {
 public:
  /// Room sizes 2 to 256; min(size - 1, 12) receive sections.
  [[nodiscard]] static std::expected<RoomSession, std::string> create(
      const rtc::Address& interface_address, std::uint16_t room_size,
      std::unique_ptr<voice::RelayClient> relay = nullptr, bool screen = false,
      std::shared_ptr<runtime::Clock> clock = nullptr);
  RoomSession(RoomSession&&) noexcept;
  RoomSession& operator=(RoomSession&&) noexcept;
  ~RoomSession();

  [[nodiscard]] std::expected<std::string, std::string> create_offer();
  [[nodiscard]] std::expected<void, std::string> apply_answer(std::string_view answer);
  /// Network intake, timers, statistics and received media; never waits.
  [[nodiscard]] std::expected<void, std::string> poll(rtc::Instant now);
  void update_network_state(rtc::Instant now);
  [[nodiscard]] bool is_connected() const noexcept { return m_transport.media_ready(); }
  /// Connected, and the server was heard within the last 1.2 s: a server
  /// reports at least every second, and the stack's own consent check
  /// takes 30 s to give up on one that fell silent.
  [[nodiscard]] bool hears_server(rtc::Instant now) const noexcept;

  // The audio path.
  void apply_slot_assignment(std::size_t index, std::uint16_t slot);
  void receive_voice_packet(std::size_t index, std::uint64_t position, std::span<const std::uint8_t> payload,
                            rtc::Instant arrival);
  [[nodiscard]] std::expected<void, std::string> send_voice_frame(std::span<const float, k_room_frame> frame);
  [[nodiscard]] std::expected<void, std::string> send_screen_sound(std::span<const float, 2 * k_room_frame> block);
  /// One 20 ms stereo block (1920 interleaved floats); volumes in percent,
  /// above 200 taken as 200.
  void mix_output(std::span<const std::uint8_t, 256> volumes, std::uint8_t screen_volume,
                  std::span<float, 2 * k_room_frame> out);
  [[nodiscard]] SpeakingSet speaking_slots(rtc::Instant now) const;

  // The screen share.
  /// (ready, level): the level is always 42 (H.264 level 4.2).
  [[nodiscard]] std::pair<bool, std::uint8_t> screen_video_level() const;
  [[nodiscard]] std::expected<void, std::string> set_screen_publishing(bool on);
  [[nodiscard]] std::expected<void, std::string> send_screen_frame(std::vector<std::uint8_t> frame,
                                                                   std::uint64_t rtp_time_90khz);
  [[nodiscard]] bool remote_screen_fresh(rtc::Instant now) const;
  /// Counts a key-frame request of the received screen against its link,
  /// once one of its key frames has come (waiting for the first is no fault).
  void note_screen_keyframe_request(rtc::Instant now);
  void request_screen_keyframe(rtc::Instant now) { m_transport.screen.request_keyframe(m_transport.stack(), now); }

  // What the worker publishes.
  [[nodiscard]] std::size_t receive_count() const noexcept { return m_participants.size(); }
  [[nodiscard]] const std::vector<RoomParticipant>& participants() const noexcept { return m_participants; }
  [[nodiscard]] const std::array<RoomLevels, 256>& slot_levels() const noexcept { return m_slot_levels; }
  [[nodiscard]] RoomLevels own_levels() const noexcept;
  [[nodiscard]] std::optional<std::uint16_t> sharer() const noexcept;
  [[nodiscard]] bool publishing() const noexcept { return m_publishing; }
  [[nodiscard]] bool remote_screen_received() const noexcept { return m_transport.screen.receiving; }
  [[nodiscard]] bool remote_screen_paused() const noexcept { return m_screen_paused; }
  [[nodiscard]] std::uint64_t remote_screen_generation() const noexcept { return m_screen_generation; }
  [[nodiscard]] std::uint64_t voice_packets_sent() const noexcept { return m_voice_packets_sent; }
  [[nodiscard]] std::uint64_t decoded_packets() const noexcept;
  [[nodiscard]] bool take_server_signal() noexcept { return std::exchange(m_transport.server_signal, false); }
  [[nodiscard]] bool take_keyframe_wanted() noexcept { return std::exchange(m_keyframe_wanted, false); }
  [[nodiscard]] bool take_share_rejected() noexcept { return std::exchange(m_share_rejected, false); }
  /// Received screen frames, oldest first.
  [[nodiscard]] std::deque<RoomScreenFrame> take_screen_frames();
  [[nodiscard]] RoomTransport& transport() noexcept { return m_transport; }
  [[nodiscard]] const RoomTransport& transport() const noexcept { return m_transport; }

  /// Test seam; defined only by the tests.
  friend class RoomSessionTestAccess;

 private:
  struct EncoderDeleter {
    void operator()(OpusEncoder* encoder) const noexcept;
  };
  RoomSession(RoomTransport transport, std::unique_ptr<OpusEncoder, EncoderDeleter> encoder,
              std::vector<RoomParticipant> participants, voice::ScreenAudioEncoder screen_encoder,
              voice::ScreenAudioReceiver screen_receiver, std::uint16_t room_size, bool screen);

  [[nodiscard]] std::expected<void, std::string> intake();
  void feed_estimators(rtc::Instant now);
  void take_control(rtc::Instant now);
  void set_screen_paused(bool paused, rtc::Instant now);
  [[nodiscard]] std::optional<std::uint8_t> opus_payload_of(const rtc::MediaId& mid) const;
  [[nodiscard]] bool screen_section_ready() const;

  RoomTransport m_transport;
  std::unique_ptr<OpusEncoder, EncoderDeleter> m_encoder;
  std::vector<RoomParticipant> m_participants;
  voice::ScreenAudioEncoder m_screen_encoder;
  voice::ScreenAudioReceiver m_screen_receiver;
  std::uint16_t m_room_size = 2;
  bool m_screen_support = false;
  bool m_offered = false;
  bool m_pending_offer = false;

  voice::VoiceSendAdaptation m_adaptation;
  std::array<float, 2880> m_accumulator{};
  std::size_t m_fill = 0;
  std::size_t m_packet_size = k_room_frame;
  std::uint64_t m_sample_clock = 0;
  std::uint64_t m_voice_packets_sent = 0;
  std::uint64_t m_screen_blocks = 0;
  float m_limiter_gain = 1.0F;

  std::array<RoomLevels, 256> m_slot_levels{};
  voice::RttJitterLossEstimator m_own_send{voice::QualityTimings::set_a()};
  voice::JitterLossEstimator m_receive{voice::QualityTimings::set_a()};
  voice::VideoFeedbackEstimator m_screen_send{voice::QualityTimings::set_b()};
  voice::LossFeedbackEstimator m_screen_receive{voice::QualityTimings::set_b()};
  bool m_screen_send_primed = false;
  std::optional<rtc::Instant> m_keyframe_report_at;
  std::array<std::uint8_t, 2> m_peer_levels{};

  std::optional<RoomLevels> m_last_status;
  std::optional<rtc::Instant> m_last_status_at;
  bool m_poor_network = false;
  bool m_keyframe_wanted = false;
  bool m_share_rejected = false;
  bool m_publishing = false;
  bool m_screen_paused = false;
  std::uint64_t m_screen_generation = 0;
  std::uint64_t m_seen_transport_generation = 0;
  std::optional<rtc::Instant> m_last_screen_frame;
  /// A key frame of the received screen came since its generation began.
  bool m_screen_key_seen = false;
  std::deque<RoomScreenFrame> m_screen_frames;
};

}  // namespace veska::media::room
