// Saving into the downloads folder: the last step of every save places the
// finished temporary file (a free name, or the chosen path), records it in
// the download index when it landed directly in the downloads folder, and
// keeps that folder within its limit; plus the blocking jobs of the save
// flow and the downloads task.

#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/free_name.hpp"

#include <array>
#include <mutex>

#include "veska/base/file_move.hpp"
#include "veska/base/text.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/chat_preview/media/downloads/device_names.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/platform/folders.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace fs = std::filesystem;
namespace files = client_core::files;
namespace {

constexpr std::size_t k_copy_buffer = 8192;
constexpr unsigned k_last_copy_number = 9999;

/// Records the placed file when it lies directly in the downloads folder
/// and trims the folder; whether the folder's limit is smaller than the
/// file. Every failure only skips the recording.
bool record_and_trim(const fs::path& saved, files::OpenFile handle) {
  const StorageConfig config = StorageConfig::load();
  const auto index_dir = download_index_dir();
  if (!index_dir) return false;
  std::error_code error;
  const fs::path downloads = fs::canonical(effective_downloads_dir(config), error);
  if (error) return false;
  const fs::path canonical_saved = fs::canonical(saved, error);
  if (error || canonical_saved.parent_path() != downloads || !is_allowed_downloads_dir(downloads)) return false;
  const auto opened = files::metadata_of_file(handle.descriptor());
  if (!opened || opened->kind == files::EntryKind::Directory || opened->kind == files::EntryKind::Link) return false;
  const auto digest = file_sha256(handle.descriptor());
  (void)handle.close();
  if (!digest) return false;
  const auto placed = files::metadata_of_path(canonical_saved);
  if (!placed || placed->kind != files::EntryKind::Regular || placed->stamp.size != opened->stamp.size ||
      placed->stamp.created != opened->stamp.created) {
    return false;
  }
  DownloadRecord record{placed->stamp, *digest};
  fs::create_directories(*index_dir, error);
  if (error) return false;
  if (files::replace_file(index_record_path(*index_dir, canonical_saved), record.to_json())) return false;
  if (!config.downloads_quota_bytes) return false;
  if (placed->stamp.size > *config.downloads_quota_bytes) return true;
  (void)trim_recorded_downloads(*index_dir, downloads, config.downloads_quota_bytes, canonical_saved);
  return false;
}

/// Characters that change how a name reads without showing themselves: the
/// bidirectional controls, which can make "счёт\u202Efdp.exe" read as
/// "счётexe.pdf", and the zero-width characters.
bool is_invisible_in_name(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C ||
         (c >= 0x200B && c <= 0x200D) || c == 0xFEFF;
}

std::string without_invisible_characters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t start = at;
    if (!is_invisible_in_name(base::next_code_point(name, at))) out.append(name.substr(start, at - start));
  }
  return out;
}

/// The bytes one name in a folder may take.
constexpr std::size_t k_name_limit = 255;

/// The longest start of `text` within `limit` bytes that ends between
/// characters (the text is well-formed UTF-8).
std::string_view cut_between_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

/// The name to try: `cleaned` for the first, stem + " (n)" + rest after it,
/// shortened to the name limit at a character boundary. The stem gives way
/// so the extension stays, unless the extension alone is most of the limit.
std::string candidate_name(const std::string& cleaned, const NameParts& parts, unsigned number) {
  if (number == 1 && cleaned.size() <= k_name_limit) return cleaned;
  const std::string suffix = number == 1 ? std::string() : " (" + std::to_string(number) + ")";
  std::string whole = parts.stem + suffix + parts.rest;
  if (whole.size() <= k_name_limit) return whole;
  if (parts.rest.size() > k_name_limit / 2) return std::string(cut_between_characters(whole, k_name_limit));
  const std::size_t room = k_name_limit - suffix.size() - parts.rest.size();
  return std::string(cut_between_characters(parts.stem, room)) + suffix + parts.rest;
}

}  // namespace

