#pragma once

/// The media library's server load: up to four pages of the history search
/// at once, each with its attachment details and, for the grid kinds, its
/// previews in chunks of six; and the step that folds the pages into the
/// library's queue and items and decides the automatic follow-up. The load
/// runs on the network runtime over copies; the fold runs on the interface
/// thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview::media::library {

/// Pages one load asks at most; previews fetched at once within a page.
inline constexpr std::size_t k_library_pages_per_load = 4;
inline constexpr std::size_t k_library_preview_chunk = 6;
/// The GIF kind follows up without spending its budget while it holds fewer.
inline constexpr std::size_t k_library_gif_fill = 50;
/// The budget of a load started by a reload or by "Загрузить ещё".
inline constexpr std::uint8_t k_library_follow_ups = 2;

/// One page still to ask: the newest of a chat, or the one before `cursor`.
struct LibraryPageRequest {
  std::optional<protocol::Position> cursor;
  std::uint64_t chat = 0;
  friend bool operator==(const LibraryPageRequest&, const LibraryPageRequest&) = default;
};

/// The search's kind filter of the GIF library: the server's own GIF
/// material search, or its files.
enum class GifSearch : std::uint8_t { None, Gif, File };

/// One page to ask with the chat's server target.
struct LibraryPageQuery {
  LibraryPageRequest request;
  client_core::message_actions::ForwardThread thread;
  client_core::ApiClient api;
  client_core::session::Session session;
  GifSearch gif = GifSearch::None;
};

/// What a load takes along, copied when it starts.
struct LibraryLoadInput {
  std::vector<LibraryPageQuery> queries;
  std::string search;
  LibraryKind kind = LibraryKind::Photos;
  LibraryTimeBound bound;
  protocol::Uuid generation;
  std::uint8_t budget = k_library_follow_ups;
};

/// The answer for one page.
struct LibraryPageResult {
  enum class Outcome : std::uint8_t { Last, More, Failed };
  LibraryPageRequest request;
  std::vector<MediaLibraryItem> items;
  Outcome outcome = Outcome::Last;
  /// With More: the cursor of the next page.
  std::optional<protocol::Position> next_before;
};

/// One page: the search (from 0 without a filter, up to the filter's next
/// day with one), then links or attachment details, then previews.
[[nodiscard]] runtime::Async<LibraryPageResult> load_library_page(LibraryPageQuery query, std::string search,
                                                                  LibraryKind kind, LibraryTimeBound bound);

/// What a load hands back: its pages in the order they finished, with what
/// it was started with.
struct LibraryLoadResult {
  protocol::Uuid generation;
  std::uint8_t budget = 0;
  LibraryKind kind = LibraryKind::Photos;
  std::vector<LibraryPageResult> pages;
};

/// Every query as its own task (a task that failed or was cancelled gives
/// no page).
[[nodiscard]] runtime::Async<LibraryLoadResult> run_media_library_load(LibraryLoadInput input);

/// The part of a library slot the fold changes.
struct LibraryPaging {
  std::deque<LibraryPageRequest> queue;
  std::vector<MediaLibraryItem> items;
  bool loading = false;
  bool failed = false;
  /// Renewed on every open, reload and search change.
  protocol::Uuid generation;
};

/// Folds finished pages in: a failed one sets the failed flag and queues
/// its request again, the others add their items and their next page. The
/// items end sorted and loading off. Returns the budget of the follow-up
/// load to start now, or none.
[[nodiscard]] std::optional<std::uint8_t> apply_library_pages(LibraryPaging& paging,
                                                              std::vector<LibraryPageResult> pages, LibraryKind kind,
                                                              std::uint8_t budget);

/// `apply_library_pages` for a load of the paging's generation; a load of
/// another generation changes nothing and gives none.
[[nodiscard]] std::optional<std::uint8_t> apply_library_load(LibraryPaging& paging, LibraryLoadResult load);

/// Takes the requests of the next load from the front of the queue.
[[nodiscard]] std::vector<LibraryPageRequest> take_library_requests(std::deque<LibraryPageRequest>& queue);

}  // namespace veska::desktop::chat_preview::media::library
