// The call block is shared by the interface, the media session and the
// worker: every entry point looped from several threads at once, with the
// remaining cores kept busy, must leave one consistent block.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/client_core/calls/call_shared.hpp"

namespace veska::client_core::test {
namespace {

using calls::CallShared;
using protocol::Uuid;

TEST(CallSharedStress, ConcurrentCallsReleasesAndSessionsStayConsistent) {
  auto engine = std::make_shared<FakeVoiceCallEngine>();
  CallShared shared(engine);
  const Uuid ids[] = {Uuid::parse("00000000-0000-4000-8000-000000000001").value(),
                      Uuid::parse("00000000-0000-4000-8000-000000000002").value()};
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i + 4 < cores; ++i) {
    busy.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const Uuid& id = ids[(i + t) % 2];
        switch ((i * 7 + t) % 5) {
          case 0: shared.begin_call(id, 100, false); break;
          case 1: {
            auto state = shared.lock();
            if (state->call_id == id && !state->engine) {
              state->engine = engine->start(calls::VoiceCallStart{id, std::nullopt, "h:1", std::nullopt}).value();
            }
            break;
          }
          case 2: shared.release_call(id); break;
          case 3: (void)shared.is_current_call(id); break;
          default: shared.clear(); break;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  stop = true;
  for (auto& thread : busy) thread.join();

  shared.clear();
  auto state = shared.lock();
  EXPECT_TRUE(state->call_id.is_nil());
  EXPECT_FALSE(state->engine);
  // Every session that was started has been stopped.
  for (const auto& log : engine->logs) EXPECT_TRUE(log->dropped);
}

}  // namespace
}  // namespace veska::client_core::test