std::expected<fs::path, std::error_code> place_in_folder(const fs::path& folder, std::string_view name,
                                                         files::TempFile& temporary) {
  std::string cleaned = sanitize_file_name(without_invisible_characters(name));
  // One name component only, whatever the cleaning lets through; the spaces
  // the upload rule keeps after removing dots make no name to save under.
  if (cleaned.find('/') != std::string::npos || cleaned.find('\0') != std::string::npos || cleaned == "." ||
      cleaned == ".." || base::trim_white_space(cleaned).empty()) {
    cleaned = "file";
  }
  const NameParts parts = split_file_name(cleaned);
  const unsigned first = k_device_names_reserved && is_windows_device_name(cleaned) ? 2 : 1;
  for (unsigned number = first; number <= k_last_copy_number; ++number) {
    const fs::path target = folder / path_of_utf8(candidate_name(cleaned, parts, number));
    const std::error_code moved = veska::files::rename_no_replace(temporary.path(), target);
    if (!moved) {
      (void)temporary.release();
      return target;
    }
    if (moved != std::errc::file_exists) return std::unexpected(moved);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::optional<fs::path> SaveTarget::target_folder() const {
  if (kind == Kind::Folder) return path;
  if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
  return path.parent_path();
}

std::expected<SavedFile, std::error_code> save_into_downloads(const SaveTarget& target, files::TempFile temporary) {
  std::lock_guard held(download_index_lock());
  // The handle stays open across the move: the record hashes what was placed.
  auto handle = open_regular_file(temporary.path());
  if (!handle) return std::unexpected(handle.error());
  SavedFile saved;
  if (target.kind == SaveTarget::Kind::Path) {
    if (auto failed = files::rename_replacing(temporary.path(), target.path)) return std::unexpected(failed);
    (void)temporary.release();
    saved.path = target.path;
  } else {
    auto placed = place_in_folder(target.path, target.name, temporary);
    if (!placed) return std::unexpected(placed.error());
    saved.path = std::move(*placed);
  }
  saved.over_limit = record_and_trim(saved.path, std::move(*handle));
  return saved;
}

SaveLocation choose_save_location(const DownloadItem& item, ChooseLocation choose) {
  const StorageConfig config = StorageConfig::load();
  SaveLocation location;
  location.folder = effective_downloads_dir(config);
  if (choose == ChooseLocation::No) {
    DownloadIndex index;
    index.refresh(location.folder);
    if (auto found = index.find_saved_copy(item)) {
      location.existing = location.folder / found->filename();
      return location;
    }
  }
  std::error_code error;
  fs::create_directories(location.folder, error);
  const bool usable = !error && fs::is_directory(location.folder, error);
  if (usable && choose == ChooseLocation::No && !config.ask_download_path) return location;
  location.ask = true;
  if (auto last = load_last_save_directory()) {
    location.folder = *last;
  } else if (!usable) {
    if (auto home = platform::user_home_dir(); home && fs::is_directory(*home, error)) {
      location.folder = *home;
    } else {
      location.folder = fs::temp_directory_path(error);
      if (error) location.folder = "/tmp";
    }
  }
  return location;
}

CheckedItems check_downloaded_items(DownloadIndex index, std::vector<DownloadItem> items) {
  const StorageConfig config = StorageConfig::load();
  index.refresh(effective_downloads_dir(config));
  CheckedItems checked;
  checked.items.reserve(items.size());
  for (DownloadItem& item : items) {
    const bool saved = index.find_saved_copy(item).has_value();
    checked.items.emplace_back(std::move(item), saved);
  }
  checked.index = std::move(index);
  return checked;
}

std::expected<SavedFile, std::string> store_downloaded_file(const AttachmentItem& item, const SaveTarget& target) {
  const auto folder = target.target_folder();
  if (!folder) return std::unexpected(std::string("Не удалось выбрать папку."));
  auto temporary = files::TempFile::create(*folder);
  if (!temporary) return std::unexpected(std::string("Не удалось сохранить файл."));
  if (item.file == nullptr) return std::unexpected(std::string("Требуется доступ к файлу на сервере."));
  auto source = open_regular_file(item.file->path());
  if (!source) return std::unexpected(std::string("Вложение недоступно."));
  {
    files::OpenFile out = temporary->take_file();
    std::array<char, k_copy_buffer> buffer{};
    while (true) {
      auto read = source->read_some(buffer.data(), buffer.size());
      if (!read) return std::unexpected(std::string("Не удалось записать файл."));
      if (*read == 0) break;
      if (out.write_all(buffer.data(), *read)) return std::unexpected(std::string("Не удалось записать файл."));
    }
    if (out.close()) return std::unexpected(std::string("Не удалось записать файл."));
  }
  auto saved = save_into_downloads(target, std::move(*temporary));
  if (!saved) return std::unexpected(std::string("Не удалось завершить сохранение файла."));
  return *saved;
}

}  // namespace veska::desktop::chat_preview::media::downloads
