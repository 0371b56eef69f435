// The selected community's room list: the header with the hide button and
// the title, the room box with the rooms and categories in their order, the
// drop gaps and slot while a drag is armed, the empty and deleted states,
// and the room rows with their status and the people in a running call.

#include "chat_preview/communities/community_listing.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/communities/room_list.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"
#include "veska/desktop/chat_preview/communities/room_texts.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/rows_in_view.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"

namespace veska::desktop::chat_preview::communities {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

// Text colour of the count in the voice limit pill once the count reaches the limit, so 5 of 5 is
// orange while 4 of 5 stays muted.
constexpr std::uint32_t k_full_orange = 0xFFA500;
// Background of the pill's left half, which holds the number of people in the call; `k_pill_limit`
// is the background of the right half with the limit.
constexpr std::uint32_t k_pill_count = 0x0B0D12;
constexpr std::uint32_t k_pill_limit = 0x161821;
constexpr std::chrono::milliseconds k_rooms_fade_in{180};

/// The drag as this community's list sees it.
struct DragView {
  // False when no started drag belongs to this community; `drag` then holds its default values and
  // `target` is empty, so code that needs a real drag tests this first.
  bool counts = false;
  // A copy taken at the start of the render, so the gaps, the rows and the placeholder of one
  // frame are built from the same drag state.
  ListDrag drag;
  /// The target, unless it is none or a drop there changes nothing.
  std::optional<RoomDropTarget> target;
};

// Expects `community` to be a valid index, which `render_room_list` has verified before it calls
// this. A drag in another community's list gives the same empty result as no drag at all.
DragView drag_view(const ChatPreview& view, std::size_t community) {
  DragView out;
  if (!view.room_drag || view.room_drag->kind == RoomDragKind::None || !view.room_drag->started ||
      view.room_drag->community != community) {
    return out;
  }
  out.counts = true;
  out.drag = *view.room_drag;
  const auto target = drop_target_of(out.drag);
  // A drop that changes nothing leaves `target` empty. The callers skip the dragged entry in its
  // old place when there is a target, so without one the entry stays where it is, dimmed, and no
  // placeholder is drawn.
  if (target && !room_drop_is_noop(view.communities[community], out.drag.kind, out.drag.item, *target)) {
    out.target = target;
  }
  return out;
}

// The kind has to match as well as the index, because `item` counts rooms in one case and
// categories in the other: room 2 and category 2 are different entries.
bool is_dragged(const DragView& drag, RoomDragKind kind, std::size_t index) {
  return drag.counts && drag.drag.kind == kind && drag.drag.item == index;
}

/// A room row's height in the list: 34 px and its 2 px gap, and below a
/// room in a call the people in it.
constexpr float k_room_pitch = 36;
// The 2 px above and 2 px below the people that `render_room_entry` sets on their container.
// Change both together, or the spacers of undrawn rows no longer have the height of the real ones.
constexpr float k_voice_people_padding = 4;
// Height counted for each person under a room in a call. It stands in for rows built by the
// `render_voice_rows` operation, so it has to agree with what that draws.
constexpr float k_voice_person_height = 26;
// The `h(28)` of the heading in `category_block`. The margins around it are added separately
// wherever a category is measured.
constexpr float k_category_heading_height = 28;

/// Which stretch of a long room list is drawn: the rows in view and a few
/// beyond each edge. The rest become spacers of their height, so the list
/// keeps its length, its scroll range and every drawn row its place.
class RowWindow {
 public:
  RowWindow() = default;
  // Both edges are in the list's own coordinates, counted from its first entry like `m_y`. `top`
  // may be negative near the start of the list; since `m_y` starts at 0, that simply leaves
  // nothing out above.
  RowWindow(float top, float bottom) : m_whole(false), m_top(top), m_bottom(bottom) {}

  /// Whether the next `height` px of the list are drawn; moves past them.
  /// Rows left out wait for the next drawn child to place their spacer.
  bool shows(float height) {
    // A row is drawn when it overlaps the window, and touching an edge does not count. With a
    // window of 100 to 300, a row from 72 to 108 is drawn, while one from 64 to 100 is left out
    // and adds its 36 px to `m_pending`. Call this once per row and in list order, since each call
    // moves the position.
    const float start = m_y;
    m_y += height;
    if (m_whole || (m_y > m_top && start < m_bottom)) return true;
    m_pending += height;
    return false;
  }
  /// Whether any of the next `height` px are in view (nothing moves).
  bool sees(float height) const { return m_whole || (m_y + height > m_top && m_y < m_bottom); }
  /// Moves past `height` px that are drawn whatever the view.
  void draws(float height) { m_y += height; }
  /// Places the spacer of the rows left out since the last drawn child.
  void flush(quirn::Div& into) {
    // Has to run just before a drawn child is added. Called after it, the spacer would land below
    // the child and push it up out of its place. With nothing left out it adds no element, so
    // repeated calls do no harm.
    if (m_pending <= 0) return;
    into.child(div().w_full().h(m_pending).flex_none());
    m_pending = 0;
  }

