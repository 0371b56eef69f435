/*
 * Runs one member's side of a voice room over a RoomTransport: encodes the microphone, decodes an
 * Opus stream per remote section, mixes these with the screen sound and passes screen frames both
 * ways. create_offer and then apply_answer must succeed before media can flow. After that poll is
 * the pump: it reads datagrams, fires timers, drains the transport's queues into participants,
 * estimators and the frame queue, and last works out the network levels. Those levels steer
 * encoders, playback buffers, screen pausing and status messages, so the send and mix calls act on
 * what the latest poll left behind.
 */
#include "veska/media/room/room_session.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

#include "rtc/sdp/session_description.hpp"
#include "veska/base/log.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/voice/screening.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::room {
namespace {

using voice::session_detail::equal_ascii_case;
using voice::session_detail::opus_error;

// At 48 kHz 5760 samples last 120 ms, the longest an Opus packet may be, so a buffer of this size
// holds whatever one decode call returns.
constexpr std::size_t k_max_decoded = 5760;
constexpr std::size_t k_max_chunk = 2880;
// Bounds the socket reads of one poll, so a steady stream of datagrams cannot keep intake from
// returning. What is left waits in the socket for the next poll.
constexpr std::size_t k_max_reads = 512;
constexpr std::size_t k_receive_buffer = 8192;
constexpr std::uint8_t k_screen_level = 42;
constexpr auto k_speaking_window = std::chrono::milliseconds(360);
constexpr auto k_fresh_window = std::chrono::milliseconds(1200);
constexpr auto k_keyframe_report_window = std::chrono::seconds(6);
constexpr auto k_status_change_gap = std::chrono::milliseconds(400);
constexpr auto k_status_repeat = std::chrono::seconds(4);
constexpr auto k_server_silence = std::chrono::milliseconds(1200);
const std::string k_bad_description = "Неверное описание голосовой комнаты";

// substr stops at the end of the line, so a line shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

}  // namespace

void RoomParticipant::DecoderDeleter::operator()(OpusDecoder* decoder) const noexcept {
  opus_decoder_destroy(decoder);
}
void RoomSession::EncoderDeleter::operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }

RoomSession::RoomSession(RoomTransport transport, std::unique_ptr<OpusEncoder, EncoderDeleter> encoder,
                         std::vector<RoomParticipant> participants, voice::ScreenAudioEncoder screen_encoder,
                         voice::ScreenAudioReceiver screen_receiver, std::uint16_t room_size, bool screen)
    : m_transport(std::move(transport)),
      m_encoder(std::move(encoder)),
      m_participants(std::move(participants)),
      m_screen_encoder(std::move(screen_encoder)),
      m_screen_receiver(std::move(screen_receiver)),
      m_room_size(room_size),
      m_screen_support(screen) {}

RoomSession::RoomSession(RoomSession&&) noexcept = default;
RoomSession& RoomSession::operator=(RoomSession&&) noexcept = default;
RoomSession::~RoomSession() = default;

// ---- Creation ----

std::expected<RoomSession, std::string> RoomSession::create(const rtc::Address& interface_address,
                                                            std::uint16_t room_size,
                                                            std::unique_ptr<voice::RelayClient> relay, bool screen,
                                                            std::shared_ptr<runtime::Clock> clock) {
  // The upper bound fits the slot range 0 to 255 that the volume table, the slot levels and the
  // speaking set are indexed by.
  if (room_size < 2 || room_size > 256) return std::unexpected("Недопустимый размер голосовой комнаты");
  int error = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
  if (!encoder || error != OPUS_OK) return std::unexpected("Недоступен Opus");
  if (const int e = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", e));
  }
  // In-band FEC lets a packet carry a coarse copy of the frame before it, which
  // receive_voice_packet uses for the last piece of a gap. Opus adds that copy only when the
  // expected loss is above zero, hence the 10 percent set next.
  if (const int e = opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_INBAND_FEC_REQUEST)", e));
  }
  if (const int e = opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(10)); e != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_PACKET_LOSS_PERC_REQUEST)", e));
  }
  // The member's own voice needs no decoder, so a room of 5 gets 4 receive sections unless
  // k_max_receive_sections is lower. create_offer adds one receive track per entry, which keeps
  // tracks and decoders in step.
  const std::size_t receive_count = std::min<std::size_t>(room_size - 1U, k_max_receive_sections);
  std::vector<RoomParticipant> participants(receive_count);
  for (auto& participant : participants) {
    participant.decoder.reset(opus_decoder_create(48000, 1, &error));
    if (!participant.decoder || error != OPUS_OK) return std::unexpected(opus_error("opus_decoder_create", error));
  }
  auto config = RoomTransportConfig::create(interface_address);
  if (!config) return std::unexpected(config.error());
  auto transport = RoomTransport::create(*config, std::move(relay), std::move(clock));
  if (!transport) return std::unexpected(transport.error());
  auto screen_encoder = voice::ScreenAudioEncoder::create();
  if (!screen_encoder) return std::unexpected(screen_encoder.error());
  auto screen_receiver = voice::ScreenAudioReceiver::create();
  if (!screen_receiver) return std::unexpected(std::string(screen_receiver.error().text()));
  return RoomSession(std::move(*transport), std::move(encoder), std::move(participants), std::move(*screen_encoder),
                     std::move(*screen_receiver), room_size, screen);
}

