// The main of every cross-built test program. Under Wine the exit status of a
// program is easy to lose (a crash in a DLL, a console that goes away), so each
// program ends with one line, "N passed, N failed", which the runner checks.

#include <cstdio>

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
  return RUN_ALL_TESTS();
}