 private:
  // Set by the default constructor: every row is drawn and the two edges are not looked at.
  bool m_whole = true;
  float m_top = 0;
  float m_bottom = 0;
  // Top of the next entry. It moves past drawn and undrawn entries alike, so whatever is added to
  // the list has to be reported through `shows` or `draws`.
  float m_y = 0;
  // Total height of the rows left out since the last flush. Neighbouring rows share one spacer:
  // three plain rooms left out in a row become a single one of 108 px.
  float m_pending = 0;
};

/// The rows of community `community`'s list drawn this frame.
RowWindow row_window(const ChatPreview& view, std::size_t community, float window_height) {
  const CommunityEntry& entry = view.communities[community];
  // Short lists are drawn whole, which saves the measuring against the view. The count is of all
  // the community's rooms, whether or not they are in collapsed categories.
  if (entry.rooms.size() <= k_whole_list_rows) return {};
  // Needs a scroll handle for every community, so `render_room_list` grows `community_scrolls`
  // before the entries are built.
  const quirn::ScrollHandle& scroll = view.community_scrolls[community];
  // The offset goes below zero as the list scrolls down, so it is negated; the clamp turns an
  // offset above zero into the top of the list.
  const float scrolled = std::max(0.0F, -scroll.offset().y);
  // Before the list has been laid out its bounds have no height. The whole window's height then
  // takes its place, which may draw too many rows but does not leave a blank stretch.
  const float height = scroll.bounds().size.height > 0 ? scroll.bounds().size.height : window_height;
  // The overscan is counted in plain rooms of 36 px. If it were ten rows, a 600 px view scrolled
  // by 720 px would draw from 360 to 1680.
  const float overscan = static_cast<float>(k_row_overscan) * k_room_pitch;
  return {scrolled - overscan, scrolled + height + overscan};
}

/// Room `room`'s row height with the people in its call.
float room_entry_height(const ChatPreview& view, std::size_t community, std::size_t room, quirn::Instant now) {
  const RoomEntry& entry = view.communities[community].rooms[room];
  if (!entry.voice) return k_room_pitch;
  const std::optional<RoomVoiceState> voice = room_voice_state(view, community, room, now);
  if (!voice) return k_room_pitch;
  return k_room_pitch + k_voice_people_padding + k_voice_person_height * static_cast<float>(voice->participants.size());
}

/// The placeholder at the drop target.
std::optional<AnyElement> drag_slot(ChatPreview& view, const DragView& drag, std::size_t community, float width,
                                    bool first, quirn::ElementContext& ecx, ViewContext& cx) {
  const CommunityEntry& entry = view.communities[community];
  DragSlot slot;
  slot.value = drag.drag.target_generation;
  // The sign tells which way the target last moved: 1 for down, -1 for up.
  slot.shift = drag.drag.target_moved_down ? 1.0F : -1.0F;
  slot.first = first;
  slot.animate = view.animations_allowed(cx.app());
  if (drag.drag.kind == RoomDragKind::Category) {
    // The drag keeps an index, and the community's categories can change while it goes on. An
    // index past the end gives no placeholder; the check for rooms below does the same.
    if (drag.drag.item >= entry.categories.size()) return std::nullopt;
    slot.category = DragSlot::Category{entry.categories[drag.drag.item],
                                       view.community_view->collapsed_categories.contains({community, drag.drag.item})};
    // The rows are handed over even when the category is collapsed, together with the collapsed
    // flag. `drag_slot_height` counts them only for an open category.
    for (const std::size_t room : category_room_order(entry, drag.drag.item)) {
      slot.rows.push_back(render_room_entry(view, community, room, width, ecx, cx));
    }
  } else {
    if (drag.drag.item >= entry.rooms.size()) return std::nullopt;
    slot.rows.push_back(render_room_entry(view, community, drag.drag.item, width, ecx, cx));
  }
  return room_drag_slot(std::move(slot));
}

/// The placeholder's height, as `drag_slot` builds it.
float drag_slot_height(const ChatPreview& view, const DragView& drag, std::size_t community, bool first,
                       quirn::Instant now) {
  const CommunityEntry& entry = view.communities[community];
  if (drag.drag.kind != RoomDragKind::Category) {
    // A room takes its full row height, people in a call included. An index past the end counts as
    // 0, matching `drag_slot`, which builds nothing for it.
    return drag.drag.item < entry.rooms.size() ? room_entry_height(view, community, drag.drag.item, now) : 0;
  }
  if (drag.drag.item >= entry.categories.size()) return 0;
  // The heading takes 28 px as the first entry and 38 px elsewhere. An open category with two
  // plain rooms, not in first place, comes to 38 + 36 + 36 = 110 px. These numbers have to follow
  // the layout of `room_drag_slot`.
  float height = (first ? 2.0F : 12.0F) + 26.0F;
  if (view.community_view->collapsed_categories.contains({community, drag.drag.item})) return height;
  for (const std::size_t room : category_room_order(entry, drag.drag.item)) {
    height += room_entry_height(view, community, room, now);
  }
  return height;
}

/// Adds the placeholder to `into`: it is drawn wherever it is.
void place_drag_slot(quirn::Div& into, RowWindow& rows, ChatPreview& view, const DragView& drag,
                     std::size_t community, float width, bool first, quirn::ElementContext& ecx, ViewContext& cx) {
  auto placeholder = drag_slot(view, drag, community, width, first, ecx, cx);
  if (!placeholder) return;
  // The spacer of the rows left out above goes in before the placeholder. Its height is then
  // reported through `draws` and not `shows`, because it is added even when it is outside the
  // window and must not be counted as pending too.
  rows.flush(into);
  rows.draws(drag_slot_height(view, drag, community, first, cx.app().foreground_executor().now()));
  into.child(std::move(*placeholder));
}

/// A hover target forwarding to the view.
template <typename F>
quirn::Div& on_hover_target(quirn::Div& element, const RootViewHandle& handle, F step) {
  // The listener outlives this call, so it keeps copies of the handle and of `step`, and reaches
  // the view through the handle when the pointer moves. `step` should itself capture indices by
  // value and not references into the view.
  return element.on_mouse_move([handle, step](const quirn::MouseMoveEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) { step(target, vcx); });
  });
}

