#pragma once

// The chat WebSocket's parts as its units see each other, without Beast's
// templates: the WebSocket itself and its upgrade (socket_connection.cpp),
// and the socket's connection, start and handle (socket_stream.cpp).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>

#include "connection/connector.hpp"
#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::chat_sync::socket_wire {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

/// Awaits work spawned on a connection's strand without handing it the
/// awaiting task's cancellation: cancelling across executors can reach the
/// spawned work after it has finished. Its own time limits end that work.
inline auto on_strand() {
  return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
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

/// How an upgrade attempt ended, decided on the strand.
struct UpgradeResult {
  std::shared_ptr<ConnectionBase> connection;
  std::optional<ClientError> error;
};

/// The bytes of the connection under the WebSocket, plain TCP or TLS over
/// it (socket_stream.cpp): what the WebSocket reads and writes, through
/// one stream type. Each operation completes on `executor` (the one its
/// handler is associated with).
class Transport {
 public:
  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  virtual ~Transport() = default;
  [[nodiscard]] virtual boost::asio::any_io_executor executor() = 0;
  virtual void read_some(std::vector<boost::asio::mutable_buffer> buffers, boost::asio::any_io_executor executor,
                         IoHandler handler) = 0;
  virtual void write_some(std::vector<boost::asio::const_buffer> buffers, boost::asio::any_io_executor executor,
                          IoHandler handler) = 0;
  /// The end of the stream after the WebSocket's closing handshake, as
  /// Beast does it for the connection's own type.
  virtual void teardown(boost::beast::role_type role, boost::asio::any_io_executor executor, DoneHandler handler) = 0;
  virtual void teardown(boost::beast::role_type role, boost::system::error_code& ec) = 0;
  /// Closes the TCP socket: pending reads and writes end with an error.
  virtual void close_socket() = 0;
};

[[nodiscard]] std::unique_ptr<Transport> plain_transport(boost::asio::ip::tcp::socket socket);
[[nodiscard]] std::unique_ptr<Transport> tls_transport(boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream);

/// The upgrade on an open connection, on its strand (socket_connection.cpp).
runtime::Async<UpgradeResult> upgrade(Strand strand, std::unique_ptr<Transport> transport,
                                      std::shared_ptr<runtime::Clock> clock, detail::Endpoint endpoint,
                                      HttpRequest request);

// The upgrade's parts that need no Beast (socket_stream.cpp).
ClientError transport_error(std::string detail, const std::string& url, bool timed_out = false);
std::optional<std::string> handshake_key();
std::optional<std::string> upgrade_request_text(const detail::Endpoint& endpoint, const HttpRequest& request,
                                                std::string_view key);

}  // namespace veska::client_core::chat_sync::socket_wire
