// The media of the GIF grid's tiles: the range tracker's reports, the loads
// of the visible GIFs (stills before animations, at most six loads and three
// animations at once), their results applied only while their job stands,
// the cache kept within 48 records and 104 MiB, and the transfer button.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace gifs {

// An image may have been drawn in more than one window, so each open window is told to let go of
// it. A window can be gone by the time its id is looked up, hence the check.
void drop_gif_images(quirn::App& app, const std::vector<std::uint64_t>& images) {
  if (images.empty()) return;
  for (const quirn::WindowId id : app.window_ids()) {
    if (quirn::Window* window = app.window(id)) {
      for (const std::uint64_t image : images) window->drop_image(image);
    }
  }
}

// Returns null for a GIF without a record. The pointer leads into `cache`, so it must not be kept
// across `trim`, `hide` or an added record.
GifMediaRecord* GifMediaState::find(const protocol::Uuid& id) {
  const auto found = std::ranges::find_if(cache, [&](const GifMediaRecord& r) { return r.id == id; });
  return found == cache.end() ? nullptr : &*found;
}

const GifMediaRecord* GifMediaState::find(const protocol::Uuid& id) const {
  const auto found = std::ranges::find_if(cache, [&](const GifMediaRecord& r) { return r.id == id; });
  return found == cache.end() ? nullptr : &*found;
}

namespace {

// Counts what a record holds: the bytes of the still and the size noted when the animation
// arrived. A still without bytes counts as nothing.
std::uint64_t record_bytes(const GifMediaRecord& record) {
  std::uint64_t size = 0;
  if (record.still && record.still->bytes()) size += record.still->bytes()->size();
  if (record.motion) size += record.motion_size;
  return size;
}

}  // namespace

// Removes records from the front until both limits hold. New records are added at the back, so the
// oldest loaded go first, however recently they were seen. With 49 small records of which the
// first is visible, the second one is removed. The returned ids are those of removed animations;
// the caller has to pass them to `drop_gif_images`.
std::vector<std::uint64_t> GifMediaState::trim(std::span<const protocol::Uuid> visible) {
  std::vector<std::uint64_t> dropped;
  // Measured anew after every removal, as either limit alone can keep the loop going.
  const auto over_limits = [&] {
    if (cache.size() > k_max_records) return true;
    std::uint64_t total = 0;
    for (const GifMediaRecord& record : cache) total += record_bytes(record);
    return total > k_max_bytes;
  };
  while (!cache.empty() && over_limits()) {
    const auto victim = std::ranges::find_if(
        cache, [&](const GifMediaRecord& r) { return std::ranges::find(visible, r.id) == visible.end(); });
    // Everything held is on screen: the cache stays above its limits.
    if (victim == cache.end()) break;
    // The id is taken before the record is erased, since the image handle goes with it.
    if (victim->motion) dropped.push_back(victim->motion->id());
    cache.erase(victim);
  }
  return dropped;
}

// Clearing the jobs drops their cancel senders, and a result that still arrives finds no job and
// is discarded. The empty range keeps new loads from starting until the grid reports again.
void GifMediaState::stop_loads() {
  visible_first = 0;
  visible_end = 0;
  motion_allowed = false;
  jobs.clear();
}

// For a grid that left the screen: animations are released and stills stay, so the tiles can be
// drawn at once on return. Stopped and failed marks are cleared too, which lets every animation be
// tried again. As with `trim`, the caller drops the returned images.
std::vector<std::uint64_t> GifMediaState::hide() {
  stop_loads();
  stopped.clear();
  std::vector<std::uint64_t> dropped;
  for (GifMediaRecord& record : cache) {
    if (record.motion) dropped.push_back(record.motion->id());
    record.motion.reset();
    record.motion_size = 0;
    record.motion_failed = false;
  }
  // A record left with nothing to show would only keep its GIF from loading.
  std::erase_if(cache, [](const GifMediaRecord& r) { return !r.still; });
  return dropped;
}

}  // namespace gifs

