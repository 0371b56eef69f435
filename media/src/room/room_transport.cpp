/*
 * Connects an rtc::Stack to a UDP socket or a relay and turns its events into queues and fields
 * that the room session drains. Incoming datagrams pass through handle_datagram into the stack,
 * and drive then polls it until it is idle: datagrams go out through transmit, events go to the
 * handlers, and pending channel messages are written last. Media written to the stack leaves by
 * the same loop, so code that changes the stack has to call drive afterwards. Screen state is
 * shared among the channel, media and sending code, and its generation tells one share from the
 * next.
 */
#include "veska/media/room/room_transport.hpp"

#include <algorithm>
#include <cmath>

#include "veska/base/log.hpp"
#include "veska/media/rtc/candidate.hpp"
#include "veska/media/rtc/stun.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::room {
namespace {

using voice::session_detail::is_loopback;
using voice::session_detail::is_unusable_destination;

constexpr int k_socket_buffer = 2097152;
constexpr int k_large_receive_buffer = 4194304;
constexpr std::chrono::milliseconds k_keyframe_interval{250};

std::vector<rtc::CodecSpec> room_codecs() {
  // apt names the payload type that rtx retransmits. It is literal text here, so a change of
  // k_room_h264_payload has to be carried over by hand.
  return {rtc::CodecSpec{rtc::MediaKind::Audio, "opus", 111, 48000, 2, "minptime=10;useinbandfec=1", {}},
          rtc::CodecSpec{rtc::MediaKind::Video, "H264", k_room_h264_payload, 90000, 1,
                         "profile-level-id=42e02a;packetization-mode=1", {"nack", "nack pli"}},
          rtc::CodecSpec{rtc::MediaKind::Video, "rtx", k_room_rtx_payload, 90000, 1, "apt=108", {}}};
}

// Levels from the network may hold a full byte. Capping makes 200 count as 3, which matters
// because the session tests for poor links with an exact comparison to 3.
std::uint8_t capped(std::uint8_t level) { return std::min<std::uint8_t>(level, 3); }

template <typename T>
void push_bounded(std::deque<T>& queue, T value, std::size_t bound) {
  // Drops the oldest entry to make room, so a reader that falls behind keeps the newest data.
  // bound must be above zero, or pop_front would run on an empty queue.
  if (queue.size() >= bound) queue.pop_front();
  queue.push_back(std::move(value));
}

bool is_opus(std::string_view codec) { return voice::session_detail::equal_ascii_case(codec, "opus"); }
bool is_h264(std::string_view codec) { return voice::session_detail::equal_ascii_case(codec, "H264"); }

// A relayed candidate over the relay's addresses: the refusals of a
// server-reflexive one, with the relayed kind's priority.
std::expected<rtc::Candidate, std::string> relayed_candidate(const rtc::Address& relayed, const rtc::Address& base) {
  auto candidate = rtc::Candidate::server_reflexive(relayed, base);
  if (!candidate) return std::unexpected(candidate.error());
  // The candidate was built as server-reflexive, so its kind, priority and foundation are replaced
  // together. ICE groups candidates by foundation, and the prefix keeps this one apart from a
  // reflexive candidate on the same base.
  candidate->kind = rtc::CandidateKind::Relayed;
  candidate->priority = rtc::candidate_priority(rtc::CandidateKind::Relayed);
  candidate->foundation = "r" + candidate->foundation;
  return std::move(*candidate);
}

std::expected<net::UdpSocket, std::string> bind_room_socket(const RoomTransportConfig& config) {
  rtc::Address address = config.interface_address;
  const auto failed = [](const std::string& text) {
    return std::unexpected("Не удалось открыть UDP для комнаты: " + text);
  };
  if (config.port_first != 0 && config.port_first != config.port_last) {
    // The counter is wider than a port, so a range ending at 65535 finishes instead of wrapping to
    // 0. Only a port in use moves on to the next: with 40000 taken, 40000 to 40002 yields 40001.
    // Another error ends the search.
    for (std::uint32_t port = config.port_first; port <= config.port_last; ++port) {
      address.port = static_cast<std::uint16_t>(port);
      auto bound = net::UdpSocket::bind(address);
      if (bound) return std::move(*bound);
      if (bound.error().kind != net::SocketErrorKind::AddressInUse) return failed(bound.error().text);
    }
    return failed("no free UDP port");
  }
  // Reached with a single fixed port, or with 0, where the system picks a free one.
  address.port = config.port_first;
  auto bound = net::UdpSocket::bind(address);
  if (!bound) return failed(bound.error().text);
  return std::move(*bound);
}

}  // namespace

