// The connection under the chat WebSocket, plain TCP or TLS over it, as one
// Transport: the only unit that compiles the WebSocket's reads, writes and
// teardown on the TCP socket and the TLS stream.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "chat_sync/socket_upgrade.hpp"

namespace veska::client_core::chat_sync::socket_wire {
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
    m_next.async_read_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void write_some(std::vector<asio::const_buffer> buffers, asio::any_io_executor executor,
                  IoHandler handler) override {
    m_next.async_write_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void teardown(beast::role_type role, asio::any_io_executor executor, DoneHandler handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, m_next, asio::bind_executor(std::move(executor), std::move(handler)));
  }

  void teardown(beast::role_type role, error_code& ec) override {
    using beast::websocket::teardown;
    teardown(role, m_next, ec);
  }

  void close_socket() override {
    error_code ignored;
    lowest_socket().close(ignored);
  }

 private:
  tcp::socket& lowest_socket() {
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

}  // namespace veska::client_core::chat_sync::socket_wire
