/*
 * Checks that a join handle and its completer agree on how a task ended, and that named threads
 * carry their name and clean up after themselves. The handle tests drive both ends from one
 * thread. The thread tests collect what a thread saw in variables outside it and read them after
 * the join, which makes those reads free of races.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif
#if defined(_WIN32)
// Without its min and max macros and the rarely used headers: these files
// compile in batches with others.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "core_test_support.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::runtime {
namespace {

using test::CountingWaker;
using veska::testing::HasError;
using veska::testing::HasValue;

TEST(JoinHandle, GivesTheValueAndWakesItsWaiter) {
  auto [handle, completer] = JoinHandle<int>::create();
  CountingWaker w;
  // Polled before completion so that a waker is registered; otherwise completing would have nobody
  // to wake.
  EXPECT_FALSE(handle.poll(w.waker));
  completer.complete(4);
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_TRUE(handle.is_finished());
  EXPECT_THAT(*handle.poll(w.waker), HasValue(4));
}

TEST(JoinHandle, AbortRunsTheHookAndTurnsALateValueIntoCancelled) {
  auto [handle, completer] = JoinHandle<std::string>::create();
  int hook_runs = 0;
  completer.set_abort_hook([&] { ++hook_runs; });
  handle.abort();
  // A second abort must not run the hook again.
  handle.abort();
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(completer.is_aborted());
  // The task finishes after it was aborted. The abort wins, and the value is dropped in favour of
  // Cancelled.
  completer.complete(std::string("late"));
  CountingWaker w;
  EXPECT_THAT(*handle.poll(w.waker), HasError(TaskFailure::Cancelled));
}

TEST(JoinHandle, DroppingTheHandleDetachesAndDroppingTheCompleterCancels) {
  {
    auto [handle, completer] = JoinHandle<int>::create();
    int hook_runs = 0;
    completer.set_abort_hook([&] { ++hook_runs; });
    { auto gone = std::move(handle); }
    // Letting go of the handle is not an abort: the task may run on with nobody waiting for it.
    EXPECT_FALSE(completer.is_aborted());
    EXPECT_EQ(hook_runs, 0);
  }
  {
    auto [handle, completer] = JoinHandle<void>::create();
    { auto gone = std::move(completer); }
    CountingWaker w;
    // A completer that goes away without a result still finishes the handle, so a waiter does not
    // hang.
    EXPECT_THAT(*handle.poll(w.waker), HasError(TaskFailure::Cancelled));
  }
}

// A full name and what os_thread_name must make of it.
struct ThreadNameCase {
  std::string full;
  std::string os;
};

class ThreadNames : public ::testing::TestWithParam<ThreadNameCase> {};

#if defined(_WIN32)
/// The calling thread's description as UTF-8, read through kernel32's
/// GetThreadDescription; nullopt where the system has none.
std::optional<std::string> windows_thread_description() {
  using Get = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, since linking to the function directly would keep the test from
  // starting on systems without it.
  const auto get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return std::nullopt;
  PWSTR wide = nullptr;
  if (FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr) return std::nullopt;
  // A length of -1 means the input ends at its terminator, which the result then counts too. The
  // string is therefore made one byte shorter, and the terminator written below lands on the
  // string's own.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), bytes, nullptr, nullptr);
  // GetThreadDescription allocates the text, and the caller has to free it with LocalFree.
  LocalFree(wide);
  return out;
}
#endif

TEST_P(ThreadNames, KeepsTheFullNameAndGivesTheSystemItsOwn) {
  const auto& c = GetParam();
  // The cut is plain string work, so it is checked on every platform, including those where the
  // thread itself keeps the whole name.
  EXPECT_EQ(os_thread_name(c.full), c.os);
  std::string seen_full;
  std::optional<std::string> seen_os;
  NamedThread thread(c.full, [&] {
    seen_full = current_thread_name();
#if defined(__linux__)
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen_os = buffer;
#elif defined(_WIN32)
    seen_os = windows_thread_description();
#endif
  });
  thread.join();
  EXPECT_EQ(seen_full, c.full);
#if defined(__linux__)
  EXPECT_EQ(seen_os, c.os) << "Linux keeps 15 bytes, cut at a character";
#elif defined(_WIN32)
  // Windows keeps the whole name (Wine has the call since 5.0).
  if (!seen_os) GTEST_SKIP() << "kernel32 has no GetThreadDescription";
  EXPECT_EQ(seen_os, c.full);
#endif
}

// The third name has 16 bytes and loses its last one. In the fourth, 6 ASCII bytes are followed by
// letters of 2 bytes, so byte 15 falls inside the fifth letter and the cut backs off to 14. Tests
// are named by index because a test name may not contain hyphens or Cyrillic letters.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadNames,
                         ::testing::Values(ThreadNameCase{"veska-net", "veska-net"},
                                           ThreadNameCase{"veska-room-audi", "veska-room-audi"},
                                           ThreadNameCase{"veska-room-audio", "veska-room-audi"},
                                           ThreadNameCase{"veska-звуковой", "veska-звук"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A thread_local whose destructor tells whether it still found its own
// contents: a destructor run on storage already freed and reused sees them
// changed (and a real object, a string say, would free a stale pointer).
std::atomic<int> g_intact_exits = 0;
std::atomic<int> g_broken_exits = 0;

// Both fields must hold the mark at destruction, so storage reused by something else is unlikely
// to pass as intact.
struct ExitProbe {
  static constexpr std::uint64_t k_mark = 0x5EED'C0DE'5EED'C0DEULL;
  std::uint64_t mark = 0;
  std::uint64_t copy = 0;
  ~ExitProbe() {
    if (mark == 0 && copy == 0) return;  // never used on this thread
    (mark == k_mark && copy == k_mark ? g_intact_exits : g_broken_exits).fetch_add(1);
  }
};

thread_local ExitProbe t_exit_probe;

TEST(NamedThread, DestroysItsThreadLocalsBeforeTheirStorageIsFreed) {
  // The counters are global, so they are cleared in case the test runs more than once in a
  // process.
  g_intact_exits = 0;
  g_broken_exits = 0;
  constexpr int k_rounds = 50;
  constexpr int k_threads = 4;
  for (int round = 0; round < k_rounds; ++round) {
    std::vector<NamedThread> threads;
    for (int i = 0; i < k_threads; ++i) {
      threads.emplace_back("veska-exit-probe", [] {
        // Writing the marks is what makes this thread's probe count when it is destroyed.
        t_exit_probe.mark = ExitProbe::k_mark;
        t_exit_probe.copy = ExitProbe::k_mark;
      });
    }
    // Thread-local destructors finish before a join returns, so the counters are complete for this
    // round.
    threads.clear();  // joins
  }
  EXPECT_EQ(g_broken_exits.load(), 0);
  // Expects 50 * 4 = 200 intact exits. Without this check, destructors that did not run at all
  // would pass as well.
  EXPECT_EQ(g_intact_exits.load(), k_rounds * k_threads);
}

}  // namespace
}  // namespace veska::runtime
