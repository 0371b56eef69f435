// The chat WebSocket on Beast: the upgrade on a connection of the HTTP
// client's connector, the reader of each connection and the writes of the
// subscriptions, all on the connection's own strand.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "chat_sync/socket_owner.hpp"
#include "connection/connector.hpp"
#include "session/endpoint_call.hpp"
#include "connection/http_client_parts.hpp"
#include "veska/base/log.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::chat_sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr log::Logger k_log{"chat_sync"};
constexpr auto k_token = asio::as_tuple(asio::use_awaitable);
/// Awaits work spawned on a connection's strand without handing it the
/// awaiting task's cancellation: cancelling across executors can reach the
/// spawned work after it has finished. Its own time limits end that work.
auto on_strand() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }
using Strand = asio::strand<asio::any_io_executor>;

/// Follows the frames the client writes, byte by byte as the kernel takes
/// them, to tell when a Pong frame has been written whole. A Pong is judged
/// by its own bytes: a subscription that takes the write lock before Beast
/// answers a Ping is a text frame and does not count, and a Pong the kernel
/// took only in part counts once its last byte is taken.
class OutgoingFrames {
 public:
  /// Notes the first `size` bytes of `buffers` as written; returns the
  /// number of Pong frames they completed.
  template <typename Buffers>
  std::size_t written(const Buffers& buffers, std::size_t size) {
    std::size_t pongs = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && size > 0; ++it) {
      const asio::const_buffer piece(*it);
      const std::size_t taken = std::min(size, piece.size());
      pongs += take(static_cast<const unsigned char*>(piece.data()), taken);
      size -= taken;
    }
    return pongs;
  }

 private:
  static constexpr unsigned char k_pong_opcode = 0x0A;

  std::size_t take(const unsigned char* bytes, std::size_t size) {
    std::size_t pongs = 0;
    while (size > 0) {
      if (m_in_payload) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(m_payload_left, size));
        m_payload_left -= part;
        bytes += part;
        size -= part;
      } else {
        m_head[m_head_size++] = *bytes++;
        --size;
        if (!head_complete()) continue;
      }
      if (m_in_payload && m_payload_left == 0) {
        if (m_pong) ++pongs;
        m_in_payload = false;
      }
    }
    return pongs;
  }

  /// Once the whole head is in: the frame's kind and payload length, and
  /// the payload next.
  bool head_complete() {
    if (m_head_size < 2) return false;
    const unsigned length7 = m_head[1] & 0x7Fu;
    const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    const std::size_t mask = (m_head[1] & 0x80u) != 0 ? 4 : 0;
    if (m_head_size < 2 + extended + mask) return false;
    std::uint64_t length = length7;
    if (extended > 0) {
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | m_head[2 + i];
    }
    m_pong = (m_head[0] & 0x0Fu) == k_pong_opcode;
    m_payload_left = length;
    m_head_size = 0;
    m_in_payload = true;
    return true;
  }

  std::array<unsigned char, 14> m_head{};
  std::size_t m_head_size = 0;
  std::uint64_t m_payload_left = 0;
  bool m_in_payload = false;
  bool m_pong = false;
};

/// The Pongs of a connection, on its strand: how many Pings came, how many
/// Pongs the kernel has taken whole.
struct PongStamps {
  std::uint64_t pings = 0;
  std::uint64_t pongs_flushed = 0;
  OutgoingFrames frames;
  /// Called on the strand when a Pong has been written.
  std::function<void()> on_pong_flushed;
};

/// Beast's own client handshake, played locally after ours: its request
/// goes nowhere and it reads a 101 answering its own key, then whatever the
/// server sent after the head of the answer we checked.
struct LocalHandshake {
  bool active = false;
  std::string replay;
};

/// The byte stream under Beast: the connection, with the write completions
/// stamped for the Pong rule. Used on the connection's strand only.
template <typename Next>
class StampedStream {
 public:
  using executor_type = typename Next::executor_type;

