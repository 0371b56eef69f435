/*
 * Wraps a C library descriptor in an owning type and builds on it temporary files that delete
 * themselves. `OpenFile` closes its descriptor exactly once, however it is moved or released, and
 * turns failed calls into error codes. `TempFile::create` draws random names until one is free;
 * the file is then removed on destruction unless `release` was called first. To replace a file
 * durably, a caller writes, calls `sync`, renames, and then calls `sync_folder` for the name
 * itself. The only state shared between threads is the count of folder syncs.
 */
#include "veska/client_core/files/temp_file.hpp"

#include "windows_files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace veska::client_core::files {
namespace {

constexpr std::string_view k_name_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bounds the draws in `create`, so a folder where each draw is taken ends in an error and not in
// an endless loop.
constexpr int k_name_attempts = 64;

// Call it straight after the failed call, before anything else can overwrite `errno`.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

#if defined(_WIN32)
// Its reads and writes take at most INT_MAX bytes at a time.
unsigned io_size(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)); }
#endif

std::string random_name(std::size_t characters) {
  // One generator per thread, seeded at its first use, so drawing a name needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The upper bound is inclusive, hence the minus one: 62 characters give indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, k_name_characters.size() - 1);
  // With 6 characters a name looks like ".tmpa9XkQ2", before the caller's suffix.
  std::string name = ".tmp";
  for (std::size_t i = 0; i < characters; ++i) name.push_back(k_name_characters[pick(generator)]);
  return name;
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    (void)close();
    m_descriptor = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() { (void)close(); }

std::expected<OpenFile, std::error_code> OpenFile::open_for_reading(const std::filesystem::path& path,
                                                                    AccessTime access) {
#if defined(_WIN32)
  // NTFS keeps no access time worth sparing by default: `access` asks nothing.
  (void)access;
  auto descriptor = detail::open_descriptor(path, GENERIC_READ, OPEN_EXISTING, 0, _O_RDONLY);
  if (!descriptor) return std::unexpected(descriptor.error());
  return OpenFile(*descriptor);
#else
  // Only `EPERM` leads to a second try without `O_NOATIME`; other errors, such as a missing file,
  // are reported as they are.
  int descriptor = -1;
  if (access == AccessTime::Keep) {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    // Only the file's owner may keep the access time.
    if (descriptor < 0 && errno == EPERM) descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (descriptor < 0) return std::unexpected(last_error());
  return OpenFile(descriptor);
#endif
}

std::expected<std::uint64_t, std::error_code> OpenFile::length() const {
#if defined(_WIN32)
  struct _stat64 info {};
  if (::_fstat64(m_descriptor, &info) != 0) return std::unexpected(last_error());
#else
  struct stat info {};
  // Asked of the descriptor, so the answer holds for the open file even if its name now leads
  // elsewhere.
  if (::fstat(m_descriptor, &info) != 0) return std::unexpected(last_error());
#endif
  return static_cast<std::uint64_t>(info.st_size);
}

// May return fewer bytes than asked for, so a caller wanting a full buffer must loop. Zero for a
// non-zero `size` means the end of the file. Interrupted reads are repeated here and never reach
// the caller.
std::expected<std::size_t, std::error_code> OpenFile::read_some(char* bytes, std::size_t size) const {
  for (;;) {
#if defined(_WIN32)
    const int got = ::_read(m_descriptor, bytes, io_size(size));
#else
    const ssize_t got = ::read(m_descriptor, bytes, size);
#endif
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Loops because one write may take only part: of 10 bytes, 4 may go first and the other 6 on the
// next round. After an error some bytes may already be in the file. Size 0 succeeds without a
// system call.
std::error_code OpenFile::write_all(const char* bytes, std::size_t size) const {
  while (size > 0) {
#if defined(_WIN32)
    const int written = ::_write(m_descriptor, bytes, io_size(size));
#else
    const ssize_t written = ::write(m_descriptor, bytes, size);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

namespace {
// A plain tally that orders no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> g_folder_syncs = 0;
}  // namespace

std::error_code sync_folder(const std::filesystem::path& folder) {
#if defined(_WIN32)
  // Windows flushes no folder through a handle one may read it with; the
  // renames this follows are written through already (rename_no_replace's
  // MOVEFILE_WRITE_THROUGH), so only the folder itself is checked.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  // Counted as on POSIX, so `folder_syncs_done` moves on both systems.
  g_folder_syncs.fetch_add(1, std::memory_order_relaxed);
  return {};
#else
  // Syncing a file does not secure its name; the entry belongs to the folder, which is flushed
  // through a descriptor of its own.
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return last_error();
  std::error_code error;
  while (::fsync(descriptor) != 0) {
    if (errno == EINTR) continue;
    // Saved before `close`, which may change `errno`.
    error = last_error();
    break;
  }
  ::close(descriptor);
  // Only successful syncs count.
  if (!error) g_folder_syncs.fetch_add(1, std::memory_order_relaxed);
  return error;
#endif
}

std::uint64_t folder_syncs_done() noexcept { return g_folder_syncs.load(std::memory_order_relaxed); }

// Covers the file's contents, not the folder entry; after a create or rename `sync_folder` does
// that part.
std::error_code OpenFile::sync() const {
#if defined(_WIN32)
  if (::_commit(m_descriptor) != 0) return last_error();
#else
  if (::fsync(m_descriptor) != 0) return last_error();
#endif
  return {};
}

std::error_code OpenFile::set_length(std::uint64_t length) const {
#if defined(_WIN32)
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::file_too_large);
  // `_chsize_s` returns the error number itself, so it is used directly.
  if (const errno_t failed = ::_chsize_s(m_descriptor, static_cast<__int64>(length)); failed != 0) {
    return std::error_code(failed, std::generic_category());
  }
#else
  // `off_t` is signed: a greater length would turn negative in the cast below.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::make_error_code(std::errc::file_too_large);
  }
  // Cuts the file or extends it with zeros, but leaves the position alone. To rewrite from the
  // start, call `rewind` too, or the next write lands at the old offset and leaves a gap of zeros.
  while (::ftruncate(m_descriptor, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return last_error();
  }
#endif
  return {};
}

std::error_code OpenFile::rewind() const {
#if defined(_WIN32)
  if (::_lseeki64(m_descriptor, 0, SEEK_SET) < 0) return last_error();
#else
  if (::lseek(m_descriptor, 0, SEEK_SET) < 0) return last_error();
#endif
  return {};
}

// The member is reset before the system call, so even a failed close is not tried again; by then
// the number may belong to another file. Closing twice is harmless and returns success. Destructor
// and assignment drop the error, so a writer that cares must call this itself.
std::error_code OpenFile::close() {
  if (m_descriptor < 0) return {};
  const int descriptor = release();
#if defined(_WIN32)
  if (::_close(descriptor) != 0) return last_error();
#else
  if (::close(descriptor) != 0) return last_error();
#endif
  return {};
}

// Hands ownership to the caller, who must close the descriptor; this object then holds none.
int OpenFile::release() noexcept {
  const int descriptor = m_descriptor;
  m_descriptor = -1;
  return descriptor;
}

std::expected<TempFile, std::error_code> TempFile::create(const std::filesystem::path& folder,
                                                      std::size_t random_characters, std::string_view suffix) {
  // A taken name is simply another draw: O_EXCL never opens an existing
  // file, and O_NOFOLLOW never follows a link someone placed there.
  for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
    std::string name = random_name(random_characters);
    name += suffix;
    // The name and suffix are taken as UTF-8, which matters on Windows, where paths are wide.
    std::filesystem::path path = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
#if defined(_WIN32)
    // An exclusive create (CREATE_NEW) fails on any existing name, a link's
    // included; the handle is not inherited. The file takes the folder's
    // access list: the folders given are the user's own. Deletion is shared,
    // as POSIX lets a name go while a writer still holds the file: dropping
    // the name here must not wait for a writer that has not closed it yet.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Just these two mean the name is taken; another error would repeat with each draw, so it
      // ends the search.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    // On success the descriptor owns the handle and closes it; on failure the handle is still ours
    // to close.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
      ::CloseHandle(handle);
      return std::unexpected(last_error());
    }
    return TempFile(std::move(path), OpenFile(descriptor));
#else
    // Mode 0600 lets only the owner read or write the file from the moment it exists.
    const int descriptor = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0) return TempFile(std::move(path), OpenFile(descriptor));
    if (errno != EEXIST) return std::unexpected(last_error());
#endif
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::move(other.m_file)), m_released(other.m_released) {
  // The source must give up the file, or its destructor would delete it under the new owner.
  other.m_released = true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed and deleted first, as its path is about to be overwritten.
    remove();
    m_path = std::move(other.m_path);
    m_file = std::move(other.m_file);
    m_released = other.m_released;
    other.m_released = true;
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

// Gives up only the deletion: the file stays on disk, and the descriptor stays open until
// `remove`, assignment or destruction closes it. Typically called once the file was renamed into
// place.
std::filesystem::path TempFile::release() noexcept {
  m_released = true;
  return m_path;
}

// Closes first, then deletes unless released. Setting `m_released` at the end makes a second call
// do nothing, so a file created later under the same name is not deleted. Errors are dropped,
// since destruction runs through here.
void TempFile::remove() noexcept {
  (void)m_file.close();
#if defined(_WIN32)
  if (!m_released && !m_path.empty()) ::DeleteFileW(m_path.c_str());
#else
  if (!m_released && !m_path.empty()) ::unlink(m_path.c_str());
#endif
  m_released = true;
}

}  // namespace veska::client_core::files
