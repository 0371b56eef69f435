/*
 * Reads and writes an account's files on disk as size-limited, protected bytes, and turns failures
 * into a StoreError with a text. Reading goes from path to raw bytes, then through unprotecting to
 * text, and for whole records on to the parser; writing runs the other way and ends in a file
 * replacement. A missing file is carried upwards as an ordinary result, apart from errors. The
 * read and write functions take no lock themselves, so a caller that reads, changes and writes
 * back has to hold the one from lock_dir throughout, as write_preferences does.
 */
#include "veska/desktop/account_files/store.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "veska/base/verify.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/platform/private_data.hpp"

namespace veska::desktop {

namespace fs = std::filesystem;

namespace {

// Random characters of a temporary file's name after ".tmp".
constexpr std::size_t k_temporary_name_characters = 12;

StoreError system_error(std::error_code error) { return StoreError{error.message()}; }

// The prefix ends in an open bracket, which is closed here after the code. The code is printed as
// its unsigned bit pattern, always eight digits: 5 gives "00000005)" and -1 gives "FFFFFFFF)".
std::string code_text(std::string_view prefix, std::int32_t code) {
  // Eight hex digits and the terminating NUL.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  std::string text(prefix);
  text += digits;
  text += ')';
  return text;
}

}  // namespace

// Windows protects the files itself; on Linux the key lies in the desktop's
// key ring, so the texts name no system.
#if defined(_WIN32)
constexpr std::string_view k_protect_failed_prefix = "Не удалось защитить данные Windows (";
constexpr std::string_view k_unprotect_failed_prefix = "Не удалось открыть данные Windows (";
#else
constexpr std::string_view k_protect_failed_prefix = "Не удалось защитить данные (";
constexpr std::string_view k_unprotect_failed_prefix = "Не удалось открыть данные (";
#endif

std::string protect_error_text(std::int32_t code) { return code_text(k_protect_failed_prefix, code); }

std::string unprotect_error_text(std::int32_t code) { return code_text(k_unprotect_failed_prefix, code); }

StoreResult<std::uint64_t> FileLock::length() const {
  auto length = m_file.length();
  if (!length) return std::unexpected(system_error(length.error()));
  return *length;
}

// The lock is a sibling of the data file, so replacing the data file leaves the lock in place. An
// extension is swapped and a bare name is extended: "a.v1" and "a" both give "a.lock", so files
// that differ only in extension share one lock.
fs::path AccountFiles::lock_path(const fs::path& path) {
  fs::path lock = path;
  if (path.has_extension()) return lock.replace_extension(".lock");
  lock += ".lock";
  return lock;
}

// The folder is created first because the lock file lies in it, and on an account's first write
// neither may exist yet. A path without a folder part is a caller's mistake, not a StoreError.
StoreResult<FileLock> AccountFiles::lock_dir(const fs::path& path) {
  const fs::path folder = path.parent_path();
  VESKA_VERIFY_MSG(!folder.empty(), "account directory");
  if (auto error = client_core::files::create_private_folders(folder)) return std::unexpected(system_error(error));
  return lock_file(lock_path(path));
}

StoreResult<FileLock> AccountFiles::lock_file(const fs::path& lock) {
  // Two jobs of one process exclude each other as two processes do.
  auto held = client_core::files::lock_file_exclusively(lock);
  if (!held) return std::unexpected(system_error(held.error()));
  return FileLock(std::move(*held));
}

// An empty optional means there is no file; a file of zero bytes comes back as an empty vector
// instead.
StoreResult<std::optional<std::vector<std::uint8_t>>> AccountFiles::read_file(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  auto found = read_file_into(path, bytes);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::nullopt;
  return bytes;
}

// Returns true when the file was read, false when it does not exist. The buffer belongs to the
// caller and may carry old contents in, so its bytes count as the file's only after true.
StoreResult<bool> AccountFiles::read_file_into(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  // The old contents stay until they are read over: clearing them first
  // would fill the whole buffer with zeros.
  auto file = client_core::files::OpenFile::open_for_reading(path, client_core::files::OpenFile::AccessTime::Keep);
  if (!file) {
    // The old contents must not pass for those of a file that could not be opened.
    bytes.clear();
    if (file.error() == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(system_error(file.error()));
  }
  // One byte over the limit tells an over-long file without reading all of
  // it. The buffer starts at the file's size and one byte more (a file that
  // grows meanwhile is read on), not at the limit: every write reads the
  // file first, and clearing megabytes for a small record would cost more
  // than the write.
  if (auto failed = client_core::files::read_bounded(*file, k_disk_limit, bytes)) {
    return std::unexpected(system_error(failed));
  }
  (void)file->close();
  // A file of exactly k_disk_limit bytes still passes; the one extra byte read is what makes a
  // longer one show here.
  if (bytes.size() > k_disk_limit) return std::unexpected(StoreError{std::string(k_stored_data_over_limit_text)});
  return true;
}

// The limit here is on the plain text, separate from the disk limit on the protected bytes. It is
// the same one the writer checks before protecting.
StoreResult<std::vector<std::uint8_t>> AccountFiles::unprotect_bytes(std::span<const std::uint8_t> bytes) {
  auto plain = platform::private_data_roundtrip(bytes, platform::PrivateDataOperation::Unprotect);
  if (!plain) return std::unexpected(StoreError{unprotect_error_text(plain.error().code)});
  if (plain->size() > k_text_limit) return std::unexpected(StoreError{std::string(k_local_data_over_limit_text)});
  // Moves the vector out of the platform's result, which has another error type; returning *plain
  // as it stands would copy the whole text.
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
  // Only a missing file gives the default record. An existing file that cannot be unprotected or
  // parsed is an error, so damaged data is not mistaken for a new account.
  if (!*text) return Record{};
  auto parsed = Record::deserialize(**text);
  if (!parsed) return std::unexpected(StoreError{std::string(k_local_format_error_text)});
  return std::move(*parsed);
}

StoreResult<Preferences> AccountFiles::read_preferences(const fs::path& path) { return read_record<Preferences>(path); }

StoreResult<Mailbox> AccountFiles::read_mailbox(const fs::path& path) { return read_record<Mailbox>(path); }

StoreResult<std::vector<std::uint8_t>> AccountFiles::write_protected_keeping(const fs::path& path,
                                                                             std::string_view text) {
  // The lending form needs a string it can move from, so the view is copied once here.
  std::string lent(text);
  std::vector<std::uint8_t> bytes;
  if (auto written = write_protected_lending(path, lent, bytes); !written) return std::unexpected(std::move(written).error());
  return bytes;
}

// Both buffers are lent for their storage and handed back. On success `bytes` holds exactly what
// went to disk, which write_preferences keeps to recognise its own file next time; it also goes on
// using `text` after the call.
StoreResult<void> AccountFiles::write_protected_lending(const fs::path& path, std::string& text,
                                                        std::vector<std::uint8_t>& bytes) {
  if (text.size() > k_text_limit) {
    bytes.clear();
    return std::unexpected(StoreError{std::string(k_local_store_full_text)});
  }
  platform::PrivateDataBuffers buffers{.input = std::move(text), .output = std::move(bytes)};
  const auto guarded = platform::private_data_roundtrip(buffers, platform::PrivateDataOperation::Protect);
  // Both buffers return to the caller before the result is checked, so a failed protection does
  // not keep their storage.
  text = std::move(buffers.input);
  bytes = std::move(buffers.output);
  if (!guarded) return std::unexpected(StoreError{protect_error_text(guarded.error().code)});
  if (auto replaced = replace_file(path, bytes); !replaced) {
    // These bytes did not become the file's contents, so they must not be kept as if they had.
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
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto failed = client_core::files::replace_file(path, text, {.random_characters = k_temporary_name_characters})) {
    return std::unexpected(system_error(failed));
  }
  return {};
}

// Named by account alone, so all sessions of an account in this folder share one preferences file,
// while the mailbox name below also carries the session.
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
