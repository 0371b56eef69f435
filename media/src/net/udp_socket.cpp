#include "veska/media/net/udp_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/system_calls.hpp"
#include "veska/media/socket_address.hpp"

#if defined(_WIN32)
#include <mswsock.h>
#endif

namespace veska::media::net {

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, k_closed)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    m_handle = std::exchange(other.m_handle, k_closed);
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() noexcept {
  if (m_handle == k_closed) return;
  close_native(static_cast<NativeHandle>(m_handle));
  m_handle = k_closed;
}

std::expected<UdpSocket, SocketError> UdpSocket::bind(const rtc::Address& address) {
  if (!start_winsock()) return std::unexpected(socket_error("WSAStartup", last_error()));
  const int family = address.v6 ? AF_INET6 : AF_INET;
#if defined(_WIN32)
  // Not inherited: a program the client starts must not hold the call's port.
  const NativeHandle native = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (native == INVALID_SOCKET) return std::unexpected(socket_error("socket", last_error()));
  UdpSocket socket(static_cast<Handle>(native));
#else
  const NativeHandle native = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (native < 0) return std::unexpected(socket_error("socket", last_error()));
  UdpSocket socket(native);
#endif
  socklen_t length = 0;
  const sockaddr_storage bound = to_sockaddr(address, length);
  if (::bind(static_cast<NativeHandle>(socket.m_handle), reinterpret_cast<const sockaddr*>(&bound),
             static_cast<Length>(length)) != 0) {
    const int code = last_error();
    SocketError error = socket_error("bind", code);
#if defined(_WIN32)
    if (code == WSAEADDRINUSE) error.kind = SocketErrorKind::AddressInUse;
#else
    if (code == EADDRINUSE) error.kind = SocketErrorKind::AddressInUse;
#endif
    return std::unexpected(std::move(error));
  }
  if (!set_non_blocking(static_cast<NativeHandle>(socket.m_handle))) {
    return std::unexpected(socket_error("non-blocking mode", last_error()));
  }
#if defined(_WIN32)
  // Winsock fails the next read of an unconnected socket when an earlier
  // datagram drew an ICMP port unreachable; a POSIX socket reads on. The
  // call's candidate checks send to ports that may be closed, so the reads
  // go on here too; a system without the switch keeps its reads as they are.
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  (void)::WSAIoctl(static_cast<NativeHandle>(socket.m_handle), SIO_UDP_CONNRESET, &report_resets,
                   sizeof report_resets, nullptr, 0, &returned, nullptr, nullptr);
#endif
  return socket;
}

std::optional<rtc::Address> UdpSocket::local_address() const {
  if (m_handle == k_closed) return std::nullopt;
  sockaddr_storage bound{};
  Length length = sizeof bound;
  if (::getsockname(static_cast<NativeHandle>(m_handle), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::nullopt;
  }
  return from_sockaddr(bound);
}

void UdpSocket::request_receive_buffer(int bytes) noexcept {
  const auto* value = reinterpret_cast<const char*>(&bytes);
  (void)::setsockopt(static_cast<NativeHandle>(m_handle), SOL_SOCKET, SO_RCVBUF, value, sizeof bytes);
}

void UdpSocket::request_buffers(int bytes) noexcept {
  const auto* value = reinterpret_cast<const char*>(&bytes);
  (void)::setsockopt(static_cast<NativeHandle>(m_handle), SOL_SOCKET, SO_RCVBUF, value, sizeof bytes);
  (void)::setsockopt(static_cast<NativeHandle>(m_handle), SOL_SOCKET, SO_SNDBUF, value, sizeof bytes);
}

std::expected<std::size_t, SocketError> UdpSocket::send_to(const rtc::Address& destination,
                                                           std::span<const std::uint8_t> datagram) {
  // No datagram this large exists; the bound keeps the length in Winsock's int.
  if (datagram.size() > 65'535) return std::unexpected(SocketError{SocketErrorKind::Other, "sendto: too long"});
  socklen_t length = 0;
  const sockaddr_storage to = to_sockaddr(destination, length);
  const auto sent = ::sendto(static_cast<NativeHandle>(m_handle), reinterpret_cast<const char*>(datagram.data()),
                             static_cast<Length>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                             static_cast<Length>(length));
  if (sent < 0) return std::unexpected(socket_error("sendto", last_error()));
  return static_cast<std::size_t>(sent);
}

std::expected<void, SocketError> UdpSocket::connect(const rtc::Address& remote) {
  socklen_t length = 0;
  const sockaddr_storage to = to_sockaddr(remote, length);
  if (::connect(static_cast<NativeHandle>(m_handle), reinterpret_cast<const sockaddr*>(&to),
                static_cast<Length>(length)) != 0) {
    return std::unexpected(socket_error("connect", last_error()));
  }
#if defined(_WIN32)
  // A connected socket's ICMP answers come from its one remote: they are
  // reported again, as POSIX does for a connected socket.
  BOOL report_resets = TRUE;
  DWORD returned = 0;
  (void)::WSAIoctl(static_cast<NativeHandle>(m_handle), SIO_UDP_CONNRESET, &report_resets, sizeof report_resets,
                   nullptr, 0, &returned, nullptr, nullptr);
#endif
  return {};
}

std::expected<std::size_t, SocketError> UdpSocket::send(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > 65'535) return std::unexpected(SocketError{SocketErrorKind::Other, "send: too long"});
#if defined(_WIN32)
  const int flags = 0;
#else
  const int flags = MSG_NOSIGNAL;
#endif
  const auto sent = ::send(static_cast<NativeHandle>(m_handle), reinterpret_cast<const char*>(datagram.data()),
                           static_cast<Length>(datagram.size()), flags);
  if (sent < 0) return std::unexpected(socket_error("send", last_error()));
  return static_cast<std::size_t>(sent);
}

std::expected<Received, SocketError> UdpSocket::receive_from(std::span<std::uint8_t> buffer) {
  sockaddr_storage source{};
  Length length = sizeof source;
  const auto capacity = static_cast<Length>(std::min<std::size_t>(buffer.size(), 65'535));
  const auto size = ::recvfrom(static_cast<NativeHandle>(m_handle), reinterpret_cast<char*>(buffer.data()), capacity,
                               0, reinterpret_cast<sockaddr*>(&source), &length);
  if (size < 0) {
#if defined(_WIN32)
    // Winsock reports a datagram longer than the buffer as an error, after
    // filling the buffer: it counts as the cut datagram POSIX gives.
    if (last_error() == WSAEMSGSIZE) return Received{static_cast<std::size_t>(capacity), from_sockaddr(source)};
#endif
    return std::unexpected(socket_error("recvfrom", last_error()));
  }
  return Received{static_cast<std::size_t>(size), from_sockaddr(source)};
}

std::optional<std::vector<rtc::Address>> resolve_datagram_host(const std::string& host, std::uint16_t port) {
  return resolve_host(host, port, SOCK_DGRAM);
}

}  // namespace veska::media::net
