#pragma once

// What the call engine's tests share: an engine on a given audio host, and a
// call's next event within a time limit.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "veska/platform/calls/call_engine.hpp"

namespace veska::platform::calls::test {

/// The direct-call engine with its devices on `host`.
inline CallEngine engine_on(std::shared_ptr<voice::AudioHost> host) {
  return [host = std::move(host)](CallWorkerInput& input) {
    CallEngineOptions options;
    options.devices.host = host;
    return run_call_engine(input, options);
  };
}

/// The next event of `call` within `limit`, or nothing.
inline std::optional<CallEvent> next_event(VoiceCall& call,
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto event = call.events()->try_take()) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace veska::platform::calls::test
