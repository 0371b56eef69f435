// The screen share inside a call: video and screen sound, the
// "veska.screen.v1" control channel and the adaptation to the link levels.

#include <algorithm>

#include "veska/base/log.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::voice {
namespace {

// Measured from the last key frame request that went out, which gives at most four a second.
constexpr auto k_keyframe_spacing = std::chrono::milliseconds(250);
// The window starts at its first failure and does not slide.
constexpr auto k_decode_failure_window = std::chrono::seconds(6);
// As long as sixty 20 ms packets, so short losses do not make the sound look stopped.
constexpr auto k_screen_audio_live = std::chrono::milliseconds(1200);
// The least time between two level messages when the levels differ; unchanged levels are repeated
// after k_network_state_refresh.
constexpr auto k_network_state_spacing = std::chrono::milliseconds(400);
constexpr auto k_network_state_refresh = std::chrono::seconds(4);

// Control messages: a kind byte and a fixed payload, recognised only at
// exactly their length.
constexpr std::uint8_t k_levels_kind = 4;
constexpr std::uint8_t k_audio_state_kind = 5;

// Limits a level byte from the peer to the 0 to 3 scale: 200 becomes 3. Without it, a larger value
// would slip past the tests for exactly 3 in adapt_to_network().
std::uint8_t capped_level(std::uint8_t level) { return std::min<std::uint8_t>(level, 3); }

}  // namespace

// The video levels read as 0 in a direction that is not sharing, so an old tracker value is
// neither reported to the peer nor acted on.
LinkLevels VoiceSession::own_levels() const noexcept {
  return {m_voice_send.level(), m_voice_receive.tracker().level(),
          m_local_sharing ? m_video_send.tracker().level() : std::uint8_t{0},
          m_remote_sharing ? m_video_receive.tracker().level() : std::uint8_t{0}};
}

// The best H.264 level both sides can use, or nothing until the control channel is open and a
// video track is known. Each payload type shared by both sides gives the lower of the two levels,
// and the highest of those wins: 42 against 31 gives 31, a second type with 40 on both sides gives
// 40, and the result is 40.
std::optional<std::uint8_t> VoiceSession::negotiated_h264_level() const {
  if (!m_screen_channel_open || !m_video.known) return std::nullopt;
  const auto media = m_stack.media(m_video.mid);
  if (!media) return std::nullopt;
  std::optional<std::uint8_t> best;
  for (const auto& own : m_stack.payload_params()) {
    const auto own_level = session_detail::h264_payload_level(own.codec, own.fmtp);
    if (!own_level) continue;
    const bool listed = std::any_of(media->payloads.begin(), media->payloads.end(),
                                    [&](const rtc::PayloadParams& p) { return p.payload_type == own.payload_type; });
    if (!listed) continue;
    for (const auto& remote : m_remote_h264) {
      if (remote.payload_type != own.payload_type) continue;
      const std::uint8_t level = std::min(own_level->level_idc, remote.level_idc);
      best = best ? std::max(*best, level) : level;
    }
  }
  return best;
}

// Tells the peer through the closing drive(): flush_screen_channel() sees that m_local_sharing
// differs from the acknowledged value and sends it. Stopping needs no negotiated level, so it
// works after the channel has closed.
std::expected<void, std::string> VoiceSession::set_screen_sharing(bool on) {
  if (on && !negotiated_h264_level()) return std::unexpected("Собеседник не поддерживает демонстрацию H.264");
  if (!on) m_video_send.tracker().reset();
  m_local_sharing = on;
  return drive();
}

bool VoiceSession::sends_screen_media() const noexcept { return m_local_sharing && media_ready() && !m_suspended; }

