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
#include "veska/desktop/chat_preview/online.hpp"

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
  if (const auto id = communities::change_community_id(change)) return view.community_index_of(key, *id);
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

}  // namespace communities

void ChatPreview::run_community_action(AdminChange change, std::optional<std::string> picture, ViewContext& cx,
                                       communities::FormAfterChange after) {
  if (!online || online->session == nullptr || online->community_session == nullptr) return;
  if (online->community_action_in_flight) return;
  const client_core::session::Session& session = *online->community_session;
  online->community_action_in_flight = true;
  communities::ChangeContext context;
  context.epoch = online->communities_epoch;
  context.community = concerned_community(*this, change, session.account_key());
  context.card = top_card_key();
  context.removes_community = leaves_community(change, session);
  context.after = after;
  auto task = apply_community_change(online->http_client, session, std::move(change), std::move(picture));
  spawn_background(*this, cx, std::move(task), [context](ChatPreview& view, ChangeAnswer result, ViewContext& vcx) {
    view.apply_community_change_result(std::move(result), context, vcx);
  });
  cx.notify();
}

void ChatPreview::apply_community_change_result(ChangeAnswer result, communities::ChangeContext context,
                                                ViewContext& cx) {
  if (!online || online->communities_epoch != context.epoch) return;
  online->community_action_in_flight = false;
  const bool unchanged = top_card_key() == context.card;
  if (!result) {
    report_community_error(result.error(), cx);
    if (!online) return;
  } else if (online->community_session != nullptr) {
    const client_core::session::AccountKey key = online->community_session->account_key();
    switch (result->kind) {
      case AdminOutcome::Kind::CommunityCreated: {
        if (!result->guild) break;
        const std::size_t index = upsert_community(std::move(*result->guild), key);
        if (unchanged) {
          profile_stack.clear();
          ++selection_generation;
          selected_community = index;
        }
        load_community_details(index, cx);
        break;
      }
      case AdminOutcome::Kind::CommunityUpdated:
        if (result->guild) (void)upsert_community(std::move(*result->guild), key);
        if (unchanged) finish_community_form(communities::FormAfterChange::Close, cx);
        break;
      case AdminOutcome::Kind::InvitationCode: {
        ProfileCard* card = profile_stack.top();
        if (!unchanged || card == nullptr) break;
        const std::string link =
            client_core::communities::invite_link(online->community_session->connection(), result->code);
        std::optional<std::chrono::sys_time<std::chrono::milliseconds>> expires;
        if (result->invitation && result->invitation->expires_at_ms) {
          expires = std::chrono::sys_time<std::chrono::milliseconds>(
              std::chrono::milliseconds(*result->invitation->expires_at_ms));
        }
        if (card->kind == k_invitation_form_kind && card->community && *card->community < communities.size() &&
            result->invitation) {
          std::vector<InvitationEntry>& list = communities[*card->community].invitations;
          const protocol::Uuid id = result->invitation->id;
          std::erase_if(list, [&](const InvitationEntry& known) { return known.id == id; });
          list.push_back({id, result->code, result->invitation->max_uses,
                          static_cast<std::uint32_t>(std::max(result->invitation->uses, 0)), expires});
        }
        // A new identity: sends started for the previous link are its own.
        card->key = client_core::message_actions::random_uuid();
        if (card->invitation) {
          card->invitation->identity_token = token_of(card->key);
          card->invitation->marked.clear();
        }
        card->busy = false;
        card->error.reset();
        card->status.reset();
        card->invitation_link = link;
        card->invitation_expires = expires;
        break;
      }
      case AdminOutcome::Kind::Done:
        if (context.removes_community && context.community && *context.community < communities.size()) {
          // The list refresh in flight still lists the community: it is dropped.
          ++online->community_refresh_generation;
          online->community_refresh_pending = false;
          online->community_refresh_due.reset();
          const std::string pin = item_pin_key(true, *context.community);
          const bool pinned = std::erase(pinned_items, pin) + std::erase(rail_items, pin) > 0;
          if (pinned) publish_pinned_items();
          hide_community(*context.community, cx);
        } else if (unchanged) {
          finish_community_form(context.after, cx);
        }
        break;
    }
  }
  refresh_communities(cx);
  cx.notify();
}

void ChatPreview::finish_community_form(communities::FormAfterChange after, ViewContext& cx) {
  ProfileCard* card = profile_stack.top();
  if (card == nullptr) return;
  const std::optional<std::size_t> community = card->community;
  if (after == communities::FormAfterChange::Close) {
    profile_stack.cards.pop_back();
    if (profile_stack.cards.empty()) profile_stack.clear();
  } else {
    card->busy = false;
    card->status.reset();
  }
  if (community && *community < communities.size() && !communities[*community].is_local()) {
    load_community_details(*community, cx);
  }
  cx.notify();
}

void ChatPreview::remove_community_member(std::size_t community, const communities::MemberRef& member,
                                          std::uint8_t ban_choice, ViewContext& cx) {
  if (community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (!entry.is_local()) {
    if (!member.account) return;
    if (ban_choice == 0) {
      run_community_action(client_core::communities::SetBan{entry.community_id, *member.account, true}, std::nullopt,
                           cx);
    } else {
      run_community_action(client_core::communities::RemoveMember{entry.community_id, *member.account}, std::nullopt,
                           cx);
    }
    return;
  }
  if (effective_own_role(entry) != k_role_owner || member.display_name == k_own_example_name) return;
  std::erase_if(entry.members, [&](const MemberEntry& m) {
    return m.display_name == member.display_name && m.role != k_role_owner;
  });
  if (ban_choice == 0) {
    client_core::communities::BannedMember banned;
    banned.display_name = member.display_name;
    entry.bans.push_back(std::move(banned));
  }
  cx.notify();
}

void ChatPreview::set_community_member_role(std::size_t community, const communities::MemberRef& member,
                                            GuildRole role, ViewContext& cx) {
  if (community >= communities.size()) return;
  CommunityEntry& entry = communities[community];
  if (!entry.is_local()) {
    if (!member.account) return;
    run_community_action(client_core::communities::SetMemberRole{entry.community_id, *member.account, role},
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
