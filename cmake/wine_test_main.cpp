// The main of every cross-built test program. Under Wine the exit status of a
// program is easy to lose (a crash in a DLL, a console that goes away), so each
// program ends with one line, "N passed, N failed", which the runner checks.

#include <cstdio>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class SummaryPrinter : public testing::EmptyTestEventListener {
 public:
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new SummaryPrinter);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads that tests leave behind on purpose (detached realtime threads, the
  // system thread pool's workers, dialog threads) can still be freeing memory
  // when main returns. ExitProcess ends them wherever they are and then runs
  // every DLL's detach code, which takes the heap's and the C runtime's locks:
  // a thread ended while holding one of them leaves the exit waiting forever.
  // Nothing after the summary needs the detach code, so the program ends here
  // with its status, without it.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