// The accent behind the header and the band at its right end both come from the community's colour
// block; without one the header gets the plain tint and no band.
AnyElement header(ChatPreview& view, std::size_t community, quirn::ElementContext& ecx, ViewContext& cx) {
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  const bool band = entry.header_style && entry.header_style->color_block;
  // The first colour of the band also tints the whole header, so the two blend. Without a band the
  // value is empty, and the 0 given to `accent_tint` below is ignored.
  const std::optional<std::uint32_t> accent =
      band ? std::optional<std::uint32_t>(entry.header_style->color_block->start_color) : std::nullopt;
  ui::IconButton hide;
  hide.id = "hide-rooms";
  hide.label = "Скрыть список каналов";
  hide.unavailable_text = "Недоступно в локальном примере";
  hide.icon = ui::IconName::ArrowLeft;
  hide.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [](ChatPreview& target, ViewContext& vcx) { hide_room_list(target, vcx); });
  };
  auto row = div()
                 .id(quirn::ElementId("room-list-header", static_cast<std::int64_t>(community)))
                 .h(48)
                 .flex_none()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(4)
                 .rounded(12)
                 .pl(8)
                 .bg(accent_tint(accent.has_value(), accent.value_or(0)))
                 .child(std::move(hide).render(ecx));
  // The right padding is left off when there is a band, so that the band can reach the header's
  // edge.
  if (!band) row.pr(8);
  // The member count comes from the summary when there is one, and from the number of loaded
  // entries otherwise: with a summary of 250 and 40 members loaded, the title shows 250.
  auto title = div()
                   .id("guild-title")
                   .accessibility(quirn::AccessibilityRole::Button, "Информация о сервере " + entry.name)
                   .flex_1()
                   .min_w(0)
                   .cursor_pointer()
                   .child(community_title_with_members(entry.name, entry.summary ? entry.summary->members
                                                                                   : static_cast<std::int64_t>(entry.members.size())));
  title.on_click([handle, community](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [community](ChatPreview& target, ViewContext& vcx) {
      run_operation(target.community_management_operations->open_community_form, target,
                    community_view::Info{CommunityTarget::guild(community)}, true, vcx);
    });
  });
  row.child(std::move(title));
  // The clipping makes the square band follow the header's rounded corners.
  if (band) row.overflow_hidden().child(header_color_band(*entry.header_style->color_block));
  return AnyElement(std::move(row));
}

/// The top margin of the heading of the category at top-level `position`.
float category_heading_margin(std::size_t position, const DragView& drag) {
  // During a drag a 12 px drop gap stands above each entry after the first, and 12 + 2 equals the
  // usual 14, so the space above such a heading does not jump when the drag starts. The first
  // entry has 2 px in both cases.
  return position == 0 || drag.counts ? 2.0F : 14.0F;
}

