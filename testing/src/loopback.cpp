#include "veska/testing/loopback.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "test_certificates.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto k_no_throw = asio::as_tuple(asio::use_awaitable);
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string reason_for(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? std::string("Status") : std::string(text);
}

void abort_connection(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::socket::linger(true, 0), ignored);
  stream.socket().close(ignored);
}
void abort_connection(TlsStream& stream) { abort_connection(beast::get_lowest_layer(stream)); }

asio::awaitable<void> close_connection(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
  co_return;
}

asio::awaitable<void> close_connection(TlsStream& stream) {
  // Send close_notify so a close-delimited body is complete, not truncated.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  (void)co_await stream.async_shutdown(k_no_throw);
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

}  // namespace

/// Posts work to the server's thread while the server exists; later posts
/// are dropped (answers held by a test may outlive the server).
struct IoGate {
  std::mutex mutex;
  asio::io_context* io = nullptr;

  template <typename Work>
  void post(Work work) {
    std::lock_guard lock(mutex);
    if (io != nullptr) asio::post(*io, std::move(work));
  }
};

struct PendingAnswer::State {
  std::shared_ptr<IoGate> gate;
  std::mutex mutex;
  bool answered = false;
  std::optional<Response> response;
  std::optional<std::chrono::milliseconds> fallback_after;
  Response fallback;
  /// The timer the waiting connection sleeps on (the server thread only).
  asio::steady_timer* timer = nullptr;
};

bool PendingAnswer::answer(Response response) const {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->answered) return false;
    m_state->answered = true;
    m_state->response = std::move(response);
  }
  m_state->gate->post([state = m_state] {
    if (state->timer != nullptr) state->timer->cancel();
  });
  return true;
}

void PendingAnswer::answer_after(std::chrono::milliseconds wait, Response fallback) const {
  std::lock_guard lock(m_state->mutex);
  m_state->fallback_after = wait;
  m_state->fallback = std::move(fallback);
}

bool PendingAnswer::answered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

