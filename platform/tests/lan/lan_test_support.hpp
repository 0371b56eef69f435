#pragma once

// What the LAN room tests share: time limits scaled down, rooms whose audio
// goes to fake devices, and waits on a room's events that end with a limit.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "veska/platform/calls/call_engine.hpp"
#include "veska/platform/lan/room.hpp"
#include "veska/platform/testing/fake_audio_host.hpp"

namespace veska::platform::lan::test_support {

// Scaled down so that the silence and deadline cases take a second, not six.
inline LanTimings quick_timings() {
  using namespace std::chrono_literals;
  LanTimings timings;
  timings.socket_timeout = 1500ms;
  timings.silence = 600ms;
  timings.keep_alive_period = 100ms;
  return timings;
}

// A room whose host and joining side play and record on fake devices.
inline LanRoomOptions fake_audio_options(LanTimings timings = quick_timings()) {
  LanRoomOptions options;
  options.timings = timings;
  options.devices.host = std::make_shared<testing::FakeAudioHost>();
  options.join_engine = [host = std::make_shared<testing::FakeAudioHost>()](calls::CallWorkerInput& input) {
    calls::CallEngineOptions engine;
    engine.devices.host = host;
    return calls::run_call_engine(input, engine);
  };
  return options;
}

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Takes events until one of `kind` comes (the others are skipped).
inline std::optional<LanEvent> next_event_of(LanRoomHandle& room, LanEvent::Kind kind,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<LanEvent> found;
  (void)wait_until(
      [&] {
        while (auto event = room.take_next_event()) {
          if (event->kind == kind) {
            found = std::move(event);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// The final event of a room (Failed or Ended), once it comes.
inline std::optional<LanEvent> final_event_of(LanRoomHandle& room,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<LanEvent> found;
  (void)wait_until(
      [&] {
        while (auto event = room.take_next_event()) {
          if (event->kind == LanEvent::Kind::Failed || event->kind == LanEvent::Kind::Ended) found = std::move(event);
        }
        return found.has_value();
      },
      limit);
  return found;
}

}  // namespace veska::platform::lan::test_support