  StampedStream(Next next, std::shared_ptr<PongStamps> stamps, std::shared_ptr<LocalHandshake> local)
      : m_next(std::move(next)), m_stamps(std::move(stamps)), m_local(std::move(local)) {}

  executor_type get_executor() noexcept { return m_next.get_executor(); }
  Next& next_layer() noexcept { return m_next; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (m_local->replay.empty()) return m_next.async_read_some(buffers, std::forward<Token>(token));
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          const std::size_t n = asio::buffer_copy(b, asio::buffer(m_local->replay));
          m_local->replay.erase(0, n);
          auto executor = asio::get_associated_executor(handler, m_next.get_executor());
          asio::post(executor, asio::append(std::move(handler), error_code(), n));
        },
        token, buffers);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    if (m_local->active) {
      return asio::async_initiate<Token, void(error_code, std::size_t)>(
          [this](auto handler, const Buffers& b) {
            auto executor = asio::get_associated_executor(handler, m_next.get_executor());
            asio::post(executor, asio::append(std::move(handler), error_code(), asio::buffer_size(b)));
          },
          token, buffers);
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          // The completion keeps the executor of Beast's handler (the
          // connection's strand), where the stamps are read.
          auto executor = asio::get_associated_executor(handler, m_next.get_executor());
          m_next.async_write_some(
              b, asio::bind_executor(executor, [stamps = m_stamps, b, handler = std::move(handler)](
                                                   error_code ec, std::size_t n) mutable {
                const std::size_t pongs = stamps->frames.written(b, n);
                for (std::size_t i = 0; i < pongs; ++i) {
                  ++stamps->pongs_flushed;
                  if (stamps->on_pong_flushed) stamps->on_pong_flushed();
                }
                std::move(handler)(ec, n);
              }));
        },
        token, buffers);
  }

 private:
  Next m_next;
  std::shared_ptr<PongStamps> m_stamps;
  std::shared_ptr<LocalHandshake> m_local;
};