bool RoomSession::hears_server(rtc::Instant now) const noexcept {
  // A datagram stamped later than the caller's now counts as heard, because the transport stamps
  // it from its own clock, which can be ahead of the instant passed in. Before the first datagram
  // the answer is false.
  const auto last = m_transport.last_received();
  return is_connected() && last && (*last > now || now - *last < k_server_silence);
}

// ---- Negotiation ----

std::expected<std::string, std::string> RoomSession::create_offer() {
  // A session makes one offer. Tracks added below stay in the transport even when a later step
  // fails, so a second attempt is refused then too and a new session is needed.
  if (m_offered || !m_transport.remote_audio_tracks.empty()) return std::unexpected("Участник уже подключается");
  rtc::Stack& stack = m_transport.stack();
  // The own voice track goes in first and the receive tracks follow, so index 0 means sending and
  // index i belongs to m_participants[i - 1]. apply_answer, on_media and receive_voice_packet rely
  // on this order.
  m_transport.remote_audio_tracks.push_back(stack.add_media(rtc::MediaKind::Audio, rtc::Direction::SendOnly));
  for (std::size_t i = 0; i < m_participants.size(); ++i) {
    m_transport.remote_audio_tracks.push_back(stack.add_media(rtc::MediaKind::Audio, rtc::Direction::RecvOnly));
  }
  std::vector<std::string> channels;
  if (m_screen_support) {
    // The screen tracks are stored apart from remote_audio_tracks, so they do not shift the voice
    // indexes.
    m_transport.screen.support = true;
    m_transport.screen.track = stack.add_media(rtc::MediaKind::Video, rtc::Direction::SendRecv);
    m_transport.screen_audio_track = stack.add_media(rtc::MediaKind::Audio, rtc::Direction::SendRecv);
    channels.emplace_back(k_screen_channel_label);
  }
  channels.emplace_back(k_voice_channel_label);
  if (auto data = stack.add_data_channel(); !data) return std::unexpected("Не удалось создать предложение комнаты");
  auto offer = stack.create_offer();
  if (!offer) {
    k_log.warn("room offer: ", offer.error());
    return std::unexpected("Не удалось создать предложение комнаты");
  }
  // The labels are handed over before the transport is driven, because the Up event opens whatever
  // is stored at that moment and empties the list.
  m_transport.open_channels_when_up(std::move(channels));
  m_offered = true;
  m_pending_offer = true;
  if (auto driven = m_transport.drive(); !driven) return std::unexpected(driven.error());
  return std::move(*offer);
}

std::expected<void, std::string> RoomSession::apply_answer(std::string_view answer) {
  if (answer.size() > k_max_room_answer || answer.find('\0') != std::string_view::npos) {
    return std::unexpected(k_bad_description);
  }
  std::size_t media_lines = 0;
  std::size_t candidate_lines = 0;
  for (std::size_t at = 0; at < answer.size();) {
    // The last line may lack a newline. find then returns npos, min turns that into the text's
    // length, and the next position lands one past the end, which stops the loop.
    const auto end = std::min(answer.find('\n', at), answer.size());
    const auto line = answer.substr(at, end - at);
    if (starts_with(line, "m=")) ++media_lines;
    if (starts_with(line, "a=candidate:")) ++candidate_lines;
    at = end + 1;
  }
  // One m= line per audio track, two for screen video and sound, and one for the data channels.
  // With 4 receive tracks and screen support that is 5 + 2 + 1 = 8. An SDP answer lists refused
  // sections too, so the count must match exactly.
  const std::size_t expected = m_transport.remote_audio_tracks.size() + (m_transport.screen.support ? 2 : 0) + 1;
  if (media_lines != expected || candidate_lines > k_max_room_candidates) return std::unexpected(k_bad_description);
  const std::string filtered = voice::strip_mdns_candidates(answer);
  if (!rtc::sdp::parse(filtered)) return std::unexpected("Неверный ответ комнаты");
  // The checks above leave the pending flag alone, so a malformed answer can still be followed by
  // a good one. From here on the offer is used up, even if the stack then refuses the answer.
  if (!std::exchange(m_pending_offer, false)) return std::unexpected("Ответ комнаты не ожидался");
  // The relay learns the candidates before the stack does, since the drive at the end may already
  // send to them through it.
  if (auto* relay = m_transport.relay()) relay->learn_remote_candidates(filtered);
  rtc::Stack& stack = m_transport.stack();
  if (auto accepted = stack.accept_answer(filtered); !accepted) {
    k_log.warn("room answer: ", accepted.error());
    return std::unexpected("Не удалось применить ответ комнаты");
  }
  for (std::size_t i = 0; i < m_transport.remote_audio_tracks.size(); ++i) {
    const auto media = stack.media(m_transport.remote_audio_tracks[i]);
    if (!media) return std::unexpected("Аудиодорожка отсутствует");
    // Directions are seen from this side: track 0 must still send and the later ones must still
    // receive. A single audio track that the answer turned off, or left without Opus, fails the
    // whole call.
    const bool sends = media->direction == rtc::Direction::SendOnly || media->direction == rtc::Direction::SendRecv;
    const bool receives = media->direction == rtc::Direction::RecvOnly || media->direction == rtc::Direction::SendRecv;
    const bool opus = std::any_of(media->payloads.begin(), media->payloads.end(),
                                  [](const rtc::PayloadParams& p) { return equal_ascii_case(p.codec, "opus"); });
    if ((i == 0 ? !sends : !receives) || !opus) return std::unexpected("Участники не согласовали аудиодорожки Opus");
  }
  return m_transport.drive();
}

