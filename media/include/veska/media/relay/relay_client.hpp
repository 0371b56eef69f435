#pragma once

/// A connected TURN relay as the relay client of a call's media session.

#include <memory>

#include "veska/media/relay/turn_relay.hpp"
#include "veska/media/voice/voice_session.hpp"

namespace veska::media::relay {

[[nodiscard]] std::unique_ptr<voice::RelayClient> make_relay_client(TurnRelay relay);

}  // namespace veska::media::relay
