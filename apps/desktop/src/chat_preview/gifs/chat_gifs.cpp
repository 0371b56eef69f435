// The GIFs of chat messages: the message list and the media viewer ask for
// a decoded animation; a missing one is loaded (at most three at a time)
// once its attachment comes within 56 px of the visible area, downloaded
// as the chat variant and decoded at full size on a blocking thread.

#include <algorithm>
#include <memory>
#include <utility>

#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace gifs {

// The pointer goes into the entries vector, so adding or erasing an entry can invalidate it.
GifPreviewEntry* GifPreviewCache::find(std::uint64_t chat, const protocol::Uuid& id) {
  const auto found = std::ranges::find_if(entries, [&](const GifPreviewEntry& e) { return e.chat == chat && e.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

std::size_t GifPreviewCache::loading() const {
  return static_cast<std::size_t>(std::ranges::count_if(entries, [](const GifPreviewEntry& e) { return e.loading; }));
}

// Brings the cache back within its entry and byte limits and returns the ids of the evicted
// images, which the caller must drop from the windows. New entries are appended, so the search
// from the front evicts the oldest first. The keep argument may be null.
std::vector<std::uint64_t> GifPreviewCache::trim(const GifPreviewEntry* keep) {
  std::vector<std::uint64_t> dropped;
  std::optional<std::size_t> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The kept entry is remembered by index, as erasing shifts the elements and the pointer would
    // then name another one.
    if (&entries[i] == keep) kept = i;
  }
  const auto total = [&] {
    std::uint64_t sum = 0;
    // Entries without an image cost no bytes, but they still count towards the entry limit.
    for (const GifPreviewEntry& entry : entries) sum += entry.image ? entry.size : 0;
    return sum;
  };
  while (entries.size() > k_max_entries || total() > k_max_bytes) {
    // Entries still loading are passed over, because the answer looks for its entry and is
    // discarded without one. If only loading or kept entries remain, the loop stops with the
    // limits exceeded.
    std::size_t victim = 0;
    while (victim < entries.size() && (entries[victim].loading || kept == victim)) ++victim;
    if (victim == entries.size()) break;
    if (entries[victim].image) dropped.push_back(entries[victim].image->id());
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(victim));
    // Erasing entry 0 while the kept index is 3 moves the kept entry to 2.
    if (kept && victim < *kept) --*kept;
  }
  return dropped;
}

// A failed download, a failed wait and a failed decoding thread task all end as an empty
// DecodedGif, so the caller needs to test only for an image. The arguments are taken by value
// because the coroutine outlives the call.
runtime::Async<DecodedGif> load_chat_gif_motion(client_core::ApiClient api, client_core::session::Session session,
                                                protocol::Uuid id) {
  auto bytes = co_await client_core::message_actions::fetch_gif_preview(std::move(api), std::move(session), id,
                                                                       client_core::message_actions::GifPreviewUse::Chat);
  if (!bytes) co_return DecodedGif{};
  auto decoding = runtime::Runtime::spawn_blocking_here(
      [bytes = std::move(*bytes)]() mutable { return decode_gif_animation(std::move(bytes), GifSize::Full); });
  auto decoded = co_await runtime::wait(decoding);
  if (!decoded) co_return DecodedGif{};
  co_return std::move(*decoded);
}

}  // namespace gifs

namespace {

// The part of the window the loader must come near: the innermost mask.
bool near_visible_area(quirn::Bounds bounds, quirn::Bounds visible) {
  // The margin applies above and below. For a visible area from 100 to 600, an attachment
  // qualifies if its top is under 656 and its bottom is over 44. Horizontal position is not
  // considered.
  constexpr float k_margin = 56;
  const float top = bounds.origin.y;
  const float bottom = bounds.origin.y + bounds.size.height;
  return top < visible.origin.y + visible.size.height + k_margin && bottom > visible.origin.y - k_margin;
}

void drop_from_windows(quirn::App& app, const std::vector<std::uint64_t>& images) {
  chat_rules::drop_images_in_every_window(app, images);
}

using ChatGifKey = std::pair<std::size_t, protocol::Uuid>;

// Taken before entries are removed, so that forget_gif_stills can compare it with the cache
// afterwards and find which GIFs have gone.
std::vector<ChatGifKey> chat_gif_keys(const gifs::GifPreviewCache& cache) {
  std::vector<ChatGifKey> keys;
  keys.reserve(cache.entries.size());
  for (const gifs::GifPreviewEntry& entry : cache.entries) keys.emplace_back(entry.chat, entry.id);
  return keys;
}

// The still first frames taken from chat GIFs go with their GIFs, so they
// are bounded by the GIF cache.
void forget_gif_stills(ChatPreview& view, const std::vector<ChatGifKey>& before, std::vector<std::uint64_t>& dropped) {
  gifs::GifPreviewCache& cache = *view.message_tools->chat_gifs;
  for (const ChatGifKey& key : before) {
    if (cache.find(key.first, key.second) != nullptr) continue;
    if (const auto still = view.video_frames.find(key); still != view.video_frames.end()) {
      dropped.push_back(still->second.id());
      view.video_frames.erase(still);
    }
  }
}

}  // namespace

// Forcing skips the session and window attention checks, but message_tools is still required
// because it holds the cache.
bool gifs::chat_gif_may_show(const ChatPreview& view, bool forced) {
  if (!forced && (!view.online || !view.online->session || !view.window_attended)) return false;
  return view.message_tools.has_value();
}

