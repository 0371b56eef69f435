/*
 * Opens, reads, writes, locks and replaces files, with one set of functions for Windows and one
 * for POSIX systems behind the same signatures. Failures come back as error codes, and the Windows
 * side translates common ones so that callers can test the same conditions on both. `replace_file`
 * ties the parts together: it writes a temporary file beside the target, syncs and closes it,
 * renames it over the target and then syncs the folder. The bounded reading and the temporary file
 * steps are shared by both platforms.
 */
#include "veska/client_core/files/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "windows_files.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veska::client_core::files {

namespace fs = std::filesystem;

namespace {

// Must be called right after the failure, before another call can change `errno`.
std::error_code io_error() { return std::error_code(errno, std::generic_category()); }

// Reads at most one byte more than `limit`, which lets the caller tell a file that is too long
// from one that just fits. On a read error the bytes read so far stay in `bytes`.
template <typename Bytes>
std::error_code read_bounded_into(const OpenFile& file, std::size_t limit, Bytes& bytes) {
  // At SIZE_MAX the extra byte is dropped, since adding 1 would wrap to 0.
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
  const std::uint64_t length = file.length().value_or(0);
  // The length is only a first guess, with 0 used when it is unknown. One spare byte lets the end
  // be seen without growing: with limit 100 and length 40 the buffer has 41 bytes, 40 are filled,
  // and the next read returns 0. A file of 500 bytes gets 101.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, most - 1)) + 1);
  std::size_t filled = 0;
  while (filled < most) {
    // Reached when the file is longer than its reported length. Doubling stops at `most` without
    // overflow: with `most` 101, a buffer of 41 grows to 82 and then to 101.
    if (filled == bytes.size()) bytes.resize(bytes.size() > most / 2 ? most : bytes.size() * 2);
    auto got = file.read_some(reinterpret_cast<char*>(bytes.data() + filled), bytes.size() - filled);
    if (!got) {
      bytes.resize(filled);
      return got.error();
    }
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return {};
}

}  // namespace

#if defined(_WIN32)

namespace detail {

// Gives common failures the portable codes; any other keeps its Windows number in the system
// category.
std::error_code windows_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return std::make_error_code(std::errc::device_or_resource_busy);
    default: return std::error_code(static_cast<int>(error), std::system_category());
  }
}

// Opens a path as a C runtime descriptor. Sharing is granted for reading, writing and deletion, so
// this handle does not stop others from renaming or removing the file.
std::expected<int, std::error_code> open_descriptor(const fs::path& path, DWORD access, DWORD disposition, DWORD flags,
                                                    int open_flags) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(windows_error(::GetLastError()));
  // On success the descriptor owns the handle, and closing the descriptor closes both. Binary mode
  // keeps line endings untouched.
  const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), open_flags | _O_BINARY);
  if (descriptor < 0) {
    // Saved before the handle is closed, as that call may change `errno`. The handle is still ours
    // here because no descriptor took it over.
    const std::error_code error = io_error();
    ::CloseHandle(handle);
    return std::unexpected(error);
  }
  return descriptor;
}

}  // namespace detail

namespace {

// The handle is borrowed from the descriptor and must not be closed by itself.
HANDLE handle_of(const OpenFile& file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file.descriptor())); }

}  // namespace

std::expected<OpenFile, std::error_code> open_regular_file(const fs::path& path) {
  // A link opens as itself (its reparse point) and a folder through backup
  // semantics, so both are seen for what they are and refused below.
  auto descriptor = detail::open_descriptor(path, GENERIC_READ, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, _O_RDONLY);
  if (!descriptor) return std::unexpected(descriptor.error());
  OpenFile file(*descriptor);
  const HANDLE handle = handle_of(file);
  // Turns away pipes and consoles before the disk attributes are asked for.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(detail::windows_error(::GetLastError()));
  constexpr DWORD k_not_regular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & k_not_regular) != 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy.
std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return detail::windows_error(::GetLastError());
}

// Overwrites in place, so a failure midway can leave the file shortened; `replace_file` keeps the
// old content until its rename.
std::error_code write_whole_file(const fs::path& path, std::string_view bytes) {
  auto descriptor = detail::open_descriptor(path, GENERIC_WRITE, CREATE_ALWAYS, 0, _O_WRONLY);
  if (!descriptor) return descriptor.error();
  OpenFile file(*descriptor);
  if (auto failed = file.write_all(bytes.data(), bytes.size())) return failed;
  if (auto failed = file.sync()) return failed;
  return file.close();
}

// Creates a missing lock file and leaves the content of an existing one alone. The lock belongs to
// the returned open file, so the caller must keep it for as long as the lock is needed.
std::expected<OpenFile, std::error_code> lock_file_exclusively(const fs::path& path) {
  auto descriptor =
      detail::open_descriptor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, _O_RDWR);
  if (!descriptor) return std::unexpected(descriptor.error());
  OpenFile file(*descriptor);
  // The whole range any file can have; on a handle opened for synchronous
  // use the call waits until the lock is held.
  OVERLAPPED at{};
  if (!::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
    return std::unexpected(detail::windows_error(::GetLastError()));
  }
  return file;
}

std::expected<OpenFile, std::error_code> try_lock_file_exclusively(const fs::path& path) {
  auto descriptor =
      detail::open_descriptor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, _O_RDWR);
  if (!descriptor) return std::unexpected(descriptor.error());
  OpenFile file(*descriptor);
  OVERLAPPED at{};
  if (!::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD error = ::GetLastError();
    // Tested before the general mapping, which would report a held lock as
    // device_or_resource_busy. Callers get the same "try again" code as on POSIX systems.
    if (error == ERROR_LOCK_VIOLATION) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::unexpected(detail::windows_error(error));
  }
  return file;
}

