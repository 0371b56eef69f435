#pragma once

/// Stops a test whose wait on the test clock gave up.
///
///   veska::testing::require(clock->wait_for_timer_in(8s));
///
/// The test clock's waits give up after a few real seconds with a text naming
/// the pending timers. What follows such a wait (an advance, then waiting for
/// the task under test) would itself hang when the timer was never armed, so
/// the failure is thrown: GoogleTest reports the text as the test's failure
/// and runs the fixture's teardown. Call it on the test's own thread only.

#include <expected>
#include <stdexcept>
#include <string>

namespace veska::testing {

/// Thrown by `require` when a wait gave up.
class WaitGaveUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void require(const std::expected<void, std::string>& waited) {
  if (!waited) throw WaitGaveUp(waited.error());
}

}  // namespace veska::testing
