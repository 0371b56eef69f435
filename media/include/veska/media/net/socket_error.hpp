#pragma once

// What a failed call of the module's sockets reports.

#include <cstdint>
#include <string>

namespace veska::media::net {

enum class SocketErrorKind : std::uint8_t {
  /// Nothing to read, or no room to send: try again later.
  WouldBlock,
  /// An ICMP answer to an earlier datagram (port unreachable): the next one may be fine.
  Refused,
  /// No route to the destination, or the source address is gone: this datagram is lost.
  Unreachable,
  /// A bind to a port another socket holds.
  AddressInUse,
  Other,
};

struct SocketError {
  SocketErrorKind kind = SocketErrorKind::Other;
  std::string text;
};

}  // namespace veska::media::net
