#pragma once

/// The shared vocabulary of activity presence: when two programs are the
/// same (`ProgramIdentity`, the path key, the program id) and what a program
/// is called (`clean_display_name`, `display_name_from_exe`).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veska::platform::activity {

class DesktopProbe;

/// How a program is known: a Steam application by its app id, a named game
/// or program by its name, or not at all (known only by its path).
enum class ProgramKind : std::uint32_t { SteamApp = 0, Named = 1, Absent = 2 };

struct ProgramIdentity {
  ProgramKind kind = ProgramKind::Absent;
  /// Meaningful for `SteamApp` only.
  std::uint32_t steam_app = 0;

  friend bool operator==(const ProgramIdentity&, const ProgramIdentity&) = default;
};

/// Display names are cut to this many characters.
inline constexpr std::size_t k_display_name_limit = 120;

/// The path as UTF-8 text; ill-formed sequences become U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

/// The path key of an executable. On Windows: `/` becomes `\`, the text is
/// lower-cased by the full Unicode mapping and a leading "\\?\" is removed
/// (`normalize_windows_path_text`); elsewhere paths are case-sensitive and
/// the text is kept as it is.
[[nodiscard]] std::string normalize_program_path(const std::filesystem::path& path);
/// The Windows rules of the path key over UTF-8 text.
[[nodiscard]] std::string normalize_windows_path_text(std::string_view text);

/// White space trimmed at both ends, C0 and C1 controls dropped, at most 120
/// characters kept, then trimmed again; may be empty.
[[nodiscard]] std::string clean_display_name(std::string_view text);

/// "steam:" and the app id for a Steam application, "game:" and the
/// lower-cased name for a named program; empty for an absent identity,
/// which has no program id.
[[nodiscard]] std::string activity_program_id(std::string_view name, ProgramIdentity identity);

/// The version resource's program name when it cleans to a name, else the
/// file stem with `-` and `_` as spaces, cleaned (possibly empty). Blocking.
[[nodiscard]] std::string display_name_from_exe(const std::filesystem::path& exe, const DesktopProbe& probe);

/// The file name of the path, ASCII lower-cased (ill-formed sequences as
/// U+FFFD); empty when the path has none.
[[nodiscard]] std::string lower_file_name(const std::filesystem::path& path);

/// The extension after the file name's last '.', when that '.' is not its
/// first character, compared with `extension` ignoring ASCII case.
[[nodiscard]] bool has_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace veska::platform::activity