// ---- Configuration ----

std::expected<RoomTransportConfig, std::string> RoomTransportConfig::create(
    const rtc::Address& interface_address, std::optional<rtc::Address> public_address,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> port_range) {
  rtc::Address probe = interface_address;
  // The real port is not known until the socket is bound, so port 1 fills in while the candidate
  // builder checks the address.
  probe.port = 1;
  if (!rtc::Candidate::host(probe, "udp")) return std::unexpected("Неверный адрес интерфейса голосовых комнат");
  RoomTransportConfig config;
  config.interface_address = interface_address;
  // A public address equal to the interface adds nothing to the host candidate, so it is treated
  // as not given. That also leaves the transport without its ring of recent sources.
  if (public_address && public_address->v6 == interface_address.v6 &&
      voice::session_detail::same_ip(*public_address, interface_address)) {
    public_address.reset();
  }
  if (public_address) {
    rtc::Address reflexive = *public_address;
    reflexive.port = 1;
    if (!rtc::Candidate::server_reflexive(reflexive, probe)) {
      return std::unexpected("Публичный адрес должен быть допустимым IP той же версии, что и адрес интерфейса");
    }
    config.public_address = public_address;
  }
  if (port_range) {
    if (port_range->first == 0 || port_range->first > port_range->second) {
      return std::unexpected("Неверный диапазон UDP-портов голосовых комнат");
    }
    config.port_first = port_range->first;
    config.port_last = port_range->second;
  }
  return config;
}

// ---- Screen state ----

void RoomScreenState::set_receiving(bool on, std::uint16_t sharer_number) {
  // Repeated messages about the same state change nothing. A move from sharer 4 to sharer 7 counts
  // as a new share: queued frames go, and the generation tells the session to drop its own.
  if (!on && !receiving) return;
  if (on && receiving && sharer == sharer_number) return;
  ++generation;
  frames.clear();
  // Without this a request made for the previous share could hold back the first one for the new
  // share.
  last_keyframe_request.reset();
  receiving = on;
  sharer = sharer_number;
}

void RoomScreenState::request_keyframe(rtc::Stack& stack, rtc::Instant now) {
  if (!support) return;
  // Damaged frames can come in quick succession, so requests are kept at least 250 ms apart. The
  // time is stored only when the stack takes the request, which lets a refused one be tried again
  // at once.
  if (last_keyframe_request && now - *last_keyframe_request < k_keyframe_interval) return;
  if (stack.is_closed() || !stack.media(track)) return;
  if (stack.request_keyframe(track)) last_keyframe_request = now;
}

// ---- Creation ----

RoomTransport::RoomTransport(rtc::Stack stack, net::UdpSocket socket, rtc::Address local,
                             std::unique_ptr<voice::RelayClient> relay, std::shared_ptr<runtime::Clock> clock,
                             bool recent_ring)
    : m_stack(std::move(stack)),
      m_socket(std::move(socket)),
      m_local(local),
      m_relay(std::move(relay)),
      m_clock(std::move(clock)) {
  // The ring exists only when a public address is configured, and transmit then sends only to
  // addresses found in it.
  if (recent_ring) m_recent.emplace();
  // Due immediately, so the session's first poll runs the stack's timer and sets a real deadline.
  m_next_timeout = now();
}

