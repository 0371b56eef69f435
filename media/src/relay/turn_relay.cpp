/*
 * Obtains a relayed address from a TURN server, over UDP first and over TLS if that fails and a
 * TLS host is configured, then passes datagrams between peers and the caller through it. The
 * protocol state sits in rtc::turn::Client, while this code does the socket work: poll feeds the
 * client received bytes, handles its events and writes out what it wants sent. Pending requests
 * therefore wait until poll is called. Data goes to a peer only once the client reports a
 * permission, which permit_sdp_candidates asks for.
 */
#include "veska/media/relay/turn_relay.hpp"

#include <chrono>
#include <thread>

#include "relay/address_rules.hpp"
#include "veska/media/rtc/candidate.hpp"

namespace veska::media::relay {
namespace {

using std::chrono::steady_clock;
constexpr auto k_confirmation_budget = std::chrono::seconds(3);
constexpr auto k_turn_wait_step = std::chrono::milliseconds(4);
constexpr int k_socket_buffer_bytes = 2097152;
constexpr std::size_t k_max_username = 512;
constexpr std::size_t k_max_password = 1024;

std::string timeout_text(std::uint64_t sent, std::uint64_t received) {
  return "Ретранслятор не подтвердил выделение адреса (отправлено " + std::to_string(sent) + " Б, получено " +
         std::to_string(received) + " Б)";
}

rtc::turn::Family family_of(bool v6) { return v6 ? rtc::turn::Family::Ipv6 : rtc::turn::Family::Ipv4; }

}  // namespace

std::string turn_refusal_text() { return "TURN отклонил выделение адреса"; }

std::string relay_error_text(const RelayError& error) {
  return error.kind == RelayError::Kind::Rejected ? turn_refusal_text() : error.text;
}

// Nanoseconds since the first call in this process. The TURN clients made here share this origin,
// and it stays on the steady clock even when a caller passes its own runtime::Clock.
rtc::turn::Time protocol_now() {
  static const steady_clock::time_point origin = steady_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - origin).count();
}

rtc::Address to_address(const session::SocketAddress& address) {
  rtc::Address out;
  out.v6 = address.family == session::SocketAddress::Family::V6;
  out.ip = address.bytes;
  out.port = address.port;
  return out;
}

TurnRelay::TurnRelay(TurnRelay&&) noexcept = default;

// Moving the old state into a temporary lets its destructor give back the old allocation; a
// defaulted assignment would destroy the State without telling the server. The self check keeps an
// assignment to itself from releasing the live allocation.
TurnRelay& TurnRelay::operator=(TurnRelay&& other) noexcept {
  if (this != &other) {
    TurnRelay dropped(std::move(m_state));
    m_state = std::move(other.m_state);
  }
  return *this;
}

// A moved-from relay has no state and does nothing. Otherwise this is one best-effort pass: the
// release is requested, the client is polled and its output is sent, with failures ignored and no
// answer awaited.
TurnRelay::~TurnRelay() {
  if (!m_state) return;
  const rtc::turn::Time now = protocol_now();
  if (!m_state->client.delete_allocation(now)) return;
  (void)m_state->client.poll(now);
  while (auto transmit = m_state->client.next_transmit()) (void)send_raw(*transmit);
}

std::expected<TurnRelay, RelayError> TurnRelay::await_allocation(rtc::turn::Client client, RelayTransport transport,
                                                                 const std::atomic<bool>& stop,
                                                                 const std::shared_ptr<runtime::Clock>& clock_in) {
  auto state = std::make_unique<State>(std::move(client), std::move(transport));
  state->local_address = state->client.local();
  // From here on the relay owns the state, so a stop, a timeout or an error runs its destructor,
  // which tries to release what the server may have granted.
  TurnRelay relay(std::move(state));
  const std::shared_ptr<runtime::Clock> clock = clock_in ? clock_in : runtime::real_clock();
  // The 3 s budget runs on the given clock, while the 4 ms pauses and the protocol's own times use
  // real time.
  const auto start = clock->now();
  while (!stop.load(std::memory_order_relaxed) && clock->now() - start < k_confirmation_budget) {
    std::vector<PeerDatagram> early;
    if (auto polled = relay.poll(early); !polled) return std::unexpected(polled.error());
    if (relay.m_state->relayed_address.port != 0) return relay;
    std::this_thread::sleep_for(k_turn_wait_step);
  }
  return std::unexpected(RelayError::message(timeout_text(relay.bytes_sent(), relay.bytes_received())));
}

