// The quick panel at the sidebar's left edge: the settings button above
// the chats and communities the user put on the panel, in the user's order,
// with the new order previewed while an armed item drag is over it. The drag
// itself, its drop and the stored lists are the pinned items' own; the
// panel lays its slots out in the scroll the drop's hit test reads.

#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/communities/quick_panel.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

constexpr std::chrono::milliseconds k_slot_move{130};
constexpr std::string_view k_empty_tip = "Зажмите чат или сервер в списке бесед и перетащите на эту панель слева.";

// --- Stand-ins of neighbouring features not built yet ---


/// The bar left of a selected slot.
AnyElement selection_marker() {
  return div()
      .absolute()
      .left(quirn::px(-4))
      .top(quirn::px(0))
      .bottom(quirn::px(0))
      .flex()
      .items_center()
      .child(div().w(3).h(22).rounded_corners({0, 3, 3, 0}).bg(rgb(theme::k_accent)));
}

/// The state the panel is drawn from, read once per frame.
struct PanelFrame {
  std::vector<ListedItem> slots;
  std::optional<ListedItem> dragged;
  bool aimed_here = false;
  std::uint64_t slot_changes = 0;
  float direction = 1;
};

PanelFrame panel_frame(const ChatPreview& view) {
  PanelFrame frame;
  std::vector<ListedItem> items;
  for (const RailEntry& entry : pins::rail_entries(view)) items.push_back({entry.is_community, entry.index});
  std::optional<std::size_t> target;
  if (view.item_drag && view.item_drag->active) {
    const ItemDrag& drag = *view.item_drag;
    frame.dragged = ListedItem{drag.is_community, drag.index};
    frame.aimed_here = drag.zone == DropZone::Panel;
    if (frame.aimed_here) target = drag.target_index;
    frame.slot_changes = drag.target_changes;
    frame.direction = drag.direction;
  }
  frame.slots = communities::quick_panel_preview(std::move(items), frame.dragged, target);
  return frame;
}

/// The empty panel's hint.
AnyElement empty_state() {
  return div()
      .id("rail-empty")
      .accessibility(quirn::AccessibilityRole::Status, "Перетащите чат или сервер из списка сюда")
      .w_full()
      .py(8)
      .flex()
      .flex_col()
      .items_center()
      .gap(4)
      .tooltip([](quirn::ElementContext&) { return label_tip(std::string(k_empty_tip)); })
      .child(quirn::svg().path("icons/rail-drop.svg").size(26).text_color(rgb(theme::k_muted_text)))
      .child(text("Перетащи\nсюда")
                 .text_size(10)
                 .line_height_px(13)
                 .text_align(quirn::TextAlign::Center)
                 .text_color(rgb(theme::k_muted_text)));
}

/// The quick panel's button of chat `chat`: its picture with the unread badge
/// or, without unread activity, the draft dot.
AnyElement rail_chat_button(ChatPreview& view, std::size_t chat, bool enhanced_focus, quirn::ElementContext& ecx,
                            ViewContext& cx) {
  const ChatEntry& entry = view.chats[chat];
  const auto index = static_cast<std::int64_t>(chat);
  const quirn::ElementId id("rail-chat", index);
  const ui::ContrastFocus ring = ui::contrast_focus_ring(enhanced_focus, id, std::nullopt, ecx);
  const bool focused = ring.draw;
  const bool draft = draft_preview(view, chat, cx).has_value();
  const auto [reactions, mentions] = communities::chat_activity_counts(view, chat);
  const std::uint64_t unread = entry.direct && !entry.room ? entry.direct->unread_count : 0;
  const bool activity = reactions != 0 || mentions != 0 || unread != 0;

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = entry.title;
  if (draft) node.description = "Есть черновик";
  node.actions = {quirn::AccessibilityAction::Click, quirn::AccessibilityAction::Focus};

  auto avatar =
      div().w(40).h(40).flex_none().relative_pos().child(chat_avatar(view, chat, 40, !draft && !activity, cx));
  if (activity) {
    avatar.child(communities::unread_badge(reactions, mentions, unread, quirn::ElementId("rail-chat-unread", index),
                                           true, focused));
  } else if (draft) {
    avatar.child(div()
                     .id(quirn::ElementId("rail-chat-draft-dot", index))
                     .absolute()
                     .right(quirn::px(0))
                     .bottom(quirn::px(0))
                     .w(7)
                     .h(7)
                     .rounded(9999)
                     .bg(rgb(theme::k_alert)));
  }
  auto button = div()
                    .id(id)
                    .accessibility(std::move(node))
                    .w_full()
                    .p(8)
                    .rounded(8)
                    .cursor_pointer()
                    .child(std::move(avatar));
  if (focused) {
    button.bg(rgb(theme::k_focus));
  } else {
    button.hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); });
  }
  if (ring.handle) button.track_focus(*ring.handle);
  const RootViewHandle handle = cx.weak_entity();
  button.on_click([handle, chat](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    forward_to_view(handle, hcx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { communities::click_rail_chat(view, chat, vcx); });
  });
  button.on_mouse_down(quirn::MouseButton::Right,
                       [handle, chat](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                         hcx.stop_propagation();
                         const quirn::Size viewport = hcx.viewport_size();
                         forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                           pins::open_item_menu(view, false, chat, true, event.position, viewport, vcx);
                         });
                       });
  return button;
}

}  // namespace

