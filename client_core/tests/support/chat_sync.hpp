#pragma once

// Shared pieces of the chat-sync tests: answers that pass the snapshot
// check, and waits on the fixture's clock and channels that never sleep.

#include <chrono>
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

/// Waits until a timer of `clock` is due `after` from now: the task under
/// test is then waiting for exactly that. Stops the test after a few seconds.
inline void wait_for_timer(runtime::TestClock& clock, runtime::Clock::Duration after) {
  veska::testing::require(clock.wait_for_timer_in(after));
}

/// The next item of the update channel, waited for on the test thread.
inline chat_sync::ChatSyncUpdate next_update(chat_sync::UpdateChannel::Receiver& updates) {
  auto item = runtime::wait_blocking(updates.recv());
  EXPECT_TRUE(item.has_value()) << "the update channel closed";
  return std::move(*item);
}

}  // namespace veska::client_core::test
