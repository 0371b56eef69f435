/*
 * Runs one call from start to end: an Engine picks a local interface, builds a voice session,
 * sends its offer or answer out as an event, then loops over turns until the call is stopped, its
 * command queue closes or an error ends it. A turn takes at most one command, polls the network,
 * serves the screen share, renegotiates if needed, starts or drops the audio devices with the
 * connection, moves audio and publishes status atomics. The side that starts without a remote
 * offer is the offerer and renegotiates on its own; the other side rebuilds its session when a new
 * offer arrives as a command. Call deadlines read a replaceable clock, while audio and screen
 * timing read the steady clock.
 */
#include "veska/platform/calls/call_engine.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "veska/media/relay/reflexive.hpp"
#include "veska/media/relay/relay_client.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "calls/media_turn.hpp"

namespace veska::platform::calls {
namespace {

using media::rtc::Address;
using media::voice::VoiceSession;
using Clock = std::chrono::steady_clock;
using Deadline = runtime::Clock::SteadyTime;
using namespace std::chrono_literals;

// Turns while the session is being set up or has lost its peer: the
// handshakes and the relay answer at once.
constexpr auto k_turn_sleep = 2ms;
// Turns while the media flows: one audio frame. Each turn moves every whole
// microphone frame waiting and keeps the speakers 40 ms ahead, so a frame
// waits at most one turn; a wake-up costs the worker more than most turns'
// work (at 2 ms the wake-ups alone took a call's whole CPU budget).
constexpr auto k_media_turn = 20ms;
constexpr auto k_interface_check = 3s;
// With no interface change, a connection lost at 0 s is offered anew just after 3 s, then at about
// 13 s and 23 s, and the call fails once 30 s have passed.
constexpr auto k_lost_before_reoffer = 3s;
constexpr auto k_reoffer_spacing = 10s;
constexpr auto k_connection_timeout = 30s;
// Bridges short gaps in speech: at 20 ms a turn, the speaking flag survives about 18 turns without
// voice.
constexpr auto k_speaking_hold = 360ms;

// Refuses unspecified and multicast addresses, which cannot serve as the source address of a
// session. For IPv4 the mask keeps the high four bits, so 224 to 239 all give 0xE0 (239 is 0xEF)
// and are refused; IPv6 multicast starts with 0xFF.
bool usable_interface(const Address& address) {
  if (address.v6) {
    bool zero = true;
    for (const auto byte : address.ip) zero = zero && byte == 0;
    return !zero && address.ip[0] != 0xFF;
  }
  const bool any = address.ip[0] == 0 && address.ip[1] == 0 && address.ip[2] == 0 && address.ip[3] == 0;
  return !any && (address.ip[0] & 0xF0) != 0xE0;
}

// A relayed candidate: the refusals of a server-reflexive one (address
// rules, base of the other version), with the relayed kind's priority.
std::optional<media::rtc::Candidate> relayed_candidate(const Address& relayed, const Address& base) {
  auto candidate = media::rtc::Candidate::server_reflexive(relayed, base);
  if (!candidate) return std::nullopt;
  candidate->kind = media::rtc::CandidateKind::Relayed;
  candidate->priority = media::rtc::candidate_priority(media::rtc::CandidateKind::Relayed);
  // ICE groups candidates by foundation, and candidates of different kinds must not share one; the
  // prefix keeps this apart from a reflexive candidate with the same base.
  candidate->foundation = "r" + candidate->foundation;
  return std::move(*candidate);
}

class Engine {
 public:
  // Keeps references to the input and the options, so both must outlive the engine. The lookup
  // stop watches the same flag that ends the turns, so stopping the call also releases a worker
  // waiting for a name.
  Engine(CallWorkerInput& input, const CallEngineOptions& options)
      : m_in(input),
        m_options(options),
        m_clock(options.clock ? options.clock : runtime::real_clock()),
        m_lookup_stop{input.status->stopped, input.reaper} {}

