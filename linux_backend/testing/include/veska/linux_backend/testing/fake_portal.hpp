#pragma once

/// The desktop portal's file chooser for tests: a private session bus (a
/// dbus-daemon that GTestDBus starts for a test suite, so no desktop's
/// portal is ever asked) and a fake FileChooser on it that answers as its
/// script says. GLib-free, so any test includes it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veska::linux_backend::testing {

/// The bus and the portal live on threads and processes of their own: a
/// wait ends as soon as its condition holds, the limit only stops one that
/// never would (a loaded two-core machine may hold the daemon for seconds).
inline constexpr std::chrono::seconds k_portal_wait_limit{20};

/// Starts the process that GLib forks on a program's first private bus (it
/// ends the bus daemons should the program die). Forked from a program whose
/// earlier tests have started threads, that child can block for ever on a
/// lock one of them held, and keep the test's output open after the program
/// ends; a program with such suites calls this before its first test, while
/// it has one thread. The environment is left as it was.
void start_private_bus_watcher();

/// A test suite whose tests run against a private session bus: the daemon
/// starts before the suite's first test and stops after its last.
class PrivateSessionBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
};

/// A FileChooser (OpenFile and SaveFile, with each request's Close) on the
/// session bus, serving from a thread of its own for the object's life.
class FakePortal {
 public:
  /// Paths: answers with the answer's file URIs at once. Cancel and Fail:
  /// the portal's responses 1 and 2. Never: shows the dialog and answers
  /// only when `answer_pending` says so.
  enum class Script { Paths, Cancel, Fail, Never };

  /// Two paths: "/home/u/Фото/a b.png" and "/tmp/c.txt".
  [[nodiscard]] static std::vector<std::string> default_uris();
  /// The file URI of an absolute path, each byte outside the unreserved set escaped.
  [[nodiscard]] static std::string file_uri(const std::string& path);

  explicit FakePortal(Script script, std::vector<std::string> uris = default_uris());
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  /// Every call in order: a dialog as "<method> parent=<p> title=<t> <options>",
  /// a close as "Close <request path>".
  [[nodiscard]] std::vector<std::string> calls();
  [[nodiscard]] int closes();
  /// Waits (within the limit) until the portal was called `n` times (dialogs and closes).
  [[nodiscard]] bool wait_for_calls(std::size_t n);
  /// Waits until `n` requests were closed by the client.
  [[nodiscard]] bool wait_for_closes(int n);
  /// Waits until a dialog titled `title` was asked for.
  [[nodiscard]] bool wait_for_title(const std::string& title);
  /// Waits until every dialog the portal was asked for has been closed;
  /// the count of closes, or -1 when the limit ran out.
  [[nodiscard]] int wait_until_all_closed();
  /// Answers the oldest unanswered dialog with `response` (0 with the URIs,
  /// 1 cancelled, 2 failed); false when none was waiting within the limit.
  [[nodiscard]] bool answer_pending(unsigned response, std::vector<std::string> uris);

  struct State;

 private:
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace veska::linux_backend::testing
