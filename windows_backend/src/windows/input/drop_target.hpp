#pragma once

// A UI window's OLE drop target: files dragged in from other programs reach
// the window's framework as file-drop events, and the shell's drag image
// follows the pointer. The backend always offers to copy. OLE calls it on
// the window's thread.

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <memory>

namespace veska::windows_backend {

struct WindowsWindowState;

/// The drop target of the window behind `state` (held weakly, so a window
/// never revoked keeps nothing alive); `helper` draws the drag image and may
/// be null. The caller owns the one reference.
[[nodiscard]] IDropTarget* make_window_drop_target(const std::shared_ptr<WindowsWindowState>& state,
                                                  IDropTargetHelper* helper);

/// Registers the window's drop target (OLE must be initialised on the
/// thread); a failure is logged and the window takes no drops.
void register_window_drop_target(const std::shared_ptr<WindowsWindowState>& state, IDropTargetHelper* helper);
/// Revokes it when it was registered (the window is being destroyed).
void revoke_window_drop_target(WindowsWindowState& state);

}  // namespace veska::windows_backend
