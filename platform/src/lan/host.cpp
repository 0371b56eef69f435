#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <mutex>

#include "lan/room_internals.hpp"
#include "veska/media/net/tcp_socket.hpp"
#include "veska/media/voice/screen_audio.hpp"
#include "veska/media/voice/voice_session.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/platform/lan/tls.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::lan {
namespace {

using std::chrono::steady_clock;
using media::voice::VoiceSession;
constexpr std::size_t k_frame = audio::AudioDevices::k_frame;
constexpr std::size_t k_max_peers = k_max_room_people - 1;
constexpr int k_accepts_per_round = 8;
// Connections that have not shown the room key yet have a budget of their
// own, apart from the seven places in the room. A full budget never turns a
// newcomer away: it closes the oldest of them from the computer (source
// address) that holds the most, the newcomer counted with its own, to make
// room. So a computer that keeps opening connections displaces its own
// first, and a joiner's handshake is closed only when a budget's worth of
// newer connections came while it ran, from addresses holding no fewer than
// its own: idle or stalled connections from any number of addresses do not
// keep it out.
constexpr std::size_t k_max_handshakes = 16;
// A displaced connection ends within its stream's wait slice; while this
// many peer threads still run, the accepting waits a round (the connections
// wait in the system's queue), so a flood of newcomers never piles up
// threads.
constexpr std::size_t k_max_peer_threads = 64;

using ClosingFlag = std::atomic<bool>;

// The handshakes running now, oldest first; taken by the host loop when it
// accepts, given back by the peer thread once its key was read. A displaced
// handshake is taken out here at once (its share is the newcomer's) and its
// peer thread is told to close through its flag, which the ticket shares, so
// a flag outlives both sides and a share is given back once.
class HandshakeBudget {
 public:
  std::shared_ptr<const ClosingFlag> take(std::uint64_t number, const media::rtc::Address& from) {
    auto closing = std::make_shared<ClosingFlag>(false);
    const std::lock_guard lock(m_mutex);
    if (m_open.size() >= k_max_handshakes) close_one_for(from);
    m_open.push_back({number, from, closing});
    return closing;
  }

  void give_back(std::uint64_t number) noexcept {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_open, [&](const Handshake& open) { return open.number == number; });
  }

  // The room ends: every handshake still running closes.
  void close_all() noexcept {
    const std::lock_guard lock(m_mutex);
    for (const Handshake& open : m_open) open.closing->store(true, std::memory_order_release);
    m_open.clear();
  }

 private:
  struct Handshake {
    std::uint64_t number = 0;
    media::rtc::Address from;
    std::shared_ptr<ClosingFlag> closing;
  };

  // The first (oldest) handshake of the addresses that hold the most.
  void close_one_for(const media::rtc::Address& newcomer) noexcept {
    auto chosen = m_open.end();
    std::size_t most = 0;
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
      const auto held = static_cast<std::size_t>(
          std::count_if(m_open.begin(), m_open.end(), [&](const Handshake& open) { return same_ip(open.from, it->from); }));
      const std::size_t count = held + (same_ip(newcomer, it->from) ? 1 : 0);
      if (count > most) {
        most = count;
        chosen = it;
      }
    }
    if (chosen == m_open.end()) return;
    chosen->closing->store(true, std::memory_order_release);
    m_open.erase(chosen);
  }

  std::mutex m_mutex;
  // In the order of acceptance; at most k_max_handshakes entries, reserved up front.
  std::vector<Handshake> m_open = [] {
    std::vector<Handshake> open;
    open.reserve(k_max_handshakes);
    return open;
  }();
};

