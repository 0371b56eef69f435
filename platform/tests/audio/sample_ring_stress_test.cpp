// Stress with every core kept busy: a ring whose producer drops the oldest
// samples while its consumer takes them (in the Windows build too).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "veska/platform/audio/sample_ring.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::platform::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioStress, RingKeepsOrderWhileItsProducerDropsTheOldest) {
  const veska::testing::BusyCores busy;
  // Counted values that never wrap: a consumer kept off its core for a long
  // while (two cores, all busy) may miss millions of them, and must still
  // see every one it gets later than the one before.
  SampleRing<std::uint64_t> ring(7680);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::uint64_t batch[480];
    std::uint64_t next = 1;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      for (std::uint64_t& v : batch) v = next++;
      ring.push(batch, 480);
    }
    done = true;
  });
  std::uint64_t last = 0;
  std::uint64_t taken = 0;
  std::uint64_t disorder = 0;
  std::uint64_t out[960];
  while (!done.load() || ring.size() > 0) {
    const std::size_t n = ring.pop(out, 960);
    for (std::size_t i = 0; i < n; ++i) {
      if (!(out[i] > last)) ++disorder;
      last = out[i];
    }
    taken += n;
  }
  producer.join();
  EXPECT_EQ(disorder, 0U) << "samples came back out of order";
  EXPECT_GT(taken, 0U);
}

}  // namespace
}  // namespace veska::platform::audio
