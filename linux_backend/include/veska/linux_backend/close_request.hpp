#pragma once

/// A window asking itself to close the way its close button does.

namespace veska::quirn {
class PlatformWindow;
}

namespace veska::linux_backend {

/// Sends an X11 window of this platform its own WM_DELETE_WINDOW: later, from
/// the event loop, the should-close callback runs and the window closes when
/// it agrees, as for the window manager's close button. False for a window of
/// another platform or when the message could not be sent; the caller then
/// closes the window itself.
bool request_close(quirn::PlatformWindow& window);

}  // namespace veska::linux_backend
