#pragma once

/// What the GIF surfaces keep inside the message tools: the decoded GIFs of
/// chat messages (shared by the message list and the media viewer), the
/// GIF popover's short status and its catalog results, and the decoding of
/// one GIF clip (an H.264 MP4 or an animated WebP) into frames the
/// interface draws.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/message_actions/gif_media.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::quirn {
class App;
}

namespace veska::desktop::chat_preview::gifs {

/// Releases decoded images from the sprite atlas of every open window.
void drop_gif_images(quirn::App& app, const std::vector<std::uint64_t>& images);

/// The size a GIF is decoded for: a picker tile, or a chat message and the viewer.
enum class GifSize : std::uint8_t { Preview, Full };

/// A decoded GIF: the frames under a fresh image id, and their bytes.
/// No image: the file was refused (the size then means nothing).
struct DecodedGif {
  std::optional<quirn::ImageSource> image;
  std::uint64_t size = 0;
};

/// One chat GIF: the animation of file `id` shown in chat `chat`.
struct GifPreviewEntry {
  protocol::Uuid id;
  std::uint64_t chat = 0;
  /// Absent while loading, and after a failed load (no second load starts).
  std::optional<quirn::ImageSource> image;
  std::uint64_t size = 0;
  bool loading = false;
};

/// The decoded GIFs of chat messages, oldest first.
struct GifPreviewCache {
  static constexpr std::size_t k_max_entries = 48;
  static constexpr std::uint64_t k_max_bytes = 150'994'944;
  static constexpr std::size_t k_max_loading = 3;

  std::deque<GifPreviewEntry> entries;

  [[nodiscard]] GifPreviewEntry* find(std::uint64_t chat, const protocol::Uuid& id);
  [[nodiscard]] std::size_t loading() const;
  /// Drops the oldest entries while more than 48 are held or their images
  /// add up to more than 144 MiB; a loading entry and `keep` stay. Gives
  /// the image ids of the dropped animations, for the windows to release.
  std::vector<std::uint64_t> trim(const GifPreviewEntry* keep);
};

/// What `gifs::gif_animation_source` answers: nothing, the decoded
/// animation, or an invisible element that asks for the load once it is
/// near the visible area.
struct GifAnimationSource {
  std::optional<quirn::ImageSource> animation;
  std::optional<quirn::AnyElement> loader;
};

/// What the catalog shows: every GIF, the recent or saved ones, or a mood.
struct GifTab {
  enum class Kind : std::uint8_t { All, Recent, Saved, Mood };
  Kind kind = Kind::All;
  /// The mood's query key ("смех"), for `Mood` only.
  std::string mood;
  friend bool operator==(const GifTab&, const GifTab&) = default;
};

/// The catalog's "view" of a tab ("recent", "saved", else empty).
[[nodiscard]] std::string_view gif_view_of(const GifTab& tab);
/// The query text of a tab and the search field's text: the mood key, then
/// the trimmed text, joined by one space; either alone when the other is empty.
[[nodiscard]] std::string gif_query_of(const GifTab& tab, std::string_view field_text);

/// The chat the GIF picker is open for, and the server session and target
/// it resolved to then.
struct GifBinding {
  std::size_t chat = 0;
  client_core::session::AccountKey account;
  ChatTarget target;
};

/// The GIF action menu, open for one GIF.
struct GifActions {
  protocol::Uuid gif;
  bool saved = false;
  bool is_public = false;
};

/// The open report dialog of one catalog GIF.
struct GifReportDialog {
  protocol::Uuid gif;
  quirn::Entity<ui::TextInput> comment;
  /// The chat it was opened from.
  std::size_t chat = 0;
};

/// What the picker holds of one GIF's media: its still and its animation.
struct GifMediaRecord {
  protocol::Uuid id;
  /// None when the still failed (the record keeps it from being asked again).
  std::optional<quirn::ImageSource> still;
  std::optional<quirn::ImageSource> motion;
  /// The decoded bytes of `motion`.
  std::uint64_t motion_size = 0;
  /// The animation could not be had; no new load until the tile's button.
  bool motion_failed = false;
};

/// One media load in flight; dropping it (its cancel sender) cancels the load.
struct GifMediaJob {
  std::uint64_t number = 0;
  runtime::Oneshot<runtime::Done>::Sender cancel;
  bool motion = false;
};

/// The media of the GIF grid's tiles: what was loaded, what loads, and what
/// is on screen.
struct GifMediaState {
  static constexpr std::size_t k_max_records = 48;
  static constexpr std::uint64_t k_max_bytes = 109'051'904;
  static constexpr std::size_t k_max_jobs = 6;
  static constexpr std::size_t k_max_motion_jobs = 3;

  /// Oldest first.
  std::deque<GifMediaRecord> cache;
  /// The results on screen, `visible_first` up to `visible_end` (excluded).
  std::size_t visible_first = 0;
  std::size_t visible_end = 0;
  std::map<protocol::Uuid, GifMediaJob> jobs;
  std::uint64_t job_counter = 0;
  /// GIFs whose animation the user stopped.
  std::set<protocol::Uuid> stopped;
  /// The grid is on screen (kept by the root render).
  bool grid_visible = false;
  /// The grid was built in the frame being drawn.
  bool grid_drawn = false;
  /// Animations may be loaded and shown (the window is active).
  bool motion_allowed = false;

  [[nodiscard]] GifMediaRecord* find(const protocol::Uuid& id);
  [[nodiscard]] const GifMediaRecord* find(const protocol::Uuid& id) const;
  [[nodiscard]] bool in_view(std::size_t index) const { return index >= visible_first && index < visible_end; }
  /// Drops the oldest records that are not visible while more than 48 are
  /// held or they add up to more than 104 MiB; gives the image ids of the
  /// dropped animations, for the windows to release.
  std::vector<std::uint64_t> trim(std::span<const protocol::Uuid> visible);
  /// The grid left the screen: no range, no motion, no job, nothing stopped;
  /// the animations go (their image ids given back), failures are forgotten
  /// and records left with nothing are removed.
  std::vector<std::uint64_t> hide();
  /// Empties the range, clears motion and cancels every job.
  void stop_loads();
};

/// The GIF popover's state that outlives its renders.
struct EmojiGifPopover {
  std::optional<GifBinding> binding;
  /// The popover shows the GIF tab rather than the emoji tab.
  bool gif_tab_shown = false;
  GifTab tab;
  std::optional<quirn::Entity<ui::TextInput>> search;
  std::optional<quirn::Subscription> search_subscription;
  /// The catalog results shown, in order, no id twice (their `saved` flags
  /// follow the user's changes).
  std::vector<client_core::message_actions::GifEntry> results;
  bool loading = false;
  bool load_failed = false;
  /// The results no longer match the server (a save, an unsave or a send
  /// happened): the next opening loads them afresh.
  bool stale = false;
  bool has_more = false;
  std::uint32_t next_offset = 0;
  /// Raised by every fresh load; an answer of an older one is dropped.
  std::uint64_t generation = 0;
  quirn::ScrollHandle grid_scroll;
  std::optional<GifActions> actions;
  std::optional<GifReportDialog> report;
  /// The short status line of the last action ("GIF добавлена в сохранённые").
  std::optional<std::string> status;
  GifMediaState media;
  /// Width ÷ height of each GIF whose first picture was read.
  std::map<protocol::Uuid, float> ratios;
  /// The results grid's row width as last measured by its range tracker.
  std::optional<float> grid_width;
};

}  // namespace veska::desktop::chat_preview::gifs