std::error_code set_modified_now(const fs::path& path) {
  // Asks only for the right to write attributes, and opens a link as itself.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return detail::windows_error(::GetLastError());
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  std::error_code error;
  // The creation time is passed as null and stays as it is; last access and last write are set.
  // The error is read before CloseHandle can replace it.
  if (!::SetFileTime(handle, nullptr, &now, &now)) error = detail::windows_error(::GetLastError());
  ::CloseHandle(handle);
  return error;
}

std::error_code create_private_folders(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is not an error.
  fs::create_directories(folder, error);
  return error;
}

#else

std::expected<OpenFile, std::error_code> open_regular_file(const fs::path& path) {
  int descriptor = -1;
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO without a
  // writer from blocking the open. A call interrupted by a signal is repeated.
  while ((descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return std::unexpected(io_error());
  }
  OpenFile file(descriptor);
  struct stat status {};
  // Asks about the opened descriptor, not the path, so the answer holds even if the path is
  // replaced meanwhile.
  if (::fstat(descriptor, &status) != 0) return std::unexpected(io_error());
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  // Replaces an existing target in one step, but only within one file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return io_error();
  return {};
}

std::error_code write_whole_file(const fs::path& path, std::string_view bytes) {
  // The mode applies only when the file is created; an existing file is emptied and keeps its own
  // mode.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return io_error();
  OpenFile file(descriptor);
  if (auto failed = file.write_all(bytes.data(), bytes.size())) return failed;
  if (auto failed = file.sync()) return failed;
  return file.close();
}

std::expected<OpenFile, std::error_code> lock_file_exclusively(const fs::path& path) {
  // There is no O_TRUNC, so existing content survives taking the lock.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return std::unexpected(io_error());
  OpenFile file(descriptor);
  // flock, not record locks: two jobs of one process exclude each other, and
  // closing another descriptor of the same file never drops the lock.
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_error());
  }
  return file;
}

std::expected<OpenFile, std::error_code> try_lock_file_exclusively(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return std::unexpected(io_error());
  OpenFile file(descriptor);
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // The lock is held elsewhere, which callers can tell apart from a real failure; an interrupted
    // call is tried again.
    if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (errno != EINTR) return std::unexpected(io_error());
  }
  return file;
}

std::error_code set_modified_now(const fs::path& path) {
  // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting. A folder cannot be
  // opened for writing, so it returns an error.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return io_error();
  const OpenFile file(descriptor);
  // Both times "now" at the clock's full resolution.
  if (::futimens(descriptor, nullptr) != 0) return io_error();
  return {};
}

// Makes missing parents first, each with mode 0700. For "a/b/c" with only "a" present, the
// recursion stops at "a", then makes "a/b" and "a/b/c". Folders that exist keep their mode.
std::error_code create_private_folders(const fs::path& folder) {
  std::error_code error;
  // An error from this look is not returned; the steps below then report what really fails.
  if (fs::is_directory(folder, error)) return {};
  const fs::path parent = folder.parent_path();
  // A plain relative name has an empty parent and the root is its own parent; both end the
  // recursion.
  if (!parent.empty() && parent != folder) {
    if (auto failed = create_private_folders(parent)) return failed;
  }
  // EEXIST counts as done, because another process may have made the folder after the look above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return io_error();
  return {};
}

#endif

// A file longer than `limit` gives limit + 1 bytes and no error, so the caller must compare the
// size.
std::error_code read_bounded(const OpenFile& file, std::size_t limit, std::string& bytes) {
  return read_bounded_into(file, limit, bytes);
}

std::error_code read_bounded(const OpenFile& file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  return read_bounded_into(file, limit, bytes);
}

// The returned file is written, synced and closed, ready to be renamed. The caller owns it and
// must release it after the rename to keep it from being removed.
std::expected<TempFile, std::error_code> write_temp_file(const fs::path& folder, std::string_view bytes,
                                                         NewFileOptions options) {
  auto temporary = TempFile::create(folder, options.random_characters);
  if (!temporary) return std::unexpected(temporary.error());
  // Dropping `temporary` on a failure below removes the file.
  OpenFile file = temporary->take_file();
  if (auto failed = file.write_all(bytes.data(), bytes.size())) return std::unexpected(failed);
  if (auto failed = file.sync()) return std::unexpected(failed);
#if !defined(_WIN32)
  // Sets the mode exactly, whatever the umask, and does so before the rename can make the file
  // visible under its final name.
  if (options.readable_by_others && ::fchmod(file.descriptor(), 0644) != 0) return std::unexpected(io_error());
#endif
  // Closing can still report a write failure, so its result counts like the others.
  if (auto failed = file.close()) return std::unexpected(failed);
  return std::move(*temporary);
}

std::error_code replace_file(const fs::path& target, std::string_view bytes, NewFileOptions options) {
  std::error_code error;
  // A bare name such as "notes.txt" has no parent path. The absolute form supplies the folder,
  // which puts the temporary file on the same file system as the target.
  const fs::path absolute = fs::absolute(target, error);
  if (error) return error;
  const fs::path folder = absolute.parent_path();
  auto temporary = write_temp_file(folder, bytes, options);
  if (!temporary) return temporary.error();
  // On failure the target is untouched and the temporary file is dropped. Once this succeeds the
  // new content is in place, even if the folder sync below returns an error.
  if (auto failed = rename_replacing(temporary->path(), absolute)) return failed;
  (void)temporary->release();
  // The rename itself reaches the disk only with the folder's entries.
  return sync_folder(folder);
}

}  // namespace veska::client_core::files
