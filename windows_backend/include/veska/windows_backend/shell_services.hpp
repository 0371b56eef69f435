#pragma once

/// What the Windows layer hands to the shell: web links and files opened with
/// the user's programs, a file shown selected in Explorer, the Downloads
/// folder and the program's own path. The calls are synchronous; the platform
/// runs the opening ones on its background executor, where they only log.
///
/// The link rule is portable (tested natively too); the rest is Windows only.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/quirn/error.hpp"

namespace veska::windows_backend {

/// Whether a link may go to the shell: http and https links without control
/// characters. Anything else the shell would also run ("file:", a program
/// path, "ms-settings:", "javascript:", a registered protocol handler) is
/// refused.
[[nodiscard]] bool is_web_link(std::string_view url);

/// The error of a refused link.
inline constexpr std::string_view k_not_a_web_link = "only http and https links are opened";

/// The shell's "open" of one target (ShellExecuteW without owner window,
/// parameters or working folder); tests put a recorder in its place.
using ShellOpen = std::function<std::expected<void, quirn::Error>(std::wstring_view target)>;
/// The real one: ShellExecuteW with SW_SHOWDEFAULT; a result of 32 or less is
/// "Unable to open target: " and the system error.
[[nodiscard]] ShellOpen system_shell_open();

/// Opens a web link with the user's browser; other links are logged and
/// refused (`k_not_a_web_link`) without reaching the shell.
std::expected<void, quirn::Error> open_url(std::string_view url, const ShellOpen& shell);
/// Opens an absolute file or folder path with the program the system
/// associates with it; a relative path is refused (the shell would search
/// for it as a program).
std::expected<void, quirn::Error> open_with_system(std::string_view path, const ShellOpen& shell);
/// The shell's "show this item selected in its folder", given the folder and
/// the item as absolute paths; tests put a recorder in its place.
using ShellSelect = std::function<std::expected<void, quirn::Error>(std::wstring_view folder, std::wstring_view item)>;
/// The real one: both parsed with SHParseDisplayName (a failure is the
/// system's error), then SHOpenFolderAndSelectItems ("Can not open target
/// path: " and the system error).
[[nodiscard]] ShellSelect system_shell_select();

/// Opens Explorer on the path's folder with the path selected. A path
/// without a folder above it (a drive root) fails with "No parent folder
/// found". The shell's calls need COM on the calling thread, which the
/// platform's pool threads never start: the call joins a single-threaded
/// apartment for its length (or keeps the one the thread is in).
std::expected<void, quirn::Error> reveal_path(std::string_view path, const ShellSelect& select);
inline std::expected<void, quirn::Error> reveal_path(std::string_view path) {
  return reveal_path(path, system_shell_select());
}

/// The current user's Downloads folder (redirected where the user moved it),
/// none when the system does not tell.
[[nodiscard]] std::optional<std::string> downloads_folder();
/// The running program's full path.
[[nodiscard]] std::expected<std::string, quirn::Error> app_path();

}  // namespace veska::windows_backend
