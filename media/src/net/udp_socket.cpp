#include "veska/media/net/udp_socket.hpp"

#include <algorithm>
#include <utility>

#include "veska/media/socket_address.hpp"

#if defined(_WIN32)
#include <mswsock.h>

#include <mutex>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace veska::media::net {
namespace {

#if defined(_WIN32)

using NativeHandle = SOCKET;
using Length = int;

// Winsock serves a process only between WSAStartup and WSACleanup; it is
// started once, on the first socket, and left running to the process's end.
bool start_winsock() noexcept {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

int last_error() noexcept { return WSAGetLastError(); }

SocketError socket_error(const char* call, int code) {
  SocketErrorKind kind = SocketErrorKind::Other;
  switch (code) {
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
      kind = SocketErrorKind::WouldBlock;
      break;
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      kind = SocketErrorKind::Refused;
      break;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEADDRNOTAVAIL:
      kind = SocketErrorKind::Unreachable;
      break;
    default:
      break;
  }
  return {kind, std::string(call) + ": Winsock error " + std::to_string(code)};
}

#else

using NativeHandle = int;
using Length = socklen_t;

bool start_winsock() noexcept { return true; }

int last_error() noexcept { return errno; }

SocketError socket_error(const char* call, int code) {
  SocketErrorKind kind = SocketErrorKind::Other;
  if (code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS) {
    kind = SocketErrorKind::WouldBlock;
  } else if (code == ECONNREFUSED || code == ECONNRESET) {
    kind = SocketErrorKind::Refused;
  } else if (code == EHOSTUNREACH || code == ENETUNREACH || code == EADDRNOTAVAIL) {
    kind = SocketErrorKind::Unreachable;
  }
  return {kind, std::string(call) + ": " + std::strerror(code)};
}

#endif

}  // namespace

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
#if defined(_WIN32)
  (void)::closesocket(static_cast<NativeHandle>(m_handle));
#else
  (void)::close(m_handle);
#endif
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
    return std::unexpected(socket_error("bind", last_error()));
  }
#if defined(_WIN32)
  u_long non_blocking = 1;
  if (::ioctlsocket(static_cast<NativeHandle>(socket.m_handle), FIONBIO, &non_blocking) != 0) {
    return std::unexpected(socket_error("ioctlsocket", last_error()));
  }
  // Winsock fails the next read of an unconnected socket when an earlier
  // datagram drew an ICMP port unreachable; a POSIX socket reads on. The
  // call's candidate checks send to ports that may be closed, so the reads
  // go on here too; a system without the switch keeps its reads as they are.
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  (void)::WSAIoctl(static_cast<NativeHandle>(socket.m_handle), SIO_UDP_CONNRESET, &report_resets,
                   sizeof report_resets, nullptr, 0, &returned, nullptr, nullptr);
#else
  const int flags = ::fcntl(socket.m_handle, F_GETFL);
  if (flags < 0 || ::fcntl(socket.m_handle, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(socket_error("fcntl", last_error()));
  }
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

}  // namespace veska::media::net
