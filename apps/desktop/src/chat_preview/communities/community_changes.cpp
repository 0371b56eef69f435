// Community changes from the management forms: one request at a time, each
// optionally followed by a new community picture, and the answer applied
// only where the user still looks — a form opens, closes or shows its new
// link only while the card that sent it is still on top. Also the member
// list's removal and role change, for server members and for the local
// example's own list.

#include "veska/desktop/chat_preview/communities/community_changes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "veska/client_core/communities/invite_links.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/invitation_contacts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::communities::AdminChange;
using client_core::communities::AdminOutcome;
using ChangeAnswer = std::expected<AdminOutcome, ClientError>;

/// The change, then the picture once the change succeeded; the first error is the answer.
runtime::Async<ChangeAnswer> apply_community_change(client_core::ApiClient api, client_core::session::Session session,
                                                    AdminChange change, std::optional<std::string> picture) {
  const std::optional<protocol::Uuid> named = communities::change_community_id(change);
  // g++12: the operation is a named local, not a temporary inside co_await.
  auto applying = client_core::communities::apply_admin_change(api, session, std::move(change));
  ChangeAnswer applied = co_await std::move(applying);
  if (!applied || !picture) co_return applied;
  const std::optional<protocol::Uuid> guild = named ? named : (applied->guild ? std::optional(applied->guild->id) : std::nullopt);
  if (!guild) co_return applied;
  auto uploading = client_core::communities::upload_avatar(api, session, *guild, std::move(picture));
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  co_return applied;
}

/// The index of the community a change is about, when the view knows it.
std::optional<std::size_t> concerned_community(const ChatPreview& view, const AdminChange& change,
                                               const client_core::session::AccountKey& key) {
  if (const auto id = communities::change_community_id(change)) return communities::community_index_of(view, key, *id);
  const auto room = communities::change_room_id(change);
  if (!room) return std::nullopt;
  for (std::size_t index = 0; index < view.communities.size(); ++index) {
    const CommunityEntry& entry = view.communities[index];
    if (entry.is_local() || entry.server_key != key) continue;
    const bool holds = std::ranges::any_of(entry.rooms, [&](const RoomEntry& r) {
      return r.server != RoomServer::Local && r.room_id == *room;
    });
    if (holds) return index;
  }
  return std::nullopt;
}

/// Removing the user's own membership is leaving the community.
bool leaves_community(const AdminChange& change, const client_core::session::Session& session) {
  const auto* removal = std::get_if<client_core::communities::RemoveMember>(&change);
  return removal != nullptr && removal->account == session.account_id();
}

InvitationToken token_of(const protocol::Uuid& id) {
  InvitationToken token{};
  const auto& bytes = id.bytes();
  std::copy(bytes.begin(), bytes.end(), token.begin());
  return token;
}

}  // namespace

namespace communities {

std::optional<protocol::Uuid> change_community_id(const AdminChange& change) {
  using namespace client_core::communities;
  return std::visit(
      [](const auto& c) -> std::optional<protocol::Uuid> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CreateCommunity>) {
          return c.id;
        } else if constexpr (requires { c.guild; }) {
          return c.guild;
        } else {
          return std::nullopt;
        }
      },
      change);
}

bool keeps_form_open(const AdminChange& change) {
  using namespace client_core::communities;
  if (const auto* ban = std::get_if<SetBan>(&change)) return !ban->banned;
  return std::holds_alternative<SetMemberRole>(change) || std::holds_alternative<RevokeInvitation>(change) ||
         std::holds_alternative<SetRoomPermission>(change);
}

std::optional<protocol::Uuid> change_room_id(const AdminChange& change) {
  return std::visit(
      [](const auto& c) -> std::optional<protocol::Uuid> {
        if constexpr (requires { c.room; }) {
          return c.room;
        } else {
          return std::nullopt;
        }
      },
      change);
}

namespace {

/// A rule the service stored for a room: the room shows it, and the access
/// page's new rule moves on to the first role still without one.
void store_room_rule(ChatPreview& view, std::size_t community, const client_core::communities::SetRoomPermission& stored) {
  std::vector<RoomEntry>& rooms = view.communities[community].rooms;
  const auto room = std::ranges::find(rooms, stored.room, &RoomEntry::room_id);
  if (room == rooms.end()) return;
  room->room_rules[static_cast<std::size_t>(stored.role)] = stored.rule;
  CommunityForm* form = view.profile_stack.top_form();
  const RoomKey key{community, static_cast<std::size_t>(room - rooms.begin())};
  if (form == nullptr || !(form->view == CommunityView(community_view::Access{key}))) return;
  const auto unset = std::ranges::find_if(room->room_rules, [](const auto& rule) { return !rule.has_value(); });
  const GuildRole next =
      unset != room->room_rules.end() ? static_cast<GuildRole>(unset - room->room_rules.begin()) : form->new_rule.role;
  form->new_rule = NewRoomRule{next, true, true};
}

}  // namespace

}  // namespace communities

