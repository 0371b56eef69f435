#include "veska/client_core/files/file_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace veska::client_core::files {
namespace {

std::expected<EpochTime, std::error_code> epoch_time(const struct statx_timestamp& time) {
  // A time before 1970 cannot be written into a record; such a file is unknown.
  if (time.tv_sec < 0) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  auto made = EpochTime::from_parts(static_cast<std::uint64_t>(time.tv_sec), time.tv_nsec);
  if (!made) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  return *made;
}

std::expected<FileMetadata, std::error_code> metadata_at(int folder, const char* path, int flags) {
  struct statx status {};
  constexpr unsigned k_mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  while (::statx(folder, path, flags, k_mask, &status) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  FileMetadata metadata;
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
  return metadata;
}

}  // namespace

std::expected<FileMetadata, std::error_code> metadata_of_path(const std::filesystem::path& path) {
  return metadata_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT);
}

std::expected<FileMetadata, std::error_code> metadata_in_folder(int folder, const char* name) {
  return metadata_at(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT);
}

std::expected<FileMetadata, std::error_code> metadata_of_file(int descriptor) {
  return metadata_at(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT);
}

}  // namespace veska::client_core::files
