// Small actions of the root view: the settings window's account menu with
// its profile, settings and community rows, the profile panel's common
// servers entry, the activity page's program search, and the emoji picker's
// skin-tone choice.

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

struct AccountMenuAction {
  std::string_view id;
  std::string_view title;
  std::uint8_t tag;
  std::string_view icon;
};
constexpr AccountMenuAction k_account_menu_actions[] = {
    {"menu-new-guild", "Создать сервер", 0, "icons/plus.svg"},
    {"join-guild", "Вступить по ссылке", 1, "icons/external-link.svg"},
    {"lan-room-from-account", "Локальная комната", 2, "icons/monitor.svg"},
};

/// What a row's click does, with the window the click happened in.
using AccountRowAction = std::function<void(ChatPreview&, quirn::Window*, ViewContext&)>;

/// A 44 px row with an icon and a title; the click runs `act`.
quirn::Div account_row(std::string_view id, std::string_view title, std::string_view icon, const RootViewHandle& handle,
                       AccountRowAction act) {
  quirn::Div row = quirn::div()
                       .id(quirn::ElementId(std::string(id)))
                       .accessibility(quirn::AccessibilityRole::Button, std::string(title))
                       .h(44)
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(10)
                       .px_(10)
                       .rounded(8)
                       .cursor_pointer()
                       .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
                       .child(quirn::svg().path(std::string(icon)).size(16).flex_none())
                       .child(quirn::text(std::string(title)));
  row.on_click([handle, act = std::move(act)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    quirn::Window* window = ecx.window();
    forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& vcx) { act(view, window, vcx); });
  });
  return row;
}

/// A row that switches the settings to page `index`, only while they show
/// page `kind` in the window of the click.
AccountRowAction settings_action(std::uint8_t kind, std::uint8_t index) {
  return [kind, index](ChatPreview& view, quirn::Window* window, ViewContext& cx) {
    if (window != nullptr) online::click_settings_nav(view, kind, index, *window, cx);
  };
}

/// The skin tone of an emoji: 1..5 for the one modifier U+1F3FB..U+1F3FF it
/// holds, 0 without one or with two different ones.
std::uint8_t emoji_tone(std::string_view emoji) {
  std::uint8_t tone = 0;
  // The modifiers are F0 9F 8F BB..BF in UTF-8.
  for (std::size_t at = 0; at + 3 < emoji.size(); ++at) {
    if (static_cast<unsigned char>(emoji[at]) != 0xF0 || static_cast<unsigned char>(emoji[at + 1]) != 0x9F ||
        static_cast<unsigned char>(emoji[at + 2]) != 0x8F) {
      continue;
    }
    const auto last = static_cast<unsigned char>(emoji[at + 3]);
    if (last < 0xBB || last > 0xBF) continue;
    const auto found = static_cast<std::uint8_t>(last - 0xBB + 1);
    if (tone != 0 && tone != found) return 0;
    tone = found;
  }
  return tone;
}

}  // namespace

bool pins::community_connection(const ChatPreview& view) {
  return view.online && view.online->session != nullptr && view.online->community_session != nullptr;
}

quirn::AnyElement pins::render_account_menu(ChatPreview& root_view, quirn::ElementContext& /*ecx*/, ViewContext& cx) {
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
  // From the settings' first page: the own profile (2) and the index (1).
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
  const bool local = !root_view.online;
  const bool connected = community_connection(root_view);
  for (const AccountMenuAction& action : k_account_menu_actions) {
    const bool shown = local ? action.tag == 0 : (action.tag == 2 || connected);
    if (!shown) continue;
    menu.child(account_row(action.id, action.title, action.icon, handle,
                           [tag = action.tag](ChatPreview& view, quirn::Window*, ViewContext& vcx) {
                             account_menu_action(view, tag, vcx);
                           }));
  }
  return quirn::AnyElement(std::move(menu));
}

void pins::account_menu_action(ChatPreview& view, std::uint8_t tag, ViewContext& cx) {
  const bool allowed = tag == 0   ? (!view.online || community_connection(view))
                       : tag == 1 ? community_connection(view)
                                  : view.online.has_value();
  if (!allowed) return;
  // The settings close; the community forms and the local-room dialog they
  // lead to come with their screens.
  close_settings(view, cx);
}

ui::TextInput pins::create_security_input(std::string label, int kind, std::size_t length, std::optional<bool> masked) {
  ui::TextInput input = ui::TextInput::new_code("security-input", std::move(label), kind, length);
  if (masked) input.set_masked(*masked);
  return input;
}

void pins::open_own_profile_server(ChatPreview& view, std::size_t community, ViewContext& cx) {
  if (community >= view.communities.size() || view.communities[community].hidden) return;
  close_settings(view, cx);
  communities::select_community(view, community, cx);
}

void pins::show_peer_common_servers(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->peer_panel) return;
  PeerPanel& panel = *view.message_tools->peer_panel;
  panel.sub_view = k_peer_common_servers_view;
  panel.scroll.set_offset(quirn::Point{0, 0});
  panel.focus_pending = true;
  cx.notify();
}

ActivityProgramSearch pins::create_activity_program_search(ChatPreview& /*view*/, ViewContext& cx) {
  quirn::Entity<ui::TextInput> input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    ui::TextInput field = ui::TextInput::create("activity-program-search", "Поиск игр и программ", "Найти игру или программу");
    field.set_mode(ui::TextInputMode::Search);
    return field;
  });
  quirn::Subscription subscription = cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                ViewContext& vcx) { on_activity_program_search(self, event, vcx); });
  return ActivityProgramSearch{std::move(input), quirn::ScrollHandle(), std::move(subscription)};
}

void pins::on_activity_program_search(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  if (event != ui::TextInputEvent::Changed || !view.activity_program_search) return;
  // The filtered list is a new list: it is read from its first match.
  view.activity_program_search->program_list.set_offset(quirn::Point{0, 0});
  cx.notify();
}

void pins::choose_emoji_tone(ChatPreview& view, std::size_t chat, std::uint64_t message, const std::string& emoji,
                             const std::optional<std::string>& base, ViewContext& cx) {
  if (!view.message_tools) return;
  if (base) {
    view.emoji_tones.custom.insert_or_assign(*base, emoji);
  } else {
    view.emoji_tones.default_tone = emoji_tone(emoji);
    view.emoji_tones.custom.clear();
  }
  if (view.online && view.shared_preferences) {
    view.shared_preferences->modify([&](Preferences& preferences) { preferences.emoji_tones = view.emoji_tones; });
  }
  if (base) message_tools::server::toggle_reaction(view, chat, EmojiUse::Reaction, message, emoji, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