std::expected<void, std::string> VoiceSession::send_screen_frame(std::vector<std::uint8_t> access_unit,
                                                                 std::uint64_t rtp_time_90khz) {
  // A frame that arrives while not sharing, not ready or suspended is dropped as a success, so the
  // owner need not stop its capture in step with the link.
  if (!sends_screen_media() || access_unit.empty()) return {};
  if (access_unit.size() > k_max_screen_frame) return std::unexpected("Слишком большой кадр демонстрации");
  if (!m_video.known) return std::unexpected("Нет видеодорожки");
  const auto media = m_stack.media(m_video.mid);
  if (!media) return std::unexpected("Видеодорожка закрыта");
  // The payload of the highest level; one with a profile-level-id beats one
  // without, and the later of equal ones wins.
  std::optional<std::uint8_t> payload_type;
  std::pair<std::uint8_t, bool> best{0, false};
  for (const auto& p : media->payloads) {
    const auto level = session_detail::h264_payload_level(p.codec, p.fmtp);
    if (!level) continue;
    const std::pair<std::uint8_t, bool> rank{level->level_idc, level->has_profile};
    // Pairs compare level first, then the flag. With 31 and a profile, 40 without and 40 with,
    // each one beats the last and the third is used.
    if (!payload_type || rank >= best) {
      payload_type = p.payload_type;
      best = rank;
    }
  }
  if (!payload_type) return std::unexpected("H.264 не согласован");
  if (auto written = m_stack.write_video(m_video.mid, *payload_type, now(), rtc::MediaTime{rtp_time_90khz, 90000},
                                         access_unit);
      !written) {
    k_log.warn("screen write: ", written.error());
    return std::unexpected("Не удалось отправить экран");
  }
  return drive();
}

std::expected<void, std::string> VoiceSession::send_screen_audio(std::span<const float, 1920> block) {
  // The payload is checked before encoding, so a block that cannot be sent does not advance the
  // encoder, and the dereference below has a value.
  if (!sends_screen_media() || !m_screen_audio.known || !opus_payload_of(m_screen_audio.mid)) return {};
  std::uint8_t packet[1275];
  const int size = m_screen_encoder.encode(block, packet);
  if (size < 0) return std::unexpected("Ошибка кодирования звука демонстрации");
  // Time is counted in milliseconds, 20 for each packet written: packet 50 is stamped 1000. The
  // counter moves only after a successful write, so skipped blocks leave no gap in these
  // timestamps.
  if (auto written = m_stack.write_media(m_screen_audio.mid, *opus_payload_of(m_screen_audio.mid), now(),
                                         rtc::MediaTime{m_screen_audio_frames_sent * 20, 1000},
                                         {packet, static_cast<std::size_t>(size)});
      !written) {
    k_log.warn("screen sound write: ", written.error());
    return std::unexpected("Не удалось отправить звук демонстрации");
  }
  ++m_screen_audio_frames_sent;
  return drive();
}

bool VoiceSession::remote_screen_audio_live() const {
  const auto last = m_screen_receiver.last_packet_at();
  if (!m_remote_sharing || !last) return false;
  const rtc::Instant at = now();
  // An arrival stamped later than this clock reading counts as live.
  return *last > at || at - *last < k_screen_audio_live;
}

// Asks the peer for a key frame, but not within 250 ms of the last request that went out, so a run
// of damaged frames does not cause a run of requests. A failed request leaves that time unchanged
// and sets m_keyframe_owed, which makes receive_screen_frame() ask again on the next frame that is
// not a key frame.
void VoiceSession::request_keyframe() {
  const rtc::Instant at = now();
  if (m_last_keyframe_request && at - *m_last_keyframe_request < k_keyframe_spacing) return;
  if (!m_video.known) return;
  if (auto requested = m_stack.request_keyframe(m_video.mid); !requested) {
    k_log.debug("keyframe request: ", requested.error());
    m_keyframe_owed = true;
    return;
  }
  m_keyframe_owed = false;
  m_last_keyframe_request = at;
}

