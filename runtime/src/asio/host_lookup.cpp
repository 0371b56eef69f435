/*
 * Resolves host names to IP addresses without blocking the awaiting coroutine, and converts
 * addresses between numbers, bytes and text. resolve_host hands lookup_now to the runtime's
 * blocking pool and awaits the job under a timeout. lookup_now turns the system resolver's list
 * into IpAddress values without duplicates. Address bytes are kept in network order, so they can
 * be copied straight from socket structures.
 */
#include "veska/runtime/host_lookup.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "veska/runtime/runtime.hpp"

namespace veska::runtime {

IpAddress IpAddress::v4(std::uint32_t address) noexcept {
  IpAddress out;
  out.family = Family::V4;
  // Highest byte first, whatever the host's byte order: 0x7F000001 is shifted by 24, 16, 8 and 0
  // and gives 127, 0, 0, 1.
  for (int i = 0; i < 4; ++i) out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  return out;
}

IpAddress IpAddress::v6(const std::array<std::uint16_t, 8>& groups) noexcept {
  IpAddress out;
  out.family = Family::V6;
  for (std::size_t i = 0; i < 8; ++i) {
    out.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

std::uint32_t IpAddress::v4_number() const noexcept {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::array<std::uint16_t, 8> IpAddress::v6_groups() const noexcept {
  std::array<std::uint16_t, 8> out{};
  // Inverse of v6: bytes 0x20 and 0x01 become group 0x2001.
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return out;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  const int af = family == Family::V4 ? AF_INET : AF_INET6;
  // A failed conversion yields an empty string.
  if (inet_ntop(af, bytes.data(), text, sizeof text) == nullptr) return {};
  return text;
}

namespace {

using Lookup = std::expected<std::vector<IpAddress>, LookupError>;

// The blocking call itself; runs on a blocking thread.
Lookup lookup_now(const std::string& name, std::uint16_t port) {
#if defined(_WIN32)
  // Windows' resolver answers only in a process that started Winsock; the
  // sockets of the runtime start it too, but a lookup may come first.
  static const bool winsock = [] {
    // Runs once per process and its result is kept, so after a failed start every later lookup
    // fails too.
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!winsock) return std::unexpected(LookupError::Failed);
#endif
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return std::unexpected(LookupError::Failed);
  }
  // Frees the resolver's list on every way out, also when growing the vector throws.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in v4{};
      std::memcpy(&v4, entry->ai_addr, sizeof v4);
      address.family = IpAddress::Family::V4;
      std::memcpy(address.bytes.data(), &v4.sin_addr, 4);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, entry->ai_addr, sizeof v6);
      address.family = IpAddress::Family::V6;
      std::memcpy(address.bytes.data(), &v6.sin6_addr, 16);
    } else {
      continue;
    }
    // Keeps the first occurrence, so the resolver's order of preference survives.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  if (out.empty()) return std::unexpected(LookupError::Empty);
  return out;
}

}  // namespace

Async<std::expected<std::vector<IpAddress>, LookupError>> resolve_host(Runtime& rt, std::string name,
                                                                       std::uint16_t port, Clock::Duration timeout) {
  // g++12: the blocking job and the wait are named locals, built before the co_await.
  auto job = rt.spawn_blocking([name = std::move(name), port] { return lookup_now(name, port); });
  auto waiting = wait(job);
  // The timeout also covers time spent queued for a blocking thread. After it expires, a running
  // lookup still occupies its thread.
  auto answer = co_await with_timeout(std::move(waiting), rt.clock(), timeout);
  // Dropping the job's handle leaves a lookup that is still running to finish on its own.
  if (!answer) co_return std::unexpected(LookupError::TimedOut);
  // Three layers: answer is empty on timeout, *answer holds no value when the job itself failed,
  // and **answer is lookup_now's own result, whose Failed or Empty passes through unchanged.
  if (!*answer) co_return std::unexpected(LookupError::Failed);
  co_return std::move(**answer);
}

}  // namespace veska::runtime
