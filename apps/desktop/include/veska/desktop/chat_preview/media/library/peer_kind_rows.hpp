#pragma once

/// The media rows of a person's profile: one row per kind of material the
/// conversation with them holds, each opening the library at its kind.
/// Interface thread only.

#include <cstddef>
#include <optional>
#include <vector>

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview::media::library {

/// Walks the kinds photos, videos, files, links, audio and GIFs of a direct
/// conversation's counts.
struct PeerMediaRows {
  MediaKindCursor cursor;
  std::size_t chat = 0;
  RootViewHandle handle;

  /// The kinds a profile lists, with the counts of direct chat `chat`.
  [[nodiscard]] static PeerMediaRows of(MaterialCountsState counts, std::size_t chat, RootViewHandle handle);
};

/// The next kind row ("peer-library" with the kind; its label, count and a
/// chevron) whose count is not zero; none past the last.
[[nodiscard]] std::optional<quirn::AnyElement> peer_media_library_panel(PeerMediaRows& rows);

}  // namespace veska::desktop::chat_preview::media::library
