#pragma once

// The loggers of this module's sources, one per subject; several sources log
// under one subject, and a source names its logger after it.

#include "veska/base/log.hpp"

namespace veska::windows_backend {

inline constexpr log::Logger k_platform_log{"windows_backend::platform"};
inline constexpr log::Logger k_dialog_log{"windows_backend::dialog"};

}  // namespace veska::windows_backend
