#pragma once

/// The failure texts of the process-loopback capture (Windows), which the
/// screen sound of a share gives: see `veska/screen_capture/loopback_errors.hpp`.

#include "veska/screen_capture/loopback_errors.hpp"

namespace veska::platform::audio {

#if defined(_WIN32)
using screen_capture::loopback_capture_client_error;
using screen_capture::loopback_start_error;
using screen_capture::system_error_message;
#endif

}  // namespace veska::platform::audio