RoomTransport::RoomTransport(RoomTransport&&) noexcept = default;
RoomTransport& RoomTransport::operator=(RoomTransport&&) noexcept = default;
RoomTransport::~RoomTransport() = default;

rtc::Instant RoomTransport::now() const {
  if (!m_clock) return std::chrono::steady_clock::now();
  return rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(m_clock->now().time_since_epoch()));
}

std::expected<RoomTransport, std::string> RoomTransport::create(const RoomTransportConfig& config,
                                                                std::unique_ptr<voice::RelayClient> relay,
                                                                std::shared_ptr<runtime::Clock> clock) {
  // The socket is bound first because the candidates below need the port it received.
  auto socket = bind_room_socket(config);
  if (!socket) return std::unexpected(socket.error());
  socket->request_buffers(k_socket_buffer);
  socket->request_receive_buffer(k_large_receive_buffer);
  const auto local = socket->local_address();
  if (!local) return std::unexpected("Неизвестен адрес UDP комнаты");

  rtc::Config stack_config;
  stack_config.codecs = room_codecs();
  stack_config.stats_interval = std::chrono::seconds(1);
  stack_config.audio_reorder_depth = 3;
  stack_config.video_send_history = 2048;
  stack_config.nack_wait = std::chrono::milliseconds(60);
  stack_config.data_channel_label = std::string(k_voice_channel_label);
  stack_config.extra_data_channel_labels = {std::string(k_screen_channel_label)};
  stack_config.audio_level = true;
  // No transport exists yet to ask for now(), so the same choice of clock is repeated here. The
  // stack's start and the later instants must come from one clock, or its timers would compare
  // unrelated times.
  const rtc::Instant start = clock ? rtc::Instant(std::chrono::duration_cast<rtc::Instant::duration>(
                                         clock->now().time_since_epoch()))
                                   : std::chrono::steady_clock::now();
  auto stack = rtc::Stack::create(std::move(stack_config), start);
  if (!stack) {
    // Only a certificate that cannot be made fails here.
    k_log.error("room media stack: ", stack.error());
    return std::unexpected("Ошибка медиатранспорта комнаты");
  }
  // With a relay the relayed address takes the place of the host candidate, in line with transmit,
  // which drops datagrams from other source addresses.
  if (relay) {
    auto candidate = relayed_candidate(relay->allocated_address(), *local);
    if (!candidate) return std::unexpected("Неверный адрес ICE");
    (void)stack->add_local_candidate(*candidate);
  } else {
    auto candidate = rtc::Candidate::host(*local, "udp");
    if (!candidate) return std::unexpected("Неверный адрес ICE");
    (void)stack->add_local_candidate(*candidate);
  }
  if (config.public_address) {
    rtc::Address reflexive = *config.public_address;
    // The public candidate takes the local port number, so a NAT in front has to map that port
    // unchanged.
    reflexive.port = local->port;
    auto candidate = rtc::Candidate::server_reflexive(reflexive, *local);
    if (!candidate) return std::unexpected("Неверный публичный адрес ICE");
    if (!stack->add_local_candidate(*candidate)) return std::unexpected("Не удалось добавить публичный адрес ICE");
  }
  return RoomTransport(std::move(*stack), std::move(*socket), *local, std::move(relay), std::move(clock),
                       config.public_address.has_value());
}

void RoomTransport::open_channels_when_up(std::vector<std::string> labels) { m_channels_to_open = std::move(labels); }

// ---- Datagrams ----

