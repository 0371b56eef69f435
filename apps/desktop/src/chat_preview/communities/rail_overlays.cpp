// What the community rail adds to the root view: the tooltip beside a
// hovered quick panel item, which floats above the whole window, and the
// community card's more menu with its one destructive action.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::text;

// The least gap kept between the menu and each side of the viewport. The three sizes feed the
// clamp of the menu's position, so they have to follow the styles set on the menu and its row.
constexpr float k_menu_edge = 8;
constexpr float k_menu_min_width = 176;
// The row's minimum height of 34 plus the menu's padding of 4 above and below. A second row would
// need a larger value, or the clamp would let the menu run past the bottom edge.
constexpr float k_menu_height = 42;

// --- Stand-ins of the management forms, which come with the management views ---

/// The dialog the card's action opens: leaving, or deleting (a server
/// community through its lifecycle, the local example's at once).
CommunityView card_action_view(const communities::CommunityFormRequest& request) {
  using Kind = communities::CommunityFormRequest::Kind;
  // Each request kind maps to one view. The local deletion breaks out to the return after the
  // switch, which also gives the function a result on every path.
  switch (request.kind) {
    case Kind::LeaveCommunity: return community_view::Leave{request.community};
    case Kind::DeleteCommunity: return community_view::Lifecycle{request.community, LifecycleAction::Delete};
    case Kind::DeleteLocalCommunity: break;
  }
  return community_view::Remove{CommunityTarget::guild(request.community)};
}

}  // namespace

// Hover state alone does not show the tooltip: it is checked again at each render against the
// other open surfaces, the item's current bounds and the pointer, and any failed check gives no
// element.
std::optional<AnyElement> communities::render_rail_tooltip(ChatPreview& view, quirn::Size viewport,
                                                           std::optional<quirn::Point> pointer, ViewContext& cx) {
  if (view.community_view->rail_hover.kind == communities::RailHover::Kind::None) return std::nullopt;
  // A drag hides the tooltip only once it is active; one that is merely recorded leaves it
  // visible. An item menu, the settings or any profile card hides it as well.
  if ((view.item_drag && view.item_drag->active) || view.item_menu || settings::settings_shown(view) ||
      !view.profile_stack.cards.empty())
    return std::nullopt;
  if (call_surface_fills_window(view)) return std::nullopt;
  // Two numbers describe the hovered item: rail_position finds its bounds in the scrolled panel,
  // while index points into view.communities or view.chats. They are not interchangeable.
  const std::optional<quirn::Bounds> item =
      view.quick_panel_scroll.bounds_for_item(view.community_view->rail_hover.rail_position);
  if (!item) return std::nullopt;
  const quirn::Bounds rail = view.quick_panel_scroll.bounds();
  // Both rectangles are needed: an item partly scrolled out has bounds reaching beyond the rail,
  // and the pointer may be over that clipped part. Testing here also drops a hover record that no
  // longer matches what lies under the pointer.
  if (!pointer || !rail.contains(*pointer) || !item->contains(*pointer)) return std::nullopt;
  std::string name;
  std::optional<AnyElement> voice;
  const quirn::Instant now = cx.app().foreground_executor().now();
  if (view.community_view->rail_hover.kind == communities::RailHover::Kind::Community) {
    // The hover record holds a plain index, so it is tested against the list as it is now; a
    // community hidden since then gets no tooltip either.
    if (view.community_view->rail_hover.index >= view.communities.size() ||
        view.communities[view.community_view->rail_hover.index].hidden)
      return std::nullopt;
    name = view.communities[view.community_view->rail_hover.index].name;
    voice = communities::rail_voice_summary(view, view.community_view->rail_hover.index, now);
  } else {
    // Any hover kind other than None and Community ends up here and is read as an index into the
    // chats.
    if (view.community_view->rail_hover.index >= view.chats.size()) return std::nullopt;
    name = view.chats[view.community_view->rail_hover.index].title;
  }
  const auto placement = communities::rail_tooltip_placement(viewport.width, rail, *item);
  if (!placement) return std::nullopt;
  auto content = div()
                     .id("rail-hover-tooltip")
                     .accessibility(quirn::AccessibilityRole::Label, name)
                     .max_w(placement->width)
                     .py(8)
                     .px_(12)
                     .flex()
                     .flex_col()
                     .gap(6)
                     .child(text(name)
                                .text_size(14)
                                .line_height_px(18)
                                .font_weight(quirn::FontWeight::Medium)
                                .text_color(quirn::white()));
  // Only a community can have this second part; for a chat, voice stays empty and the bubble holds
  // just the name.
  if (voice) content.child(std::move(*voice));
  return side_bubble(std::move(content), placement->width, 8, placement->anchor_y, placement->left,
                     placement->anchor_y);
}

