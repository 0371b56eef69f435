/*
 * Finds the download folder by scanning the config file for the first usable entry, and falls back
 * to a folder under HOME when the file cannot be opened or gives none.
 */
#include "veska/base/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace veska::files {

std::optional<std::filesystem::path> xdg_downloads_dir(const EnvironmentReader& env) {
  auto read = [&](const char* name) -> std::optional<std::string> {
    if (env) return env(name);
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> home = read("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  std::filesystem::path config = std::filesystem::path(*home) / ".config";
  if (auto c = read("XDG_CONFIG_HOME"); c && !c->empty() && c->front() == '/') config = *c;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  // The file is small; a hostile one is read at most this many lines deep.
  constexpr std::size_t k_max_lines = 4096;
  for (std::size_t count = 0; count < k_max_lines && std::getline(in, line); ++count) {
    constexpr std::string_view k_key = "XDG_DOWNLOAD_DIR=\"";
    // The key with its opening quote is 18 characters, so a line needs at least 19: otherwise that
    // quote would pass for the closing one and the length below would wrap around.
    if (!line.starts_with(k_key) || line.size() < k_key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(k_key.size(), line.size() - k_key.size() - 1);
    // With HOME=/home/u, "$HOME/Load" becomes "/home/u/Load".
    if (value.starts_with("$HOME")) value = *home + value.substr(5);
    // An empty or relative value is passed over, and a later line may still supply the folder.
    if (value.empty() || value.front() != '/') continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // The file's own rule: a folder equal to HOME means the folder is disabled.
    if (std::filesystem::path(value).lexically_normal() == std::filesystem::path(*home).lexically_normal()) break;
    return std::filesystem::path(value);
  }
  return std::filesystem::path(*home) / "Downloads";
}

}  // namespace veska::files
