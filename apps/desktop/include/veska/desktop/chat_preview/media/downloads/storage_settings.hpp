#pragma once

/// The device-local storage settings: where the downloads folder is, its size
/// limit, whether every save asks for a path, the media cache's quota, and the
/// folder of the last save dialog. The general page edits and saves them whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veska::desktop::chat_preview::media::downloads {

/// The media cache's quota when the settings do not name one: 2 GiB.
inline constexpr std::uint64_t k_default_media_cache_quota = 2'147'483'648ULL;

/// The storage settings record ("storage-settings-v1.json").
struct StorageConfig {
  std::optional<std::filesystem::path> downloads_dir;
  /// The downloads folder's limit; none: no limit.
  std::optional<std::uint64_t> downloads_quota_bytes;
  bool ask_download_path = false;
  /// None (the key holds null): no limit; an absent key gives 2 GiB.
  std::optional<std::uint64_t> media_cache_quota_bytes = k_default_media_cache_quota;

  /// Reads the settings file; a missing or unreadable file gives the
  /// defaults. Never fails.
  [[nodiscard]] static StorageConfig load();
  /// The settings of one file's text: an object of any of the four keys, or
  /// an array of at most four in field order. Anything else (a repeated key,
  /// a wrong type, a negative or fractional limit, trailing bytes, a fifth
  /// element, more than 64 KiB) gives the whole default record.
  [[nodiscard]] static StorageConfig parse(std::string_view text);
  /// The file's text: two-space indent, keys in field order, absent values as
  /// null, no final newline; none when the folder is not valid UTF-8.
  [[nodiscard]] std::optional<std::string> to_json() const;
  /// Writes the file through `write_json_atomically`; without a data folder
  /// or with a folder that is not UTF-8 nothing is written. Whether the file
  /// now holds these settings. Reads and writes files: off the interface thread.
  bool save() const;

  friend bool operator==(const StorageConfig&, const StorageConfig&) = default;
};

/// "storage-settings-v1.json" in the client's data folder
/// (`platform::app_data_dir`, where an empty LOCALAPPDATA counts as unset);
/// none without one.
[[nodiscard]] std::optional<std::filesystem::path> storage_settings_path();
/// The download index folder: the settings path with its file name
/// replaced by "download-index-v1"; none without a settings path.
[[nodiscard]] std::optional<std::filesystem::path> download_index_dir();
/// The user's Downloads folder (`platform::user_downloads_dir`).
[[nodiscard]] std::optional<std::filesystem::path> user_downloads_dir();
/// The configured folder when set and not empty; else "Veska Desktop" in
/// the user's Downloads folder, else in the system's temporary folder.
/// Creates and checks nothing.
[[nodiscard]] std::filesystem::path effective_downloads_dir(const StorageConfig& config);
/// Whether the downloads handling may record in and trim `folder`: false
/// for a relative path that names no folder or a root, and for the very
/// folders (equality of comparison keys, as given or canonical) $HOME, /usr,
/// /etc, /opt, the data folder roots and the Downloads folder.
[[nodiscard]] bool is_allowed_downloads_dir(const std::filesystem::path& folder);
/// The folder of the last save dialog, while it is an absolute path of an
/// existing folder.
[[nodiscard]] std::optional<std::filesystem::path> load_last_save_directory();
/// Remembers `folder` for the next save dialog (written atomically).
[[nodiscard]] std::expected<void, std::string> save_last_save_directory(const std::filesystem::path& folder);

}  // namespace veska::desktop::chat_preview::media::downloads
