// The panel's context menus over a community, a voice room and a category:
// which items each shows by the user's role, the menu layer at its anchor,
// and the secondary clicks of the room list that open them.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/room_texts.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/community_handlers.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace cv = community_view;
using quirn::AnyElement;
using quirn::div;
using quirn::text;

constexpr float k_menu_width = 200;
/// The menu's press modes: a left press outside it stops at the back step,
/// any other also reaches what lies under it.
constexpr std::uint8_t k_menu_press_stops = 2;
constexpr std::uint8_t k_menu_press_goes_on = 0;
const quirn::Hsla k_menu_danger = quirn::hsla(0, 1, 0.633F, 1);

/// The user is a manager: anything but a plain member (in the local example
/// without a member marked as the user's own, a plain member).
bool menu_manages(const CommunityEntry& entry) { return effective_own_role(entry) != GuildRole::Member; }

std::string_view menu_accessible_label(const CommunityMenu& menu) {
  if (std::holds_alternative<community_menu::Guild>(menu)) return "Меню сервера";
  if (std::holds_alternative<community_menu::VoiceRoom>(menu)) return "Меню голосового канала";
  return "Меню категории";
}

/// Which item tracks the menu's second focus stop: the last one, except the
/// community menu, whose second stop is its leave item, else its create
/// category item.
std::optional<std::string_view> menu_second_stop(const CommunityMenu& menu, const std::vector<CommunityMenuItem>& items) {
  if (std::holds_alternative<community_menu::VoiceRoom>(menu)) return std::nullopt;
  if (std::holds_alternative<community_menu::Category>(menu)) return "category-menu-remove";
  for (std::string_view id : {std::string_view("menu-leave-guild"), std::string_view("menu-new-category")}) {
    if (std::ranges::any_of(items, [id](const CommunityMenuItem& item) { return item.id == id; })) return id;
  }
  return std::nullopt;
}

}  // namespace

std::vector<CommunityMenuItem> community_menu_items(const ChatPreview& view, std::size_t community) {
  const CommunityEntry& entry = view.communities.at(community);
  std::vector<CommunityMenuItem> items;
  // The local example makes no invitations: its dialog could only say so.
  if (!entry.is_local()) items.push_back({"menu-guild-invite", "Пригласить людей", cv::Invite{CommunityTarget::guild(community)}});
  if (!entry.hidden && !entry.pending_deletion() && menu_manages(entry)) {
    items.push_back({"menu-new-room", "Создать канал", cv::CreateRoom{community, std::nullopt}});
    items.push_back({"menu-new-category", "Создать категорию", cv::CreateCategory{community}});
  }
  if (effective_own_role(entry) != GuildRole::Owner) items.push_back({"menu-leave-guild", "Покинуть сервер", cv::Leave{community}});
  return items;
}

std::vector<CommunityMenuItem> community_menu_entries(const ChatPreview& view, const CommunityMenu& menu) {
  if (const auto* guild = std::get_if<community_menu::Guild>(&menu)) return community_menu_items(view, guild->community);
  if (const auto* voice = std::get_if<community_menu::VoiceRoom>(&menu)) {
    return {{"menu-voice-invite", "Пригласить в голосовой канал",
             cv::Invite{CommunityTarget::room(voice->room.community, voice->room.room)}}};
  }
  const auto& category = std::get<community_menu::Category>(menu);
  return {{"category-menu-new-room", "Создать канал", cv::CreateRoom{category.community, category.category}},
          {"category-menu-rename", "Переименовать", cv::RenameCategory{category.community, category.category}},
          {"category-menu-remove", "Удалить", cv::RemoveCategory{category.community, category.category}}};
}

std::optional<AnyElement> render_community_menu(ChatPreview& view, quirn::ElementContext& /*ecx*/, ViewContext& cx) {
  ProfileStack& stack = view.profile_stack;
  if (!stack.menu) return std::nullopt;
  const CommunityMenu menu = *stack.menu;
  const std::vector<CommunityMenuItem> items = community_menu_entries(view, menu);
  const std::optional<std::string_view> second = menu_second_stop(menu, items);
  const RootViewHandle handle = cx.weak_entity();

  auto container = div()
                       .id("guild-menu")
                       .accessibility(quirn::AccessibilityRole::Menu, std::string(menu_accessible_label(menu)))
                       .absolute()
                       .w(k_menu_width)
                       .p(4)
                       .flex()
                       .flex_col()
                       .gap(2)
                       .rounded(12)
                       .bg(quirn::hsla(0.636F, 0.2F, 0.108F, 1));
  if (stack.menu_anchor) {
    container.left(quirn::px(stack.menu_anchor->x)).top(quirn::px(stack.menu_anchor->y));
  } else {
    container.left(quirn::px(8)).top(quirn::px(8));
  }
  if (stack.menu_focus) container.track_focus((*stack.menu_focus)[2]);

  for (std::size_t n = 0; n < items.size(); ++n) {
    const CommunityMenuItem& item = items[n];
    quirn::AccessibilityNode node;
    node.role = quirn::AccessibilityRole::MenuItem;
    node.name = std::string(item.label);
    node.actions = {quirn::AccessibilityAction::Click};
    auto row = div()
                   .id(std::string(item.id))
                   .accessibility(std::move(node))
                   .pt(8)
                   .pb(8)
                   .px_(10)
                   .min_h(34)
                   .rounded(8)
                   .flex()
                   .items_center()
                   .cursor_pointer()
                   .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
                   .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); });
    auto label = text(std::string(item.label));
    if (item.id == "category-menu-remove") label.text_color(k_menu_danger);
    row.child(std::move(label));
    if (stack.menu_focus) {
      if (n == 0) {
        row.track_focus((*stack.menu_focus)[0]);
      } else if (second && item.id == *second) {
        row.track_focus((*stack.menu_focus)[1]);
      }
    }
    row.on_click([handle, opens = item.opens](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
      ecx.stop_propagation();
      forward_to_view(handle, ecx.app(),
                      [&](ChatPreview& v, ViewContext& vcx) { open_community_form(v, CommunityView(opens), true, vcx); });
    });
    container.child(std::move(row));
  }
  // A press anywhere else is the back step; a left press stops there, any
  // other also reaches what lies under it (another row opens its menu).
  container.on_mouse_down_out([left = community_menu_press(handle, k_menu_press_stops),
                               other = community_menu_press(handle, k_menu_press_goes_on)](
                                  const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
    (event.button == quirn::MouseButton::Left ? left : other)(event, ecx);
  });
  consume_presses(container);
  return AnyElement(div().absolute().inset_0().child(std::move(container)));
}

void open_guild_menu_at_pointer(ChatPreview& view, std::size_t community, quirn::Point pointer, quirn::Size window,
                                ViewContext& cx) {
  if (community >= view.communities.size()) return;
  view.profile_stack.menu_anchor = communities::room_list_menu_anchor(pointer, window);
  view.profile_stack.menu.reset();
  toggle_community_menu(view, community_menu::Guild{community}, cx);
}

void open_room_menu_at_pointer(ChatPreview& view, RoomKey room, quirn::Point pointer, quirn::Size window,
                               ViewContext& cx) {
  if (room.community >= view.communities.size()) return;
  if (!can_invite_to_room(view, room.community, room.room)) {
    open_guild_menu_at_pointer(view, room.community, pointer, window, cx);
    return;
  }
  view.profile_stack.menu_anchor = communities::room_list_menu_anchor(pointer, window);
  view.profile_stack.menu.reset();
  toggle_community_menu(view, community_menu::VoiceRoom{room}, cx);
}

}  // namespace veska::desktop::chat_preview
