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

std::optional<std::filesystem::path> variable(const char* name) {
#if defined(_WIN32)
  // Windows keeps its environment in UTF-16: the narrow form would lose a
  // user name outside the ANSI code page.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
#endif
  return std::filesystem::path(value);
}

/// The XDG data folder: `XDG_DATA_HOME` when it is an absolute path (the
/// XDG rules ignore a relative one), else `~/.local/share`.
std::optional<std::filesystem::path> xdg_data_home() {
  if (auto data = variable("XDG_DATA_HOME"); data && data->is_absolute()) return data;
  if (auto home = variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> with_folder_name(std::optional<std::filesystem::path> base) {
  if (!base) return std::nullopt;
  return *base / k_folder_name;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto local = variable("LOCALAPPDATA")) return *local / k_folder_name;
  return with_folder_name(xdg_data_home());
}

std::optional<std::filesystem::path> app_data_dir() {
  if (auto local = variable("LOCALAPPDATA")) return *local / k_folder_name;
  if (auto roaming = variable("APPDATA")) return *roaming / k_folder_name;
  return with_folder_name(xdg_data_home());
}

#if defined(_WIN32)
// Windows names the folder itself (the user may have moved it); there is no
// user-dirs file.
std::optional<std::filesystem::path> user_downloads_dir() {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  if (folder && !folder->is_absolute()) return std::nullopt;
  return folder;
}
#else
std::optional<std::filesystem::path> user_downloads_dir() { return files::xdg_downloads_dir(); }
#endif

}  // namespace veska::platform
