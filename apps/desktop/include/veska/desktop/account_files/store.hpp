#pragma once

/// The account folder store: where the private files of the signed-in
/// accounts lie, the cross-process locks taken around them, and the protected
/// read and the atomic protected write every one of them goes through.
///
/// Every byte of a data file passes the private-data worker before it reaches
/// the disk; the file holds exactly what the protection returned. Every
/// operation here blocks (file I/O, lock waits, the worker's answer): call
/// them from blocking jobs, never on the interface thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/account_files/scope.hpp"

namespace veska::desktop {

inline constexpr std::string_view k_stored_data_over_limit_text = "Сохранённые данные превышают лимит";
inline constexpr std::string_view k_local_data_over_limit_text = "Превышен лимит локальных данных";
inline constexpr std::string_view k_local_store_full_text = "Локальное хранилище заполнено";
inline constexpr std::string_view k_local_format_error_text = "Не удалось прочитать формат локального файла";
inline constexpr std::string_view k_store_session_ended_text = "Сеанс завершён";
inline constexpr std::string_view k_outbox_full_text = "Очередь заполнена. Текст сохранён в поле ввода.";
inline constexpr std::string_view k_store_job_ended_text = "Поток хранилища завершился";

/// "Не удалось защитить данные Windows (" (on Linux "Не удалось защитить
/// данные (") + eight upper-case hex digits + ")".
[[nodiscard]] std::string protect_error_text(std::int32_t code);
/// "Не удалось открыть данные Windows (" (on Linux "Не удалось открыть
/// данные (") + eight upper-case hex digits + ")".
[[nodiscard]] std::string unprotect_error_text(std::int32_t code);

/// An exclusive whole-file lock, held while this handle lives.
class FileLock {
 public:
  FileLock() = default;
  /// Takes over an open file holding the lock; closing it releases the lock.
  explicit FileLock(client_core::files::OpenFile file) noexcept : m_file(std::move(file)) {}

  /// The lock file's current length.
  [[nodiscard]] StoreResult<std::uint64_t> length() const;
  /// The locked file, open for reading and writing.
  [[nodiscard]] const client_core::files::OpenFile& file() const noexcept { return m_file; }

 private:
  client_core::files::OpenFile m_file;
};

/// What one preferences writer keeps from its last write: the file's bytes as
/// it wrote them and the text they protect. A later write that finds exactly
/// these bytes in the file takes the text instead of asking the worker to
/// unprotect them again; any other bytes (another process's or instance's
/// write, a damaged file) are unprotected as always.
struct WrittenPreferences {
  std::vector<std::uint8_t> bytes;
  std::string text;
  /// The record `text` holds, as reading the text gives it back: a write
  /// that finds `bytes` merges into it without parsing the text again. None
  /// when the text would not read back as this record (it is parsed then, and
  /// refused as any write refuses it).
  std::optional<Preferences> record;
  /// The buffer the next write reads the file into: a fresh one for every
  /// write would make the heap give its memory back and take it again.
  std::vector<std::uint8_t> read_buffer;
};

/// The operations of the store. Each opens, locks, reads and writes from
/// scratch and closes everything before it returns; only a writer's own
/// `WrittenPreferences` lasts between two of them.
struct AccountFiles {
  /// The largest JSON text that is protected and written, and the largest
  /// plaintext that is parsed.
  static constexpr std::size_t k_text_limit = 8 * 1024 * 1024;
  /// The most bytes a data file may hold on disk.
  static constexpr std::size_t k_disk_limit = k_text_limit + 64 * 1024;

  /// The lock file of `path`: its extension replaced by ".lock", or ".lock"
  /// appended to a name without one.
  [[nodiscard]] static std::filesystem::path lock_path(const std::filesystem::path& path);
  /// Creates the folder of `path` (0700, with missing ancestors), opens or
  /// creates its lock file (0600, never truncated) and waits, without a time
  /// limit, for an exclusive lock on it. A path without a folder is a
  /// programming error.
  [[nodiscard]] static StoreResult<FileLock> lock_dir(const std::filesystem::path& path);
  /// Opens or creates `lock` itself (0600, never truncated, its folder not
  /// created) and waits for an exclusive lock on it.
  [[nodiscard]] static StoreResult<FileLock> lock_file(const std::filesystem::path& lock);

