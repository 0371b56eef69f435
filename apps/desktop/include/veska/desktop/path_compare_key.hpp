#pragma once

/// Whether two folder paths name the same folder, as the downloads handling
/// decides it: their keys are byte-for-byte equal.

#include <filesystem>
#include <string>

namespace veska::desktop {

/// The path as text (bytes that are not UTF-8 become U+FFFD), without
/// trailing "\" and "/", with A–Z lower-cased and every other character
/// kept. Touches no file.
[[nodiscard]] std::string path_compare_key(const std::filesystem::path& path);

}  // namespace veska::desktop
