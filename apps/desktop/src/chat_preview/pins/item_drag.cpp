// Dragging chats and communities: a press on a chat row or a quick panel
// item, its drop target under the pointer (the panel's slots, the pinned
// chats' slots, back to the list), the drop into the stored lists, and the
// ghost card that says what the drop will do.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

bool contains_key(const std::vector<std::string>& list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

// Only in these zones does a target's index mean a slot. For the back-to-list target the index is
// a plain 0, and a change of it counts for nothing.
bool ordered_zone(DropZone zone) { return zone == DropZone::Panel || zone == DropZone::Pinned; }

}  // namespace

// Folds a new target into the running drag. A pointer moving within one slot returns early, so
// target_changes counts real changes of zone or slot, not pointer events.
void retarget_item_drag(ItemDrag& drag, DropTarget target) {
  const bool changed = (drag.zone == DropZone::None && target.zone != DropZone::None) || drag.zone != target.zone ||
                       (ordered_zone(drag.zone) && drag.target_index != target.index);
  if (!changed) return;
  // The sign tells which way the slot moved: from 3 to 1 gives -1, from 1 to 3 gives 1, and an
  // equal index in the other ordered zone also gives 1. It must be worked out before target_index
  // is overwritten below. Entering or leaving an unordered zone keeps the last direction.
  if (ordered_zone(drag.zone) && ordered_zone(target.zone)) {
    drag.direction = target.index < drag.target_index ? -1.0F : 1.0F;
  }
  drag.zone = target.zone;
  drag.target_index = target.index;
  ++drag.target_changes;
}

DragHint item_drag_hint(const ItemDrag& drag, bool pinned, bool on_panel, bool hide) {
  // True for an item that the list shows no more because it sits on the panel: hiding is on and no
  // pin keeps it there. With hiding on, an unpinned chat over the list reads "Вернуть в список",
  // while a pinned one reads "Убрать с панели".
  const bool leaves_list = !pinned && hide;
  switch (drag.zone) {
    case DropZone::BackToList: return {leaves_list ? "Вернуть в список" : "Убрать с панели", theme::k_alert};
    case DropZone::Panel:
      // An item already on the panel is only being reordered, so there is nothing to announce.
      if (on_panel) return {};
      return {leaves_list ? "Перенести на панель" : "На панель", theme::k_accent};
    case DropZone::Pinned:
    case DropZone::None: break;
  }
  return {};
}

void pins::begin_item_drag(ChatPreview& view, bool is_community, std::size_t index, std::size_t position,
                           bool from_panel, quirn::Point pointer, ViewContext& cx) {
  // A stale index starts nothing and leaves view.item_drag as it was.
  if (is_community ? index >= view.communities.size() : index >= view.chats.size()) return;
  ItemDrag drag;
  // The drop and the hints find the item by this key, so they don't depend on its index staying
  // the same during the drag.
  drag.key = item_pin_key(view, is_community, index);
  drag.title = is_community ? view.communities[index].name : view.chats[index].title;
  // The drag starts out targeting its own place, so staying over that slot is no change for
  // retarget_item_drag. A row that isn't pinned starts as Pinned too, but item_drop_target never
  // returns that zone for it.
  drag.zone = from_panel ? DropZone::Panel : DropZone::Pinned;
  drag.target_index = position;
  drag.started_at = cx.app().foreground_executor().now();
  drag.index = index;
  drag.origin = pointer;
  drag.current = pointer;
  drag.is_community = is_community;
  drag.from_panel = from_panel;
  view.item_drag = std::move(drag);
}

// The panel is tested first and accepts both panel items and chat rows. Over the chat list the
// answer depends on where the drag began. An empty target means that a drop here changes no list.
DropTarget pins::item_drop_target(const ChatPreview& view, const ItemDrag& drag, quirn::Point pointer) {
  const quirn::Bounds panel = view.quick_panel_scroll.bounds();
  if (panel.size.width > 0 && panel.contains(pointer)) {
    const std::size_t count = rail_entries(view).size();
    std::vector<std::optional<quirn::Bounds>> rows;
    rows.reserve(count);
    for (std::size_t at = 0; at < count; ++at) rows.push_back(view.quick_panel_scroll.bounds_for_item(at));
    return {DropZone::Panel, drop_row_at(rows, 0, pointer.y)};
  }
  if (view.selected_community || !view.chat_search_input) return {};
  const bool history_open = view.message_tools && view.message_tools->history_search_chat && view.selected_chat &&
                            *view.message_tools->history_search_chat == *view.selected_chat;
  if (history_open) return {};
  const std::string& query = view.chat_list_query;
  if (view.search_palette_open && query.empty()) return {};
  const quirn::Bounds list = view.chat_list_scroll.bounds();
  if (list.size.width <= 0 || !list.contains(pointer)) return {};
  // A panel item over the list can only leave the panel, never take a pinned slot. It needs an
  // unfiltered list and a key that is really stored in rail_items.
  if (drag.from_panel) {
    if (query.empty() && contains_key(view.rail_items, drag.key)) return {DropZone::BackToList, 0};
    return {};
  }
  // A row from the list can only be reordered among the pinned rows now visible, so dragging an
  // unpinned chat here doesn't pin it.
  const std::vector<std::string> pinned = visible_pinned_keys(view, query);
  if (pinned.empty() || !contains_key(pinned, drag.key)) return {};
  // The pinned rows lead the list, each one row high, moved with its scroll.
  std::vector<std::optional<quirn::Bounds>> rows;
  rows.reserve(pinned.size());
  const float top = list.top() + k_chat_list_top_padding + view.chat_list_scroll.offset().y;
  for (std::size_t at = 0; at < pinned.size(); ++at) {
    rows.push_back(quirn::Bounds{{list.left(), top + static_cast<float>(at) * k_chat_list_row_height},
                                 {list.size.width, k_chat_list_row_height}});
  }
  // The clamp keeps a pointer below the last pinned row on that row: with 3 pinned rows the
  // highest index is 2. The list isn't empty here, so the subtraction can't wrap.
  return {DropZone::Pinned, std::min(drop_row_at(rows, 0, pointer.y), pinned.size() - 1)};
}

