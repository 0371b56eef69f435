#pragma once

/// A window asking itself to close the way its close box does.

namespace veska::quirn {
class PlatformWindow;
}

namespace veska::windows_backend {

/// Posts a Windows window of this platform its own WM_CLOSE: later, from the
/// message loop, whatever hooks the window's close (the notification-area
/// icon keeps the program and hides the window) and then the should-close
/// callback decide, as for the system's close. False for a window of another
/// platform or when the message could not be posted; the caller then closes
/// the window itself.
bool request_close(quirn::PlatformWindow& window);

}  // namespace veska::windows_backend
