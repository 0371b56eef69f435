#include "veska/media/net/tcp_socket.hpp"

#include <algorithm>
#include <utility>

#include "net/system_calls.hpp"
#include "veska/media/socket_address.hpp"

#if !defined(_WIN32)
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#endif

namespace veska::media::net {
namespace {

bool connect_in_progress(int code) noexcept {
#if defined(_WIN32)
  return code == WSAEWOULDBLOCK;
#else
  return code == EINPROGRESS;
#endif
}

// Waits until the connect started on `handle` ends or `limit` passes; the
// connect's own error code, or -1 when it did not end in time.
int await_connect(NativeHandle handle, std::chrono::milliseconds limit) {
#if defined(_WIN32)
  // select, not WSAPoll: a refused connect is reported to select's
  // exception set, where some systems' WSAPoll never reports it.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
  if (::select(0, nullptr, &writable, &failed, &wait) != 1) return -1;
#else
  pollfd waiting{handle, POLLOUT, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return -1;
#endif
  int error = 0;
  Length length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return last_error();
  return error;
}

std::optional<rtc::Address> end_address(NativeHandle handle, bool remote) {
  sockaddr_storage storage{};
  Length length = sizeof storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  const int result = remote ? ::getpeername(handle, address, &length) : ::getsockname(handle, address, &length);
  if (result != 0) return std::nullopt;
  return from_sockaddr(storage);
}

}  // namespace

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, k_closed)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    m_handle = std::exchange(other.m_handle, k_closed);
  }
  return *this;
}

TcpSocket::~TcpSocket() { close(); }

void TcpSocket::close() noexcept {
  if (m_handle == k_closed) return;
  close_native(static_cast<NativeHandle>(m_handle));
  m_handle = k_closed;
}

std::expected<TcpSocket, SocketError> TcpSocket::connect(const rtc::Address& remote, std::chrono::milliseconds limit) {
  if (!start_winsock()) return std::unexpected(socket_error("WSAStartup", last_error()));
  const int family = remote.v6 ? AF_INET6 : AF_INET;
#if defined(_WIN32)
  const NativeHandle native = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (native == INVALID_SOCKET) return std::unexpected(socket_error("socket", last_error()));
#else
  const NativeHandle native = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (native < 0) return std::unexpected(socket_error("socket", last_error()));
#endif
  TcpSocket socket(static_cast<Handle>(native));
  if (!set_non_blocking(native)) return std::unexpected(socket_error("non-blocking mode", last_error()));
  socklen_t length = 0;
  const sockaddr_storage to = to_sockaddr(remote, length);
  if (::connect(native, reinterpret_cast<const sockaddr*>(&to), static_cast<Length>(length)) != 0) {
    if (const int code = last_error(); !connect_in_progress(code)) return std::unexpected(socket_error("connect", code));
    const int code = await_connect(native, std::max(limit, std::chrono::milliseconds(0)));
    if (code < 0) return std::unexpected(SocketError{SocketErrorKind::Other, "connect: no answer in time"});
    if (code != 0) return std::unexpected(socket_error("connect", code));
  }
  const int one = 1;
  if (::setsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    return std::unexpected(socket_error("setsockopt", last_error()));
  }
  return socket;
}

std::optional<rtc::Address> TcpSocket::local_address() const {
  if (m_handle == k_closed) return std::nullopt;
  return end_address(static_cast<NativeHandle>(m_handle), false);
}

std::optional<rtc::Address> TcpSocket::remote_address() const {
  if (m_handle == k_closed) return std::nullopt;
  return end_address(static_cast<NativeHandle>(m_handle), true);
}

std::optional<std::vector<rtc::Address>> resolve_stream_host(const std::string& host, std::uint16_t port) {
  return resolve_host(host, port, SOCK_STREAM);
}

void clear_last_socket_error() noexcept {
#if defined(_WIN32)
  ::WSASetLastError(0);
#else
  errno = 0;
#endif
}

bool last_socket_call_would_block() noexcept { return kind_of(last_error()) == SocketErrorKind::WouldBlock; }

}  // namespace veska::media::net
