// The participant menu's "Пригласить на сервер": a picker over the whole
// main window listing the user's servers of the signed-in session where the
// user may invite, filtered by name; a row's button creates an invitation
// there and sends its link to the person in their direct conversation.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/list_filters.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/popover.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/window_identity.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/button.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::ClientError;
using quirn::AnyElement;
using quirn::div;
using quirn::hsla;

/// An invitation sent to one person: one use, within a day.
constexpr std::uint16_t k_server_invite_uses = 1;
// Hours, like the use count above, go straight into CreateInvitation in send_server_invite_task; a
// code kept for a retry is not renewed, so its day runs from the attempt that made it.
constexpr std::uint16_t k_server_invite_hours = 24;
constexpr quirn::Duration k_picker_appear = std::chrono::milliseconds(150);

/// The signed-in session and the server connection are the same account,
/// and the server makes invitation links.
bool server_invites_offered(const ChatPreview& view) {
  // Both sessions are checked before anything reads them, and the rest of this file leans on that:
  // the picker's renderer dereferences community_session, and the sender copies session, right
  // after this has returned true.
  if (!view.online || !view.online->session || !view.online->community_session) return false;
  if (!view.online->community_sync->community_features.invitation_links) return false;
  return view.online->session->account_key() == view.online->community_session->account_key();
}

// The pointer goes into view.communities, so use it at once and don't keep it past a change of
// that list. Local entries are passed over even if their id matches, and null means the server has
// left the list.
const CommunityEntry* community_by_id(const ChatPreview& view, const protocol::Uuid& id) {
  const auto found = std::ranges::find_if(view.communities, [&](const CommunityEntry& e) {
    return !e.is_local() && e.community_id == id;
  });
  return found == view.communities.end() ? nullptr : &*found;
}

// This asks the member list the view already holds, which may lag behind the server;
// send_server_invite_task asks again with a freshly loaded list before it creates anything.
bool lists_member(const CommunityEntry& entry, const protocol::Uuid& person) {
  return std::ranges::any_of(entry.members, [&](const MemberEntry& m) { return m.account_id == person; });
}

/// What one row's invitation got to: the state and, once made, the code.
struct ServerInviteResult {
  // A value covers the outcomes the steps themselves decide, such as sent, already a member or no
  // access. The error side is for a request that failed or an answer that could not be used, and
  // on_server_invite_sent turns it into the failed state.
  std::expected<std::uint8_t, ClientError> state;
  std::string code;
};

