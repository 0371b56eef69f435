#pragma once

#include <atomic>
#include <memory>

#include "veska/runtime/waker.hpp"

namespace veska::runtime::test {

/// A waker that counts its wakes.
struct CountingWaker {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  Waker waker = Waker::from([c = count] { c->fetch_add(1); });
  [[nodiscard]] int wakes() const { return count->load(); }
};

}  // namespace veska::runtime::test
