// The body of a voice room's `veska-room-audio` worker: the room's
// interface and relay, its session and offer, then a 2 ms loop of answers,
// network, microphone, playback, the published status, the interface watch
// and the room's liveness.

#include <array>
#include <chrono>
#include <thread>
#include <variant>

#include "veska/base/log.hpp"
#include "veska/media/relay/relay_client.hpp"
#include "veska/media/relay/turn_relay.hpp"
#include "veska/media/room/room_session.hpp"
#include "veska/platform/calls/voice_room.hpp"
#include "veska/platform/desktop_integration.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "calls/media_turn.hpp"

namespace veska::platform::calls {
namespace {

using namespace std::chrono_literals;
using media::rtc::Address;
using seam_event = client_core::calls::RoomEvent;
using RoomDeadline = runtime::Clock::SteadyTime;

constexpr log::Logger k_room_log{"calls"};
// Slept after each turn, so the real period is 2 ms plus the time the turn took.
constexpr auto k_room_turn = 2ms;
// Choosing the interface again is spaced out to once a second instead of being done on each turn.
constexpr auto k_room_interface_check = 1s;
// Applies once the server has been heard; before that the longer limit below applies.
constexpr auto k_room_lost_limit = 5s;
constexpr auto k_room_never_connected = 30s;
// Bridges the gaps between words: voice last heard at 0 ms keeps the mark until just before 360
// ms.
constexpr auto k_room_self_speaking = 360ms;

// The result when the offer or a connection event cannot be delivered to the room's owner.
std::unexpected<std::string> room_closed() { return std::unexpected(std::string("Комната закрыта")); }

// Runs one room from setup to teardown on the worker's thread. The session, suppressor and devices
// are optionals because run() creates them step by step and may return in between. The input and
// options are held by reference and must outlive the object.
class RoomWorker {
 public:
  RoomWorker(RoomWorkerInput& input, const RoomWorkerOptions& options)
      : m_in(input), m_options(options), m_clock(options.clock ? options.clock : runtime::real_clock()) {}

  // The order is explicit because plain member destruction would drop the suppressor before the
  // devices, and here the devices go first. It also covers an early return from run(), since
  // resetting an empty optional does nothing.
  ~RoomWorker() {
    m_decoder.reset();
    m_devices.reset();
    m_suppressor.reset();
    m_session.reset();
  }

  // An error carries the text of whatever ended the room. Success means that the room was left or
  // that the sender of answers closed.
  std::expected<void, std::string> run(const std::vector<Address>& addresses) {
    // Kept because turn() repeats the interface choice with the same addresses.
    m_addresses = addresses;
    auto chosen = select_call_interface(addresses, m_options.interface);
    if (!chosen) return std::unexpected(chosen.error());
    m_interface = *chosen;
    std::unique_ptr<media::voice::RelayClient> relay;
    if (m_in.relay) {
      // A granted relay is never bypassed: the room has no direct media then.
      auto connected = media::relay::connect_turn_relay(m_interface, *m_in.relay, m_in.status->stopped,
                                                        m_options.tls_resolver);
      if (!connected) return std::unexpected(connected.error());
      relay = media::relay::make_relay_client(std::move(*connected));
    }
    auto session = media::room::RoomSession::create(m_interface, m_in.room_size, std::move(relay), m_in.screen,
                                                    m_options.clock);
    if (!session) return std::unexpected(session.error());
    m_session.emplace(std::move(*session));
    // The suppressor loads its models: made before the offer goes, so the
    // room's deadlines start when the loop does; not for a room already left.
    if (m_in.status->stopped.load(std::memory_order_acquire)) return {};
    m_suppressor.emplace(NoiseSuppressor::create());
    auto offer = m_session->create_offer();
    if (!offer) return std::unexpected(offer.error());
    // Sent before the devices are opened, so a slow device does not hold the offer back.
    if (!m_in.events.try_send(seam_event{seam_event::Kind::LocalOffer, std::move(*offer)})) return room_closed();
    auto devices = audio::AudioDevices::start(m_in.status, m_options.devices);
    if (!devices) return std::unexpected(devices.error());
    m_devices.emplace(std::move(*devices));
    // Time starts here, after the models and devices are ready, so their loading does not use up
    // the 30 seconds allowed for the first contact. Treating the start as the last contact gives
    // that limit its starting point.
    const auto start = m_clock->now();
    m_next_interface_check = start + k_room_interface_check;
    m_last_connected = start;
    for (;;) {
      auto turned = turn();
      if (!turned) return std::unexpected(turned.error());
      if (!*turned) return {};
      std::this_thread::sleep_for(k_room_turn);
    }
  }

