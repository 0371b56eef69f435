// The loopback server's public calls and its listener. The connections'
// streams, the HTTP serving and the WebSocket scripts have units of their
// own (see loopback_server.hpp).

#include "veska/testing/loopback.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "loopback_server.hpp"
#include "veska/testing/test_certificates.hpp"

namespace veska::testing {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Only the first answer counts: a second call, or one made after the waiting connection has taken
// its fallback, returns false and its response is dropped. True means the response was stored, not
// that it was sent, because the wake-up posted below is dropped once the server is gone.
bool PendingAnswer::answer(Response response) const {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->answered) return false;
    m_state->answered = true;
    m_state->response = std::move(response);
  }
  // The timer belongs to the server thread, so it is cancelled there rather than here. The
  // captured state stays alive until the work runs. A null timer means no connection is sleeping
  // on it; await_answer checks `answered` before it sleeps, so nothing is lost.
  m_state->gate->post([state = m_state] {
    if (state->timer != nullptr) state->timer->cancel();
  });
  return true;
}

// await_answer reads the wait once, right after the request handler returns, so this has to be
// called from inside the handler to take effect. The wait counts from that moment, not from this
// call.
void PendingAnswer::answer_after(std::chrono::milliseconds wait, Response fallback) const {
  std::lock_guard lock(m_state->mutex);
  m_state->fallback_after = wait;
  m_state->fallback = std::move(fallback);
}

bool PendingAnswer::answered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

// A failed handshake ends the connection with no request recorded; serve_accepted still takes it
// off the count.
asio::awaitable<void> LoopbackServer::Impl::serve_tls(tcp::socket socket) {
  auto stream = co_await loopback::tls_stream(std::move(socket), *tls);
  if (!stream) co_return;
  co_await serve(std::move(*stream));
}

asio::awaitable<void> LoopbackServer::Impl::serve_accepted(tcp::socket socket) {
  if (tls) {
    co_await serve_tls(std::move(socket));
  } else {
    co_await serve(loopback::plain_stream(std::move(socket)));
  }
  // Not a scope guard: a connection still open when the server stops is
  // destroyed with the io_context, after the mutex.
  std::lock_guard lock(mutex);
  --open_connections;
}

asio::awaitable<void> LoopbackServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(loopback::k_no_throw);
    if (ec) {
      // Closing the acceptor in stop() is what ends this loop. Any other accept error costs one
      // connection attempt and the listener carries on.
      if (!acceptor.is_open()) co_return;
      continue;
    }
    // Heads and bodies go out as separate writes: without this, Nagle's
    // rule holds the body back until the client's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    {
      // Counted before the connection's coroutine is spawned, so its decrement can never come
      // first and wrap the unsigned count below zero.
      std::lock_guard lock(mutex);
      ++open_connections;
    }
    asio::co_spawn(io, serve_accepted(std::move(socket)), asio::detached);
  }
}

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Tls tls) {
  return start(tls, {});
}

