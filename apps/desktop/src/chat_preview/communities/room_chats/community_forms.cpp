// The data of the community management forms: the invitation and ban lists
// and a room's permission table with their answers, the invitation link
// sent to a contact as a direct message, and the rows of the invitation list.

#include <algorithm>
#include <chrono>
#include <utility>

#include "veska/client_core/communities/community_lists.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::BannedMember;
using client_core::communities::Invitation;
using client_core::communities::Permission;

}  // namespace

namespace communities {

// Prepares the message, then sends it, as one background task. The parameters are taken by value
// so that they live in the coroutine frame: the task outlives the click that spawned it, and
// references to the view's client, session or link text could dangle by then.
runtime::Async<std::expected<client_core::dm::MailboxMessage, ClientError>> invite_message_task(
    client_core::ApiClient api, client_core::session::Session session, protocol::DmKey conversation,
    protocol::Uuid client_message_id, std::string text) {
  // Preparation only borrows the session. It has to come before the send, which moves the session
  // away.
  auto prepared =
      client_core::dm::prepare_message(session, conversation, client_message_id, std::move(text), std::nullopt, {});
  // A message that cannot be prepared ends the task before anything is sent. Its error takes the
  // same form as a failed send, so the caller handles one kind of result.
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // g++12: the send is a named local, not a temporary inside co_await.
  auto send = client_core::dm::send_message(std::move(api), std::move(session), std::move(*prepared));
  co_return co_await std::move(send);
}

// Hands out one displayable invitation per call and nullopt once the list is used up. Unusable
// invitations are passed over inside the call, so the caller never sees a gap. With three
// invitations of which the second is used up, the first call returns row 0, the second call skips
// 1 and returns row 2, and the third returns nullopt.
std::optional<InvitationEntry> next_invitation_row(InvitationRowCursor& cursor) {
  while (cursor.position < cursor.invitations.size()) {
    // The position moves on before the checks below. Each `continue` relies on that: otherwise a
    // rejected invitation would be read again forever.
    const Invitation& invitation = cursor.invitations[cursor.position++];
    // A negative count is no valid state of an invitation.
    if (invitation.uses < 0) continue;
    // Without a limit an invitation is never used up. With a limit of 5, an invitation used 4
    // times still gets a row and one used 5 times does not.
    if (invitation.max_uses && invitation.uses >= static_cast<std::int32_t>(*invitation.max_uses)) continue;
    // An end outside the calendar is no end that can be shown: such an
    // invitation counts as expired, never as one without an end.
    if (invitation.expires_at_ms && !invitation_expiry(invitation.expires_at_ms)) continue;
    InvitationEntry row;
    row.id = invitation.id;
    // The code is moved into the row and its map entry removed, so one code ends up in one row
    // only. An invitation without a remembered code still gets its row, with the code left empty.
    if (const auto code = cursor.codes.find(invitation.id); code != cursor.codes.end()) {
      row.code = std::move(code->second);
      cursor.codes.erase(code);
    }
    row.use_limit = invitation.max_uses;
    // Negative counts were skipped above, so the conversion to unsigned keeps the value.
    row.uses = static_cast<std::uint32_t>(invitation.uses);
    // Ends that cannot be shown were skipped above, so an empty expiry in a finished row means
    // that the invitation has no end.
    row.expiry = invitation_expiry(invitation.expires_at_ms);
    return row;
  }
  return std::nullopt;
}

}  // namespace communities

// Starts the request that a newly shown form needs, chosen by the form's type, and returns at
// once. The answers arrive later in the on_..._loaded methods, or through load_community_details
// for an invitation. Forms of other types load nothing.
void communities::load_community_form_data(ChatPreview& root_view, const CommunityView& form, ViewContext& cx) {
  // A form that belongs to no community, or whose index is past the end of the list, has nothing
  // to load.
  const std::optional<std::size_t> index = view_community(form);
  if (!index || *index >= root_view.communities.size()) return;
  const std::size_t community = *index;
  // The local example's forms show what the view holds: nothing to load.
  if (root_view.communities[community].is_local()) return;
  if (const auto* invite = std::get_if<community_view::Invite>(&form)) {
    // Only an invitation into the community shows its members (whom not
    // to invite); the details load is one at a time by itself.
    if (!invite->target.room_key() && root_view.online && root_view.online->session != nullptr &&
        root_view.online->community_sync->community_features.invitation_links) {
      load_community_details(root_view, community, cx);
    }
    return;
  }
  if (const auto* access = std::get_if<community_view::Access>(&form)) {
    load_room_permissions(root_view, community, access->room.room, cx);
    return;
  }
  // The two remaining forms, invitations and bans, share the checks and the epoch below and differ
  // only in the request and its handler.
  const bool invitation_list = std::holds_alternative<community_view::Invites>(form);
  if (!invitation_list && !std::holds_alternative<community_view::Blocked>(form)) return;
  // Both session pointers are needed: community_session is dereferenced for the request a few
  // lines down.
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->community_session == nullptr)
    return;
  const CommunityEntry& entry = root_view.communities[community];
  if (entry.is_local()) return;
  // The epoch is read when the request starts and compared when the answer arrives. The community
  // index means something only for the list of this epoch; reading the epoch inside the handler
  // would make the comparison always succeed.
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  const client_core::session::Session& session = *root_view.online->community_session;
  if (invitation_list) {
    // The handler captures plain numbers and not `entry`, since the list may have been rebuilt or
    // reallocated by the time it runs. It gets the view again as an argument and looks the
    // community up anew.
    spawn_background(
        root_view, cx,
        client_core::communities::list_invitations(root_view.online->http_client, session, entry.community_id),
        [epoch, community](ChatPreview& view, std::expected<std::vector<Invitation>, ClientError> result,
                           ViewContext& vcx) {
          on_invitations_loaded(view, std::move(result), epoch, community, vcx);
        });
    return;
  }
  spawn_background(
      root_view, cx, client_core::communities::list_bans(root_view.online->http_client, session, entry.community_id),
      [epoch, community](ChatPreview& view, std::expected<std::vector<BannedMember>, ClientError> result,
                         ViewContext& vcx) { on_bans_loaded(view, std::move(result), epoch, community, vcx); });
}

