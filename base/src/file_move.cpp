#include "veska/base/file_move.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veska::files {

#ifdef _WIN32

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists;
  // without MOVEFILE_COPY_ALLOWED it stays on one volume.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  if (error == ERROR_NOT_SAME_DEVICE) return std::make_error_code(std::errc::cross_device_link);
  return std::error_code(static_cast<int>(error), std::system_category());
}

#else

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Some file systems (older network and FUSE ones) have no atomic
// no-replace rename; a hard link fails when the name is taken just as well.
std::error_code link_then_unlink(const char* from, const char* to) {
  if (::link(from, to) != 0) return last_error();
  if (::unlink(from) != 0) {
    const std::error_code error = last_error();
    // Both names now hold the file; take the new one back so that a failure
    // leaves things as they were.
    ::unlink(to);
    return error;
  }
  return {};
}

}  // namespace

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return link_then_unlink(from.c_str(), to.c_str());
  return std::error_code(error, std::generic_category());
}

#endif

}  // namespace veska::files