  // Returns success when the call is stopped or its commands are closed, and an error text
  // otherwise. The role is fixed here once: having no remote offer makes this side the offerer for
  // the whole call.
  std::expected<void, std::string> run() {
    const bool offerer = !m_in.remote_offer.has_value();
    auto chosen = resolve_call_interface(m_in.server_address, m_options.interface, &m_lookup_stop);
    if (!chosen) return std::unexpected(chosen.error());
    m_interface = *chosen;
    auto session = build();
    if (!session) return std::unexpected(session.error());
    m_session.emplace(std::move(*session));
    if (offerer) {
      auto offer = m_session->create_offer();
      if (!offer) return std::unexpected(offer.error());
      if (!m_in.events.try_send({CallEvent::Kind::LocalOffer, std::move(*offer)})) return closed();
    } else {
      auto answer = m_session->accept_offer(*m_in.remote_offer);
      if (!answer) return std::unexpected(answer.error());
      if (!m_in.events.try_send({CallEvent::Kind::LocalAnswer, std::move(*answer)})) return closed();
      // The answering side has both descriptions now, so the suppressor is made before media
      // flows; the offerer reaches the same point in handle(), when the answer comes in.
      ensure_suppressor();
    }
    const auto start = m_clock->now();
    // The start counts as the last connected moment, so a call that never connects times out 30 s
    // from here.
    m_last_connected = m_reoffer_at = start;
    m_interface_check_at = start + k_interface_check;
    auto next_turn = Clock::now();
    for (;;) {
      auto turned = turn(offerer);
      if (!turned) return std::unexpected(turned.error());
      if (!*turned) return {};
      // Paced from the last turn's start, so the media turns keep the
      // audio's rhythm; a late turn is not made up by a burst.
      const auto after = Clock::now();
      // The length is chosen after the turn, so a turn that opened the devices is already followed
      // by the longer pause. Example with devices: a turn due at 100 ms that ends at 135 ms moves
      // the target to 120, which is past, so the next turn runs at once at 135 and the one after
      // is due at 155.
      next_turn += m_devices ? k_media_turn : k_turn_sleep;
      if (next_turn < after) next_turn = after;
      pause_until(next_turn, m_devices ? k_media_turn : k_turn_sleep);
    }
  }

  // Runs on each way out of run(), errors included, so the teardown needs no code at the return
  // statements.
  ~Engine() {
    // The call is over for its screen share too: no start, no publish.
    auto& link = *m_in.status->link;
    link.closed.store(true, std::memory_order_relaxed);
    screen_capture::ScreenShare::stop(link);
    m_screen = ScreenState{};
    // The devices, then the suppressor, then the session.
    m_devices.reset();
    m_suppressor.reset();
    m_session.reset();
  }

 private:
  static std::unexpected<std::string> closed() { return std::unexpected(std::string("Звонок закрыт")); }

  /// Waits for the next turn. With a clock of its own the engine's deadlines
  /// (lost connection, renegotiation, time-out) run on that clock, so a turn
  /// is also due once it has moved on by the turn's length.
  void pause_until(Clock::time_point turn, Clock::duration length) {
    // On the real clock both time bases advance together, so a plain sleep is enough and no timer
    // is armed.
    if (m_clock == runtime::real_clock()) {
      std::this_thread::sleep_until(turn);
      return;
    }
    // The callback holds its own share of this state, so a timer that fires while the wait is
    // ending still locks a live mutex.
    const std::shared_ptr<TurnDue> due = m_turn_due;
    {
      const std::lock_guard lock(due->mutex);
      // Cleared before arming: a flag left set by the previous turn's timer would end this wait at
      // once.
      due->reached = false;
    }
    const std::uint64_t timer = m_clock->arm(m_clock->now() + length, runtime::Waker::from([due]() noexcept {
      const std::lock_guard lock(due->mutex);
      due->reached = true;
      due->changed.notify_one();
    }));
    {
      std::unique_lock lock(due->mutex);
      // Ends at whichever comes first, the steady-clock instant or the timer's flag; the predicate
      // sends a spurious wake-up back to waiting.
      due->changed.wait_until(lock, turn, [&] { return due->reached; });
    }
    // If the steady clock ended the wait, the timer may still be pending and has to be withdrawn.
    m_clock->disarm(timer);
  }

  // Creates the suppressor on first use and does nothing afterwards, so callers need not track who
  // came first. The object outlives rebuilt sessions; a lost connection resets its state only.
  void ensure_suppressor() {
    if (!m_suppressor) m_suppressor.emplace(NoiseSuppressor::create());
  }

