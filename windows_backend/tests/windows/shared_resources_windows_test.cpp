// The process-wide window class, cursors and text rendering constants on
// real Win32 (under Wine in the cross build).

#include "veska/windows_backend/shared_resources.hpp"

#include <windows.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {


TEST(SharedResources, TheWindowClassIsRegisteredOnceWithTheFirstIcon) {
  HICON first_icon = LoadIconW(nullptr, IDI_APPLICATION);
  HICON second_icon = LoadIconW(nullptr, IDI_WARNING);
  // The UI windows' own procedure, as the first window creation passes it
  // (every test of the program shares the one registration).
  register_window_class(&window_procedure, first_icon);
  register_window_class(nullptr, second_icon);
  WNDCLASSW found{};
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&window_procedure), &module));
  ASSERT_TRUE(GetClassInfoW(module, k_ui_window_class.data(), &found));
  EXPECT_EQ(found.hIcon, first_icon);
  EXPECT_EQ(found.style, UINT{CS_HREDRAW | CS_VREDRAW});
  EXPECT_EQ(found.hCursor, nullptr);
  EXPECT_NE(found.hbrBackground, nullptr);
}

TEST(SharedResources, CursorsAreLoadedOnceAndAFailureIsLoggedOnce) {
  std::mutex mutex;
  std::vector<std::string> errors;
  log::Sink previous = log::set_sink([&](const log::Record& record) {
    std::lock_guard lock(mutex);
    if (record.level == log::Level::Error) errors.emplace_back(record.text);
  });
  void* arrow = system_cursor(32512);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(system_cursor(32512), arrow);
  EXPECT_NE(system_cursor(32513), nullptr);  // IDC_IBEAM
  EXPECT_EQ(system_cursor(1), nullptr);      // no such cursor
  EXPECT_EQ(system_cursor(1), nullptr);
  log::set_sink(std::move(previous));
  EXPECT_THAT(errors, ::testing::ElementsAre(::testing::HasSubstr("Loading system cursor 1: ")));
}

TEST(SharedResources, TextRenderingParamsComeFromDirectWriteOnce) {
  const TextRenderingParams& params = text_rendering_params();
  EXPECT_EQ(&text_rendering_params(), &params);
  for (const float ratio : params.gamma_ratios) EXPECT_TRUE(std::isfinite(ratio));
  EXPECT_TRUE(std::isfinite(params.grayscale_enhanced_contrast));
  EXPECT_TRUE(std::isfinite(params.enhanced_contrast));
}

}  // namespace
}  // namespace veska::windows_backend