std::expected<void, std::string> RoomTransport::handle_datagram(const rtc::Address& source,
                                                                const rtc::Address& destination,
                                                                std::span<const std::uint8_t> datagram) {
  // Datagrams that are not for this stack are dropped quietly and do not count for
  // m_last_received, which hears_server relies on.
  if (!voice::session_detail::takes_datagram(m_stack, source, datagram)) return {};
  const rtc::Instant at = now();
  if (auto received = m_stack.handle_receive(source, destination, datagram, at); !received) {
    k_log.warn("room media stack input: ", received.error());
    return std::unexpected("Ошибка WebRTC комнаты");
  }
  m_last_received = at;
  // A source is stored once. After being pushed out by newer ones it is added again with its next
  // datagram.
  if (m_recent && std::find(m_recent->begin(), m_recent->end(), source) == m_recent->end()) {
    push_bounded(*m_recent, source, k_recent_sources);
  }
  return drive();
}

std::expected<void, std::string> RoomTransport::transmit(const rtc::Transmit& datagram) {
  if (m_relay) {
    // The stack may produce datagrams for another local address, which the relay cannot send from,
    // so they are skipped.
    if (datagram.source != m_relay->allocated_address()) return {};
    return m_relay->send(datagram.destination, datagram.bytes);
  }
  // With a public address configured, nothing goes to an address that has not yet sent an accepted
  // datagram, so the remote side has to speak first.
  if (m_recent && std::find(m_recent->begin(), m_recent->end(), datagram.destination) == m_recent->end()) return {};
  if (is_unusable_destination(datagram.destination)) return {};
  // A loopback destination makes sense only when the socket itself is bound to loopback. Skipping
  // counts as success, so one useless candidate does not end the room.
  if (is_loopback(datagram.destination) && !is_loopback(m_local)) return {};
  const auto sent = m_socket.send_to(datagram.destination, datagram.bytes);
  // Other kinds of send failure are treated like a lost datagram, which the media protocols
  // already cope with.
  if (!sent && sent.error().kind == net::SocketErrorKind::Other) {
    k_log.warn("room send: ", sent.error().text);
    return std::unexpected("Недоступен путь до участника");
  }
  return {};
}

// ---- The drive loop ----

std::expected<void, std::string> RoomTransport::drive() {
  for (std::size_t outputs = 0;; ++outputs) {
    // Bounds the work of one call. A stack that kept producing output would otherwise hold the
    // thread here forever.
    if (outputs >= k_max_room_outputs) return std::unexpected("Избыток отложенных медиасобытий");
    // A set override supplies the outputs in place of the stack; the handling below is the same
    // for both.
    auto output = m_output_override ? m_output_override() : m_stack.poll();
    if (!output) {
      k_log.warn("room media stack poll: ", output.error());
      return std::unexpected("Ошибка медиатранспорта комнаты");
    }
    if (auto* datagram = std::get_if<rtc::Transmit>(&*output)) {
      if (auto sent = transmit(*datagram); !sent) return sent;
      continue;
    }
    if (auto* event = std::get_if<rtc::Event>(&*output)) {
      handle_event(*event);
      continue;
    }
    // What remains is a timeout, meaning the stack is idle, and that is the moment to write
    // channel messages. A write can create new datagrams, so polling starts again and the deadline
    // is stored only when nothing more was written.
    auto synced = sync_screen_state();
    if (!synced) return std::unexpected(synced.error());
    if (*synced) continue;
    auto flushed = flush_control();
    if (!flushed) return std::unexpected(flushed.error());
    if (*flushed) continue;
    m_next_timeout = std::get<rtc::Timeout>(*output).at;
    return {};
  }
}

void RoomTransport::handle_event(rtc::Event& event) {
  if (auto* changed = std::get_if<rtc::ConnectionChanged>(&event)) {
    m_ice_connected = changed->state == rtc::ConnectionState::Connected;
  } else if (auto* channel = std::get_if<rtc::DataChannelEvent>(&event)) {
    on_channel(*channel);
  } else if (auto* data = std::get_if<rtc::MediaData>(&event)) {
    on_media(*data);
    // on_media only raises the flag. The request is made here once the frame is queued, and
    // request_keyframe limits the rate.
    if (std::exchange(screen.keyframe_wanted, false)) screen.request_keyframe(m_stack, now());
  } else if (auto* statistics = std::get_if<rtc::Statistics>(&event)) {
    on_statistics(*statistics);
  } else if (auto* keyframe = std::get_if<rtc::KeyframeRequested>(&event)) {
    if (screen.support && keyframe->mid == screen.track) screen_keyframe_requested = true;
  }
}