// Replaces the community's invitation rows with the server's list, while keeping the codes that
// only the old rows hold.
void communities::on_invitations_loaded(ChatPreview& view, std::expected<std::vector<Invitation>, ClientError> result,
                                        std::uint64_t epoch, std::size_t community, ViewContext& cx) {
  // The list may have changed under the request: a result about a
  // community it no longer holds is dropped.
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (entry.hidden) return;
  // After a failure the rows already shown stay as they are; only the error is reported.
  if (!result) {
    report_community_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  // The codes are the client's own: those of invitations still listed stay.
  communities::InvitationRowCursor cursor{*result, {}, 0};
  // The codes must be taken out before the rows are cleared, or they would be lost with them. If
  // the old rows are A with code x and B with code y, and the answer lists B and C, then B keeps
  // y, C gets a row without a code, and x goes away with the cursor.
  for (InvitationEntry& invitation : entry.invitations) {
    if (invitation.code) cursor.codes.emplace(invitation.id, std::move(*invitation.code));
  }
  entry.invitations.clear();
  while (auto row = communities::next_invitation_row(cursor)) entry.invitations.push_back(std::move(*row));
  cx.notify();
}

// Takes the ban list under the same conditions as the invitations: same epoch, index still in
// range, community not hidden.
void communities::on_bans_loaded(ChatPreview& view, std::expected<std::vector<BannedMember>, ClientError> result,
                                 std::uint64_t epoch, std::size_t community, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (entry.hidden || entry.is_local()) return;
  // A success replaces the whole list, so an empty answer empties it. A failure keeps the previous
  // bans and reports the error.
  if (result) {
    entry.bans = std::move(*result);
  } else {
    report_community_error(view, result.error(), cx);
  }
  cx.notify();
}

// Requests a room's permission table for the room itself and for the form that may be open on top.
// It does nothing for a local room or for an index out of range.
void communities::load_room_permissions(ChatPreview& root_view, std::size_t community, std::size_t room,
                                        ViewContext& cx) {
  if (!root_view.online || root_view.online->community_session == nullptr || community >= root_view.communities.size())
    return;
  const CommunityEntry& entry = root_view.communities[community];
  if (room >= entry.rooms.size() || entry.rooms[room].server == RoomServer::Local) return;
  // Remembers which card was on top when the request started. Without a card the key stays nil,
  // and the answer then updates the room but fills no form.
  const ProfileCard* top = root_view.profile_stack.top();
  const protocol::Uuid key = top != nullptr ? top->key : protocol::Uuid{};
  const std::uint64_t epoch = root_view.online->community_sync->communities_epoch;
  spawn_background(
      root_view, cx,
      client_core::communities::fetch_room_permissions(root_view.online->http_client,
                                                       *root_view.online->community_session, entry.rooms[room].room_id),
      [epoch, community, room, key](ChatPreview& view, std::expected<std::vector<Permission>, ClientError> result,
                                    ViewContext& vcx) {
        on_room_permissions_loaded(view, std::move(result), epoch, community, room, key, vcx);
      });
}

// Takes the same path as the first load. A form that has already received its rules keeps both its
// edits and its baseline; only the table stored in the room is renewed.
void communities::reload_room_permissions(ChatPreview& view, std::size_t community, std::size_t room, ViewContext& cx) {
  load_room_permissions(view, community, room, cx);
}

// Applies a permission answer in two places: always to the room, once the checks pass, and at most
// once to the form that asked for it.
void communities::on_room_permissions_loaded(ChatPreview& view,
                                             std::expected<std::vector<Permission>, ClientError> result,
                                             std::uint64_t epoch, std::size_t community, std::size_t room,
                                             protocol::Uuid card_key, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != epoch) return;
  if (community >= view.communities.size()) return;
  CommunityEntry& owner = view.communities[community];
  if (room >= owner.rooms.size() || owner.hidden || owner.pending_deletion()) return;
  // The user's own role is checked on arrival, because it may have changed while the request was
  // running. An answer about a room that is no longer viewable is dropped.
  if (!communities::room_viewable(owner.rooms[room], effective_own_role(owner))) return;
  if (!result) {
    report_community_error(view, result.error(), cx);
    cx.notify();
    return;
  }
  // Starts from default rules, so a role missing from the answer keeps the default and not its
  // earlier rule. If a role is listed twice, the later entry wins.
  RoomRules rules{};
  for (const Permission& permission : *result) {
    const auto role = static_cast<std::size_t>(permission.role);
    // The role comes from the server and is used as an index, so a value beyond the table is
    // ignored and never written.
    if (role < rules.size()) rules[role] = client_core::communities::PermissionRule{permission.view, permission.send};
  }
  // Stored before the form is looked at, so the room has its new rules even if the user has since
  // closed the form.
  owner.rooms[room].room_rules = rules;
  // The form on top is filled once, and only when it is the one the request
  // was made for.
  ProfileCard* top = view.profile_stack.top();
  // The key proves that it is the same card as at the request, and shows() that this card still
  // displays the access form of this very room. A nil key is ruled out so that a request made
  // without a card matches none.
  if (top != nullptr && !card_key.is_nil() && top->key == card_key &&
      top->shows(community_view::Access{RoomKey{community, room}})) {
    CommunityForm& access = *top->form();
    PermissionFormRules& form = access.permission_rules ? *access.permission_rules : access.permission_rules.emplace();
    // The edited rules and the baseline start out equal, so the form begins without a difference
    // between them. Setting `received` keeps a later answer from overwriting what the user has
    // changed since.
    if (!form.received) {
      form.edited = rules;
      form.baseline = rules;
      form.received = true;
      top->status.reset();
    }
  }
  cx.notify();
}

