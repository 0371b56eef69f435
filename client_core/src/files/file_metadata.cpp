/*
 * Reads the kind, size and times of a file system entry, by path, by name within an open folder or
 * from an open descriptor. Each platform has one core function that fills the record from what the
 * system reports, and the public functions differ only in how they name the entry to it. Links are
 * described as links when looked up by name. A time that cannot be represented fails the whole
 * read instead of leaving a partly filled record.
 */
#include "veska/client_core/files/file_metadata.hpp"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace veska::client_core::files {

#if defined(_WIN32)

namespace {

// Must run right after the failed call, since later calls can replace the last error.
std::error_code system_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

// A FILETIME counts 100 ns steps from 1601.
std::expected<EpochTime, std::error_code> epoch_time(const FILETIME& time) {
  constexpr std::uint64_t k_steps_to_1970 = 116444736000000000ULL;
  // The high half is widened before the shift, which would not fit in 32 bits.
  const std::uint64_t steps = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // A time before 1970 cannot be written into a record; such a file is unknown.
  if (steps < k_steps_to_1970) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  const std::uint64_t since = steps - k_steps_to_1970;
  // Splits the steps into seconds and nanoseconds: 15000000 steps give 1 second and 5000000 * 100
  // = 500000000 ns. The remainder is at most 999999900, so it fits 32 bits.
  auto made = EpochTime::from_parts(since / 10000000, static_cast<std::uint32_t>(since % 10000000 * 100));
  if (!made) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  return *made;
}

// Leaves the handle open for its owner, and leaves `identity` as it was constructed.
std::expected<FileMetadata, std::error_code> metadata_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(system_error());
  FileMetadata metadata;
  // The reparse point is tested first because a link to a folder carries the directory attribute
  // too, and would otherwise count as a folder.
  metadata.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0    ? EntryKind::Other
                                                                             : EntryKind::Regular;
  metadata.stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  auto modified = epoch_time(info.ftLastWriteTime);
  if (!modified) return std::unexpected(modified.error());
  metadata.stamp.modified = *modified;
  // NTFS keeps a creation time; a file system that does not gives 0.
  if (info.ftCreationTime.dwHighDateTime != 0 || info.ftCreationTime.dwLowDateTime != 0) {
    auto created = epoch_time(info.ftCreationTime);
    if (!created) return std::unexpected(created.error());
    metadata.stamp.created = *created;
  }
  return metadata;
}

}  // namespace

std::expected<FileMetadata, std::error_code> metadata_of_path(const std::filesystem::path& path) {
  // The entry itself: a link is opened as the link (its reparse point), a
  // folder through backup semantics; only its attributes are read.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(system_error());
  // Kept in a variable so that the handle is closed on success and on failure alike.
  auto metadata = metadata_of_handle(handle);
  ::CloseHandle(handle);
  return metadata;
}

std::expected<FileMetadata, std::error_code> metadata_in_folder(int, const char*) {
  // Windows' open folders keep their path, not a descriptor (open_folder.cpp):
  // their entries are read through metadata_of_path.
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

std::expected<FileMetadata, std::error_code> metadata_of_file(int descriptor) {
  // The descriptor keeps owning this handle, so it is not closed here.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return metadata_of_handle(handle);
}

#else

namespace {

std::expected<EpochTime, std::error_code> epoch_time(const struct statx_timestamp& time) {
  // A time before 1970 cannot be written into a record; such a file is unknown.
  if (time.tv_sec < 0) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  auto made = EpochTime::from_parts(static_cast<std::uint64_t>(time.tv_sec), time.tv_nsec);
  if (!made) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  return *made;
}

// `flags` decide whether `path` is looked up from `folder` or the descriptor itself is described.
// An interrupted call is repeated.
std::expected<FileMetadata, std::error_code> metadata_at(int folder, const char* path, int flags) {
  struct statx status {};
  // This is only a request: the file system may not supply every field, and `stx_mask` says which
  // ones it filled.
  constexpr unsigned k_mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO | STATX_CTIME;
  while (::statx(folder, path, flags, k_mask, &status) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  FileMetadata metadata;
  // Keeps only the type bits, so permission bits cannot disturb the comparisons.
  const unsigned type = status.stx_mode & S_IFMT;
  metadata.kind = type == S_IFREG   ? EntryKind::Regular
                  : type == S_IFDIR ? EntryKind::Directory
                  : type == S_IFLNK ? EntryKind::Link
                                    : EntryKind::Other;
  metadata.stamp.size = status.stx_size;
  auto modified = epoch_time(status.stx_mtime);
  if (!modified) return std::unexpected(modified.error());
  metadata.stamp.modified = *modified;
  // The creation time only when the file system keeps one; else {0, 0}.
  if ((status.stx_mask & STATX_BTIME) != 0) {
    auto created = epoch_time(status.stx_btime);
    if (!created) return std::unexpected(created.error());
    metadata.stamp.created = *created;
  }
  // The identity is set only when both inode and change time were supplied; with just one of them
  // it stays unset.
  if ((status.stx_mask & (STATX_INO | STATX_CTIME)) == (STATX_INO | STATX_CTIME)) {
    // Packs the device into one number with the major part in the upper 32 bits: major 8 and minor
    // 1 give 8 * 4294967296 + 1 = 34359738369.
    metadata.identity = FileIdentity{(std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor,
                                     status.stx_ino, status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
  }
  return metadata;
}

}  // namespace

std::expected<FileMetadata, std::error_code> metadata_of_path(const std::filesystem::path& path) {
  // AT_FDCWD resolves a relative path from the current directory, and a link in the last place is
  // not followed.
  return metadata_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT);
}

std::expected<FileMetadata, std::error_code> metadata_in_folder(int folder, const char* name) {
  // A relative `name` is looked up from the open folder, so the result does not depend on that
  // folder's path staying the same.
  return metadata_at(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT);
}

std::expected<FileMetadata, std::error_code> metadata_of_file(int descriptor) {
  // AT_EMPTY_PATH makes the descriptor itself the subject, so no name is looked up and a later
  // rename does not matter.
  return metadata_at(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT);
}

#endif

}  // namespace veska::client_core::files