  // Makes a new session from m_interface without touching m_session, so handle() and reoffer() can
  // get an offer or answer from the new one before they replace the old. The candidate callback
  // captures locals of this method by reference and therefore must not be kept beyond it.
  std::expected<VoiceSession, std::string> build() {
    if (!usable_interface(m_interface)) return std::unexpected(std::string("Для звонка требуется адрес сетевого интерфейса"));
    auto relay = m_in.status->relay_config();
    media::voice::VoiceSessionOptions options;
    // A fixed peer address restricts the remote side and turns screen sharing off; turn() makes
    // the same test before it calls serve_screen().
    options.screen = m_in.peer_address ? media::voice::ScreenSupport::Off : media::voice::ScreenSupport::On;
    options.allowed_remote = m_in.peer_address;
    options.clock = m_options.clock;
    const std::atomic<bool>& stopped = m_in.status->stopped;
    options.candidates = [&](media::voice::CandidateSetup& setup) -> std::expected<void, std::string> {
      const auto add_host = [&]() -> std::expected<void, std::string> {
        auto host = media::rtc::Candidate::host(setup.local, "udp");
        if (!host || !setup.add_candidate(*host)) return std::unexpected(std::string("Некорректный ICE-адрес"));
        return {};
      };
      // Gathering can spend long on the network, so both ways through the callback end with this
      // check, which turns a stop noticed meanwhile into an error.
      const auto stop_check = [&]() -> std::expected<void, std::string> {
        if (stopped.load(std::memory_order_acquire)) return std::unexpected(std::string("Звонок остановлен"));
        return {};
      };
      if (!relay) {
        if (auto added = add_host(); !added) return added;
        return stop_check();
      }
      // In relay-only mode neither the host nor the reflexive address is added, which leaves the
      // relayed candidate as the only one. Otherwise the host candidate is required, while the
      // outcome of the reflexive discovery is ignored.
      if (!relay->relay_only) {
        if (auto added = add_host(); !added) return added;
        (void)media::relay::discover_reflexive_address(setup.add_candidate, *setup.socket, setup.local,
                                                       media::relay::to_address(relay->server), stopped,
                                                       m_options.clock);
      }
      auto connected =
          media::relay::connect_turn_relay(m_interface, *relay, stopped, m_options.tls_resolver, m_options.clock);
      if (!connected) {
        // Without relay-only the call goes on with its direct candidates.
        if (relay->relay_only) return std::unexpected(connected.error());
      } else {
        // Both addresses are read here, before the connection is moved into the relay client
        // below.
        const auto candidate = relayed_candidate(connected->relayed_address(), connected->local_address());
        if (!candidate || !setup.add_candidate(*candidate)) {
          return std::unexpected(std::string("Некорректный адрес ретранслятора"));
        }
        setup.relay = media::relay::make_relay_client(std::move(*connected));
        setup.relay_mode = relay->relay_only ? media::voice::RelayMode::RelayOnly : media::voice::RelayMode::DirectToo;
      }
      return stop_check();
    };
    return VoiceSession::create(m_interface, std::move(options));
  }

  // Applies one command. An answer goes to the current session; another kind is taken as an offer,
  // for which the answering side chooses its interface again and builds a fresh session. An error
  // returned here ends the call, as turn() passes it up to run().
  std::expected<void, std::string> handle(CallCommand command, bool offerer) {
    if (command.kind == CallCommand::Kind::Answer) {
      if (auto accepted = m_session->accept_answer(command.sdp); !accepted) return accepted;
      ensure_suppressor();
      return {};
    }
    if (offerer) return {};  // the calling side never answers an offer
    auto chosen = resolve_call_interface(m_in.server_address, m_options.interface, &m_lookup_stop);
    if (!chosen) return std::unexpected(chosen.error());
    m_interface = *chosen;
    auto session = build();
    if (!session) return std::unexpected(session.error());
    // The new session has to accept the offer before it replaces the current one, and its answer
    // is sent only after the swap, so the peer's reply meets the session that made it.
    auto answer = session->accept_offer(command.sdp);
    if (!answer) return std::unexpected(answer.error());
    m_session.emplace(std::move(*session));
    if (!m_in.events.try_send({CallEvent::Kind::LocalAnswer, std::move(*answer)})) return closed();
    return {};
  }

