#pragma once

/// The answer to a relay request and the check a granted relay must pass.

#include <optional>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::calls {

/// The refusal of a relay grant that cannot be used.
inline constexpr const char* k_bad_turn_grant = "Некорректный адрес или параметры TURN";

/// The answer of a relay request: a grant, or none when the service offers
/// no relay (the key absent or null).
struct RelayResponse {
  std::optional<RelayGrant> relay;

  static const protocol::json::RecordDesc& json_record();
};

/// The server is a usable unicast address with a port (not the unspecified
/// or a multicast address, not port 0), the user name has 1 to 256 bytes and
/// the password 1 to 128 bytes.
bool relay_grant_ok(const RelayGrant& grant);

}  // namespace veska::client_core::calls