// ---- The poll ----

std::expected<void, std::string> RoomSession::intake() {
  // With a relay the room's own socket is not read here. Datagrams are presented as having arrived
  // at the allocated address, because that is the address the local relayed candidate was built
  // from.
  if (auto* relay = m_transport.relay()) {
    auto polled = relay->poll();
    if (polled.failure) {
      return std::unexpected(polled.failure->refused ? std::string("TURN отклонил выделение адреса")
                                                     : polled.failure->text);
    }
    const rtc::Address relayed = relay->allocated_address();
    for (const auto& datagram : polled.datagrams) {
      if (auto handled = m_transport.handle_datagram(datagram.source, relayed, datagram.bytes); !handled) {
        return handled;
      }
    }
    return {};
  }
  std::uint8_t buffer[k_receive_buffer];
  for (std::size_t read = 0; read < k_max_reads; ++read) {
    const auto received = m_transport.socket().receive_from(buffer);
    if (!received) {
      // WouldBlock means the socket is drained. Refused reports an earlier send that the far host
      // rejected and says nothing about this socket, so reading goes on, though it uses up one of
      // the reads.
      if (received.error().kind == net::SocketErrorKind::WouldBlock) break;
      if (received.error().kind == net::SocketErrorKind::Refused) continue;
      k_log.warn("room receive: ", received.error().text);
      return std::unexpected("Недоступен UDP комнаты");
    }
    if (!received->source) continue;
    if (auto handled = m_transport.handle_datagram(*received->source, m_transport.local_address(),
                                                   {buffer, received->size});
        !handled) {
      return handled;
    }
  }
  return {};
}

std::expected<void, std::string> RoomSession::poll(rtc::Instant now) {
  // Datagrams go in before the timer check, because each one the stack accepts drives the
  // transport and may move next_timeout.
  if (auto taken = intake(); !taken) return taken;
  if (now >= m_transport.next_timeout()) {
    if (auto fired = m_transport.stack().handle_timeout(now); !fired) {
      k_log.warn("room timer: ", fired.error());
      return std::unexpected("Ошибка таймера комнаты");
    }
    if (auto driven = m_transport.drive(); !driven) return driven;
  }
  // Control messages are applied before the voice loop. A slot reassignment restarts the buffer
  // and the decoder, and after the loop it would throw away audio just decoded for the new
  // speaker.
  feed_estimators(now);
  take_control(now);
  for (auto& voice : m_transport.received_voice) {
    receive_voice_packet(voice.slot_index, voice.time.value, voice.payload, voice.arrival);
  }
  m_transport.received_voice.clear();
  // The transport's generation moves when a share starts, stops or changes hands. Frames collected
  // here belong to the earlier share and are dropped, while the transport's queue was already
  // cleared at the change and holds newer ones. m_screen_generation is a separate counter because
  // pausing and resuming advance it as well.
  if (m_transport.screen.generation != m_seen_transport_generation) {
    m_seen_transport_generation = m_transport.screen.generation;
    ++m_screen_generation;
    m_screen_frames.clear();
    m_last_screen_frame.reset();
    m_screen_key_seen = false;
    m_screen_receiver.reset();
    m_screen_receive = voice::LossFeedbackEstimator{voice::QualityTimings::set_b()};
  }
  for (auto& frame : m_transport.screen.frames) {
    // The arrival is noted even while paused, so remote_screen_fresh keeps reporting a live share
    // whose frames are being dropped.
    m_last_screen_frame = now;
    if (m_screen_paused) continue;
    if (!m_screen_key_seen) m_screen_key_seen = screen::access_unit_has_keyframe(*frame);
    m_screen_frames.push_back(std::move(frame));
    if (m_screen_frames.size() > k_max_room_screen_frames) m_screen_frames.pop_front();
  }
  m_transport.screen.frames.clear();
  for (auto& sound : m_transport.received_screen_audio) {
    if (m_transport.screen.receiving && !m_screen_paused) {
      (void)m_screen_receiver.receive_packet(sound.payload, sound.time.value, sound.arrival);
    }
  }
  // The queue is emptied whether or not its packets were used, so sound that came in during a
  // pause is not played after it.
  m_transport.received_screen_audio.clear();
  update_network_state(now);
  return {};
}

