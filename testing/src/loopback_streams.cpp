// The loopback server's connections as byte streams: plain TCP and TLS over
// it. The only unit that compiles Beast's TCP and TLS stream templates.

#include <chrono>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "loopback_server.hpp"

namespace veska::testing::loopback {
namespace {

namespace beast = boost::beast;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

void abort_socket(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::socket::linger(true, 0), ignored);
  socket.close(ignored);
}

/// A type-erased handler bound to the stream's executor (the server's one
/// thread, where every handler of the kit runs anyway): the erased handler's
/// own executor cannot be required never to block, which Asio's and Beast's
/// operations ask of it.
template <typename Stream, typename Handler>
auto on_stream(Stream& stream, Handler handler) {
  return asio::bind_executor(stream.get_executor(), std::move(handler));
}

/// The reads, writes and WebSocket teardowns both transports pass straight
/// to their Beast stream.
template <class Stream>
class StreamBytes : public ByteStream {
 public:
  template <class... Args>
  explicit StreamBytes(Args&&... args) : m_stream(std::forward<Args>(args)...) {}

  void read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) override final {
    m_stream.async_read_some(buffers, on_stream(m_stream, std::move(handler)));
  }
  void write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) override final {
    m_stream.async_write_some(buffers, on_stream(m_stream, std::move(handler)));
  }
  void teardown(beast::role_type role, DoneHandler handler) override final {
    using beast::websocket::async_teardown;
    async_teardown(role, m_stream, on_stream(m_stream, std::move(handler)));
  }
  void teardown(beast::role_type role, error_code& ec) override final {
    using beast::websocket::teardown;
    teardown(role, m_stream, ec);
  }

 protected:
  Stream m_stream;
};

class PlainBytes final : public StreamBytes<beast::tcp_stream> {
 public:
  explicit PlainBytes(tcp::socket socket) : StreamBytes(std::move(socket)) {}

  asio::awaitable<void> close() override {
    error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.socket().close(ignored);
    co_return;
  }
  void abort() override { abort_socket(m_stream.socket()); }
  void close_socket() override { beast::close_socket(m_stream); }
};

class TlsBytes final : public StreamBytes<TlsStream> {
 public:
  TlsBytes(tcp::socket socket, asio::ssl::context& tls) : StreamBytes(std::move(socket), tls) {}

  TlsStream& stream() noexcept { return m_stream; }

  asio::awaitable<void> close() override {
    // Send close_notify so a close-delimited body is complete, not truncated.
    beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
    (void)co_await m_stream.async_shutdown(k_no_throw);
    error_code ignored;
    beast::get_lowest_layer(m_stream).socket().close(ignored);
  }
  void abort() override { abort_socket(beast::get_lowest_layer(m_stream).socket()); }
  void close_socket() override { beast::close_socket(beast::get_lowest_layer(m_stream)); }
};

}  // namespace

AnyStream plain_stream(tcp::socket socket) {
  auto executor = socket.get_executor();
  return AnyStream(std::move(executor), std::make_unique<PlainBytes>(std::move(socket)));
}

asio::awaitable<std::optional<AnyStream>> tls_stream(tcp::socket socket, asio::ssl::context& tls) {
  auto executor = socket.get_executor();
  auto bytes = std::make_unique<TlsBytes>(std::move(socket), tls);
  auto [ec] = co_await bytes->stream().async_handshake(asio::ssl::stream_base::server, k_no_throw);
  if (ec) co_return std::nullopt;
  co_return AnyStream(std::move(executor), std::move(bytes));
}

std::expected<void, std::string> set_up_tls(asio::ssl::context& tls, const std::string& cert_pem,
                                            const std::string& key_pem) {
  error_code ec;
  tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1,
                  ec);
  tls.use_certificate_chain(asio::buffer(cert_pem), ec);
  if (!ec) tls.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem, ec);
  if (ec) return std::unexpected("loopback TLS setup: " + ec.message());
  return {};
}

}  // namespace veska::testing::loopback
