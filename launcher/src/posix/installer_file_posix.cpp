#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "veska/launcher/installer_file.hpp"

extern char** environ;

namespace veska::launcher {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

void FileMapping::reset() noexcept {
  if (m_data != nullptr) ::munmap(const_cast<std::byte*>(m_data), m_size);
  m_data = nullptr;
  m_size = 0;
}

std::expected<InstallerFile, std::error_code> InstallerFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  InstallerFile file;
  file.m_path = path;
  file.m_handle = fd;
  return file;
}

void InstallerFile::close() noexcept {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
}

std::expected<std::uint64_t, std::error_code> InstallerFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(m_handle), &info) != 0) return std::unexpected(last_error());
  // Only a regular file is an installer; anything else is not what was downloaded.
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<FileMapping, std::error_code> InstallerFile::map(std::uint64_t size) const {
  FileMapping mapping;
  if (size == 0) return mapping;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, static_cast<int>(m_handle), 0);
  if (data == MAP_FAILED) return std::unexpected(last_error());
  mapping.m_data = static_cast<const std::byte*>(data);
  mapping.m_size = static_cast<std::size_t>(size);
  return mapping;
}

std::expected<int, std::error_code> InstallerFile::run(const std::filesystem::path& folder,
                                                       const NativeString& program_name,
                                                       std::span<const NativeString> arguments) const {
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::unexpected(last_error());
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls may run in the child of a threaded process.
  std::string name = program_name;
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const auto error = last_error();
    ::close(folder_fd);
    return std::unexpected(error);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The file runs from the descriptor that was verified, never from its
    // path, so nothing put there afterwards can take its place.
    int error = 0;
    if (::fchdir(folder_fd) != 0) {
      error = errno;
    } else {
      ::execveat(static_cast<int>(m_handle), "", argv.data(), environ, AT_EMPTY_PATH);
      error = errno;
    }
    [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(report[1]);
  ::close(folder_fd);
  if (child < 0) {
    ::close(report[0]);
    return std::unexpected(std::error_code(fork_errno, std::system_category()));
  }
  // The report pipe closes on a successful exec; a start failure sends its errno.
  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    return std::unexpected(std::error_code(start_error, std::system_category()));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: an exit code no installer gives on success.
  return 128 + WTERMSIG(status);
}

}  // namespace veska::launcher
