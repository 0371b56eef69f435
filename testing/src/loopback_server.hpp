#pragma once

// The loopback server's inside, shared by its units: the public calls and
// the listener (loopback.cpp), the connections' byte streams, plain and TLS
// (loopback_streams.cpp), the HTTP serving (loopback_http.cpp) and the
// WebSocket scripts (loopback_websocket.cpp).
//
// Every connection, plain or TLS, is one type here (AnyStream), so Beast's
// HTTP and WebSocket templates and the serving coroutines are instantiated
// once, over it, each in its own unit; only loopback_streams.cpp compiles the
// TLS and TCP streams themselves.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "veska/runtime/thread.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {
namespace loopback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
using DoneHandler = asio::any_completion_handler<void(error_code)>;

inline constexpr auto k_no_throw = asio::as_tuple(asio::use_awaitable);

/// The target without its query.
inline std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

/// The bytes of one connection, plain or TLS (loopback_streams.cpp).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual void read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) = 0;
  virtual void write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) = 0;
  /// The WebSocket closing handshake's end of the stream, as Beast does it
  /// for the stream underneath.
  virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
  virtual void teardown(boost::beast::role_type role, error_code& ec) = 0;
  /// Ends the connection after what was written (TLS: with close_notify).
  virtual asio::awaitable<void> close() = 0;
  /// Resets the connection at once (linger 0).
  virtual void abort() = 0;
  /// Closes the socket without a word (Beast's close_socket).
  virtual void close_socket() = 0;
};

/// An Asio stream over a ByteStream: what the HTTP and WebSocket code reads
/// and writes.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;

  AnyStream(executor_type executor, std::unique_ptr<ByteStream> bytes)
      : m_executor(std::move(executor)), m_bytes(std::move(bytes)) {}

  executor_type get_executor() noexcept { return m_executor; }
  ByteStream& bytes() noexcept { return *m_bytes; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](IoHandler handler, std::vector<asio::mutable_buffer> pieces) {
          m_bytes->read_some(std::move(pieces), std::move(handler));
        },
        token, std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](IoHandler handler, std::vector<asio::const_buffer> pieces) {
          m_bytes->write_some(std::move(pieces), std::move(handler));
        },
        token, std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  friend void beast_close_socket(AnyStream& stream) { stream.m_bytes->close_socket(); }

  friend void teardown(boost::beast::role_type role, AnyStream& stream, error_code& ec) {
    stream.m_bytes->teardown(role, ec);
  }

  template <typename Handler>
  friend void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
    stream.m_bytes->teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }

 private:
  executor_type m_executor;
  std::unique_ptr<ByteStream> m_bytes;
};

/// A plain connection.
[[nodiscard]] AnyStream plain_stream(tcp::socket socket);
/// A TLS connection after the server's handshake; nothing when it failed.
[[nodiscard]] asio::awaitable<std::optional<AnyStream>> tls_stream(tcp::socket socket, asio::ssl::context& tls);
/// The server's TLS context, presenting the test certificate.
[[nodiscard]] std::expected<void, std::string> set_up_tls(asio::ssl::context& tls, const std::string& cert_pem,
                                                          const std::string& key_pem);

using Request = boost::beast::http::request<boost::beast::http::string_body>;

}  // namespace loopback

/// Posts work to the server's thread while the server exists; later posts
/// are dropped (answers held by a test may outlive the server).
struct IoGate {
  std::mutex mutex;
  loopback::asio::io_context* io = nullptr;

  template <typename Work>
  void post(Work work) {
    std::lock_guard lock(mutex);
    if (io != nullptr) loopback::asio::post(*io, std::move(work));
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
  loopback::asio::steady_timer* timer = nullptr;
};

struct LoopbackServer::Impl {
  using AnyStream = loopback::AnyStream;
  template <typename T>
  using awaitable = loopback::asio::awaitable<T>;

  loopback::asio::io_context io{1};
  loopback::tcp::acceptor acceptor{io};
  std::optional<loopback::asio::ssl::context> tls;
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
  /// Connections accepted whose serving has not ended.
  std::size_t open_connections = 0;
  std::vector<RecordedRequest> records;
  std::vector<std::string> websocket_messages;
  std::uint64_t release_generation = 0;
  std::set<loopback::asio::steady_timer*> stalled;  // touched on the server thread only
  std::shared_ptr<IoGate> gate = std::make_shared<IoGate>();
  RequestHandler unrouted;

  /// What the script of one WebSocket connection waits on.
  struct WebSocketConnection {
    explicit WebSocketConnection(loopback::asio::io_context& io)
        : signal(io, loopback::asio::steady_timer::time_point::max()) {}
    std::size_t index = 0;
    std::size_t received = 0;
    bool ended = false;
    std::string path;
    /// Frames pushed while the script runs or the connection is silent (under the mutex).
    std::vector<Frame> pushed;
    /// Cancelled on every message and at the end (the server thread only).
    loopback::asio::steady_timer signal;
  };
  /// The accepted WebSocket connections that have not ended, with their paths.
  std::vector<std::shared_ptr<WebSocketConnection>> open_websockets;

  // The listener (loopback.cpp).
  awaitable<void> accept_loop();
  awaitable<void> serve_tls(loopback::tcp::socket socket);
  /// Serves one accepted connection, counted in `open_connections` until it ends.
  awaitable<void> serve_accepted(loopback::tcp::socket socket);

  // HTTP (loopback_http.cpp).
  /// Reads and answers requests until the connection ends or is upgraded.
  awaitable<void> serve(AnyStream stream);
  /// Waits for the answer a request handler gives (or its fallback).
  awaitable<Response> await_answer(std::shared_ptr<PendingAnswer::State> state);
  /// Waits until release_stalls() is called after `generation` was read.
  awaitable<void> stall(std::uint64_t generation);
  awaitable<bool> write_text(AnyStream& stream, const std::string& text);
  /// Writes `response`; true when the connection can carry another request.
  awaitable<bool> answer(AnyStream& stream, const Response& response, bool keep_alive, std::uint64_t generation);

  // WebSocket (loopback_websocket.cpp).
  awaitable<void> serve_websocket(AnyStream stream, loopback::Request request, WebSocketScript script,
                                  std::uint64_t generation);
  void forget_websocket(const std::shared_ptr<WebSocketConnection>& connection);
};

}  // namespace veska::testing
