// Runnables run at a pool thread's boundary: an exception from the work ends
// there, logged, and the work's storage is still released.

#include "veska/quirn/runnable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "veska/base/log.hpp"

namespace veska::quirn {
namespace {

TEST(Runnable, RunCatchingLogsAnEscapingExceptionAndReleasesTheWork) {
  std::vector<std::string> records;
  auto previous = log::set_sink([&](const log::Record& r) { records.emplace_back(r.text); });
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  Runnable throwing = Runnable::from_fn([held = std::move(held)] { throw std::bad_alloc(); });
  EXPECT_FALSE(throwing.run_catching());
  EXPECT_FALSE(throwing) << "the runnable is spent";
  EXPECT_TRUE(watch.expired()) << "the callable was not destroyed";
  EXPECT_FALSE(Runnable::from_fn([] { throw 1; }).run_catching());
  bool ran = false;
  EXPECT_TRUE(Runnable::from_fn([&] { ran = true; }).run_catching());
  EXPECT_TRUE(ran);
  log::set_sink(previous);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "a pool job ended with an exception: std::bad_alloc");
  EXPECT_EQ(records[1], "a pool job ended with an exception of an unknown type");
}

}  // namespace
}  // namespace veska::quirn
