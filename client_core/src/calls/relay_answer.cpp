/*
 * Describes the JSON form of a relay response and decides whether a relay grant is usable.
 * fetch_relay_grant applies that check before it hands a grant on.
 */
#include "veska/client_core/calls/relay_answer.hpp"

#include <algorithm>

namespace veska::client_core::calls {

namespace json = protocol::json;

const json::RecordDesc& RelayResponse::json_record() {
  static const json::RecordDesc desc("RelayResponse", {json::optional("relay", &RelayResponse::relay)});
  return desc;
}

bool relay_grant_ok(const RelayGrant& grant) {
  const SocketAddress& server = grant.server;
  if (server.port == 0) return false;
  if (server.family == SocketAddress::Family::Ipv4) {
    // An IPv4 address is judged by its first four bytes alone.
    const bool unspecified = std::all_of(server.address.begin(), server.address.begin() + 4,
                                         [](std::uint8_t byte) { return byte == 0; });
    if (unspecified || (server.address[0] >= 224 && server.address[0] <= 239)) return false;
  } else {
    const bool unspecified = std::all_of(server.address.begin(), server.address.end(),
                                         [](std::uint8_t byte) { return byte == 0; });
    if (unspecified || server.address[0] == 0xFF) return false;
  }
  const std::size_t user = grant.username.expose().size();
  const std::size_t password = grant.password.expose().size();
  return user >= 1 && user <= 256 && password >= 1 && password <= 128;
}

}  // namespace veska::client_core::calls