void RoomTransport::on_channel(rtc::DataChannelEvent& event) {
  using Type = rtc::DataChannelEvent::Type;
  switch (event.type) {
    case Type::Up:
      // exchange empties the list, so a repeated Up event does not open the channels twice.
      for (auto& label : std::exchange(m_channels_to_open, {})) {
        if (auto opened = m_stack.open_channel(label); !opened) k_log.warn("room channel: ", opened.error());
      }
      break;
    case Type::Opened:
      // The first channel opened under a label is kept, and a later one with the same label is
      // ignored until the first closes.
      if (event.label == k_voice_channel_label && !voice_channel) {
        voice_channel = event.stream;
      } else if (event.label == k_screen_channel_label && screen.support && !screen.channel) {
        screen.channel = event.stream;
        // Clears the memory of what was announced, so the present sharing value is sent on the new
        // channel even when it is 0.
        screen.last_sent.reset();
      }
      break;
    case Type::Closed:
      if (voice_channel == event.stream) voice_channel.reset();
      if (screen.support && screen.channel == event.stream) {
        screen.channel.reset();
        // The end of a share would have been announced on this channel, so its closing is taken as
        // the end.
        if (screen.receiving) screen.set_receiving(false, screen.sharer);
      }
      break;
    case Type::Message:
      if (!event.binary) break;
      if (voice_channel == event.stream) {
        on_voice_message(event.data);
      } else if (screen.support && screen.channel == event.stream) {
        on_screen_message(event.data);
      }
      break;
    case Type::Down:
      break;
  }
}

void RoomTransport::on_voice_message(std::span<const std::uint8_t> m) {
  if (m.empty()) return;
  // Reads two bytes with the low one first: 0x2C, 0x01 gives 300. The exact size checks below keep
  // both positions inside the message.
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(m[at] | (m[at + 1] << 8)); };
  // The first byte picks the kind, and a message of another length is ignored. Type 3 with bytes
  // 2, 5, 0 says that receive section 2 now carries participant 5. Type 4 is the status
  // flush_control sends, so it has no case here.
  switch (m[0]) {
    case 3:
      if (m.size() == 4) push_bounded(speaker_map, SpeakerEntry{m[1], u16(2)}, k_max_control_entries);
      break;
    case 5:
      if (m.size() == 7) {
        push_bounded(participant_states,
                     ParticipantState{u16(1), {capped(m[3]), capped(m[4]), capped(m[5]), capped(m[6])}},
                     k_max_control_entries);
      }
      break;
    case 6:
      if (m.size() == 3) link_report = std::array<std::uint8_t, 2>{capped(m[1]), capped(m[2])};
      break;
    case 7:
      if (m.size() == 1) server_signal = true;
      break;
    default:
      break;
  }
}

void RoomTransport::on_screen_message(std::span<const std::uint8_t> m) {
  // A single 0 ends the share. A 1 or 2 followed by a number starts one from that sharer, whose
  // number fits in one byte.
  if (m.size() == 1 && m[0] == 0) {
    screen.set_receiving(false, screen.sharer);
  } else if (m.size() == 2 && (m[0] == 1 || m[0] == 2)) {
    screen.set_receiving(true, m[1]);
  }
}

std::optional<std::size_t> RoomTransport::audio_track_index(std::string_view mid) const {
  for (std::size_t i = 0; i < remote_audio_tracks.size(); ++i) {
    if (remote_audio_tracks[i].value == mid) return i;
  }
  return std::nullopt;
}