void communities::run_community_action(ChatPreview& root_view, AdminChange change, std::optional<std::string> picture,
                                       ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || root_view.online->community_session == nullptr)
    return;
  if (root_view.online->community_sync->community_request_pending) return;
  const client_core::session::Session& session = *root_view.online->community_session;
  root_view.online->community_sync->community_request_pending = true;
  communities::ChangeContext context;
  context.epoch = root_view.online->community_sync->communities_epoch;
  context.community = concerned_community(root_view, change, session.account_key());
  context.card = top_card_key(root_view);
  context.removes_community = leaves_community(change, session);
  context.keep_form = keeps_form_open(change);
  if (const auto* revoke = std::get_if<client_core::communities::RevokeInvitation>(&change)) {
    context.revoked_invitation = revoke->invitation;
  }
  if (const auto* rule = std::get_if<client_core::communities::SetRoomPermission>(&change)) context.stored_rule = *rule;
  auto task = apply_community_change(root_view.online->http_client, session, std::move(change), std::move(picture));
  spawn_background(root_view, cx, std::move(task), [context](ChatPreview& view, ChangeAnswer result, ViewContext& vcx) {
    apply_community_change_result(view, std::move(result), context, vcx);
  });
  cx.notify();
}

void communities::apply_community_change_result(ChatPreview& view, ChangeAnswer result,
                                                communities::ChangeContext context, ViewContext& cx) {
  if (!view.online || view.online->community_sync->communities_epoch != context.epoch) return;
  view.online->community_sync->community_request_pending = false;
  const bool unchanged = top_card_key(view) == context.card;
  if (!result) {
    report_community_error(view, result.error(), cx);
    if (!view.online) return;
  } else if (view.online->community_session != nullptr) {
    const client_core::session::AccountKey key = view.online->community_session->account_key();
    switch (result->kind) {
      case AdminOutcome::Kind::CommunityCreated: {
        if (!result->guild) break;
        const std::size_t index = upsert_community(view, std::move(*result->guild), key);
        if (unchanged) {
          view.profile_stack.clear();
          ++view.selection_generation;
          view.selected_community = index;
        }
        reload_community_details(view, index, cx);
        break;
      }
      case AdminOutcome::Kind::CommunityUpdated:
        if (result->guild) (void)upsert_community(view, std::move(*result->guild), key);
        if (unchanged) close_form_after_action(view, false, cx);
        break;
      case AdminOutcome::Kind::InvitationCode: {
        ProfileCard* card = view.profile_stack.top();
        CommunityForm* form = card != nullptr ? card->form() : nullptr;
        if (!unchanged || form == nullptr) break;
        const std::string link =
            client_core::communities::invite_link(view.online->community_session->connection(), result->code);
        std::optional<std::chrono::sys_time<std::chrono::milliseconds>> expires;
        if (result->invitation && result->invitation->expires_at_ms) {
          expires = std::chrono::sys_time<std::chrono::milliseconds>(
              std::chrono::milliseconds(*result->invitation->expires_at_ms));
        }
        const auto* invite = std::get_if<community_view::Invite>(&form->view);
        if (invite != nullptr && invite->target.community() < view.communities.size() && result->invitation) {
          std::vector<InvitationEntry>& list = view.communities[invite->target.community()].invitations;
          const protocol::Uuid id = result->invitation->id;
          std::erase_if(list, [&](const InvitationEntry& known) { return known.id == id; });
          // A code that may not be shown is kept by no list: it is neither
          // shown, encoded into a QR card nor copied from there.
          std::optional<std::string> code;
          if (invitation_code_shown(result->code)) code = result->code;
          list.push_back({id, std::move(code), result->invitation->max_uses,
                          static_cast<std::uint32_t>(std::max(result->invitation->uses, 0)), expires});
        }
        // A new identity: sends started for the previous link are its own.
        card->key = client_core::message_actions::random_uuid();
        form->operation_id = card->key;
        if (form->invitation) {
          // A code that may not be shown is no link the dialog offers.
          if (invitation_code_shown(result->code)) {
            store_invitation_link(*form->invitation, link,
                                  result->invitation ? result->invitation->expires_at_ms : std::nullopt,
                                  token_of(card->key));
          } else {
            const bool voice_room = form->invitation->voice_room;
            form->invitation.emplace().voice_room = voice_room;
          }
        }
        // The new link is shown with the settings it was made with.
        form->sub_page = false;
        if (form->invite_options) {
          form->invite_options->saved_lifetime_hours.reset();
          form->invite_options->saved_role.reset();
          form->invite_options->saved_uses_limit.reset();
        }
        form->busy = false;
        card->error.reset();
        card->status.reset();
        break;
      }
      case AdminOutcome::Kind::Done:
        if (context.revoked_invitation && context.community && *context.community < view.communities.size()) {
          std::erase_if(view.communities[*context.community].invitations,
                        [&](const InvitationEntry& known) { return known.id == *context.revoked_invitation; });
        }
        if (context.stored_rule && context.community && *context.community < view.communities.size()) {
          communities::store_room_rule(view, *context.community, *context.stored_rule);
        }
        if (context.removes_community && context.community && *context.community < view.communities.size()) {
          // The list refresh in flight still lists the community: it is dropped.
          ++view.online->community_sync->community_refresh_generation;
          view.online->community_sync->community_refresh_pending = false;
          view.online->community_sync->community_refresh_due.reset();
          const std::string pin = pins::item_pin_key(view, true, *context.community);
          const bool pinned = std::erase(view.pinned_items, pin) + std::erase(view.rail_items, pin) > 0;
          if (pinned) pins::publish_pinned_items(view);
          hide_community(view, *context.community, cx);
        } else if (unchanged) {
          close_form_after_action(view, context.keep_form, cx);
        }
        break;
    }
  }
  refresh_communities(view, cx);
  cx.notify();
}

