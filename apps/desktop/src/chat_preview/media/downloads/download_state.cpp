// The download state of attachments: every attachment the interface meets
// gets a state byte, and one background task keeps those bytes true by
// checking all known attachments against the downloads folder. Requests
// while the task runs collapse into one repeated pass.

#include <atomic>
#include <utility>

#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace downloads = media::downloads;
namespace {

/// Tells the tasks of one view (and of its later sign-ins) apart.
std::atomic<std::uint64_t> g_next_downloads_task{1};

/// The open media library's download items of a message (a library page
/// brings attachments the loaded history may not hold).
std::vector<downloads::DownloadItem> library_download_items(const ChatPreview& view, std::size_t chat,
                                                            std::uint64_t position) {
  std::vector<downloads::DownloadItem> items;
  if (!media::library::media_library_shown(view)) return items;
  for (const media::library::MediaLibraryItem& item : message_tools::media_library_slots(view)->main->paging.items) {
    const auto* attachment = std::get_if<media::library::MediaLibraryItem::Attachment>(&item.content);
    if (attachment != nullptr && item.chat == chat && item.message == position) {
      items.push_back(downloads::download_item_of(attachment->item));
    }
  }
  return items;
}

quirn::Task<void> run_downloads_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::uint64_t task) {
  // The index lives as long as the task, so hashes learned in one pass serve the next.
  downloads::DownloadIndex index;
  while (true) {
    if (!app.is_app_alive()) co_return;
    auto snapshot = app.update_entity(view, [task](ChatPreview& preview, ViewContext&) {
      if (!preview.message_tools || message_tools::download_tools(preview)->downloads_task != task) {
        return std::optional<std::vector<downloads::DownloadItem>>();
      }
      return media::downloads::download_keys_snapshot(preview);
    });
    if (!snapshot || !*snapshot) co_return;
    auto job = app.background().spawn([index = std::move(index), items = std::move(**snapshot)]() mutable {
      return downloads::check_downloaded_items(std::move(index), std::move(items));
    });
    auto outcome = co_await job;
    std::vector<downloads::DownloadReport> reports;
    if (outcome) {
      index = std::move(outcome->index);
      reports.reserve(outcome->items.size());
      for (auto& [item, found] : outcome->items) {
        reports.push_back({std::move(item), found ? downloads::k_saved : downloads::k_not_saved});
      }
    }
    if (!app.is_app_alive()) co_return;
    auto again = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      return downloads::apply_download_reports(preview, task, std::move(reports), cx);
    });
    if (!again || !*again) co_return;
  }
}

}  // namespace

bool downloads::apply_download_reports(ChatPreview& view, std::uint64_t task, std::vector<DownloadReport> reports,
                                       ViewContext& cx) {
  if (!view.message_tools || message_tools::download_tools(view)->downloads_task != task) return false;
  if (!view.online) {
    // The task ends with nothing applied; its slot empties with it, so a
    // later request starts a new one instead of waiting for this one.
    message_tools::download_tools(view)->downloads_task.reset();
    return false;
  }
  if (message_tools::download_tools(view)->recheck_requested) {
    // A request came while this pass ran: its results may be stale.
    message_tools::download_tools(view)->recheck_requested = false;
    return true;
  }
  bool changed = false;
  for (const DownloadReport& report : reports) {
    const auto entry = message_tools::download_states(view)->find(report.key);
    if (entry == message_tools::download_states(view)->end() || entry->second == report.state) continue;
    entry->second = report.state;
    changed = true;
  }
  if (changed) cx.notify();
  message_tools::download_tools(view)->downloads_task.reset();
  return false;
}

void media::downloads::collect_download_items(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                              ViewContext& cx) {
  std::vector<downloads::DownloadItem> items;
  if (!view.message_tools) return;
  for (const AttachmentItem* attachment : message_tools::loaded_attachments(view, chat, position)) {
    items.push_back(downloads::download_item_of(*attachment));
  }
  for (downloads::DownloadItem& item : library_download_items(view, chat, position)) items.push_back(std::move(item));
  bool inserted = false;
  for (downloads::DownloadItem& item : items) {
    inserted =
        message_tools::download_states(view)->try_emplace(std::move(item), downloads::k_not_saved).second || inserted;
  }
  if (inserted) ensure_downloads_task(view, cx);
}

void media::downloads::ensure_downloads_task(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.message_tools || message_tools::download_states(root_view)->empty()) return;
  if (message_tools::download_tools(root_view)->downloads_task) {
    message_tools::download_tools(root_view)->recheck_requested = true;
    return;
  }
  const std::uint64_t task = g_next_downloads_task.fetch_add(1, std::memory_order_relaxed);
  message_tools::download_tools(root_view)->downloads_task = task;
  message_tools::download_tools(root_view)->recheck_requested = false;
  cx.spawn([task](quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
      return run_downloads_task(std::move(view), std::move(app), task);
    }).detach();
}

std::uint8_t media::downloads::attachment_download_state(const ChatPreview& view, const AttachmentItem& item) {
  if (!view.message_tools) return downloads::k_not_saved;
  const auto found = message_tools::download_states(view)->find(downloads::download_item_of(item));
  return found == message_tools::download_states(view)->end() ? downloads::k_not_saved : found->second;
}

std::optional<std::vector<downloads::DownloadItem>> media::downloads::download_keys_snapshot(const ChatPreview& view) {
  if (!view.message_tools) return std::nullopt;
  std::vector<downloads::DownloadItem> keys;
  keys.reserve(message_tools::download_states(view)->size());
  for (const auto& [item, state] : *message_tools::download_states(view)) keys.push_back(item);
  return keys;
}

}  // namespace veska::desktop::chat_preview
