#pragma once

/// The system's own text (a path or a program argument) as the interface's
/// UTF-8: on Linux its bytes as they are; on Windows its UTF-16 converted,
/// each unpaired surrogate replaced by U+FFFD (such a name can come from any
/// program, and converting it must not fail).

#include <filesystem>
#include <string>
#include <string_view>

#include "veska/launcher/process.hpp"

namespace veska::desktop {

[[nodiscard]] std::string utf8_of_native(const launcher::NativeString& text);

/// The path that UTF-8 text names (a stored folder, a listed name): on Linux
/// its bytes as they are; on Windows converted to UTF-16, each ill-formed
/// byte replaced by U+FFFD.
[[nodiscard]] std::filesystem::path path_of_utf8(std::string_view text);

}  // namespace veska::desktop
