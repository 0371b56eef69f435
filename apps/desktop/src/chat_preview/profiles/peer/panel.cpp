// The peer panel's card (header with presence and tiles, info card, menus)
// and its sub-pages (common servers, featured servers, block confirmation).

#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/media/library/peer_kind_rows.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/profiles/profile_views.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/anchored.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"
#include "veska/desktop/chat_preview/records/message_tools.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::text;

// Serves as the background of the cards and the menu, and also as the tint laid over the header's
// backdrop picture.
constexpr std::uint32_t k_card = 0x161821;
constexpr std::uint32_t k_presence_blue = 0x68B6E9;
constexpr std::uint32_t k_muted = 0xB8BAC0;
constexpr std::uint32_t k_contact_blue = 0x4A9FD8;
constexpr std::uint32_t k_panel_danger = 0xFF4444;
/// The call tile's text when the service announced no direct calls.
constexpr std::string_view k_peer_calls_missing = "Звонки недоступны на этом сервере";
constexpr std::string_view k_local_only = "Недоступно в локальном примере";
/// What a displayed bio may hold at most: a hostile peer's megabyte is cut.
constexpr std::size_t k_bio_display_limit = 4096;

/// The mute menu's "now": the view's clock in UTC milliseconds.
std::int64_t now_utc_ms(const ChatPreview& view) {
  // This is wall-clock time, which can be compared with the start times peers report, unlike the
  // executor's Instant used elsewhere in this panel. The view's own clock wins when it is set.
  const auto now = view.local_clock ? view.local_clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

using Step = std::function<void(ChatPreview&, ViewContext&)>;

/// A click that runs `step` on the root view.
quirn::Handler<quirn::ClickEvent> on_view(RootViewHandle handle, Step step) {
  // The listener owns its handle and step, so it doesn't depend on locals of the render pass that
  // built it. Steps must likewise capture by value, such as a chat index or an id.
  return [handle = std::move(handle), step = std::move(step)](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(), step);
  };
}

quirn::Div card_column() {
  return div().flex().flex_col().rounded(12).bg(quirn::rgb(k_card)).py(5).px_(8);
}

/// Cuts `text` at a whole UTF-8 character no later than `limit` bytes.
std::string cut_for_display(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at end is the first one to be dropped. While it is a continuation byte the cut would
  // split a character, so it moves back: with a limit of 4, "abcé" takes five bytes and the cut
  // falls inside é, so end goes to 3 and the result is "abc…".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  // The ellipsis comes on top of the limit, so the result can exceed it by the three bytes of this
  // character.
  text += "…";
  return text;
}

/// The presence line of chat `chat`: its text and whether it is blue. A
/// running program keeps the line blue; only a game names it.
std::pair<std::string, bool> presence_of(const ChatPreview& view, std::size_t chat,
                                         const std::optional<DesktopActivityRecord>& activity, ViewContext& cx) {
  // The game is tested first and hides both the online text and the last-seen text.
  if (activity && activity->game) return {"Играет в " + activity->name, true};
  const bool active = chat_peer_active(view, chat, cx);
  if (active) return {"В сети", true};
  std::optional<client_core::dm::LastSeen> seen;
  if (const ChatActivity* live = message_tools::chat_activity_of(view, chat)) seen = live->last_seen;
  // Reached when the peer isn't active in the chat. A running program that is no game doesn't
  // change the words, only the colour: the line still says when the peer was last seen, but in
  // blue. Without live activity data the text is made from an empty last-seen value.
  return {last_seen_text(seen), activity.has_value()};
}

AnyElement close_button(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  ui::IconButton close;
  close.id = "close-peer-profile";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  close.unavailable_text = k_local_only;
  // The result is dropped because a click that arrives after the panel has closed simply has
  // nothing left to do.
  close.on_click = on_view(handle, [](ChatPreview& v, ViewContext& vcx) { (void)close_peer_profile(v, vcx); });
  return std::move(close).render(ecx);
}

