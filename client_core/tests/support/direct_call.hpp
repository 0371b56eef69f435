#pragma once

// The call, peer and paths shared by the direct-call round and worker tests.

#include <string>

#include "veska/client_core/testing/fake_voice_call.hpp"
#include "support/loopback_fixture.hpp"
#include "veska/client_core/calls/online_calls.hpp"

namespace veska::client_core::test::direct_call {

inline const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000cc").value();
inline const protocol::Uuid k_peer = protocol::Uuid::parse("00000000-0000-4000-8000-000000000002").value();
inline const std::string C = k_call.to_string();
inline const std::string k_sync = "/api/v1/calls/sync";
inline const std::string k_call_path = "/api/v1/calls/" + C;

}  // namespace veska::client_core::test::direct_call
