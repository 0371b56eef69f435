// The settings window's account menu: the own profile and index rows, and
// the community and local-room rows that the view's mode allows.

#include <functional>
#include <string>
#include <utility>

#include "chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/row_builders.hpp"
#include "veska/desktop/chat_preview/lan/lobby.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/page_contents.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

struct AccountMenuRow {
  std::string_view id;
  std::string_view title;
  std::uint8_t kind;
  std::string_view icon;
};
constexpr AccountMenuRow k_account_menu_rows[] = {
    {"menu-new-guild", "Создать сервер", 0, "icons/plus.svg"},
    {"join-guild", "Вступить по ссылке", 1, "icons/external-link.svg"},
    {"lan-room-from-account", "Локальная комната", 2, "icons/monitor.svg"},
};

/// The online state holds the current server's community features.
bool community_connection(const ChatPreview& view) {
  return view.online && view.online->session != nullptr && view.online->community_session != nullptr;
}

/// Whether row `kind` is shown, and may act when clicked: locally only a
/// server can be made; online the local room always, the server rows only
/// with the community features loaded.
bool row_allowed(const ChatPreview& view, std::uint8_t kind) {
  if (!view.online) return kind == 0;
  return kind == 2 || community_connection(view);
}

/// What a row's click does, with the window the click happened in.
using AccountRowAction = std::function<void(ChatPreview&, quirn::Window*, ViewContext&)>;

/// A menu row whose click runs `act`.
quirn::Div account_row(std::string_view id, std::string_view title, std::string_view icon, const RootViewHandle& handle,
                       AccountRowAction act) {
  quirn::Div row = community_management::menu_row(id, title, icon)
                       .accessibility(quirn::AccessibilityRole::Button, std::string(title));
  row.on_click([handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { act(view, window, vcx); });
  });
  return row;
}

/// A row that switches the settings to page `target`, only while they show
/// page `from` in the window of the click.
AccountRowAction settings_action(std::uint8_t from, std::uint8_t target) {
  return [from, target](ChatPreview& view, quirn::Window* window, ViewContext& cx) {
    if (window != nullptr) run_settings_action(view, from, target, *window, cx);
  };
}

}  // namespace

quirn::AnyElement render_account_menu(ChatPreview& view, ViewContext& cx) {
  const RootViewHandle handle = cx.weak_entity();
  quirn::Div menu = quirn::div()
                        .id("account-menu-scroll")
                        .flex()
                        .flex_col()
                        .flex_grow()
                        .flex_shrink()
                        .flex_basis(quirn::px(0.0F))
                        .min_h(0)
                        .overflow_y_scroll()
                        .p(10)
                        .gap(2);
  menu.child(account_row("my-profile", "Мой профиль", "icons/at-sign.svg", handle, settings_action(0, 2)));
  menu.child(account_row("settings-index", "Настройки", "icons/settings.svg", handle, settings_action(0, 1)));
  menu.child(quirn::div()
                 .h(1)
                 .flex_none()
                 .mt(quirn::px(6))
                 .mb(quirn::px(6))
                 .ml(quirn::px(8))
                 .mr(quirn::px(8))
                 .bg(quirn::rgb(theme::k_raised)));
  // Making a server heads the rows; joining one and the local room follow
  // under "Больше". A heading shows only above a row the mode allows.
  std::string_view heading;
  for (const AccountMenuRow& row : k_account_menu_rows) {
    if (!row_allowed(view, row.kind)) continue;
    const std::string_view wanted = row.kind == 0 ? "Создать" : "Больше";
    if (wanted != heading) {
      heading = wanted;
      menu.child(quirn::div().flex_none().px_(10).pt(6).pb(2).child(keyed_settings_heading(std::string(heading))));
    }
    menu.child(account_row(row.id, row.title, row.icon, handle,
                           [kind = row.kind](ChatPreview& clicked, quirn::Window* window, ViewContext& vcx) {
                             if (window != nullptr) account_menu_action(clicked, kind, *window, vcx);
                           }));
  }
  return quirn::AnyElement(std::move(menu));
}

void account_menu_action(ChatPreview& view, std::uint8_t kind, quirn::Window& window, ViewContext& cx) {
  // The state may have changed since the row was drawn.
  if (!row_allowed(view, kind)) return;
  // The settings close first.
  close_settings(view, window, cx);
  const auto& open_form = view.community_management_operations->open_community_form;
  if (kind == 0) run_operation(open_form, view, CommunityView{community_view::CreateGuild{}}, true, cx);
  if (kind == 1) run_operation(open_form, view, CommunityView{community_view::JoinGuild{}}, true, cx);
  if (kind == 2) lan::open_lan_link_dialog(view, cx);
}

OwnAvatar own_avatar_element(const ChatPreview& view, float size) {
  std::string name = chat_rules::own_display_name(view);
  // The own profile's photo, in the local example too, which has no account
  // to find a picture by.
  if (view.profiles->preview_profile && view.profiles->preview_profile->photo) {
    return {profiles::avatar_image_element(*view.profiles->preview_profile->photo, size), name};
  }
  if (view.online && view.online->session) return {avatar_element(view, view.online->session->account_id(), size), name};
  return {initials_avatar(name, size), name};
}

}  // namespace veska::desktop::chat_preview::settings