// Builds the heading and, when the category is open, its rooms. It goes on with the caller's
// `rows`, so the caller has to flush that into the column first; otherwise the spacer for earlier
// entries would end up inside this block. Rooms left out at the end of the category stay pending
// and get their spacer at the next flush.
AnyElement category_block(ChatPreview& view, std::size_t community, std::size_t category, std::size_t position,
                          std::span<const RoomListEntry> order, const std::vector<std::size_t>& rooms,
                          const DragView& drag, RowWindow& rows, float width, quirn::ElementContext& ecx,
                          ViewContext& cx) {
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  // The drag of a category, its menu and the button for a new room are for the owner alone.
  // Dragging a room is allowed more widely, see `may_reorder` in `render_room_entry`.
  const bool owner = effective_own_role(entry) == k_role_owner;
  const bool collapsed = view.community_view->collapsed_categories.contains({community, category});
  const bool targeted = drag.target && drag.target->category == category;
  const std::string& name = entry.categories[category];
  // The slot in the top-level order that hovering this category stands for. It is worked out here
  // from this frame's drag and kept by the listeners, which are set up anew with each render.
  const std::size_t slot = hovered_top_slot(order, drag.drag, position);
  auto heading = div()
                     .id(quirn::ElementId("category", static_cast<std::int64_t>(category)))
                     .group("category-heading")
                     .accessibility(quirn::AccessibilityRole::Button,
                                    std::string(collapsed ? "Развернуть" : "Свернуть") + " категорию " + name)
                     .h(28)
                     .px_(10)
                     .gap(5)
                     .rounded(6)
                     .mt(quirn::px(category_heading_margin(position, drag)))
                     .mb(quirn::px(2.0F))
                     .flex()
                     .flex_row()
                     .items_center()
                     .cursor_pointer()
                     .text_color(rgb(targeted ? theme::k_accent : theme::k_secondary_text))
                     .hover([](quirn::StyleEdit& s) { s.text_color(quirn::white()); })
                     .child(div().w(14).h(14).flex_none().flex().items_center().justify_center().child(
                         quirn::svg()
                             .path(collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg")
                             .size(12)
                             .text_color(rgb(targeted ? theme::k_accent : theme::k_secondary_text))))
                     .child(div().min_w(0).text_size(12).line_height_px(16).font_weight(quirn::FontWeight::Normal).child(
                         text(name).whitespace_nowrap().text_ellipsis()));
  if (owner) {
    heading.on_mouse_down(quirn::MouseButton::Left, [handle, community, category](const quirn::MouseDownEvent& event,
                                                                                  quirn::ElementContext& hcx) {
      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
        begin_category_drag(target, community, category, event.position, vcx);
      });
    });
  }
  // The heading passes on both its top-level slot and its category, so that the view can decide by
  // what is being dragged whether the drop goes beside the category or into it.
  on_hover_target(heading, handle, [community, slot, category](ChatPreview& target, ViewContext& vcx) {
    target_category_heading(target, community, slot, category, vcx);
  });
  heading.on_click([handle, community, category](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
      toggle_category_collapsed(target, community, category, vcx);
    });
  });
  auto zone = div()
                  .id(quirn::ElementId("category-drop-zone", static_cast<std::int64_t>(category)))
                  .w_full()
                  .rounded(8)
                  .flex()
                  .flex_col();
  // While a category is dragged the whole block is a target for the top-level slot, so the pointer
  // need not find the narrow gap between entries. For a dragged room the block itself stays silent
  // and the rows inside it choose the slot.
  if (drag.counts && drag.drag.kind == RoomDragKind::Category) {
    on_hover_target(zone, handle, [community, slot](ChatPreview& target, ViewContext& vcx) {
      target_top_slot(target, community, slot, vcx);
    });
  }
  // The dragged category is dimmed in its old place while there is no target. Once there is one,
  // `entries` skips this block and the placeholder shows the category instead.
  if (is_dragged(drag, RoomDragKind::Category, category) && !drag.target) {
    zone.opacity(0.45F).bg(quirn::hsla(0, 0, 1, 0.015F));
  }
  if (owner) {
    auto line = div().group("community-category").flex().flex_row().items_center().w_full().child(
        div().flex_1().min_w(0).flex().flex_col().child(std::move(heading)));
    line.on_mouse_down(quirn::MouseButton::Right, [handle, community, category](const quirn::MouseDownEvent& event,
                                                                                 quirn::ElementContext& hcx) {
      // The room box around the list opens the community's menu on the same button. Without this
      // stop a right click on the category would open both.
      hcx.stop_propagation();
      const quirn::Size window = hcx.viewport_size();
      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
        run_operation(target.community_management_operations->open_category_menu, target, community, category,
                      event.position, window, vcx);
      });
    });
    if (!drag.counts) {
      // Shown by opacity and not added on hover, so its 20 px are reserved all along and the
      // category's name is not cut differently when the pointer arrives. It is left out during a
      // drag.
      auto plus = div()
                      .id(quirn::ElementId("category-create-room", static_cast<std::int64_t>(category)))
                      .group("category-plus")
                      .accessibility(quirn::AccessibilityRole::Button, "Создать канал в категории " + name)
                      .w(20)
                      .h(20)
                      .flex_none()
                      .flex()
                      .items_center()
                      .justify_center()
                      .cursor_pointer()
                      .opacity(0)
                      .group_hover("community-category", [](quirn::StyleEdit& s) { s.opacity(1); })
                      .on_mouse_down(quirn::MouseButton::Left,
                                     [](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) { hcx.stop_propagation(); })
                      .child(quirn::svg().path("icons/plus.svg").size(13).text_color(rgb(theme::k_secondary_text)));
      plus.on_click([handle, community, category](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
        forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
          run_operation(target.community_management_operations->open_community_form, target,
                        community_view::CreateRoom{community, category}, true, vcx);
        });
      });
      line.child(std::move(plus));
    }
    zone.child(std::move(line));
  } else {
    zone.child(std::move(heading));
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  // Reports the heading's top margin, its 28 px and its 2 px bottom margin, for example 14 + 28 +
  // 2 = 44. `entries` uses the same sum to measure a category before drawing it, so the two have
  // to change together.
  rows.draws(category_heading_margin(position, drag) + k_category_heading_height + 2.0F);
  // Slot `j` lies before the room at position `j`, and `rooms.size()` lies after the last.
  // Positions count the dragged room too, even though the loop below does not draw it.
  const auto slot_here = [&](std::size_t j) {
    return drag.target && drag.target->category == category && drag.target->slot == j;
  };
  // A collapsed category has no rows to put the slot between, so the placeholder goes right under
  // the heading whatever slot was chosen.
  if (collapsed) {
    if (targeted) {
      place_drag_slot(zone, rows, view, drag, community, width, false, ecx, cx);
    }
    return AnyElement(std::move(zone));
  }
  if (rooms.empty()) {
    // The placeholder replaces the hint about an empty category. The hint is a hover target
    // itself, since there is no room here whose row could take the drop.
    if (targeted) {
      place_drag_slot(zone, rows, view, drag, community, width, false, ecx, cx);
    } else {
      auto empty = div()
                       .id(quirn::ElementId("empty-category", static_cast<std::int64_t>(category)))
                       .py(8)
                       .px_(12)
                       .text_size(12)
                       .text_color(rgb(theme::k_secondary_text))
                       .child(text("Здесь пока нет каналов"));
      on_hover_target(empty, handle, [community, category](ChatPreview& target, ViewContext& vcx) {
        target_empty_category(target, community, category, vcx);
      });
      zone.child(std::move(empty));
    }
    return AnyElement(std::move(zone));
  }
  for (std::size_t j = 0; j < rooms.size(); ++j) {
    if (slot_here(j)) {
      place_drag_slot(zone, rows, view, drag, community, width, false, ecx, cx);
    }
    // With a target the dragged room is shown by the placeholder, so its own row is skipped and
    // adds no height. For rooms 4, 7 and 9 with room 7 dragged to slot 3, the list reads 4, 9,
    // placeholder. Without a target the row stays and `render_room_entry` dims it.
    if (drag.target && is_dragged(drag, RoomDragKind::Room, rooms[j])) continue;
    if (!rows.shows(room_entry_height(view, community, rooms[j], now))) continue;
    rows.flush(zone);
    const std::size_t room_slot = hovered_category_slot(rooms, drag.drag, j);
    // The id uses the room's index in the community and not its position `j`, so a row keeps its
    // identity when the slot moves or a neighbour is skipped.
    auto wrap = div().id(quirn::ElementId("cat-room-wrap", static_cast<std::int64_t>(rooms[j]))).w_full();
    on_hover_target(wrap, handle, [community, slot, category, room_slot](ChatPreview& target, ViewContext& vcx) {
      target_category_room(target, community, slot, category, room_slot, vcx);
    });
    // The wrapper covers the whole entry, people in a call included, so hovering any of them
    // chooses the same slot as hovering the room's name.
    wrap.child(render_room_entry(view, community, rooms[j], width, ecx, cx));
    zone.child(std::move(wrap));
  }
  if (slot_here(rooms.size())) {
    place_drag_slot(zone, rows, view, drag, community, width, false, ecx, cx);
  }
  return AnyElement(std::move(zone));
}

