// The conversation header of every chat kind and a voice room's idle view.

#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/communities/conversation_header.hpp"

#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/communities/activity_line.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview::communities {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::rgb;
using quirn::text;

constexpr std::string_view k_local_only = "Недоступно в локальном примере";
/// The call button's text when the service announced no direct calls.
constexpr std::string_view k_no_direct_calls = "Звонки недоступны на этом сервере";

// --- Stand-ins of neighbouring features not built yet ---

/// The peer's last-seen line from the chat's activity record; empty while
/// the chat has none, so the header shows no line rather than "Не в сети".
std::string last_seen_line(const ChatPreview& view, std::size_t chat) {
  const ChatActivity* activity = message_tools::chat_activity_of(view, chat);
  if (activity == nullptr || !activity->last_seen) return {};
  return profiles::last_seen_text(activity->last_seen);
}

/// What the peer of direct chat `chat` runs, as the activity refresh
/// collected it for the chat's session.
std::optional<chat_rules::ShownActivity> peer_activity(const ChatPreview& view, std::size_t chat) {
  const std::optional<protocol::Uuid> peer = profiles::chat_peer(view, chat);
  if (!peer) return std::nullopt;
  return chat_rules::member_activity(view, *peer, chat_rules::chat_scope(view, chat));
}

// Gives the other of the two members. If the signed-in account is neither of them the result is
// empty, and the header then skips its block list lookup.
std::optional<protocol::Uuid> direct_peer(const ChatPreview& view, const ChatEntry& entry) {
  if (!entry.direct || !view.online || !view.online->session) return std::nullopt;
  const protocol::Uuid own = view.online->session->account_id();
  if (entry.direct->first_member == own) return entry.direct->second_member;
  if (entry.direct->second_member == own) return entry.direct->first_member;
  return std::nullopt;
}

}  // namespace

// Names at most three people and counts the rest: five names read "A, B, C +2 печатают...", while
// a single one takes the singular verb, "A печатает...".
std::string room_typing_text(const std::vector<std::shared_ptr<const std::string>>& names) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t n = 0; n < shown; ++n) {
    if (n > 0) out += ", ";
    // A null name adds empty text instead of being dereferenced, yet still counts towards the
    // total that picks the verb and the "+N" part.
    out += names[n] ? *names[n] : std::string();
  }
  if (names.size() > 3) out += " +" + std::to_string(names.size() - 3);
  out += names.size() == 1 ? " печатает..." : " печатают...";
  return out;
}

bool is_voice_room_chat(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.chats[chat].room) return false;
  const RoomLink link = *view.chats[chat].room;
  // The room link is a pair of indexes, so both are tested in order before the room is read. A
  // link that no longer fits the lists makes this false instead of reading out of bounds.
  return link.community < view.communities.size() && link.room < view.communities[link.community].rooms.size() &&
         view.communities[link.community].rooms[link.room].voice;
}