template <typename Next>
void teardown(beast::role_type role, StampedStream<Next>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <typename Next, typename Handler>
void async_teardown(beast::role_type role, StampedStream<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

tcp::socket& lowest_socket(tcp::socket& socket) { return socket; }
tcp::socket& lowest_socket(asio::ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

ClientError transport_error(std::string detail, const std::string& url, bool timed_out = false) {
  HttpError error(HttpError::Kind::Request, std::move(detail));
  if (timed_out) error = std::move(error).timed_out();
  return ClientError::transport(std::move(error).with_url(url));
}

/// The headers of a captured answer, as name and value texts.
std::vector<std::pair<std::string, std::string>> header_list(const http::fields& answer) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : answer) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

/// One connection: the WebSocket over the stamped stream, its strand, and
/// the sender of the reader's outcomes.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  /// Closes the socket under the stream (on the strand): pending reads and
  /// writes end with an error, and nothing more is sent.
  virtual void close() = 0;
  virtual runtime::Async<bool> write_text(std::string text) = 0;
  virtual void start_reader(runtime::Bounded<SocketOutcome>::Sender outcomes) = 0;
  /// The flag of the outcome without an update that waits (see report_alive).
  [[nodiscard]] virtual std::shared_ptr<std::atomic<bool>> alive_flag() const = 0;
};

template <typename Next>
class Connection final : public ConnectionBase {
 public:
  Connection(Strand strand, Next next, std::shared_ptr<runtime::Clock> clock)
      : m_strand(std::move(strand)),
        m_stamps(std::make_shared<PongStamps>()),
        m_local(std::make_shared<LocalHandshake>()),
        m_socket(StampedStream<Next>(std::move(next), m_stamps, m_local)),
        m_clock(std::move(clock)) {
    websocket::permessage_deflate no_deflate;
    no_deflate.client_enable = false;
    m_socket.set_option(no_deflate);
    m_socket.read_message_max(k_socket_message_limit);
    m_socket.write_buffer_bytes(k_socket_write_buffer);
    m_socket.auto_fragment(false);
    m_socket.secure_prng(true);
  }

  websocket::stream<StampedStream<Next>>& socket() noexcept { return m_socket; }
  /// The connection under the WebSocket, for the upgrade.
  Next& transport() noexcept { return m_socket.next_layer().next_layer(); }

  /// Opens the WebSocket on a connection whose upgrade was answered and
  /// checked: Beast's handshake runs locally (see LocalHandshake), and
  /// `rest` (what came after the answer's head) is read first.
  runtime::Async<error_code> open_upgraded(std::string rest) {
    auto local = m_local;
    local->active = true;
    m_socket.set_option(websocket::stream_base::decorator([local, rest](websocket::request_type& out) {
      local->replay = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      websocket_accept_for(std::string(out[http::field::sec_websocket_key])) + "\r\n\r\n" + rest;
    }));
    websocket::response_type answer;
    auto [ec] = co_await m_socket.async_handshake(answer, "local", "/", k_token);
    local->active = false;
    m_socket.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
    co_return ec;
  }

  void close() override {
    asio::dispatch(m_strand, [self = shared_from_this(), this] {
      error_code ignored;
      lowest_socket(m_socket.next_layer().next_layer()).close(ignored);
    });
  }

  runtime::Async<bool> write_text(std::string text) override {
    auto self = shared_from_this();
    // The time limit runs on the strand (see on_strand); the write may take
    // up to that long to report when its task is aborted.
    co_return co_await asio::co_spawn(m_strand, write_on_strand(std::move(self), std::move(text)), on_strand());
  }

  [[nodiscard]] std::shared_ptr<std::atomic<bool>> alive_flag() const override { return m_alive; }

  void start_reader(runtime::Bounded<SocketOutcome>::Sender outcomes) override {
    m_socket.control_callback([this](websocket::frame_type kind, beast::string_view) { on_control(kind); });
    m_stamps->on_pong_flushed = [this] { on_pong_flushed(); };
    asio::co_spawn(m_strand, read_loop(std::static_pointer_cast<Connection>(shared_from_this()), std::move(outcomes)),
                   asio::detached);
  }

 private:
  static runtime::Async<bool> write_on_strand(std::shared_ptr<ConnectionBase> base, std::string text) {
    auto self = std::static_pointer_cast<Connection>(std::move(base));
    auto write = write_text_now(self, std::move(text));
    auto expiry = close_at(self, self->m_clock->now() + k_socket_write_timeout);
    // A write not done in time closes the socket, which ends the write too.
    const std::size_t first = co_await runtime::race(std::move(write), std::move(expiry));
    co_return first == 0 && self->m_written;
  }

  static runtime::Async<void> write_text_now(std::shared_ptr<Connection> self, std::string text) {
    self->m_socket.text(true);
    auto [ec, written] = co_await self->m_socket.async_write(asio::buffer(text), k_token);
    (void)written;
    self->m_written = !ec;
  }

  static runtime::Async<void> close_at(std::shared_ptr<Connection> self, runtime::Clock::SteadyTime deadline) {
    auto expiry = runtime::sleep_until(self->m_clock, deadline);
    (void)co_await runtime::wait(expiry);
    error_code ignored;
    lowest_socket(self->m_socket.next_layer().next_layer()).close(ignored);
  }

  /// Runs on the strand, inside Beast's read: notes a Ping, whose Pong must
  /// be written within 8 s, and lets the reader report a Pong as a sign of life.
  void on_control(websocket::frame_type kind) {
    if (kind != websocket::frame_type::ping) {
      if (kind == websocket::frame_type::pong) report_alive();
      return;
    }
    const std::uint64_t ping = ++m_stamps->pings;
    // Beast reads no further frame until the Pong of this one is written, so
    // one Ping at most waits for its Pong; the bound only guards that.
    if (m_pong_deadlines.size() < k_pong_deadlines_held) {
      m_pong_deadlines.push_back(PongDeadline{ping, m_clock->now() + k_pong_timeout});
    }
    if (m_pong_watch_running) return;
    m_pong_watch_running = true;
    asio::co_spawn(m_strand, watch_pongs(std::static_pointer_cast<Connection>(shared_from_this())), asio::detached);
  }

  /// Runs on the strand when a Pong has been written whole: its Ping no
  /// longer waits, and the connection is alive.
  void on_pong_flushed() {
    while (!m_pong_deadlines.empty() && m_pong_deadlines.front().ping <= m_stamps->pongs_flushed) {
      m_pong_deadlines.pop_front();
    }
    report_alive();
  }

  /// Hands the reader's consumer an outcome without an update. At most one
  /// such outcome waits at a time: while one is queued or in the channel,
  /// another says nothing more (its consumer takes it after this moment and
  /// counts the connection alive from then). The consumer clears the flag
  /// when it takes the outcome.
  void report_alive() {
    if (!m_outcomes || m_alive->exchange(true)) return;
    auto send = m_outcomes->send(SocketOutcome(std::nullopt));
    if (send.poll(runtime::Waker()).has_value()) return;
    // The send takes its place among the senders now, before the reader's
    // next message, and waits for room in a task of its own: one at most,
    // as the flag stays set until its outcome is taken.
    asio::co_spawn(m_strand, finish_send(std::move(send)), asio::detached);
  }

  static runtime::Async<void> finish_send(runtime::Bounded<SocketOutcome>::Send send) {
    (void)co_await runtime::wait(send);
  }

  /// The connection's one Pong watch: sleeps until the earliest Ping's
  /// deadline and ends the connection when that Ping's Pong is not written
  /// by then; returns once no Ping waits (the next Ping starts it again).
  static runtime::Async<void> watch_pongs(std::shared_ptr<Connection> self) {
    while (!self->m_pong_deadlines.empty() && !self->m_ended) {
      const PongDeadline earliest = self->m_pong_deadlines.front();
      auto deadline = runtime::sleep_until(self->m_clock, earliest.deadline);
      (void)co_await runtime::wait(deadline);
      if (self->m_ended || self->m_stamps->pongs_flushed >= earliest.ping) continue;
      k_log.debug("the Pong was not written in time");
      self->m_pong_late = true;
      error_code ignored;
      lowest_socket(self->m_socket.next_layer().next_layer()).close(ignored);
      break;
    }
    self->m_pong_watch_running = false;
  }

  SocketOutcome outcome_of_error(const error_code& ec) const {
    if (ec == websocket::error::closed && m_socket.reason().code == k_policy_violation && !m_pong_late) {
      return std::unexpected(ClientError::status(401));
    }
    return std::unexpected(ClientError::realtime_disconnected());
  }

  static runtime::Async<void> read_loop(std::shared_ptr<Connection> self,
                                        runtime::Bounded<SocketOutcome>::Sender outcomes) {
    self->m_outcomes.emplace(outcomes);
    // One buffer for every message of the connection (a flat buffer is one
    // contiguous block), decoded where it lies.
    beast::flat_buffer message;
    for (;;) {
      auto [ec, size] = co_await self->m_socket.async_read(message, k_token);
      (void)size;
      const auto data = message.data();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      SocketOutcome outcome = ec ? self->outcome_of_error(ec)
                                 : self->m_socket.got_text()
                                       ? classify_socket_text(text)
                                       : SocketOutcome(std::unexpected(ClientError::realtime_disconnected()));
      message.clear();
      const bool ends = !outcome.has_value();
      auto send = outcomes.send(std::move(outcome));
      const auto sent = co_await runtime::wait(send);
      if (!sent || ends) break;
    }
    self->m_ended = true;
    self->m_outcomes.reset();
  }

  Strand m_strand;
  std::shared_ptr<PongStamps> m_stamps;
  std::shared_ptr<LocalHandshake> m_local;
  websocket::stream<StampedStream<Next>> m_socket;
  std::shared_ptr<runtime::Clock> m_clock;
  std::optional<runtime::Bounded<SocketOutcome>::Sender> m_outcomes;
  /// The deadline of a Ping's Pong.
  struct PongDeadline {
    std::uint64_t ping = 0;
    runtime::Clock::SteadyTime deadline;
  };
  static constexpr std::size_t k_pong_deadlines_held = 16;
  std::deque<PongDeadline> m_pong_deadlines;
  bool m_pong_watch_running = false;
  /// Set while an outcome without an update waits for its consumer (shared
  /// with the owner, whose consumer clears it).
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(false);
  bool m_ended = false;
  bool m_pong_late = false;
  bool m_written = false;
};

/// The handle's owner: dropping it closes the connection.
class ConnectionOwner final : public ChatSocket::Owner {
 public:
  ConnectionOwner(std::shared_ptr<ConnectionBase> connection, runtime::Bounded<SocketOutcome>::Receiver outcomes,
                  std::shared_ptr<runtime::Clock> clock)
      : Owner(std::move(outcomes), std::move(clock), connection->alive_flag()), m_connection(std::move(connection)) {}
  ~ConnectionOwner() override { m_connection->close(); }

  runtime::Async<bool> write_text(std::string text) override { return m_connection->write_text(std::move(text)); }

 private:
  std::shared_ptr<ConnectionBase> m_connection;
};

/// How an upgrade attempt ended, decided on the strand.
struct UpgradeResult {
  std::shared_ptr<ConnectionBase> connection;
  std::optional<ClientError> error;
};

/// A fresh handshake key: 16 random bytes in Base64. Every attempt needs
/// its own, so it comes from OpenSSL rather than Beast's generator, which in
/// this Boost repeats its output.
std::optional<std::string> handshake_key() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  unsigned char encoded[4 * ((sizeof bytes + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

/// The upgrade request as the service expects it: the host, the authorised
/// request's own headers, then the four of the upgrade in this order, and no
/// user agent. Nothing when a header would break the request's framing.
std::optional<std::string> upgrade_request_text(const detail::Endpoint& endpoint, const HttpRequest& request,
                                                std::string_view key) {
  std::string out = "GET " + endpoint.path + " HTTP/1.1\r\nHost: " + endpoint.authority + "\r\n";
  for (const auto& header : request.headers) {
    if (!is_usable_header_value(header.value) || header.name.find_first_of(":\r\n") != std::string::npos) {
      OPENSSL_cleanse(out.data(), out.size());
      return std::nullopt;
    }
    out += header.name + ": " + header.value + "\r\n";
  }
  out += "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ";
  out += key;
  out += "\r\n\r\n";
  return out;
}

template <typename Next>
runtime::Async<UpgradeResult> upgrade(Strand strand, Next next, std::shared_ptr<runtime::Clock> clock,
                                      detail::Endpoint endpoint, HttpRequest request) {
  auto connection = std::make_shared<Connection<Next>>(strand, std::move(next), std::move(clock));
  const std::string url = request.url;
  const std::optional<std::string> key = handshake_key();
  std::optional<std::string> text =
      key ? upgrade_request_text(endpoint, request, *key) : std::optional<std::string>();
  wipe(request);
  if (!key) co_return UpgradeResult{nullptr, transport_error("no random bytes for the handshake key", url)};
  if (!text) {
    co_return UpgradeResult{nullptr,
                            ClientError::transport(HttpError(HttpError::Kind::Builder, "unusable header").with_url(url))};
  }
  auto [write_error, written] = co_await asio::async_write(connection->transport(), asio::buffer(*text), k_token);
  (void)written;
  // The request holds the token: wipe it now.
  OPENSSL_cleanse(text->data(), text->size());
  if (write_error) co_return UpgradeResult{nullptr, transport_error(write_error.message(), url)};

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  auto [read_error, read] = co_await http::async_read_header(connection->transport(), buffer, parser, k_token);
  (void)read;
  if (read_error) co_return UpgradeResult{nullptr, transport_error(read_error.message(), url)};
  const auto& answer = parser.get();
  const unsigned status = answer.result_int();
  if (status != 101) co_return UpgradeResult{nullptr, ClientError::status(static_cast<std::uint16_t>(status))};
  if (!upgrade_answer_ok(header_list(answer), *key)) {
    co_return UpgradeResult{nullptr, ClientError::incompatible(k_invalid_websocket_text)};
  }
  if (answer.version() != 11) {
    co_return UpgradeResult{nullptr,
                            ClientError::transport(HttpError(HttpError::Kind::Upgrade, "not HTTP/1.1").with_url(url))};
  }
  std::string rest = beast::buffers_to_string(buffer.data());
  const error_code opened = co_await connection->open_upgraded(std::move(rest));
  if (opened) {
    co_return UpgradeResult{nullptr,
                            ClientError::transport(HttpError(HttpError::Kind::Upgrade, opened.message()).with_url(url))};
  }
  co_return UpgradeResult{std::move(connection), std::nullopt};
}

runtime::Async<UpgradeResult> connect_on_strand(Strand strand, std::shared_ptr<detail::Connector> connector,
                                                std::shared_ptr<runtime::Clock> clock, detail::Endpoint endpoint,
                                                HttpRequest request) {
  auto opened = co_await connector->open(endpoint, strand);
  if (!opened) {
    wipe(request);
    co_return UpgradeResult{nullptr, transport_error(std::move(opened).error(), request.url)};
  }
  if (opened->tls) {
    co_return co_await upgrade(strand, std::move(*opened->tls), std::move(clock), std::move(endpoint),
                               std::move(request));
  }
  co_return co_await upgrade(strand, std::move(*opened->plain), std::move(clock), std::move(endpoint),
                             std::move(request));
}

/// connect_on_strand within the handshake's time limit, on the strand.
runtime::Async<std::optional<UpgradeResult>> connect_in_time(Strand strand, std::shared_ptr<detail::Connector> connector,
                                                             std::shared_ptr<runtime::Clock> clock,
                                                             detail::Endpoint endpoint, HttpRequest request) {
  const std::string url = request.url;
  auto attempt = connect_on_strand(strand, std::move(connector), clock, std::move(endpoint), std::move(request));
  auto timed = co_await runtime::with_timeout(std::move(attempt), clock, k_socket_handshake_timeout);
  if (!timed) co_return UpgradeResult{nullptr, transport_error("timed out before the answer's head", url, true)};
  co_return std::move(*timed);
}

}  // namespace

std::string websocket_accept_for(std::string_view key) {
  static constexpr std::string_view k_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += k_guid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

runtime::Async<std::expected<ChatSocket, ClientError>> connect_chat_socket(ApiClient api, session::Session session) {
  endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/chat/socket"};
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest prepared, co_await endpoint::prepare(api, session, std::move(call)));
  auto request = std::move(prepared).take();
  if (!request) co_return std::unexpected(ClientError::transport(std::move(request).error()));
  const std::string url = request->url;
  auto endpoint = detail::split_url(url);
  if (!endpoint) {
    wipe(*request);
    co_return std::unexpected(ClientError::transport(HttpError(HttpError::Kind::Builder, "unusable URL").with_url(url)));
  }

  // A fresh connection of its own strand, never one of the pool: the
  // socket keeps it for its whole life.
  const auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  const std::shared_ptr<runtime::Clock> clock = api.http.clock();
  auto timed = co_await asio::co_spawn(strand,
                                       connect_in_time(strand, detail::HttpClientParts::connector(api.http), clock,
                                                       std::move(*endpoint), std::move(*request)),
                                       on_strand());
  if (timed->error) co_return std::unexpected(std::move(*timed->error));

  auto [sender, receiver] = runtime::Bounded<SocketOutcome>::channel(1);
  timed->connection->start_reader(std::move(sender));
  co_return ChatSocket(std::make_shared<ConnectionOwner>(std::move(timed->connection), std::move(receiver), clock));
}

}  // namespace veska::client_core::chat_sync
