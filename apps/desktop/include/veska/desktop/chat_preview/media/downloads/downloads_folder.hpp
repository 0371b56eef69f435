#pragma once

/// The file-system half of saving attachments: placing a finished
/// temporary file under a free name (or the chosen path), recording it in
/// the download index and keeping the folder within its limit; and the
/// blocking jobs of the save flow and the downloads task.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"

namespace veska::desktop::chat_preview {
struct AttachmentItem;
}

namespace veska::desktop::chat_preview::media::downloads {

/// Where a saved file goes: a free name in a folder, or an exact path
/// chosen in a save dialog (an existing file there is replaced).
struct SaveTarget {
  enum class Kind : std::uint8_t { Folder, Path };
  Kind kind = Kind::Folder;
  /// The folder (Folder) or the exact file path (Path).
  std::filesystem::path path;
  /// The file name inside the folder (Folder only).
  std::string name;

  [[nodiscard]] static SaveTarget folder(std::filesystem::path folder, std::string name) {
    return {Kind::Folder, std::move(folder), std::move(name)};
  }
  [[nodiscard]] static SaveTarget exact(std::filesystem::path path) { return {Kind::Path, std::move(path), {}}; }
  /// The folder the temporary file is made in; none for a path without parent.
  [[nodiscard]] std::optional<std::filesystem::path> target_folder() const;
};

/// A save's result: the final path, and whether the folder's limit is
/// smaller than the file itself (nothing was trimmed then).
struct SavedFile {
  std::filesystem::path path;
  bool over_limit = false;
  friend bool operator==(const SavedFile&, const SavedFile&) = default;
};

/// Where a save goes: an identical copy already saved, the downloads
/// folder, and whether a save dialog must ask (starting in `folder`).
struct SaveLocation {
  std::optional<std::filesystem::path> existing;
  std::filesystem::path folder;
  bool ask = false;
};

/// Whether the user asked where to save.
enum class ChooseLocation : std::uint8_t { No, Yes };

/// Places `temporary` (complete, in the target folder), records it when it
/// landed directly in the downloads folder and trims; under the index lock.
/// The temporary file is gone afterwards, placed or deleted.
[[nodiscard]] std::expected<SavedFile, std::error_code> save_into_downloads(const SaveTarget& target,
                                                                           client_core::files::TempFile temporary);

/// The save flow's first job.
[[nodiscard]] SaveLocation choose_save_location(const DownloadItem& item, ChooseLocation choose);

/// The downloads task's check: the index back (refreshed) and each item
/// with whether a copy is saved, in input order.
struct CheckedItems {
  DownloadIndex index;
  std::vector<std::pair<DownloadItem, bool>> items;
};
[[nodiscard]] CheckedItems check_downloaded_items(DownloadIndex index, std::vector<DownloadItem> items);

/// Saves a local prepared attachment's content; the Russian text of a failure.
[[nodiscard]] std::expected<SavedFile, std::string> store_downloaded_file(const AttachmentItem& item,
                                                                         const SaveTarget& target);

}  // namespace veska::desktop::chat_preview::media::downloads
