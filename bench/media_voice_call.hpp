#pragma once

// What the call benchmarks share: a second of speech-like sound in 20 ms
// frames, and two voice sessions connected on 127.0.0.1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "veska/media/voice/voice_session.hpp"

namespace veska::bench {

using veska::media::voice::VoiceSession;

inline constexpr std::size_t k_frames = 50;

/// One second of speech-like sound: two tones whose loudness swells and falls.
inline const std::vector<float>& voice_second() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(k_frames * 960);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i) / 48'000;
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      out[i] = static_cast<float>(envelope * (0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                              0.07 * std::sin(2 * std::numbers::pi * 1330 * t)));
    }
    return out;
  }();
  return samples;
}

inline std::span<const float, 960> frame(std::size_t index) {
  return std::span<const float, 960>(voice_second().data() + (index % k_frames) * 960, 960);
}

struct Call {
  VoiceSession caller;
  VoiceSession callee;
};

// Two sessions on 127.0.0.1, connected; nothing when they do not connect in 5 s.
inline std::optional<Call> connect_call() {
  const auto loopback = *veska::media::rtc::Address::parse("127.0.0.1", 0);
  auto caller = VoiceSession::create(loopback);
  auto callee = VoiceSession::create(loopback);
  if (!caller || !callee) return std::nullopt;
  auto offer = caller->create_offer();
  if (!offer) return std::nullopt;
  auto answer = callee->accept_offer(*offer);
  if (!answer || !caller->accept_answer(*answer)) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (!caller->poll_network() || !callee->poll_network()) return std::nullopt;
    if (caller->media_ready() && callee->media_ready()) return Call{std::move(*caller), std::move(*callee)};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

/// One frame through the session's send; false, the run marked failed, when
/// the session refused it.
inline bool send_frame(benchmark::State& state, VoiceSession& session, std::size_t index) {
  auto sent = session.send_voice(frame(index));
  if (!sent) state.SkipWithError(sent.error().c_str());
  return sent.has_value();
}

}  // namespace veska::bench
