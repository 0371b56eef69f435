#pragma once

// Which addresses a relay, a permission or a reflexive answer may use.

#include "veska/media/rtc/address.hpp"

namespace veska::media::relay {

/// Not 0.0.0.0, 255.255.255.255, 224.0.0.0/4, :: or ff00::/8.
[[nodiscard]] inline bool is_usable(const rtc::Address& address) noexcept {
  if (address.v6) {
    bool zero = true;
    for (const auto byte : address.ip) zero = zero && byte == 0;
    return !zero && address.ip[0] != 0xFF;
  }
  const auto& b = address.ip;
  const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  const bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
  return !any && !broadcast && (b[0] & 0xF0) != 0xE0;
}

/// 127.0.0.0/8 or ::1.
[[nodiscard]] inline bool is_loopback(const rtc::Address& address) noexcept {
  if (!address.v6) return address.ip[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (address.ip[i] != 0) return false;
  }
  return address.ip[15] == 1;
}

}  // namespace veska::media::relay
