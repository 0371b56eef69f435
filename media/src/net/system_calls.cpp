/*
 * Wraps the socket calls that differ between Winsock and POSIX, so that the sockets above can
 * share one flow. A failed call leaves its code with the system; last_error fetches it, and
 * socket_error turns it into a kind to branch on plus a text to show. The code has to be fetched
 * before another system call can overwrite it. Host lookup starts Winsock itself, so it also works
 * before any socket exists.
 */
#include "net/system_calls.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "veska/media/socket_address.hpp"

#if defined(_WIN32)
#include <mutex>
#else
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace veska::media::net {

#if defined(_WIN32)

bool start_winsock() noexcept {
  static std::once_flag once;
  // Keeps the outcome of the single attempt: after a failed start every later call answers false
  // without trying again.
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

int last_error() noexcept { return WSAGetLastError(); }

SocketErrorKind kind_of(int code) noexcept {
  switch (code) {
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
      return SocketErrorKind::WouldBlock;
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return SocketErrorKind::Refused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEADDRNOTAVAIL:
      return SocketErrorKind::Unreachable;
    default:
      return SocketErrorKind::Other;
  }
}

SocketError socket_error(const char* call, int code) {
  return {kind_of(code), std::string(call) + ": Winsock error " + std::to_string(code)};
}

#else

bool start_winsock() noexcept { return true; }

int last_error() noexcept { return errno; }

SocketErrorKind kind_of(int code) noexcept {
  // An if chain rather than a switch, because EAGAIN and EWOULDBLOCK may be the same number, which
  // would make duplicate case labels.
  if (code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS) return SocketErrorKind::WouldBlock;
  if (code == ECONNREFUSED || code == ECONNRESET) return SocketErrorKind::Refused;
  if (code == EHOSTUNREACH || code == ENETUNREACH || code == EADDRNOTAVAIL) return SocketErrorKind::Unreachable;
  return SocketErrorKind::Other;
}

SocketError socket_error(const char* call, int code) { return {kind_of(code), std::string(call) + ": " + std::strerror(code)}; }

#endif

bool set_non_blocking(NativeHandle handle) noexcept {
#if defined(_WIN32)
  u_long non_blocking = 1;
  return ::ioctlsocket(handle, FIONBIO, &non_blocking) == 0;
#else
  const int flags = ::fcntl(handle, F_GETFL);
  // F_GETFL answers -1 on failure, so the flags are checked before use; OR-ing keeps the other
  // status flags as they were.
  return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

bool set_blocking_mode(NativeHandle handle, bool blocking) noexcept {
#if defined(_WIN32)
  // FIONBIO takes the opposite sense: nonzero means non-blocking.
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(handle, FIONBIO, &non_blocking) == 0;
#else
  const int flags = ::fcntl(handle, F_GETFL);
  return flags >= 0 && ::fcntl(handle, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

void close_native(NativeHandle handle) noexcept {
#if defined(_WIN32)
  (void)::closesocket(handle);
#else
  (void)::close(handle);
#endif
}

std::optional<std::vector<rtc::Address>> resolve_host(const std::string& host, std::uint16_t port, int socket_type) {
  constexpr std::size_t k_max_resolved = 256;
  if (!start_winsock()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socket_type;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<rtc::Address> addresses;
  for (const addrinfo* at = found; at != nullptr && addresses.size() < k_max_resolved; at = at->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof storage));
    // Entries that do not convert are skipped and do not count toward the 256, so a successful
    // lookup can still give an empty list.
    if (auto address = from_sockaddr(storage)) addresses.push_back(*address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace veska::media::net