// Runs the whole invitation in order: load the server, check the right to invite and the
// membership, open the direct conversation, create the code unless one was passed in, then send
// the link. Everything is taken by value because the coroutine goes on after the click that
// started it has returned, when the picker may be closed already.
runtime::Async<ServerInviteResult> send_server_invite_task(client_core::ApiClient api,
                                                           client_core::session::Session session,
                                                           protocol::Uuid community, bool members_may_invite,
                                                           protocol::Uuid person, protocol::Uuid request_id,
                                                           std::string code) {
  namespace cc = client_core::communities;
  // g++12: every operation is a named local, not a temporary inside co_await.
  auto loading = cc::load_community(api, session, community, std::nullopt);
  // The named operation is moved into the await and is spent afterwards; the same pattern repeats
  // for each request below.
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return ServerInviteResult{std::unexpected(std::move(loaded.error())), std::move(code)};
  // The role comes from the server's fresh answer, while members_may_invite is the flag the row's
  // entry held at the press. A refusal is a settled state, not an error, so the row does not
  // become pressable again.
  if (!may_invite(loaded->guild.role, members_may_invite)) co_return ServerInviteResult{k_voice_invite_no_access, code};
  // The member list is optional in the answer. When it is absent this check is skipped and the
  // invitation goes ahead.
  if (loaded->members && std::ranges::any_of(*loaded->members, [&](const cc::Member& m) { return m.account_id == person; })) {
    co_return ServerInviteResult{k_voice_invite_member, std::move(code)};
  }
  // The conversation is opened before the invitation is created, so a person who can't be written
  // to, or a failed request here, does not leave an unused invitation on the server.
  auto opening = client_core::dm::open_conversation(api, session, client_core::dm::ConversationTarget::id(person));
  auto conversation = co_await std::move(opening);
  if (!conversation) co_return ServerInviteResult{std::unexpected(std::move(conversation.error())), std::move(code)};
  using client_core::dm::ContactState;
  // A block in either direction ends the attempt, since the link could only travel through this
  // conversation.
  if (conversation->contact == ContactState::BlockedByYou || conversation->contact == ContactState::BlockedByPeer) {
    co_return ServerInviteResult{k_voice_invite_no_access, std::move(code)};
  }
  // A code that came in was made by an earlier attempt that failed later on, so creation is
  // skipped and that same invitation is sent.
  if (code.empty()) {
    // The request id is the one stored in the picker for this server. It stays the same over
    // repeated presses and serves both this creation and the message below.
    cc::CreateInvitation invitation{community, request_id, k_server_invite_uses, k_server_invite_hours, std::nullopt,
                                    std::nullopt};
    auto creating = cc::apply_admin_change(api, session, std::move(invitation));
    auto created = co_await std::move(creating);
    // No code exists at this point, so an empty one goes back and the next press tries the
    // creation again under the same request id.
    if (!created) co_return ServerInviteResult{std::unexpected(std::move(created.error())), {}};
    // An outcome of another kind or an empty code counts as a failure. Otherwise the empty string
    // would be put into a link and sent, and a later retry would take it for "no code yet".
    if (created->kind != cc::AdminOutcome::Kind::InvitationCode || created->code.empty()) {
      co_return ServerInviteResult{std::unexpected(ClientError::incompatible("Сервер не вернул приглашение")), {}};
    }
    code = created->code;
  }
  // From here on the code is kept: a repeat sends this invitation again.
  auto prepared = client_core::dm::prepare_message(session, conversation->id, request_id,
                                                   cc::invite_link(session.connection(), code), std::nullopt, {});
  // From this step on a failure hands the code back with the error, which is what lets a repeat
  // skip the creation.
  if (!prepared) co_return ServerInviteResult{std::unexpected(std::move(prepared.error())), std::move(code)};
  // This is the last use of the client and the session, so they are moved; a step added after it
  // would need its own copies.
  auto sending = client_core::dm::send_message(std::move(api), std::move(session), std::move(*prepared));
  auto sent = co_await std::move(sending);
  if (!sent) co_return ServerInviteResult{std::unexpected(std::move(sent.error())), std::move(code)};
  co_return ServerInviteResult{k_voice_invite_sent, std::move(code)};
}

/// The picker's answer for `community`, applied while the same picker is open.
void on_server_invite_sent(ChatPreview& view, ServerInviteResult result, protocol::Uuid picker,
                           protocol::Uuid community, ViewContext& cx) {
  // Starts as failed so that an error which does not end the session leaves the row pressable:
  // row_button and send_server_invite both accept a new attempt from this state alone.
  std::uint8_t state = k_voice_invite_failed;
  if (result.state) {
    state = *result.state;
  } else if (online::end_session_on_auth_error(view, result.state.error(), cx)) {
    // The session has been ended for this error, so the answer is dropped before the picker is
    // looked at.
    return;
  }
  // The picker's id is drawn anew at each opening. If the user closes it during sending and opens
  // one for another person, the ids differ and the late answer can't mark a row in the wrong
  // picker.
  if (!view.popover || !view.popover->server || view.popover->server->id != picker) return;
  // A lookup, not an insertion: an answer may update an attempt the picker knows about but must
  // not add one.
  const auto entry = view.popover->server->send_states.find(community);
  if (entry == view.popover->server->send_states.end()) return;
  entry->second.send.state = state;
  // An empty code leaves the stored one in place, so a code once gained is not wiped by a result
  // without one.
  if (!result.code.empty()) entry->second.code = std::move(result.code);
  cx.notify();
}

/// The label a row's button shows, and whether it may be pressed.
std::pair<std::string_view, bool> row_button(const ChatPreview& view, const ServerInvitePicker& picker,
                                             const CommunityEntry& entry) {
  // Membership comes before any send state, so once the view's member list holds the person, the
  // row says so even if an invitation was sent from here.
  if (lists_member(entry, picker.person)) return {"Уже на сервере", false};
  const auto found = picker.send_states.find(entry.community_id);
  const ServerInvite* invite = found == picker.send_states.end() ? nullptr : &found->second;
  // Ready means not tried yet or failed. Sending, sent, no access and already a member keep the
  // button off.
  const bool ready = invite == nullptr || invite->send.state == k_voice_invite_failed;
  // A blocked person changes only the second value: the label still tells the send state, but the
  // row can't be pressed.
  return {voice_invite_label(invite == nullptr ? nullptr : &invite->send),
          ready && !view.direct_chats.blocked_peers.contains(picker.person)};
}

