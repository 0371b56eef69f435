// The chat WebSocket on Beast: the stamped stream, the connection's reader
// and writes, and the upgrade. Plain and TLS connections reach it as one
// stream type (TransportStream over a Transport, see socket_stream.cpp),
// so Beast's WebSocket and HTTP templates are instantiated once, here.

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include "chat_sync/socket_upgrade.hpp"
#include "connection/http_client_parts.hpp"
#include "veska/base/log.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::chat_sync::socket_wire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

constexpr log::Logger k_log{"chat_sync"};
constexpr auto k_token = asio::as_tuple(asio::use_awaitable);

/// An Asio stream over a Transport. Each operation keeps the executor its
/// handler is associated with (the connection's strand), and the handler's
/// cancellation slot and allocator go with it.
class TransportStream {
 public:
  using executor_type = asio::any_io_executor;

  explicit TransportStream(std::unique_ptr<Transport> transport)
      : m_executor(transport->executor()), m_transport(std::move(transport)) {}

  executor_type get_executor() noexcept { return m_executor; }
  Transport& transport() noexcept { return *m_transport; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, std::vector<asio::mutable_buffer> pieces) {
          asio::any_io_executor executor = asio::get_associated_executor(handler, m_executor);
          m_transport->read_some(std::move(pieces), std::move(executor), Transport::IoHandler(std::move(handler)));
        },
        token, std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, std::vector<asio::const_buffer> pieces) {
          asio::any_io_executor executor = asio::get_associated_executor(handler, m_executor);
          m_transport->write_some(std::move(pieces), std::move(executor), Transport::IoHandler(std::move(handler)));
        },
        token, std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  friend void beast_close_socket(TransportStream& stream) { stream.m_transport->close_socket(); }

  friend void teardown(beast::role_type role, TransportStream& stream, error_code& ec) {
    stream.m_transport->teardown(role, ec);
  }

  template <typename Handler>
  friend void async_teardown(beast::role_type role, TransportStream& stream, Handler&& handler) {
    asio::any_io_executor executor = asio::get_associated_executor(handler, stream.m_executor);
    stream.m_transport->teardown(role, std::move(executor), Transport::DoneHandler(std::forward<Handler>(handler)));
  }

 private:
  executor_type m_executor;
  std::unique_ptr<Transport> m_transport;
};

/// Closes the TCP socket under the connection.
void close_transport(TransportStream& stream) { stream.transport().close_socket(); }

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

/// The headers of a captured answer, as name and value texts.
std::vector<std::pair<std::string, std::string>> header_list(const http::fields& answer) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : answer) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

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
      close_transport(m_socket.next_layer().next_layer());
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
    close_transport(self->m_socket.next_layer().next_layer());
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
      close_transport(self->m_socket.next_layer().next_layer());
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

template <typename Next>
runtime::Async<UpgradeResult> upgrade_over(Strand strand, Next next, std::shared_ptr<runtime::Clock> clock,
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

}  // namespace

runtime::Async<UpgradeResult> upgrade(Strand strand, std::unique_ptr<Transport> transport,
                                      std::shared_ptr<runtime::Clock> clock, detail::Endpoint endpoint,
                                      HttpRequest request) {
  return upgrade_over(std::move(strand), TransportStream(std::move(transport)), std::move(clock), std::move(endpoint),
                      std::move(request));
}

}  // namespace veska::client_core::chat_sync::socket_wire
