#include "veska/platform/folders.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

#include "veska/base/user_dirs.hpp"

namespace veska::platform {
namespace {

constexpr std::string_view k_folder_name = "Veska";

/// The XDG data folder: `XDG_DATA_HOME` when it is an absolute path (the
/// XDG rules ignore a relative one), else `~/.local/share`.
std::optional<std::filesystem::path> xdg_data_home() {
  if (auto data = environment_folder("XDG_DATA_HOME"); data && data->is_absolute()) return data;
  if (auto home = environment_folder("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> with_folder_name(std::optional<std::filesystem::path> base) {
  if (!base) return std::nullopt;
  return *base / k_folder_name;
}

}  // namespace

std::optional<std::filesystem::path> environment_folder(const char* name) {
#if defined(_WIN32)
  // The narrow form would lose a user name outside the ANSI code page.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
#endif
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_home_dir() {
#if defined(_WIN32)
  return environment_folder("USERPROFILE");
#else
  return environment_folder("HOME");
#endif
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto local = environment_folder("LOCALAPPDATA")) return *local / k_folder_name;
  return with_folder_name(xdg_data_home());
}

std::optional<std::filesystem::path> app_data_dir() {
  if (auto local = environment_folder("LOCALAPPDATA")) return *local / k_folder_name;
  if (auto roaming = environment_folder("APPDATA")) return *roaming / k_folder_name;
  return with_folder_name(xdg_data_home());
}

#if defined(_WIN32)
// Windows names the folder itself (the user may have moved it); there is no
// user-dirs file. Without the shell's answer, the usual place in the profile.
std::optional<std::filesystem::path> user_downloads_dir() {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  if (!folder) {
    if (auto profile = user_home_dir()) folder = *profile / "Downloads";
  }
  if (folder && !folder->is_absolute()) return std::nullopt;
  return folder;
}
#else
std::optional<std::filesystem::path> user_downloads_dir() { return files::xdg_downloads_dir(); }
#endif

}  // namespace veska::platform