void RoomSession::feed_estimators(rtc::Instant now) {
  // exchange takes the snapshot out, so one report feeds its estimator once however often poll
  // runs. Without a remote report the jitter is passed as absent, not as a measured zero.
  if (auto snapshot = std::exchange(m_transport.voice_send, std::nullopt)) {
    (void)m_own_send.update(snapshot->loss, snapshot->rtt,
                            snapshot->remote_report ? std::optional<double>(snapshot->remote_jitter) : std::nullopt,
                            now);
  }
  if (auto aggregate = std::exchange(m_transport.voice_receive, std::nullopt)) {
    double largest_ms = 0;
    for (const auto& participant : m_participants) {
      // The buffers give jitter in samples: 480 samples make 480 * 1000 / 48000 = 10 ms. The worst
      // participant counts, and a NaN is skipped.
      const double ms = static_cast<double>(participant.buffer.jitter()) * 1000.0 / 48000.0;
      if (!std::isnan(ms)) largest_ms = std::max(largest_ms, ms);
    }
    const auto jitter = aggregate->jitter ? std::optional<double>(*aggregate->jitter) : std::nullopt;
    (void)m_receive.update(aggregate->loss, jitter, largest_ms, aggregate->packets, now);
  }
  // The snapshot is removed even when nothing is being published, so figures from between two
  // shares stay out of the next one's estimate.
  if (auto sent = std::exchange(m_transport.screen_send, std::nullopt); sent && m_publishing) {
    m_screen_send_primed = true;
    (void)m_screen_send.update(sent->loss, sent->rtt, sent->packets, sent->nacks, sent->picture_losses, now);
  }
  if (auto received = std::exchange(m_transport.screen_receive, std::nullopt);
      received && m_transport.screen.receiving) {
    (void)m_screen_receive.update(received->loss, received->packets, m_screen_receive.peer_level(), now);
  }
}

void RoomSession::take_control(rtc::Instant now) {
  (void)now;
  // update_network_state uses entry 0 as the peer level of voice adaptation and entry 1 as the
  // floor of the screen send estimator.
  if (auto report = std::exchange(m_transport.link_report, std::nullopt)) m_peer_levels = *report;
  for (const auto& state : m_transport.participant_states) {
    if (state.participant <= 255) m_slot_levels[state.participant] = state.levels;
  }
  m_transport.participant_states.clear();
  // Map entries number the receive sections from 0, whereas voice packets carry the track index,
  // which is 1 for that same first section.
  for (const auto& entry : m_transport.speaker_map) apply_slot_assignment(entry.slot, entry.participant);
  m_transport.speaker_map.clear();
  if (m_transport.screen_keyframe_requested) {
    m_transport.screen_keyframe_requested = false;
    if (m_publishing) m_keyframe_wanted = true;
  }
}

void RoomSession::set_screen_paused(bool paused, rtc::Instant now) {
  // update_network_state calls this on each poll, so without this check the frame queue and the
  // sound receiver would be cleared every time.
  if (paused == m_screen_paused) return;
  m_screen_paused = paused;
  m_screen_frames.clear();
  m_screen_receiver.reset();
  m_last_screen_frame.reset();
  m_screen_key_seen = false;
  ++m_screen_generation;
  // Later frames refer to pictures dropped during the pause, so decoding can resume only from a
  // key frame.
  if (!paused) request_screen_keyframe(now);
}

