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

/// A new TCP socket of the address's family, which no child process inherits.
std::expected<NativeHandle, SocketError> open_stream_socket(bool v6) {
  if (!start_winsock()) return std::unexpected(socket_error("WSAStartup", last_error()));
  const int family = v6 ? AF_INET6 : AF_INET;
#if defined(_WIN32)
  const NativeHandle native = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (native == INVALID_SOCKET) return std::unexpected(socket_error("socket", last_error()));
#else
  const NativeHandle native = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (native < 0) return std::unexpected(socket_error("socket", last_error()));
#endif
  return native;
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
  const auto opened = open_stream_socket(remote.v6);
  if (!opened) return std::unexpected(opened.error());
  const NativeHandle native = *opened;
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

namespace {

std::expected<void, SocketError> set_option(NativeHandle handle, int level, int name, const void* value, Length size) {
  if (::setsockopt(handle, level, name, static_cast<const char*>(value), size) != 0) {
    return std::unexpected(socket_error("setsockopt", last_error()));
  }
  return {};
}

std::expected<void, SocketError> set_timeout(NativeHandle handle, int name, std::chrono::milliseconds limit) {
  const auto ms = std::max<std::int64_t>(limit.count(), 1);
#if defined(_WIN32)
  const DWORD value = static_cast<DWORD>(ms);
#else
  const timeval value{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
#endif
  return set_option(handle, SOL_SOCKET, name, &value, sizeof value);
}

bool accept_transient(int code) noexcept {
#if defined(_WIN32)
  return code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAETIMEDOUT || code == WSAECONNRESET;
#else
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ETIMEDOUT || code == ECONNABORTED;
#endif
}

}  // namespace

std::expected<void, SocketError> TcpSocket::set_blocking(bool blocking) {
  if (!set_blocking_mode(static_cast<NativeHandle>(m_handle), blocking)) {
    return std::unexpected(socket_error("blocking mode", last_error()));
  }
  return {};
}

std::expected<void, SocketError> TcpSocket::set_no_delay() {
  const int one = 1;
  return set_option(static_cast<NativeHandle>(m_handle), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::expected<void, SocketError> TcpSocket::set_receive_timeout(std::chrono::milliseconds limit) {
  return set_timeout(static_cast<NativeHandle>(m_handle), SO_RCVTIMEO, limit);
}

std::expected<void, SocketError> TcpSocket::set_send_timeout(std::chrono::milliseconds limit) {
  return set_timeout(static_cast<NativeHandle>(m_handle), SO_SNDTIMEO, limit);
}

namespace {

// Whether the socket became ready for `events` within `limit`; an
// interrupted wait counts as one that timed out.
std::expected<bool, SocketError> wait_for(NativeHandle handle, short events, std::chrono::milliseconds limit) {
  const auto ms = static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, 60000));
#if defined(_WIN32)
  WSAPOLLFD waiting{handle, events, 0};
  const int result = ::WSAPoll(&waiting, 1, ms);
#else
  pollfd waiting{handle, events, 0};
  int result = ::poll(&waiting, 1, ms);
  if (result < 0 && errno == EINTR) result = 0;
#endif
  if (result < 0) return std::unexpected(socket_error("poll", last_error()));
  return result > 0;
}

}  // namespace

std::expected<bool, SocketError> TcpSocket::wait_readable(std::chrono::milliseconds limit) const {
#if defined(_WIN32)
  return wait_for(static_cast<NativeHandle>(m_handle), POLLRDNORM, limit);
#else
  return wait_for(static_cast<NativeHandle>(m_handle), POLLIN, limit);
#endif
}

std::expected<bool, SocketError> TcpSocket::wait_writable(std::chrono::milliseconds limit) const {
#if defined(_WIN32)
  return wait_for(static_cast<NativeHandle>(m_handle), POLLWRNORM, limit);
#else
  return wait_for(static_cast<NativeHandle>(m_handle), POLLOUT, limit);
#endif
}

std::expected<TcpListener, SocketError> TcpListener::listen(const rtc::Address& local) {
  const auto opened = open_stream_socket(local.v6);
  if (!opened) return std::unexpected(opened.error());
  const NativeHandle native = *opened;
  TcpSocket socket(static_cast<TcpSocket::Handle>(native));
  if (local.v6) {
    const int one = 1;
    if (auto set = set_option(native, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one); !set) return std::unexpected(set.error());
  }
  socklen_t length = 0;
  const sockaddr_storage at = to_sockaddr(local, length);
  if (::bind(native, reinterpret_cast<const sockaddr*>(&at), static_cast<Length>(length)) != 0) {
    return std::unexpected(socket_error("bind", last_error()));
  }
  if (::listen(native, 16) != 0) return std::unexpected(socket_error("listen", last_error()));
  return TcpListener(std::move(socket));
}

std::expected<void, SocketError> TcpListener::set_non_blocking() {
  if (!set_blocking_mode(static_cast<NativeHandle>(m_socket.native_handle()), false)) {
    return std::unexpected(socket_error("non-blocking mode", last_error()));
  }
  return {};
}

std::expected<TcpSocket, SocketError> TcpListener::accept() {
  const auto listening = static_cast<NativeHandle>(m_socket.native_handle());
#if defined(_WIN32)
  const NativeHandle native = ::accept(listening, nullptr, nullptr);
  if (native == INVALID_SOCKET) {
#else
  const NativeHandle native = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (native < 0) {
#endif
    const int code = last_error();
    if (accept_transient(code)) return std::unexpected(SocketError{SocketErrorKind::WouldBlock, "accept: nothing waits"});
    return std::unexpected(socket_error("accept", code));
  }
  return TcpSocket(static_cast<TcpSocket::Handle>(native));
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