  /// A data file's bytes as they are on disk (at most `k_disk_limit`);
  /// nothing when it does not exist. Takes no lock.
  [[nodiscard]] static StoreResult<std::optional<std::vector<std::uint8_t>>> read_file(
      const std::filesystem::path& path);
  /// `read_file` into `bytes`, whose memory it reuses; false when the file
  /// does not exist.
  [[nodiscard]] static StoreResult<bool> read_file_into(const std::filesystem::path& path,
                                                        std::vector<std::uint8_t>& bytes);
  /// The plaintext of a data file's bytes (at most `k_text_limit`).
  [[nodiscard]] static StoreResult<std::vector<std::uint8_t>> unprotect_bytes(std::span<const std::uint8_t> bytes);
  /// Reads and unprotects a data file; nothing when it does not exist. Takes
  /// no lock: a caller that rewrites the file holds its lock around this.
  [[nodiscard]] static StoreResult<std::optional<std::string>> read_protected(const std::filesystem::path& path);
  /// The preferences file; the default record when it does not exist.
  [[nodiscard]] static StoreResult<Preferences> read_preferences(const std::filesystem::path& path);
  /// An outbox file; the empty record when it does not exist.
  [[nodiscard]] static StoreResult<Mailbox> read_mailbox(const std::filesystem::path& path);

  /// Protects `text` (at most `k_text_limit` bytes) and replaces the file with it.
  [[nodiscard]] static StoreResult<void> write_protected(const std::filesystem::path& path, std::string_view text);
  /// `write_protected`, answering the bytes the file now holds.
  [[nodiscard]] static StoreResult<std::vector<std::uint8_t>> write_protected_keeping(
      const std::filesystem::path& path, std::string_view text);
  /// `write_protected_keeping` for a writer that keeps its buffers: `text` is
  /// lent to the private-data worker and comes back as it was (also when the
  /// write fails); the protected bytes are written into `bytes`' storage,
  /// which then holds what the file holds (empty when the write fails).
  [[nodiscard]] static StoreResult<void> write_protected_lending(const std::filesystem::path& path, std::string& text,
                                                                 std::vector<std::uint8_t>& bytes);
  /// Replaces the file atomically: a new exclusive temporary file beside it,
  /// written, flushed and moved over it; removed again when any step fails,
  /// leaving the target as it was. The move is not retried.
  [[nodiscard]] static StoreResult<void> replace_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

  /// The session's outbox as stored (read under the session lock, not the
  /// outbox lock); the empty record once the session has ended.
  [[nodiscard]] static StoreResult<Mailbox> load_mailbox(const AccountFilesScope& scope);
  /// The account load: the preferences file (read without a lock) and the
  /// outbox, each absent when it did not read.
  struct SessionFiles {
    std::optional<Preferences> preferences;
    std::optional<Mailbox> mailbox;
  };
  [[nodiscard]] static SessionFiles load_session_files(const AccountFilesScope& scope);

  /// One write of the preferences file under its lock: what is stored now,
  /// with every change of `edited` against `base` taken over, written back
  /// whole (also when nothing changed).
  [[nodiscard]] static StoreResult<void> write_preferences(const AccountFilesScope& scope, const Preferences& edited,
                                                           const Preferences& base);
  /// The same write for a writer that keeps `written` between its writes:
  /// read from it when the file still holds its bytes, and set to what this
  /// write leaves in the file (emptied when the write fails).
  [[nodiscard]] static StoreResult<void> write_preferences(const AccountFilesScope& scope, const Preferences& edited,
                                                           const Preferences& base, WrittenPreferences& written);

  /// "prefs-" + account id + ".v1" in the scope's folder.
  [[nodiscard]] static std::filesystem::path preferences_path(const AccountFilesScope& scope);
  /// "mail-" + session id + "-" + account id + ".v1" in the scope's folder.
  [[nodiscard]] static std::filesystem::path mailbox_path(const AccountFilesScope& scope);
  /// The session id in the scope's folder: its lock is the session marker.
  [[nodiscard]] static std::filesystem::path session_path(const AccountFilesScope& scope);
};

}  // namespace veska::desktop
