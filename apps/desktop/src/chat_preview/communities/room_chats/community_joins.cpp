// Joining communities: by an invitation code (which may lead into a room)
// and from the public communities the search found. One community request
// runs at a time; a result opens something only while the user is still
// where the request started.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "chat_preview/communities/room_chats/pasted_invitation.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::Guild;
using client_core::communities::InvitationJoin;

constexpr std::string_view k_invitation_gone = "Приглашение недоступно, отозвано или истекло.";
constexpr std::string_view k_not_connected = "Подключение к серверу ещё не готово";
// Used when the join itself succeeded and only the details failed, so this text must not read like
// a failed join.
constexpr std::string_view k_details_failed = "Вы вступили на сервер. Чтобы открыть канал, нажмите приглашение снова.";
constexpr std::string_view k_room_missing = "Вы вступили на сервер. Голосовой канал недоступен.";
constexpr std::string_view k_update_server = "Для коротких приглашений обновите сервер Veska";
constexpr std::string_view k_other_installation = "Приглашение относится к другой установке Veska.";
constexpr std::string_view k_check_link = "Проверьте ссылку-приглашение";
/// The longest invitation code taken from a message.
constexpr std::size_t k_invitation_code_limit = 256;

/// Empties the people and community search (its change event runs the search).
void clear_search(ChatPreview& view, ViewContext& cx) {
  if (!view.chat_search_input) return;
  cx.update_entity(*view.chat_search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    // An already empty field is left alone, so clearing it does not set off a needless search.
    if (!input.text().empty()) input.set_text("", ui::InputWindow{}, icx);
  });
}

/// Shows community `index` in the list: the selection moves to it (its
/// details are applied or loaded by the caller).
void select_joined_community(ChatPreview& view, std::size_t index) {
  // The generation moves on even if this community was selected already.
  ++view.selection_generation;
  view.selected_community = index;
}

}  // namespace

// Identifies where the user is, for comparison before and after a request. Two empty results
// compare equal, so having no card open both times also counts as not having moved.
std::optional<protocol::Uuid> communities::top_card_key(const ChatPreview& view) {
  if (view.profile_stack.cards.empty()) return std::nullopt;
  return view.profile_stack.cards.back().key;
}

// Starts a join by code. A returned text is the reason why nothing was sent; nullopt means that
// the request is running, or that another one already was. The outcome of the join arrives later
// in apply_invitation_join.
std::optional<std::string> communities::open_invitation(ChatPreview& root_view, std::string_view code,
                                                        ViewContext& cx) {
  // Until the server's communities are bound nothing could take the join.
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->community_session == nullptr)
    return std::string(k_not_connected);
  // A code is a short token: anything else is not sent (and never logged).
  if (code.empty() || code.size() > k_invitation_code_limit ||
      std::ranges::any_of(code, [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
    // Refuses an empty code, one of more than 256 bytes, and one containing a space or control
    // character. The cast to unsigned matters where char is signed: bytes from 0x80 up would
    // otherwise be negative and count as control characters.
    return std::string(k_invitation_gone);
  }
  // While another join is running the click is ignored without a message. The flag is shared with
  // join_public_community, so the two kinds of join exclude each other.
  if (root_view.online->community_sync->community_request_pending) return std::nullopt;
  root_view.online->community_sync->community_request_pending = true;
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  // The code is copied into a string because the caller's view need not last as long as the task.
  // The top card's key is taken now, so that the result can tell whether the user has moved since.
  spawn_background(root_view, cx,
                   client_core::communities::join_by_invitation_task(
                       root_view.online->http_client, *root_view.online->community_session, std::string(code)),
                   [epoch, card = top_card_key(root_view)](
                       ChatPreview& view, std::expected<InvitationJoin, ClientError> result, ViewContext& context) {
                     apply_invitation_join(view, std::move(result), epoch, card, context);
                   });
  cx.notify();
  return std::nullopt;
}

// Turns a pasted link into a code and passes it to open_invitation. The text is checked before it
// is parsed, and each refusal returns its own message for the caller to show.
std::optional<std::string> communities::join_by_pasted_invitation(ChatPreview& root_view, std::string_view text,
                                                                  ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->community_session == nullptr)
    return std::string(k_not_connected);
  if (!root_view.online->community_sync->community_features.invitation_links) return std::string(k_update_server);
  // A pasted text is read only up to a link's size; a control character or
  // an encoded NUL anywhere in it is no invitation, whatever surrounds it.
  if (text.size() > k_pasted_invitation_limit ||
      std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
      text.find("%00") != std::string_view::npos) {
    // The whole text is refused, not just the offending part: a valid link followed by a line
    // break or by %00 does not get through.
    return std::string(k_check_link);
  }
  // The link is parsed against the current connection, which is how a link to another installation
  // is told apart from a malformed one.
  const auto code = client_core::communities::parse_invite_link(root_view.online->community_session->connection(), text);
  if (!code) {
    if (code.error().kind() == ClientError::Kind::DifferentInstallation) return std::string(k_other_installation);
    return std::string(k_check_link);
  }
  // The parsed code goes through open_invitation's own length and character checks, and through
  // the one-request rule.
  return open_invitation(root_view, *code, cx);
}