void communities::close_form_after_action(ChatPreview& view, bool keep, ViewContext& cx) {
  ProfileStack& stack = view.profile_stack;
  ProfileCard* card = stack.top();
  if (card == nullptr) return;
  const auto details = [&](const ProfileCard& of) {
    const CommunityForm* form = of.form();
    const std::optional<std::size_t> community = form != nullptr ? view_community(form->view) : std::nullopt;
    if (community) reload_community_details(view, *community, cx);
  };
  if (keep) {
    if (CommunityForm* form = card->form()) form->busy = false;
    card->error.reset();
    card->status.reset();
    details(*card);
    if (const CommunityForm* form = stack.top_form()) load_community_form_data(view, CommunityView(form->view), cx);
    cx.notify();
    return;
  }
  const ProfileCard closed = std::move(*card);
  stack.cards.pop_back();
  const CommunityForm* closed_form = closed.form();
  // A removed room or community takes every form over it along.
  const bool removal = closed_form != nullptr && std::holds_alternative<community_view::Remove>(closed_form->view);
  if (removal || stack.cards.empty()) {
    stack.clear();
    view.refocus_view = true;
    details(closed);
  } else {
    details(*stack.top());
    if (const CommunityForm* front = stack.top_form()) {
      if (front->focus) view.pending_focus_handle = (*front->focus)[1];
      load_community_form_data(view, CommunityView(front->view), cx);
    }
  }
  sync_community_panel(view);
  cx.notify();
}

void communities::remove_community_member(ChatPreview& view, std::size_t community,
                                          const communities::MemberRef& member, std::uint8_t ban_choice,
                                          ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (!entry.is_local()) {
    if (!member.account) return;
    if (ban_choice == 0) {
      run_community_action(view, client_core::communities::SetBan{entry.community_id, *member.account, true},
                           std::nullopt, cx);
    } else {
      run_community_action(view, client_core::communities::RemoveMember{entry.community_id, *member.account},
                           std::nullopt, cx);
    }
    return;
  }
  if (effective_own_role(entry) != k_role_owner || member.display_name == k_own_example_name) return;
  std::erase_if(entry.members, [&](const MemberEntry& m) {
    return m.display_name == member.display_name && m.role != k_role_owner;
  });
  entry.index_own_member();
  if (ban_choice == 0) {
    client_core::communities::BannedMember banned;
    banned.display_name = member.display_name;
    entry.bans.push_back(std::move(banned));
  }
  cx.notify();
}

void communities::set_community_member_role(ChatPreview& view, std::size_t community,
                                            const communities::MemberRef& member, GuildRole role, ViewContext& cx) {
  if (community >= view.communities.size()) return;
  CommunityEntry& entry = view.communities[community];
  if (!entry.is_local()) {
    if (!member.account) return;
    run_community_action(view, client_core::communities::SetMemberRole{entry.community_id, *member.account, role},
                         std::nullopt, cx);
    return;
  }
  if (effective_own_role(entry) != k_role_owner || member.display_name == k_own_example_name) return;
  const auto found = std::ranges::find_if(entry.members, [&](const MemberEntry& m) {
    return m.display_name == member.display_name && m.role != k_role_owner;
  });
  if (found == entry.members.end()) return;
  found->role = role;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
