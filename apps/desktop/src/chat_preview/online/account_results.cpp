// The signed-in account's own profile and its window title, the voice
// menu's invitations with their answers, and the small listeners of the call
// surface and the settings navigation.

#include <algorithm>
#include <utility>

#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/window.hpp"
#include "veska/client_core/communities/admin_change.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;

/// An invitation sent from the voice menu lets one person in, within a day.
constexpr std::uint16_t k_voice_invite_uses = 1;
constexpr std::uint16_t k_voice_invite_hours = 24;

/// What the operation learns before anything is written: whether the user
/// may invite at all, and whether the person is a member already.
std::optional<std::uint8_t> voice_invite_refusal(const client_core::communities::LoadedCommunity& loaded,
                                                 protocol::Uuid person, bool members_may_invite) {
  if (!may_invite(loaded.guild.role, members_may_invite)) return k_voice_invite_no_access;
  if (loaded.members && std::ranges::any_of(*loaded.members, [&](const client_core::communities::Member& member) {
        return member.account_id == person;
      })) {
    return k_voice_invite_member;
  }
  return std::nullopt;
}

}  // namespace

runtime::Async<std::expected<std::uint8_t, ClientError>> send_voice_invite(client_core::ApiClient api,
                                                                           client_core::session::Session session,
                                                                           VoiceInviteTarget target, protocol::Uuid person,
                                                                           protocol::Uuid request_id) {
  namespace cc = client_core::communities;
  // g++12: every operation is a named local, not a temporary inside co_await.
  auto loading = cc::load_community(api, session, target.community_id, std::nullopt);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (const auto refused = voice_invite_refusal(*loaded, person, target.members_may_invite)) co_return *refused;

  auto opening = client_core::dm::open_conversation(api, session, client_core::dm::ConversationTarget::id(person));
  auto conversation = co_await std::move(opening);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  using client_core::dm::ContactState;
  if (conversation->contact == ContactState::BlockedByYou || conversation->contact == ContactState::BlockedByPeer) {
    co_return k_voice_invite_no_access;
  }

  // The request id names both the invitation and its message, so a repeat
  // after a lost answer is recognised as the same invitation and stored once.
  cc::CreateInvitation invitation{target.community_id, request_id, k_voice_invite_uses, k_voice_invite_hours,
                                  target.room_id, std::nullopt};
  auto creating = cc::apply_admin_change(api, session, std::move(invitation));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (created->kind != cc::AdminOutcome::Kind::InvitationCode || created->code.empty()) {
    co_return std::unexpected(ClientError::incompatible("Сервер не вернул приглашение"));
  }
  std::string link = cc::invite_link(session.connection(), created->code);
  auto prepared = client_core::dm::prepare_message(session, conversation->id, request_id, std::move(link), std::nullopt, {});
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto sending = client_core::dm::send_message(std::move(api), std::move(session), std::move(*prepared));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return k_voice_invite_sent;
}

std::string_view voice_invite_label(const VoiceInvite* invite) {
  if (invite == nullptr) return "Пригласить";
  switch (invite->state) {
    case k_voice_invite_sending: return "Отправляем…";
    case k_voice_invite_sent: return "Отправлено";
    case k_voice_invite_member: return "Уже на сервере";
    case k_voice_invite_no_access: return "Нет доступа";
    default: return "Повторить";
  }
}

void online::invite_to_voice(ChatPreview& root_view, protocol::Uuid account, ViewContext& cx) {
  if (!root_view.popover || !root_view.popover->target || account.is_nil()) return;
  // Only a signed-in view invites: the local example sends nothing.
  if (!root_view.online || root_view.online->community_session == nullptr || root_view.online->runtime == nullptr)
    return;
  const RoomLink link = *root_view.popover->target;
  if (link.community >= root_view.communities.size() || link.room >= root_view.communities[link.community].rooms.size())
    return;
  const CommunityEntry& community = root_view.communities[link.community];
  const RoomEntry& room = community.rooms[link.room];
  if (community.is_local() || !(*community.server_key == root_view.online->community_session->account_key()) ||
      room.server != RoomServer::Voice) {
    return;
  }
  auto [entry, fresh] = root_view.popover->voice_invites.try_emplace(account);
  if (fresh) {
    entry->second.request_id = client_core::message_actions::random_uuid();
  } else if (entry->second.state != k_voice_invite_failed) {
    // Sending, or settled: a second press changes nothing.
    return;
  }
  entry->second.state = k_voice_invite_sending;
  const VoiceInviteTarget target{community.community_id, room.room_id, community.members_may_invite};
  spawn_background(
      root_view, cx,
      send_voice_invite(root_view.online->http_client, *root_view.online->community_session, target, account,
                        entry->second.request_id),
      [link, account](ChatPreview& view, std::expected<std::uint8_t, ClientError> result, ViewContext& vcx) {
        on_voice_invite_sent(view, std::move(result), link, account, vcx);
      });
  cx.notify();
}

void online::on_voice_invite_sent(ChatPreview& view, std::expected<std::uint8_t, ClientError> result, RoomLink target,
                                  protocol::Uuid account, ViewContext& cx) {
  std::uint8_t state = k_voice_invite_failed;
  if (result) {
    state = *result;
  } else if (end_session_on_auth_error(view, result.error(), cx)) {
    return;
  }
  // The picker closed, or opened for another room, meanwhile: the answer goes.
  if (!view.popover || !view.popover->target || view.popover->target->community != target.community ||
      view.popover->target->room != target.room) {
    return;
  }
  const auto entry = view.popover->voice_invites.find(account);
  if (entry == view.popover->voice_invites.end()) return;
  entry->second.state = state;
  cx.notify();
}

void online::click_screen_fullscreen(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (view.hooks.enter_screen_fullscreen) view.hooks.enter_screen_fullscreen(view, window, cx);
}

void online::open_participant_menu_at_pointer(ChatPreview& view, std::optional<quirn::Point> pointer,
                                              quirn::Bounds element, ViewContext& cx) {
  if (!view.hooks.open_voice_context_menu) return;
  const quirn::Point at = pointer.value_or(quirn::Point{element.left(), element.bottom()});
  (void)view.hooks.open_voice_context_menu(view, at, cx);
}

}  // namespace veska::desktop::chat_preview