// Applies a finished join. The community enters the list in any case, but cards are closed and a
// room opened only if the top card is still the one from the start of the request.
void communities::apply_invitation_join(ChatPreview& view, std::expected<InvitationJoin, ClientError> result,
                                        std::uint64_t epoch, std::optional<protocol::Uuid> card, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  // Cleared before success and failure part ways, so that either outcome lets the next join start.
  view.online->community_sync->community_request_pending = false;
  if (!result) {
    // Status 403 or 404 gets the fixed text about an unavailable invitation; every other error
    // goes through the general report.
    if (communities::has_status(result.error(), {403, 404})) {
      show_community_error(view, std::string(k_invitation_gone), cx);
    } else {
      report_community_error(view, result.error(), cx);
    }
    refresh_communities(view, cx);
    cx.notify();
    return;
  }
  VESKA_VERIFY(view.online->community_session != nullptr);
  // Must be worked out before the profile stack is cleared below, since clearing changes the top
  // card and would make the comparison meaningless.
  const bool unchanged = top_card_key(view) == card;
  const std::optional<protocol::Uuid> room_id = result->joined.room_id;
  const std::size_t index =
      upsert_community(view, std::move(result->joined.guild), view.online->community_session->account_key());
  if (unchanged) {
    view.profile_stack.clear();
    select_joined_community(view, index);
  }
  // The details have three states: absent, so they are requested separately; present but failed,
  // so the user is told that the join itself worked; or present and applied right here.
  if (!result->details) {
    load_community_details(view, index, cx);
  } else if (!*result->details) {
    // An authorization error is handled by ending the session. The message is shown only when that
    // did not happen.
    if (!online::end_session_on_auth_error(view, result->details->error(), cx))
      show_community_error(view, std::string(k_details_failed), cx);
  } else {
    // The details are applied before the room is searched for, because the search reads the entry
    // they update. The reference to the entry is likewise taken only afterwards.
    apply_community_details(view, index, std::move(**result->details), cx);
    const CommunityEntry& entry = view.communities[index];
    std::optional<std::size_t> chat;
    if (room_id) {
      const auto found = std::ranges::find_if(entry.rooms, [&](const RoomEntry& r) {
        // Deleted and local rooms are passed over even if their id matches, so the invitation
        // cannot open one of them.
        return !r.deleted && r.server != RoomServer::Local && r.room_id == *room_id;
      });
      if (found != entry.rooms.end()) chat = found->chat_index;
    }
    if (chat && unchanged) {
      // Opens the room (or joins its call) once this update is over.
      cx.defer([weak = cx.weak_entity(), chat = *chat](quirn::App& app) {
        // The deferred step holds only a weak handle. If the view is gone by then, nothing is
        // opened.
        if (auto target = weak.upgrade()) {
          app.update_entity(*target,
                            [chat](ChatPreview& self, ViewContext& vcx) { open_chat_or_join_voice(self, chat, vcx); });
        }
      });
    } else if (!chat && unchanged) {
      show_community_error(view, std::string(k_room_missing), cx);
    }
  }
  refresh_communities(view, cx);
  cx.notify();
}

