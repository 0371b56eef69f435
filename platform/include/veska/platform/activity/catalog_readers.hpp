#pragma once

/// The small readers the installed-program catalog's sources share: a
/// size-bounded UTF-8 file reader, Steam's key-value string reader and a
/// folder lister by extension, and Steam's app-id reader. None reports an error; what cannot be read
/// gives nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::platform::activity {

/// Larger text files are skipped, never read in part.
inline constexpr std::size_t k_text_file_limit = 2'097'152;

/// The file's text when it opens, holds at most 2 MiB and is valid UTF-8 (a
/// byte-order mark stays); nothing otherwise. Reads at most one byte more
/// than the limit.
[[nodiscard]] std::optional<std::string> read_text_file_limited(const std::filesystem::path& path);

/// The double-quoted strings of a VDF text, in order; braces, nesting and
/// `//` comments ignored; `\\` and `\"` unescaped, other escapes kept; a
/// string left open at the end dropped. Flat, so depth costs nothing.
[[nodiscard]] std::vector<std::string> vdf_quoted_strings(std::string_view text);

/// The folder's entries (files or folders) whose name has the extension,
/// ignoring ASCII case, in the system's order; nothing for an unreadable
/// folder.
[[nodiscard]] std::vector<std::filesystem::path> files_with_extension(const std::filesystem::path& folder,
                                                                      std::string_view extension);

/// The components of a relative path written on Windows (`/` and `\`
/// both separate; "." kept): none for an empty or rooted path, a drive or
/// a "..".
[[nodiscard]] std::optional<std::vector<std::string>> relative_path_components(std::string_view text);

/// A Steam app id: an unsigned 32-bit decimal, one optional '+', then digits
/// only, nothing on overflow.
[[nodiscard]] std::optional<std::uint32_t> parse_app_id(std::string_view text);

}  // namespace veska::platform::activity