void RoomTransport::on_media(const rtc::MediaData& data) {
  if (is_opus(data.codec)) {
    if (data.payload.empty() || data.payload.size() > k_max_opus_packet) return;
    const rtc::MediaTime time{data.timestamp, 48000};
    // The screen sound is Opus as well and is told apart from voice by its track alone.
    if (screen_audio_track && data.mid == screen_audio_track->value) {
      push_bounded(received_screen_audio,
                   ReceivedScreenAudio{{data.payload.begin(), data.payload.end()}, time, data.arrival},
                   k_max_received_screen_audio);
      return;
    }
    const auto index = audio_track_index(data.mid);
    // Index 0 is the own send track, so media under it is not a remote voice.
    if (!index || *index == 0) return;
    // A packet without the audio level extension is taken as voice at -40 dB.
    ReceivedVoice voice{{data.payload.begin(), data.payload.end()}, time, -40, true, *index, data.arrival};
    if (data.audio_level) {
      voice.level = data.audio_level->level;
      voice.voice = data.audio_level->voice;
    }
    push_bounded(received_voice, std::move(voice), k_max_received_voice);
    return;
  }
  if (is_h264(data.codec) && screen.support && screen.receiving && data.mid == screen.track.value) {
    if (data.payload.empty() || data.payload.size() > k_max_room_screen_frame) return;
    // A frame after a loss may refer to pictures that never arrived, so a key frame is requested.
    // The frame itself is still queued.
    if (!data.contiguous && !data.keyframe) screen.keyframe_wanted = true;
    // A full queue is emptied as a whole, because frames that follow a removed one depend on it.
    // The new frame starts the queue again and a key frame is requested.
    if (screen.frames.size() > k_max_room_screen_frames - 1) {
      screen.frames.clear();
      screen.keyframe_wanted = true;
    }
    screen.frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(data.payload.begin(), data.payload.end()));
  }
}

void RoomTransport::on_statistics(const rtc::Statistics& statistics) {
  const rtc::Instant at = now();
  // A first pass finds a round trip time, so that a stream without its own can borrow one below
  // whatever the order of the streams.
  for (const auto& stream : statistics.streams) {
    if (stream.rtt) last_rtt = stream.rtt;
  }
  for (const auto& stream : statistics.streams) {
    const auto index = audio_track_index(stream.mid.value);
    const bool screen_track = screen.support && stream.mid == screen.track;
    if (index && *index >= 1) {
      if (slot_packet_maxima.size() < remote_audio_tracks.size()) slot_packet_maxima.resize(remote_audio_tracks.size());
      // Keeping the highest count per track stops the total from falling when a stream's counter
      // starts over. Tracks at 500 and 300 give 800, and still give 800 if the second then reports
      // 0.
      slot_packet_maxima[*index] = std::max(slot_packet_maxima[*index], stream.packets_received);
      // Builds on the aggregate the session has not taken yet, so loss and jitter are the worst
      // since its last read: 0.02 and 0.10 give 0.10. The packet total is recomputed from the
      // maxima and not added up.
      VoiceReceiveAggregate aggregate = voice_receive.value_or(VoiceReceiveAggregate{});
      const auto& loss = stream.ingress_loss_fraction;
      if (loss && !std::isnan(*loss)) aggregate.loss = aggregate.loss ? std::max(*aggregate.loss, *loss) : *loss;
      aggregate.at = at;
      aggregate.packets = 0;
      for (const auto packets : slot_packet_maxima) aggregate.packets += packets;
      if (stream.ingress_jitter) {
        aggregate.jitter = aggregate.jitter ? std::max(*aggregate.jitter, *stream.ingress_jitter) : *stream.ingress_jitter;
      }
      voice_receive = aggregate;
    } else if (index && *index == 0) {
      voice_send = VoiceSendSnapshot{stream.egress_loss_fraction, stream.egress_jitter.has_value(),
                                     stream.egress_jitter.value_or(0), at, stream.rtt ? stream.rtt : last_rtt};
    } else if (screen_track) {
      screen_receive =
          ScreenReceiveSnapshot{stream.ingress_loss_fraction, at, stream.picture_losses_sent, stream.packets_received};
      // The viewers' requests reach the sharer's estimator through these counts.
      screen_send = ScreenSendSnapshot{stream.egress_loss_fraction, at, stream.rtt ? stream.rtt : last_rtt,
                                       stream.packets_sent, stream.picture_losses_received, stream.nacks_received};
    }
  }
}