  // Replaces the session with one that makes a new offer, over the interface set by the caller.
  // The spacing counts after an interface change too: a rebuild at 40 s holds back one for a lost
  // connection until 50 s.
  std::expected<void, std::string> reoffer(Deadline now) {
    auto session = build();
    if (!session) return std::unexpected(session.error());
    auto offer = session->create_offer();
    if (!offer) return std::unexpected(offer.error());
    m_session.emplace(std::move(*session));
    if (!m_in.events.try_send({CallEvent::Kind::LocalOffer, std::move(*offer)})) return closed();
    m_reoffer_at = now + k_reoffer_spacing;
    return {};
  }

  // One turn; false when the call ended without an error.
  std::expected<bool, std::string> turn(bool offerer) {
    auto& status = *m_in.status;
    if (status.stopped.load(std::memory_order_acquire)) return false;
    // Takes one command a turn, and looks at the closed state only when none was taken, so a
    // command in hand is handled before the close ends the call.
    if (auto command = m_in.commands.try_take()) {
      if (auto handled = handle(std::move(*command), offerer); !handled) return std::unexpected(handled.error());
    } else if (m_in.commands.closed()) {
      return false;
    }
    const bool muted = status.muted.load(std::memory_order_relaxed);
    const bool deafened = status.deafened.load(std::memory_order_relaxed);
    // Bit 0 is muted and bit 1 is deafened, so both together give 3.
    m_session->set_own_audio_state(static_cast<std::uint8_t>((muted ? 1 : 0) | (deafened ? 2 : 0)));
    if (auto polled = m_session->poll_network(); !polled) return std::unexpected(polled.error());
    if (!m_in.peer_address) serve_screen(Clock::now());

    auto now = m_clock->now();
    bool rebuild = false;
    if (now >= m_interface_check_at) {
      m_interface_check_at = now + k_interface_check;
      auto chosen = resolve_call_interface(m_in.server_address, m_options.interface, &m_lookup_stop);
      // A failed lookup keeps the present interface. The answer may come from the lookup's cache,
      // so a changed route shows up only once the stored entry has expired. The answering side
      // does not rebuild here; it follows the offerer's next offer.
      if (chosen && *chosen != m_interface && offerer) {
        m_interface = *chosen;
        rebuild = true;
      }
    }
    const bool was_connected = m_session->media_ready();
    // Needs an earlier connection: a first set-up that is merely slow is left to the time-out
    // instead of being restarted.
    if (offerer && m_ever_connected && !was_connected && now - m_last_connected > k_lost_before_reoffer &&
        now >= m_reoffer_at) {
      rebuild = true;
    }
    if (rebuild) {
      if (auto rebuilt = reoffer(now); !rebuilt) return std::unexpected(rebuilt.error());
    }

    // Read again because a rebuild above has put a new session in place, which may not be ready
    // yet.
    const bool connected = m_session->media_ready();
    const auto peer_state = m_session->peer_audio_state();
    // 255 stands for no known peer state: either there is no connection or the peer's state is
    // absent.
    const std::uint8_t quality = connected && peer_state ? *peer_state : 255;
    // Devices exist only while media can flow, so the microphone is not opened during set-up, and
    // failing to open them ends the call. Their presence also selects the slower pace in run().
    if (connected && !m_devices) {
      auto devices = audio::AudioDevices::start(m_in.status, m_options.devices);
      if (!devices) return std::unexpected(devices.error());
      m_devices.emplace(std::move(*devices));
    } else if (!connected && m_devices) {
      m_devices.reset();
      // Drops what the suppressor learned from the old audio, so the next connection does not
      // start from stale state.
      if (m_suppressor) m_suppressor->reset();
    }
    // Sends transitions only. The remembered value starts as false, so a call that never connects
    // sends no Disconnected event.
    if (connected != m_connected_sent) {
      if (!m_in.events.try_send({connected ? CallEvent::Kind::Connected : CallEvent::Kind::Disconnected, {}})) {
        return std::unexpected(std::string("Окно звонка недоступно"));
      }
      m_connected_sent = connected;
    }
    if (connected) m_ever_connected = true;

    // Audio keeps the devices' own pace, whatever clock the deadlines read.
    const auto media_now = Clock::now();
    if (connected) {
      if (auto moved = audio_paths(media_now, muted); !moved) return std::unexpected(moved.error());
    }
    // Muting clears the flag at once, without waiting for the hold to run out.
    const bool local_speaking =
        connected && !muted && m_last_local_voice && media_now - *m_last_local_voice < k_speaking_hold;
    const bool peer_speaking = connected && m_last_peer_voice && media_now - *m_last_peer_voice < k_speaking_hold;
    const std::uint8_t peer_audio = connected && peer_state ? *peer_state : std::uint8_t{255};
    const bool flags_changed =
        local_speaking != m_published_local || peer_speaking != m_published_peer || quality != m_published_quality;
    if (flags_changed) {
      status.local_speaking.store(local_speaking, std::memory_order_relaxed);
      status.peer_speaking.store(peer_speaking, std::memory_order_relaxed);
      status.quality.store(quality, std::memory_order_relaxed);
      m_published_local = local_speaking;
      m_published_peer = peer_speaking;
      m_published_quality = quality;
    }
    status.audio_counters[0].store(m_session->voice_packets_sent(), std::memory_order_relaxed);
    status.audio_counters[1].store(m_session->voice_frames_decoded(), std::memory_order_relaxed);
    const auto own = m_session->own_levels();
    const auto peer = m_session->peer_levels();
    // A video level counts only while that direction is sharing; otherwise it is published as 0,
    // whatever the session reports.
    const std::array<std::uint8_t, 4> own_bytes = {own.voice_send, own.voice_receive,
                                                   m_session->local_sharing() ? own.video_send : std::uint8_t{0},
                                                   m_session->remote_sharing() ? own.video_receive : std::uint8_t{0}};
    // Peer levels are capped, so a reported 7 is published as 3.
    const std::array<std::uint8_t, 4> peer_bytes = {
        std::min<std::uint8_t>(peer.voice_send, 3), std::min<std::uint8_t>(peer.voice_receive, 3),
        std::min<std::uint8_t>(peer.video_send, 3), std::min<std::uint8_t>(peer.video_receive, 3)};
    for (std::size_t i = 0; i < 4; ++i) {
      status.local_levels[i].store(own_bytes[i], std::memory_order_relaxed);
      status.peer_levels[i].store(peer_bytes[i], std::memory_order_relaxed);
    }
    // The surface shows the levels and the peer's mute icon as well: a
    // change of either raises the status signal too, once per change.
    const bool shown_changed = peer_audio != m_published_peer_audio || own_bytes != m_published_own_levels ||
                               peer_bytes != m_published_peer_levels;
    if (shown_changed) {
      status.peer_audio_state.store(peer_audio, std::memory_order_relaxed);
      m_published_peer_audio = peer_audio;
      m_published_own_levels = own_bytes;
      m_published_peer_levels = peer_bytes;
    }
    // Waiters on the first signal hear only of speaking and quality; the second also covers levels
    // and mute state, and is raised once even if both groups changed.
    if (flags_changed) status.changed.notify_waiters();
    if (flags_changed || shown_changed) status.status_changed.raise();
    // The clock is read again because a rebuild or a device start may have taken a good part of
    // the turn.
    now = m_clock->now();
    if (!connected && now - m_last_connected > k_connection_timeout) {
      return std::unexpected(std::string("Не удалось установить медиасоединение"));
    }
    if (connected) m_last_connected = now;
    return true;
  }

