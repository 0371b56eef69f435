#pragma once

/// The call screen: the scene frame with its header, the local example's
/// notice, the ringing and connecting panel, the participant grid and the
/// control bar, drawn afresh from the call surface's state on every render.
/// Interface thread only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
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
/// A chat's title as the call surface shows it: bounded, without direction
/// overrides; empty for an index past the list.
[[nodiscard]] std::string call_chat_name(const ChatPreview& view, std::uint64_t chat);

[[nodiscard]] TileGrid tile_grid(std::size_t tiles, float width, bool compact);

/// What the grid tells one tile of its participant.
struct ParticipantTileInfo {
  std::string display_name;
  bool is_self = false;
  /// The room slot; 0 for a 1:1 call's peer and for the own tile.
  std::uint64_t tile_key = 0;
  /// The person's account; zero when unknown, and always on the own tile.
  protocol::Uuid account_id{};
  /// 0 microphone on, 1 off, 2 not known (the tile then shows neither mark).
  std::uint8_t microphone_state = 0;
  bool headphones_off = false;
  bool speaking = false;
  /// Link grades 0..3 (2 weak, 3 poor).
  std::uint8_t send_level = 0;
  std::uint8_t receive_level = 0;
  /// The person shows a screen ("В эфире").
  bool on_air = false;
};
/// The tiles of `call` in order: the 1:1 peer or the room's other
/// participants (at most eleven), then the user. The 1:1 session is read
/// under one short lock.
[[nodiscard]] std::vector<ParticipantTileInfo> participant_tiles(const ChatPreview& view, const CallView& call);

/// The warning pill a tile shows for its person's send and receive grades.
struct TileNetworkPill {
  std::string_view title;
  std::string_view tooltip;
  bool poor = false;
  friend bool operator==(const TileNetworkPill&, const TileNetworkPill&) = default;
};
/// The pill for grades `send` and `receive` (0 and 1 good, 2 weak, 3 and
/// above poor) on the own tile (`own`) or another's; none while both are good.
[[nodiscard]] std::optional<TileNetworkPill> tile_network_pill(std::uint8_t send, std::uint8_t receive, bool own);

/// The link grades (0..3) the screen stage reads: the own send, receive,
/// screen send and screen receive, and the other side's send, receive and
/// screen send (a room's other side is the participant whose screen is
/// shown). All 0 in the local example and without a session.
struct StageLevels {
  std::array<std::uint8_t, 4> own{};
  std::array<std::uint8_t, 3> other{};
  /// The voice of either side is poor: the stage shows no pictures.
  [[nodiscard]] bool link_poor() const noexcept {
    return std::max(own[0], own[1]) >= 3 || std::max(other[0], other[1]) >= 3;
  }
  friend bool operator==(const StageLevels&, const StageLevels&) = default;
};
[[nodiscard]] StageLevels stage_levels(const ChatPreview& view, const CallView& call);

/// A screen's warning pill: its short text and its tip.
struct StagePill {
  enum class Severity : std::uint8_t { Weak = 0, Poor = 1, None = 2 };
  std::string_view text;
  std::string_view detail;
  Severity severity = Severity::None;
  friend bool operator==(const StagePill&, const StagePill&) = default;
};
/// The received screen's pill for the sharer's screen send grade and the
/// own screen receive grade.
[[nodiscard]] StagePill remote_screen_pill(std::uint8_t sharer_send, std::uint8_t own_receive);

/// The call surface for the host showing chat `chat_index`; none when no
/// call is shown there (hidden, another chat's call, or no state).
[[nodiscard]] std::optional<quirn::AnyElement> render_call_surface(ChatPreview& view, std::uint64_t chat_index,
                                                                   float width, bool in_popout, bool fullscreen,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// Fills the root's call-surface slot: the main window's content shows the
/// call of the selected chat.
void install_call_surface(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
