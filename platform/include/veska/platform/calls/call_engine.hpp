#pragma once

/// The body of a direct call's `veska-voice` worker: it builds the call's
/// media session on the interface that routes to the call server (with the
/// relay's candidates when the call has one), offers or answers, rebuilds
/// the session when the network changes or the connection is lost, and
/// turns every 2 ms (every 10 ms once the media flows): commands, network,
/// audio between the devices and the session, and the published state.

#include <expected>
#include <memory>
#include <string>

#include "veska/media/relay/tls_stream.hpp"
#include "veska/platform/audio/audio_devices.hpp"
#include "veska/platform/calls/interface_choice.hpp"
#include "veska/platform/calls/voice_call.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::platform::calls {

/// What the engine asks of the system; tests give fake parts.
struct CallEngineOptions {
  InterfaceProbe interface;
  audio::AudioDevicesOptions devices;
  media::relay::TlsResolver tls_resolver;
  /// The time of the engine's deadlines (interface checks, renegotiation,
  /// the connection timeout), of the set-up's reflexive probe and relay
  /// confirmation, and of its sessions' stacks; none: the real clock.
  std::shared_ptr<runtime::Clock> clock;
};

[[nodiscard]] std::expected<void, std::string> run_call_engine(CallWorkerInput& input);
[[nodiscard]] std::expected<void, std::string> run_call_engine(CallWorkerInput& input, const CallEngineOptions& options);

}  // namespace veska::platform::calls
