/*
 * Static helpers that reach into a session's members and inner steps, plus functions that bring up
 * two sessions in one process. The helpers keep no state of their own: they forward to the session
 * passed in. connected_pair runs create, offer, answer and accept in that order, then hands both
 * sessions to poll_pair_until, since neither side makes progress unless its network is polled.
 * Tests then use the same polling function to wait for whatever they expect to arrive.
 */
#pragma once

// The tests' view into a session: its stack, its inner steps, and the seams
// that replace the stack's outputs or lose chosen datagrams.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "veska/media/voice/voice_session.hpp"

namespace veska::media::voice {

// Accessors that return a reference expose the live member, so a test can push samples into a
// buffer or feed an estimator; the reference must not outlive the session. Those that return by
// value give a snapshot, to be read again after each step.
class VoiceSessionTestAccess {
 public:
  static rtc::Stack& stack(VoiceSession& s) { return s.m_stack; }
  static void override_outputs(VoiceSession& s, std::function<std::expected<rtc::Output, std::string>()> source) {
    s.m_output_override = std::move(source);
  }
  static void withhold(VoiceSession& s, std::function<bool(const rtc::Transmit&)> rule) {
    s.m_withhold = std::move(rule);
  }
  static std::expected<void, std::string> receive_voice(VoiceSession& s, const rtc::MediaData& data) {
    return s.receive_voice(data);
  }
  static void screen_message(VoiceSession& s, std::span<const std::uint8_t> message) { s.on_screen_message(message); }
  static void channel_event(VoiceSession& s, const rtc::DataChannelEvent& event) { s.on_channel(event); }
  static std::optional<bool> acknowledged_sharing(const VoiceSession& s) { return s.m_acknowledged_sharing; }
  static std::uint16_t screen_channel(const VoiceSession& s) { return s.m_screen_channel; }
  static const rtc::MediaId& voice_mid(const VoiceSession& s) { return s.m_voice_mid; }
  static std::uint64_t sample_clock(const VoiceSession& s) { return s.m_sample_clock; }
  static PlayoutBuffer& playout(VoiceSession& s) { return s.m_playout; }
  static ScreenAudioReceiver& screen_receiver(VoiceSession& s) { return s.m_screen_receiver; }
  static void set_remote_sharing(VoiceSession& s) { s.set_remote_sharing(true); }
  static void receive_screen_frame(VoiceSession& s, const rtc::MediaData& data) { s.receive_screen_frame(data); }
  static std::optional<rtc::Instant> last_keyframe_request(const VoiceSession& s) { return s.m_last_keyframe_request; }
  static RttJitterLossEstimator& voice_send(VoiceSession& s) { return s.m_voice_send; }
  static JitterLossEstimator& voice_receive(VoiceSession& s) { return s.m_voice_receive; }
  static void set_peer_levels(VoiceSession& s, LinkLevels levels) { s.m_peer_levels = levels; }
};

/// Polls both sessions, in real time, until `done` holds or `limit` passes.
inline bool poll_pair_until(VoiceSession& a, VoiceSession& b, const std::function<bool()>& done,
                            std::chrono::milliseconds limit, std::string* failure = nullptr) {
  // The limit is tested between passes, so one slow poll can overrun it. A steady clock keeps
  // changes of the system time out of the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (VoiceSession* s : {&a, &b}) {
      if (auto polled = s->poll_network(); !polled) {
        // Written only when a poll fails; after a timeout the string is as the caller left it,
        // which tells the two apart.
        if (failure != nullptr) *failure = polled.error();
        return false;
      }
    }
    // Checked after both sessions were polled, so even a condition that already holds costs one
    // round.
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

/// Two sessions with screen support on 127.0.0.1, negotiated and connected
/// (media ready and the screen channel open), or nothing after 5 s.
struct SessionPair {
  VoiceSession caller;
  VoiceSession callee;
};

inline std::optional<SessionPair> connected_pair() {
  VoiceSessionOptions a;
  a.screen = ScreenSupport::On;
  VoiceSessionOptions b;
  b.screen = ScreenSupport::On;
  // Port 0 lets the system pick a free port, so the two sessions on one address do not collide.
  auto caller = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(a));
  auto callee = VoiceSession::create(*rtc::Address::parse("127.0.0.1", 0), std::move(b));
  if (!caller || !callee) return std::nullopt;
  auto offer = caller->create_offer();
  if (!offer) return std::nullopt;
  auto answer = callee->accept_offer(*offer);
  if (!answer || !caller->accept_answer(*answer)) return std::nullopt;
  // The sessions move into the pair before polling starts, because the condition below refers to
  // them there.
  SessionPair pair{std::move(*caller), std::move(*callee)};
  std::string failure;
  const bool up = poll_pair_until(
      pair.caller, pair.callee,
      [&] {
        return pair.caller.media_ready() && pair.callee.media_ready() && pair.caller.negotiated_h264_level() &&
               pair.callee.negotiated_h264_level();
      },
      std::chrono::seconds(5), &failure);
  if (!up) return std::nullopt;
  // This moves the sessions once more, so callers take references to them from the returned value.
  return pair;
}

}  // namespace veska::media::voice
