#pragma once

/// Host-name lookup through the system resolver, off the runtime's workers.
///
///   auto found = co_await resolve_host(network, "news.example", 443);
///   if (found) for (const IpAddress& address : *found) … address.to_string() …
///
/// `getaddrinfo` blocks, so it runs on the runtime's blocking pool; the
/// caller waits at most the given time on the runtime's clock. A lookup that
/// runs out of time is abandoned: it finishes on its blocking thread and its
/// answer is dropped.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "veska/runtime/awaitable.hpp"

namespace veska::runtime {

class Runtime;

/// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  /// The 4 bytes of an IPv4 address (the rest zero), or the 16 of an IPv6 one.
  std::array<std::uint8_t, 16> bytes{};

  /// The address of a 32-bit number (1.2.3.4 is 0x01020304).
  [[nodiscard]] static IpAddress v4(std::uint32_t address) noexcept;
  /// The address of eight 16-bit groups, the first the most significant.
  [[nodiscard]] static IpAddress v6(const std::array<std::uint16_t, 8>& groups) noexcept;
  /// The IPv4 number (for V4).
  [[nodiscard]] std::uint32_t v4_number() const noexcept;
  /// The eight groups (for V6).
  [[nodiscard]] std::array<std::uint16_t, 8> v6_groups() const noexcept;
  /// Dotted decimal, or the compressed IPv6 text without brackets.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

/// Why a lookup gave no address.
enum class LookupError : std::uint8_t {
  TimedOut,  ///< the time ran out first
  Failed,    ///< the resolver refused the name or failed
  Empty,     ///< the resolver answered without any address
};

/// The time a lookup may take in production.
inline constexpr std::chrono::seconds k_host_lookup_timeout{3};

/// The addresses of `name` for TCP on `port` (IPv4 and IPv6, in the
/// resolver's order, repeats removed), looked up on `rt`'s blocking pool and
/// awaited for at most `timeout` on `rt`'s clock. `rt` must outlive the wait.
Async<std::expected<std::vector<IpAddress>, LookupError>> resolve_host(Runtime& rt, std::string name,
                                                                       std::uint16_t port,
                                                                       Clock::Duration timeout = k_host_lookup_timeout);

}  // namespace veska::runtime