void VoiceSession::note_screen_decode_error() {
  if (!m_remote_sharing || m_suspended) return;
  const rtc::Instant at = now();
  // Failures at 0, 3 and 7 seconds count 1, 2 and then 1 again, because the third lies more than
  // six seconds after the first.
  if (!m_decode_failures_since || at - *m_decode_failures_since > k_decode_failure_window) {
    m_decode_failures_since = at;
    m_decode_failures = 1;
  } else if (m_decode_failures < 255) {
    ++m_decode_failures;
  }
  // The running total is kept apart from the windowed count: on_statistics() passes it to the
  // receive tracker, and reset_screen_receive() leaves it alone.
  ++m_decode_failures_total;
  adapt_to_network(at);
}

std::optional<ReceivedScreenFrame> VoiceSession::take_screen_frame() {
  if (m_received_frames.empty()) return std::nullopt;
  auto frame = std::move(m_received_frames.front());
  m_received_frames.pop_front();
  return frame;
}

// Queues a received frame for take_screen_frame(). Frames are refused while the peer is not
// sharing or the link is suspended, which keeps late ones out of a queue that was cleared on the
// change.
void VoiceSession::receive_screen_frame(const rtc::MediaData& data) {
  if (!m_remote_sharing || m_suspended || !session_detail::equal_ascii_case(data.codec, "H264")) return;
  if (data.payload.empty() || data.payload.size() > k_max_screen_frame) return;
  // After a loss the owner's decoder can go on only from a key frame; one
  // owed from the start of the share (asked before any video came) goes now.
  if (data.keyframe) {
    m_keyframe_owed = false;
  } else if (!data.contiguous || m_keyframe_owed) {
    request_keyframe();
  }
  if (m_received_frames.size() >= k_max_received_screen_frames) {
    // The owner fell behind: only the newest frame is worth decoding, and it
    // needs a fresh key frame to start from.
    m_received_frames.clear();
    request_keyframe();
  }
  // The payload is copied into a buffer of its own, so the queued frame does not depend on the
  // event it came from.
  m_received_frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(data.payload.begin(), data.payload.end()));
}

void VoiceSession::receive_screen_audio(const rtc::MediaData& data) {
  if (!m_remote_sharing || m_suspended || data.payload.empty() || data.payload.size() > 1275) return;
  // A broken packet is dropped; the stream goes on.
  (void)m_screen_receiver.receive_packet(data.payload, data.timestamp, data.arrival);
}

void VoiceSession::reset_screen_receive() {
  m_screen_receiver.reset();
  m_video_receive.tracker().reset();
  m_decode_failures_since.reset();
  m_decode_failures = 0;
}

void VoiceSession::set_remote_sharing(bool sharing) {
  // Every start and stop is a share of its own for the owner.
  m_remote_sharing = sharing;
  ++m_screen_generation;
  m_received_frames.clear();
  // Must come before request_keyframe(): a request made late in the previous share would otherwise
  // hold back the first one of this share.
  m_last_keyframe_request.reset();
  m_keyframe_owed = false;
  reset_screen_receive();
  if (sharing) request_keyframe();
}