// The socket is already listening when this returns, so a client may connect at once, even before
// the server thread reaches its first accept. A failure on the way returns its text, and no thread
// has been started by then.
std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    Tls tls, std::vector<std::string> certificate_names) {
  auto impl = std::make_unique<Impl>();
  if (tls == Tls::On) {
    auto certificates = make_test_certificates(certificate_names);
    if (!certificates) return std::unexpected(certificates.error());
    impl->ca_pem = certificates->ca_pem;
    impl->tls.emplace(asio::ssl::context::tls_server);
    auto set_up = loopback::set_up_tls(*impl->tls, certificates->server_cert_pem, certificates->server_key_pem);
    if (!set_up) return std::unexpected(std::move(set_up).error());
  }
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, so several servers can run side by side; the chosen
  // one is read back after listen.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("loopback listen: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  // Spawned before the thread starts: run() returns as soon as an io_context has no work, and the
  // pending accept is what keeps it going.
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->gate->io = &impl->io;
  // The pointer stays good after the unique_ptr moves into the server, since the Impl itself does
  // not move, and the destructor joins the thread before freeing it.
  Impl* raw = impl.get();
  impl->thread = runtime::NamedThread("veska-loopback", [raw] { raw->io.run(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// A PendingAnswer may be held longer than the server. Clearing the gate's pointer under its mutex
// makes later posts do nothing instead of reaching a destroyed io_context.
LoopbackServer::~LoopbackServer() {
  stop();
  std::lock_guard lock(m_impl->gate->mutex);
  m_impl->gate->io = nullptr;
}

std::uint16_t LoopbackServer::port() const { return m_impl->port; }

std::string LoopbackServer::base_url() const {
  return (m_impl->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_impl->port);
}

// Differs from base_url() only under TLS, where the client then checks the certificate against an
// address instead of the name localhost.
std::string LoopbackServer::ip_base_url() const {
  return (m_impl->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_impl->port);
}

std::string LoopbackServer::ca_pem() const { return m_impl->ca_pem; }

// Replaces an earlier route for the same pair. The path may carry a query: "/a?x=1" then answers
// that exact target, while "/a" answers it with any other query.
void LoopbackServer::route(std::string method, std::string path, Response response) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->routes.insert_or_assign(std::pair(std::move(method), std::move(path)), std::move(response));
}

void LoopbackServer::route_websocket(std::string path, WebSocketScript script) {
  route_websocket_connections(std::move(path), {std::move(script)});
}

void LoopbackServer::route_websocket_connections(std::string path, std::vector<WebSocketScript> scripts) {
  // serve() picks a script with size() - 1, which would wrap around on an empty list, so an empty
  // list becomes one default script.
  if (scripts.empty()) scripts.emplace_back();
  std::lock_guard lock(m_impl->mutex);
  // Setting a path again also resets its served count, so the next connection starts from the
  // first script.
  m_impl->websocket_routes.insert_or_assign(std::move(path), Impl::WebSocketRoute{std::move(scripts), 0});
}

void LoopbackServer::handle_unrouted(RequestHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->unrouted = std::move(handler);
}

RequestHandler LoopbackServer::unrouted_handler() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->unrouted;
}

// Queues a copy of the frame for each open connection on the path and returns how many there were,
// 0 if none. The count says the frame was queued, not that it was written.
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
  // The shared pointers captured here keep the connections alive until the server thread has woken
  // them, even if one ends meanwhile.
  m_impl->gate->post([reached = std::move(reached)] {
    for (const auto& connection : reached) connection->signal.cancel();
  });
  return count;
}

std::size_t LoopbackServer::websocket_connections() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_connection_messages.size();
}

// An index past the last connection gives an empty list, the same as a connection that sent
// nothing.
std::vector<std::string> LoopbackServer::websocket_messages(std::size_t connection) const {
  std::lock_guard lock(m_impl->mutex);
  if (connection >= m_impl->websocket_connection_messages.size()) return {};
  return m_impl->websocket_connection_messages[connection];
}

std::size_t LoopbackServer::raw_answers_closed() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->raw_answers_closed;
}

std::size_t LoopbackServer::open_connections() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->open_connections;
}

std::size_t LoopbackServer::websocket_pongs() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_pong_count;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->records;
}

// The recorded target loses its query before the comparison, so "/a?x=1" counts as a hit on "/a",
// while passing "/a?x=1" here matches nothing.
std::size_t LoopbackServer::hits(std::string_view method, std::string_view path) const {
  std::lock_guard lock(m_impl->mutex);
  return static_cast<std::size_t>(std::count_if(m_impl->records.begin(), m_impl->records.end(), [&](const auto& r) {
    return r.method == method && loopback::path_of(r.target) == path;
  }));
}

std::vector<std::string> LoopbackServer::websocket_messages() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->websocket_messages;
}

void LoopbackServer::release_stalls() {
  {
    // The generation goes up before the wake-up is posted. A request read earlier that has not
    // reached its stall yet sees the changed number and does not wait; those already asleep are
    // cancelled below. Requests read afterwards stall again until the next release.
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->release_generation;
  }
  asio::post(m_impl->io, [impl = m_impl.get()] {
    for (auto* timer : impl->stalled) timer->cancel();
  });
}

// Can be called again, as the destructor does: once joined, the thread is no longer joinable.
// Connections still open are not finished; their coroutines stay suspended until the io_context is
// destroyed.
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
