/*
 * Reaches the entries of one folder by name: lists them, reads their metadata, opens regular files
 * and removes files. On Windows the folder is remembered by its path and each call joins the name
 * to it; elsewhere a descriptor stays open and names are looked up relative to it, so renaming the
 * folder meanwhile does not redirect them. A `Names` listing holds state of its own and hands out
 * one name per `next` call until null. Both branches implement the same methods, so a change in
 * behaviour on one side usually needs its counterpart on the other.
 */
#include "veska/client_core/files/open_folder.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "veska/client_core/files/file_io.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veska::client_core::files {

#ifdef _WIN32

// No lookups relative to an open folder here: the folder's path is kept and
// each entry is reached through it.
struct OpenFolder::State {
  std::filesystem::path path;
};

struct OpenFolder::Names::State {
  std::filesystem::directory_iterator at;
  std::string current;
};

namespace {

// `name` must be UTF-8, the form `next` hands out; going through `char8_t` keeps the system's
// narrow code page out of the conversion.
std::filesystem::path entry_path(const std::filesystem::path& folder, const char* name) {
  return folder / std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name)));
}

}  // namespace

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    // A plain file gives false with no error set, so that case needs an error of its own.
    return std::unexpected(error ? error : std::make_error_code(std::errc::not_a_directory));
  }
  return OpenFolder(std::make_unique<State>(State{folder}));
}

OpenFolder::Names OpenFolder::names() const {
  auto state = std::make_unique<Names::State>();
  std::error_code error;
  // When the folder cannot be read this yields the end iterator, and the listing is empty rather
  // than an error.
  state->at = std::filesystem::directory_iterator(m_state->path, error);
  return Names(std::move(state));
}

const char* OpenFolder::Names::next() {
  const std::filesystem::directory_iterator end;
  if (!m_state || m_state->at == end) return nullptr;
  const std::u8string name = m_state->at->path().filename().u8string();
  // Copied before the iterator moves on, since the entry changes with it. The returned pointer
  // stays good until the next call on this listing.
  m_state->current.assign(reinterpret_cast<const char*>(name.data()), name.size());
  std::error_code error;
  m_state->at.increment(error);
  // A failed step ends the listing; the name already copied is still returned.
  if (error) m_state->at = end;
  return m_state->current.c_str();
}

std::expected<FileMetadata, std::error_code> OpenFolder::metadata(const char* name) const {
  return metadata_of_path(entry_path(m_state->path, name));
}

std::expected<OpenFile, std::error_code> OpenFolder::open_regular_file(const char* name) const {
  // The kind is checked on the open file, so a name swapped for a link or
  // a folder meanwhile is refused, and the file may still be replaced or
  // removed while it is open.
  return files::open_regular_file(entry_path(m_state->path, name));
}

std::expected<OpenFolder::OpenedFile, std::error_code> OpenFolder::open_regular_file_with_metadata(
    const char* name) const {
  auto file = open_regular_file(name);
  if (!file) return std::unexpected(file.error());
  // Asked of the open descriptor, not the name, so the metadata describes the very file that was
  // opened.
  auto metadata = metadata_of_file(file->descriptor());
  if (!metadata) return std::unexpected(metadata.error());
  return OpenedFile{std::move(*file), *metadata};
}

std::error_code OpenFolder::remove_file(const char* name) const {
  const std::filesystem::path path = entry_path(m_state->path, name);
  std::error_code error;
  // `std::filesystem::remove` would also delete an empty folder, hence the check. `symlink_status`
  // looks at a link itself, so a link to a folder does not count as one.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  if (error) return error;
  // A missing name makes `remove` return false without an error; it is reported here, as
  // `unlinkat` does on the other branch.
  if (!std::filesystem::remove(path, error) && !error) return std::make_error_code(std::errc::no_such_file_or_directory);
  return error;
}

#else

namespace {

std::error_code folder_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

struct OpenFolder::State {
  int descriptor = -1;
  ~State() {
    // Still negative when `open` failed, and then there is nothing to close.
    if (descriptor >= 0) ::close(descriptor);
  }
};

struct OpenFolder::Names::State {
  DIR* listing = nullptr;
  ~State() {
    if (listing != nullptr) ::closedir(listing);
  }
};

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  // `O_DIRECTORY` makes anything but a folder fail here. A call interrupted by a signal is
  // repeated.
  while ((state->descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return std::unexpected(folder_error());
  }
  return OpenFolder(std::move(state));
}

OpenFolder::Names OpenFolder::names() const {
  auto state = std::make_unique<Names::State>();
  // A descriptor of its own: the listing's read position is never shared
  // with the lookups by name or with another listing.
  const int listed = ::openat(m_state->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed >= 0) {
    state->listing = ::fdopendir(listed);
    // On success the listing owns the descriptor and `closedir` closes it, so it is closed by hand
    // only when `fdopendir` fails.
    if (state->listing == nullptr) ::close(listed);
  }
  return Names(std::move(state));
}

const char* OpenFolder::Names::next() {
  if (!m_state || m_state->listing == nullptr) return nullptr;
  // The name lives in the listing's own buffer: use or copy it before the next call, which may
  // overwrite it.
  while (const dirent* entry = ::readdir(m_state->listing)) {
    const char* name = entry->d_name;
    // Skips exactly "." and ".."; names such as ".config" or "..a" are returned.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return name;
  }
  return nullptr;
}

std::expected<FileMetadata, std::error_code> OpenFolder::metadata(const char* name) const {
  return metadata_in_folder(m_state->descriptor, name);
}

std::expected<OpenFolder::OpenedFile, std::error_code> OpenFolder::open_regular_file_with_metadata(
    const char* name) const {
  int opened = -1;
  // `O_NOFOLLOW` makes a link fail instead of opening its target. `O_NONBLOCK` keeps the open from
  // waiting for a writer when the name is a pipe; the kind check below then refuses it.
  while ((opened = ::openat(m_state->descriptor, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return std::unexpected(folder_error());
  }
  // Takes ownership at once, so the error returns below close the descriptor.
  OpenFile file(opened);
  auto metadata = metadata_of_file(opened);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->kind != EntryKind::Regular) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return OpenedFile{std::move(file), *metadata};
}

std::error_code OpenFolder::remove_file(const char* name) const {
  // With flags 0 a folder is refused, and a link is removed itself, not its target.
  if (::unlinkat(m_state->descriptor, name, 0) != 0) return folder_error();
  return {};
}

#endif

#ifndef _WIN32
// Goes through the variant with metadata so that the kind check exists once.
std::expected<OpenFile, std::error_code> OpenFolder::open_regular_file(const char* name) const {
  auto opened = open_regular_file_with_metadata(name);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->file);
}
#endif

OpenFolder::OpenFolder(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here, where `State` is complete, as `unique_ptr` needs for deletion. The folder's
// methods dereference `m_state` unchecked, so a moved-from folder may only be assigned to or
// destroyed.
OpenFolder::OpenFolder(OpenFolder&&) noexcept = default;
OpenFolder& OpenFolder::operator=(OpenFolder&&) noexcept = default;
OpenFolder::~OpenFolder() = default;

OpenFolder::Names::Names(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OpenFolder::Names::Names(Names&&) noexcept = default;
OpenFolder::Names& OpenFolder::Names::operator=(Names&&) noexcept = default;
OpenFolder::Names::~Names() = default;

}  // namespace veska::client_core::files
