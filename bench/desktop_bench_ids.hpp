#pragma once

// The numbered ids of the desktop benchmarks' accounts, messages and files.

#include <cstdint>

#include "veska/protocol/uuid.hpp"

namespace veska::desktop_bench {

/// A version-4 id whose last eight bytes are `n`.
inline protocol::Uuid numbered(std::uint64_t n) {
  protocol::Uuid::Bytes bytes{};
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return protocol::Uuid(bytes);
}

}  // namespace veska::desktop_bench
