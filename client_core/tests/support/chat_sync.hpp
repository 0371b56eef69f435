#pragma once

// Shared pieces of the chat-sync tests: answers that pass the snapshot
// check, and waits on the fixture's clock and channels that never sleep.

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/chat_sync/channels.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::client_core::test {

// The chat-sync tests read its records unqualified.
using chat_sync::ChatVersion;
using chat_sync::SocketUpdate;
using chat_sync::SyncInterest;
using chat_sync::UiUpdate;
using chat_sync::UiVersion;

inline const std::string k_digest_a(64, 'a');
inline const std::string k_digest_b(64, 'b');

/// A version that passes the check, with `changes` as its marker.
inline std::string ui_version_json(int changes) {
  return R"({"changes":)" + std::to_string(changes) + R"(,"drafts":0,"reactions":0,"reading":0,"scheduled":0,)"
         R"("room_pin":null,"calls":")" + k_digest_a + R"(","voice_blocked":null,"activity":")" + k_digest_a +
         R"(","profiles":")" + k_digest_a + R"(","avatars":")" + k_digest_a + R"("})";
}

/// An answer to an empty interest (an empty activity list fits it).
inline std::string ui_update_json(int changes) {
  return R"({"version":)" + ui_version_json(changes) + R"(,"activity":[]})";
}

inline std::string chat_version_json(const std::string& direct, const std::string& guilds) {
  return R"({"direct":")" + direct + R"(","guilds":")" + guilds + R"("})";
}

/// How long, in real time, a wait of these tests gives the task under test.
inline constexpr std::chrono::seconds k_real_wait_limit{10};

/// Thrown when a wait gave up: GoogleTest reports the text as the test's
/// failure, and what would have followed the wait cannot hang.
class WaitGaveUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Waits until a timer of `clock` is due `after` from now: the task under
/// test is then waiting for exactly that. Stops the test after a few seconds.
inline void wait_for_timer(runtime::TestClock& clock, runtime::Clock::Duration after) {
  veska::testing::require(clock.wait_for_timer_in(after));
}

/// The next item of the update channel, waited for on the test thread.
inline chat_sync::ChatSyncUpdate next_update(chat_sync::UpdateChannel::Receiver& updates) {
  const auto deadline = std::chrono::steady_clock::now() + k_real_wait_limit;
  for (;;) {
    if (auto item = updates.try_recv()) return std::move(*item);
    if (std::chrono::steady_clock::now() > deadline) {
      throw WaitGaveUp("no update on the update channel (or it closed) within a few seconds");
    }
    std::this_thread::yield();
  }
}

}  // namespace veska::client_core::test