/// The first known community of the rail with `id`: not hidden and on a server.
std::optional<std::size_t> known_community(const ChatPreview& view, const protocol::Uuid& id) {
  for (std::size_t i = 0; i < view.communities.size(); ++i) {
    const CommunityEntry& community = view.communities[i];
    // The result is an index because open_peer_server takes one. It holds for the list as it is
    // now, so it is looked up afresh on each render rather than stored.
    if (!community.hidden && community.server_key && community.community_id == id) return i;
  }
  return std::nullopt;
}

quirn::Div muted_line(std::string value) {
  return div().text_size(12).line_height_px(16).text_color(quirn::rgb(k_muted)).child(text(std::move(value)));
}

AnyElement render_peer_page(ChatPreview& view, std::size_t chat, const PeerPanel& panel, quirn::ElementContext& ecx,
                            const RootViewHandle& handle) {
  const auto page = static_cast<PeerPanelPage>(panel.sub_view);
  // The main page is drawn by render_peer_profile itself, which calls this function for the other
  // pages only.
  VESKA_VERIFY(page != PeerPanelPage::Main && chat < view.chats.size());
  const std::string_view title = page == PeerPanelPage::CommonServers     ? "Общие серверы"
                                 : page == PeerPanelPage::FeaturedServers ? "Серверы в профиле"
                                                                          : "Заблокировать пользователя?";
  ui::IconButton back;
  back.id = "peer-profile-back";
  back.label = "Назад";
  back.icon = ui::IconName::ArrowLeft;
  back.unavailable_text = k_local_only;
  // Going back is a page change like any other: it resets the scroll offset and asks for the focus
  // again, since this button is about to vanish.
  back.on_click = on_view(handle, [](ChatPreview& v, ViewContext& vcx) { open_peer_page(v, PeerPanelPage::Main, vcx); });
  auto column = div().id("peer-profile").flex().flex_col().gap(8);
  column.child(div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(6)
                   .child(std::move(back).render(ecx))
                   .child(div().id("peer-page-title").flex_1().font_weight(quirn::FontWeight::Medium).child(
                       text(std::string(title))))
                   .child(close_button(handle, ecx)));
  switch (page) {
    case PeerPanelPage::CommonServers: {
      // An unset profile and an empty list mean different things. The first says the load hasn't
      // finished or has failed, the second that the answer came and named no common server.
      if (!panel.profile) {
        column.child(muted_line("Список общих серверов недоступен."));
      } else if (panel.profile->common_servers.empty()) {
        column.child(muted_line("У вас пока нет общих серверов."));
      } else {
        for (const protocol::Uuid& id : panel.profile->common_servers) {
          const auto index = known_community(view, id);
          // A row here exists to be clicked, and a click needs an index, so ids that match no
          // visible community on a server are passed over.
          if (!index) continue;
          const std::size_t community = *index;
          // The row is built with a shared id and then given one that includes the community's
          // index, so that several rows can be told apart.
          column.child(peer_panel_row("common-peer-guild", view.communities[community].name, "icons/server.svg", false)
                           .id(quirn::ElementId("common-peer-guild", static_cast<std::int64_t>(community)))
                           .on_click(on_view(handle, [community](ChatPreview& v, ViewContext& vcx) {
                             open_peer_server(v, community, vcx);
                           })));
        }
      }
      break;
    }
    case PeerPanelPage::FeaturedServers: {
      if (panel.featured.empty()) column.child(muted_line("В профиле нет серверов."));
      for (const PeerFeaturedServer& entry : panel.featured) {
        // The picture is passed as a pointer into the panel's own entry, or null where the server
        // came without one.
        quirn::Div row = featured_server_row(entry.server, entry.picture ? &*entry.picture : nullptr);
        // A featured server the user doesn't have in the rail is still listed, unlike on the
        // common servers page. It just gets no button role, hover effect or listener, as there is
        // nowhere to go.
        if (const auto index = known_community(view, entry.server.id)) {
          const std::size_t community = *index;
          row.id(quirn::ElementId("peer-featured-guild", static_cast<std::int64_t>(community)))
              .accessibility(quirn::AccessibilityRole::Button, entry.server.name)
              .cursor_pointer()
              .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
              .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); })
              .on_click(on_view(handle, [community](ChatPreview& v, ViewContext& vcx) { open_peer_server(v, community, vcx); }));
        }
        column.child(std::move(row));
      }
      break;
    }
    case PeerPanelPage::BlockConfirmation: {
      const std::string name = view.chats[chat].title;
      // With no known peer this becomes the nil id, which confirm_block_peer recognises and
      // doesn't block.
      const protocol::Uuid peer = chat_peer(view, chat).value_or(protocol::Uuid{});
      column.child(muted_line(name + " больше не сможет писать и звонить вам."));
      // The id and the label are separate because the confirming button's id differs from its
      // wording. The label is used twice, as the accessible name and as the visible text, so it is
      // copied for the first and moved for the second.
      const auto button = [](std::string_view id, std::string label, std::optional<std::uint32_t> colour) {
        auto b = div()
                     .id(quirn::ElementId(std::string(id)))
                     .accessibility(quirn::AccessibilityRole::Button, label)
                     .min_h(32)
                     .min_w(0)
                     .py(4)
                     .px_(8)
                     .flex()
                     .items_center()
                     .rounded(8)
                     .cursor_pointer()
                     .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
                     .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F)); });
        if (colour) b.text_color(quirn::rgb(*colour));
        b.child(text(std::move(label)));
        return b;
      };
      column.child(div()
                       .flex()
                       .flex_row()
                       .justify_end()
                       .gap(8)
                       .child(button("Отмена", "Отмена", std::nullopt)
                                  .on_click(on_view(handle, [](ChatPreview& v, ViewContext& vcx) {
                                    open_peer_page(v, PeerPanelPage::Main, vcx);
                                  })))
                       .child(button("Заблокировать", "Подтвердить блокировку", k_panel_danger)
                                  .on_click(on_view(handle, [peer, name](ChatPreview& v, ViewContext& vcx) {
                                    // The id and name are copied at render time, as the step
                                    // closes the panel before it blocks.
                                    confirm_block_peer(v, peer, name, vcx);
                                  }))));
      break;
    }
    // Ruled out by the check at the top; the case is there so that the switch names each page.
    case PeerPanelPage::Main: break;
  }
  return AnyElement(std::move(column));
}