 private:
  // One iteration; false when the room ended without an error.
  std::expected<bool, std::string> turn() {
    // The order within a turn matters: an answer is applied before the network is polled, the
    // connection state is read after the poll, and the status is published before the liveness
    // check can end the room.
    auto& status = *m_in.status;
    if (status.stopped.load(std::memory_order_acquire)) return false;
    std::optional<std::string> answer;
    {
      // The lock covers just the removal of one answer; applying it happens after the unlock, so a
      // thread posting answers does not wait for the session. A closed sender ends the room only
      // when the queue is empty, so answers queued before the close are still applied, one a turn.
      std::lock_guard lock(m_in.answers->mutex);
      if (!m_in.answers->answers.empty()) {
        answer = std::move(m_in.answers->answers.front());
        m_in.answers->answers.pop_front();
      } else if (!m_in.answers->sender_open) {
        return false;
      }
    }
    if (answer) {
      if (auto applied = m_session->apply_answer(*answer); !applied) return std::unexpected(applied.error());
    }
    // Media pacing and voice marks use the steady clock directly, while the interface check and
    // the liveness limits use m_clock, which the options can replace. The two kinds of time must
    // not be mixed.
    const auto media_now = std::chrono::steady_clock::now();
    if (auto polled = m_session->poll(media_instant()); !polled) return std::unexpected(polled.error());
    // Losing this event is tolerated, unlike the connection events below, where a failed send ends
    // the room.
    if (m_session->take_server_signal()) (void)m_in.events.try_send(seam_event{seam_event::Kind::SyncNeeded, {}});
    if (m_in.screen) serve_screen();

    const auto now = m_clock->now();
    if (now >= m_next_interface_check) {
      // Counted from now and not from the missed deadline, so a long turn is not followed by a
      // burst of checks.
      m_next_interface_check = now + k_room_interface_check;
      auto chosen = select_call_interface(m_addresses, m_options.interface);
      // A failed choice is ignored, so a brief loss of the network does not end the room here; a
      // successful choice of a different address does.
      if (chosen && *chosen != m_interface) {
        return std::unexpected(std::string("Сетевой интерфейс голосовой комнаты изменился"));
      }
    }

    // This is the stricter state, used for the events, the speaking marks and the liveness limit.
    // Audio below depends on is_connected() instead.
    const bool connected = m_session->hears_server(media_instant());
    // Events go out on a change only. The flag starts false, so the first one sent is Connected,
    // and it is updated after the send succeeds.
    if (connected != m_connected_sent) {
      if (!m_in.events.try_send(
              seam_event{connected ? seam_event::Kind::Connected : seam_event::Kind::Disconnected, {}})) {
        return room_closed();
      }
      m_connected_sent = connected;
    }
    media::room::SpeakingSet speaking;
    bool self_speaking = false;
    // The media keeps flowing through a short silence of the server, so that
    // the server hears the room again at once when it comes back.
    if (m_session->is_connected()) {
      if (auto moved = audio_paths(media_now); !moved) return std::unexpected(moved.error());
    }
    if (connected) {
      m_ever_connected = true;
      speaking = m_session->speaking_slots(media_instant());
      // Muting clears the mark at once, even if the last voice was 100 ms ago.
      self_speaking = !status.muted.load(std::memory_order_relaxed) && m_last_own_voice &&
                      media_now - *m_last_own_voice < k_room_self_speaking;
    }
    // Runs while disconnected too: the empty set then clears the speaking marks left from before.
    publish(speaking, self_speaking);

    if (connected) {
      // Renewed on each connected turn, so the limit measures unbroken silence. If the server was
      // last heard at 10 s, the room ends once 15 s is passed; if it was never heard, once 30 s
      // from the start is passed.
      m_last_connected = now;
    } else if (now - m_last_connected > (m_ever_connected ? k_room_lost_limit : k_room_never_connected)) {
      return std::unexpected(std::string("Голосовая комната не отвечает"));
    }
    return true;
  }