namespace {

using client_core::message_actions::GifMedia;

// Built on first use and then shared by all loads.
const std::shared_ptr<client_core::message_actions::GifDecoders>& tile_decoders() {
  static const std::shared_ptr<client_core::message_actions::GifDecoders> decoders =
      std::make_shared<gifs::DesktopGifDecoders>();
  return decoders;
}

std::vector<protocol::Uuid> visible_ids(const gifs::EmojiGifPopover& popover) {
  std::vector<protocol::Uuid> ids;
  // The range comes from an earlier layout and can reach past results that have shrunk since. A
  // range of 4 to 12 over 10 results gives entries 4 to 9.
  const std::size_t end = std::min(popover.media.visible_end, popover.results.size());
  for (std::size_t i = popover.media.visible_first; i < end; ++i) ids.push_back(popover.results[i].file.id);
  return ids;
}

std::optional<quirn::ImageSource> drawn_image(const std::shared_ptr<const client_core::message_actions::GifPicture>& picture,
                                              std::uint64_t* size = nullptr) {
  // A missing picture and one of another type both end as null here and give nullopt. `size` is
  // written only on success, so the caller sets it beforehand.
  const auto* drawn = dynamic_cast<const gifs::DrawnGifPicture*>(picture.get());
  if (drawn == nullptr) return std::nullopt;
  if (size != nullptr) *size = drawn->size();
  return drawn->image();
}

}  // namespace

// Takes the tracker's report of the rows on screen and brings jobs, cache and loads in line with
// it.
void gifs::on_gif_grid_range(ChatPreview& view, std::size_t chat, std::uint64_t generation, float width,
                             bool motion_allowed, std::size_t first, std::size_t end, ViewContext& cx) {
  if (!view.message_tools) return;
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  gifs::GifMediaState& media = popover.media;
  // A report can come from a layout of earlier results or of another chat; generation and binding
  // must both match. Its indexes would otherwise pick the wrong GIFs.
  if (!media.grid_visible || popover.actions || popover.generation != generation || !popover.binding ||
      popover.binding->chat != chat) {
    return;
  }
  // Differences up to half a pixel are taken as the same width: from 360.0 to 360.3 the report is
  // used, while 361.0 only stores the width and asks for a new layout. Without this tolerance tiny
  // rounding changes could cause layout after layout.
  if (!popover.grid_width || std::abs(width - *popover.grid_width) > 0.5F) {
    // The rows change with the width; the next layout reports its range.
    popover.grid_width = width;
    cx.notify();
    return;
  }
  // An unchanged report ends here, so the `notify` below does not keep redrawing the grid.
  if (media.visible_first == first && media.visible_end == end && media.motion_allowed == motion_allowed) return;
  media.visible_first = first;
  media.visible_end = end;
  // Reads the range stored just above, so it must come after those two assignments.
  const std::vector<protocol::Uuid> visible = visible_ids(popover);
  // Jobs for GIFs scrolled out of view are dropped, and running animations too once motion is off.
  // This frees their places for what is now visible.
  std::erase_if(media.jobs, [&](const auto& job) {
    return std::ranges::find(visible, job.first) == visible.end() || (!motion_allowed && job.second.motion);
  });
  gifs::drop_gif_images(cx.app(), media.trim(visible));
  // Must be set before the loader runs, which reads it to decide on animations.
  media.motion_allowed = motion_allowed;
  load_visible_gif_media(view, chat, cx);
  cx.notify();
}