// Builds the header from the view's state at this moment: the room icon, the title with its status
// line, then the buttons. Click handlers run later, so they capture the weak handle and indexes by
// value, never the references to view and entry taken here.
AnyElement render_conversation_header(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx,
                                      ViewContext& cx) {
  VESKA_VERIFY(view.selected_chat && chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  const RootViewHandle handle = cx.weak_entity();
  const bool favourites = entry.favourites;
  const std::optional<RoomLink> room = entry.room;
  const bool voice_room = is_voice_room_chat(view, chat);
  // One flag gates several parts below: the title's click outside rooms, the conversation menu and
  // the search button. The local example has it set; online it depends on the chat's server.
  const bool tools = !view.online || message_tools::server::chat_server_supports_batch_details(view, chat);
  const std::optional<protocol::Uuid> peer = direct_peer(view, entry);
  // A block can come from the conversation's status, in either direction, or from the separate
  // list of blocked peers. The second source needs a known peer and is not consulted for
  // favourites.
  const bool blocked = entry.direct && (entry.direct->status == ConversationStatus::BlockedByYou ||
                                        entry.direct->status == ConversationStatus::BlockedByPeer ||
                                        (!favourites && peer && direct_chats::is_peer_blocked(view, *peer)));
  // When no call is shown the optional is empty and compares unequal to every index, so chat 0 is
  // not mistaken for the calling one.
  const bool call_here = ask_operation(view.calls_operations->shown_call_chat, std::optional<std::size_t>{}, view) == chat;
  const bool signed_in = view.online && view.online->session;
  const quirn::Hsla secondary = settings::interface_high_contrast(view) ? quirn::white() : rgb(theme::k_secondary_text);
  // Typing is judged against the executor's clock, while the activity line below takes wall clock
  // milliseconds; the two cannot be swapped.
  const quirn::Instant now = cx.app().foreground_executor().now();

  // Children appear in the order they are added, so moving one of the blocks below also moves its
  // element in the row.
  auto row = div()
                 .id("chat-header")
                 .h(48)
                 .flex_none()
                 .bg(quirn::rgb(theme::k_panel))
                 .rounded(12)
                 .px_(16)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(8);
  if (room) {
    row.child(quirn::svg().path(voice_room ? "icons/volume-2.svg" : "icons/hash.svg").size(18).flex_none().text_color(
        quirn::rgb(theme::k_muted_text)));
  }
  auto name = div()
                  .id("chat-title-name")
                  .text_size(13)
                  .line_height_px(20)
                  .font_weight(quirn::FontWeight::Medium)
                  .text_color(quirn::white())
                  .child(text(entry.title).whitespace_nowrap().text_ellipsis());
  // Null when the chat is no room or the link's index is out of range; code below tests this
  // pointer before reading the community's name.
  const CommunityEntry* community =
      room && room->community < view.communities.size() ? &view.communities[room->community] : nullptr;
  if (room && community) {
    name.accessibility(quirn::AccessibilityRole::Label, entry.title + " — " + community->name);
  }
  // A minimum width of 0 lets the title shrink below its text width, so a long name ends in an
  // ellipsis instead of pushing the buttons out. The tooltip gives the full name and owns a copy,
  // because it is built after this call returns.
  auto title = div()
                   .id("chat-title")
                   .flex_1()
                   .min_w(0)
                   .flex()
                   .flex_col()
                   .px_(4)
                   .tooltip([title = entry.title](quirn::ElementContext&) { return label_tip(title); })
                   .child(std::move(name));
  // The status line under the title.
  std::optional<AnyElement> status;
  // The presence flag gives the line the "chat-presence" id, which the peer's states share and a
  // room's line does not get.
  const auto status_line = [&](std::string value, quirn::Hsla colour, bool presence) {
    auto line = div().text_size(12).line_height_px(16).text_color(colour).child(
        text(std::move(value)).whitespace_nowrap().text_ellipsis());
    if (presence) line.id("chat-presence");
    return AnyElement(std::move(line));
  };
  const ChatActivity* activity = message_tools::chat_activity_of(view, chat);
  // Including the pointer in the condition means that typing implies a non-null activity, which
  // the room branch relies on when it reads typing_names.
  const bool typing = message_tools::server::chat_typing_shown(view, chat, now) && activity;
  if (room && community) {
    // A room falls back to its community's name, so the second line stays filled when nobody
    // types.
    status = typing ? status_line(room_typing_text(activity->typing_names), quirn::rgb(theme::k_accent), false)
                    : status_line(community->name, secondary, false);
  } else if (!favourites && !blocked) {
    // The first match wins: typing, then what the peer runs, then being active, then last seen.
    // The running activity is looked up only when signed in. Favourites and blocked chats skip the
    // chain and get no line.
    if (typing) {
      status = status_line("печатает...", quirn::rgb(theme::k_accent), true);
    } else if (const std::optional<chat_rules::ShownActivity> running = signed_in ? peer_activity(view, chat) : std::nullopt) {
      // What the peer runs reads as the sentence: "Играет в …" or "Работает в …".
      status = activity::activity_status_line(*running, quirn::ElementId("chat-presence"), activity::k_activity_sentence,
                                              chat_rules::wall_clock_ms(view));
    } else if (chat_peer_active(view, chat, cx)) {
      status = status_line("В сети", quirn::rgb(theme::k_accent), true);
    } else if (std::string seen = last_seen_line(view, chat); !seen.empty()) {
      status = status_line(std::move(seen), secondary, true);
    }
  }
  if (status) title.child(std::move(*status));
  // A person's panel and the favourites' materials come from the service:
  // the local example has neither, so its title is no button.
  const bool clickable = room ? true : view.online && (favourites ? tools : tools && !blocked);
  // Rooms are always clickable, online or not. Favourites need the server's support, and a direct
  // chat must also be unblocked. Otherwise the title gets no button role, pointer or hover, so it
  // does not pose as a control.
  if (clickable) {
    const std::string label = room        ? "Информация о канале " + entry.title
                              : favourites ? std::string("Материалы Избранного")
                                           : "Профиль " + entry.title;
    title.accessibility(quirn::AccessibilityRole::Button, label)
        .cursor_pointer()
        .rounded(8)
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.1F)); })
        .on_click([handle, chat, room](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
          forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
            // A room opens its form whatever is selected by now. A profile opens only if this chat
            // is still the selected one, so a late click cannot show the panel of a chat the user
            // has left.
            if (room) {
              run_operation(target.community_management_operations->open_community_form, target,
                            community_view::Info{CommunityTarget::room(room->community, room->room)}, true, vcx);
            } else if (target.selected_chat == chat) {
              profiles::open_peer_profile(target, chat, vcx);
            }
          });
        });
  }
  row.child(std::move(title));
  const bool direct_chat = !room && !favourites;
  if (direct_chat && !call_here && !blocked) {
    // The button is left out for rooms, favourites, blocked chats and the chat whose call is
    // already shown. It is disabled only when signed in without direct_calls; testing signed_in
    // first also guards the access to view.online.
    ui::IconButton voice;
    voice.id = "voice";
    voice.label = "Голосовой звонок";
    voice.icon = ui::IconName::Phone;
    // Online the call goes through the service, when it offers calls; the
    // local example rings its simulated call.
    voice.disabled = signed_in && !view.online->features.direct_calls;
    voice.unavailable_text = k_no_direct_calls;
    voice.on_click = [handle, chat](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
      forward_to_view(handle, hcx.app(), [chat](ChatPreview& target, ViewContext& vcx) {
        run_operation(target.calls_operations->start_direct_call, target, chat, vcx);
      });
    };
    row.child(std::move(voice).render(ecx));
  }
  // Unlike the call button, the menu stays for blocked chats. Without tools it is shown disabled
  // instead of being removed.
  if (direct_chat && !call_here) {
    ui::IconButton more;
    more.id = "more";
    more.label = "Ещё";
    more.unavailable_text = k_local_only;
    more.icon = ui::IconName::MoreHorizontal;
    more.disabled = !tools;
    // The conversation's own menu, as its row in the list offers it.
    more.on_click = [handle, chat](const quirn::ClickEvent& event, quirn::ElementContext& hcx) {
      // The viewport height is read here because the forwarded callback receives a ViewContext and
      // no ElementContext. That callback borrows height and event by reference, so it has to run
      // before this handler returns.
      const float height = hcx.viewport_size().height;
      forward_to_view(handle, hcx.app(), [&](ChatPreview& target, ViewContext& vcx) {
        pins::open_conversation_menu(target, chat, event.up.position, height, vcx);
      });
    };
    row.child(std::move(more).render(ecx));
  }
  // Search is offered in direct chats, favourites and text rooms alike. Where tools are missing it
  // is left out entirely, while the menu button is only disabled.
  if (tools && !voice_room) {
    ui::IconButton search;
    search.id = "find-messages";
    search.label = "Поиск по истории";
    search.unavailable_text = k_local_only;
    search.icon = ui::IconName::Search;
    search.on_click = [handle, chat](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
      forward_to_view(handle, hcx.app(), [chat](ChatPreview& target, ViewContext& vcx) {
        message_tools::search::open_history_search(target, chat, vcx);
      });
    };
    row.child(std::move(search).render(ecx));
  }
  return AnyElement(std::move(row));
}

