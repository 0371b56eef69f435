/*
 * Loads pages of the media library and merges them into its paging state. Requests leave the queue
 * through take_library_requests, run_media_library_load runs one load_library_page for each query
 * side by side, and apply_library_load merges the results. The loading coroutines only return
 * values; LibraryPaging changes in the apply step, which drops a load whose generation is no
 * longer current. Merging puts failed and follow-up requests back on the queue and returns the
 * budget for a further automatic load, or nothing when loading should pause.
 */
#include "veska/desktop/chat_preview/media/library/library_load.hpp"

#include <utility>

#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/desktop/chat_preview/media/library/library_search.hpp"
#include "veska/quirn/image.hpp"
#include "veska/runtime/join_set.hpp"

namespace veska::desktop::chat_preview::media::library {

namespace {

namespace actions = client_core::message_actions;
using Outcome = LibraryPageResult::Outcome;

/// What drawing one tile's preview may cost: its first frame only, at most
/// 4,096 px a side and 4 MiB decoded, so that a page of tiles stays within
/// a few hundred MiB whatever the server sends.
constexpr quirn::ImageLimits k_preview_limits{4096, std::uint64_t{4} * 1024 * 1024, 1};

// The request travels back with the failure so that apply_library_pages can queue the same cursor
// again.
LibraryPageResult failed_page(LibraryPageRequest request) {
  return LibraryPageResult{std::move(request), {}, Outcome::Failed, std::nullopt};
}

/// Whether the server's preview of an attachment comes in any picture format.
bool gif_like(const AttachmentItem& item) {
  return item.animated || (item.server && item.server->media_type == "video/mp4");
}

/// Fetches the previews of the items that have one, six at a time.
runtime::Async<void> fetch_previews(const LibraryPageQuery& query, std::vector<MediaLibraryItem>& items) {
  // Positions are kept because they double as the tags that lead each result back to its item. The
  // vector must not be resized or reordered while this coroutine is suspended.
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* attachment = std::get_if<MediaLibraryItem::Attachment>(&items[i].content);
    if (attachment != nullptr && attachment->item.server && attachment->item.server->thumbnail) wanted.push_back(i);
  }
  // Each chunk is drained before the next starts: 14 wanted previews run as 6, 6 and 2.
  for (std::size_t start = 0; start < wanted.size(); start += k_library_preview_chunk) {
    runtime::JoinSet<actions::TaggedThumbnail<std::size_t>> set;
    for (std::size_t j = start; j < std::min(wanted.size(), start + k_library_preview_chunk); ++j) {
      const auto& attachment = std::get<MediaLibraryItem::Attachment>(items[wanted[j]].content);
      const actions::AnyImageFormat any = gif_like(attachment.item) ? actions::AnyImageFormat::Yes : actions::AnyImageFormat::No;
      set.spawn(actions::fetch_library_thumbnail(query.api, query.session, attachment.item.server->id, any, wanted[j]));
    }
    for (;;) {
      auto next = set.join_next();
      auto outcome = co_await runtime::wait(std::move(next));
      if (!outcome) break;
      // A preview that failed leaves its item without one.
      if (!*outcome || !(*outcome)->result) continue;
      // Results arrive in completion order, so the tag and not the loop position picks the item.
      auto& attachment = std::get<MediaLibraryItem::Attachment>(items[(*outcome)->tag].content);
      const std::string& bytes = *(*outcome)->result;
      attachment.preview = std::make_shared<const quirn::ImageSource>(
          quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), k_preview_limits));
    }
  }
}

// An unset kind leaves the search without a kind filter.
std::optional<SearchKind> search_kind(GifSearch gif) {
  if (gif == GifSearch::Gif) return SearchKind::Gif;
  if (gif == GifSearch::File) return SearchKind::File;
  return std::nullopt;
}

}  // namespace