void RoomSession::update_network_state(rtc::Instant now) {
  // Level 3 in either voice direction marks the network as poor. send_screen_frame and
  // send_screen_sound then drop their input, and a remote screen is paused, which leaves the link
  // to voice.
  const std::uint8_t worst = std::max(m_own_send.level(), m_receive.tracker().level());
  const bool poor = worst == 3;
  // Screen frames were dropped while the network was poor, so viewers lack pictures that later
  // frames refer to. Leaving that state therefore calls for a key frame.
  if (m_poor_network && !poor) m_keyframe_wanted = true;
  m_poor_network = poor;

  const auto sharer_slot = sharer();
  bool paused = false;
  if (m_transport.screen.receiving) {
    paused = poor;
    // The remote picture also pauses when the sharer's first or second level is 3. In own_levels
    // those two places hold voice send and voice receive.
    if (sharer_slot && *sharer_slot <= 255) {
      const auto& levels = m_slot_levels[*sharer_slot];
      paused = paused || std::max(levels[0], levels[1]) == 3;
    }
  }
  set_screen_paused(paused, now);

  // Until the first statistics of a share arrive, the tracker is fed the level from the last link
  // report; the same level also serves as the floor. While nothing is published the estimator is
  // rebuilt on each call, so a new share starts without the old one's history.
  if (m_publishing) {
    m_screen_send.floor_level = m_peer_levels[1];
    if (!m_screen_send_primed) (void)m_screen_send.tracker().update(m_peer_levels[1], now);
  } else {
    m_screen_send = voice::VideoFeedbackEstimator{voice::QualityTimings::set_b()};
    m_screen_send_primed = false;
  }
  if (!m_transport.screen.receiving) m_screen_receive = voice::LossFeedbackEstimator{voice::QualityTimings::set_b()};
  m_adaptation.peer_level = m_peer_levels[0];

  const std::uint8_t receive_level = m_receive.tracker().level();
  for (auto& participant : m_participants) participant.buffer.level = receive_level;
  m_screen_receiver.left.level = receive_level;
  m_screen_receiver.right.level = receive_level;

  // The level indexes both tables directly, so it has to stay within 0 to 3. Bitrate follows it
  // alone, while the expected loss also looks at the peer levels: level 0 with a peer at 3 gives
  // 128000 bit/s and max(5, 22) = 22 percent.
  const std::uint8_t screen_level = m_publishing ? m_screen_send.tracker().level() : 0;
  static constexpr std::int32_t k_bitrates[4] = {128000, 96000, 64000, 48000};
  static constexpr std::int32_t k_losses[4] = {5, 12, 20, 30};
  const std::uint8_t peer = std::max(m_peer_levels[0], m_peer_levels[1]);
  std::int32_t loss = k_losses[screen_level];
  if (peer == 2) loss = std::max(loss, 15);
  if (peer == 3) loss = std::max(loss, 22);
  m_screen_encoder.apply(k_bitrates[screen_level], loss);

  if (!is_connected()) return;
  const RoomLevels levels = own_levels();
  bool send = false;
  // The first status waits until some level is nonzero. After that equal levels are repeated after
  // 4 s, and a change waits until 400 ms have passed since the last status. A change seen after
  // 250 ms goes out at a later poll if the levels still differ then.
  if (!m_last_status) {
    send = std::any_of(levels.begin(), levels.end(), [](std::uint8_t l) { return l != 0; });
  } else if (levels == *m_last_status) {
    send = now - *m_last_status_at >= k_status_repeat;
  } else {
    send = now - *m_last_status_at >= k_status_change_gap;
  }
  if (!send) return;
  auto& queue = m_transport.outgoing_status;
  if (queue.size() >= k_max_control_entries) queue.pop_front();
  queue.push_back(levels);
  // A failed flush leaves the entry in the queue and drive tries it again, so the status is
  // recorded as sent either way. Both fields below are set together, because the tests above read
  // the time whenever a last status exists.
  if (auto flushed = m_transport.flush_control(); !flushed) k_log.warn("room status: ", flushed.error());
  m_last_status = levels;
  m_last_status_at = now;
}

RoomLevels RoomSession::own_levels() const noexcept {
  // flush_control writes the levels in this order: voice send, voice receive, screen send, screen
  // receive. A screen direction not in use reports 0.
  return {m_own_send.level(), m_receive.tracker().level(),
          static_cast<std::uint8_t>(m_publishing ? m_screen_send.tracker().level() : 0),
          static_cast<std::uint8_t>(m_transport.screen.receiving ? m_screen_receive.tracker().level() : 0)};
}

std::optional<std::uint16_t> RoomSession::sharer() const noexcept {
  // The transport keeps the last sharer's number after a share ends, so the number counts only
  // while receiving.
  if (!m_transport.screen.receiving) return std::nullopt;
  return m_transport.screen.sharer;
}

std::uint64_t RoomSession::decoded_packets() const noexcept {
  std::uint64_t total = 0;
  for (const auto& participant : m_participants) total += participant.decoded_packets;
  return total;
}

// Hands the frames over and leaves an empty queue. A caller that falls behind loses the oldest
// frames to the bound in poll.
std::deque<RoomScreenFrame> RoomSession::take_screen_frames() { return std::exchange(m_screen_frames, {}); }

// ---- The audio path ----