// Follows the control channel through its life. The offerer opens it, both sides adopt it on
// Opened by its label, and closing it returns the peer's state to its defaults.
void VoiceSession::on_channel(const rtc::DataChannelEvent& event) {
  using Type = rtc::DataChannelEvent::Type;
  switch (event.type) {
    case Type::Up:
      // The offerer opens the control channel once the association is up.
      if (m_offerer && m_screen_support == ScreenSupport::On && !m_screen_channel_open) {
        // A failure is only logged: the voice call goes on, and the screen share stays unavailable
        // because negotiated_h264_level() needs the channel.
        if (auto opened = m_stack.open_channel(std::string(k_screen_channel_label)); !opened) {
          k_log.warn("screen channel: ", opened.error());
        }
      }
      break;
    case Type::Opened:
      if (m_screen_support == ScreenSupport::On && !m_screen_channel_open && event.label == k_screen_channel_label) {
        m_screen_channel_open = true;
        m_screen_channel = event.stream;
        // An empty value differs from both true and false, so the next flush sends the sharing
        // state even when it is off. Clearing m_sent_audio_state has the same effect for the audio
        // state.
        m_acknowledged_sharing.reset();
        m_last_network_state_at.reset();
        m_last_network_state.reset();
        m_sent_audio_state.reset();
      }
      break;
    case Type::Message:
      if (m_screen_channel_open && event.stream == m_screen_channel && event.binary) on_screen_message(event.data);
      break;
    case Type::Closed:
    case Type::Down:
      // Down ends the channel whatever stream it names; Closed must name this one.
      if (!m_screen_channel_open || (event.type == Type::Closed && event.stream != m_screen_channel)) break;
      m_screen_channel_open = false;
      m_pending_network_state.reset();
      m_last_network_state_at.reset();
      // Without this, a last reported voice level of 3 would keep the share suspended with no
      // message left to lift it.
      m_peer_levels = {};
      m_peer_audio_state.reset();
      // The peer can no longer announce a stop, so the loss of the channel counts as one.
      if (m_remote_sharing) set_remote_sharing(false);
      break;
  }
}

// One byte carries the peer's sharing state, two its audio state and five its link levels. Other
// lengths, kinds and values are ignored.
void VoiceSession::on_screen_message(std::span<const std::uint8_t> message) {
  if (message.size() == 1) {
    // Repeats of the current state are skipped, since set_remote_sharing() would start a new
    // generation and throw away queued frames.
    if (message[0] == 1 && !m_remote_sharing) set_remote_sharing(true);
    if (message[0] == 0 && m_remote_sharing) set_remote_sharing(false);
  } else if (message.size() == 2 && message[0] == k_audio_state_kind) {
    if (message[1] <= 3) m_peer_audio_state = message[1];
  } else if (message.size() == 5 && message[0] == k_levels_kind) {
    m_peer_levels = {capped_level(message[1]), capped_level(message[2]), capped_level(message[3]),
                     capped_level(message[4])};
  }
}

// Turns the levels measured here and those reported by the peer into settings: whether the screen
// is suspended, the trackers' floors, the playout levels and the screen sound encoder. It then
// queues a report of our own levels when one is due.
void VoiceSession::adapt_to_network(rtc::Instant at) {
  const LinkLevels own = own_levels();
  // Voice comes first: level 3 in either voice direction, on either side, stops screen media both
  // ways.
  const bool suspend = std::max(own.voice_send, own.voice_receive) == 3 ||
                       std::max(m_peer_levels.voice_send, m_peer_levels.voice_receive) == 3;
  if (suspend != m_suspended) {
    m_suspended = suspend;
    m_received_frames.clear();
    m_screen_receiver.reset();
    ++m_screen_generation;
    if (!suspend) {
      // The same flag a peer's key frame request sets. Frames were dropped during the suspension,
      // so both directions need a key frame to resume from.
      m_keyframe_requested = true;
      request_keyframe();
    }
  }
  if (m_local_sharing) {
    m_video_send.floor_level = m_peer_levels.video_receive;
    // Until the first statistics for our video arrive, the peer's view of it is the only
    // measurement, so it drives the tracker directly.
    if (!m_video_send_has_statistics) (void)m_video_send.tracker().update(m_peer_levels.video_receive, at);
  } else {
    m_video_send.tracker().reset();
  }
  if (!m_remote_sharing) m_video_receive.tracker().reset();
  m_adaptation.peer_level = m_peer_levels.voice_receive;
  const std::uint8_t receive_level = m_voice_receive.tracker().level();
  m_playout.level = receive_level;
  m_screen_receiver.left.level = receive_level;
  m_screen_receiver.right.level = receive_level;

  const std::uint8_t sending = m_local_sharing ? m_video_send.tracker().level() : std::uint8_t{0};
  const std::uint8_t peer = std::max(m_peer_levels.voice_receive, m_peer_levels.video_receive);
  constexpr std::int32_t k_bitrates[4] = {128000, 96000, 64000, 48000};
  constexpr std::int32_t k_losses[4] = {5, 12, 20, 30};
  // The peer's worst receive level sets a minimum for the expected loss. Sending level 1 with peer
  // level 2 gives 96000 bit/s and max(12, 15) = 15 percent; sending level 0 with peer level 3
  // keeps 128000 but expects 22.
  const std::int32_t floor = peer == 2 ? 15 : peer == 3 ? 22 : 0;
  m_screen_encoder.apply(k_bitrates[sending], std::max(k_losses[sending], floor));

  if (!m_screen_channel_open) return;
  // Read again because the trackers may have been updated or reset above.
  const LinkLevels levels = own_levels();
  const std::array<std::uint8_t, 4> state{levels.voice_send, levels.voice_receive, levels.video_send,
                                          levels.video_receive};
  if (!m_last_network_state_at) {
    // Before the first report the peer assumes zeros, so all-zero levels are not worth a message.
    if (std::any_of(state.begin(), state.end(), [](std::uint8_t l) { return l != 0; })) {
      m_pending_network_state = state;
    }
    return;
  }
  const auto since = at - *m_last_network_state_at;
  // A change 300 ms after the last message waits until 400 ms have passed. The state is taken
  // afresh on each call, so what is finally sent is the newest one and not the one that first
  // differed.
  if ((m_last_network_state != state && since >= k_network_state_spacing) || since >= k_network_state_refresh) {
    m_pending_network_state = state;
  }
}