  // The session's own time, which its timed calls expect. It needs m_session, so it is usable once
  // run() has created the session.
  [[nodiscard]] media::rtc::Instant media_instant() const { return m_session->transport().now(); }

  // An error from sending the microphone ends the room; playback reports none.
  std::expected<void, std::string> audio_paths(std::chrono::steady_clock::time_point now) {
    auto& status = *m_in.status;
    m_devices->apply_device_updates();
    const bool muted = status.muted.load(std::memory_order_relaxed);
    auto sent = turn::send_microphone(*m_devices, *m_suppressor, m_capture, muted, now, m_last_own_voice,
                                      [&](turn::Frame frame) { return m_session->send_voice_frame(frame); });
    if (!sent) return sent;
    // Read once per turn, so that the blocks mixed in it, up to eight, share one set of levels.
    std::array<std::uint8_t, 256> volumes{};
    for (std::size_t i = 0; i < volumes.size(); ++i) volumes[i] = m_in.room->volumes[i].load(std::memory_order_relaxed);
    const std::uint8_t screen_level = status.screen_audio_level.load(std::memory_order_relaxed);
    turn::play_mixed(*m_devices, now, m_next_playout_at, m_playout,
                     [&](turn::Block block) { m_session->mix_output(volumes, screen_level, block); });
    return {};
  }

  // Handles the own share first and the received screen second. It runs whenever the session is
  // connected, even while the server is silent, and undoes its published state when the connection
  // goes.
  void serve_screen() {
    auto& link = *m_in.status->link;
    if (!m_session->is_connected()) {
      // Clears the link once per lost connection instead of on each turn. Resetting
      // m_publish_wanted also makes a share that is still active start publishing again after a
      // reconnection.
      if (m_screen_touched) {
        link.peer_video_level.store(0, std::memory_order_relaxed);
        link.remote_screen_fresh.store(false, std::memory_order_relaxed);
        link.quality_level.store(0, std::memory_order_relaxed);
        (void)link.set_remote_screen_active(false);
        m_screen_touched = false;
        m_remote_seen = {false, 0};
        m_publish_wanted = false;
        m_decoder.reset();
      }
      return;
    }
    m_screen_touched = true;
    const auto [ready, level] = m_session->screen_video_level();
    const std::int32_t published = ready ? level : 0;
    // Waiters are woken when the level crosses between zero and non-zero: 0 to 2 wakes them, 2 to
    // 3 does not.
    if ((link.peer_video_level.exchange(published, std::memory_order_relaxed) != 0) != (published != 0)) {
      link.changed.notify_waiters();
    }
    // The rejection is taken first, even with no active share, so an old one cannot strike a later
    // share. The failure is published before the status is read again below, which stops the
    // publishing in this same turn.
    if (m_session->take_share_rejected() &&
        std::holds_alternative<media::session::ShareActive>(link.share.status())) {
      while (link.screen_frames.try_pop()) {
      }
      link.share.publish(link.share.generation(), media::session::ShareFailed{"Другой участник уже показывает экран"});
    }
    // The own share, as its sender publishes it.
    const std::uint64_t generation = link.share.generation();
    const bool active = ready && std::holds_alternative<media::session::ShareActive>(link.share.status());
    // A new share must not continue the old one's publishing: it is stopped, and the cleared wish
    // lets the comparison below start it afresh.
    if (generation != m_share_generation) {
      if (m_session->publishing()) (void)m_session->set_screen_publishing(false);
      m_share_generation = generation;
      m_publish_wanted = false;
    }
    if (active != m_publish_wanted) {
      if (!m_session->set_screen_publishing(active) && active) {
        link.share.publish(generation, media::session::ShareFailed{"Не удалось начать передачу экрана"});
      }
      // Recorded even when the start failed, so a failed start is not retried on each turn.
      m_publish_wanted = active;
    }
    link.quality_level.store(m_session->publishing() ? m_session->own_levels()[2] : std::uint8_t{0},
                             std::memory_order_relaxed);
    if (m_session->take_keyframe_wanted()) link.key_frame_requested.store(true, std::memory_order_relaxed);
    // Called even with nothing to send, because it also empties the queues. Frames need the
    // session to be publishing, while sound needs just an active share, and a failed sound block
    // is ignored.
    turn::send_share(
        link, generation, m_session->publishing(), active,
        [&](std::vector<std::uint8_t> bytes, std::uint64_t timestamp) {
          return m_session->send_screen_frame(std::move(bytes), timestamp);
        },
        [&](const auto& block) { (void)m_session->send_screen_sound(block); });
    const bool fresh = m_session->remote_screen_fresh(media_instant());
    if (link.remote_screen_fresh.exchange(fresh, std::memory_order_relaxed) != fresh) link.changed.notify_waiters();
    const std::pair<bool, std::uint64_t> remote{m_session->remote_screen_received(),
                                                m_session->remote_screen_generation()};
    // Going inactive first makes a change of sharer visible: from {true, 3} to {true, 4} the flag
    // alone would not change. The decoder is dropped so that the new stream does not meet the old
    // one's state.
    if (remote != m_remote_seen) {
      (void)link.set_remote_screen_active(false);
      (void)link.set_remote_screen_active(remote.first);
      m_remote_seen = remote;
      m_decoder.reset();
    }
    // Each received unit goes to the viewed screen's decode worker, stamped
    // with the viewing generation, without waiting; none while paused or
    // while no remote screen is received.
    const bool paused = m_session->remote_screen_paused();
    // Frames are taken from the session even when they are then discarded, so that they do not
    // pile up during a pause.
    for (auto& frame : m_session->take_screen_frames()) {
      if (paused || !remote.first) continue;
      // Called for the generation it returns; the screen was already marked active when the remote
      // state changed.
      const std::uint64_t viewing = link.set_remote_screen_active(true);
      screen_capture::deliver_screen_unit(m_decoder, {std::move(frame), viewing}, m_in.status->link, m_remote_key,
                                          &hardware_video_enabled);
    }
    if (m_remote_key->exchange(false, std::memory_order_relaxed)) m_keyframe_wanted = true;
    // A remote screen that shows nothing new for 1.8 s asks for a key frame
    // again, every 1.2 s at most.
    const auto now = std::chrono::steady_clock::now();
    // If the last new picture came at 0 s, requests go out at about 1.8, 3.0 and 4.2 s until
    // another is shown. With no picture shown yet, this timer stays quiet.
    if (remote.first && !paused) {
      const auto shown = link.remote_screen_updated_at();
      if (shown && now - *shown >= 1800ms && (!m_keyframe_again_at || now >= *m_keyframe_again_at)) {
        m_keyframe_wanted = true;
        m_keyframe_again_at = now + 1200ms;
      }
    }
    // The exchange comes first, so a wish raised during a pause is dropped and not kept for later.
    if (std::exchange(m_keyframe_wanted, false) && !paused) {
      if (remote.first) m_session->note_screen_keyframe_request(media_instant());
      m_session->request_screen_keyframe(media_instant());
    }
  }