// One step: read, advance the client, handle events, write. Data read before a failure stays in
// out, so callers should take it even with an error. The number of reads is capped, so steady
// traffic cannot keep the step from reaching the client's events and output.
std::expected<void, RelayError> TurnRelay::poll(std::vector<PeerDatagram>& out) {
  State& s = *m_state;
  const rtc::turn::Time now = protocol_now();
  const auto unavailable = [] { return std::unexpected(RelayError::message("Ретранслятор недоступен")); };
  std::uint8_t buffer[k_read_bytes];
  for (std::size_t read = 0; read < k_max_reads; ++read) {
    std::size_t size = 0;
    if (auto* udp = std::get_if<UdpRelaySocket>(&s.transport)) {
      const auto got = udp->receive_from(buffer);
      if (!got) {
        if (got.error().kind == net::SocketErrorKind::WouldBlock) break;
        return unavailable();
      }
      size = got->size;
    } else {
      auto& tls = *std::get<std::unique_ptr<TurnTlsStream>>(s.transport);
      // Flushing on each turn moves bytes that an earlier send left queued; otherwise they would
      // wait for the next send.
      if (auto flushed = tls.flush(); !flushed) {
        if (flushed.error() == StreamError::WouldBlock) break;
        return unavailable();
      }
      auto got = tls.read(buffer);
      if (!got) {
        if (got.error() == StreamError::WouldBlock) break;
        return unavailable();
      }
      if (*got == 0) return unavailable();
      size = *got;
    }
    s.bytes_received += size;
    (void)s.client.receive(std::span<const std::uint8_t>(buffer, size), now);
    // Over UDP the client keeps nothing between datagrams: take its peer data now.
    for (auto& data : s.client.take_peer_data()) out.push_back({data.peer, std::move(data.payload)});
  }
  // closed is acted on only after the events, so that a refusal is returned as Rejected and not as
  // a plain closing; connect_turn_relay needs that kind to decide on its second try.
  const bool closed = s.client.poll(now);
  while (auto event = s.client.next_event()) {
    if (event->kind == rtc::turn::EventKind::AllocationCreated) {
      s.relayed_address = event->address;
    } else if (event->kind == rtc::turn::EventKind::AllocationRefused) {
      return std::unexpected(RelayError::rejected());
    }
  }
  if (closed) return std::unexpected(RelayError::message("Ретранслятор закрыл выделенный адрес"));
  while (auto transmit = s.client.next_transmit()) {
    auto written = send_raw(*transmit);
    if (!written) return std::unexpected(RelayError::message(written.error()));
    s.bytes_sent += *written;
  }
  for (auto& data : s.client.take_peer_data()) out.push_back({data.peer, std::move(data.payload)});
  return {};
}

// Success does not mean delivery. Without a permission for the peer the datagram is dropped
// silently, and when the socket or the TLS queue has no room send_raw returns 0, which counts as
// success here too.
std::expected<void, std::string> TurnRelay::send_to_peer(const rtc::Address& peer, std::span<const std::uint8_t> bytes) {
  State& s = *m_state;
  if (!s.client.has_permission(peer)) return {};
  const auto framed = s.client.send_to(peer, bytes, protocol_now());
  if (!framed || framed->empty()) return std::unexpected(std::string("Не удалось передать пакет через TURN"));
  auto written = send_raw(*framed);
  if (!written) return std::unexpected(written.error());
  // A channel binding asked for on the way goes out with the next poll step.
  s.bytes_sent += *written;
  return {};
}

std::expected<std::size_t, std::string> TurnRelay::send_raw(std::span<const std::uint8_t> bytes) {
  if (auto* udp = std::get_if<UdpRelaySocket>(&m_state->transport)) {
    const auto sent = udp->send(bytes);
    if (sent) return *sent;
    if (sent.error().kind == net::SocketErrorKind::WouldBlock) return 0;
    return std::unexpected(std::string("Не удалось отправить UDP на TURN"));
  }
  auto& tls = *std::get<std::unique_ptr<TurnTlsStream>>(m_state->transport);
  auto queued = tls.send(bytes);
  if (!queued) return std::unexpected(std::string("Не удалось передать данные на TURN TLS"));
  return *queued;
}

void TurnRelay::permit_sdp_candidates(std::string_view sdp) {
  State& s = *m_state;
  const bool loopback_server = is_loopback(s.client.server());
  std::size_t lines = 0;
  while (!sdp.empty() && lines < k_max_candidate_lines) {
    const std::size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view k_prefix = "a=candidate:";
    if (!line.starts_with(k_prefix)) continue;
    // Counted before parsing, so malformed candidate lines use up the limit as well, while other
    // SDP lines do not.
    ++lines;
    const auto candidate = rtc::Candidate::parse(line.substr(k_prefix.size()));
    if (!candidate) continue;
    const rtc::Address& address = candidate->address;
    // A loopback candidate would point at the relay server's own host, so it is let through only
    // when the server itself is reached over loopback.
    if (!is_usable(address) || (is_loopback(address) && !loopback_server)) continue;
    // TURN permissions cover an IP address with all its ports, so candidates on ports 5000 and
    // 6000 of one host lead to a single request. Nothing is sent here; poll writes out the
    // client's pending output.
    if (s.permitted_peers.insert(rtc::turn::peer_ip(address)).second) {
      (void)s.client.create_permission(address, protocol_now());
    }
  }
}

