#pragma once

/// The loopback service kit: an in-process HTTP/1.1, TLS and WebSocket server
/// on 127.0.0.1 (never any other address) whose answers a test scripts, and
/// which records every request it receives.
///
///   auto server = LoopbackServer::start(LoopbackServer::Tls::On).value();
///   server->route("GET", "/api/v1/me", Response{.status = 200, .chunks = {"{}"}});
///   … point the client at server->base_url(), trusting server->ca_pem() …
///   EXPECT_EQ(server->hits("GET", "/api/v1/me"), 1U);
///
/// With TLS the server presents a "localhost" certificate (also valid for
/// 127.0.0.1) issued by a CA that is generated when the server starts; no key
/// is stored anywhere and nothing expires during a run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// How the body's length is told to the client.
enum class BodyFraming : std::uint8_t {
  ContentLength,      ///< an accurate Content-Length
  OverAnnounced,      ///< Content-Length larger than the body; the connection closes after it
  NoLength,           ///< no Content-Length and no chunking; the connection closes after the body
  Chunked,            ///< Transfer-Encoding: chunked, one HTTP chunk per body chunk
  CloseDelimited,     ///< "Connection: close" and the body ends with the connection
};

/// A scripted answer.
struct Response {
  int status = 200;
  std::string reason = {};  ///< reason phrase; a standard one when empty
  HeaderList headers = {};  ///< written as given, in order, after the framing header
  std::vector<std::string> chunks = {};  ///< the body, written chunk by chunk
  BodyFraming framing = BodyFraming::ContentLength;
  std::size_t over_announce = 16;  ///< extra bytes announced by OverAnnounced
  /// Real-time wait before the answer (prefer stalls: tests do not sleep).
  std::chrono::milliseconds delay{0};
  /// Hold the answer back until release_stalls() or stop(): before the status
  /// line when 0 chunks are given here, else after that many body chunks.
  std::size_t stall_after_chunks = 0;
  bool stall = false;
  /// Close the connection abruptly after this many body chunks.
  std::size_t abort_after_chunks = 0;
  bool abort = false;
  /// Raw-bytes mode: when not empty, these bytes are the whole answer (no
  /// head or framing is made from the fields above), followed by `raw_tail`
  /// written `raw_tail_count` times, as long as the client reads; then the
  /// connection closes. For malformed and hostile answers.
  std::string raw = {};
  std::string raw_tail = {};
  std::size_t raw_tail_count = 0;
  /// Read the request, then close the connection without answering (a
  /// kept-alive connection that the server dropped).
  bool drop = false;
};

/// One WebSocket frame the server sends.
struct Frame {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Close };
  Kind kind = Kind::Text;
  std::string payload = {};
  std::uint16_t close_code = 1000;  ///< for Close
};

/// One step of a WebSocket connection's script.
struct WebSocketStep {
  enum class Kind : std::uint8_t {
    Send,          ///< send `frame`, `count` times in a row
    AwaitMessage,  ///< wait until the client has sent `count` messages on this connection
    Close,         ///< send a close frame with `frame.close_code` and `frame.payload` as reason
    Drop,          ///< drop the TCP connection without a closing handshake
    StallUpgrade,  ///< hold the 101 back until release_stalls() (first step only)
  };
  Kind kind = Kind::Send;
  Frame frame = {};
  std::size_t count = 1;
};

/// A scripted WebSocket endpoint.
struct WebSocketScript {
  /// 101 accepts the upgrade; anything else answers plain HTTP with that status.
  int upgrade_status = 101;
  HeaderList answer_headers = {};
  /// Sent in order right after the upgrade, before `steps`.
  std::vector<Frame> frames = {};
  /// Run in order after `frames`, while what the client sends is recorded;
  /// after the last step the server stays silent and records until the
  /// client closes (unless a step closed or dropped the connection).
  std::vector<WebSocketStep> steps = {};
  /// `Never`: the kit reads nothing the client sends, so the client's writes
  /// back up once the buffers between them are full (a peer that stopped
  /// reading). Nothing is recorded then.
  enum class ClientReading : std::uint8_t { Recorded, Never };
  ClientReading client_reading = ClientReading::Recorded;
};