  // Copies the session's state into the blocks that the interface reads without locks.
  void publish(const media::room::SpeakingSet& speaking, bool self_speaking) {
    auto& room = *m_in.room;
    const auto& levels = m_session->slot_levels();
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto& l = levels[i];
      // The first level takes the lowest byte: 1, 2, 3, 4 becomes 0x04030201. The last one is
      // widened to unsigned first, because a byte of 128 or more shifted by 24 would not fit in a
      // signed int.
      const std::uint32_t packed = l[0] | (l[1] << 8) | (l[2] << 16) | (static_cast<std::uint32_t>(l[3]) << 24);
      room.slot_levels[i].store(packed, std::memory_order_relaxed);
    }
    for (std::size_t word = 0; word < 4; ++word) {
      std::uint64_t bits = 0;
      for (std::size_t bit = 0; bit < 64; ++bit) {
        // Slot 130 is tested at word 2, bit 2, and sets that bit of the word.
        if (speaking.test(word * 64 + bit)) bits |= std::uint64_t{1} << bit;
      }
      room.speaking[word].store(bits, std::memory_order_relaxed);
    }
    const auto own = m_session->own_levels();
    room.own_levels.store(own[0] | (own[1] << 8) | (own[2] << 16) | (static_cast<std::uint32_t>(own[3]) << 24),
                          std::memory_order_relaxed);
    // 0xFFFF lies outside the 256 slots, so it can stand for no sharer.
    room.sharer_slot.store(m_session->sharer().value_or(0xFFFF), std::memory_order_relaxed);
    room.self_speaking.store(self_speaking, std::memory_order_relaxed);
    room.screen_track.store(m_session->screen_video_level().first, std::memory_order_relaxed);
    auto& status = *m_in.status;
    status.audio_counters[0].store(m_session->voice_packets_sent(), std::memory_order_relaxed);
    status.audio_counters[1].store(m_session->decoded_packets(), std::memory_order_relaxed);
    // The signal follows the speaking marks and the own levels. Slot levels, the sharer and the
    // counters are stored on each turn but do not raise it by themselves.
    const bool changed = speaking != m_published_speaking || self_speaking != m_published_self || own != m_published_own;
    if (changed) {
      m_published_speaking = speaking;
      m_published_self = self_speaking;
      m_published_own = own;
      status.status_changed.raise();
    }
  }

