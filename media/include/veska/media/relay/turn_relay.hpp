#pragma once

/// A call's or room's TURN relay session: one allocation on the relay
/// server, reached over UDP or over TLS, polled by its owner's media loop.
/// The protocol is the sans-I/O TURN client; this layer owns the socket or
/// the TLS stream, the confirmation wait, the permission policy, the byte
/// counters and the error texts. Owned by one worker thread, never shared.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/relay/tls_stream.hpp"
#include "veska/media/rtc/address.hpp"
#include "veska/media/rtc/turn.hpp"
#include "veska/media/session/voice_status.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::media::relay {

struct RelayError {
  enum class Kind : std::uint8_t { Rejected, Message };
  Kind kind = Kind::Message;
  std::string text;

  [[nodiscard]] static RelayError rejected() { return {Kind::Rejected, {}}; }
  [[nodiscard]] static RelayError message(std::string text) { return {Kind::Message, std::move(text)}; }
};

/// The text of a refused allocation.
[[nodiscard]] std::string turn_refusal_text();
/// `Rejected` as the refusal text; a message's own text unchanged.
[[nodiscard]] std::string relay_error_text(const RelayError& error);

/// The TURN client's clock: nanoseconds of the monotonic clock since one
/// process-wide origin, fixed on first use.
[[nodiscard]] rtc::turn::Time protocol_now();

[[nodiscard]] rtc::Address to_address(const session::SocketAddress& address);

struct PeerDatagram {
  rtc::Address peer;
  std::vector<std::uint8_t> payload;
};

/// A UDP socket connected to the relay server (`UdpSocket::connect`); closed with it.
using UdpRelaySocket = net::UdpSocket;

using RelayTransport = std::variant<UdpRelaySocket, std::unique_ptr<TurnTlsStream>>;

class TurnRelay {
 public:
  /// Reads per poll step, each into one buffer of this size.
  static constexpr std::size_t k_max_reads = 64;
  static constexpr std::size_t k_read_bytes = 8192;
  /// Candidate lines of one description looked at for permissions.
  static constexpr std::size_t k_max_candidate_lines = 64;

  /// Polls until the allocation is confirmed, 3 s of `clock` (the real
  /// clock when none) pass or `stop` is set.
  [[nodiscard]] static std::expected<TurnRelay, RelayError> await_allocation(
      rtc::turn::Client client, RelayTransport transport, const std::atomic<bool>& stop,
      const std::shared_ptr<runtime::Clock>& clock = nullptr);
  TurnRelay(TurnRelay&&) noexcept;
  TurnRelay& operator=(TurnRelay&&) noexcept;
  TurnRelay(const TurnRelay&) = delete;
  TurnRelay& operator=(const TurnRelay&) = delete;
  /// Asks the server to delete the allocation, without waiting for it.
  ~TurnRelay();

  /// One step of reads, timers and events; the peers' datagrams go to `out`.
  [[nodiscard]] std::expected<void, RelayError> poll(std::vector<PeerDatagram>& out);
  /// Peers whose address no description named are dropped silently.
  [[nodiscard]] std::expected<void, std::string> send_to_peer(const rtc::Address& peer,
                                                              std::span<const std::uint8_t> bytes);
  /// The bytes accepted: all, or 0 when the datagram or chunk was dropped.
  [[nodiscard]] std::expected<std::size_t, std::string> send_raw(std::span<const std::uint8_t> bytes);
  /// Asks for permissions for the addresses of the description's candidates.
  void permit_sdp_candidates(std::string_view sdp);

  [[nodiscard]] const rtc::Address& local_address() const noexcept { return m_state->local_address; }
  [[nodiscard]] const rtc::Address& relayed_address() const noexcept { return m_state->relayed_address; }
  [[nodiscard]] std::uint64_t bytes_sent() const noexcept { return m_state->bytes_sent; }
  [[nodiscard]] std::uint64_t bytes_received() const noexcept { return m_state->bytes_received; }
  /// Test seam: read only by the tests.
  [[nodiscard]] bool over_tls() const noexcept { return m_state->transport.index() == 1; }

 private:
  struct State {
    State(rtc::turn::Client c, RelayTransport t) : client(std::move(c)), transport(std::move(t)) {}
    rtc::turn::Client client;
    RelayTransport transport;
    rtc::Address local_address;
    rtc::Address relayed_address;
    std::set<rtc::turn::PeerIp> permitted_peers;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
  };
  explicit TurnRelay(std::unique_ptr<State> state) noexcept : m_state(std::move(state)) {}
  std::unique_ptr<State> m_state;
};

/// Connects the relay of `config` from the interface address `local_ip`:
/// over UDP, then (with a TLS host, and not stopped) over TLS, with one
/// retry of the other address family after a refusal. The confirmation's
/// 3 s are on `clock` (the real clock when none).
[[nodiscard]] std::expected<TurnRelay, std::string> connect_turn_relay(
    const rtc::Address& local_ip, const session::RelayConfig& config, const std::atomic<bool>& stop,
    const TlsResolver& resolver = {}, const std::shared_ptr<runtime::Clock>& clock = nullptr);

}  // namespace veska::media::relay
