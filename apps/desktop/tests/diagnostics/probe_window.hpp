#pragma once

// The probe window on a test platform, as the tests of its view, its field
// and its self-tests drive it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/diagnostics/probe/probe_view.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::diagnostics::probe {

/// A probe window on a test platform, its times counted from its opening.
struct ProbeWindow {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::TestWindow> window;

  ProbeWindow() {
    if (!ui::ui_init(*app, ui::BuiltinFonts{}).has_value()) ADD_FAILURE() << "widget library";
    const quirn::Instant started = app->foreground_executor().now();
    app->keymap().add_bindings(probe_input_bindings());
    window.emplace(quirn::TestWindow::open(
        app, {std::string(k_probe_window_title), 1180, 760},
        [started](quirn::Window& opened, quirn::App& cx) { return build_probe_view(opened, cx, started); }));
  }

  /// The centre of the element `id` in the last frame.
  quirn::Point centre_of(std::string_view id) {
    const std::string dump = window->dump();
    const std::size_t at = dump.find("div#" + std::string(id) + " ");
    EXPECT_NE(at, std::string::npos) << id << "\n" << dump;
    if (at == std::string::npos) return {};
    float x = 0, y = 0, w = 0, h = 0;
    std::sscanf(dump.c_str() + at + 5 + id.size(), "%f,%f %fx%f", &x, &y, &w, &h);
    return quirn::Point{x + w / 2, y + h / 2};
  }

  /// Moves the clock by the watcher's 80 ms until the running self-test's
  /// outcome has come back (its cancel button is gone); fails after 30 s.
  void wait_for_outcome() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window->dump().find("div#cancel ") != std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no outcome of the self-test within 30 s\n" << window->dump();
        return;
      }
      platform->advance_clock(std::chrono::milliseconds(80));
      window->run_until_idle();
    }
  }

  /// The field's text and selection, as the window's input method reads them.
  std::string field_text() {
    quirn::InputHandler* handler = window->cx().input_handler();
    if (handler == nullptr) return "<the field is not focused>";
    return handler->text_for_range({0, handler->text_length()}, nullptr).value_or("");
  }
  quirn::Utf16Selection field_selection() {
    quirn::InputHandler* handler = window->cx().input_handler();
    if (handler == nullptr) return {};
    return handler->selected_text_range().value_or(quirn::Utf16Selection{});
  }

  void close() {
    for (const quirn::WindowId id : app->window_ids()) app->close_window(id);
    window->run_until_idle();
  }
};

}  // namespace veska::desktop::diagnostics::probe
