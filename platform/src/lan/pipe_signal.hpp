#pragma once

// A peer that closes its end while we write makes the kernel raise SIGPIPE
// on the writing thread, and the signal's default ends the whole client.
// OpenSSL writes the room's socket with plain write(), which cannot ask for
// MSG_NOSIGNAL, so each TLS call runs under this guard: SIGPIPE is blocked on
// the calling thread for the call and one the call raised is taken back, and
// the closed peer shows as the call's own EPIPE. Windows has no such signal.

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#endif

namespace veska::platform::lan {

#ifndef _WIN32
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // One already waiting (sent to the process by someone else) is not ours to take.
    m_was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
  }
  ~PipeSignalGuard() {
    if (!m_blocked) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (!m_was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &now) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t m_pipe{};
  sigset_t m_previous{};
  bool m_was_pending = false;
  bool m_blocked = false;
};
#else
class PipeSignalGuard {
 public:
  PipeSignalGuard() {}
  ~PipeSignalGuard() {}
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;
};
#endif

}  // namespace veska::platform::lan
