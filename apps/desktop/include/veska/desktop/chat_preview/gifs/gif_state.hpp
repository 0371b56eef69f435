#pragma once

/// What the GIF surfaces keep inside the message tools: the decoded GIFs of
/// chat messages (shared by the message list and the media viewer), the
/// GIF popover's short status and its catalog results, and the decoding of
/// one GIF clip (an H.264 MP4 or an animated WebP) into frames the
/// interface draws.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview::gifs {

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

/// What `ChatPreview::gif_animation_source` answers: nothing, the decoded
/// animation, or an invisible element that asks for the load once it is
/// near the visible area.
struct GifAnimationSource {
  std::optional<quirn::ImageSource> animation;
  std::optional<quirn::AnyElement> loader;
};

/// The GIF popover's state that outlives its renders.
struct EmojiGifPopover {
  /// The catalog results shown (their `saved` flags follow the user's changes).
  std::vector<client_core::message_actions::GifEntry> results;
  /// The results no longer match the server (a save, an unsave or a send
  /// happened): the next opening loads them afresh.
  bool stale = false;
  /// The short status line of the last action ("GIF добавлена в сохранённые").
  std::optional<std::string> status;
};

}  // namespace veska::desktop::chat_preview::gifs