struct LoopbackServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::string ca_pem;
  std::uint16_t port = 0;
  runtime::NamedThread thread;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Response, std::less<>> routes;
  struct WebSocketRoute {
    std::vector<WebSocketScript> scripts;
    std::size_t served = 0;
  };
  std::map<std::string, WebSocketRoute, std::less<>> websocket_routes;
  /// The messages of each accepted WebSocket connection.
  std::vector<std::vector<std::string>> websocket_connection_messages;
  std::size_t websocket_pong_count = 0;
  std::size_t raw_answers_closed = 0;
  std::vector<RecordedRequest> records;
  std::vector<std::string> websocket_messages;
  std::uint64_t release_generation = 0;
  std::set<asio::steady_timer*> stalled;  // touched on the server thread only
  std::shared_ptr<IoGate> gate = std::make_shared<IoGate>();
  RequestHandler unrouted;
  struct WebSocketConnection;
  /// The accepted WebSocket connections that have not ended, with their paths.
  std::vector<std::shared_ptr<WebSocketConnection>> open_websockets;

  /// Waits for the answer a request handler gives (or its fallback).
  asio::awaitable<Response> await_answer(std::shared_ptr<PendingAnswer::State> state) {
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(state->mutex);
      if (state->fallback_after) timer.expires_after(*state->fallback_after);
    }
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->answered) co_return std::move(*state->response);
      }
      // Set and awaited in one turn of the server thread, so an answer's
      // wake-up (posted to this thread) finds the timer waiting.
      state->timer = &timer;
      auto [ec] = co_await timer.async_wait(k_no_throw);
      state->timer = nullptr;
      if (!ec) {
        std::lock_guard lock(state->mutex);
        if (!state->answered) {
          state->answered = true;
          co_return std::move(state->fallback);
        }
      }
    }
  }

  /// Waits until release_stalls() is called after `generation` was read.
  asio::awaitable<void> stall(std::uint64_t generation) {
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex);
      if (release_generation != generation) co_return;
    }
    stalled.insert(&timer);
    (void)co_await timer.async_wait(k_no_throw);
    stalled.erase(&timer);
  }

  template <typename Stream>
  asio::awaitable<bool> write_text(Stream& stream, const std::string& text) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), k_no_throw);
    (void)n;
    co_return !ec;
  }

  /// Writes `response`; true when the connection can carry another request.
  template <typename Stream>
  asio::awaitable<bool> answer(Stream& stream, const Response& response, bool keep_alive, std::uint64_t generation) {
    if (response.delay.count() > 0) {
      asio::steady_timer timer(io, response.delay);
      (void)co_await timer.async_wait(k_no_throw);
    }
    if (response.stall && response.stall_after_chunks == 0) co_await stall(generation);
    if (response.drop) {
      co_await close_connection(stream);
      co_return false;
    }
    if (!response.raw.empty()) {
      if (co_await write_text(stream, response.raw)) {
        for (std::size_t i = 0; i < response.raw_tail_count; ++i) {
          if (!co_await write_text(stream, response.raw_tail)) break;
        }
      }
      co_await close_connection(stream);
      std::lock_guard lock(mutex);
      ++raw_answers_closed;
      co_return false;
    }

    std::size_t total = 0;
    for (const auto& chunk : response.chunks) total += chunk.size();
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       (response.reason.empty() ? reason_for(response.status) : response.reason) + "\r\n";
    switch (response.framing) {
      case BodyFraming::ContentLength:
        head += "Content-Length: " + std::to_string(total) + "\r\n";
        break;
      case BodyFraming::OverAnnounced:
        head += "Content-Length: " + std::to_string(total + response.over_announce) + "\r\n";
        break;
      case BodyFraming::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case BodyFraming::CloseDelimited:
        head += "Connection: close\r\n";
        break;
      case BodyFraming::NoLength:
        break;
    }
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!co_await write_text(stream, head)) co_return false;

    for (std::size_t i = 0; i <= response.chunks.size(); ++i) {
      if (response.stall && response.stall_after_chunks == i && i > 0) co_await stall(generation);
      if (response.abort && response.abort_after_chunks == i) {
        abort_connection(stream);
        co_return false;
      }
      if (i == response.chunks.size()) break;
      const std::string& chunk = response.chunks[i];
      if (response.framing == BodyFraming::Chunked) {
        if (chunk.empty()) continue;  // an empty HTTP chunk would end the body
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        if (!co_await write_text(stream, size + chunk + "\r\n")) co_return false;
      } else if (!co_await write_text(stream, chunk)) {
        co_return false;
      }
    }
    if (response.framing == BodyFraming::Chunked && !co_await write_text(stream, std::string("0\r\n\r\n"))) {
      co_return false;
    }
    const bool reusable =
        keep_alive && (response.framing == BodyFraming::ContentLength || response.framing == BodyFraming::Chunked);
    if (!reusable) co_await close_connection(stream);
    co_return reusable;
  }

  template <typename Stream>
  asio::awaitable<void> serve_websocket(Stream stream, http::request<http::string_body> request, WebSocketScript script,
                                        std::uint64_t generation) {
    if (script.upgrade_status != 101) {
      Response refusal;
      refusal.status = script.upgrade_status;
      refusal.headers = script.answer_headers;
      (void)co_await answer(stream, refusal, false, generation);
      co_return;
    }
    const bool stall_upgrade =
        !script.steps.empty() && script.steps.front().kind == WebSocketStep::Kind::StallUpgrade;
    if (stall_upgrade) co_await stall(generation);
    auto socket = std::make_shared<websocket::stream<Stream>>(std::move(stream));
    socket->set_option(websocket::stream_base::decorator([headers = script.answer_headers](websocket::response_type& res) {
      for (const auto& [name, value] : headers) res.set(name, value);
    }));
    auto [accept_error] = co_await socket->async_accept(request, k_no_throw);
    if (accept_error) co_return;
    auto connection = std::make_shared<WebSocketConnection>(io);
    connection->path = std::string(path_of(request.target()));
    {
      std::lock_guard lock(mutex);
      connection->index = websocket_connection_messages.size();
      websocket_connection_messages.emplace_back();
      open_websockets.push_back(connection);
    }
    socket->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mutex);
      ++websocket_pong_count;
    });
    // A kit that never reads leaves its receive buffer as it is: shrinking it
    // on a connection whose window is already open makes the kernel throw
    // away data it has let in, and the retransmissions then back off for
    // tens of real seconds, stalling both directions.
    if (script.client_reading == WebSocketScript::ClientReading::Recorded) {
      asio::co_spawn(io, record_websocket(socket, connection), asio::detached);
    }

    std::vector<WebSocketStep> steps;
    for (auto& frame : script.frames) steps.push_back(WebSocketStep{.kind = WebSocketStep::Kind::Send, .frame = frame, .count = 1});
    for (auto& step : script.steps) steps.push_back(step);
    for (const auto& step : steps) {
      boost::system::error_code ec;
      bool ended = false;
      switch (step.kind) {
        case WebSocketStep::Kind::Send:
          for (std::size_t i = 0; i < step.count && !ec; ++i) ec = co_await send_frame(*socket, step.frame);
          ended = step.frame.kind == Frame::Kind::Close;
          break;
        case WebSocketStep::Kind::AwaitMessage:
          while (connection->received < step.count && !connection->ended) {
            (void)co_await connection->signal.async_wait(k_no_throw);
          }
          break;
        case WebSocketStep::Kind::Close: {
          // g++12: the frame is a named local, not a temporary inside the await.
          const Frame close{Frame::Kind::Close, step.frame.payload, step.frame.close_code};
          ec = co_await send_frame(*socket, close);
          ended = true;
          break;
        }
        case WebSocketStep::Kind::Drop:
          abort_connection(beast::get_lowest_layer(*socket));
          ended = true;
          break;
        case WebSocketStep::Kind::StallUpgrade:
          break;
      }
      if (ec || ended) break;
    }
    // Silence, but for pushed frames: the recorder goes on until the client closes.
    for (;;) {
      std::vector<Frame> pushed;
      {
        std::lock_guard lock(mutex);
        pushed.swap(connection->pushed);
      }
      boost::system::error_code ec;
      for (const Frame& frame : pushed) {
        if (ec) break;
        ec = co_await send_frame(*socket, frame);
      }
      if (ec || connection->ended) break;
      (void)co_await connection->signal.async_wait(k_no_throw);
    }
    forget_websocket(connection);
    while (!connection->ended) (void)co_await connection->signal.async_wait(k_no_throw);
  }

  void forget_websocket(const std::shared_ptr<WebSocketConnection>& connection) {
    std::lock_guard lock(mutex);
    std::erase(open_websockets, connection);
  }

  /// What the script of one WebSocket connection waits on.
  struct WebSocketConnection {
    explicit WebSocketConnection(asio::io_context& io) : signal(io, asio::steady_timer::time_point::max()) {}
    std::size_t index = 0;
    std::size_t received = 0;
    bool ended = false;
    std::string path;
    /// Frames pushed while the script runs or the connection is silent (under the mutex).
    std::vector<Frame> pushed;
    /// Cancelled on every message and at the end (the server thread only).
    asio::steady_timer signal;
  };

  template <typename Socket>
  asio::awaitable<boost::system::error_code> send_frame(Socket& socket, const Frame& frame) {
    switch (frame.kind) {
      case Frame::Kind::Text:
      case Frame::Kind::Binary: {
        socket.text(frame.kind == Frame::Kind::Text);
        auto [e, n] = co_await socket.async_write(asio::buffer(frame.payload), k_no_throw);
        (void)n;
        co_return e;
      }
      case Frame::Kind::Ping: {
        auto [e] = co_await socket.async_ping(websocket::ping_data(frame.payload.c_str()), k_no_throw);
        co_return e;
      }
      case Frame::Kind::Close: {
        auto [e] = co_await socket.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(frame.close_code), frame.payload), k_no_throw);
        co_return e;
      }
    }
    co_return boost::system::error_code{};
  }

  /// Records what the client sends on one connection until it ends.
  template <typename Socket>
  asio::awaitable<void> record_websocket(std::shared_ptr<Socket> socket, std::shared_ptr<WebSocketConnection> connection) {
    for (;;) {
      beast::flat_buffer message;
      auto [ec, n] = co_await socket->async_read(message, k_no_throw);
      (void)n;
      if (ec) break;
      {
        std::lock_guard lock(mutex);
        std::string text = beast::buffers_to_string(message.data());
        websocket_connection_messages[connection->index].push_back(text);
        websocket_messages.push_back(std::move(text));
      }
      ++connection->received;
      connection->signal.cancel();
    }
    connection->ended = true;
    forget_websocket(connection);
    connection->signal.cancel();
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64U * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, k_no_throw);
      (void)n;
      if (ec) co_return;
      http::request<http::string_body> request = parser.release();

      RecordedRequest record;
      record.method = std::string(request.method_string());
      record.target = std::string(request.target());
      for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
      record.body = request.body();
      const std::string path(path_of(record.target));

      std::optional<Response> response;
      std::optional<WebSocketScript> script;
      RequestHandler handler;
      std::optional<RecordedRequest> handed;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(mutex);
        generation = release_generation;
        if (websocket::is_upgrade(request)) {
          if (auto it = websocket_routes.find(path); it != websocket_routes.end()) {
            auto& route = it->second;
            script = route.scripts[std::min(route.served, route.scripts.size() - 1)];
            ++route.served;
          }
        }
        if (!script) {
          // A route for the whole target (with its query) goes before the route for its path.
          if (auto it = routes.find(std::pair(record.method, record.target)); it != routes.end()) {
            response = it->second;
          } else if (auto by_path = routes.find(std::pair(record.method, path)); by_path != routes.end()) {
            response = by_path->second;
          } else if (unrouted) {
            handler = unrouted;
            handed = record;
          }
        }
        records.push_back(std::move(record));
      }
      if (script) {
        co_await serve_websocket(std::move(stream), std::move(request), std::move(*script),
                                 generation);
        co_return;
      }
      if (handler) {
        auto state = std::make_shared<PendingAnswer::State>();
        state->gate = gate;
        handler(*handed, PendingAnswer(state));
        response = co_await await_answer(std::move(state));
      }
      if (!response) {
        response.emplace();
        response->status = 404;
      }
      if (!co_await answer(stream, *response, request.keep_alive(), generation)) co_return;
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    TlsStream stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, k_no_throw);
    if (ec) co_return;
    co_await serve(std::move(stream));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(k_no_throw);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      // Heads and bodies go out as separate writes: without this, Nagle's
      // rule holds the body back until the client's delayed acknowledgement.
      boost::system::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      if (tls) {
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
      }
    }
  }
};

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Tls tls) {
  auto impl = std::make_unique<Impl>();
  if (tls == Tls::On) {
    auto certificates = make_test_certificates();
    if (!certificates) return std::unexpected(certificates.error());
    impl->ca_pem = certificates->ca_pem;
    impl->tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    impl->tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1,
                           ec);
    impl->tls->use_certificate_chain(asio::buffer(certificates->server_cert_pem), ec);
    if (!ec) impl->tls->use_private_key(asio::buffer(certificates->server_key_pem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("loopback TLS setup: " + ec.message());
  }
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("loopback listen: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->gate->io = &impl->io;
  Impl* raw = impl.get();
  impl->thread = runtime::NamedThread("veska-loopback", [raw] { raw->io.run(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

LoopbackServer::~LoopbackServer() {
  stop();
  std::lock_guard lock(m_impl->gate->mutex);
  m_impl->gate->io = nullptr;
}

std::uint16_t LoopbackServer::port() const { return m_impl->port; }

std::string LoopbackServer::base_url() const {
  return (m_impl->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_impl->port);
}

std::string LoopbackServer::ip_base_url() const {
  return (m_impl->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_impl->port);
}

std::string LoopbackServer::ca_pem() const { return m_impl->ca_pem; }

void LoopbackServer::route(std::string method, std::string path, Response response) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->routes.insert_or_assign(std::pair(std::move(method), std::move(path)), std::move(response));
}

void LoopbackServer::route_websocket(std::string path, WebSocketScript script) {
  route_websocket_connections(std::move(path), {std::move(script)});
}

void LoopbackServer::route_websocket_connections(std::string path, std::vector<WebSocketScript> scripts) {
  if (scripts.empty()) scripts.emplace_back();
  std::lock_guard lock(m_impl->mutex);
  m_impl->websocket_routes.insert_or_assign(std::move(path), Impl::WebSocketRoute{std::move(scripts), 0});
}

void LoopbackServer::handle_unrouted(RequestHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->unrouted = std::move(handler);
}

std::size_t LoopbackServer::push_websocket(std::string_view path, Frame frame) {
  std::vector<std::shared_ptr<Impl::WebSocketConnection>> reached;
  {
    std::lock_guard lock(m_impl->mutex);
    for (const auto& connection : m_impl->open_websockets) {
      if (connection->path != path) continue;
      connection->pushed.push_back(frame);
      reached.push_back(connection);
    }
  }
  const std::size_t count = reached.size();
  m_impl->gate->post([reached = std::move(reached)] {
    for (const auto& connection : reached) connection->signal.cancel();
  });
  return count;
}

std::size_t LoopbackServer::websocket_connections() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_connection_messages.size();
}

std::vector<std::string> LoopbackServer::websocket_messages(std::size_t connection) const {
  std::lock_guard lock(m_impl->mutex);
  if (connection >= m_impl->websocket_connection_messages.size()) return {};
  return m_impl->websocket_connection_messages[connection];
}

std::size_t LoopbackServer::raw_answers_closed() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->raw_answers_closed;
}

std::size_t LoopbackServer::websocket_pongs() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_pong_count;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->records;
}

std::size_t LoopbackServer::hits(std::string_view method, std::string_view path) const {
  std::lock_guard lock(m_impl->mutex);
  return static_cast<std::size_t>(std::count_if(m_impl->records.begin(), m_impl->records.end(), [&](const auto& r) {
    return r.method == method && path_of(r.target) == path;
  }));
}

std::vector<std::string> LoopbackServer::websocket_messages() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_messages;
}

void LoopbackServer::release_stalls() {
  {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->release_generation;
  }
  asio::post(m_impl->io, [impl = m_impl.get()] {
    for (auto* timer : impl->stalled) timer->cancel();
  });
}

void LoopbackServer::stop() {
  if (!m_impl || !m_impl->thread.joinable()) return;
  asio::post(m_impl->io, [impl = m_impl.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->io.stop();
  });
  m_impl->thread.join();
}

}  // namespace veska::testing