// Fills the free job places for the visible range. It can be called at any time: a GIF with a
// running job is passed over, so repeated calls do not load it twice.
void gifs::load_visible_gif_media(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !context->session || !gif_binding_current(root_view, chat, *context)) return;
  gifs::EmojiGifPopover& popover = *root_view.message_tools->gif_popover;
  gifs::GifMediaState& media = popover.media;
  if (!media.grid_visible || popover.actions) return;
  // Animations already running count towards their own limit, not only those started in this call.
  std::size_t motion_jobs =
      static_cast<std::size_t>(std::ranges::count_if(media.jobs, [](const auto& job) { return job.second.motion; }));
  // A load that has its job entry but is not started yet. `cancel` is the receiving end of the
  // sender kept in that job.
  struct Start {
    protocol::Uuid gif;
    std::uint64_t number;
    bool motion;
    runtime::Oneshot<runtime::Done>::Receiver cancel;
  };
  std::vector<Start> starts;
  const std::size_t end = std::min(media.visible_end, popover.results.size());
  // Stills take places first and animations get what is left. With no jobs running, five tiles
  // without a record and five with stills, the first pass starts five loads and the second only
  // one, as the limit is six.
  for (const bool motion_pass : {false, true}) {
    for (std::size_t i = media.visible_first; i < end; ++i) {
      // Leaves only the inner loop; the second pass then meets the same full table and ends at
      // once.
      if (media.jobs.size() >= gifs::GifMediaState::k_max_jobs) break;
      const protocol::Uuid& gif = popover.results[i].file.id;
      if (media.jobs.contains(gif)) continue;
      const gifs::GifMediaRecord* record = media.find(gif);
      if (!motion_pass) {
        // Any record counts, even one whose still could not be drawn, so a broken GIF is not
        // requested over and over.
        if (record != nullptr) continue;
      } else {
        const bool may_move = media.motion_allowed && motion_jobs < gifs::GifMediaState::k_max_motion_jobs;
        // An animation needs a record first, so it follows its still. One that is stopped, already
        // there or failed is passed over.
        if (!may_move || media.stopped.contains(gif) || record == nullptr || record->motion || record->motion_failed) {
          continue;
        }
      }
      auto [sender, receiver] = runtime::Oneshot<runtime::Done>::channel();
      // The number grows with every job and sets a new load apart from an earlier one of the same
      // GIF, whose result may still be on its way.
      const std::uint64_t number = ++media.job_counter;
      media.jobs.emplace(gif, gifs::GifMediaJob{number, std::move(sender), motion_pass});
      if (motion_pass) ++motion_jobs;
      starts.push_back(Start{gif, number, motion_pass, std::move(receiver)});
    }
  }
  runtime::Runtime* network = detail::online_runtime(root_view);
  if (network == nullptr) return;
  const client_core::session::AccountKey key = context->session->account_key();
  for (Start& start : starts) {
    const auto motion = start.motion ? client_core::message_actions::GifMotion::Moving
                                     : client_core::message_actions::GifMotion::Still;
    // The result carries the GIF id and job number back to `apply_gif_media`, which compares them
    // with the job table.
    spawn_background(
        root_view, cx,
        client_core::message_actions::load_gif_media(*network, context->http, *context->session, tile_decoders(),
                                                     start.gif, motion, std::move(start.cancel)),
        [chat, key, target = context->target, gif = start.gif, number = start.number](
            ChatPreview& view, GifMedia loaded, ViewContext& vcx) {
          apply_gif_media(view, chat, key, target, gif, number, std::move(loaded), vcx);
        });
  }
}