// The target is worked out afresh from the release point, not taken from the zone stored in the
// drag.
void pins::drop_item_drag(ChatPreview& view, const ItemDrag& drag, quirn::Point pointer, ViewContext& cx) {
  const DropTarget target = item_drop_target(view, drag, pointer);
  switch (target.zone) {
    case DropZone::Panel: {
      std::vector<std::string> shown;
      for (RailEntry& entry : rail_entries(view)) shown.push_back(std::move(entry.key));
      // target.index counts the entries shown, which may differ from the stored list, so the slot
      // is translated through its key. With A, B, C stored and A, C shown, a new X dropped at 1
      // goes before C, giving A, B, X, C. An index past the shown entries, or a shown key that
      // isn't stored, appends.
      if (contains_key(view.rail_items, drag.key)) {
        move_item_key(view.rail_items, shown, drag.key, target.index);
      } else {
        auto before = view.rail_items.end();
        if (target.index < shown.size()) before = std::ranges::find(view.rail_items, shown[target.index]);
        view.rail_items.insert(before, drag.key);
      }
      break;
    }
    case DropZone::Pinned: {
      // The index refers to the pinned rows left by the current query, so the same filtered list
      // must be passed here as in item_drop_target.
      move_item_key(view.pinned_items, visible_pinned_keys(view, view.chat_list_query), drag.key, target.index);
      break;
    }
    case DropZone::BackToList:
      // Only the panel's list changes; a pin of the same item stays.
      std::erase(view.rail_items, drag.key);
      break;
    case DropZone::None: break;
  }
  // A drop outside any target publishes nothing, but the hover is still cleared and the view
  // redrawn.
  if (target.zone != DropZone::None) publish_pinned_items(view);
  run_operation(view.communities_operations->clear_rail_hover, view);
  cx.notify();
}

void install_pin_layers(ChatPreview& view) {
  // Layers index the slots from one, hence the subtraction.
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::PinnedDragCard) - 1] =
      [](ChatPreview& self, const OverlayFrame&, quirn::ElementContext&, ViewContext&) {
        return pins::render_pinned_drag_card(self);
      };
  view.hooks.item_drop_target = [](const ChatPreview& self, const ItemDrag& drag, quirn::Point pointer) {
    return pins::item_drop_target(self, drag, pointer);
  };
  view.hooks.drop_item = [](ChatPreview& self, const ItemDrag& drag, quirn::Point pointer, ViewContext& cx) {
    pins::drop_item_drag(self, drag, pointer, cx);
  };
  view.hooks.fetch_media_file = [](ChatPreview& self, std::size_t chat, std::uint64_t message, std::size_t number,
                                   ViewContext& cx) { pins::fetch_media_file(self, chat, message, number, cx); };
}

std::optional<quirn::AnyElement> pins::render_pinned_drag_card(const ChatPreview& view) {
  // A press alone draws no card; the drag must have become active.
  if (!view.item_drag || !view.item_drag->active) return std::nullopt;
  const ItemDrag& drag = *view.item_drag;
  // The hint is derived from the stored lists at each render, so it follows the zone that
  // retarget_item_drag last set.
  const DragHint hint = item_drag_hint(drag, contains_key(view.pinned_items, drag.key),
                                       contains_key(view.rail_items, drag.key), hide_rail_items_in_chat_list(view));
  quirn::Div row = quirn::div().flex().flex_row().items_center().gap(8).min_w(0);
  row.child(quirn::svg().path("icons/pin.svg").size(14).flex_none().text_color(quirn::rgb(hint.colour)));
  row.child(quirn::div().min_w(0).child(quirn::text(drag.title)
                                            .text_size(13)
                                            .font_weight(quirn::FontWeight::Medium)
                                            .text_color(quirn::white())
                                            .whitespace_nowrap()
                                            .text_ellipsis()));
  // Without a hint text the card shows just the icon and the title.
  if (hint.text) {
    row.child(quirn::div()
                  .flex_none()
                  .py(2)
                  .px_(6)
                  .rounded(5)
                  .bg(quirn::rgb_alpha(hint.colour, 0.18F))
                  .text_size(11)
                  .font_weight(quirn::FontWeight::Medium)
                  .text_color(quirn::rgb(hint.colour))
                  .child(quirn::text(std::string(*hint.text))));
  }
  // The card hangs off the pointer, 14 to the right and 20 up: a pointer at (200, 100) puts its
  // corner at (214, 80). A long title is cut with an ellipsis within the 260 width, while the icon
  // and hint keep their size.
  return quirn::AnyElement(quirn::div()
                               .id("pin-drag-ghost")
                               .absolute()
                               .left(drag.current.x + 14)
                               .top(drag.current.y - 20)
                               .py(8)
                               .px_(12)
                               .max_w(260)
                               .rounded(8)
                               .bg(quirn::hsla(0.636F, 0.20F, 0.108F, 0.95F))
                               .child(std::move(row)));
}

}  // namespace veska::desktop::chat_preview