void RoomSession::apply_slot_assignment(std::size_t index, std::uint16_t slot) {
  if (index >= m_participants.size()) return;
  auto& participant = m_participants[index];
  // The first assignment only gives a number to a section that until now went by its own index in
  // mix_output and speaking_slots, so its buffered audio and decoder state are kept.
  if (!participant.slot) {
    participant.slot = slot;
    return;
  }
  if (*participant.slot == slot) return;
  // Another speaker now uses this section. Leftover audio would play at the new slot's volume, the
  // old last_voice would show the new slot as speaking, and the decoder would predict from the
  // wrong stream.
  participant.slot = slot;
  participant.buffer.restart();
  participant.last_voice.reset();
  opus_decoder_ctl(participant.decoder.get(), OPUS_RESET_STATE);
}

void RoomSession::receive_voice_packet(std::size_t index, std::uint64_t position, std::span<const std::uint8_t> payload,
                                       rtc::Instant arrival) {
  using Kind = voice::PacketVerdict::Kind;
  // Index 0 is the own send track, so the first receive section arrives as 1. The size check also
  // keeps the narrowing to opus_int32 below within range.
  if (index == 0 || index > m_participants.size() || payload.size() > k_max_opus_packet) return;
  auto& participant = m_participants[index - 1];
  OpusDecoder* decoder = participant.decoder.get();
  const auto verdict = participant.buffer.classify_packet(position, arrival);
  if (verdict.kind == Kind::Late) return;
  const auto* bytes = payload.empty() ? nullptr : payload.data();
  const auto length = static_cast<opus_int32>(payload.size());
  float pcm[k_max_decoded];
  if (verdict.kind == Kind::Restart) {
    opus_decoder_ctl(decoder, OPUS_RESET_STATE);
  } else if (verdict.kind == Kind::Gap) {
    // Fills the lost stretch before the packet itself is decoded, so samples enter the buffer in
    // playing order. For a gap of 3 room frames and chunks of one frame, the first two chunks are
    // concealment (null data) and the third is rebuilt from this packet's FEC copy.
    std::size_t remaining = static_cast<std::size_t>(verdict.frames) * k_room_frame;
    const std::size_t chunk_size = std::min<std::size_t>(
        std::max<std::size_t>(participant.buffer.frame_size(), k_room_frame), k_max_chunk);
    while (remaining > 0) {
      const std::size_t chunk = std::min(chunk_size, remaining);
      remaining -= chunk;
      // FEC data describes the audio directly before the packet, so it suits only the last chunk.
      // remaining has already been reduced here, and zero marks that chunk.
      const bool fec = remaining == 0 && bytes != nullptr;
      const int decoded = opus_decode_float(decoder, fec ? bytes : nullptr, fec ? length : 0, pcm,
                                            static_cast<int>(chunk), fec ? 1 : 0);
      if (decoded > 0) participant.buffer.push({pcm, std::min<std::size_t>(static_cast<std::size_t>(decoded), k_max_chunk)});
    }
  }
  const int decoded = opus_decode_float(decoder, bytes, length, pcm, static_cast<int>(k_max_decoded), 0);
  // A packet that does not decode is dropped without counting it, though audio already made for
  // the gap stays in the buffer.
  if (decoded < 0) return;
  const auto count = static_cast<std::size_t>(decoded);
  participant.buffer.note_decoded(position, count);
  ++participant.decoded_packets;
  double energy = 0;
  for (std::size_t i = 0; i < count; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
  // Compares the mean square with 4e-6, an RMS of 0.002 or about -54 dB below full scale. Quieter
  // packets are played but do not mark the participant as speaking.
  if (energy > static_cast<double>(count) * 4e-6) participant.last_voice = m_transport.now();
  participant.buffer.push({pcm, count});
}

std::optional<std::uint8_t> RoomSession::opus_payload_of(const rtc::MediaId& mid) const {
  const auto media = m_transport.stack().media(mid);
  if (!media) return std::nullopt;
  for (const auto& p : media->payloads) {
    if (equal_ascii_case(p.codec, "opus")) return p.payload_type;
  }
  return std::nullopt;
}

std::expected<void, std::string> RoomSession::send_voice_frame(std::span<const float, k_room_frame> frame) {
  if (!is_connected()) return {};
  voice::adapt_voice_encoder(m_adaptation, m_own_send, m_encoder.get(), frame);
  // The packet length is chosen only when a packet begins. A DTX switch halfway through would
  // otherwise change the target while samples are already waiting.
  if (m_fill == 0) m_packet_size = m_adaptation.dtx ? 2 * k_room_frame : k_room_frame;
  std::copy(frame.begin(), frame.end(), m_accumulator.begin() + static_cast<std::ptrdiff_t>(m_fill));
  m_fill += k_room_frame;
  // Gives the clock value of the packet's first sample. With the clock at 10 frames, the first
  // frame yields 10 + 1 - 1 = 10. The second, with the clock at 11 and two frames filled, yields
  // 11 + 1 - 2 = 10 again.
  const std::uint64_t first_sample = m_sample_clock + k_room_frame - m_fill;
  m_sample_clock += k_room_frame;
  if (m_fill < m_packet_size) return {};
  const std::size_t size = m_packet_size;
  // Cleared before encoding, so a failed or skipped packet does not leave old samples in front of
  // the next one.
  m_fill = 0;
  std::uint8_t packet[k_max_opus_packet];
  const int encoded = opus_encode_float(m_encoder.get(), m_accumulator.data(), static_cast<int>(size), packet,
                                        static_cast<opus_int32>(sizeof packet));
  if (encoded < 0) return std::unexpected("Ошибка Opus");
  // With DTX, Opus marks a packet of at most 2 bytes as not worth sending. The sample clock has
  // already moved on, so the silence appears as a jump in the timestamps.
  if (m_adaptation.dtx && encoded < 3) return {};
  double energy = 0;
  for (std::size_t i = 0; i < size; ++i) energy += static_cast<double>(m_accumulator[i]) * m_accumulator[i];
  const double rms = std::sqrt(energy / static_cast<double>(size));
  // Level in dB relative to full scale, held within -127 to 0: an RMS of 0.1 gives -20. Near
  // silence is handled first, since the logarithm of zero has no finite value.
  const int level = rms < 1e-6 ? -127 : static_cast<int>(std::lround(std::min(0.0, std::max(-127.0, 20.0 * std::log10(rms)))));
  // The voice flag needs a mean square above 1e-4, an RMS of 0.01 or -40 dB.
  const bool voice = energy > static_cast<double>(size) * 1e-4;
  if (!is_connected()) return {};
  if (m_transport.remote_audio_tracks.empty()) return std::unexpected("Нет дорожки участника");
  const auto& mid = m_transport.remote_audio_tracks.front();
  if (m_transport.stack().is_closed() || !m_transport.stack().media(mid)) return std::unexpected("Дорожка закрыта");
  const auto payload_type = opus_payload_of(mid);
  if (!payload_type) return std::unexpected("Нет голосового кодека");
  if (auto written = m_transport.stack().write_media(mid, *payload_type, m_transport.now(),
                                                     rtc::MediaTime{first_sample, 48000},
                                                     {packet, static_cast<std::size_t>(encoded)},
                                                     rtc::AudioLevel{voice, static_cast<std::int8_t>(level)});
      !written) {
    k_log.warn("room voice write: ", written.error());
    return std::unexpected("Не удалось передать пакет комнаты");
  }
  if (auto driven = m_transport.drive(); !driven) return driven;
  ++m_voice_packets_sent;
  return {};
}

std::expected<void, std::string> RoomSession::send_screen_sound(std::span<const float, 2 * k_room_frame> block) {
  if (!is_connected() || m_poor_network || !m_publishing) return {};
  std::uint8_t packet[k_max_opus_packet];
  const int encoded = m_screen_encoder.encode(block, packet);
  if (encoded < 0) return std::unexpected("Ошибка кодирования звука демонстрации");
  // Media time counts encoded blocks, including those the encoder returned empty. Blocks turned
  // away at the top do not advance it, so this time stands still while sharing is off or the
  // network is poor.
  const std::uint64_t time = m_screen_blocks * k_room_frame;
  ++m_screen_blocks;
  if (encoded == 0 || !m_transport.screen_audio_track) return {};
  const auto payload_type = opus_payload_of(*m_transport.screen_audio_track);
  if (!payload_type) return {};
  if (auto written = m_transport.stack().write_media(*m_transport.screen_audio_track, *payload_type,
                                                     m_transport.now(), rtc::MediaTime{time, 48000},
                                                     {packet, static_cast<std::size_t>(encoded)});
      !written) {
    return std::unexpected("Не удалось передать звук демонстрации");
  }
  return m_transport.drive();
}

void RoomSession::mix_output(std::span<const std::uint8_t, 256> volumes, std::uint8_t screen_volume,
                             std::span<float, 2 * k_room_frame> out) {
  float mono[k_room_frame] = {};
  for (std::size_t i = 0; i < m_participants.size(); ++i) {
    auto& participant = m_participants[i];
    int volume = 100;
    // Volumes go by room slot once the speaker map has named one, and by section index before
    // that. A value of 100 is unity gain, and 200, the cap, doubles the amplitude.
    if (participant.slot && *participant.slot <= 255) {
      volume = volumes[*participant.slot];
    } else if (i <= 255) {
      volume = volumes[i];
    }
    participant.buffer.pull_mix(mono, k_room_frame, static_cast<float>(std::min(volume, 200)) / 100.0F);
  }
  // Writes over the output, so the caller need not clear it. Voices are mono and go to both
  // channels, and the stereo screen sound is added afterwards.
  for (std::size_t i = 0; i < k_room_frame; ++i) out[2 * i] = out[2 * i + 1] = mono[i];
  const float screen_gain = static_cast<float>(std::min<int>(screen_volume, 200)) / 100.0F;
  float left[k_room_frame] = {};
  float right[k_room_frame] = {};
  m_screen_receiver.left.pull_mix(left, k_room_frame, screen_gain);
  m_screen_receiver.right.pull_mix(right, k_room_frame, screen_gain);
  for (std::size_t i = 0; i < k_room_frame; ++i) {
    out[2 * i] += left[i];
    out[2 * i + 1] += right[i];
  }
  // The gain is carried from call to call, so limiting continues across block borders. It runs
  // last because the sum of several voices and the screen can exceed full scale.
  m_limiter_gain = voice::limit_peaks(m_limiter_gain, out);
}

SpeakingSet RoomSession::speaking_slots(rtc::Instant now) const {
  SpeakingSet speaking;
  for (std::size_t i = 0; i < m_participants.size(); ++i) {
    const auto& participant = m_participants[i];
    if (!participant.last_voice) continue;
    // last_voice is stamped from the transport's clock during poll and can be later than the
    // caller's now; such a stamp counts as speaking.
    if (*participant.last_voice > now || now - *participant.last_voice < k_speaking_window) {
      const std::size_t slot = participant.slot ? *participant.slot : i;
      if (slot <= 255) speaking.set(slot);
    }
  }
  return speaking;
}

// ---- The screen share ----

bool RoomSession::screen_section_ready() const {
  if (!m_transport.screen.support) return false;
  const auto media = m_transport.stack().media(m_transport.screen.track);
  // The answer may have switched the video section off, which shows as an inactive direction.
  return media && media->direction != rtc::Direction::Inactive;
}

std::pair<bool, std::uint8_t> RoomSession::screen_video_level() const {
  return {is_connected() && screen_section_ready(), k_screen_level};
}

std::expected<void, std::string> RoomSession::set_screen_publishing(bool on) {
  if (!on) {
    // Turning off works without a connection. The new sharing value waits in the transport until
    // sync_screen_state can write it to the channel.
    m_screen_send = voice::VideoFeedbackEstimator{voice::QualityTimings::set_b()};
    if (m_transport.screen.support && std::exchange(m_publishing, false)) {
      m_transport.screen.sharing = 0;
      return m_transport.drive();
    }
    return {};
  }
  // The screen channel is required as well as the video section, because the start of a share is
  // announced over that channel.
  if (!is_connected() || !screen_section_ready() || !m_transport.screen.channel) {
    return std::unexpected("Видеодорожка комнаты ещё недоступна");
  }
  // Only the change from off to on sends the announcement, so repeated calls do nothing further.
  if (!std::exchange(m_publishing, true)) {
    m_transport.screen.sharing = 1;
    return m_transport.drive();
  }
  return {};
}

std::expected<void, std::string> RoomSession::send_screen_frame(std::vector<std::uint8_t> frame,
                                                                std::uint64_t rtp_time_90khz) {
  // Frames are dropped quietly while the network is poor; update_network_state asks for a key
  // frame once it recovers.
  if (!m_publishing || m_poor_network) return {};
  return m_transport.send_screen_frame(rtp_time_90khz,
                                       std::make_shared<const std::vector<std::uint8_t>>(std::move(frame)));
}

bool RoomSession::remote_screen_fresh(rtc::Instant now) const {
  if (!m_transport.screen.receiving || !m_last_screen_frame) return false;
  return *m_last_screen_frame > now || now - *m_last_screen_frame < k_fresh_window;
}

void RoomSession::note_screen_keyframe_request(rtc::Instant now) {
  // Before the first key frame nothing can show yet: the viewer asks for
  // one, and that says nothing of its link.
  if (!m_transport.screen.receiving || m_screen_paused || !m_screen_key_seen) return;
  // Requests within 6 s of the first raise the level by one each, and the window start does not
  // move. Requests at 0, 4 and 5 s set 1, 2 and 3, while one at 7 s opens a new window at 1.
  if (m_keyframe_report_at && now - *m_keyframe_report_at <= k_keyframe_report_window) {
    m_screen_receive.set_peer_level(static_cast<std::uint8_t>(std::min(255, m_screen_receive.peer_level() + 1)),
                                    *m_keyframe_report_at);
  } else {
    m_keyframe_report_at = now;
    m_screen_receive.set_peer_level(1, now);
  }
  // Applies the new level at once, so a changed status need not wait for the next poll.
  update_network_state(now);
}

}  // namespace veska::media::room
