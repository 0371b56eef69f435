#pragma once

// Precision-touchpad pans and pinches of a UI window through Direct
// Manipulation: the window's viewport takes each touchpad contact, and a
// handler turns every change of the content's transform into a scroll in
// logical pixels or a pinch, with its phases. The viewport updates by hand:
// each paint runs it and hands the queued events to the framework.
// Interface thread only.

#include <windows.h>
#include <directmanipulation.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "veska/quirn/platform_window.hpp"

namespace veska::windows_backend {

struct WindowsWindowState;

/// The events the handler queued since the last paint.
using TouchpadQueue = std::vector<quirn::PlatformInput>;

/// The handler of a viewport: `scale` is the window's DPI / 96 (the window
/// writes it when the DPI changes), `queue` where its events go. The caller
/// owns the reference.
[[nodiscard]] IDirectManipulationViewportEventHandler* make_direct_manipulation_handler(
    std::shared_ptr<float> scale, std::shared_ptr<TouchpadQueue> queue, HWND window);

/// What a window keeps of its Direct Manipulation.
struct DirectManipulation {
  IDirectManipulationManager* manager = nullptr;
  IDirectManipulationUpdateManager* updates = nullptr;
  IDirectManipulationViewport* viewport = nullptr;
  IDirectManipulationViewportEventHandler* handler = nullptr;
  DWORD cookie = 0;
  HWND window = nullptr;
  std::shared_ptr<float> scale = std::make_shared<float>(1.0f);
  std::shared_ptr<TouchpadQueue> queue = std::make_shared<TouchpadQueue>();

  DirectManipulation() = default;
  DirectManipulation(const DirectManipulation&) = delete;
  DirectManipulation& operator=(const DirectManipulation&) = delete;
  /// Stops the viewport and lets everything go.
  ~DirectManipulation();
};

/// Sets up the window's manager, viewport and handler; the error says which step failed.
[[nodiscard]] std::expected<void, std::string> start_direct_manipulation(WindowsWindowState& state);
/// DM_POINTERHITTEST: a touchpad contact goes to the viewport.
void handle_pointer_hit_test(WindowsWindowState& state, WPARAM wparam);
/// The paint's step: the viewport updated, then its queued events delivered.
void run_touchpad_frame(WindowsWindowState& state);
/// The window's scale changed.
void touchpad_scale_changed(WindowsWindowState& state, float scale);

}  // namespace veska::windows_backend
