// A write to a peer that has gone raises SIGPIPE, which ends the process by
// default; under the TLS calls' guard the write fails with EPIPE instead and
// no signal is left waiting for the thread once the guard is gone.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lan/pipe_signal.hpp"

namespace veska::platform::lan {
namespace {

/// A connected socket whose other end is closed, as a room peer that left.
int socket_without_peer() {
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
  close(ends[1]);
  return ends[0];
}

bool pipe_signal_blocked() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(PipeSignal, AWriteToAGonePeerEndsTheProcessWithoutTheGuard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        const int socket = socket_without_peer();
        const char byte = 1;
        (void)!write(socket, &byte, 1);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

TEST(PipeSignal, UnderTheGuardTheWriteFailsAndNoSignalIsLeft) {
  const int socket = socket_without_peer();
  ASSERT_GE(socket, 0);
  ASSERT_FALSE(pipe_signal_blocked());
  for (int round = 0; round < 3; ++round) {
    ssize_t written = 0;
    int error = 0;
    {
      const PipeSignalGuard guard;
      EXPECT_TRUE(pipe_signal_blocked());
      const char byte = 1;
      written = write(socket, &byte, 1);
      error = errno;
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(error, EPIPE);
    EXPECT_FALSE(pipe_signal_pending()) << "round " << round;
    EXPECT_FALSE(pipe_signal_blocked()) << "the thread's mask is back as it was";
  }
  close(socket);
}

}  // namespace
}  // namespace veska::platform::lan