// Walks the top-level order once from top to bottom. Each step reports its height to `rows`,
// places the drop slot if it is due before this entry, and then draws the entry or leaves it to a
// spacer. The order of these steps matters, because the position in `rows` is a running sum.
AnyElement entries(ChatPreview& view, std::size_t community, const DragView& drag, float width,
                   quirn::ElementContext& ecx, ViewContext& cx) {
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  const std::vector<RoomListEntry> order = community_room_order(entry);
  // Computed once for all categories and read by category index below, instead of sorting the
  // rooms again for each category.
  const std::vector<std::vector<std::size_t>> category_orders = category_room_orders(entry);
  const quirn::Instant now = cx.app().foreground_executor().now();
  RowWindow rows = row_window(view, community, ecx.viewport_size().height);
  // Never squeezed to the view's height: the list scrolls through its whole length.
  auto column = div().flex().flex_col().flex_none().w_full().min_h(quirn::relative(1));
  // A target without a category is a place in the top-level order. Its slot `p` lies before entry
  // `p`, and `order.size()` lies after the last entry.
  const auto top_slot_here = [&](std::size_t p) { return drag.target && !drag.target->category && drag.target->slot == p; };
  for (std::size_t p = 0; p < order.size(); ++p) {
    // `shows` is called only when a drag counts, so a list at rest does not count gaps it does not
    // have. A gap out of view adds its 10 or 12 px to the spacer like a room does.
    if (drag.counts && rows.shows(p == 0 ? 10.0F : 12.0F)) {
      rows.flush(column);
      auto gap = div().id(quirn::ElementId("top-drop-gap", static_cast<std::int64_t>(p))).w_full().h(p == 0 ? 10 : 12);
      on_hover_target(gap, handle, [community, p](ChatPreview& target, ViewContext& vcx) {
        target_top_slot(target, community, p, vcx);
      });
      column.child(std::move(gap));
    }
    if (top_slot_here(p)) place_drag_slot(column, rows, view, drag, community, width, p == 0, ecx, cx);
    const RoomListEntry& item = order[p];
    const RoomDragKind kind = item.kind == RoomListEntry::Kind::Room ? RoomDragKind::Room : RoomDragKind::Category;
    // Applies to a dragged room and to a whole dragged category: the placeholder already shows it,
    // so it is neither drawn nor counted here.
    if (drag.target && is_dragged(drag, kind, item.index)) continue;
    if (item.kind == RoomListEntry::Kind::Room) {
      if (!rows.shows(room_entry_height(view, community, item.index, now))) continue;
      rows.flush(column);
      const std::size_t slot = hovered_top_slot(order, drag.drag, p);
      auto wrap = div().id(quirn::ElementId("top-room-wrap", static_cast<std::int64_t>(item.index))).w_full();
      on_hover_target(wrap, handle, [community, slot](ChatPreview& target, ViewContext& vcx) {
        target_top_slot(target, community, slot, vcx);
      });
      wrap.child(render_room_entry(view, community, item.index, width, ecx, cx));
      column.child(std::move(wrap));
    } else {
      // Indexed by the category's number in the community and not by its position `p` in the list,
      // which also counts rooms without a category.
      const std::vector<std::size_t>& rooms = category_orders[item.index];
      // A category wholly out of view is left to its spacer, unless the drop
      // slot or something without a known height is in it.
      const bool plain = !view.community_view->collapsed_categories.contains({community, item.index}) &&
                         !rooms.empty() && !(drag.target && drag.target->category == item.index);
      if (plain) {
        // The same sum that `category_block` reports piece by piece. In third place, with three
        // plain rooms and no drag, it is 14 + 28 + 2 + 3 * 36 = 152 px.
        float height = category_heading_margin(p, drag) + k_category_heading_height + 2.0F;
        for (const std::size_t room : rooms) {
          // `category_block` skips the dragged room while there is a target, so its height must
          // not be counted here either.
          if (!(drag.target && is_dragged(drag, RoomDragKind::Room, room))) {
            height += room_entry_height(view, community, room, now);
          }
        }
        // Asks with `sees` first, because a category that is even partly in view is measured again
        // inside `category_block`; moving the position here too would count it twice. When none of
        // it is in view, `shows` gives the same answer and adds the full height to the spacer.
        if (!rows.sees(height)) {
          (void)rows.shows(height);
          continue;
        }
      }
      rows.flush(column);
      column.child(category_block(view, community, item.index, p, order, rooms, drag, rows, width, ecx, cx));
    }
  }
  // The drop slot below the last entry. In a list without entries it is also the first, which
  // gives a category's placeholder the smaller top margin.
  if (top_slot_here(order.size())) place_drag_slot(column, rows, view, drag, community, width, order.empty(), ecx, cx);
  // Rows left out at the end have no later child to place their spacer, so it is placed here.
  // Without it the list would become shorter near its end and the scroll range would change while
  // scrolling.
  rows.flush(column);
  const GuildRole role = effective_own_role(entry);
  // Judged by what the user's role may view and not by the number of rooms. A community whose
  // rooms are all out of reach gets the text as well, even with category headings above it.
  const bool any_visible = std::ranges::any_of(entry.rooms, [role](const RoomEntry& r) { return room_viewable(r, role); });
  if (!any_visible) {
    column.child(div()
                     .id(quirn::ElementId("room-list-empty", static_cast<std::int64_t>(community)))
                     .p(16)
                     .text_size(14)
                     .line_height_px(20)
                     .text_color(rgb(theme::k_secondary_text))
                     .child(text(std::string(
                         empty_room_list_text(!entry.is_local(), entry.details_loaded, entry.details_loading)))));
  }
  // Takes up the height left under a short list and keeps at least 64 px under a long one, so
  // there is room to drop an entry in last place.
  auto bottom = div().id("bottom-drop-zone").w_full().min_h(64).flex_1();
  on_hover_target(bottom, handle, [community, n = order.size()](ChatPreview& target, ViewContext& vcx) {
    target_top_slot(target, community, n, vcx);
  });
  column.child(std::move(bottom));
  return AnyElement(std::move(column));
}

}  // namespace

// Takes the accent as a flag and a value and joins them into the optional that
// `header_accent_tint` expects. `colour` is ignored when `has_accent` is false.
quirn::Hsla accent_tint(bool has_accent, std::uint32_t colour) {
  return header_accent_tint(has_accent ? std::optional<std::uint32_t>(colour) : std::nullopt);
}

// The name is copied into the element, so `name` need not outlive the call. A negative count is
// shown as 0. The column may shrink below its text, which lets a long name end in an ellipsis
// instead of widening the header.
AnyElement community_title_with_members(std::string_view name, std::int64_t members) {
  return AnyElement(div()
                        .flex()
                        .flex_col()
                        .min_w(0)
                        .child(div()
                                   .text_size(15)
                                   .line_height_px(20)
                                   .font_weight(quirn::FontWeight::Semibold)
                                   .text_color(quirn::white())
                                   .child(text(std::string(name)).whitespace_nowrap().text_ellipsis()))
                        .child(div()
                                   .text_size(12)
                                   .line_height_px(16)
                                   .text_color(rgb(theme::k_secondary_text))
                                   .child(text("Участники: " + std::to_string(std::max<std::int64_t>(members, 0))))));
}