runtime::Async<LibraryPageResult> load_library_page(LibraryPageQuery query, std::string search, LibraryKind kind,
                                                    LibraryTimeBound bound) {
  SearchWindow window;
  // One edge is set in either case: without a date the window starts at 0, with one it ends at the
  // bound and from_ms keeps its default.
  if (!bound.filtered) window.from_ms = 0;
  else window.until_ms = bound.until_ms;
  auto searching = search_library_page(query.api, query.session, query.thread, search, query.request.cursor, window,
                                       search_kind(query.gif));
  auto searched = co_await std::move(searching);
  if (!searched) co_return failed_page(query.request);
  LibraryPageResult result{query.request, {}, Outcome::Last, searched->next_before};
  if (kind == LibraryKind::Links) {
    for (const actions::MessagePreview& hit : searched->messages) {
      const auto message = static_cast<std::uint64_t>(hit.position.value());
      for (LibraryLinkItem& link :
           collect_message_links(query.request.chat, message, hit.created_at_ms, hit.content, search)) {
        result.items.push_back({MediaLibraryItem::Link{std::move(link.link), link.ordinal}, query.request.chat, message,
                                hit.created_at_ms});
      }
    }
  } else {
    // A search hit does not carry the attachments read below, so a second request fetches them. If
    // it fails the whole page fails and is asked again.
    auto asking = fetch_library_page_details(query.api, query.session, query.thread, *searched);
    auto details = co_await std::move(asking);
    if (!details) co_return failed_page(query.request);
    for (const actions::MessagePreview& hit : searched->messages) {
      if (!hit.matched_file) continue;
      const auto entry = std::find_if(details->begin(), details->end(), [&](const actions::Decorations& found) {
        return found.id == hit.id && found.position == hit.position;
      });
      // A hit without matching details is left out and does not fail the page.
      if (entry == details->end()) continue;
      const auto message = static_cast<std::uint64_t>(hit.position.value());
      // The index counts skipped attachments too, since the viewer later finds the file by its
      // place in the message: if attachment 0 is unreadable, the next one is still 1.
      for (std::size_t index = 0; index < entry->attachments.size(); ++index) {
        // The library offers only files that can be shown and saved.
        if (entry->attachment_unreadable(index)) continue;
        AttachmentItem item = AttachmentItem::from_attachment(entry->attachments[index]);
        // One message can hold files of several kinds, so each attachment is tested on its own.
        if (!library_item_matches(kind, item, search)) continue;
        result.items.push_back(
            {MediaLibraryItem::Attachment{std::move(item), index, nullptr}, query.request.chat, message, hit.created_at_ms});
      }
    }
    if (library_kind_is_grid(kind)) co_await fetch_previews(query, result.items);
  }
  // The cursor decides, not the item count: a page with no items can still have more behind it.
  if (result.next_before) result.outcome = Outcome::More;
  co_return result;
}

runtime::Async<LibraryLoadResult> run_media_library_load(LibraryLoadInput input) {
  runtime::JoinSet<LibraryPageResult> set;
  for (LibraryPageQuery& query : input.queries) {
    // The search text is copied into each coroutine, while each query is moved out of the input.
    set.spawn(load_library_page(std::move(query), input.search, input.kind, input.bound));
  }
  LibraryLoadResult result{input.generation, input.budget, input.kind, {}};
  for (;;) {
    auto next = set.join_next();
    auto outcome = co_await runtime::wait(std::move(next));
    if (!outcome) break;
    if (*outcome) result.pages.push_back(std::move(**outcome));
  }
  co_return result;
}

std::optional<std::uint8_t> apply_library_load(LibraryPaging& paging, LibraryLoadResult load) {
  // A stale load returns before anything in paging is touched, the loading flag included.
  if (load.generation != paging.generation) return std::nullopt;
  return apply_library_pages(paging, std::move(load.pages), load.kind, load.budget);
}

// Takes from the front up to the limit and leaves the rest queued. Taken requests are gone from
// the queue until apply_library_pages puts failed ones back.
std::vector<LibraryPageRequest> take_library_requests(std::deque<LibraryPageRequest>& queue) {
  std::vector<LibraryPageRequest> taken;
  while (!queue.empty() && taken.size() < k_library_pages_per_load) {
    taken.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return taken;
}

std::optional<std::uint8_t> apply_library_pages(LibraryPaging& paging, std::vector<LibraryPageResult> pages,
                                                LibraryKind kind, std::uint8_t budget) {
  paging.loading = false;
  // The count before merging shows later whether this load brought anything.
  const std::size_t held = paging.items.size();
  for (LibraryPageResult& page : pages) {
    if (page.outcome == Outcome::Failed) {
      paging.failed = true;
      paging.queue.push_back(std::move(page.request));
      continue;
    }
    for (MediaLibraryItem& item : page.items) paging.items.push_back(std::move(item));
    if (page.outcome == Outcome::More && page.next_before) {
      // Follow-ups go to the back, so chats still waiting for their first page come before second
      // pages.
      paging.queue.push_back({page.next_before, page.request.chat});
    }
  }
  // Pages arrive in completion order, and the panel groups neighbouring items, so the list has to
  // be sorted again after every merge.
  sort_library_items(paging.items);
  // A failure ends automatic loading even if other pages succeeded.
  if (paging.failed || paging.queue.empty()) return std::nullopt;
  // Stopping at 0 keeps the unsigned value from wrapping to 255.
  const std::uint8_t left = budget == 0 ? 0 : static_cast<std::uint8_t>(budget - 1);
  // Empty loads use up the budget: with 3 left and nothing new the result is 2, and with 0 left
  // loading pauses.
  const bool nothing_new = paging.items.size() == held && budget != 0;
  if (kind == LibraryKind::Gifs && paging.items.size() < k_library_gif_fill) {
    // Chats not asked yet are asked at once, whatever the budget.
    if (!paging.queue.front().cursor) return left;
    return nothing_new ? std::optional<std::uint8_t>(left) : std::nullopt;
  }
  return nothing_new ? std::optional<std::uint8_t>(left) : std::nullopt;
}

}  // namespace veska::desktop::chat_preview::media::library
