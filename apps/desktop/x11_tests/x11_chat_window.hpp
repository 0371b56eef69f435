#pragma once

// The local example's chat screen in a real window at the screen's corner,
// as the chat screen's window tests open it: 1280 × 800, a fixed clock,
// animations allowed whatever the desktop says, the element dump recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview::x11_testing {

/// The five members, in this order, are all a test binds by name
/// (`auto& [platform, display, app, view, window] = screen;`).
struct ChatWindow {
  std::shared_ptr<linux_backend::LinuxPlatform> platform;
  ::Display* display = nullptr;
  std::shared_ptr<quirn::App> app;
  std::optional<quirn::Entity<ChatPreview>> view;
  quirn::Window* window = nullptr;

  /// Opens the window (drawing its own title bar when `custom_titlebar`, as
  /// the program does; `arguments` adjusts the view's arguments, `prepare`
  /// the new view); a fatal failure without an X server or a window.
  void open(bool custom_titlebar = false, const std::function<void(NewViewArgs&)>& arguments = {},
            const std::function<void(ChatPreview&)>& prepare = {}) {
    platform = linux_backend::LinuxPlatform::create();
    ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
    display = static_cast<::Display*>(platform->x_display());
    app = quirn::App::create(platform);
    // The icons are vector drawings the program's start gives a rasteriser;
    // without it every icon would be left out of what the window shows.
    imaging::install_quirn_image_decoder();
    ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    quirn::WindowOptions options;
    options.title = "Veska";
    options.width = 1280;
    options.height = 800;
    options.origin = quirn::Point{0, 0};
    options.hidden_title_bar = custom_titlebar;
    auto opened = app->open_window(options, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.custom_titlebar = custom_titlebar;
        args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
        args.local_clock =
            LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "Europe/Moscow");
        // The picture does not depend on the desktop's own setting.
        args.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
        if (arguments) arguments(args);
        ChatPreview made = ChatPreview::new_view(std::move(args), cx);
        if (prepare) prepare(made);
        return made;
      });
      return *view;
    });
    ASSERT_TRUE(opened.has_value());
    window = app->window(app->window_ids().front());
    ASSERT_NE(window, nullptr);
    window->element_context().set_recording(true);
  }

  /// The last drawn dump line holding `needle` (of the main window, or of
  /// `target`, another window of the program that records its dump).
  [[nodiscard]] std::optional<std::string> line_with(std::string_view needle) const { return line_in(*window, needle); }
  [[nodiscard]] static std::optional<std::string> line_in(quirn::Window& target, std::string_view needle) {
    for (const auto& line : target.element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return line.text;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool drawn(std::string_view needle) const { return line_with(needle).has_value(); }
  [[nodiscard]] static bool drawn_in(quirn::Window& target, std::string_view needle) {
    return line_in(target, needle).has_value();
  }
  /// The X window's id.
  [[nodiscard]] unsigned long xid() const { return xid_of(*window); }
  [[nodiscard]] static unsigned long xid_of(quirn::Window& target) {
    return linux_backend::x11_window_info(target.platform_window())->xid;
  }
  /// Moves the pointer onto the middle of the element whose last drawn dump
  /// line holds `head` (such as "#emoji ") and presses and releases `button`
  /// there; false when nothing drawn holds it.
  bool click(std::string_view head, unsigned button = 1) const { return click_in(*window, head, button); }
  bool click_in(quirn::Window& target, std::string_view head, unsigned button = 1) const {
    if (!press_in(target, head, button)) return false;
    release(button);
    return true;
  }
  /// Ends a press of `button` where the pointer is.
  void release(unsigned button = 1) const {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
  }
  /// Only the press of a click: a person's release comes frames later.
  bool press(std::string_view head, unsigned button = 1) const { return press_in(*window, head, button); }
  bool press_in(quirn::Window& target, std::string_view head, unsigned button = 1) const {
    if (!point_in(target, head)) return false;
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    return true;
  }
  /// Only moves the pointer onto the middle of the element.
  bool point_in(quirn::Window& target, std::string_view head) const {
    const auto line = line_in(target, head);
    if (!line) return false;
    float x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &x, &y, &width, &height) != 4) {
      return false;
    }
    const auto place = desktop::testing::x11_screen_geometry(display, xid_of(target));
    if (!place) return false;
    const float scale = target.scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XSync(display, False);
    return true;
  }
};

}  // namespace veska::desktop::chat_preview::x11_testing