// Joins a community from the search results, or just opens it if the user already has it. Refusals
// are silent here, as there is no text to return.
void communities::join_public_community(ChatPreview& root_view, protocol::Uuid community, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->community_session == nullptr)
    return;
  // A community already in the list is selected without a request. A hidden entry does not count
  // as known, so it goes through the join again.
  if (const auto known = community_index_of(root_view, root_view.online->community_session->account_key(), community);
      known && !root_view.communities[*known].hidden) {
    clear_search(root_view, cx);
    select_community(root_view, *known, cx);
    return;
  }
  if (root_view.online->community_sync->community_request_pending) return;
  root_view.online->community_sync->community_request_pending = true;
  root_view.online->community_error.reset();
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  // Captures the search generation, which plays the part here that the top card's key plays for an
  // invitation: it shows whether the user is still at the same search.
  spawn_background(root_view, cx,
                   client_core::communities::join_public(root_view.online->http_client,
                                                         *root_view.online->community_session, community),
                   [epoch, search = root_view.people_search_generation](
                       ChatPreview& view, std::expected<Guild, ClientError> result, ViewContext& context) {
                     apply_public_join(view, std::move(result), epoch, search, context);
                   });
  cx.notify();
}

// Adds the joined community to the list, and opens it only if the search has not changed since the
// click.
void communities::apply_public_join(ChatPreview& view, std::expected<Guild, ClientError> result, std::uint64_t epoch,
                                    std::uint64_t search_generation, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  view.online->community_sync->community_request_pending = false;
  if (!result) {
    report_community_error(view, result.error(), cx);
    // After a failure the search runs again, so the results are fetched anew and not left as they
    // were before the attempt.
    message_tools::search::run_people_search(view, cx);
    cx.notify();
    return;
  }
  VESKA_VERIFY(view.online->community_session != nullptr);
  const std::size_t index = upsert_community(view, std::move(*result), view.online->community_session->account_key());
  // With generation 7 at the click and 8 at the answer, the community is listed but not opened.
  // The comparison comes before clear_search, whose change event itself starts a search.
  if (view.people_search_generation == search_generation) {
    clear_search(view, cx);
    cx.defer([weak = cx.weak_entity(), index](quirn::App& app) {
      if (auto target = weak.upgrade()) {
        app.update_entity(*target, [index](ChatPreview& self, ViewContext& vcx) {
          // The index is checked again because the list may have become shorter between this
          // update and the deferred one.
          if (index < self.communities.size()) select_community(self, index, vcx);
        });
      }
    });
  }
  cx.notify();
}

// Builds one search result as a button. While a join is running the row stays visible but is
// marked disabled and offers no click action to assistive tools.
quirn::AnyElement communities::render_public_community_row(ChatPreview& root_view,
                                                           const client_core::communities::PublicGuild& guild,
                                                           ViewContext& cx) {
  const bool busy = root_view.online && root_view.online->session != nullptr &&
                    root_view.online->community_sync->community_request_pending;
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = "Вступить на сервер «" + guild.name + "»";
  node.states.disabled = busy;
  if (!busy) node.actions = {quirn::AccessibilityAction::Click};
  // The element id is built from the community's id and not its position, so a row keeps its
  // identity when the results change order.
  auto row = quirn::div()
                 .id(quirn::ElementId("join-public-" + guild.id.to_string()))
                 .accessibility(std::move(node))
                 .flex()
                 .flex_row()
                 .items_center()
                 .p(8)
                 .gap(8)
                 .rounded(8)
                 .flex_none()
                 .child(quirn::text(guild.name).text_ellipsis().whitespace_nowrap())
                 .child(quirn::div().text_size(12).text_color(quirn::rgb(theme::k_accent)).child(quirn::text("Вступить")));
  // A busy row returns here, before the pointer, hover and click handlers are attached, so it
  // matches the disabled state announced above.
  if (busy) return quirn::AnyElement(std::move(row));
  return quirn::AnyElement(
      std::move(row)
          .cursor_pointer()
          .hover([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.06F)); })
          .active([](quirn::StyleEdit& s) { s.bg(quirn::hsla(0, 0, 1, 0.10F)); })
          .on_click([handle = cx.weak_entity(), id = guild.id](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
            forward_to_view(handle, ecx.app(),
                            [id](ChatPreview& view, ViewContext& vcx) { join_public_community(view, id, vcx); });
          }));
}

}  // namespace veska::desktop::chat_preview
