#pragma once

/// The system's own text (a path or a program argument) as the interface's
/// UTF-8: on Linux its bytes as they are; on Windows its UTF-16 converted,
/// each unpaired surrogate replaced by U+FFFD (such a name can come from any
/// program, and converting it must not fail).

#include <string>

#include "veska/launcher/process.hpp"

namespace veska::desktop {

[[nodiscard]] std::string utf8_of_native(const launcher::NativeString& text);

}  // namespace veska::desktop
