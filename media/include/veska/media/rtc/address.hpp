#pragma once

/// A UDP transport address (IPv4 or IPv6 and a port) as the media stack sees
/// it: a plain value, no sockets.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veska::media::rtc {

struct Address {
  /// IPv4 addresses use the first four bytes.
  std::array<std::uint8_t, 16> ip{};
  bool v6 = false;
  std::uint16_t port = 0;

  [[nodiscard]] static Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint16_t port) noexcept {
    Address address;
    address.ip = {a, b, c, d};
    address.port = port;
    return address;
  }
  /// Dotted IPv4 or textual IPv6, or nothing.
  [[nodiscard]] static std::optional<Address> parse(std::string_view ip, std::uint16_t port);

  [[nodiscard]] std::string ip_text() const;
  /// "1.2.3.4:5" or "[::1]:5".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Address&, const Address&) = default;
  friend auto operator<=>(const Address&, const Address&) = default;
};

}  // namespace veska::media::rtc
