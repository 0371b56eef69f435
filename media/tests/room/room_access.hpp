#pragma once

// The tests' view into a room transport: its inner steps and the seam that
// replaces the stack's outputs.

#include <functional>
#include <string>

#include "veska/media/room/room_session.hpp"
#include "veska/media/room/room_transport.hpp"

namespace veska::media::room {

class RoomTransportTestAccess {
 public:
  static void override_outputs(RoomTransport& t, std::function<std::expected<rtc::Output, std::string>()> source) {
    t.m_output_override = std::move(source);
  }
  static std::expected<void, std::string> transmit(RoomTransport& t, const rtc::Transmit& transmit) {
    return t.transmit(transmit);
  }
  static void event(RoomTransport& t, rtc::Event event) { t.handle_event(event); }
  static void set_local(RoomTransport& t, const rtc::Address& local) { t.m_local = local; }
  /// The ring of recent sources; none without a public address.
  static const std::deque<rtc::Address>* recent_sources(const RoomTransport& t) {
    return t.m_recent ? &*t.m_recent : nullptr;
  }
};

class RoomSessionTestAccess {
 public:
  /// The receive slots' decoders and playout buffers, to feed decoded voice.
  static std::vector<RoomParticipant>& participants(RoomSession& s) { return s.m_participants; }
  static voice::RttJitterLossEstimator& own_send(RoomSession& s) { return s.m_own_send; }
  static voice::JitterLossEstimator& receive(RoomSession& s) { return s.m_receive; }
  static voice::VideoFeedbackEstimator& screen_send(RoomSession& s) { return s.m_screen_send; }
  /// As if the own screen went out, its estimator fed by the server's reports.
  static void set_publishing(RoomSession& s, bool publishing) {
    s.m_publishing = publishing;
    s.m_screen_send_primed = publishing;
  }
  static const voice::ScreenAudioEncoder& screen_encoder(const RoomSession& s) { return s.m_screen_encoder; }
  static std::optional<RoomLevels> last_status(const RoomSession& s) { return s.m_last_status; }
  static std::optional<rtc::Instant> last_status_at(const RoomSession& s) { return s.m_last_status_at; }
};

}  // namespace veska::media::room