  // The screen share's side of the turn; its failures never end the call.
  void serve_screen(Clock::time_point now) {
    auto& link = *m_in.status->link;
    if (!m_session->media_ready()) {
      // Makes the clean-up run once per lost connection instead of on every turn without one.
      if (m_screen_touched) {
        link.peer_video_level.store(0, std::memory_order_relaxed);
        link.quality_level.store(0, std::memory_order_relaxed);
        link.peer_screen_sound.store(false, std::memory_order_relaxed);
        (void)link.set_remote_screen_active(false);
        m_screen = ScreenState{};
        m_screen_touched = false;
      }
      return;
    }
    m_screen_touched = true;
    ScreenState& screen = m_screen;
    const std::int32_t level = m_session->negotiated_h264_level().value_or(0);
    // Waiters are woken only when the level moves between zero and non-zero: 0 to 31 wakes them,
    // 31 to 40 does not.
    if ((link.peer_video_level.exchange(level, std::memory_order_relaxed) != 0) != (level != 0)) {
      link.changed.notify_waiters();
    }
    const std::uint64_t generation = link.share.generation();
    const bool active = std::holds_alternative<media::session::ShareActive>(link.share.status());
    const bool want_video = level != 0 && active;
    // A new generation is a different share, even if video is still on from the last one.
    // Switching it off here makes the next block start it anew instead of seeing no change.
    if (generation != screen.share_generation) {
      if (screen.video_on) (void)m_session->set_screen_sharing(false);
      screen.video_on = false;
      screen.share_generation = generation;
    }
    if (screen.video_on != want_video) {
      if (!m_session->set_screen_sharing(want_video) && want_video) {
        link.share.publish(generation, media::session::ShareFailed{"Не удалось начать передачу экрана"});
      }
      // Set even after a failed start, so the attempt is not repeated every turn for the same
      // share; the failure is published under its generation instead.
      screen.video_on = want_video;
    }
    link.quality_level.store(screen.video_on ? m_session->own_levels().video_send : std::uint8_t{0},
                             std::memory_order_relaxed);
    if (m_session->take_keyframe_requested()) link.key_frame_requested.store(true, std::memory_order_relaxed);
    turn::send_share(
        link, generation, want_video, want_video,
        [&](std::vector<std::uint8_t> bytes, std::uint64_t timestamp) {
          return m_session->send_screen_frame(std::move(bytes), timestamp);
        },
        [&](const auto& block) { (void)m_session->send_screen_audio(block); });
    const bool sound = m_session->remote_screen_audio_live();
    if (link.peer_screen_sound.exchange(sound, std::memory_order_relaxed) != sound) link.changed.notify_waiters();
    const bool sharing = m_session->remote_sharing();
    const std::uint64_t changes = m_session->screen_generation();
    // The counter catches a peer that stopped and started again between two turns, where the
    // sharing flag looks unchanged. Setting inactive first makes such a restart count as a new
    // share.
    if (sharing != screen.remote_sharing || changes != screen.remote_share_count) {
      (void)link.set_remote_screen_active(false);
      (void)link.set_remote_screen_active(sharing);
      screen.remote_sharing = sharing;
      screen.remote_share_count = changes;
    }
    // Each received unit goes to the viewed screen's decode worker, stamped
    // with the viewing generation, without waiting.
    while (auto frame = m_session->take_screen_frame()) {
      // Frames are still drained when the peer is not sharing, so leftovers do not wait in the
      // session and turn up in a later share.
      if (!sharing) continue;
      const std::uint64_t viewing = link.set_remote_screen_active(true);
      screen_capture::deliver_screen_unit(screen.decoder, {std::move(*frame), viewing}, m_in.status->link,
                                          screen.remote_key, &hardware_video_enabled, screen.decode_failures);
    }
    if (!sharing) screen.decoder.reset();
    // Only units the decoder failed on count against reception; waiting for
    // the first key frame asks for one and is no failure.
    // (The window's count stops at 255 anyway.)
    const std::uint32_t failures = std::min<std::uint32_t>(screen.decode_failures->exchange(0, std::memory_order_relaxed), 255);
    for (std::uint32_t i = 0; i < failures; ++i) {
      m_session->note_screen_decode_error();
    }
    if (screen.remote_key->exchange(false, std::memory_order_relaxed)) screen.keyframe_wanted = true;
    const bool suspended = m_session->suspended();
    if (sharing && !suspended) {
      const auto shown = link.remote_screen_updated_at();
      // Treats a picture that has not changed for 1.8 s as stalled and asks at most every 1.2 s: a
      // freeze at 0 s leads to requests at about 1.8, 3.0 and 4.2 s. With nothing shown yet this
      // stays silent, and the decoder's own flag asks for the first key frame.
      if (shown && Clock::now() - *shown >= 1800ms && (!screen.keyframe_request_at || now >= *screen.keyframe_request_at)) {
        screen.keyframe_wanted = true;
        screen.keyframe_request_at = now + 1200ms;
      }
    }
    // The exchange comes first so that the wish is cleared even while suspended; it is dropped
    // then, not kept for later.
    if (std::exchange(screen.keyframe_wanted, false) && !suspended) m_session->request_keyframe();
  }