// Yields either the cached animation, a loader element to place in the attachment, or nothing. It
// changes no state itself, which lets it run on a const view during rendering.
gifs::GifAnimationSource gifs::gif_animation_source(const ChatPreview& root_view, std::size_t chat,
                                                    const protocol::Uuid& id, bool forced, const quirn::Window& window,
                                                    quirn::WeakEntity<ChatPreview> handle) {
  gifs::GifAnimationSource source;
  if (!chat_gif_may_show(root_view, forced)) return source;
  const gifs::GifPreviewCache& cache = *root_view.message_tools->chat_gifs;
  const auto found = std::ranges::find_if(cache.entries, [&](const gifs::GifPreviewEntry& e) {
    return e.chat == chat && e.id == id;
  });
  if (found != cache.entries.end()) {
    // The image may be empty here, while loading or after a failure. No loader is given in either
    // case, so a failed GIF is not requested again as long as its entry remains in the cache.
    source.animation = found->image;
    return source;
  }
  // With all slots taken no loader is made; a later render can offer one once a load has finished.
  if (cache.loading() >= gifs::GifPreviewCache::k_max_loading) return source;
  // Painting only schedules the load; it runs after the frame.
  const quirn::WindowId window_id = window.id();
  source.loader = quirn::AnyElement(
      quirn::canvas([](quirn::Bounds, quirn::ElementContext&) {},
                    [chat, id, forced, window_id, handle = std::move(handle)](quirn::Bounds bounds,
                                                                              quirn::ElementContext& ecx) {
                      // The position is known only at paint time, so the window and distance
                      // checks are made here rather than when the element is built.
                      quirn::Window* painted = ecx.window();
                      if (painted == nullptr || !painted->is_active()) return;
                      if (!near_visible_area(bounds, ecx.content_mask())) return;
                      // The view is held weakly, so a frame callback that outlives it does
                      // nothing.
                      ecx.app()->on_next_frame([chat, id, forced, window_id, handle](quirn::App& app) {
                        if (auto view = handle.upgrade()) {
                          app.update_entity(*view, [&](ChatPreview& self, ViewContext& cx) {
                            start_chat_gif_load(self, window_id, id, chat, forced, cx);
                          });
                        }
                      });
                    })
          .size_full());
  return source;
}

void gifs::start_chat_gif_load(ChatPreview& root_view, quirn::WindowId window, const protocol::Uuid& id,
                               std::size_t chat, bool forced, ViewContext& cx) {
  (void)window;
  if (!chat_gif_may_show(root_view, forced)) return;
  gifs::GifPreviewCache& cache = *root_view.message_tools->chat_gifs;
  // Checked again because several attachments painted in one frame may each have scheduled a load
  // when just one slot was free, and the same GIF may have been scheduled twice.
  if (cache.find(chat, id) != nullptr || cache.loading() >= gifs::GifPreviewCache::k_max_loading) return;
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !context->session || detail::online_runtime(root_view) == nullptr) return;
  // The entry is added before the request starts: it occupies the load slot and blocks a duplicate
  // request until the answer arrives.
  cache.entries.push_back(gifs::GifPreviewEntry{.id = id, .chat = chat, .image = std::nullopt, .size = 0, .loading = true});
  const client_core::session::AccountKey key = context->session->account_key();
  spawn_background(
      root_view, cx, gifs::load_chat_gif_motion(context->http, *context->session, id),
      [chat, id, key, target = context->target](ChatPreview& view, gifs::DecodedGif decoded, ViewContext& vcx) {
        on_gif_preview_loaded(view, chat, key, target, id, std::move(decoded), vcx);
      });
}

void gifs::on_gif_preview_loaded(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                                 const ChatTarget& target, const protocol::Uuid& id, gifs::DecodedGif decoded,
                                 ViewContext& cx) {
  if (!view.message_tools) return;
  gifs::GifPreviewCache& cache = *view.message_tools->chat_gifs;
  gifs::GifPreviewEntry* entry = cache.find(chat, id);
  // The entry may have been removed during the load; the decoded image is then simply discarded.
  if (entry == nullptr) return;
  // The snapshot must precede both removals below, the one for a changed chat and the trimming.
  const std::vector<ChatGifKey> before = chat_gif_keys(cache);
  if (!message_tools::server::chat_context_unchanged(view, chat, key, target)) {
    // The chat now belongs to another conversation: its entry goes, so the
    // GIF shown there is loaded afresh rather than blocking a load slot.
    std::erase_if(cache.entries, [&](const gifs::GifPreviewEntry& e) { return &e == entry; });
    std::vector<std::uint64_t> dropped;
    forget_gif_stills(view, before, dropped);
    drop_from_windows(cx.app(), dropped);
    return;
  }
  entry->loading = false;
  // Without an image the entry stays, no longer loading, which frees its slot and records the
  // failure.
  if (decoded.image) {
    if (entry->image) drop_from_windows(cx.app(), {entry->image->id()});
    entry->image = std::move(decoded.image);
    entry->size = decoded.size;
  }
  // The loading flag and size are already set, so the limits count the new image. The entry
  // pointer must not be used after this call, since trimming may shift the elements.
  std::vector<std::uint64_t> dropped = cache.trim(entry);
  // Adds the still frames of the evicted GIFs to the same list, so that one call releases
  // animations and stills together.
  forget_gif_stills(view, before, dropped);
  drop_from_windows(cx.app(), dropped);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