// One handshake's share of the budget, given back when the key was read or
// the connection ended, whichever comes first; its flag is raised when the
// budget closes the handshake to make room, or when the room ends.
class HandshakeTicket {
 public:
  HandshakeTicket(std::shared_ptr<HandshakeBudget> budget, std::uint64_t number, const media::rtc::Address& from)
      : m_budget(std::move(budget)), m_number(number), m_closing(m_budget->take(number, from)) {}
  HandshakeTicket(HandshakeTicket&& other) noexcept
      : m_budget(std::exchange(other.m_budget, nullptr)), m_number(other.m_number), m_closing(other.m_closing) {}
  HandshakeTicket(const HandshakeTicket&) = delete;
  HandshakeTicket& operator=(const HandshakeTicket&) = delete;
  HandshakeTicket& operator=(HandshakeTicket&&) = delete;
  ~HandshakeTicket() { give_back(); }
  void give_back() noexcept {
    if (m_budget) std::exchange(m_budget, nullptr)->give_back(m_number);
  }
  [[nodiscard]] const ClosingFlag& closing() const noexcept { return *m_closing; }

 private:
  std::shared_ptr<HandshakeBudget> m_budget;
  std::uint64_t m_number = 0;
  std::shared_ptr<const ClosingFlag> m_closing;
};

// The room's seven places, counted from the moment a key matched.
using PeerSlots = std::atomic<unsigned>;