/// The open menu's card, hung down-left of its anchor.
AnyElement render_menu(const ChatPreview& view, const PeerPanel& panel, std::optional<protocol::Uuid> peer,
                       const RootViewHandle& handle) {
  // The caller must have made sure that a popup is set, since its kind and anchor are read below
  // without a test.
  auto card = div()
                  .id("peer-menu")
                  .w(214)
                  .p(5)
                  .rounded(10)
                  .flex()
                  .flex_col()
                  .bg(quirn::rgb(k_card))
                  .shadow(quirn::BoxShadow{quirn::rgb_alpha(0x000000, 0.1F), {0, 10}, 15, -3})
                  .shadow(quirn::BoxShadow{quirn::rgb_alpha(0x000000, 0.1F), {0, 4}, 6, -4})
                  .occlude();
  // There are two menus, so a kind other than More is taken to be the notifications menu.
  if (panel.popup->kind == static_cast<std::uint8_t>(PeerPanelMenu::More)) {
    card.child(peer_panel_row("peer-featured", "Серверы в профиле", "icons/server.svg", false)
                   .on_click(on_view(handle, [](ChatPreview& v, ViewContext& vcx) {
                     open_peer_page(v, PeerPanelPage::FeaturedServers, vcx);
                   })));
    // Blocking needs a person to act on, while the featured servers row above is offered either
    // way. This row opens the confirmation page and blocks nobody by itself.
    if (peer) {
      card.child(peer_panel_row("peer-menu-block", "Заблокировать", "icons/x.svg", true)
                     .on_click(on_view(handle, [](ChatPreview& v, ViewContext& vcx) {
                       open_peer_page(v, PeerPanelPage::BlockConfirmation, vcx);
                     })));
    }
  } else if (peer) {
    const protocol::Uuid person = *peer;
    // One reading of the clock serves both timed rows, so their end times are measured from the
    // same moment: the one at which the menu was drawn, not the one at which a row is pressed.
    const std::int64_t now = now_utc_ms(view);
    struct Item {
      std::string_view label;
      std::string_view icon;
      std::optional<PeerMute> mute;
    };
    std::vector<Item> items;
    // An empty mute stands for lifting the mute, so this row appears for a muted peer and goes
    // through the same step as the others. The remaining rows stay available then, which lets a
    // running mute be replaced by another.
    if (notification_banner::is_peer_muted(view, person)) items.push_back({"Включить уведомления", "icons/bell.svg", std::nullopt});
    items.push_back({"Отключить на час", "icons/clock.svg", PeerMute::until(mute_end_ms(now, 1))});
    items.push_back({"Отключить на 8 часов", "icons/clock.svg", PeerMute::until(mute_end_ms(now, 8))});
    items.push_back({"Отключить бессрочно", "icons/bell-off.svg", PeerMute::indefinite()});
    for (const Item& item : items) {
      card.child(peer_panel_row(item.label, std::string(item.label), item.icon, false)
                     .on_click(on_view(handle, [person, mute = item.mute](ChatPreview& v, ViewContext& vcx) {
                       mute_peer_from_panel(v, person, mute, vcx);
                     })));
    }
  }
  // The card's top right corner goes to the shifted point. An anchor at (300, 100) becomes (318,
  // 122), and the card, 214 wide, then reaches from 104 to 318 across.
  const quirn::Point anchor{panel.popup->anchor.x + 18, panel.popup->anchor.y + 22};
  return AnyElement(quirn::deferred(AnyElement(quirn::anchored()
                                                   .position(anchor)
                                                   .anchor(quirn::Corner::TopRight)
                                                   .margin(8)
                                                   .child(AnyElement(std::move(card)))))
                        .with_priority(3));
}

}  // namespace