// Clears what belongs to the selection before `sync_voice_watches` runs, so that it sees the view
// with no community selected.
void hide_room_list(ChatPreview& view, ViewContext& cx) {
  // The drag refers to entries of the list that is about to vanish, so it ends here without a
  // drop.
  view.room_drag.reset();
  view.profile_stack.clear();
  // Gives the selection a new number, so a value remembered from before no longer matches.
  ++view.selection_generation;
  view.selected_community.reset();
  sync_voice_watches(view, cx);
  // The control that was clicked disappears with the list, so the keyboard focus moves to the chat
  // search field if there is one.
  if (view.chat_search_input) view.request_focus(*view.chat_search_input);
  cx.notify();
}

// Draws the header above the box with the scrolled entries, all from one `DragView`. `entry` is a
// reference into `view.communities`, so nothing called while rendering may add or remove
// communities.
AnyElement render_room_list(ChatPreview& view, std::size_t community, float width, quirn::ElementContext& ecx,
                            ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  // Every community keeps its own scroll place; entries added without one get it here.
  if (view.community_scrolls.size() < view.communities.size()) view.community_scrolls.resize(view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  const RootViewHandle handle = cx.weak_entity();
  const DragView drag = drag_view(view, community);
  auto box = div()
                 .id(quirn::ElementId("room-list", static_cast<std::int64_t>(community)))
                 .p(8)
                 .rounded(12)
                 .bg(rgb(theme::k_panel))
                 .flex_1()
                 .min_h(0)
                 .flex()
                 .flex_col();
  // Right clicks that a row or heading does not stop arrive here and open the community's menu:
  // those on empty space, on text rooms, and on category headings for anyone but the owner. A
  // community awaiting deletion has no such menu.
  if (!entry.pending_deletion()) {
    box.on_mouse_down(quirn::MouseButton::Right, [handle, community](const quirn::MouseDownEvent& event,
                                                                      quirn::ElementContext& hcx) {
      const quirn::Size window = hcx.viewport_size();
      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
        run_operation(target.community_management_operations->open_guild_menu_at_pointer, target, community,
                      event.position, window, vcx);
      });
    });
  }
  // The scroll area may shrink below its content, while the column inside may not; together these
  // make the list scroll instead of squeezing its rows.
  auto scroll = div()
                    .id(quirn::ElementId("room-scroll", static_cast<std::int64_t>(community)))
                    .flex_1()
                    .min_h(0)
                    .flex()
                    .flex_col()
                    .overflow_y_scroll()
                    .track_scroll(view.community_scrolls[community]);
  // Only the notice is shown in the box, so no room, category or drop target exists for a
  // community awaiting deletion. The header stays, and with it the button that hides the list.
  if (entry.pending_deletion()) {
    scroll.child(div().px_(8).py(6).text_color(rgb(theme::k_muted_text)).child(text("Сервер удалён")));
  } else {
    scroll.child(entries(view, community, drag, width, ecx, cx));
  }
  box.child(std::move(scroll));
  auto panel = div()
                   .id(quirn::ElementId("room-list-panel", static_cast<std::int64_t>(community)))
                   .w(width)
                   .h_full()
                   .flex()
                   .flex_col()
                   .gap(8)
                   .overflow_hidden()
                   .child(header(view, community, ecx, cx))
                   .child(std::move(box));
  if (!view.animations_allowed(cx.app())) return AnyElement(std::move(panel));
  // The animation's id contains the community, so switching to another community counts as a new
  // animation, while further renders of the same one continue the old.
  return AnyElement(quirn::with_animation(std::move(panel),
                                          quirn::ElementId("community-rooms-in", static_cast<std::int64_t>(community)),
                                          quirn::Animation{k_rooms_fade_in, ease_out_bezier},
                                          [](quirn::Div element, float t) {
                                            return community_rooms_in_frame(std::move(element), t);
                                          }));
}

