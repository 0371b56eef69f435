#include <algorithm>
#include <array>
#include <fstream>
#include <ranges>
#include <string_view>

#include "veska/platform/activity/probes.hpp"
#include "veska/platform/activity/program_identity.hpp"

namespace veska::platform::activity {

namespace {

// Executables that are never an activity: shell and system hosts, the
// product's own programs, launchers and their helpers, crash reporters and
// engine tools. Compared after ASCII lower-casing.
constexpr std::array<std::string_view, 28> k_denied_executables{
    "applicationframehost.exe", "shellexperiencehost.exe", "startmenuexperiencehost.exe",
    "searchhost.exe",           "searchapp.exe",           "textinputhost.exe",
    "lockapp.exe",              "systemsettings.exe",      "explorer.exe",
    "veska-desktop.exe",        "veska-soak-window.exe",   "steam.exe",
    "steamwebhelper.exe",       "epicgameslauncher.exe",   "epicwebhelper.exe",
    "riotclientservices.exe",   "riotclientux.exe",        "battle.net.exe",
    "gog galaxy.exe",           "crashreportclient.exe",   "unitycrashhandler64.exe",
    "unrealtraceworker.exe",    "unrealtraceserver.exe",   "unrealcefsubprocess.exe",
    "shadercompileworker.exe",  "unrealbuildtool.exe",     "unrealpak.exe",
    "automationtool.exe"};

#ifndef _WIN32
// A program on Linux is an ELF file or a script with an interpreter line,
// and the user may run it; a Windows program under Wine is known by name.
bool is_linux_program(const std::filesystem::path& path) {
  if (has_extension(path, "exe")) return true;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  using std::filesystem::perms;
  if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) == perms::none) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::array<char, 4> magic{};
  file.read(magic.data(), magic.size());
  const std::string_view head(magic.data(), static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return head == "\x7f" "ELF" || head.starts_with("#!");
}
#endif

bool is_separator_part(const std::filesystem::path& part) {
  return std::ranges::all_of(part.native(), [](std::filesystem::path::value_type c) {
    return c == std::filesystem::path::value_type('/') || c == std::filesystem::path::preferred_separator;
  });
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The path iterator already treats both separators alike and folds runs of
  // them; a trailing separator gives an empty part, which is skipped here.
  const auto not_empty = [](const std::filesystem::path& part) { return !part.empty(); };
  return std::ranges::equal(a | std::views::filter(not_empty), b | std::views::filter(not_empty),
                            [](const std::filesystem::path& x, const std::filesystem::path& y) {
                              if (is_separator_part(x) || is_separator_part(y)) {
                                return is_separator_part(x) && is_separator_part(y);
                              }
                              return x.native() == y.native();
                            });
}

bool same_process(const RunningProcess& a, const RunningProcess& b) {
  return a.pid == b.pid && a.started_at == b.started_at && same_path(a.image_path, b.image_path);
}

bool is_eligible_executable(const std::filesystem::path& image_path) {
  bool plugins = false;
  bool binaries = false;
  for (const std::filesystem::path& part : image_path) {
    plugins = plugins || part == std::filesystem::path("Plugins");
    binaries = binaries || part == std::filesystem::path("Binaries");
  }
  if (plugins && binaries) return false;
  const std::string name = lower_file_name(image_path);
  if (name.empty() || name == "." || name == "..") return false;
  if (std::ranges::find(k_denied_executables, name) != k_denied_executables.end()) return false;
#ifdef _WIN32
  return true;
#else
  return is_linux_program(image_path);
#endif
}

}  // namespace veska::platform::activity
