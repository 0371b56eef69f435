#pragma once

// The project headers that the window tests include and Xlib's macros would
// rename (Status, ZoomState, None, …) when a file of the same unit included
// Xlib before them: the program's units include these first (the shared
// window header holds the others). A header that breaks a unit that way
// joins this list.

#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/testing/fake_chat_service.hpp"