namespace communities {

std::vector<ListedItem> quick_panel_preview(std::vector<ListedItem> items, std::optional<ListedItem> dragged,
                                            std::optional<std::size_t> target) {
  if (!dragged || !target) return items;
  const auto found = std::ranges::find(items, *dragged);
  if (found == items.end()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(*target, items.size())), *dragged);
    return items;
  }
  const auto from = static_cast<std::size_t>(found - items.begin());
  const std::size_t to = std::min(*target, items.size() - 1);
  if (items.size() < 2 || from == to) return items;
  items.erase(found);
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), *dragged);
  return items;
}

}  // namespace communities

std::pair<std::uint64_t, std::uint64_t> communities::chat_activity_counts(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.message_tools) return {0, 0};
  std::uint64_t mentions = 0;
  // A room's unread mentions are kept by its server room id.
  if (view.chats[chat].room) {
    if (const auto target = chat_rules::server_room_target(view, chat)) {
      const auto& room_mentions = *message_tools::reaction_mentions(view);
      const auto found = room_mentions.find(target->room_id);
      if (found != room_mentions.end()) mentions = found->second.unread;
    }
  }
  return {pins::chat_unread_reactions(view, chat), mentions};
}

AnyElement communities::render_community_rail(ChatPreview& root_view, quirn::ElementContext& ecx, ViewContext& cx) {
  const PanelFrame frame = panel_frame(root_view);
  const RootViewHandle handle = cx.weak_entity();
  const bool enhanced_focus = settings::interface_focus_indicators(root_view);
  const bool animate = root_view.animations_allowed(cx.app());

  auto list = div()
                  .id("rail-items")
                  .flex_1()
                  .min_h(0)
                  .overflow_y_scroll()
                  .track_scroll(root_view.quick_panel_scroll)
                  .p(4)
                  .rounded(12)
                  .bg(rgb(frame.aimed_here ? theme::k_raised : theme::k_panel))
                  .flex()
                  .flex_col()
                  .gap(2);
  for (std::size_t position = 0; position < frame.slots.size(); ++position) {
    const ListedItem item = frame.slots[position];
    const bool dragged = frame.dragged == item;
    const bool selected = item.community ? root_view.selected_community == item.index
                                         : !root_view.selected_community && root_view.selected_chat == item.index;
    auto slot = div()
                    .id(quirn::ElementId("rail-pin-slot", static_cast<std::int64_t>(position)))
                    .w_full()
                    .rounded(8)
                    .relative_pos();
    if (dragged) slot.opacity(0.45F).bg(quirn::hsla(0, 0, 1, 0.027F));
    if (selected) slot.child(selection_marker());
    if (item.community) {
      slot.child(communities::community_entry(root_view, item.index, communities::EntryMode::Rail, ecx, cx));
    } else {
      slot.child(rail_chat_button(root_view, item.index, enhanced_focus, ecx, cx));
    }
    slot.on_mouse_down(quirn::MouseButton::Left,
                       [handle, item, position](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                         // Not consumed: a release without a drag is the entry's click.
                         forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                           pins::begin_item_drag(view, item.community, item.index, position, true, event.position, vcx);
                         });
                       });
    slot.on_mouse_down(quirn::MouseButton::Right,
                       [handle, item](const quirn::MouseDownEvent& event, quirn::ElementContext& hcx) {
                         hcx.stop_propagation();
                         const quirn::Size viewport = hcx.viewport_size();
                         forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                           pins::open_item_menu(view, item.community, item.index, true, event.position, viewport, vcx);
                         });
                       });
    slot.on_hover([handle, item, position](bool entered, quirn::ElementContext& hcx) {
      forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
        hover_rail_slot(view, position, item.community, item.index, entered, vcx);
      });
    });
    if (dragged && frame.slot_changes != 0 && animate) {
      list.child(quirn::with_animation(std::move(slot),
                                       quirn::ElementId("rail-drag-slot", static_cast<std::int64_t>(frame.slot_changes)),
                                       quirn::Animation{k_slot_move, ease_out_bezier},
                                       [shift = frame.direction](quirn::Div element, float t) {
                                         return drag_slot_frame(shift, std::move(element), t);
                                       }));
    } else {
      list.child(std::move(slot));
    }
  }
  if (frame.slots.empty()) list.child(empty_state());
  list.child(div().id("rail-bottom-drop").w_full().flex_1().min_h(36));

  ui::IconButton settings_button;
  settings_button.id = "settings";
  settings_button.icon = ui::IconName::Menu;
  settings_button.label = "Открыть меню";
  settings_button.size = quirn::Size{64, 48};
  settings_button.selected = settings::settings_shown(root_view);
  settings_button.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
    quirn::Window* window = hcx.window();
    if (window == nullptr) return;
    // A press moves the keyboard focus off the keyboard: after Enter or
    // Space on the focused button it is still the keyboard's.
    const bool pointer_click = !hcx.keyboard_focus_last();
    forward_to_view(handle, hcx.app(), [&](ChatPreview& view, ViewContext& vcx) {
      settings::open_settings_from_rail(view, *window, pointer_click, vcx);
    });
  };
  auto header = div()
                    .h(48)
                    .w_full()
                    .flex_none()
                    .rounded(12)
                    .bg(rgb(theme::k_panel))
                    .flex()
                    .items_center()
                    .justify_center()
                    .child(std::move(settings_button).render(ecx));
  return div()
      .id("community-rail")
      .accessibility(quirn::AccessibilityRole::Group, "Быстрая панель")
      .w(k_rail_column_width)
      .h_full()
      .flex_none()
      .flex()
      .flex_col()
      .gap(8)
      .child(std::move(header))
      .child(std::move(list));
}

