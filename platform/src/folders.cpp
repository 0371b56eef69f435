#include "veska/platform/folders.hpp"

#include <cstdlib>
#include <string_view>

#include "veska/base/user_dirs.hpp"

namespace veska::platform {
namespace {

constexpr std::string_view k_folder_name = "Veska";

std::optional<std::filesystem::path> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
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

std::optional<std::filesystem::path> user_downloads_dir() { return files::xdg_downloads_dir(); }

}  // namespace veska::platform
