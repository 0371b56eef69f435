// The chat WebSocket: the connection of its own for each socket, plain or
// TLS, as the one Transport the WebSocket reads and writes; the upgrade
// request and its key; and the handle's owner. The WebSocket itself (Beast)
// is in socket_connection.cpp.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <type_traits>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "chat_sync/socket_owner.hpp"
#include "chat_sync/socket_upgrade.hpp"
#include "connection/http_client_parts.hpp"
#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::chat_sync {
namespace socket_wire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

/// A Transport over `Next` (a TCP socket or a TLS stream over one).
template <typename Next>
class TransportOver final : public Transport {
 public:
  explicit TransportOver(Next next) : m_next(std::move(next)) {}

  asio::any_io_executor executor() override { return m_next.get_executor(); }

  void read_some(std::vector<asio::mutable_buffer> buffers, asio::any_io_executor executor,
                 IoHandler handler) override {
    // The buffer sequence is copied into the operation, but the memory it points to is not. The
    // caller keeps that memory alive until the handler runs. Binding the executor to the handler
    // is what makes the completion arrive on the caller's executor instead of the stream's own.
    m_next.async_read_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void write_some(std::vector<asio::const_buffer> buffers, asio::any_io_executor executor,
                  IoHandler handler) override {
    m_next.async_write_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void teardown(beast::role_type role, asio::any_io_executor executor, DoneHandler handler) override {
    using beast::websocket::async_teardown;
    // The call is unqualified so that argument-dependent lookup can also consider the overload for
    // a TLS stream. Writing the full namespace would switch that lookup off.
    async_teardown(role, m_next, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void teardown(beast::role_type role, error_code& ec) override {
    using beast::websocket::teardown;
    // The using-declaration in this block hides the member functions of the same name. Without it,
    // name lookup would stop at the members and never reach Beast's free function.
    teardown(role, m_next, ec);
  }

  void close_socket() override {
    // The overload with an error code does not throw, so a failing close, such as one that reports
    // a connection already reset, cannot escape from a destructor that leads here.
    error_code ignored;
    lowest_socket().close(ignored);
  }

 private:
  tcp::socket& lowest_socket() {
    // A plain TCP socket has no next_layer(), so the choice must be made at compile time: the
    // branch not taken is never instantiated. For TLS this reaches the socket below the stream,
    // and closing it there exchanges no TLS shutdown messages.
    if constexpr (std::is_same_v<Next, tcp::socket>) {
      return m_next;
    } else {
      return m_next.next_layer();
    }
  }

  Next m_next;
};

}  // namespace

std::unique_ptr<Transport> plain_transport(tcp::socket socket) {
  return std::make_unique<TransportOver<tcp::socket>>(std::move(socket));
}

std::unique_ptr<Transport> tls_transport(asio::ssl::stream<tcp::socket> stream) {
  return std::make_unique<TransportOver<asio::ssl::stream<tcp::socket>>>(std::move(stream));
}

ClientError transport_error(std::string detail, const std::string& url, bool timed_out) {
  HttpError error(HttpError::Kind::Request, std::move(detail));
  // The mark is applied to the moved error and assigned back, before the URL is added. Only a
  // caller that passes true gets an error that counts as a timeout.
  if (timed_out) error = std::move(error).timed_out();
  return ClientError::transport(std::move(error).with_url(url));
}

/// A fresh handshake key: 16 random bytes in Base64. Every attempt needs
/// its own, so it comes from OpenSSL rather than Beast's generator, which in
/// this Boost repeats its output.
std::optional<std::string> handshake_key() {
  unsigned char bytes[16];
  // RAND_bytes reports success with exactly 1. Any other result leaves the bytes unusable, so no
  // key is returned.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  // Base64 turns each started group of 3 bytes into 4 characters: for 16 bytes, (16 + 2) / 3 = 6
  // groups, so 24 characters. The extra byte is for the NUL that EVP_EncodeBlock writes and does
  // not count in its result.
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
    // A line break in a name or value would start a new header line, and a colon in a name would
    // move the point where the value begins.
    if (!is_usable_header_value(header.value) || header.name.find_first_of(":\r\n") != std::string::npos) {
      // Headers added in earlier rounds may carry the session's authorisation, so the partial text
      // is wiped before it is freed. OPENSSL_cleanse is used because the compiler may drop an
      // ordinary memset on memory that is about to die.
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

}  // namespace socket_wire

namespace {

namespace asio = boost::asio;
using socket_wire::ConnectionBase;
using socket_wire::on_strand;
using socket_wire::Strand;
using socket_wire::transport_error;
using socket_wire::UpgradeResult;

/// The handle's owner: dropping it closes the connection.
class ConnectionOwner final : public ChatSocket::Owner {
 public:
  // The base class is initialised before the member, whatever the order in this list. So
  // alive_flag() is called while `connection` still holds its pointer, and only then is the
  // pointer moved.
  ConnectionOwner(std::shared_ptr<ConnectionBase> connection, runtime::Bounded<SocketOutcome>::Receiver outcomes,
                  std::shared_ptr<runtime::Clock> clock)
      : Owner(std::move(outcomes), std::move(clock), connection->alive_flag()), m_connection(std::move(connection)) {}
  // The connection is shared, so releasing this pointer alone need not end it. The explicit close
  // does.
  ~ConnectionOwner() override { m_connection->close(); }

  runtime::Async<bool> write_text(std::string text) override { return m_connection->write_text(std::move(text)); }

 private:
  std::shared_ptr<ConnectionBase> m_connection;
};

// Opens the connection and hands it, with the request, to the upgrade. From then on the request
// belongs to the upgrade; only when opening fails is it wiped here.
runtime::Async<UpgradeResult> connect_on_strand(Strand strand, std::shared_ptr<detail::Connector> connector,
                                                std::shared_ptr<runtime::Clock> clock, detail::Endpoint endpoint,
                                                HttpRequest request) {
  auto opened = co_await connector->open(endpoint, strand);
  if (!opened) {
    wipe(request);
    co_return UpgradeResult{nullptr, transport_error(std::move(opened).error(), request.url)};
  }
  // `tls` is tested first, and an empty one is taken to mean that `plain` is set, as the last
  // statement dereferences it without a test.
  if (opened->tls) {
    co_return co_await socket_wire::upgrade(strand, socket_wire::tls_transport(std::move(*opened->tls)),
                                            std::move(clock), std::move(endpoint), std::move(request));
  }
  co_return co_await socket_wire::upgrade(strand, socket_wire::plain_transport(std::move(*opened->plain)),
                                          std::move(clock), std::move(endpoint), std::move(request));
}

/// connect_on_strand within the handshake's time limit, on the strand.
runtime::Async<std::optional<UpgradeResult>> connect_in_time(Strand strand, std::shared_ptr<detail::Connector> connector,
                                                             std::shared_ptr<runtime::Clock> clock,
                                                             detail::Endpoint endpoint, HttpRequest request) {
  // Copied before the request is moved into the attempt, because the timeout error below still has
  // to name the URL.
  const std::string url = request.url;
  auto attempt = connect_on_strand(strand, std::move(connector), clock, std::move(endpoint), std::move(request));
  auto timed = co_await runtime::with_timeout(std::move(attempt), clock, k_socket_handshake_timeout);
  // An attempt that ran out of time becomes an ordinary result with a null connection and a
  // timed-out error. Both returns fill the optional, which is why connect_chat_socket dereferences
  // it without a test.
  if (!timed) co_return UpgradeResult{nullptr, transport_error("timed out before the answer's head", url, true)};
  co_return std::move(*timed);
}

}  // namespace

// Computes the Sec-WebSocket-Accept value that belongs to a handshake key, so that a server's
// answer can be compared with it. The key is used in its Base64 form, not decoded first.
std::string websocket_accept_for(std::string_view key) {
  static constexpr std::string_view k_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += k_guid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // A SHA-1 digest has 20 bytes: (20 + 2) / 3 = 7 groups give 28 characters, and one byte more
  // holds the terminating NUL.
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
    // The request was prepared for the session and goes no further on this path, so it is wiped
    // before the error is returned.
    wipe(*request);
    co_return std::unexpected(ClientError::transport(HttpError(HttpError::Kind::Builder, "unusable URL").with_url(url)));
  }

  // A fresh connection of its own strand, never one of the pool: the
  // socket keeps it for its whole life.
  const auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  const std::shared_ptr<runtime::Clock> clock = api.http.clock();
  // The whole attempt runs on the new strand, while this coroutine waits on its own executor.
  // `endpoint` and `request` are moved away here and must not be used afterwards.
  auto timed = co_await asio::co_spawn(strand,
                                       connect_in_time(strand, detail::HttpClientParts::connector(api.http), clock,
                                                       std::move(*endpoint), std::move(*request)),
                                       on_strand());
  // The error decides the outcome: without one, `connection` is taken to be set and is used below
  // without a null check.
  if (timed->error) co_return std::unexpected(std::move(*timed->error));

  // With room for one outcome, a reader that gets ahead of the consumer has to wait instead of
  // piling up updates.
  auto [sender, receiver] = runtime::Bounded<SocketOutcome>::channel(1);
  // The reader may start before the handle exists, because the receiver is already there to hold
  // its first outcome.
  timed->connection->start_reader(std::move(sender));
  co_return ChatSocket(std::make_shared<ConnectionOwner>(std::move(timed->connection), std::move(receiver), clock));
}

}  // namespace veska::client_core::chat_sync
