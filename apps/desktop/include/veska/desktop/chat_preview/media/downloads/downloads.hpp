#pragma once

/// The downloads on the root view: the attachments' download states, saving
/// into the downloads folder and showing it. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview::media::downloads {

/// The downloads for one session: the saves in progress and the downloads
/// folder's check.
struct DownloadTools {
  /// Attachments whose save runs: a second save of one is a no-op.
  std::set<media::downloads::DownloadItem> saves_in_progress;
  /// The id of the one running downloads task; none while none runs.
  std::optional<std::uint64_t> downloads_task;
  /// A check was asked for while the task ran: it repeats from a fresh snapshot.
  bool recheck_requested = false;
};

// --- Attachment saving ---
void save_attachment(ChatPreview& view, std::size_t chat, std::uint64_t position, std::size_t attachment,
                     std::uint8_t target, ViewContext& cx);
/// A file of `item` was saved at `path`: the state, a new check and the
/// hint "Сохранено в …: …" (or the over-limit hint) with the folder.
void report_file_saved(ChatPreview& view, std::size_t chat, const media::downloads::DownloadItem& item,
                       const std::filesystem::path& path, bool over_limit, ViewContext& cx);
/// A server attachment's save into `key`'s file ended: the save leaves the
/// saves in progress, and its outcome shows only while chat `chat` is still
/// served as it was when the save began (`server`, `target`).
void on_download_saved(ChatPreview& view, std::expected<media::downloads::SavedFile, client_core::ClientError> result,
                       std::size_t chat, const media::downloads::DownloadItem& key,
                       const client_core::session::AccountKey& server, const ChatTarget& target, ViewContext& cx);
/// "Открыть папку": creates the folder when missing and opens it.
void open_download_folder(ChatPreview& view, const std::string& folder, ViewContext& cx);

// --- Download state ---
/// Registers the attachments of the loaded message (chat, position) with
/// state 0 when new; a check follows when any was new.
void collect_download_items(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// Asks for a check of every known attachment against the downloads
/// folder: starts the one downloads task, or makes the running one repeat.
void ensure_downloads_task(ChatPreview& view, ViewContext& cx);
/// One attachment's state as a pass of the downloads task found it.
struct DownloadReport {
  media::downloads::DownloadItem key;
  std::uint8_t state = 0;
};
/// The end of a pass of downloads task `task`: whether the task runs again.
/// For a task that is no longer the running one the reports are dropped
/// (false); offline too, the task's slot emptied. When a check was asked for meanwhile they are dropped
/// too and the task runs again from a fresh snapshot (true). Otherwise each
/// report's key still pending takes its state, the view redraws when one
/// changed, and the task slot empties (false).
bool apply_download_reports(ChatPreview& view, std::uint64_t task, std::vector<DownloadReport> reports,
                            ViewContext& cx);
/// The state byte of `item` (0 when unknown or without the message tools).
[[nodiscard]] std::uint8_t attachment_download_state(const ChatPreview& view, const AttachmentItem& item);
/// A copy of every key of the download states, in map order; none
/// without the message tools.
[[nodiscard]] std::optional<std::vector<media::downloads::DownloadItem>> download_keys_snapshot(
    const ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media::downloads
