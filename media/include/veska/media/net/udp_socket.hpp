#pragma once

// The one UDP socket of a call session, and the resolver of a UDP service,
// over the system's socket calls: the POSIX ones, or Winsock's on Windows.
// Nothing else in the module names the calls, their handle type or their
// error codes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veska/media/net/socket_error.hpp"
#include "veska/media/rtc/address.hpp"

namespace veska::media::net {

struct Received {
  std::size_t size = 0;
  /// Nothing for a sender of another family than IPv4 and IPv6.
  std::optional<rtc::Address> source;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  /// A non-blocking socket bound to the address (port 0: one the system
  /// picks), not inherited by child processes.
  [[nodiscard]] static std::expected<UdpSocket, SocketError> bind(const rtc::Address& address);

  /// The address the socket is bound to, with its port; nothing once closed.
  [[nodiscard]] std::optional<rtc::Address> local_address() const;
  /// Asks for receive and send buffers of this size; a system that gives less
  /// is not an error.
  void request_buffers(int bytes) noexcept;
  void request_receive_buffer(int bytes) noexcept;

  /// The bytes sent (all of them: a datagram is never cut).
  [[nodiscard]] std::expected<std::size_t, SocketError> send_to(const rtc::Address& destination,
                                                                std::span<const std::uint8_t> datagram);
  /// Talks to `remote` only from then on: the system drops datagrams of
  /// other senders, and an ICMP answer to one sent fails a later read as
  /// `Refused`.
  [[nodiscard]] std::expected<void, SocketError> connect(const rtc::Address& remote);
  /// One datagram to the connected remote.
  [[nodiscard]] std::expected<std::size_t, SocketError> send(std::span<const std::uint8_t> datagram);
  /// One datagram into the buffer; one longer than the buffer is cut to it.
  [[nodiscard]] std::expected<Received, SocketError> receive_from(std::span<std::uint8_t> buffer);

 #if defined(_WIN32)
  using Handle = std::uintptr_t;  // SOCKET
  static constexpr Handle k_closed = ~Handle{0};  // INVALID_SOCKET
#else
  using Handle = int;
  static constexpr Handle k_closed = -1;
#endif
  /// The system's handle, still owned by this socket.
  [[nodiscard]] Handle native_handle() const noexcept { return m_handle; }

 private:
  explicit UdpSocket(Handle handle) noexcept : m_handle(handle) {}
  void close() noexcept;

  Handle m_handle = k_closed;
};

/// The system resolver's addresses for a host's UDP service, in its order
/// (at most 256); nothing when it failed.
[[nodiscard]] std::optional<std::vector<rtc::Address>> resolve_datagram_host(const std::string& host, std::uint16_t port);

}  // namespace veska::media::net