struct RecordedRequest {
  std::string method;
  std::string target;   ///< exactly as received, with the query
  HeaderList headers;   ///< in order, names as the client wrote them
  std::string body;     ///< exact bytes (after removing chunked transfer coding)
};

/// The answer to one request handed to a request handler: given at once or
/// later (a long poll), from any thread, once; a later answer is ignored.
/// A copy may outlive the server: answering it then does nothing.
class PendingAnswer {
 public:
  struct State;
  explicit PendingAnswer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  /// Sends `response`; false when the request was answered already.
  bool answer(Response response) const;
  /// Sends `fallback` when nothing else answered within `wait` (real time).
  /// Called by the handler, before it returns.
  void answer_after(std::chrono::milliseconds wait, Response fallback) const;
  [[nodiscard]] bool answered() const;

 private:
  std::shared_ptr<State> m_state;
};

/// Takes a request that no route answers. Runs on the server's thread, so it
/// answers quickly or holds the `PendingAnswer` and returns.
using RequestHandler = std::function<void(const RecordedRequest&, PendingAnswer)>;

class LoopbackServer {
 public:
  enum class Tls : std::uint8_t { Off, On };

  /// Starts listening on 127.0.0.1 at a free port.
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Tls tls);
  /// The same, with a certificate that also names `certificate_names` (for
  /// clients that reach the server under other names, pinned to 127.0.0.1).
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(
      Tls tls, std::vector<std::string> certificate_names);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" or "https://localhost:<port>".
  [[nodiscard]] std::string base_url() const;
  /// The same with the address instead of the name (the certificate covers both).
  [[nodiscard]] std::string ip_base_url() const;
  /// The CA certificate (PEM) that issued the server's certificate; empty without TLS.
  [[nodiscard]] std::string ca_pem() const;

  /// Answers `method` `path` (the target without its query) with `response`.
  /// A `path` with a query answers only that exact target, before the route
  /// of its path. Unrouted requests get 404 with an empty body.
  void route(std::string method, std::string path, Response response);
  /// Answers a WebSocket upgrade on `path`.
  void route_websocket(std::string path, WebSocketScript script);
  /// Answers the upgrades on `path` connection by connection: the nth one
  /// follows scripts[n], the last script serves every later connection.
  void route_websocket_connections(std::string path, std::vector<WebSocketScript> scripts);

  /// Hands every request that no route answers to `handler` instead of
  /// answering 404 (an empty handler restores the 404).
  void handle_unrouted(RequestHandler handler);
  /// The handler `handle_unrouted` gave last (empty: none), for a fake that
  /// serves a few paths in front of another.
  [[nodiscard]] RequestHandler unrouted_handler() const;
  /// Sends `frame` on every open WebSocket connection accepted on `path`,
  /// after the frames and steps of its script: the number of such connections.
  std::size_t push_websocket(std::string_view path, Frame frame);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t hits(std::string_view method, std::string_view path) const;
  /// Messages received on WebSocket connections, in arrival order.
  [[nodiscard]] std::vector<std::string> websocket_messages() const;
  /// WebSocket connections accepted so far (upgraded with 101).
  [[nodiscard]] std::size_t websocket_connections() const;
  /// The messages of one connection (from 0, in order of acceptance).
  [[nodiscard]] std::vector<std::string> websocket_messages(std::size_t connection) const;
  /// Pong frames received from clients.
  [[nodiscard]] std::size_t websocket_pongs() const;
  /// Connections closed after a raw answer, counted once closed (a test's
  /// way to know that a kept-alive connection is gone on the server's side).
  [[nodiscard]] std::size_t raw_answers_closed() const;
  /// Connections accepted and still served: one the client closed counts
  /// until the server next reads from it or writes to it.
  [[nodiscard]] std::size_t open_connections() const;

  /// Lets every stalled answer go on.
  void release_stalls();
  /// Closes the listener and every connection; waits for the server thread.
  void stop();

  struct Impl;

 private:
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace veska::testing