// Used for rows in the list and for those inside the drag placeholder, so a change here shows in
// both. Both indices must be valid, and so must the room's chat index; each is verified before it
// is used. The entry's total height has to stay what `room_entry_height` computes.
AnyElement render_room_entry(ChatPreview& view, std::size_t community, std::size_t room_index, float width,
                             quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(community < view.communities.size());
  const CommunityEntry& entry = view.communities[community];
  VESKA_VERIFY(room_index < entry.rooms.size());
  const RoomEntry& room = entry.rooms[room_index];
  VESKA_VERIFY(room.chat_index < view.chats.size());
  const std::size_t chat = room.chat_index;
  const ChatEntry& chat_entry = view.chats[chat];
  const RootViewHandle handle = cx.weak_entity();
  const GuildRole role = effective_own_role(entry);
  const bool signed_in = view.online && view.online->session;
  const bool high_contrast = settings::interface_high_contrast(view);
  const bool enhanced_focus = settings::interface_focus_indicators(view);
  const quirn::Instant now = cx.app().foreground_executor().now();
  // The call is looked up for voice rooms only. A value here means a call is running, and `live`
  // below stands for that.
  const std::optional<RoomVoiceState> voice =
      room.voice ? room_voice_state(view, community, room_index, now) : std::nullopt;
  const bool selected = view.selected_chat == chat;
  // A local room counts as read whatever its `unread` says. Zero and negative counts also mean
  // nothing unread, so the cast to an unsigned number for the badge is made for positive values
  // only.
  const std::int64_t unread_count = room.server == RoomServer::Local ? 0 : room.unread;
  const bool unread = unread_count >= 1;
  const bool has_draft = !room.voice && draft_preview(view, chat, cx).has_value();
  const bool live = voice.has_value();
  const bool joined = view.community_view->voice_session && view.community_view->voice_session->connected &&
                      view.community_view->voice_session->chat == chat;
  // A missing limit and a limit of 0 both mean that there is none. Because of this test the limit
  // can be dereferenced further down without another check.
  const bool limited = room.voice && room.voice_limit.value_or(0) > 0;
  // Any role but a plain member may drag rooms, provided that the community is neither hidden nor
  // awaiting deletion. Categories are stricter and need the owner.
  const bool may_reorder = !entry.hidden && !entry.pending_deletion() && role != k_role_member;
  const bool owner = role == k_role_owner;
  // Any started drag counts, in whichever community, and it turns off hover colours, the tooltip
  // and the action buttons. Only `dragged` asks whether this very room is the one being moved.
  const bool drag_armed = view.room_drag && view.room_drag->started && view.room_drag->kind != RoomDragKind::None;
  const bool dragged = drag_armed && view.room_drag->kind == RoomDragKind::Room &&
                       view.room_drag->community == community && view.room_drag->item == room_index;
  // Built from the chat index and not from the room's place in the list, so reordering rooms does
  // not hand one room's focus to another. The focus check below has to use the same id as the row.
  const quirn::ElementId row_id("room", static_cast<std::int64_t>(chat));
  const bool focused = ui::contrast_focus_ring(enhanced_focus, row_id, std::nullopt, ecx).draw;
  // `signed_in` comes first because the rest reads through `view.online`. The flag changes the
  // invite button's label and tooltip to the voice room's; a private room needs an owner or an
  // admin for it. Clicking the button runs the same operation either way.
  const bool voice_invite = signed_in && view.online->community_sync->community_features.invitation_links &&
                            !entry.hidden && !entry.pending_deletion() && !room.deleted &&
                            room.server != RoomServer::Local && room.voice &&
                            (!room.is_private || role == GuildRole::Owner || role == GuildRole::Admin);
  // Without a session the button is shown regardless; with one it also needs a running community
  // session.
  const bool invite_shown = !signed_in || view.online->community_session != nullptr;
  const auto [reactions, mentions] = chat_activity_counts(view, chat);

  const std::string label = room_entry_label(room.voice, chat_entry.title, has_draft);
  const std::string tip = room_entry_tooltip(label, room.is_private);
  const quirn::Hsla white = quirn::white();
  const quirn::Hsla name_colour = unread || selected || focused || high_contrast ? white : rgb(theme::k_muted_text);
  // The first match wins: focus, then a running call, then selection or high contrast. A room with
  // a call therefore keeps its accent icon even when it is selected.
  const quirn::Hsla kind_colour = focused                     ? white
                                  : live                      ? rgb(theme::k_accent)
                                  : selected || high_contrast ? white
                                                              : rgb(theme::k_secondary_text);
  const quirn::Hsla secondary = high_contrast || focused ? white
                                : selected               ? rgb(theme::k_muted_text)
                                                         : rgb(theme::k_secondary_text);

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = label;
  node.description = room_entry_description(room.voice, chat_entry.may_write, room.is_private);
  node.states.selected = selected;
  auto row = div()
                 .id(row_id)
                 .accessibility(std::move(node))
                 .w_full()
                 .h(34)
                 .px_(10)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(10)
                 .rounded(8)
                 .cursor_pointer()
                 .text_color(name_colour);
  // The dimming takes precedence over the selection's background, so a selected room looks the
  // same as any other while it is dragged.
  if (dragged) {
    row.opacity(0.45F).bg(quirn::hsla(0, 0, 1, 0.027F));
  } else if (selected) {
    row.bg(quirn::hsla(0, 0, 1, 0.10F));
  }
  // A focused row is left out because the hover background would cover the focus colour. The group
  // rule is needed besides the row's own: the action buttons lie over the row as its sibling, and
  // it keeps the row lit while the pointer is on them.
  if (!drag_armed && !focused) {
    row.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)).text_color(quirn::white()); });
    row.group_hover("editable-room-row",
                    [](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)).text_color(quirn::white()); });
  }
  // Comes after the dragged and selected styles so that the focus background replaces theirs.
  if (focused) row.bg(rgb(theme::k_focus)).text_color(white);
  row.child(quirn::svg()
                .path(room.voice ? "icons/volume-2.svg" : "icons/hash.svg")
                .size(18)
                .flex_none()
                .text_color(kind_colour));
  auto name_group = div().flex_1().min_w(0).flex().flex_row().items_center().gap(5).child(
      div().min_w(0).text_size(13).line_height_px(20).font_weight(unread || selected ? quirn::FontWeight::Medium
                                                                                       : quirn::FontWeight::Normal)
          .child(text(chat_entry.title).whitespace_nowrap().text_ellipsis()));
  if (room.is_private) {
    name_group.child(quirn::svg().path("icons/lock.svg").size(12).flex_none().text_color(secondary));
  }
  row.child(std::move(name_group));
  if ((joined && live) || (!joined && limited) || unread || has_draft) {
    auto status = div().flex_none().flex().flex_row().items_center().gap(6);
    // The owner's buttons lie over the right end of the row, where the status stands, so the
    // status fades while the pointer is on the row.
    if (owner) status.group_hover("editable-room-row", [](quirn::StyleEdit& s) { s.opacity(0); });
    // In one's own running call the duration takes the place of the limit pill, even when the room
    // has a limit.
    if (joined && live) {
      const std::string duration = call_duration_text(voice->elapsed_seconds);
      status.child(div()
                       .id("room-call-duration")
                       .accessibility(quirn::AccessibilityRole::Status, "Длительность звонка " + duration)
                       .text_size(12)
                       .text_color(secondary)
                       .child(text(duration)));
    } else if (limited) {
      // Without a call the count is 0, so an idle room limited to 5 shows 0 against 5. The
      // comparison below is `>=`, so the count also turns orange when there are more people than
      // the limit.
      const std::uint64_t count = live ? voice->participants.size() : 0;
      const std::uint64_t limit = *room.voice_limit;
      const auto segment = [](std::string digits, std::uint32_t background, quirn::Hsla colour) {
        return div().h_full().px_(6).flex().items_center().bg(rgb(background)).text_color(colour).child(
            text(std::move(digits)));
      };
      status.child(div()
                       .id(quirn::ElementId("room-voice-limit", static_cast<std::int64_t>(chat)))
                       .accessibility(quirn::AccessibilityRole::Status,
                                      "Участников: " + std::to_string(count) + " из " + std::to_string(limit))
                       .h(18)
                       .rounded(9999)
                       .overflow_hidden()
                       .flex()
                       .flex_row()
                       .items_center()
                       .text_size(11)
                       .line_height_px(13)
                       .font_weight(quirn::FontWeight::Normal)
                       .child(segment(voice_limit_digits(count), k_pill_count,
                                      rgb(count >= limit ? k_full_orange : theme::k_muted_text)))
                       .child(segment(voice_limit_digits(limit), k_pill_limit, rgb(theme::k_secondary_text))));
    }
    if (has_draft) {
      status.child(div()
                       .id(quirn::ElementId("room-draft-dot", static_cast<std::int64_t>(chat)))
                       .accessibility(quirn::AccessibilityRole::Status, "Черновик")
                       .w(8)
                       .h(8)
                       .rounded(9999)
                       .bg(focused ? white : rgb(theme::k_alert)));
    }
    if (unread || reactions > 0 || mentions > 0) {
      status.child(unread_badge(reactions, mentions, unread ? static_cast<std::uint64_t>(unread_count) : 0,
                                quirn::ElementId("room-unread", static_cast<std::int64_t>(chat)), false, focused));
    }
    row.child(std::move(status));
  }
  if (may_reorder) {
    // Pressing the button only reports the press and its position; the click handler below still
    // opens the room unless a drag has started in between.
    row.on_mouse_down(quirn::MouseButton::Left,
                      [handle, community, room_index](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                        forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
                          press_room_entry(target, community, room_index, event.position, vcx);
                        });
                      });
  }
  // A text room has no handler of its own, so a right click on it goes on to the room box and
  // opens the community's menu. For a voice room the propagation is stopped, so that only the
  // room's menu opens.
  if (room.voice) {
    row.on_mouse_down(quirn::MouseButton::Right, [handle, community, room_index](const quirn::MouseDownEvent& event,
                                                                                  quirn::ElementContext& hcx) {
      hcx.stop_propagation();
      const quirn::Size window = hcx.viewport_size();
      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
        run_operation(target.community_management_operations->open_room_menu_at_pointer, target,
                      RoomKey{community, room_index}, event.position, window, vcx);
      });
    });
  }
  // The drag is read from the view at the moment of the click, since the value from rendering may
  // be out of date. This relies on the drag still being set when the click arrives; were it
  // cleared earlier, every drop would also open the room.
  row.on_click([handle, chat](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(), [chat](ChatPreview& target, ViewContext& vcx) {
      // A click that ends an armed drag is the drop, not a selection.
      if (target.room_drag && target.room_drag->started) return;
      open_chat_or_join_voice(target, chat, vcx);
    });
  });
  if (!drag_armed) row.tooltip([tip](quirn::ElementContext&) { return label_tip(tip); });

  auto wrapper = div().relative_pos().w_full().group("editable-room-row");
  // The unread mark hangs 6 px to the left of the row, within the box's 8 px padding, and is
  // centred on it: (34 - 8) / 2 = 13 px from the top. The selected room does without it.
  if (unread && !selected) {
    wrapper.child(div().absolute().left(-6).top(13).w(3).h(8).rounded_corners(quirn::Corners<float>{0, 3, 3, 0}).bg(white));
  }
  wrapper.child(std::move(row));
  // Added after the row so that it lies on top of it. During a drag the strip is absent, which
  // leaves the row's whole width to the pointer.
  if ((invite_shown || owner) && !drag_armed) {
    auto strip = div().absolute().top(3).right(4).flex().flex_row().items_center().gap(2);
    const bool white_icons = focused || high_contrast;
    if (invite_shown) {
      const std::string invite_label =
          voice_invite ? "Пригласить в голосовой канал " + chat_entry.title : std::string("Пригласить на сервер");
      const std::string invite_tip = voice_invite ? "Пригласить в голосовой канал" : "Пригласить на сервер";
      strip.child(room_row_action_button(white_icons, false,
                                         quirn::ElementId("room-invite-shortcut", static_cast<std::int64_t>(chat)),
                                         invite_label, "icons/user-plus.svg")
                      .cursor_pointer()
                      .tooltip([invite_tip](quirn::ElementContext&) { return label_tip(invite_tip); })
                      .on_click([handle, community, room_index](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
                        // The row below would open the room as well.
                        hcx.stop_propagation();
                        forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
                          run_operation(target.community_management_operations->invite_to_room, target, community,
                                        room_index, vcx);
                        });
                      }));
    }
    if (owner) {
      strip.child(room_row_action_button(white_icons, false,
                                         quirn::ElementId("room-edit-shortcut", static_cast<std::int64_t>(chat)),
                                         "Настройки канала " + chat_entry.title, "icons/settings.svg")
                      .cursor_pointer()
                      .on_click([handle, community, room_index](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
                        hcx.stop_propagation();
                        forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
                          run_operation(target.community_management_operations->open_community_form, target,
                                        community_view::Edit{CommunityTarget::room(community, room_index)}, true,
                                        vcx);
                        });
                      }));
    }
    wrapper.child(std::move(strip));
  }
  // The 34 px row and this 2 px margin make up `k_room_pitch`, and the people below add the rest
  // of `room_entry_height`. Another margin or padding here needs the same change in those
  // constants.
  auto container = div()
                       .id(quirn::ElementId("room-entry", static_cast<std::int64_t>(chat)))
                       .flex()
                       .flex_col()
                       .mb(quirn::px(2.0F))
                       .w_full()
                       .child(std::move(wrapper));
  // Shown for as long as the call runs, even with nobody in it; the 4 px of padding are then still
  // there, as `room_entry_height` assumes. In a list 260 px wide each person's row gets 260 - 56 =
  // 204 px.
  if (live) {
    auto people = div().pt(2).pb(2).pr(8).pl(32).flex().flex_col();
    // A row is as wide as the list less its 8 px padding each side and the people's 32 + 8 px indent.
    for (quirn::AnyElement& row : ask_operation(view.calls_operations->render_voice_rows, std::vector<quirn::AnyElement>{},
                                                view, voice->participants, community, chat, width - 56.0F, cx)) {
      people.child(std::move(row));
    }
    container.child(std::move(people));
  }
  return AnyElement(std::move(container));
}

}  // namespace veska::desktop::chat_preview::communities
