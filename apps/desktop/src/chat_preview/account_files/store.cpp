#include "veska/desktop/chat_preview/account_files/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "veska/base/verify.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/platform/private_data.hpp"

namespace veska::desktop {

namespace fs = std::filesystem;

namespace {

// Random characters of a temporary file's name after ".tmp".
constexpr std::size_t k_temporary_name_characters = 12;

StoreError system_error(std::error_code error) { return StoreError{error.message()}; }
StoreError last_system_error() { return system_error(std::error_code(errno, std::generic_category())); }

std::string code_text(std::string_view prefix, std::int32_t code) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  std::string text(prefix);
  text += digits;
  text += ')';
  return text;
}

// Creates `folder` and its missing ancestors, each readable by its owner only.
std::error_code create_private_folders(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto failed = create_private_folders(parent)) return failed;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

}  // namespace

std::string protect_error_text(std::int32_t code) { return code_text("Не удалось защитить данные Windows (", code); }

std::string unprotect_error_text(std::int32_t code) { return code_text("Не удалось открыть данные Windows (", code); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = std::exchange(other.m_descriptor, -1);
  }
  return *this;
}

// Closing the descriptor is what releases the lock.
FileLock::~FileLock() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

StoreResult<std::uint64_t> FileLock::length() const {
  struct stat status{};
  if (::fstat(m_descriptor, &status) != 0) return std::unexpected(last_system_error());
  return static_cast<std::uint64_t>(status.st_size);
}

fs::path AccountFiles::lock_path(const fs::path& path) {
  fs::path lock = path;
  if (path.has_extension()) return lock.replace_extension(".lock");
  lock += ".lock";
  return lock;
}

StoreResult<FileLock> AccountFiles::lock_dir(const fs::path& path) {
  const fs::path folder = path.parent_path();
  VESKA_VERIFY_MSG(!folder.empty(), "account directory");
  if (auto error = create_private_folders(folder)) return std::unexpected(system_error(error));
  return lock_file(lock_path(path));
}

StoreResult<FileLock> AccountFiles::lock_file(const fs::path& lock) {
  const int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return std::unexpected(last_system_error());
  FileLock held(descriptor);
  // flock, not record locks: two jobs of one process exclude each other, and
  // closing another descriptor of the same file never drops the lock.
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return held;
}

StoreResult<std::optional<std::vector<std::uint8_t>>> AccountFiles::read_file(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  auto found = read_file_into(path, bytes);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::nullopt;
  return bytes;
}

StoreResult<bool> AccountFiles::read_file_into(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  // Without an access time: under relatime every read of a file just
  // replaced would mark its inode dirty, and the next write's flush would
  // carry that to the disk. Only the file's owner may ask for that.
  // The old contents stay until they are read over: clearing them first
  // would have the resize below fill the whole buffer with zeros.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (descriptor < 0 && errno == EPERM) descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    bytes.clear();
    if (errno == ENOENT) return false;
    return std::unexpected(last_system_error());
  }
  client_core::files::OpenFile file(descriptor);
  // One byte over the limit tells an over-long file without reading all of
  // it. The buffer starts at the file's size and one byte more (a file that
  // grows meanwhile is read on), not at the limit: every write reads the
  // file first, and clearing megabytes for a small record would cost more
  // than the write.
  constexpr std::size_t k_read_limit = k_disk_limit + 1;
  struct stat info {};
  const std::size_t size_now =
      ::fstat(descriptor, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  bytes.resize(std::min(size_now, k_disk_limit) + 1);
  std::size_t filled = 0;
  while (filled < k_read_limit) {
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2, k_read_limit));
    auto got = file.read_some(reinterpret_cast<char*>(bytes.data() + filled), bytes.size() - filled);
    if (!got) return std::unexpected(system_error(got.error()));
    if (*got == 0) break;
    filled += *got;
  }
  (void)file.close();
  if (filled > k_disk_limit) return std::unexpected(StoreError{std::string(k_stored_data_over_limit_text)});
  bytes.resize(filled);
  return true;
}

StoreResult<std::vector<std::uint8_t>> AccountFiles::unprotect_bytes(std::span<const std::uint8_t> bytes) {
  auto plain = platform::private_data_roundtrip(bytes, platform::PrivateDataOperation::Unprotect);
  if (!plain) return std::unexpected(StoreError{unprotect_error_text(plain.error().code)});
  if (plain->size() > k_text_limit) return std::unexpected(StoreError{std::string(k_local_data_over_limit_text)});
  return std::move(*plain);
}

