#pragma once

// The TCP connection under a relay's TLS stream, over the system's socket
// calls (the POSIX ones, or Winsock's on Windows), beside the call's UDP
// socket: the connect with its time limit, the ends' addresses, and the
// resolver. Reading and writing are the TLS library's, on the handle.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/media/net/socket_error.hpp"
#include "veska/media/net/udp_socket.hpp"
#include "veska/media/rtc/address.hpp"

namespace veska::media::net {

class TcpSocket {
 public:
  using Handle = UdpSocket::Handle;
  static constexpr Handle k_closed = UdpSocket::k_closed;

  TcpSocket() = default;
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket();

  /// A connection to `remote` made within `limit`: non-blocking, sending
  /// without delay (no Nagle), not inherited by child processes.
  [[nodiscard]] static std::expected<TcpSocket, SocketError> connect(const rtc::Address& remote,
                                                                     std::chrono::milliseconds limit);

  [[nodiscard]] std::optional<rtc::Address> local_address() const;
  [[nodiscard]] std::optional<rtc::Address> remote_address() const;
  /// The system's handle, still owned by this socket.
  [[nodiscard]] Handle native_handle() const noexcept { return m_handle; }

  /// Blocking or non-blocking calls from now on.
  [[nodiscard]] std::expected<void, SocketError> set_blocking(bool blocking);
  [[nodiscard]] std::expected<void, SocketError> set_no_delay();
  /// How long one blocking receive or send waits before it fails as `WouldBlock`.
  [[nodiscard]] std::expected<void, SocketError> set_receive_timeout(std::chrono::milliseconds limit);
  [[nodiscard]] std::expected<void, SocketError> set_send_timeout(std::chrono::milliseconds limit);
  /// Waits at most `limit` for bytes (or the peer's close) to read; false
  /// when none came in time.
  [[nodiscard]] std::expected<bool, SocketError> wait_readable(std::chrono::milliseconds limit) const;
  /// Waits at most `limit` for room to send; false when none came in time.
  [[nodiscard]] std::expected<bool, SocketError> wait_writable(std::chrono::milliseconds limit) const;

 private:
  friend class TcpListener;
  explicit TcpSocket(Handle handle) noexcept : m_handle(handle) {}
  void close() noexcept;

  Handle m_handle = k_closed;
};

/// A listening TCP socket on one local address.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept = default;
  TcpListener& operator=(TcpListener&& other) noexcept = default;

  /// Bound to `local` (port 0: one the system picks) and listening; an IPv6
  /// listener takes IPv6 only. Not inherited by child processes.
  [[nodiscard]] static std::expected<TcpListener, SocketError> listen(const rtc::Address& local);
  [[nodiscard]] std::expected<void, SocketError> set_non_blocking();
  /// The bound address with the port the system picked.
  [[nodiscard]] std::optional<rtc::Address> local_address() const { return m_socket.local_address(); }
  /// The next waiting connection. `WouldBlock` also stands for an
  /// interrupted call, a timed-out one and a connection the peer dropped
  /// before it was taken: none of them is the listener's failure.
  [[nodiscard]] std::expected<TcpSocket, SocketError> accept();

 private:
  explicit TcpListener(TcpSocket socket) noexcept : m_socket(std::move(socket)) {}
  TcpSocket m_socket;
};

/// The system resolver's addresses for a host's TCP service, in its order
/// (at most 256); nothing when it failed.
[[nodiscard]] std::optional<std::vector<rtc::Address>> resolve_stream_host(const std::string& host, std::uint16_t port);

/// For a library that calls the system on a socket's handle itself (TLS):
/// forgets this thread's last socket error, and tells whether the last
/// failed call would have blocked.
void clear_last_socket_error() noexcept;
[[nodiscard]] bool last_socket_call_would_block() noexcept;

}  // namespace veska::media::net
