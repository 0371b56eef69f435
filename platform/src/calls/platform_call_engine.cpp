/*
 * Adapts a direct call running on its own worker to the client core's call interface. Commands
 * pass to the wrapped call or become relaxed stores in the status block it shares with the worker;
 * events and state come back by polling that block and the event queue. Screen sharing goes
 * through the link held in the same block, by way of free functions that need just a link and so
 * serve other kinds of session too. A call and its engine share one reaper: destroying the call
 * hands over its worker, and destroying the engine finishes the reaper.
 */
#include "veska/platform/calls/platform_call_engine.hpp"

#include <algorithm>

#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/voice/voice_note.hpp"
#include "veska/screen_capture/screen_share.hpp"

namespace veska::platform::calls {
namespace {

namespace seam = client_core::calls;

// An absent grant stays absent instead of turning into a default config, which would read as a
// relay with blank credentials.
std::optional<media::session::RelayConfig> relay_of(const std::optional<seam::RelayGrant>& grant) {
  if (!grant) return std::nullopt;
  return relay_config_of(*grant);
}

// Takes the status by value so that the failure text can be moved out of it. Whatever is not
// starting, active or failed is reported as Idle.
seam::ShareStatus share_status_of(media::session::ShareStatus status) {
  using Kind = seam::ShareStatus::Kind;
  if (std::holds_alternative<media::session::ShareStarting>(status)) return {Kind::Starting, {}};
  if (std::holds_alternative<media::session::ShareActive>(status)) return {Kind::Live, {}};
  if (auto* failed = std::get_if<media::session::ShareFailed>(&status)) return {Kind::Failed, std::move(failed->text)};
  return {Kind::Idle, {}};
}

class PlatformVoiceCall final : public seam::VoiceCall {
 public:
  // m_events is filled from m_call, not from the moved-from parameter. The result of take_events()
  // is dereferenced at once, so the call must arrive with its events still untaken.
  PlatformVoiceCall(calls::VoiceCall call, std::shared_ptr<WorkerReaper> reaper)
      : m_call(std::move(call)), m_events(*m_call.take_events()), m_reaper(std::move(reaper)) {
    // A voice message recorded during the call borrows its microphone.
    voice::list_running_voice_session(m_call.status());
  }
  // The destructor hands over the call's worker, which has to happen once per call, so there are
  // no copies. Deleting them also rules out implicit moves; the object stays behind the pointer
  // that start() returns.
  PlatformVoiceCall(const PlatformVoiceCall&) = delete;
  PlatformVoiceCall& operator=(const PlatformVoiceCall&) = delete;
  // Hang-up runs on the interface thread: the worker may be inside a lookup
  // or a device open, so the reaper joins it.
  ~PlatformVoiceCall() override { m_reaper->hand(m_call.end()); }

  std::expected<void, std::string> apply_offer(std::string sdp) override { return m_call.apply_offer(std::move(sdp)); }
  std::expected<void, std::string> apply_answer(std::string sdp) override {
    return m_call.apply_answer(std::move(sdp));
  }
  void update_relay(std::optional<seam::RelayGrant> relay) override { m_call.update_relay(relay_of(relay)); }
  // Each value is a separate relaxed store, so the worker may briefly see a new mute flag beside
  // an old volume. No value here depends on another.
  void apply_audio(const seam::VoiceCallAudio& audio) override {
    auto& status = *m_call.status();
    status.muted.store(audio.muted, std::memory_order_relaxed);
    status.deafened.store(audio.deafened, std::memory_order_relaxed);
    // The limit is applied before the narrowing cast: 300 becomes 200, whereas casting first would
    // wrap it to 44.
    status.peer_volume.store(static_cast<std::uint8_t>(std::min<std::uint16_t>(audio.peer_volume, 200)),
                             std::memory_order_relaxed);
    status.screen_audio_level.store(static_cast<std::uint8_t>(std::min<std::uint16_t>(audio.screen_audio_level, 200)),
                                    std::memory_order_relaxed);
  }
  // Takes at most one event and does not wait; an empty result means nothing is queued, so a
  // caller drains it in a loop. Text is moved across for the offer, the answer and the failure,
  // while the two connection events leave it as constructed.
  std::optional<seam::VoiceCallEvent> next_event() override {
    auto event = m_events.try_take();
    if (!event) return std::nullopt;
    seam::VoiceCallEvent out;
    switch (event->kind) {
      case CallEvent::Kind::LocalOffer:
        out.kind = seam::VoiceCallEvent::Kind::LocalOffer;
        out.text = std::move(event->text);
        break;
      case CallEvent::Kind::LocalAnswer:
        out.kind = seam::VoiceCallEvent::Kind::LocalAnswer;
        out.text = std::move(event->text);
        break;
      case CallEvent::Kind::Connected:
        out.kind = seam::VoiceCallEvent::Kind::Connected;
        break;
      case CallEvent::Kind::Disconnected:
        out.kind = seam::VoiceCallEvent::Kind::Disconnected;
        break;
      case CallEvent::Kind::Failed:
        out.kind = seam::VoiceCallEvent::Kind::Failed;
        out.text = std::move(event->text);
        break;
    }
    return out;
  }
  // Announces queued events. Changes of the status block have their own signal in status_signal().
  std::shared_ptr<runtime::Notify> change_signal() override { return m_events.on_event(); }
  // Relaxed loads of the worker's block: never waits, so the surface may
  // read it under its own lock.
  seam::VoiceCallStatus status() const override {
    const auto& block = *m_call.status();
    seam::VoiceCallStatus out;
    out.local_speaking = block.local_speaking.load(std::memory_order_relaxed);
    out.peer_speaking = block.peer_speaking.load(std::memory_order_relaxed);
    out.peer_mute_code = block.peer_audio_state.load(std::memory_order_relaxed);
    // Local levels fill entries 0 to 3 and the peer's follow from 4, so the peer's third level
    // lands in entry 6.
    for (std::size_t i = 0; i < 4; ++i) out.quality[i] = block.local_levels[i].load(std::memory_order_relaxed);
    // The peer's send, receive and screen-send grades; the last byte is spare.
    for (std::size_t i = 0; i < 3; ++i) out.quality[4 + i] = block.peer_levels[i].load(std::memory_order_relaxed);
    return out;
  }
  std::optional<runtime::Signal> status_signal() override { return m_call.status()->status_changed; }

