#pragma once

// The one way the service client opens a connection to a server: TCP (a
// looked-up name or pinned addresses), then, for https and wss, TLS 1.2 or
// newer with the peer's certificate checked against the trusted roots and
// the host's name (an IP literal is checked as an address; SNI goes out for
// names only). The HTTP transport and the chat socket both open theirs here,
// so there is one TLS path. It also keeps the time limit of the request (or
// handshake) a connection carries.
//
// Internal to client_core: it sees Asio and OpenSSL, which stay out of the
// public headers.
//
//   auto connector = Connector::create({.extra_root_pem = pem}).value();
//   auto endpoint = split_url("wss://host/api/v1/socket", UrlKind::WebSocket).value();
//   auto opened = co_await connector->open(endpoint, executor);   // OpenStream or a detail text

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "connection/ascii.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::detail {

/// Where the connection of an absolute URL goes.
struct Endpoint {
  bool tls = false;
  std::string host;       ///< without brackets
  std::string authority;  ///< host (bracketed for IPv6) and a non-default port, for the Host header
  std::uint16_t port = 0;
  std::string path;  ///< path and query
  bool ip_literal = false;
};

/// The schemes a URL may have: http and https, or ws and wss.
enum class UrlKind : std::uint8_t { Http, WebSocket };

/// The endpoint of an absolute URL of `kind`; nothing when the URL is
/// unusable (another scheme, white space or controls, user information, a
/// bad port).
[[nodiscard]] std::optional<Endpoint> split_url(std::string_view url, UrlKind kind = UrlKind::Http);

/// An open connection: plain TCP, or TLS over it (then `plain` is empty).
struct OpenStream {
  std::optional<boost::asio::ip::tcp::socket> plain;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls;
};

struct ConnectorOptions {
  /// Trusted in addition to the system's roots (PEM; tests use their own CA).
  std::string extra_root_pem = {};
  /// Whether the system's trusted roots are trusted.
  bool system_roots = true;
  /// The hashed folders (OpenSSL's "c_rehash" names, ':' between folders)
  /// the system's roots are looked up in by issuer, and nothing else; empty:
  /// SSL_CERT_DIR, else OpenSSL's default folder (/usr/lib/ssl/certs, i.e.
  /// /etc/ssl/certs), and the file SSL_CERT_FILE names. Not used on Windows.
  std::string system_roots_folder = {};
  /// Host names connected to the given IP addresses, tried in order, instead
  /// of a lookup (name, addresses); the name is never looked up then, and it
  /// is still the one SNI names and the certificate must carry. An address
  /// may carry the port to use instead of the URL's ("127.0.0.1:8443",
  /// "[::1]:8443"), for tests whose server listens on a port of its own.
  std::vector<std::pair<std::string, std::vector<std::string>>> pinned_addresses = {};
};

/// Opens connections; shared by every client that connects the same way.
class Connector {
 public:
  /// Fails when the TLS configuration cannot be built (a bad extra root).
  [[nodiscard]] static std::expected<std::shared_ptr<Connector>, HttpError> create(ConnectorOptions options);

  /// Connects to `endpoint` on `executor`'s context and, for TLS, completes
  /// the verified handshake. A plain socket is left non-blocking, so that a
  /// request can be written at once. The error is a detail text ("connect:
  /// …", "TLS handshake: …"). Takes its arguments by value: it is a coroutine.
  runtime::Async<std::expected<OpenStream, std::string>> open(Endpoint endpoint,
                                                              boost::asio::any_io_executor executor);

  /// Connections opened so far.
  [[nodiscard]] std::size_t opened() const noexcept { return m_opened.load(); }
  /// Certificates the TLS configuration holds parsed now (roots looked up by
  /// issuer come in as a handshake needs them).
  [[nodiscard]] std::size_t held_certificates() const;

 private:
  explicit Connector(ConnectorOptions options) : m_options(std::move(options)) {}

  ConnectorOptions m_options;
  boost::asio::ssl::context m_tls{boost::asio::ssl::context::tls_client};
  std::atomic<std::size_t> m_opened = 0;
};

class DeadlinedConnection;
void on_deadline(const std::weak_ptr<DeadlinedConnection>& weak);

/// A connection whose current request (or handshake) has a time limit on a
/// clock. One clock timer per connection serves all its requests: when it
/// fires before the current deadline it is armed again for it, and when no
/// request is running it lapses, so a kept-alive connection costs no timer
/// work per request. Closing on time-out is posted to the executor of the
/// request's task, where the connection is used.
class DeadlinedConnection {
 public:
  DeadlinedConnection() = default;
  DeadlinedConnection(const DeadlinedConnection&) = delete;
  DeadlinedConnection& operator=(const DeadlinedConnection&) = delete;
  virtual ~DeadlinedConnection() = default;

  /// Closes the connection (on the executor given to begin_deadline).
  virtual void close() noexcept = 0;

  /// True once a time limit has run out on this connection.
  std::atomic<bool> timed_out = false;

 private:
  friend void begin_deadline(const std::shared_ptr<DeadlinedConnection>& conn,
                             const std::shared_ptr<runtime::Clock>& clock, runtime::Clock::SteadyTime at,
                             boost::asio::any_io_executor executor);
  friend bool end_deadline(DeadlinedConnection& conn);
  friend void on_deadline(const std::weak_ptr<DeadlinedConnection>& weak);

  std::mutex m_mutex;
  bool m_active = false;
  bool m_timer_armed = false;
  runtime::Clock::SteadyTime m_deadline{};
  std::shared_ptr<runtime::Clock> m_clock;
  boost::asio::any_io_executor m_executor;
};

/// Starts the time limit of a request on `conn`: closed at `at` unless
/// end_deadline comes first.
void begin_deadline(const std::shared_ptr<DeadlinedConnection>& conn, const std::shared_ptr<runtime::Clock>& clock,
                    runtime::Clock::SteadyTime at, boost::asio::any_io_executor executor);
/// Ends the request's time limit; true when its time ran out.
bool end_deadline(DeadlinedConnection& conn);

}  // namespace veska::client_core::detail