void communities::click_rail_chat(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (view.item_drag && view.item_drag->active) return;
  reading::select_chat(view, chat, cx);
}

void communities::hover_rail_slot(ChatPreview& view, std::size_t position, bool is_community, std::size_t index,
                                  bool entered, ViewContext& cx) {
  using communities::RailHover;
  const RailHover::Kind kind = is_community ? RailHover::Kind::Community : RailHover::Kind::Chat;
  const bool this_slot = view.community_view->rail_hover.kind == kind &&
                         view.community_view->rail_hover.index == index &&
                         view.community_view->rail_hover.rail_position == position;
  if (!entered) {
    // Leaving a slot the pointer already left for another keeps the other's hover.
    if (!this_slot) return;
    view.community_view->rail_hover = {};
    cx.notify();
    return;
  }
  if ((view.item_drag && view.item_drag->active) || this_slot) return;
  if (is_community && index >= view.communities.size()) return;
  if (!is_community && index >= view.chats.size()) return;
  RailHover hover{kind, index, position, std::nullopt};
  if (is_community && view.communities[index].summary) hover.voice = view.communities[index].summary->in_voice > 0;
  view.community_view->rail_hover = hover;
  if (is_community) {
    sync_voice_watches(view, cx);
    const CommunityEntry& entry = view.communities[index];
    const quirn::Instant now = cx.app().foreground_executor().now();
    const bool stale = !entry.voice_snapshot || now - entry.voice_snapshot->received >= std::chrono::seconds(2);
    if (view.online && view.online->session && view.online->community_session && !entry.is_local() &&
        hover.voice.value_or(false) && stale) {
      view.online->community_sync->community_refresh_due.reset();
      refresh_communities(view, cx);
    }
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