StoreResult<std::optional<std::string>> AccountFiles::read_protected(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (!*bytes) return std::nullopt;
  auto plain = unprotect_bytes(**bytes);
  if (!plain) return std::unexpected(std::move(plain).error());
  return std::string(plain->begin(), plain->end());
}

// A missing file is the record's default; the parser's own message would
// mean nothing to the user.
template <typename Record>
StoreResult<Record> read_record(const fs::path& path) {
  auto text = AccountFiles::read_protected(path);
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) return Record{};
  auto parsed = Record::deserialize(**text);
  if (!parsed) return std::unexpected(StoreError{std::string(k_local_format_error_text)});
  return std::move(*parsed);
}

StoreResult<Preferences> AccountFiles::read_preferences(const fs::path& path) { return read_record<Preferences>(path); }

StoreResult<Mailbox> AccountFiles::read_mailbox(const fs::path& path) { return read_record<Mailbox>(path); }

StoreResult<std::vector<std::uint8_t>> AccountFiles::write_protected_keeping(const fs::path& path,
                                                                             std::string_view text) {
  std::string lent(text);
  std::vector<std::uint8_t> bytes;
  if (auto written = write_protected_lending(path, lent, bytes); !written) return std::unexpected(std::move(written).error());
  return bytes;
}

StoreResult<void> AccountFiles::write_protected_lending(const fs::path& path, std::string& text,
                                                        std::vector<std::uint8_t>& bytes) {
  if (text.size() > k_text_limit) {
    bytes.clear();
    return std::unexpected(StoreError{std::string(k_local_store_full_text)});
  }
  platform::PrivateDataBuffers buffers{.input = std::move(text), .output = std::move(bytes)};
  const auto guarded = platform::private_data_roundtrip(buffers, platform::PrivateDataOperation::Protect);
  text = std::move(buffers.input);
  bytes = std::move(buffers.output);
  if (!guarded) return std::unexpected(StoreError{protect_error_text(guarded.error().code)});
  if (auto replaced = replace_file(path, bytes); !replaced) {
    bytes.clear();
    return std::unexpected(std::move(replaced).error());
  }
  return {};
}

StoreResult<void> AccountFiles::write_protected(const fs::path& path, std::string_view text) {
  auto written = write_protected_keeping(path, text);
  if (!written) return std::unexpected(std::move(written).error());
  return {};
}

StoreResult<void> AccountFiles::replace_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  VESKA_VERIFY_MSG(!path.parent_path().empty(), "account directory");
  VESKA_VERIFY_MSG(path.has_filename(), "account filename");
  std::error_code error;
  const fs::path folder = fs::absolute(path.parent_path(), error);
  if (error) return std::unexpected(system_error(error));
  auto temporary = client_core::files::TempFile::create(folder, k_temporary_name_characters);
  if (!temporary) return std::unexpected(system_error(temporary.error()));
  // The temporary file is removed when `temporary` goes out of scope unless
  // it was moved over the target.
  auto file = temporary->take_file();
  if (auto failed = file.write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
    return std::unexpected(system_error(failed));
  if (auto failed = file.sync()) return std::unexpected(system_error(failed));
  if (auto failed = file.close()) return std::unexpected(system_error(failed));
  if (::rename(temporary->path().c_str(), (folder / path.filename()).c_str()) != 0)
    return std::unexpected(last_system_error());
  (void)temporary->release();
  // The rename itself reaches the disk only with the folder's entries.
  if (auto failed = client_core::files::sync_folder(folder)) return std::unexpected(system_error(failed));
  return {};
}

fs::path AccountFiles::preferences_path(const AccountFilesScope& scope) {
  return scope.folder / ("prefs-" + scope.account_id.to_string() + ".v1");
}

fs::path AccountFiles::mailbox_path(const AccountFilesScope& scope) {
  return scope.folder / ("mail-" + scope.session_id.to_string() + "-" + scope.account_id.to_string() + ".v1");
}

fs::path AccountFiles::session_path(const AccountFilesScope& scope) {
  return scope.folder / scope.session_id.to_string();
}

}  // namespace veska::desktop
