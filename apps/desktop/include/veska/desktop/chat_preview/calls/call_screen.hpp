#pragma once

/// The call screen: the scene frame with its header, the local example's
/// notice, the ringing and connecting panel, the participant grid and the
/// control bar, drawn afresh from the call surface's state on every render.
/// Interface thread only.

#include <cstdint>
#include <optional>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {
class ElementContext;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// The sizes of the participant grid for `tiles` tiles in `width` px.
struct TileGrid {
  std::size_t columns = 1;
  float tile_width = 0;
  float tile_height = 0;
  float avatar = 0;
  friend bool operator==(const TileGrid&, const TileGrid&) = default;
};
/// The grid's columns and tile sizes (`compact`: the strip under a shared screen).
[[nodiscard]] TileGrid tile_grid(std::size_t tiles, float width, bool compact);

/// The call surface for the host showing chat `chat_index`; none when no
/// call is shown there (hidden, another chat's call, or no state).
[[nodiscard]] std::optional<quirn::AnyElement> render_call_surface(ChatPreview& view, std::uint64_t chat_index,
                                                                   float width, bool in_popout, bool fullscreen,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// Fills the root's call-surface slot: the main window's content shows the
/// call of the selected chat.
void install_call_surface(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