// The menu is derived anew from the top profile card on each call, so it disappears once that card
// is closed, covered by another or has menu_open cleared.
std::optional<AnyElement> communities::render_community_card_menu(ChatPreview& root_view, quirn::Size viewport,
                                                                  ViewContext& cx) {
  const ProfileCard* card = root_view.profile_stack.top();
  const CommunityForm* form = card != nullptr ? card->form() : nullptr;
  // A null form covers both an empty stack and a top card that carries no form. The dereference on
  // the next line relies on this test having passed.
  if (form == nullptr || !is_community_info(form->view) || !card->menu_open) return std::nullopt;
  const std::size_t community = *view_community(form->view);
  // A sync may have dropped the community under the open card.
  if (community >= root_view.communities.size()) return std::nullopt;
  const communities::CommunityFormRequest request =
      communities::community_card_action(root_view.communities[community], community);
  // The permission question is put for the very view that the click will open, so both must go on
  // using card_action_view. The false is the answer when nothing replies, which hides the menu.
  if (!ask_operation(root_view.community_management_operations->can_perform_community_action, false, root_view,
                     card_action_view(request))) {
    return std::nullopt;
  }
  const std::string label(communities::community_card_action_label(request));
  // With a viewport 1000 wide, x is held between 8 and 816 (1000 - 176 - 8). At 150 wide that
  // upper limit would be -34, so std::max raises it to 8: std::clamp is undefined when its upper
  // limit is below its lower one.
  const float x = std::clamp(card->menu_anchor.x, k_menu_edge,
                             std::max(k_menu_edge, viewport.width - k_menu_min_width - k_menu_edge));
  const float y = std::clamp(card->menu_anchor.y, k_menu_edge,
                             std::max(k_menu_edge, viewport.height - k_menu_height - k_menu_edge));
  // The click handler outlives this call, so it holds a weak handle and its own copy of the
  // request, not references to root_view or the card.
  const RootViewHandle handle = cx.weak_entity();
  quirn::AccessibilityNode item;
  item.role = quirn::AccessibilityRole::MenuItem;
  item.name = label;
  item.actions = {quirn::AccessibilityAction::Click};
  auto action = div()
                    .id("guild-more-action")
                    .accessibility(std::move(item))
                    .min_h(34)
                    .px_(10)
                    .py(8)
                    .rounded(8)
                    .cursor_pointer()
                    .text_color(quirn::hsla(0, 1.0F, 0.633F, 1))
                    .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                    .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
                    .child(text(label))
                    .on_click([handle, request](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                      ecx.stop_propagation();
                      forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) {
                        (void)close_top_profile_menu(view, vcx);
                        // Comes after the menu is closed, because closing acts on the top profile
                        // menu and the form should open with that already done.
                        run_operation(view.community_management_operations->open_community_form, view,
                                      card_action_view(request), false, vcx);
                      });
                    });
  auto menu = div()
                  .id("guild-profile-more-menu")
                  .accessibility(quirn::AccessibilityRole::Menu, "Больше")
                  .absolute()
                  .left(quirn::px(x))
                  .top(quirn::px(y))
                  .min_w(k_menu_min_width)
                  .p(4)
                  .rounded(8)
                  .border(1)
                  .border_color(quirn::hsla(0, 0, 1, 0.06F))
                  .bg(quirn::hsla(0.636F, 0.20F, 0.108F, 1))
                  .child(std::move(action));
  // Presses on the menu must not reach the backdrop, its parent: that closes the menu on mouse
  // down, before the row could receive its click. The call has to precede the move of the menu
  // into the backdrop.
  consume_presses(menu);
  // The backdrop fills its container, so a left or right press anywhere outside the menu closes
  // it.
  return AnyElement(div()
                        .id("guild-profile-more-backdrop")
                        .absolute()
                        .inset_0()
                        .on_mouse_down(quirn::MouseButton::Left, close_community_more_menu(handle))
                        .on_mouse_down(quirn::MouseButton::Right, close_community_more_menu(handle))
                        .child(std::move(menu)));
}

// Slots are indexed by layer value minus one, so a layer of value 3 sits in slot 2 and a layer of
// value 0 must never be used here. Both renderers are called with the view they draw and capture
// nothing.
void install_community_overlays(ChatPreview& view) {
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::CommunityCardMenu) - 1] =
      [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext&, ViewContext& cx) {
        return communities::render_community_card_menu(self, frame.viewport, cx);
      };
  view.overlay_slots[static_cast<std::size_t>(OverlayLayer::RailDragCard) - 1] =
      [](ChatPreview& self, const OverlayFrame&, quirn::ElementContext&, ViewContext&) {
        return communities::render_room_drag_card(self);
      };
}

// Whether the call surface covers the main window is the calls' to say; without them it never does.
bool communities::call_surface_fills_window(const ChatPreview& view) {
  return ask_operation(view.calls_operations->call_fills_window, false, view);
}

}  // namespace veska::desktop::chat_preview
