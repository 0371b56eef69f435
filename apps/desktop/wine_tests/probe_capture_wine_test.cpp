// The probe window's window-capture check in the Windows program, run as
// the worker runs it: the check finds the probe window by its title among
// this program's windows and starts Windows Graphics Capture on it. Wine 8
// has no dispatcher queue for the capture thread, so the check ends with
// the capture thread's own reason, not with "no window capture here".

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"

namespace veska::desktop::diagnostics::probe {
namespace {

using namespace std::chrono_literals;

/// The check's outcome, run on a worker while this thread, which owns the
/// probe window, answers the title queries sent to it.
ProbeOutcome run_capture_check() {
  auto channel = std::make_shared<ProbeChannel>();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    run_probe_worker(channel, ProbeKind::WindowCapture, 0, ProbeRunBlocks{});
    done.store(true);
  });
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done.load()) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
    std::this_thread::sleep_for(2ms);
    if (std::chrono::steady_clock::now() > end) ADD_FAILURE() << "the check has not ended within 30 s";
  }
  worker.join();
  std::optional<ProbeOutcome> outcome;
  EXPECT_EQ(channel->poll(outcome), ProbeChannel::State::Ready);
  return outcome.value_or(ProbeFailed{"no outcome"});
}

std::string failure_text(const ProbeOutcome& outcome) {
  const auto* failed = std::get_if<ProbeFailed>(&outcome);
  return failed ? failed->text : std::string("(not a failure)");
}

HWND make_window(const std::wstring& title) {
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"Veska.ProbeCaptureTest";
    return RegisterClassExW(&type);
  }();
  EXPECT_NE(registered, 0);
  return CreateWindowExW(0, L"Veska.ProbeCaptureTest", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 480,
                         320, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(ProbeCaptureWine, TheWindowCheckUsesTheWindowsCaptureAndGivesItsRealResult) {
  // No probe window yet: the list is read and the window is not in it.
  EXPECT_EQ(failure_text(run_capture_check()), "Окно стенда не найдено");

  const std::wstring title = L"Veska \u2014 Windows P1";
  HWND window = make_window(title);
  ASSERT_NE(window, nullptr);
  const std::string text = failure_text(run_capture_check());
  DestroyWindow(window);
  RecordProperty("window_capture", text);
  // Wine 8: the capture thread cannot put a dispatcher queue on itself.
  // Elsewhere it may get further and fail later, or capture frames.
  EXPECT_NE(text, "Захват окон на этой системе недоступен");
  EXPECT_NE(text, "Окно стенда не найдено");
  EXPECT_TRUE(text == "Failed to create dispatcher queue controller" ||
              text == "Failed to convert item to `GraphicsCaptureItem`" || text.starts_with("DirectX error: ") ||
              text.starts_with("Graphics capture error: ") || text == "(not a failure)")
      << text;
}

}  // namespace
}  // namespace veska::desktop::diagnostics::probe
