// The program's identity on Windows (under Wine in the cross build): the
// process's AppUserModelID, and the pair the notifications register.

#include <windows.h>
#include <shobjidl.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/windows_backend/windows_platform.hpp"
#include "windows/log_records.hpp"

namespace veska::windows_backend {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;

// Runs a headless platform's identity code twice, first with the system call replaced by a lambda
// that records the id and returns a chosen code, then with the default system table. The helper
// moves the given table into the platform's options and returns null after recording a failed
// creation, so both tests assert a non-null platform before they use it.
std::shared_ptr<WindowsPlatform> headless_platform(WindowsPlatformSystem system = {}) {
  WindowsPlatformOptions options;
  options.headless = Headless::Yes;
  options.system = std::move(system);
  auto created = WindowsPlatform::create(std::move(options));
  EXPECT_TRUE(created.has_value()) << created.error().message;
  return created ? std::move(*created) : nullptr;
}

TEST(AppIdentity, TheProcessTakesTheIdAndAFailureIsAWarningThatKeepsTheIdentity) {
  struct Case {
    std::int32_t answer;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {S_OK, {}},
      {static_cast<std::int32_t>(E_INVALIDARG), {"failed to set the process AppUserModelID: 0x80070057"}},
  };
  for (const Case& c : cases) {
    Records records;
    std::vector<std::wstring> asked;
    WindowsPlatformSystem system;
    // The lambda refers to asked and c, both declared before the platform, so they outlive it.
    system.set_process_app_id = [&](const std::wstring& id) {
      asked.push_back(id);
      return c.answer;
    };
    auto platform = headless_platform(std::move(system));
    ASSERT_NE(platform, nullptr);
    // The rows describe a process without package identity, so the test stops here if the platform
    // reports one.
    ASSERT_FALSE(platform->has_package_identity());
    EXPECT_EQ(platform->app_identity(), std::nullopt);
    platform->set_app_identity("Veska.Desktop", "Veska");
    EXPECT_THAT(asked, ElementsAre(L"Veska.Desktop"));
    EXPECT_THAT(platform->app_identity(), Optional(Pair("Veska.Desktop", "Veska")));
    // Read before the second identity is set: the lambda gives that call the same answer, which
    // could add another warning.
    std::vector<std::string> warnings = records.at(log::Level::Warn);
    // The system's own words for the code may follow it.
    for (std::string& warning : warnings) warning = warning.substr(0, warning.find(" ("));
    EXPECT_EQ(warnings, c.warnings);

    // A second identity replaces the first.
    platform->set_app_identity("Veska.Other", "Другая");
    EXPECT_THAT(platform->app_identity(), Optional(Pair("Veska.Other", "Другая")));
  }
}

TEST(AppIdentity, TheRealCallTakesTheIdWithoutAWarning) {
  Records records;
  auto platform = headless_platform();
  ASSERT_NE(platform, nullptr);
  platform->set_app_identity("Veska.Desktop", "Veska");
  EXPECT_THAT(records.at(log::Level::Warn), IsEmpty());
  wchar_t* id = nullptr;
  // On success the id is a string from the COM task allocator that the caller owns, hence the
  // CoTaskMemFree at the end.
  const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&id);
  // Wine takes the id but does not tell it back.
  if (read == E_NOTIMPL) return;
  ASSERT_TRUE(SUCCEEDED(read)) << std::hex << read;
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::wstring(id), L"Veska.Desktop");
  CoTaskMemFree(id);
}

}  // namespace
}  // namespace veska::windows_backend