// Shown for a voice room's chat while the viewer is outside its call. The chat must carry a room
// link, which is verified up front. The popped-out placeholder, when there is one, replaces the
// whole view, so nothing below is built.
AnyElement voice_room_idle_view(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx, ViewContext& cx) {
  VESKA_VERIFY(chat < view.chats.size() && view.chats[chat].room);
  // The room's call popped out into its own window: the room says so, with
  // the button that brings the call back, instead of offering to connect.
  if (auto placeholder =
          ask_operation(view.calls_operations->render_popped_out_call, std::optional<AnyElement>{}, view, chat, ecx, cx)) {
    return std::move(*placeholder);
  }
  const ChatEntry& entry = view.chats[chat];
  const RoomLink link = *entry.room;
  // Having a link does not prove that its indexes still fit. Both are verified in order, community
  // first, because the next line takes a reference through them.
  VESKA_VERIFY(link.community < view.communities.size() && link.room < view.communities[link.community].rooms.size());
  const RoomEntry& room = view.communities[link.community].rooms[link.room];
  const RootViewHandle handle = cx.weak_entity();
  // The local example joins its simulated room call; online the room must
  // resolve to one of the session's communities.
  const bool local = !view.online;
  // Either of two paths enables joining. The first needs no history probe running, plus the local
  // example or a server with batch details. The second is a resolved room target, which suffices
  // even while the probe runs.
  const bool enabled = (!view.history_probe_running &&
                        (local || message_tools::server::chat_server_supports_batch_details(view, chat))) ||
                       chat_rules::server_room_target(view, chat).has_value();

  auto column = div()
                    .absolute()
                    .left(0)
                    .top(0)
                    .size_full()
                    .flex()
                    .flex_col()
                    .items_center()
                    .justify_center()
                    .gap(12)
                    .child(div()
                               .w(76)
                               .h(76)
                               .rounded(9999)
                               .flex()
                               .items_center()
                               .justify_center()
                               .bg(quirn::hsla(0.567F, 0.645F, 0.569F, 0.16F))
                               .child(quirn::svg().path("icons/volume-2.svg").size(34).text_color(quirn::white())))
                    .child(div()
                               .text_size(20)
                               .line_height_px(26)
                               .font_weight(quirn::FontWeight::Medium)
                               .text_color(quirn::white())
                               .child(text("Подключиться к «" + entry.title + "»")))
                    .child(div()
                               .max_w(380)
                               .text_size(14)
                               .line_height_px(20)
                               .text_color(quirn::hsla(0.625F, 0.060F, 0.737F, 1.0F))
                               .child(text("Вы сейчас вне разговора. Нажмите кнопку ниже, чтобы вернуться в канал.")));
  // Trimming comes before the empty test, so a topic made only of spaces adds no blank line to the
  // column.
  const std::string topic(base::trim_white_space(room.topic));
  if (!topic.empty()) {
    column.child(div().max_w(380).text_size(12).line_height_px(16).text_color(quirn::hsla(0.630F, 0.040F, 0.563F, 1.0F))
                     .child(text(topic)));
  }
  // A room that ended without the user leaving it says why, until the next join.
  if (const std::optional<std::string> ended =
          ask_operation(view.calls_operations->room_end_text, std::optional<std::string>{}, view, chat)) {
    const std::string& why = *ended;
    // The reason serves as both the visible text and the name of an alert, so assistive tools can
    // announce it as well as the screen showing it.
    column.child(div()
                     .id("voice-room-end")
                     .accessibility(quirn::AccessibilityRole::Alert, why)
                     .max_w(380)
                     .text_size(13)
                     .line_height_px(18)
                     .text_color(quirn::hsla(0.0F, 1.0F, 0.6333F, 1.0F))
                     .child(text(why)));
  }
  // The node is built by hand so that it can carry the disabled state; assistive tools then learn
  // that the button is inactive, which the fading alone would not tell them.
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Подключиться";
  node.states.disabled = !enabled;
  auto connect = div()
                     .id("voice-connect")
                     .accessibility(std::move(node))
                     .mt(quirn::px(10.0F))
                     .h(40)
                     .px_(26)
                     .rounded(10)
                     .flex()
                     .items_center()
                     .justify_center()
                     .bg(quirn::white())
                     .text_size(14)
                     .font_weight(quirn::FontWeight::Medium)
                     .text_color(quirn::hsla(0.619F, 0.241F, 0.057F, 1.0F))
                     .child(text("Подключиться"));
  // The click handler is attached only when joining is possible, so a disabled button cannot start
  // a join. Hover, press colours and pointer are withheld with it.
  if (enabled) {
    connect.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0.619F, 0.179F, 0.924F, 1.0F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0.621F, 0.151F, 0.857F, 1.0F)); })
        .on_click([handle, chat](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
          // Joining goes through the view as it is at click time, reached by the weak handle; only
          // the chat index is kept from this render.
          forward_to_view(handle, hcx.app(), [chat](ChatPreview& target, ViewContext& vcx) {
            run_operation(target.calls_operations->join_room_call, target, chat, vcx);
          });
        });
  } else {
    connect.opacity(0.45F);
  }
  column.child(std::move(connect));
  // The outer box is positioned so that both absolute children fill it. The gradient is added
  // first and the column second, which puts the text and the button on top; swapping them would
  // cover the controls.
  return AnyElement(div()
                        .id("voice-room-idle")
                        .relative_pos()
                        .flex_1()
                        .min_h(0)
                        .w_full()
                        .rounded(12)
                        .overflow_hidden()
                        .child(room_gradient_frame(div().absolute().left(0).top(0).size_full().rounded(12), 0))
                        .child(std::move(column)));
}

}  // namespace veska::desktop::chat_preview::communities