AnyElement server_row(const ChatPreview& view, const ServerInvitePicker& picker, const CommunityEntry& entry,
                      const RootViewHandle& handle) {
  const auto [label, enabled] = row_button(view, picker, entry);
  quirn::AccessibilityNode node;
  // A row that can't be pressed is announced as a plain list item, so assistive tools don't offer
  // a button that does nothing.
  node.role = enabled ? quirn::AccessibilityRole::Button : quirn::AccessibilityRole::ListItem;
  // The spoken name puts the button's label first and the server's name after the dot, because the
  // row as a whole is the button.
  node.name = std::string(label) + " · " + entry.name;
  auto row = div()
                 .id("voice-invite-" + entry.community_id.to_string())
                 .accessibility(std::move(node))
                 .h(42)
                 .px_(8)
                 .gap(8)
                 .rounded(8)
                 .flex()
                 .flex_row()
                 .items_center()
                 .child(div().flex_none().child(communities::community_icon(entry.avatar_image, 26)))
                 .child(div().flex_1().min_w(0).overflow_hidden().whitespace_nowrap().text_ellipsis().child(
                     quirn::text(entry.name)))
                 .child(div().flex_none().text_size(12).text_color(quirn::rgb(enabled ? 0xd89f4a : 0xc0bab8)).child(
                     quirn::text(std::string(label))));
  // Only an enabled row gets the pointer, the hover look and the click. send_server_invite still
  // repeats the checks, as the view may have changed between this frame and the press.
  if (enabled) {
    row.cursor_pointer()
        .hover([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(hsla(0, 0, 1, 0.10F)); })
        .on_click([handle, community = entry.community_id](const quirn::ClickEvent&, quirn::ElementContext& hcx) {
          forward_to_view(handle, hcx.app(),
                          [&](ChatPreview& v, ViewContext& vcx) { send_server_invite(v, community, vcx); });
        });
  }
  return AnyElement(std::move(row));
}

void close_from(const RootViewHandle& handle, quirn::ElementContext& hcx) {
  quirn::Window* window = hcx.window();
  // Without a window there is no place to give the focus back to, so the press is ignored. Shared
  // by the close button and the backdrop.
  if (window == nullptr) return;
  forward_to_view(handle, hcx.app(), [&](ChatPreview& v, ViewContext& vcx) { (void)close_popover(v, *window, vcx); });
}

void open_picker_here(ChatPreview& view, protocol::Uuid person, quirn::Window& window, ViewContext& cx) {
  // Checked here and not in the caller, because the opening may have been deferred and the session
  // or the block list may have changed meanwhile.
  if (!server_invites_offered(view) || person.is_nil() || view.direct_chats.blocked_peers.contains(person)) return;
  // A new field is made for each opening, so the filter starts empty.
  auto filter = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    // A search field: its label is spoken, not drawn, and its text leaves room for the icon.
    ui::TextInput field = ui::TextInput::create("voice-invite-filter", "Поиск сервера", "Найти сервер…");
    field.set_mode(ui::TextInputMode::Search);
    return field;
  });
  VoiceInvitePicker picker;
  // A change of the text only asks for a redraw; the renderer reads the field itself, so there is
  // no second copy of the query to keep in step. The subscription is stored in the picker beside
  // the field it watches.
  picker.search_subscription.emplace(cx.subscribe<ui::TextInputEvent>(
      filter, [](ChatPreview&, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent&, ViewContext& vcx) {
        vcx.notify();
      }));
  picker.search = filter;
  // Must be read before the focus moves to the field below, or the picker would remember its own
  // field as the place to return to.
  picker.restore_element = window.element_context().focused();
  // The random id marks this opening for answers that arrive later, and the empty map means no
  // server has been tried for this person yet.
  picker.server = ServerInvitePicker{client_core::message_actions::random_uuid(), person, {}};
  // Takes the place of whatever popover the view had open.
  view.popover = std::move(picker);
  window.element_context().focus(
      cx.update_entity(filter, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); }));
  // The rows come from view.communities, so the list is asked to refresh at each opening; the
  // picker is shown at once with what is already held.
  communities::refresh_communities(view, cx);
  cx.notify();
}

}  // namespace

