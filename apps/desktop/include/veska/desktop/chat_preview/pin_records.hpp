#pragma once

/// Pinned items and the quick panel: the key that names a chat or a
/// community in the two stored lists, the reordering both drop targets use,
/// the item menu's and the item drag's states, and the reaction inbox's
/// thread key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/theme_colours.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/task.hpp"

namespace veska::desktop::chat_preview {

struct ChatPreview;

/// The key prefixes of the stored lists.
inline constexpr std::string_view k_favourites_item_key = "fav";
inline constexpr std::string_view k_direct_item_prefix = "dm:";
inline constexpr std::string_view k_local_chat_item_prefix = "local-chat:";
/// (A server community's prefix is `chat_rules::k_community_pin_prefix`.)
inline constexpr std::string_view k_local_community_item_prefix = "local-guild:";

/// One entry of the chat list: a chat or a community.
struct ListedItem {
  bool community = false;
  std::size_t index = 0;
  friend bool operator==(const ListedItem&, const ListedItem&) = default;
};

/// Every row of the chat list is this high, below the list's 4 px top padding.
inline constexpr float k_chat_list_row_height = 56;
inline constexpr float k_chat_list_top_padding = 4;

/// One resolved entry of the quick panel, in panel order.
struct RailEntry {
  std::size_t index = 0;
  bool is_community = false;
  std::string key;
  friend bool operator==(const RailEntry&, const RailEntry&) = default;
};

/// Moves `key` to `target` (clamped to the last shown slot) within the shown
/// order and writes that order back into `list`: only the slots of shown
/// keys are permuted, keys that are not shown keep their places. A key that
/// is not shown, or an empty `shown`, changes nothing.
void move_item_key(std::vector<std::string>& list, std::span<const std::string> shown, std::string_view key,
                   std::size_t target);

/// The drop slot under a pointer `y` of a scrolled list: the first row whose
/// lower edge, moved by the list's scroll offset `scroll_y`, lies below `y`;
/// the number of rows looked at when none does. Rows without bounds are
/// skipped.
[[nodiscard]] std::size_t drop_row_at(std::span<const std::optional<quirn::Bounds>> rows, float scroll_y, float y);

/// The item menu of a chat or community (at most one).
struct ItemMenu {
  bool conversation_actions = false;
  bool is_community = false;
  std::size_t index = 0;
  std::string key;
  /// Present when a conversation header opened the menu: it holds the
  /// keyboard focus then, and `restore_focus` gets it back at the close.
  std::optional<quirn::FocusHandle> menu_focus;
  std::optional<quirn::FocusHandle> restore_focus;
  quirn::Point position;
  quirn::Point pointer;
  /// Snapshots taken when the menu opened (every action closes it).
  bool pinned = false;
  bool on_panel = false;
  bool from_panel = false;
  bool notifications_open = false;
};

/// The reserved sizes the item menu is kept inside the window with.
inline constexpr quirn::Size k_item_menu_size_with_actions{272, 204};
inline constexpr quirn::Size k_item_menu_size{244, 96};
/// Where a menu of `size` opens for a pointer in a `viewport`: at the
/// pointer, pushed back inside with an 8 px margin.
[[nodiscard]] quirn::Point item_menu_position(quirn::Point pointer, quirn::Size size, quirn::Size viewport);
/// Where the conversation header's menu opens for a button at `anchor`: 250 px
/// to its left and 12 px below, kept 160 px above the viewport's bottom and
/// 8 px inside its top left.
[[nodiscard]] quirn::Point conversation_menu_position(quirn::Point anchor, float viewport_height);

/// Where an item drag would drop now.
enum class DropZone : std::uint8_t { None, Panel, Pinned, BackToList };
struct DropTarget {
  DropZone zone = DropZone::None;
  std::size_t index = 0;
  friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

/// A press on a chat row or a panel item, and the drag it may become.
struct ItemDrag {
  DropZone zone = DropZone::None;
  std::size_t target_index = 0;
  std::string key;
  quirn::Instant started_at{};
  std::string title;
  std::size_t index = 0;
  quirn::Point origin;
  quirn::Point current;
  std::uint64_t target_changes = 0;
  /// +1 when the last change within the ordered zones moved the target
  /// down, -1 when it moved it up.
  float direction = 1;
  bool is_community = false;
  bool from_panel = false;
  bool active = false;
};

/// Applies a new drop target to an active drag: a change of zone, or of
/// index within the panel or the pinned list, counts; the direction follows
/// moves within those two zones.
void retarget_item_drag(ItemDrag& drag, DropTarget target);

/// The hint and its colour the ghost card of a dragged item shows.
struct DragHint {
  std::optional<std::string_view> text;
  std::uint32_t colour = theme::k_accent;
  friend bool operator==(const DragHint&, const DragHint&) = default;
};
/// What the ghost of `drag` says the drop will do, with `pinned` the key in
/// the pinned list, `on_panel` in the panel's and `hide` the setting that
/// keeps panel items out of the chat list.
[[nodiscard]] DragHint item_drag_hint(const ItemDrag& drag, bool pinned, bool on_panel, bool hide);

/// Puts the item drag's ghost card into its overlay layer and the drag's
/// drop target and drop into the root's hooks.
void install_pin_layers(ChatPreview& view);

/// The name of a conversation thread across the reaction inbox and message
/// links: the two participants of a direct conversation (lower first), or
/// a nil id and the room id of a community room.
using ThreadKey = std::pair<protocol::Uuid, protocol::Uuid>;

/// A mute's end "hours" hours after `now_ms` (UTC milliseconds).
[[nodiscard]] constexpr std::int64_t mute_end_ms(std::int64_t now_ms, std::int64_t hours) {
  return now_ms + hours * 3'600'000;
}

}  // namespace veska::desktop::chat_preview