  RoomWorkerInput& m_in;
  const RoomWorkerOptions& m_options;
  std::shared_ptr<runtime::Clock> m_clock;
  std::vector<Address> m_addresses;
  Address m_interface;
  std::optional<media::room::RoomSession> m_session;
  std::optional<audio::AudioDevices> m_devices;
  std::optional<NoiseSuppressor> m_suppressor;
  RoomDeadline m_next_interface_check;
  RoomDeadline m_last_connected;
  // Starts at the clock's epoch, so without a speaker the first block is mixed at once.
  std::chrono::steady_clock::time_point m_next_playout_at;
  std::optional<std::chrono::steady_clock::time_point> m_last_own_voice;
  bool m_connected_sent = false;
  bool m_ever_connected = false;
  bool m_screen_touched = false;
  std::uint64_t m_share_generation = 0;
  bool m_publish_wanted = false;
  bool m_keyframe_wanted = false;
  std::optional<std::chrono::steady_clock::time_point> m_keyframe_again_at;
  std::pair<bool, std::uint64_t> m_remote_seen{false, 0};
  /// The received screen's decode worker and its wish for a key frame.
  std::optional<screen_capture::ScreenDecoder> m_decoder;
  // Shared with the decoding side and kept across decoder resets, so a wish raised just before a
  // reset is still seen.
  std::shared_ptr<std::atomic<bool>> m_remote_key = std::make_shared<std::atomic<bool>>(false);
  media::room::SpeakingSet m_published_speaking;
  bool m_published_self = false;
  media::room::RoomLevels m_published_own{};
  std::array<float, audio::AudioDevices::k_frame> m_capture{};
  std::array<float, 2 * audio::AudioDevices::k_frame> m_playout{};
};

}  // namespace

// The worker is destroyed before this returns, so devices and session are gone by the time the
// caller handles the result.
std::expected<void, std::string> run_room_worker(const std::vector<Address>& addresses, RoomWorkerInput& input,
                                                 const RoomWorkerOptions& options) {
  RoomWorker worker(input, options);
  return worker.run(addresses);
}

// Owns its input for the whole run, while the options are borrowed and must outlive the thread.
void room_audio_thread(RoomWorkerInput input, const RoomWorkerOptions& options) {
  std::expected<void, std::string> result;
  try {
    const LookupStop stop{input.status->stopped, input.reaper};
    const auto addresses = resolve_server_addresses(input.address, options.interface, &stop);
    // A failed lookup and an empty list end the same way, so the worker starts with at least one
    // address.
    if (!addresses || addresses->empty()) {
      result = std::unexpected(std::string("Не найден адрес голосовой комнаты"));
    } else {
      result = run_room_worker(*addresses, input, options);
    }
  } catch (const std::exception& error) {
    // Nothing leaves the worker's thread.
    result = std::unexpected(std::string(error.what()));
  }
  // A room that was left on purpose ends without an event, even if stopping it produced an error.
  if (!result && !input.status->stopped.load(std::memory_order_acquire)) {
    // The event carries no text: the log keeps it.
    k_room_log.warn("voice room ended: ", result.error());
    (void)input.events.try_send(seam_event{seam_event::Kind::Ended, {}});
  }
  // Closing and clearing share one lock, so a sender that takes the same mutex cannot queue an
  // answer between them.
  std::lock_guard lock(input.answers->mutex);
  input.answers->receiver_open = false;
  input.answers->answers.clear();
}

}  // namespace veska::platform::calls