// Opens the picker in the main window wherever the request came from: directly when this is that
// window, else through a deferred call once the current update is over.
void open_server_invite_picker(ChatPreview& view, protocol::Uuid person, quirn::Window& window, ViewContext& cx) {
  // Both are needed: the handle finds the window later and the identity proves that it is still
  // the same one.
  if (!view.main_window_identity || !view.main_window) return;
  if (*view.main_window_identity == window_identity(window)) {
    open_picker_here(view, person, window, cx);
    return;
  }
  // From the pop-out or another window: the main window opens it.
  cx.defer([target = *view.main_window, identity = *view.main_window_identity, weak = cx.weak_entity(),
            person](quirn::App& app) {
    quirn::Window* main = app.window(target);
    // Between the request and this call the window may have closed, or the handle may lead to a
    // window with another identity; either way nothing opens.
    if (main == nullptr || window_identity(*main) != identity) return;
    auto root = weak.upgrade();
    // The view must still be alive and still be that window's root, otherwise the picker's state
    // would be set on a view the window does not show.
    if (!root || main->root().id() != root->id()) return;
    app.update_entity(*root, [&](ChatPreview& v, ViewContext& vcx) { open_picker_here(v, person, *main, vcx); });
  });
}

// The menu row follows the same condition that opening, sending and drawing check, so the row is
// not offered where the picker would refuse to open.
bool server_invite_row_shown(const ChatPreview& view) { return server_invites_offered(view); }

void send_server_invite(ChatPreview& view, protocol::Uuid community, ViewContext& cx) {
  // A press can arrive after the picker was closed or the session ended, so all that the code
  // below dereferences is checked again here.
  if (!view.popover || !view.popover->server || !server_invites_offered(view) || !view.online->runtime) return;
  ServerInvitePicker& picker = *view.popover->server;
  if (view.direct_chats.blocked_peers.contains(picker.person)) return;
  const CommunityEntry* entry = community_by_id(view, community);
  if (entry == nullptr || lists_member(*entry, picker.person)) return;
  // An existing attempt is kept with its request id and code. First press: a new slot and a new
  // id. If sending fails after the code was made, the second press finds the slot in the failed
  // state and passes on the same id and that code, so the same invitation goes out.
  auto [slot, fresh] = picker.send_states.try_emplace(community);
  if (fresh) {
    slot->second.send.request_id = client_core::message_actions::random_uuid();
  } else if (slot->second.send.state != k_voice_invite_failed) {
    // Sending, or settled: a second press changes nothing.
    return;
  }
  // Set before the task starts, so a second press during the request finds the sending state and
  // returns above.
  slot->second.send.state = k_voice_invite_sending;
  spawn_background(view, cx,
                   send_server_invite_task(view.online->http_client, *view.online->session, community,
                                           entry->members_may_invite, picker.person, slot->second.send.request_id,
                                           slot->second.code),
                   [id = picker.id, community](ChatPreview& v, ServerInviteResult result, ViewContext& vcx) {
                     // The answer is matched by the picker's id and the server's id, not by a
                     // pointer to the slot, which would dangle once the picker is closed.
                     on_server_invite_sent(v, std::move(result), id, community, vcx);
                   });
  cx.notify();
}

