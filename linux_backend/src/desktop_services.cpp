/*
 * Starts external programs and uses them to open links and paths, and looks up the downloads
 * folder and the running executable. Opening a link or path validates its input first and then
 * passes an argument list to the spawner it was given, so a caller can substitute one that starts
 * nothing. The process spawner uses no shell: it finds the program itself and reports whether the
 * start worked, not how the program ended.
 */
#include "veska/linux_backend/desktop_services.hpp"

#include "veska/base/user_dirs.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "veska/base/log.hpp"

// Passed to the child so that it inherits this process's environment; POSIX leaves the declaration
// to the program.
extern char** environ;

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_desktop_log{"linux_backend::desktop"};

// A name with a slash is returned unchecked, and a bad one only fails when it is spawned. An unset
// PATH falls back to three standard directories, while an empty one finds nothing.
std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // a relative PATH entry is never searched
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Spawner process_spawner() {
  return [](const std::vector<std::string>& argv) -> std::expected<void, quirn::Error> {
    if (argv.empty()) return std::unexpected(quirn::Error("no program to start"));
    std::optional<std::filesystem::path> program = find_on_path(argv[0]);
    if (!program) return std::unexpected(quirn::Error("program not found: " + argv[0]));
    // posix_spawn wants mutable, null-terminated strings. The pointers in `args` point into these
    // copies, which must stay unchanged until the call is over.
    std::vector<std::string> copies(argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program->c_str(), nullptr, nullptr, args.data(), environ);
    // posix_spawn returns the error number itself and does not report through errno.
    if (error != 0) {
      return std::unexpected(quirn::Error("could not start " + argv[0] + ": " + std::strerror(error)));
    }
    // The opener exits once it has handed the link on; reap it so it does not linger.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  };
}

std::expected<void, quirn::Error> open_url(std::string_view url, const Spawner& spawner) {
  const std::size_t colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos ? std::string() : lower_ascii(url.substr(0, colon));
  const bool web = (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://");
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets UTF-8 through.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if (!web || !clean) {
    k_desktop_log.warn("refused to open a link that is not http or https (scheme \"", scheme.substr(0, 32), "\")");
    return std::unexpected(quirn::Error("only http and https links are opened"));
  }
  return spawner({"xdg-open", std::string(url)});
}

std::expected<void, quirn::Error> open_path(const std::filesystem::path& path, const Spawner& spawner) {
  // An absolute path starts with a slash, so xdg-open cannot take it for an option, and it does
  // not depend on the working directory.
  if (!path.is_absolute()) return std::unexpected(quirn::Error("not an absolute path: " + path.string()));
  return spawner({"xdg-open", path.string()});
}

std::optional<std::filesystem::path> downloads_folder(const std::function<std::optional<std::string>(const char*)>& env) {
  // One reader of user-dirs.dirs for the platform and the client's downloads handling.
  return files::xdg_downloads_dir(env);
}

std::expected<std::filesystem::path, quirn::Error> app_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(quirn::Error("cannot read /proc/self/exe: " + ec.message()));
  return p;
}

}  // namespace veska::linux_backend