// Sends the open invitation form's link to one contact. Every check comes before the contact is
// marked, so a refused click leaves no trace in the form.
void communities::send_invitation_to_contact(ChatPreview& root_view, protocol::DmKey contact, protocol::Uuid account,
                                             ViewContext& cx) {
  ProfileCard* card = root_view.profile_stack.top();
  CommunityForm* form = card != nullptr ? card->form() : nullptr;
  if (form == nullptr || !std::holds_alternative<community_view::Invite>(form->view) || !form->invitation) return;
  InvitationContacts& invitation = *form->invitation;
  // An invitation into the community goes only to people who are not in it yet. That can be told
  // only from a loaded member list, so nothing is sent before the details are there.
  if (!invitation.voice_room) {
    const std::size_t community = std::get<community_view::Invite>(form->view).target.community();
    if (community >= root_view.communities.size()) return;
    const CommunityEntry& entry = root_view.communities[community];
    if (entry.is_local() || !entry.details_loaded) return;
    if (std::ranges::any_of(entry.members, [&](const MemberEntry& m) { return m.account_id == account; })) return;
  }
  switch (invitation.link_state) {
    case InvitationLinkState::None:
    case InvitationLinkState::Unusable: return;
    case InvitationLinkState::Expiring:
      // The moment of expiry already counts as expired: with an expiry of 1000, a clock at 999
      // sends and one at 1000 does not. Without a clock the link's end cannot be judged, so
      // nothing is sent.
      if (!root_view.local_clock || invitation.expiry_ms <= unix_millis(root_view.local_clock->now())) return;
      break;
    case InvitationLinkState::Permanent: break;
  }
  // Only a signed-in view sends: the local example (a voice room's
  // invitation skips the community check) marks nothing.
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->runtime == nullptr) return;
  // A contact marked earlier keeps its entry, and with it its message id. If its state is Ready
  // again, the next attempt goes out under the same id and not as a new message.
  auto [marked, fresh] = invitation.marked.try_emplace(contact);
  if (fresh) marked->second.client_message_id = client_core::message_actions::random_uuid();
  // Only a Ready contact goes on. The state becomes Sending before the task is spawned, so a
  // second click on the same contact stops here.
  if (marked->second.state != InviteSendState::Ready) return;
  marked->second.state = InviteSendState::Sending;
  card->status.reset();
  // The token, contact and message id are copied for the handler because the card, the form and
  // the `marked` entry may be gone when the answer comes. Together they tell it which invitation
  // and which attempt the result belongs to.
  const InvitationToken token = invitation.identity_token;
  const protocol::Uuid client_message_id = marked->second.client_message_id;
  spawn_background(
      root_view, cx,
      invite_message_task(root_view.online->http_client, *root_view.online->session, contact, client_message_id,
                          invitation.link_text),
      [token, contact, client_message_id](
          ChatPreview& view, std::expected<client_core::dm::MailboxMessage, ClientError> result, ViewContext& vcx) {
        direct_chats::apply_invitation_sent(view, std::move(result), token, contact, client_message_id, vcx);
      });
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
