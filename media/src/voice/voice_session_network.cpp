// The loop between the stack and the network: drive, network polls and
// received datagrams.

#include "veska/base/log.hpp"
#include "veska/media/rtc/stun.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "voice/voice_session_internal.hpp"
#include "media_log.hpp"

namespace veska::media::voice {
namespace {

using session_detail::is_loopback;
using session_detail::is_unusable_destination;
using session_detail::same_ip;


}  // namespace

// Pumps the stack until it has nothing left to do. Datagrams go to transmit(), events to
// dispatch(), and a timeout ends the loop after the control channel has been flushed. Callers run
// it after giving the stack input, such as a written packet, a received datagram or a fired timer,
// because the results stay queued in the stack until polled. The handlers under dispatch() do not
// call drive() themselves; what they write is picked up by later turns of this same loop.
std::expected<void, std::string> VoiceSession::drive() {
  for (std::size_t outputs = 0;; ++outputs) {
    // Each poll counts towards the limit, whether it gave a datagram, an event or a timeout
    // followed by a channel write, so a stack that never settles ends in an error instead of
    // hanging the caller.
    if (outputs >= k_max_drive_outputs) return std::unexpected("Превышен предел цикла WebRTC");
    auto output = m_output_override ? m_output_override() : m_stack.poll();
    if (!output) {
      k_log.warn("media stack poll: ", output.error());
      return std::unexpected("Звонок завершён из-за ошибки WebRTC");
    }
    if (auto* datagram = std::get_if<rtc::Transmit>(&*output)) {
      if (auto sent = transmit(*datagram); !sent) return sent;
      continue;
    }
    if (auto* event = std::get_if<rtc::Event>(&*output)) {
      if (auto handled = dispatch(*event); !handled) return handled;
      continue;
    }
    bool wrote = false;
    if (auto flushed = flush_screen_channel(wrote); !flushed) return flushed;
    // A control message just written makes new output in the stack, so the timeout in hand is
    // stale: poll again before storing it.
    if (wrote) continue;
    m_next_timeout = std::get<rtc::Timeout>(*output).at;
    return {};
  }
}

// Sends one datagram by the path its source address names: the relay's allocated address goes
// through the relay, m_local through the socket, and a datagram from elsewhere is dropped. A
// dropped datagram counts as success, since an error returned here stops drive().
std::expected<void, std::string> VoiceSession::transmit(const rtc::Transmit& datagram) {
  if (m_allowed_remote && !same_ip(*m_allowed_remote, datagram.destination)) return {};
  if (m_relay && datagram.source == m_relay->allocated_address()) {
    auto sent = m_relay->send(datagram.destination, datagram.bytes);
    if (sent) return sent;
    // A relay that drops its connection meets a write as often as a read.
    return relay_failed(std::move(sent.error()));
  }
  if (m_relay_mode == RelayMode::RelayOnly || datagram.source != m_local) return {};
  if (is_unusable_destination(datagram.destination)) return {};
  // A loopback destination is the peer only for a session on loopback itself.
  if (is_loopback(datagram.destination) && !is_loopback(m_local)) return {};
  // The m_withhold hook, when set, sees only datagrams about to leave by the socket; relayed ones
  // have returned above.
  if (m_withhold && m_withhold(datagram)) return {};
  const auto sent = m_owned->socket.send_to(datagram.destination, datagram.bytes);
  if (!sent) {
    // Each of these loses one datagram and nothing more.
    if (sent.error().kind != net::SocketErrorKind::Other) return {};
    k_log.warn(sent.error().text);
    return std::unexpected("Не удалось передать пакет звонка");
  }
  m_bytes_sent += *sent;
  return {};
}

// A failed relay ends the call with its text where the call runs over it:
// relay-only, or the selected pair is the relayed one, which no other pair
// replaces (nothing would flow until consent gave up half a minute later).
// Otherwise the relay is dropped and the call goes on over the direct path.
std::expected<void, std::string> VoiceSession::relay_failed(std::string text) {
  // Needs m_relay to be set, as both callers make sure.
  const auto selected = m_stack.selected_local_address();
  if (m_relay_mode == RelayMode::RelayOnly || (selected && *selected == m_relay->allocated_address())) {
    return std::unexpected(std::move(text));
  }
  k_log.info("relay dropped: ", text);
  // From here on, datagrams the stack still sends from the relayed address no longer match a relay
  // in transmit() and are dropped there, because their source is not m_local.
  m_relay.reset();
  return {};
}

// Routes one stack event to the state or handler it concerns. Only voice packets can return an
// error from here, which then ends drive(); screen frames, screen sound, channel events and
// statistics deal with their own failures.
std::expected<void, std::string> VoiceSession::dispatch(rtc::Event& event) {
  if (auto* changed = std::get_if<rtc::ConnectionChanged>(&event)) {
    m_ice_connected = changed->state == rtc::ConnectionState::Connected;
  } else if (auto* added = std::get_if<rtc::MediaAdded>(&event)) {
    if (m_screen_support == ScreenSupport::On) {
      // The first video track becomes the screen, and the first audio track other than the voice
      // one becomes its sound. Later tracks are ignored, because known is already set.
      if (added->kind == rtc::MediaKind::Video && !m_video.known) {
        m_video = {true, added->mid};
      } else if (added->kind == rtc::MediaKind::Audio && m_voice_negotiated && added->mid != m_voice_mid &&
                 !m_screen_audio.known) {
        m_screen_audio = {true, added->mid};
      }
    }
  } else if (auto* data = std::get_if<rtc::MediaData>(&event)) {
    if (m_video.known && data->mid == m_video.mid.value) {
      receive_screen_frame(*data);
    } else if (m_voice_negotiated && data->mid == m_voice_mid.value) {
      if (session_detail::equal_ascii_case(data->codec, "opus")) return receive_voice(*data);
    } else if (m_screen_audio.known && data->mid == m_screen_audio.mid.value) {
      if (session_detail::equal_ascii_case(data->codec, "opus")) receive_screen_audio(*data);
    }
  } else if (auto* channel = std::get_if<rtc::DataChannelEvent>(&event)) {
    on_channel(*channel);
  } else if (auto* statistics = std::get_if<rtc::Statistics>(&event)) {
    on_statistics(*statistics);
  } else if (auto* keyframe = std::get_if<rtc::KeyframeRequested>(&event)) {
    if (m_video.known && keyframe->mid == m_video.mid) m_keyframe_requested = true;
  }
  return {};
}

void VoiceSession::on_statistics(const rtc::Statistics& statistics) {
  const rtc::Instant at = now();
  // RTT is gathered in a pass of its own so that a stream without one can use a value reported by
  // a stream later in the list.
  for (const auto& stream : statistics.streams) {
    if (stream.rtt) m_last_rtt = stream.rtt;
  }
  for (const auto& stream : statistics.streams) {
    const auto jitter = [](std::optional<std::uint32_t> units) {
      return units ? std::optional<double>(*units) : std::nullopt;
    };
    if (m_voice_negotiated && stream.mid == m_voice_mid) {
      // Playout jitter is counted in 48 kHz samples: 960 samples become 20 ms.
      const double playout_ms = static_cast<double>(m_playout.jitter()) * 1000.0 / 48000.0;
      (void)m_voice_receive.update(stream.ingress_loss_fraction, jitter(stream.ingress_jitter), playout_ms,
                                   stream.packets_received, at);
      (void)m_voice_send.update(stream.egress_loss_fraction, stream.rtt ? stream.rtt : m_last_rtt,
                                jitter(stream.egress_jitter), at);
    } else if (m_video.known && stream.mid == m_video.mid) {
      if (m_remote_sharing) {
        (void)m_video_receive.update(stream.ingress_loss_fraction, stream.packets_received, m_decode_failures_total,
                                     at);
      }
      if (m_local_sharing) {
        m_video_send_has_statistics = true;
        (void)m_video_send.update(stream.egress_loss_fraction, stream.rtt ? stream.rtt : m_last_rtt,
                                  stream.packets_sent, 0, 0, at);
      }
    }
  }
}

// One round of work: relay, socket, timer, then adaptation. The receive steps may run drive() and
// move m_next_timeout, so the timer is checked after them.
std::expected<void, std::string> VoiceSession::poll_network() {
  if (m_relay) {
    auto polled = m_relay->poll();
    // Copied before the failure is handled, since relay_failed() may destroy the relay while
    // datagrams it had already delivered still need their destination address.
    const rtc::Address relayed = m_relay->allocated_address();
    std::optional<std::string> failure;
    if (polled.failure) {
      failure = polled.failure->refused ? std::string("TURN отклонил выделение адреса") : polled.failure->text;
    }
    if (failure) {
      if (auto dropped = relay_failed(std::move(*failure)); !dropped) return dropped;
    }
    for (const auto& datagram : polled.datagrams) {
      if (auto handled = handle_datagram(datagram.source, relayed, datagram.bytes); !handled) return handled;
    }
  }
  if (m_relay_mode != RelayMode::RelayOnly) {
    std::uint8_t buffer[k_receive_buffer_bytes];
    // The read limit lets the timer and the adaptation run even when datagrams arrive faster than
    // they are handled.
    for (std::size_t read = 0; read < k_max_reads_per_poll; ++read) {
      const auto received = m_owned->socket.receive_from(buffer);
      if (!received) {
        if (received.error().kind == net::SocketErrorKind::WouldBlock) break;
        // An ICMP answer to an earlier send: the next datagram may be fine.
        if (received.error().kind == net::SocketErrorKind::Refused) continue;
        k_log.warn(received.error().text);
        return std::unexpected("Не удалось принять пакет звонка");
      }
      if (!received->source) continue;
      if (auto handled = handle_datagram(*received->source, m_local, {buffer, received->size}); !handled) {
        return handled;
      }
    }
  }
  const rtc::Instant at = now();
  if (at >= m_next_timeout) {
    if (auto fired = m_stack.handle_timeout(at); !fired) {
      k_log.warn("media stack timer: ", fired.error());
      return std::unexpected("Ошибка таймера WebRTC");
    }
    if (auto driven = drive(); !driven) return driven;
  }
  // Runs after the datagrams and timers, so it works with statistics they have just brought. The
  // levels it queues are sent right after; a failure there is ignored, because the pending state
  // is kept and flush_screen_channel() tries it again.
  adapt_to_network(at);
  (void)send_network_state();
  return {};
}

bool session_detail::takes_datagram(const rtc::Stack& stack, const rtc::Address& source,
                                    std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return false;
  const std::uint8_t first = datagram[0];
  // For example, a first byte of 22 passes as DTLS and 128 as RTP, while 64 fits no range and is
  // refused. STUN must also hold its 20-byte header and parse.
  if (first <= 1 && datagram.size() >= 20) {
    if (!rtc::stun::parse(datagram)) return false;
  } else if (first >= 20 && first <= 63) {
  } else if (first >= 128 && first <= 191 && datagram.size() >= 3) {
  } else {
    return false;
  }
  // The selected remote address passes at once, and so does a datagram the stack recognises as its
  // own. For the rest, STUN is refused, and other kinds pass only while no pair is selected.
  const auto selected = stack.remote_address();
  if (!(selected && *selected == source) && !stack.belongs_to_session(datagram)) {
    // Other than STUN, the stack takes a datagram only from a known remote
    // candidate, and once a pair is selected only from that pair.
    if (rtc::classify_datagram(datagram) == rtc::DatagramClass::Stun || selected) return false;
  }
  return true;
}

std::expected<void, std::string> VoiceSession::handle_datagram(const rtc::Address& source,
                                                               const rtc::Address& destination,
                                                               std::span<const std::uint8_t> datagram) {
  if (m_allowed_remote && !same_ip(*m_allowed_remote, source)) return {};
  if (!session_detail::takes_datagram(m_stack, source, datagram)) return {};
  // Counted after both filters, so refused datagrams do not show up in the received total.
  m_bytes_received += datagram.size();
  if (auto received = m_stack.handle_receive(source, destination, datagram, now()); !received) {
    k_log.warn("media stack input: ", received.error());
    return std::unexpected("Ошибка приёма WebRTC");
  }
  return drive();
}

}  // namespace veska::media::voice