std::optional<DesktopActivityRecord> peer_desktop_activity(const ChatPreview& view, std::size_t chat,
                                                           quirn::Instant now) {
  const std::optional<protocol::Uuid> peer = chat_peer(view, chat);
  // Shown only as the direct chats' session collected it.
  if (!peer) return std::nullopt;
  const std::optional<chat_rules::ShownActivity> shown =
      chat_rules::member_activity(view, *peer, chat_rules::chat_scope(view, chat));
  if (!shown) return std::nullopt;
  const chat_rules::ShownActivity& person = *shown;
  // The third value, the running time, starts out empty and stays so when no start is known.
  DesktopActivityRecord record{person.name, person.game, std::nullopt, person.icon};
  // Zero or less means that no start time was given.
  if (person.started_at_ms > 0) {
    const std::int64_t now_ms = now_utc_ms(view);
    // A start ahead of the clock counts as just started.
    const std::int64_t running_ms = now_ms > person.started_at_ms ? now_ms - person.started_at_ms : 0;
    // The elapsed time is tied to the caller's Instant. render_peer_profile passes the same
    // Instant on to the activity card, so the two values belong together.
    record.running.emplace(std::chrono::milliseconds(running_ms), now);
  }
  return record;
}

AnyElement render_peer_profile(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx, ViewContext& cx) {
  std::optional<PeerPanel>* const slot = message_tools::peer_panel_slot(view);
  VESKA_VERIFY(chat < view.chats.size() && view.online && slot != nullptr);
  const RootViewHandle handle = cx.weak_entity();
  const ChatEntry& entry = view.chats[chat];
  // The slot may be empty or hold another chat's panel. The card is then drawn from the chat entry
  // alone, and each use of panel below has to allow for null.
  const PeerPanel* panel = *slot && (*slot)->chat == chat ? &**slot : nullptr;
  if (panel != nullptr && panel->focus_pending) {
    // The panel takes the keyboard when it opens and when its page changes,
    // so that Escape and Tab act on it rather than on an element now gone.
    if (!view.side_panel_focus) view.side_panel_focus = cx.app().focus_handle();
    // Clearing the flag right after this makes it a single transfer. Otherwise each redraw would
    // pull the keyboard back from whatever the user had moved to.
    ecx.focus(*view.side_panel_focus);
    (*slot)->focus_pending = false;
  }
  // Sub-pages replace the whole card, so the header, tiles and menu below belong to the main page
  // alone. The focus is handled before this branch because page changes ask for it too.
  if (panel != nullptr && panel->sub_view != static_cast<std::uint8_t>(PeerPanelPage::Main)) {
    return render_peer_page(view, chat, *panel, ecx, handle);
  }
  const std::optional<protocol::Uuid> peer = chat_peer(view, chat);
  const quirn::Instant now = cx.app().foreground_executor().now();
  const std::optional<DesktopActivityRecord> activity = peer_desktop_activity(view, chat, now);
  const auto [presence, presence_blue] = presence_of(view, chat, activity, cx);
  const bool muted = peer && notification_banner::is_peer_muted(view, *peer);
  // Online, calls need the service's "calls.direct".
  const bool calls_offered = !view.online || !view.online->session || view.online->features.direct_calls;
  // A blocked chat, a room or a service without direct calls each disable the tile, but just the
  // last of these is explained to the user, through the description and tooltip below.
  const bool call_enabled = !reading::is_chat_blocked(view, chat) && !entry.room && calls_offered;
  const std::string username = entry.direct ? "@" + entry.direct->username : std::string();
  const bool pending = entry.direct && entry.direct->status == ConversationStatus::Pending;
  // Testing pending first also guarantees that the direct record exists before it is read.
  const bool in_flight = pending && entry.direct->contact_change_in_flight;
  // Null until apply_peer_profile has stored an answer. Bio, birthday and common servers are left
  // out until then, and the next redraw brings them in.
  const client_core::account::PeerProfile* profile = panel != nullptr && panel->profile ? &*panel->profile : nullptr;
  // There are two ways to have no birthday row: the profile gives no date, or peer_birthday_text
  // returns no text for it.
  const std::optional<std::string> birthday =
      profile != nullptr && profile->birthday ? peer_birthday_text(*profile->birthday, profile_today(view)) : std::nullopt;

  auto root = div().id("peer-profile").relative_pos().flex().flex_col().gap(8);
  auto header = div()
                    .id("peer-header")
                    .relative_pos()
                    .flex()
                    .flex_col()
                    .flex_none()
                    .rounded(12)
                    .bg(quirn::rgb(k_card))
                    .pt(16)
                    .pr(12)
                    .pb(12)
                    .pl(12)
                    .items_center();
  // The backdrop is taken out of the layout and stretched over the header. It is added as the
  // first child so that the avatar, the texts and the tiles come after it, with a 42% tint of the
  // card colour between the picture and them.
  if (panel != nullptr && panel->backdrop) {
    header.child(div()
                     .id("peer-backdrop")
                     .absolute()
                     .inset_0()
                     .rounded(12)
                     .overflow_hidden()
                     .child(quirn::img(*panel->backdrop).size_full().rounded(12))
                     .child(div().absolute().inset_0().rounded(12).bg(quirn::rgb_alpha(k_card, 0.42F))));
  }
  // Without a known peer the avatar is asked for under the nil id, so the header keeps its layout.
  header.child(avatar_element(view, peer.value_or(protocol::Uuid{}), 82));
  header.child(div()
                   .id("peer-name")
                   .mt(quirn::px(8.0F))
                   .max_w(quirn::relative(1))
                   .text_size(18)
                   .line_height_px(28)
                   .font_weight(quirn::FontWeight::Medium)
                   .child(text(entry.title).whitespace_nowrap().text_ellipsis()));
  header.child(div()
                   .id("peer-presence")
                   .mt(quirn::px(1.0F))
                   .mb(quirn::px(13.0F))
                   .max_w(quirn::relative(1))
                   .text_size(12)
                   .line_height_px(17)
                   .text_color(quirn::rgb(presence_blue ? k_presence_blue : k_muted))
                   .child(text(presence).whitespace_nowrap().text_ellipsis()));

  // The four tiles; the click point places a menu: the pointer, or for a
  // tile activated from the keyboard its bottom-left corner.
  const auto menu_click = [handle](PeerPanelMenu menu) {
    return [handle, menu](const quirn::ClickEvent& event, quirn::ElementContext& ecx2) {
      // Element bounds are present for a keyboard activation, which has no pointer position to
      // offer.
      const quirn::Point anchor = event.element_bounds
                                      ? quirn::Point{event.element_bounds->left(), event.element_bounds->bottom()}
                                      : event.up.position;
      // The anchor is worked out before forwarding and captured by value, so the step doesn't
      // refer to the click event.
      forward_to_view(handle, ecx2.app(), [menu, anchor](ChatPreview& v, ViewContext& vcx) {
        toggle_peer_menu(v, menu, anchor, vcx);
      });
    };
  };
  auto write = peer_action_tile("write", "Написать", "icons/message-circle.svg", true, true)
                   .accessibility(quirn::AccessibilityRole::Button, "Написать")
                   .on_click(on_view(handle, [chat](ChatPreview& v, ViewContext& vcx) {
                     (void)close_peer_profile(v, vcx);
                     // The panel closes before the chat is selected, so that the conversation
                     // comes up without the side view.
                     reading::select_chat(v, chat, vcx);
                   }));
  // The bell shows the present mute state, while the menu behind it offers the choices. The last
  // argument turns the tile off when there is no person to mute.
  auto notifications = peer_action_tile("notifications", "Уведомления", muted ? "icons/bell-off.svg" : "icons/bell.svg",
                                        false, peer.has_value())
                           .accessibility(quirn::AccessibilityRole::Button, "Уведомления")
                           .on_click(menu_click(PeerPanelMenu::Notifications));
  quirn::AccessibilityNode call_node;
  call_node.role = quirn::AccessibilityRole::Button;
  call_node.name = "Позвонить";
  // The disabled state is set in the accessibility data as well as in the tile's look, so that
  // assistive tools announce what the eye sees.
  call_node.states.disabled = !call_enabled;
  if (!calls_offered) call_node.description = std::string(k_peer_calls_missing);
  auto call = peer_action_tile("call", "Позвонить", "icons/phone.svg", false, call_enabled).accessibility(std::move(call_node));
  if (!calls_offered) {
    call.tooltip([](quirn::ElementContext&) { return ui::text_tip(std::string(k_peer_calls_missing)); });
  }
  // A disabled tile gets no listener at all, so neither pointer nor keyboard can start a call from
  // it.
  if (call_enabled) {
    call.on_click(on_view(handle, [chat](ChatPreview& v, ViewContext& vcx) { call_peer_from_panel(v, chat, vcx); }));
  }
  auto more = peer_action_tile("more", "Ещё", "icons/more-horizontal.svg", false, true)
                  .accessibility(quirn::AccessibilityRole::Button, "Ещё")
                  .w(quirn::relative(0.194F))
                  .flex_none()
                  .flex_basis(quirn::auto_length())
                  .on_click(menu_click(PeerPanelMenu::More));
  header.child(div()
                   .w_full()
                   .flex()
                   .flex_row()
                   .gap(6)
                   .child(std::move(write))
                   .child(std::move(notifications))
                   .child(std::move(call))
                   .child(std::move(more)));
  // Placed in the corner outside the flow, so it takes no room from the centred avatar and name.
  header.child(div().absolute().top(8).right(8).child(close_button(handle, ecx)));
  root.child(std::move(header));

  // The info card.
  const bool has_bio = profile != nullptr && profile->bio;
  // The card is built when at least one of its rows will exist, which avoids an empty box. These
  // four conditions must match the row conditions inside.
  if (!username.empty() || pending || has_bio || birthday) {
    auto info = card_column().id("peer-info");
    if (!username.empty()) {
      ui::IconButton copy;
      copy.id = "copy-peer-username";
      copy.label = "Копировать ник";
      // The check mark lasts as long as the copy feedback does. Opening or closing a panel drops
      // that feedback, so one peer's check mark doesn't show up on the next peer's card.
      copy.icon = message_tools::copy_feedback_shown(view) ? ui::IconName::Check : ui::IconName::Copy;
      copy.unavailable_text = k_local_only;
      copy.on_click = on_view(handle, [username](ChatPreview& v, ViewContext& vcx) {
        message_tools::state::copy_profile_username(v, username, vcx);
      });
      ui::IconButton qr;
      qr.id = "peer-qr";
      qr.label = "QR-код профиля";
      qr.icon = ui::IconName::QrCode;
      qr.unavailable_text = k_local_only;
      // This listener isn't built with on_view, because the QR view needs the window and that is
      // known from the element context of the click. Without a window the click does nothing.
      qr.on_click = [handle, username](const quirn::ClickEvent&, quirn::ElementContext& ecx2) {
        quirn::Window* window = ecx2.window();
        if (window == nullptr) return;
        forward_to_view(handle, ecx2.app(), [username, window](ChatPreview& v, ViewContext& vcx) {
          show_profile_qr(v, username, *window, vcx);
        });
      };
      info.child(peer_info_row("icons/at-sign.svg", "Имя пользователя", username, true)
                     .child(std::move(copy).render(ecx))
                     .child(std::move(qr).render(ecx)));
    }
    if (has_bio) {
      // The cut applies to this display copy; the stored profile keeps the full text.
      info.child(peer_info_row("icons/file-text.svg", "О себе", cut_for_display(*profile->bio, k_bio_display_limit), false));
    }
    if (birthday) info.child(peer_info_row("icons/calendar-days.svg", "Дата рождения", *birthday, false));
    if (pending) {
      quirn::AccessibilityNode keep_node;
      keep_node.role = quirn::AccessibilityRole::Button;
      keep_node.name = "Добавить в контакты";
      // While a change is on its way the row stays visible but is marked disabled and gets no
      // listener, so a second press can't send the request again.
      keep_node.states.disabled = in_flight;
      auto keep = peer_panel_row("keep-peer", "Добавить в контакты", "icons/user-plus.svg", false)
                      .text_color(quirn::rgb(k_contact_blue))
                      .accessibility(std::move(keep_node));
      if (!in_flight) {
        keep.on_click(on_view(handle, [chat](ChatPreview& v, ViewContext& vcx) { keep_peer_contact(v, chat, vcx); }));
      }
      info.child(std::move(keep));
    }
    root.child(std::move(info));
  }

  // Uses the Instant the activity record was built with, so the running time is counted from the
  // same moment.
  if (activity) root.child(desktop_activity_card(*activity, now));

  // The media card: the conversation's kinds of material, then the common servers.
  auto media_rows = media::library::PeerMediaRows::of(
      media::library::media_library_counts(view, LibraryScope{0, chat, 0}), chat, handle);
  auto media_card = card_column().id("peer-media");
  // Tracks whether a row was added, since neither source of rows is certain to give one; the card
  // joins the panel only if it was.
  bool media = false;
  // The row source keeps its own position: each call gives the next row, and an empty result ends
  // the loop.
  while (auto row = media::library::peer_media_library_panel(media_rows)) {
    media_card.child(std::move(*row));
    media = true;
  }
  // With no profile or no common servers the row is left out, rather than shown with a zero.
  if (profile != nullptr && !profile->common_servers.empty()) {
    media_card.child(
        peer_panel_row("peer-common", "Общие серверы", "icons/users.svg", false)
            .accessibility(quirn::AccessibilityRole::Button, "Общие серверы")
            .child(div().flex_1())
            .child(muted_line(std::to_string(profile->common_servers.size())))
            .child(quirn::svg().path("icons/chevron-right.svg").size(14).flex_none().text_color(quirn::rgb(k_muted)))
            .on_click(on_view(handle, [](ChatPreview& v, ViewContext& vcx) {
              open_peer_page(v, PeerPanelPage::CommonServers, vcx);
            })));
    media = true;
  }
  if (media) root.child(std::move(media_card));
  // The menu comes last and is given the same peer as the tiles; an absent peer removes the rows
  // that need a person.
  if (panel != nullptr && panel->popup) root.child(render_menu(view, *panel, peer, handle));
  return AnyElement(std::move(root));
}

}  // namespace veska::desktop::chat_preview::profiles