  // Requires open devices and a ready session; turn() ensures both earlier in the same turn. Both
  // voice times that the speaking flags are derived from are updated here, so it must run before
  // turn() computes them.
  std::expected<void, std::string> audio_paths(Clock::time_point now, bool muted) {
    auto& status = *m_in.status;
    m_devices->apply_device_updates();
    ensure_suppressor();
    auto sent = turn::send_microphone(*m_devices, *m_suppressor, m_capture, muted, now, m_last_local_voice,
                                      [&](turn::Frame frame) { return m_session->send_voice(frame); });
    if (!sent) return sent;
    const std::uint8_t peer_volume = status.peer_volume.load(std::memory_order_relaxed);
    const std::uint8_t screen_level = status.screen_audio_level.load(std::memory_order_relaxed);
    turn::play_mixed(*m_devices, now, m_next_playout_at, m_playout, [&](turn::Block block) {
      // The time is stamped only when mixing reports the peer's voice in the block.
      if (m_session->mix_output(block, peer_volume, screen_level)) m_last_peer_voice = now;
    });
    return {};
  }

  // Belongs to one connected stretch: it is replaced as a whole when the connection goes.
  struct ScreenState {
    std::uint64_t share_generation = 0;
    bool video_on = false;
    bool remote_sharing = false;
    std::uint64_t remote_share_count = 0;
    bool keyframe_wanted = false;
    std::optional<Clock::time_point> keyframe_request_at;
    /// The viewed remote screen's decode worker and its key-frame request.
    std::optional<screen_capture::ScreenDecoder> decoder;
    // Both shared atomics are handed to the decode worker. A reset creates new ones, so anything
    // an old worker still writes lands in objects that the engine no longer reads.
    std::shared_ptr<std::atomic<bool>> remote_key = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint32_t>> decode_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
  };