// ---- Channels out ----

std::expected<bool, std::string> RoomTransport::sync_screen_state() {
  // last_sent has no value on a new channel, so it differs even from a sharing value of 0 and that
  // value gets announced.
  if (screen.last_sent == screen.sharing) return false;
  if (!screen.channel || m_stack.is_closed() || !m_stack.channel_writable(*screen.channel)) return false;
  const std::uint8_t message[1] = {screen.sharing};
  if (auto sent = m_stack.send_channel(*screen.channel, true, message); !sent) {
    k_log.warn("room sharing state: ", sent.error());
    return std::unexpected("Не удалось синхронизировать демонстрацию комнаты");
  }
  // Recorded only after a successful send, so an unwritable channel leaves the change waiting for
  // a later drive. Returning true makes drive poll again for the datagrams this produced.
  screen.last_sent = screen.sharing;
  return true;
}

std::expected<bool, std::string> RoomTransport::flush_control() {
  if (outgoing_status.empty() || !voice_channel || m_stack.is_closed()) return false;
  bool wrote = false;
  // Writability is tested before each message, and what does not fit stays queued in order.
  while (!outgoing_status.empty() && m_stack.channel_writable(*voice_channel)) {
    // Refers into the queue, so the entry is removed only after the send; a failed one stays at
    // the front.
    const RoomLevels& levels = outgoing_status.front();
    const std::uint8_t message[5] = {4, levels[0], levels[1], levels[2], levels[3]};
    if (auto sent = m_stack.send_channel(*voice_channel, true, message); !sent) {
      k_log.warn("room status: ", sent.error());
      return std::unexpected("Не удалось обновить статус сети комнаты");
    }
    outgoing_status.pop_front();
    wrote = true;
  }
  return wrote;
}

std::expected<void, std::string> RoomTransport::send_screen_frame(std::uint64_t rtp_time_90khz, RoomScreenFrame frame) {
  if (!media_ready()) return {};
  const auto write = [&]() -> std::expected<void, std::string> {
    // An empty or oversized frame, a closed channel or a section that cannot send drops the frame
    // and reports success. Only a write the stack refuses is an error.
    if (!frame || frame->empty() || frame->size() > k_max_room_screen_frame) return {};
    if (!screen.channel || !screen.support) return {};
    const auto media = m_stack.media(screen.track);
    if (!media || media->direction == rtc::Direction::Inactive) return {};
    if (media->direction == rtc::Direction::RecvOnly) return {};
    // The payload type comes from the negotiated list, since the answer decides whether H264 may
    // be sent at all.
    const auto h264 = std::find_if(media->payloads.begin(), media->payloads.end(),
                                   [](const rtc::PayloadParams& p) { return is_h264(p.codec); });
    if (h264 == media->payloads.end()) return {};
    if (auto written = m_stack.write_video(screen.track, h264->payload_type, now(), {rtp_time_90khz, 90000}, *frame);
        !written) {
      k_log.warn("room screen frame: ", written.error());
      return std::unexpected("Не удалось передать кадр комнаты");
    }
    return {};
  };
  if (auto written = write(); !written) return written;
  // The written frame leaves the stack only when it is polled, so the loop runs right away.
  return drive();
}

}  // namespace veska::media::room