std::optional<AnyElement> render_server_invite_picker(ChatPreview& view, quirn::Size viewport,
                                                      quirn::ElementContext& ecx, ViewContext& cx) {
  // Other popovers share the same slot in the view; those without server data or a search field
  // draw nothing here. Losing the session hides the picker too.
  if (!view.popover || !view.popover->server || !view.popover->search || !server_invites_offered(view)) {
    return std::nullopt;
  }
  const ServerInvitePicker& picker = *view.popover->server;
  const RootViewHandle handle = cx.weak_entity();
  // The query and the names are lowered by the same function, so the match ignores case in
  // Cyrillic as well as in Latin.
  const std::string query = protocol::to_lower_full(cx.read(*view.popover->search).text());

  // Rows are 42 high, so seven of them, 294, fit into the 296 before the list starts to scroll.
  auto list = div().id("voice-invite-server-list").flex().flex_col().max_h(296).overflow_y_scroll();
  chat_rules::InviteCommunityWalk walk{view.communities, view.online->community_session->account_key(), std::nullopt};
  std::size_t eligible = 0;
  std::size_t shown = 0;
  while (const std::optional<chat_rules::InviteCommunity> next = chat_rules::next_invite_community(walk)) {
    // Counted before the filter, so that the empty text below can tell "nothing to invite to" from
    // "nothing matches".
    ++eligible;
    // The query may stand anywhere in the name, and an empty one lets each server through.
    if (!query.empty() && protocol::to_lower_full(next->entry->name).find(query) == std::string::npos) continue;
    ++shown;
    list.child(server_row(view, picker, *next->entry, handle));
  }
  // With three servers and a query that fits none, eligible is 3 and shown is 0, so the text says
  // none were found; with eligible at 0 it says none are available.
  if (shown == 0) {
    list.child(div()
                   .id("voice-invite-empty")
                   .pt(10)
                   .pb(10)
                   .px_(8)
                   .text_size(13)
                   .text_color(hsla(0.625F, 0.060F, 0.737F, 1))
                   .child(quirn::text(eligible == 0 ? "Нет доступных серверов" : "Серверы не найдены")));
  }

  ui::IconButton close;
  close.id = "close-voice-invite-picker";
  close.label = "Закрыть";
  close.icon = ui::IconName::X;
  close.on_click = [handle](const quirn::ClickEvent&, quirn::ElementContext& hcx) { close_from(handle, hcx); };
  // The icon lies over the field's left edge; the relative parent is what its absolute position is
  // measured from.
  auto field = div()
                   .relative_pos()
                   .child(quirn::view(*view.popover->search))
                   .child(div().absolute().left(10).top(0).bottom(0).flex().items_center().child(
                       quirn::svg().path("icons/search.svg").size(15).text_color(hsla(0.630F, 0.040F, 0.563F, 1))));
  const float height = viewport.height;
  // The margin is 8% of the height, at least 44 but at most a quarter. At 800 it is 64, leaving
  // the panel 672; at 400 the 32 is raised to 44; at 100 the quarter wins with 25. The panel's own
  // limit is kept at 1 or more even for a window with no height.
  const float margin = std::min(0.25F * height, std::max(0.08F * height, 44.0F));
  auto panel = div()
                   .id("voice-invite-picker")
                   .accessibility(quirn::AccessibilityRole::Dialog, "Пригласить на сервер")
                   .w_full()
                   .max_w(392)
                   .max_h(std::max(height - 2 * margin, 1.0F))
                   .rounded(12)
                   .p(12)
                   .bg(hsla(0.619F, 0.171F, 0.080F, 1))
                   .font_family("Golos Text")
                   .text_size(13)
                   .text_color(quirn::rgb(0xffffff))
                   .flex()
                   .flex_col()
                   .gap(8)
                   .child(div()
                              .flex()
                              .flex_row()
                              .items_center()
                              .justify_between()
                              .child(div().font_weight(quirn::FontWeight::Medium).child(quirn::text("Пригласить на сервер")))
                              .child(std::move(close).render(ecx)))
                   .child(std::move(field))
                   .child(std::move(list));
  // Presses on the panel end here; otherwise they could reach the backdrop, where a left press
  // closes the picker.
  consume_presses(panel);
  // The animation only wraps the panel; without it the same panel is shown in its final place at
  // once.
  const bool animate = view.animations_allowed(cx.app());
  return AnyElement(
      div()
          .absolute()
          .inset_0()
          .flex()
          .flex_row()
          .justify_center()
          .items_start()
          .pt(margin)
          .pb(margin)
          .pl(16)
          .pr(16)
          .occlude()
          .child(div()
                     .id("dismiss-voice-invite-picker")
                     .absolute()
                     .inset_0()
                     .bg(quirn::rgb_alpha(0x000000, 0.55F))
                     .on_mouse_down(quirn::MouseButton::Left,
                                    [handle](const quirn::MouseDownEvent&, quirn::ElementContext& hcx) {
                                      close_from(handle, hcx);
                                    }))
          .child(animate ? AnyElement(quirn::with_animation(std::move(panel), "voice-invite-picker-in",
                                                            quirn::Animation{k_picker_appear, ease_out_bezier},
                                                            modal_in_frame))
                         : AnyElement(std::move(panel))));
}

}  // namespace veska::desktop::chat_preview::calls
