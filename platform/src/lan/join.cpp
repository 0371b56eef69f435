/*
 * Runs the joiner's side of a room: connects over TLS, proves it holds the room key, starts a
 * voice call, trades its offer for the host's answer, then swaps keep-alive bytes for participant
 * counts until the room ends. The steps depend on this order, since the answer travels over the
 * stream that the connection step set up. The shared audio state brings the stop and mute flags
 * in; the count cell and the event queue carry news out. An error becomes a Failed event unless
 * the stop flag was already set.
 */
#include <chrono>
#include <thread>

#include "lan/room_internals.hpp"
#include "veska/media/net/tcp_socket.hpp"
#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/calls/voice_call.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/platform/lan/tls.hpp"

namespace veska::platform::lan {
namespace {

using std::chrono::steady_clock;

// Holds references to the thread's input and invitation, so both must outlive it; join_lan_room
// keeps them as its own parameters.
class JoinSession {
 public:
  JoinSession(LanRoomThreadInput& input, LanInvitation& invitation) : m_input(input), m_invitation(invitation) {}

  // Nothing: a quiet end or the user left; else the text the room failed with.
  std::expected<void, LanError> run() {
    if (auto connected = connect(); !connected) return connected;
    if (auto voice = start_voice(); !voice) return voice;
    // start_voice also succeeds when the user left before an offer came, so the flag is read again
    // before the room is treated as joined.
    if (stopped()) return {};
    return keep_alive();
  }

  ~JoinSession() {
    // The call first (its worker and audio), then the connection.
    m_call.reset();
    m_stream.reset();
  }

 private:
  bool stopped() const { return m_input.audio->stopped.load(std::memory_order_acquire); }
  const LanTimings& timings() const { return m_input.options.timings; }

  std::expected<void, LanError> connect() {
    const media::rtc::Address& room = m_invitation.room.address;
    auto socket = media::net::TcpSocket::connect(room, timings().connect);
    if (!socket) return std::unexpected(LanError("Локальная комната недоступна"));
    if (auto configured = configure_lan_socket(*socket, timings()); !configured) return configured;
    auto config = LanClientConfig::create(m_invitation.certificate);
    if (!config) return std::unexpected(config.error());
    auto stream = TlsLanStream::client(std::move(*socket), *config, room, timings());
    if (!stream) return std::unexpected(stream.error());
    m_stream = std::move(*stream);
    // The stream keeps a pointer to the flag, so a wait inside a TLS call also ends when the user
    // leaves. The audio state must live longer than the stream.
    m_stream->set_stop(&m_input.audio->stopped);
    // The handshake checks the host against the invitation's certificate, so the key is written
    // only after that has succeeded.
    if (!m_stream->handshake() || !m_stream->write_all(k_lan_magic) || !m_stream->write_all(m_invitation.key) ||
        !m_stream->flush()) {
      return std::unexpected(LanError("Не удалось подтвердить подлинность локальной комнаты"));
    }
    return {};
  }

  // An engine supplied in the options wins. The default one captures the devices itself, not the
  // session, because the call runs it later.
  calls::CallEngine engine() const {
    if (m_input.options.join_engine) return m_input.options.join_engine;
    return [devices = m_input.options.devices](calls::CallWorkerInput& worker) {
      calls::CallEngineOptions options;
      options.devices = devices;
      return calls::run_call_engine(worker, options);
    };
  }