  struct TurnDue {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
  };

  CallWorkerInput& m_in;
  std::shared_ptr<TurnDue> m_turn_due = std::make_shared<TurnDue>();
  ScreenState m_screen;
  bool m_screen_touched = false;
  const CallEngineOptions& m_options;
  std::shared_ptr<runtime::Clock> m_clock;
  /// The server's lookups give up once the call is stopped.
  LookupStop m_lookup_stop;
  Address m_interface;
  // Empty until run() fills it; turn() and its helpers use it unchecked, so they may run only
  // after that.
  std::optional<VoiceSession> m_session;
  std::optional<audio::AudioDevices> m_devices;
  std::optional<NoiseSuppressor> m_suppressor;
  // These three instants are on m_clock and must not be compared with the steady-clock times
  // below.
  Deadline m_last_connected;
  Deadline m_reoffer_at;
  Deadline m_interface_check_at;
  Clock::time_point m_next_playout_at;
  bool m_ever_connected = false;
  bool m_connected_sent = false;
  std::optional<Clock::time_point> m_last_local_voice;
  std::optional<Clock::time_point> m_last_peer_voice;
  // The values last written to the status, kept to tell a change from a repeat. The starting 255
  // matches the no-peer-state value, so an unconnected first turn signals nothing.
  bool m_published_local = false;
  bool m_published_peer = false;
  std::uint8_t m_published_quality = 255;
  std::uint8_t m_published_peer_audio = 255;
  std::array<std::uint8_t, 4> m_published_own_levels{};
  std::array<std::uint8_t, 4> m_published_peer_levels{};
  std::array<float, audio::AudioDevices::k_frame> m_capture{};
  std::array<float, 2 * audio::AudioDevices::k_frame> m_playout{};
};

}  // namespace

std::expected<void, std::string> run_call_engine(CallWorkerInput& input, const CallEngineOptions& options) {
  Engine engine(input, options);
  return engine.run();
}

std::expected<void, std::string> run_call_engine(CallWorkerInput& input) {
  // Static because the engine keeps a reference to its options for the whole call.
  static const CallEngineOptions defaults;
  return run_call_engine(input, defaults);
}

}  // namespace veska::platform::calls