  std::expected<void, std::string> start_screen_share(const seam::ScreenShareRequest& request) override {
    return start_link_share(m_call.status()->link, request);
  }

  seam::ScreenPoll poll_screen(bool remote_wanted, bool own_preview_wanted) override {
    return poll_link_screen(*m_call.status()->link, remote_wanted, own_preview_wanted);
  }

  void stop_screen_share() override { screen_capture::ScreenShare::stop(*m_call.status()->link); }

 private:
  // Must stay declared before m_events, because members are initialised in declaration order and
  // m_events is taken out of this one.
  calls::VoiceCall m_call;
  CallEvents m_events;
  // Shared with the engine and its other calls, so the reaper object exists for as long as one of
  // them holds it.
  std::shared_ptr<WorkerReaper> m_reaper;
};

}  // namespace

std::expected<void, std::string> start_link_share(const std::shared_ptr<media::session::VoiceSessionLink>& link,
                                                  const seam::ScreenShareRequest& request) {
  // The system picker is the default and stands when the request names no source; a named source
  // replaces it below, and no picker is used.
  screen_capture::ShareSource source = screen_capture::SystemPicker{request.owner_window};
  if (request.source) {
    const seam::CaptureSource& chosen = *request.source;
    // Two kinds are told apart here: Screen maps to Screen, and any other value is treated as a
    // window.
    source = screen_capture::CaptureSource{chosen.name, chosen.process_id, chosen.handle,
                                           chosen.kind == seam::CaptureSource::Kind::Screen
                                               ? screen_capture::CaptureSource::Kind::Screen
                                               : screen_capture::CaptureSource::Kind::Window};
  }
  // hardware_video_enabled is passed by address, so no value of it is fixed at this point.
  return screen_capture::ScreenShare::start(
      link, std::move(source),
      screen_capture::ShareStartOptions{request.lines, request.fps, request.sound, &hardware_video_enabled});
}

// The own status and whether a remote screen is present are reported on each poll, whatever the
// caller wants to see. The two flags govern just the pictures, which are moved out rather than
// copied.
seam::ScreenPoll poll_link_screen(media::session::VoiceSessionLink& link, bool remote_wanted, bool own_preview_wanted) {
  auto [status, preview] = screen_capture::ScreenShare::poll_preview(link, own_preview_wanted);
  seam::ScreenPoll poll;
  poll.own_status = share_status_of(std::move(status));
  if (preview) poll.own_preview = seam::ScreenFrame{std::move(preview->rgba), preview->width, preview->height};
  poll.remote_present = link.remote_screen_is_active();
  // When the remote picture is not wanted it is not taken, so it stays with the link. Its
  // give_back travels with the pixels and must reach whoever ends up holding them.
  if (remote_wanted) {
    if (auto picture = link.take_remote_picture()) {
      poll.remote = seam::ScreenFrame{std::move(picture->rgba), picture->width, picture->height, std::move(picture->give_back)};
    }
  }
  return poll;
}

// Without TLS in the grant, the TLS host and port keep the config's defaults.
media::session::RelayConfig relay_config_of(const seam::RelayGrant& grant) {
  media::session::RelayConfig config;
  config.username = grant.username;
  config.password = grant.password;
  if (grant.tls) {
    config.tls_host = grant.tls->host;
    config.tls_port = grant.tls->port;
  }
  config.server.family = grant.server.family == seam::SocketAddress::Family::Ipv6
                             ? media::session::SocketAddress::Family::V6
                             : media::session::SocketAddress::Family::V4;
  config.server.bytes = grant.server.address;
  config.server.port = grant.server.port;
  config.relay_only = grant.relay_only;
  // The first test asks whether the grant says anything at all, not whether the answer is true:
  // empty gives Unknown, a stored true gives V6 and a stored false gives V4.
  config.peer_uses_ipv6 = !grant.peer_uses_ipv6 ? media::session::PeerFamily::Unknown
                          : *grant.peer_uses_ipv6 ? media::session::PeerFamily::V6
                                                  : media::session::PeerFamily::V4;
  return config;
}

// The offer and label are moved out of the request. If the call cannot start, its error is passed
// on and no wrapper is made, so nothing is handed to the reaper from here.
std::expected<std::unique_ptr<seam::VoiceCall>, std::string> PlatformCallEngine::start(seam::VoiceCallStart start) {
  auto call = VoiceCall::start(std::move(start.remote_offer), std::move(start.label), relay_of(start.relay),
                               std::nullopt, m_engine, m_reaper);
  if (!call) return std::unexpected(call.error());
  return std::make_unique<PlatformVoiceCall>(std::move(*call), m_reaper);
}

// A worker reaches the reaper when its call is destroyed, so a call still alive at this point has
// not handed its worker over when finish() runs.
PlatformCallEngine::~PlatformCallEngine() { m_reaper->finish(); }

}  // namespace veska::platform::calls