// Returns true only when a message was written, which tells drive() to poll again. On failure the
// pending state stays for another try.
std::expected<bool, std::string> VoiceSession::send_network_state() {
  if (!m_pending_network_state || !m_screen_channel_open || m_stack.is_closed()) return false;
  const auto& state = *m_pending_network_state;
  const std::uint8_t message[5] = {k_levels_kind, state[0], state[1], state[2], state[3]};
  if (auto sent = m_stack.send_channel(m_screen_channel, true, message); !sent) {
    k_log.warn("network state: ", sent.error());
    return std::unexpected("Не удалось передать статус сети");
  }
  m_last_network_state = state;
  m_last_network_state_at = now();
  m_pending_network_state.reset();
  return true;
}

// Writes at most one message a call, in the order sharing state, levels, audio state. drive()
// calls it again after each write and stops once wrote stays false, so a value must be marked as
// sent before wrote is set, or the loop would repeat it up to its limit.
std::expected<void, std::string> VoiceSession::flush_screen_channel(bool& wrote) {
  wrote = false;
  if (!m_screen_channel_open || m_stack.is_closed()) return {};
  if (m_acknowledged_sharing != m_local_sharing) {
    const std::uint8_t message[1] = {static_cast<std::uint8_t>(m_local_sharing ? 1 : 0)};
    if (auto sent = m_stack.send_channel(m_screen_channel, true, message); !sent) {
      k_log.warn("sharing state: ", sent.error());
      return std::unexpected("Не удалось подтвердить состояние демонстрации");
    }
    m_acknowledged_sharing = m_local_sharing;
    wrote = true;
    return {};
  }
  auto state = send_network_state();
  if (!state) return std::unexpected(state.error());
  if (*state) {
    wrote = true;
    return {};
  }
  if (m_sent_audio_state != m_own_audio_state) {
    const std::uint8_t message[2] = {k_audio_state_kind, m_own_audio_state};
    if (auto sent = m_stack.send_channel(m_screen_channel, true, message); !sent) {
      k_log.warn("audio state: ", sent.error());
      // Unlike the two messages above, a failure here does not end the call. With wrote still
      // false, drive() finishes, and a later drive() tries again because m_sent_audio_state is
      // unchanged.
      return {};
    }
    m_sent_audio_state = m_own_audio_state;
    wrote = true;
  }
  return {};
}

}  // namespace veska::media::voice