bool reserve_peer_slot(PeerSlots& slots) {
  unsigned current = slots.load(std::memory_order_acquire);
  while (current < k_max_peers) {
    if (slots.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

struct LanPeer {
  VoiceSession session;
  std::uint64_t number = 0;
  steady_clock::time_point added_at;
  std::array<float, k_frame> received{};
  float gain = 1.0F;
};

struct LanPeerNotice {
  enum class Kind : std::uint8_t { Add, Remove };
  Kind kind = Kind::Remove;
  std::unique_ptr<LanPeer> peer;
  std::uint64_t number = 0;
};

struct NoticeQueue {
  media::session::BoundedQueue<LanPeerNotice> notices{k_peer_notice_slots};
  /// Cleared when the host loop is gone.
  std::atomic<bool> host_alive{true};
};

/// One per hosted room, shared read-only by the host loop and every peer thread.
struct LanRoomShared {
  std::shared_ptr<NoticeQueue> notices;
  media::rtc::Address room_ip;
  RoomKey key{};
  std::shared_ptr<const LanServerConfig> tls;
  std::shared_ptr<ParticipantCount> count;
  std::shared_ptr<media::session::VoiceStatus> audio;
  LanTimings timings;
  std::shared_ptr<PeerSlots> slots = std::make_shared<PeerSlots>(0);
};

bool stopped(const media::session::VoiceStatus& audio) { return audio.stopped.load(std::memory_order_acquire); }

// The host's handler of one accepted connection: it shows nothing to
// anybody, every failure only ends the connection.
void serve_lan_peer(const LanRoomShared& shared, media::net::TcpSocket socket, std::uint64_t number,
                    HandshakeTicket& ticket, steady_clock::time_point accepted_at) {
  const LanTimings& timings = shared.timings;
  if (!configure_lan_socket(socket, timings)) return;
  const auto peer_address = socket.remote_address();
  if (!peer_address) return;
  auto made = TlsLanStream::server(std::move(socket), shared.tls, timings);
  if (!made) return;
  TlsLanStream& stream = **made;
  // The handshake, the magic and the key within one short bound from the
  // accept: a connection that stalls holds only its share of the handshake
  // budget, only that long, and only until the budget closes it for a
  // newcomer (or the room ends).
  stream.set_stop(&ticket.closing());
  stream.set_deadline(accepted_at + timings.handshake);
  std::array<std::uint8_t, 8> magic{};
  std::array<std::uint8_t, k_room_key_bytes> key{};
  if (!read_exact_tls(stream, magic) || !read_exact_tls(stream, key)) return;
  const bool magic_ok = magic_matches(magic);
  const bool key_ok = room_key_matches(shared.key, key);
  // A key read in full counts even when the budget closed the handshake in
  // the same moment: its share went to the newcomer already.
  ticket.give_back();
  stream.set_stop(&shared.audio->stopped);
  if (!magic_ok || !key_ok) return;
  // A place in the room only for a connection that showed the key.
  if (!reserve_peer_slot(*shared.slots)) return;
  struct SlotRelease {
    PeerSlots& slots;
    ~SlotRelease() { slots.fetch_sub(1, std::memory_order_acq_rel); }
  } const slot_release{*shared.slots};
  stream.set_deadline(steady_clock::now() + 2 * timings.socket_timeout);
  auto offer = read_lan_message(stream);
  if (!offer) return;
  media::voice::VoiceSessionOptions options;
  // Media only from the computer that holds this connection.
  options.allowed_remote = *peer_address;
  auto session = VoiceSession::create(shared.room_ip, std::move(options));
  if (!session) return;
  auto answer = session->accept_offer(*offer);
  if (!answer || !write_lan_message(stream, *answer)) return;
  stream.set_deadline(std::nullopt);
  if (!stream.set_receive_limit(timings.host_receive)) return;

  auto peer = std::make_unique<LanPeer>(LanPeer{std::move(*session), number, steady_clock::now(), {}, 1.0F});
  LanPeerNotice add{LanPeerNotice::Kind::Add, std::move(peer), number};
  if (!shared.notices->host_alive.load(std::memory_order_acquire) || !shared.notices->notices.try_push(add)) return;

  auto last_keep_alive = steady_clock::now();
  while (!stopped(*shared.audio)) {
    if (steady_clock::now() - last_keep_alive >= timings.silence) break;
    std::array<std::uint8_t, 1> byte{};
    auto got = stream.read_some(byte);
    if (!got && is_transient_io_error(got.error())) continue;
    if (!got || *got != 1 || byte[0] != k_keep_alive_byte) break;
    const std::array<std::uint8_t, 1> count{static_cast<std::uint8_t>(shared.count->load(std::memory_order_acquire))};
    if (!stream.write_all(count) || !stream.flush()) break;
    last_keep_alive = steady_clock::now();
  }
  LanPeerNotice remove{LanPeerNotice::Kind::Remove, nullptr, number};
  while (shared.notices->host_alive.load(std::memory_order_acquire) && !shared.notices->notices.try_push(remove)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A peer thread the host loop started and joins.
struct PeerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class HostLoop {
 public:
  HostLoop(const media::rtc::Address& interface_address, LanRoomThreadInput& input)
      : m_interface(interface_address), m_input(input) {
    m_peers.reserve(k_max_peers);
  }
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  // Every peer thread sees the stop flag (or the host gone) within its
  // time-outs; the host joins them all before its thread ends.
  ~HostLoop() {
    if (m_shared) m_shared->notices->host_alive.store(false, std::memory_order_release);
    m_input.audio->stopped.store(true, std::memory_order_release);
    m_handshakes->close_all();
    for (auto& peer : m_threads) {
      if (peer.thread.joinable()) peer.thread.join();
    }
    m_devices.reset();
    m_peers.clear();
  }

  std::expected<void, LanError> run() {
    if (auto started = start(); !started) return started;
    for (;;) {
      if (stopped(*m_input.audio)) {
        m_devices.reset();
        m_suppressor.reset();
        m_peers.clear();
        return {};
      }
      if (auto accepted = accept_connections(); !accepted) return accepted;
      reap_finished_threads();
      drain_notices();
      pump_peers();
      publish_count();
      if (ready_peers() == 0) {
        m_devices.reset();
        m_suppressor.reset();
        m_host_gain = 1.0F;
      } else if (auto mixed = mix_when_due(); !mixed) {
        return mixed;
      }
      std::this_thread::sleep_for(m_input.options.timings.host_round);
    }
  }

 private:
  std::expected<void, LanError> start() {
    auto listener = media::net::TcpListener::listen(m_interface);
    if (!listener) return std::unexpected(LanError("Не удалось открыть выбранный интерфейс LAN"));
    if (auto set = listener->set_non_blocking(); !set) return std::unexpected(LanError::foreign(set.error().text));
    const auto local = listener->local_address();
    if (!local) return std::unexpected(LanError::foreign("Неизвестен локальный адрес комнаты"));
    m_listener = std::move(*listener);
    auto credentials = RoomCredentials::create(*local);
    if (!credentials) return std::unexpected(credentials.error());
    auto key = make_room_key();
    if (!key) return std::unexpected(key.error());
    auto tls = LanServerConfig::create(*credentials);
    if (!tls) return std::unexpected(tls.error());
    RoomAddress room{*local, 0};
    std::string link = format_lan_invitation(room, *key, credentials->certificate_der());
    m_shared = std::make_shared<LanRoomShared>(LanRoomShared{std::make_shared<NoticeQueue>(), *local, *key,
                                                             std::move(*tls), m_input.count, m_input.audio,
                                                             m_input.options.timings,
                                                             std::make_shared<PeerSlots>(0)});
    m_input.count->store(1, std::memory_order_release);
    m_next_mix = steady_clock::now();
    if (!m_input.events.try_send({LanEvent::Kind::Started, std::move(link), 0})) {
      return std::unexpected(LanError("Комната закрыта"));
    }
    m_input.audio->status_changed.raise();
    return {};
  }

  std::expected<void, LanError> accept_connections() {
    for (int attempt = 0; attempt < k_accepts_per_round && m_threads.size() < k_max_peer_threads; ++attempt) {
      auto accepted = m_listener.accept();
      if (!accepted) {
        if (accepted.error().kind == media::net::SocketErrorKind::WouldBlock) return {};
        return std::unexpected(LanError("Локальный адрес комнаты недоступен"));
      }
      const auto remote = accepted->remote_address();
      if (!remote || !is_lan_address(*remote)) continue;  // closed at once
      // A full room takes nobody (closed at once); else the connection takes
      // a share of the handshake budget, which makes room for it if need be.
      if (m_shared->slots->load(std::memory_order_acquire) >= k_max_peers) continue;
      const std::uint64_t number = m_next_number++;
      HandshakeTicket ticket(m_handshakes, number, *remote);
      const auto accepted_at = steady_clock::now();
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        m_threads.push_back({std::thread([shared = m_shared, socket = std::move(*accepted), number, done, accepted_at,
                                          ticket = std::move(ticket)]() mutable {
                               runtime::name_current_thread("veska-lan-peer");
                               try {
                                 serve_lan_peer(*shared, std::move(socket), number, ticket, accepted_at);
                               } catch (...) {
                                 // Nothing leaves a peer thread: a fault only ends its connection.
                               }
                               ticket.give_back();
                               shared.reset();
                               done->store(true, std::memory_order_release);
                             }),
                             done});
      } catch (const std::system_error&) {
        return std::unexpected(LanError("Не удалось принять участника"));
      }
    }
    return {};
  }

  void reap_finished_threads() {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (it->done->load(std::memory_order_acquire)) {
        it->thread.join();
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drain_notices() {
    while (auto notice = m_shared->notices->notices.try_pop()) {
      if (notice->kind == LanPeerNotice::Kind::Add) {
        if (notice->peer) m_peers.push_back(std::move(notice->peer));
      } else {
        std::erase_if(m_peers, [&](const auto& peer) { return peer->number == notice->number; });
      }
    }
  }

  void pump_peers() {
    const auto now = steady_clock::now();
    std::erase_if(m_peers, [&](const std::unique_ptr<LanPeer>& peer) {
      if (!peer->session.drive() || !peer->session.poll_network() || !peer->session.drive()) return true;
      return !peer->session.media_ready() && now - peer->added_at >= m_input.options.timings.ready_deadline;
    });
  }

  std::size_t ready_peers() const {
    return static_cast<std::size_t>(
        std::count_if(m_peers.begin(), m_peers.end(), [](const auto& peer) { return peer->session.media_ready(); }));
  }

  void publish_count() {
    const std::size_t count = ready_peers() + 1;
    if (m_input.count->exchange(count, std::memory_order_acq_rel) != count) m_input.audio->status_changed.raise();
  }

  std::expected<void, LanError> mix_when_due() {
    const auto now = steady_clock::now();
    if (m_next_mix > now) return {};
    m_next_mix += m_input.options.timings.mix_period;
    // A loop that fell behind skips ahead instead of mixing a burst.
    if (m_next_mix <= now) m_next_mix = now + m_input.options.timings.mix_period;
    return mix_frame();
  }

  std::expected<void, LanError> mix_frame() {
    m_microphone.fill(0.0F);
    if (!m_devices) {
      auto devices = audio::AudioDevices::start(m_input.audio, m_input.options.devices);
      if (!devices) return std::unexpected(LanError::foreign(std::move(devices.error())));
      m_devices.emplace(std::move(*devices));
      m_suppressor.emplace(NoiseSuppressor::create());
    }
    m_devices->apply_device_updates();
    if (!m_devices->take_processed_frame(*m_suppressor, m_microphone)) m_microphone.fill(0.0F);
    if (m_input.audio->muted.load(std::memory_order_relaxed)) m_microphone.fill(0.0F);
    mix_peers(m_microphone, m_sum, m_output, m_peers);
    m_host_gain = media::voice::limit_peaks(m_host_gain, m_sum);
    for (std::size_t i = 0; i < k_frame; ++i) m_stereo[2 * i] = m_stereo[2 * i + 1] = m_sum[i];
    m_devices->play_frame(m_stereo);
    return {};
  }

 public:
  // Each peer receives the microphone and every other peer; a failed send
  // drops that peer, the others are still served in the same frame.
  static void mix_peers(std::span<const float, k_frame> microphone, std::span<float, k_frame> sum,
                        std::span<float, k_frame> output, std::vector<std::unique_ptr<LanPeer>>& peers) {
    std::fill(sum.begin(), sum.end(), 0.0F);
    for (auto& peer : peers) {
      peer->received.fill(0.0F);
      peer->session.take_received_audio(peer->received);
      for (std::size_t i = 0; i < k_frame; ++i) sum[i] += peer->received[i];
    }
    std::erase_if(peers, [&](std::unique_ptr<LanPeer>& peer) {
      mix_without_own(microphone, sum, peer->received, output);
      peer->gain = media::voice::limit_peaks(peer->gain, output);
      return !peer->session.send_voice(output);
    });
  }

 private:
  media::rtc::Address m_interface;
  LanRoomThreadInput& m_input;
  media::net::TcpListener m_listener;
  std::shared_ptr<LanRoomShared> m_shared;
  std::shared_ptr<HandshakeBudget> m_handshakes = std::make_shared<HandshakeBudget>();
  std::list<PeerThread> m_threads;
  std::vector<std::unique_ptr<LanPeer>> m_peers;
  std::uint64_t m_next_number = 1;
  steady_clock::time_point m_next_mix;
  float m_host_gain = 1.0F;
  std::optional<audio::AudioDevices> m_devices;
  std::optional<NoiseSuppressor> m_suppressor;
  std::array<float, k_frame> m_microphone{};
  std::array<float, k_frame> m_sum{};
  std::array<float, k_frame> m_output{};
  std::array<float, 2 * k_frame> m_stereo{};
};

}  // namespace

void run_lan_host_thread(LanRoomThreadInput input, media::rtc::Address interface_address) {
  std::expected<void, LanError> result;
  std::optional<bool> user_left;
  try {
    HostLoop loop(interface_address, input);
    try {
      result = loop.run();
    } catch (...) {
      result = std::unexpected(LanError("Комната закрыта"));
    }
    // Whether the user left is read before the loop's end raises the same
    // flag to stop its peer threads, so that an error still reads as one.
    user_left = input.audio->stopped.exchange(true, std::memory_order_acq_rel);
  } catch (...) {
    result = std::unexpected(LanError("Комната закрыта"));
  }
  finish_room_thread(input, result, user_left);
}

}  // namespace veska::platform::lan