  // The room handle and the call have separate status objects, so the user's flags are carried
  // over by hand, once before the offer and then on every keep-alive round. m_call must already be
  // set.
  void copy_audio_flags() {
    const auto& from = *m_input.audio;
    auto& to = *m_call->status();
    to.muted.store(from.muted.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.deafened.store(from.deafened.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  std::expected<void, LanError> start_voice() {
    auto call = calls::VoiceCall::start(std::nullopt, room_address_text(m_invitation.room), std::nullopt,
                                        m_invitation.room.address, engine());
    if (!call) return std::unexpected(LanError::foreign(std::move(call.error())));
    m_call.emplace(std::move(*call));
    const auto started = steady_clock::now();
    // One bound for the offer and the host's answer together: a host that
    // trickles its answer cannot stretch it read by read.
    const auto deadline = started + timings().offer_deadline;
    copy_audio_flags();
    while (!stopped()) {
      if (auto* events = m_call->events()) {
        while (auto event = events->try_take()) {
          if (event->kind == calls::CallEvent::Kind::Failed) return std::unexpected(LanError::foreign(event->text));
          // Events behind the offer stay in the queue, where keep_alive picks them up.
          if (event->kind == calls::CallEvent::Kind::LocalOffer) return exchange_answer(event->text, deadline);
        }
      }
      if (steady_clock::now() > deadline) {
        return std::unexpected(LanError("Не удалось начать голос в комнате"));
      }
      std::this_thread::sleep_for(timings().host_round);
    }
    return {};
  }

  std::expected<void, LanError> exchange_answer(const std::string& offer, steady_clock::time_point deadline) {
    m_stream->set_deadline(deadline);
    if (auto written = write_lan_message(*m_stream, offer); !written) return written;
    auto answer = read_lan_message(*m_stream);
    // The deadline covers the exchange alone; left in place, it would soon cut every later wait to
    // zero.
    m_stream->set_deadline(std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    if (auto applied = m_call->apply_answer(std::move(*answer)); !applied) {
      return std::unexpected(LanError::foreign(std::move(applied.error())));
    }
    return {};
  }

  // Returns success when the host closes, a write fails or the counts stop coming, so these show
  // as an ordinary end. Errors are kept for a failed call, an invalid count or a receive limit
  // that could not be set.
  std::expected<void, LanError> keep_alive() {
    if (auto set = m_stream->set_receive_limit(timings().join_receive); !set) return set;
    auto last_count = steady_clock::now();
    auto next_keep_alive = last_count;
    while (!stopped()) {
      copy_audio_flags();
      if (auto* events = m_call->events()) {
        while (auto event = events->try_take()) {
          if (event->kind == calls::CallEvent::Kind::Failed) return std::unexpected(LanError::foreign(event->text));
        }
      }
      const auto now = steady_clock::now();
      if (now >= next_keep_alive) {
        const std::array<std::uint8_t, 1> byte{k_keep_alive_byte};
        if (!m_stream->write_all(byte) || !m_stream->flush()) return {};
        next_keep_alive = now + timings().keep_alive_period;
      }
      // This read also paces the loop: with no data it waits up to join_receive and then fails as
      // transient, and the next round begins.
      std::array<std::uint8_t, 1> count{};
      auto got = m_stream->read_some(count);
      if (got && *got == 1) {
        if (count[0] == 0 || count[0] > k_max_room_people) {
          return std::unexpected(LanError("Некорректный ответ локальной комнаты"));
        }
        // exchange returns the previous count, so the signal is raised only on a change: 2 then 3
        // raises it, 3 then 3 does not.
        if (m_input.count->exchange(count[0], std::memory_order_acq_rel) != count[0]) {
          m_input.audio->status_changed.raise();
        }
        last_count = steady_clock::now();
      } else if (!got && !is_transient_io_error(got.error())) {
        return {};
      } else if (got) {
        return {};  // the host closed the connection
      }
      // Only a received count moves last_count, so transient timeouts add up until the silence
      // limit is passed.
      if (steady_clock::now() - last_count > timings().silence) return {};
    }
    return {};
  }

  LanRoomThreadInput& m_input;
  LanInvitation& m_invitation;
  std::unique_ptr<TlsLanStream> m_stream;
  std::optional<calls::VoiceCall> m_call;
};

}  // namespace

// Body of the joiner's thread. The session lives inside the try block, so the call and the
// connection are gone before the final event is sent, also after an exception.
void join_lan_room(LanRoomThreadInput input, LanInvitation invitation) {
  std::expected<void, LanError> result;
  try {
    JoinSession session(input, invitation);
    result = session.run();
  } catch (...) {
    result = std::unexpected(LanError("Соединение с участником прервано"));
  }
  invitation.key.fill(0);
  finish_room_thread(input, result);
}

}  // namespace veska::platform::lan