namespace {

std::expected<TurnRelay, std::string> udp_attempt(const rtc::Address& local_ip, const session::RelayConfig& config,
                                                  const std::atomic<bool>& stop,
                                                  const std::shared_ptr<runtime::Clock>& clock) {
  const rtc::Address server = to_address(config.server);
  if (server.port == 0 || !is_usable(server) || server.v6 != local_ip.v6) {
    return std::unexpected(std::string("Нет доступного UDP-адреса TURN"));
  }
  rtc::Address bind_to = local_ip;
  bind_to.port = 0;
  auto bound = net::UdpSocket::bind(bind_to);
  if (!bound) return std::unexpected(std::string("Недоступен сокет TURN"));
  UdpRelaySocket socket = std::move(*bound);
  socket.request_buffers(k_socket_buffer_bytes);
  if (!socket.connect(server)) return std::unexpected(std::string("Недоступен адрес TURN"));
  const auto local_address = socket.local_address();
  if (!local_address) return std::unexpected(std::string("Недоступен сокет TURN"));
  // The relayed address may be of another family than the link to the server: with an IPv4 local
  // address and PeerFamily::V6, an IPv6 address is requested over IPv4. Unknown falls back to the
  // local family.
  const bool v6 = config.peer_uses_ipv6 == session::PeerFamily::Unknown ? local_ip.v6
                                                                          : config.peer_uses_ipv6 == session::PeerFamily::V6;
  rtc::turn::ClientConfig client_config;
  client_config.transport = rtc::turn::Transport::Udp;
  client_config.local = *local_address;
  client_config.server = server;
  client_config.credentials = {config.username, config.password};
  client_config.family = family_of(v6);
  rtc::turn::Client client(std::move(client_config), protocol_now());
  auto relay = TurnRelay::await_allocation(std::move(client), std::move(socket), stop, clock);
  if (!relay) return std::unexpected(relay_error_text(relay.error()));
  return std::move(*relay);
}

}  // namespace

std::expected<TurnRelay, std::string> connect_turn_relay(const rtc::Address& local_ip,
                                                         const session::RelayConfig& config,
                                                         const std::atomic<bool>& stop, const TlsResolver& resolver,
                                                         const std::shared_ptr<runtime::Clock>& clock) {
  const std::size_t user = config.username.expose().size();
  const std::size_t password = config.password.expose().size();
  if (user < 1 || user > k_max_username || password < 1 || password > k_max_password) {
    return std::unexpected(std::string("Некорректные параметры ретранслятора"));
  }
  auto udp = udp_attempt(local_ip, config, stop, clock);
  // Without a TLS host, or once stop is set, the UDP result is final, error included; otherwise
  // the TLS outcome replaces the UDP error.
  if (udp || !config.tls_host || stop.load(std::memory_order_relaxed)) return udp;

  const rtc::Address server = to_address(config.server);
  std::optional<bool> family;
  if (config.peer_uses_ipv6 != session::PeerFamily::Unknown) family = config.peer_uses_ipv6 == session::PeerFamily::V6;
  // Runs at most twice, since a second round needs family to be unset and sets it. With an unknown
  // peer family, an IPv6 connection and an IPv4 server address, the first round asks for IPv6; if
  // that is Rejected, family becomes false and the second asks for IPv4. On the real clock the
  // waits, UDP included, come to about 3 + 2 * (3 + 3) = 15 s at worst, name lookups aside.
  for (;;) {
    auto stream = TurnTlsStream::connect(*config.tls_host, config.tls_port, local_ip, stop, resolver);
    if (!stream) return std::unexpected(stream.error());
    auto ends = (*stream)->addresses();
    if (!ends) return std::unexpected(std::string("Неизвестны адреса соединения TURN TLS"));
    const auto [local, remote] = *ends;
    rtc::turn::ClientConfig client_config;
    client_config.transport = rtc::turn::Transport::Tcp;
    client_config.local = local;
    client_config.server = remote;
    client_config.credentials = {config.username, config.password};
    client_config.family = family_of(family.value_or(local.v6));
    rtc::turn::Client client(std::move(client_config), protocol_now());
    auto relay = TurnRelay::await_allocation(std::move(client), std::move(*stream), stop, clock);
    if (!relay && relay.error().kind == RelayError::Kind::Rejected && !family && local.v6 != server.v6 &&
        !stop.load(std::memory_order_relaxed)) {
      // The server may not offer the connection's family: ask once for the
      // family of its UDP address, over a fresh connection.
      family = server.v6;
      continue;
    }
    if (!relay) return std::unexpected(relay_error_text(relay.error()));
    return std::move(*relay);
  }
}

}  // namespace veska::media::relay