// Stores one finished load, trims the cache and calls the loader again, so each result starts the
// next waiting loads until nothing visible is left to fetch.
void gifs::apply_gif_media(ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key,
                           const ChatTarget& target, const protocol::Uuid& gif, std::uint64_t job, GifMedia loaded,
                           ViewContext& cx) {
  if (std::holds_alternative<GifMedia::Cancelled>(loaded.value)) return;
  if (!view.message_tools || !message_tools::server::chat_context_unchanged(view, chat, key, target)) return;
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  gifs::GifMediaState& media = popover.media;
  const auto found = media.jobs.find(gif);
  // A job replaced or removed meanwhile never writes.
  if (found == media.jobs.end() || found->second.number != job) return;
  // The place is freed before the loader runs at the end; otherwise this GIF would still count as
  // loading and its animation could not follow its still.
  media.jobs.erase(found);
  if (auto* moving = std::get_if<GifMedia::Moving>(&loaded.value)) {
    std::uint64_t size = 0;
    std::optional<quirn::ImageSource> image = drawn_image(moving->image, &size);
    // The frames give a ratio only if none is known yet, so one read with the still is kept. A
    // frame of 480 by 270 gives about 1.78; a zero height is skipped, as it would be a division by
    // zero.
    if (image && !popover.ratios.contains(gif)) {
      const quirn::DecodedImage* frames = image->decoded() ? &image->decoded()->image : nullptr;
      if (frames != nullptr && frames->height != 0) {
        popover.ratios[gif] = static_cast<float>(frames->width) / static_cast<float>(frames->height);
      }
    }
    // The record may have been trimmed while the animation loaded. If it is there, its former
    // animation is dropped before the new one takes its place; an animation that cannot be drawn
    // marks the record as failed.
    if (gifs::GifMediaRecord* record = media.find(gif)) {
      if (record->motion) gifs::drop_gif_images(cx.app(), {record->motion->id()});
      record->motion_failed = !image;
      record->motion = std::move(image);
      record->motion_size = record->motion ? size : 0;
    } else if (image) {
      // With no record to hold it the image is not kept, so it is dropped from the windows at
      // once.
      gifs::drop_gif_images(cx.app(), {image->id()});
    }
  } else if (auto* still = std::get_if<GifMedia::Still>(&loaded.value)) {
    if (still->size == GifMedia::SizeState::Read) popover.ratios[gif] = still->aspect_ratio;
    // Added even when the still cannot be drawn: the record is what keeps the loader from asking
    // again. There is no double entry, since a still is loaded only for a GIF without a record.
    media.cache.push_back(gifs::GifMediaRecord{gif, drawn_image(still->image), std::nullopt, 0, false});
  }
  gifs::drop_gif_images(cx.app(), media.trim(visible_ids(popover)));
  cx.notify();
  load_visible_gif_media(view, chat, cx);
}

// One button with three meanings, tested in this order: a failed animation is tried again, a
// stopped one resumes, and anything else is stopped.
void gifs::toggle_gif_transfer(ChatPreview& view, const protocol::Uuid& gif, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools) return;
  gifs::GifMediaState& media = view.message_tools->gif_popover->media;
  if (gifs::GifMediaRecord* record = media.find(gif); record != nullptr && record->motion_failed) {
    record->motion_failed = false;
  } else if (media.stopped.contains(gif)) {
    media.stopped.erase(gif);
  } else {
    // Erasing the job ends a load in progress. `stopped` holds back only animations, so a still
    // that is not there yet is requested again by the call below.
    media.jobs.erase(gif);
    media.stopped.insert(gif);
  }
  load_visible_gif_media(view, chat, cx);
  cx.notify();
}

// Finds out whether the grid has left the screen: the flag is cleared here, the render may set it,
// and the next frame reads it. If it is still unset then, loads stop and the animations are
// released.
void gifs::follow_gif_grid(ChatPreview& root_view, quirn::App& app, ViewContext& cx) {
  if (!root_view.message_tools) return;
  gifs::GifMediaState& media = root_view.message_tools->gif_popover->media;
  // The render that follows says whether the grid is still on screen.
  media.grid_drawn = false;
  if (!media.grid_visible) return;
  // The callback holds the view weakly, as the view can be gone by the next frame.
  app.on_next_frame([handle = cx.weak_entity()](quirn::App& after) {
    const auto view = handle.upgrade();
    if (!view) return;
    after.update_entity(*view, [](ChatPreview& self, ViewContext& vcx) {
      if (!self.message_tools) return;
      gifs::GifMediaState& media = self.message_tools->gif_popover->media;
      // Reading also clears the flag, so one drawing does not count for a later check.
      const bool drawn = std::exchange(media.grid_drawn, false);
      if (media.grid_visible && !drawn) {
        media.grid_visible = false;
        gifs::drop_gif_images(vcx.app(), media.hide());
      }
    });
  });
}

}  // namespace veska::desktop::chat_preview
