// Contacts of the signed-in account: accepting a peer's contact request, the
// accounts the user has blocked (the list, blocking and unblocking one), the
// contact state of a direct chat and who may write where, and the changes
// the server reports to a conversation's cached history.
//
// A block shows at once and the request follows; while it runs, the account
// stays in `block_changes_in_flight` and neither a list load nor a contact
// state from the server changes what the user chose for it.

#include <exception>
#include <expected>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/dm/people.hpp"
#include "veska/desktop/account_files/outbox.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::blocks::BlockEntry;
using client_core::blocks::Blocking;
using client_core::dm::Conversation;

constexpr log::Logger k_contacts_log{"apps_desktop"};

/// The other participant of a direct chat; none when the own account is not
/// one of the two.
std::optional<protocol::Uuid> peer_of(const DirectChat& direct, const protocol::Uuid& own) {
  if (direct.first_member == own) return direct.second_member;
  if (direct.second_member == own) return direct.first_member;
  return std::nullopt;
}

/// The chat index of the conversation of the own account with `account`.
std::optional<std::size_t> conversation_with(const ChatPreview& view, const protocol::Uuid& own,
                                             const protocol::Uuid& account) {
  auto key = protocol::DmKey::create(own, account);
  if (!key) return std::nullopt;
  return direct_chats::find_chat(view.direct_chats, *key);
}

}  // namespace

// --- The contact request ---

void direct_chats::accept_contact_request(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  if (chat >= root_view.chats.size() || !root_view.chats[chat].direct) return;
  ChatEntry& entry = root_view.chats[chat];
  DirectChat& direct = *entry.direct;
  // A blocked peer's request is never accepted; the favourites chat has no peer to check.
  if (!entry.favourites) {
    const auto peer = peer_of(direct, root_view.online->session->account_id());
    if (peer && is_peer_blocked(root_view, *peer)) return;
  }
  if (direct.status != ConversationStatus::Pending || direct.contact_change_in_flight) return;
  const auto key = direct_chats::chat_key(direct);
  if (!key) return;
  direct.contact_change_in_flight = true;
  ++direct.contact_generation;
  ++direct.revision;
  publish_watch_interest(root_view, cx);
  const protocol::DmKey conversation = *key;
  spawn_background(
      root_view, cx,
      client_core::dm::keep_contact(root_view.online->http_client, *root_view.online->session, conversation),
      [chat, conversation](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
        apply_contact_added(view, std::move(result), chat, conversation, context);
      });
  cx.notify();
}

void direct_chats::apply_contact_added(ChatPreview& view, std::expected<void, ClientError> result, std::size_t chat,
                                       protocol::DmKey conversation, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  // The list was rebuilt since: the index holds another conversation now.
  if (chat >= view.chats.size() || !view.chats[chat].direct ||
      direct_chats::chat_key(*view.chats[chat].direct) != conversation) {
    k_contacts_log.warn("contact addition: chat ", static_cast<unsigned long long>(chat),
               " no longer holds the conversation; result dropped");
    return;
  }
  DirectChat& direct = *view.chats[chat].direct;
  direct.contact_change_in_flight = false;
  ++direct.revision;
  publish_watch_interest(view, cx);
  if (result) {
    set_contact_state(view, chat, ConversationStatus::Ready, cx);
  } else {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    // The state stays as it was; the button may be pressed again.
    view.online->status_message = client_error_text(result.error());
  }
  cx.notify();
}

// --- Blocked accounts ---

void direct_chats::refresh_blocked_peers(ChatPreview& root_view, ViewContext& cx) {
  const auto handles = online::session_handles(root_view);
  if (!handles) return;
  const std::uint64_t epoch = root_view.online->session_epoch;
  spawn_background(root_view, cx, client_core::blocks::list_blocked_accounts(handles->http, *handles->session),
                   [epoch](ChatPreview& view, std::expected<std::vector<BlockEntry>, ClientError> result,
                           ViewContext& context) { apply_blocked_peers(view, std::move(result), epoch, context); });
}

void direct_chats::apply_blocked_peers(ChatPreview& view, std::expected<std::vector<BlockEntry>, ClientError> result,
                                       std::uint64_t epoch, ViewContext& cx) {
  // A failed load keeps the previous list, silently.
  if (!view.online || view.online->session_epoch != epoch || !result) return;
  std::map<protocol::Uuid, std::string> listed;
  for (BlockEntry& block : *result) {
    listed.insert_or_assign(block.account_id, block.display_name ? std::move(*block.display_name)
                                                                 : std::move(block.username));
  }
  // What the user chose for an account whose request still runs wins.
  std::map<protocol::Uuid, std::string>& blocked = view.direct_chats.blocked_peers;
  for (const protocol::Uuid& account : view.direct_chats.block_changes_in_flight) {
    if (const auto chosen = blocked.find(account); chosen != blocked.end()) {
      listed.insert_or_assign(account, chosen->second);
    } else {
      listed.erase(account);
    }
  }
  std::vector<protocol::Uuid> unblocked;
  for (const auto& [account, text] : blocked) {
    if (!listed.contains(account)) unblocked.push_back(account);
  }
  blocked = std::move(listed);
  refresh_write_permissions(view, cx);
  // The conversations of accounts no longer blocked carry a new contact state.
  for (const protocol::Uuid& account : unblocked) refresh_conversation_with(view, account, cx);
  cx.notify();
}

void direct_chats::set_peer_blocked(ChatPreview& root_view, protocol::Uuid account, std::string text, Blocking blocking,
                                    ViewContext& cx) {
  const auto handles = online::session_handles(root_view);
  if (!handles) return;
  const std::optional<std::size_t> chat =
      root_view.direct_chats.conversation_index && !root_view.direct_chats.conversation_index->empty()
          ? conversation_with(root_view, handles->session->account_id(), account)
          : std::nullopt;
  // One request per account: a second change while one runs is ignored.
  if (!root_view.direct_chats.block_changes_in_flight.insert(account).second) return;
  if (blocking == Blocking::Block) {
    root_view.direct_chats.blocked_peers.insert_or_assign(account, std::move(text));
  } else {
    root_view.direct_chats.blocked_peers.erase(account);
  }
  if (chat) {
    VESKA_VERIFY(*chat < root_view.chats.size());
    if (root_view.chats[*chat].direct) ++root_view.chats[*chat].direct->revision;
  }
  refresh_write_permissions(root_view, cx);
  cx.notify();
  spawn_background(root_view, cx, client_core::blocks::set_blocked(handles->http, *handles->session, account, blocking),
                   [account](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context) {
                     apply_peer_block_set(view, std::move(result), account, context);
                   });
}

void direct_chats::apply_peer_block_set(ChatPreview& view, std::expected<void, ClientError> result,
                                        protocol::Uuid account, ViewContext& cx) {
  // The block result proper (keeping or rolling back the change) comes with
  // the social account's result handlers; until then the account is free
  // for the next change.
  (void)result;
  view.direct_chats.block_changes_in_flight.erase(account);
  cx.notify();
}

// --- Contact state and who may write ---

void direct_chats::set_contact_state(ChatPreview& view, std::size_t chat, ConversationStatus state, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || chat >= view.chats.size()) return;
  ChatEntry& entry = view.chats[chat];
  if (entry.favourites || !entry.direct) return;
  DirectChat& direct = *entry.direct;
  const auto peer = peer_of(direct, view.online->session->account_id());
  if (!peer) return;
  // A running block request decides for this account.
  if (view.direct_chats.block_changes_in_flight.contains(*peer)) return;
  if (direct.contact_change_in_flight || direct.status == state) return;
  direct.status = state;
  ++direct.revision;
  if (state == ConversationStatus::BlockedByYou) {
    view.direct_chats.blocked_peers.try_emplace(*peer, entry.title);
  } else {
    view.direct_chats.blocked_peers.erase(*peer);
  }
  refresh_write_permissions(view, cx);
  publish_watch_interest(view, cx);
  cx.notify();
}

void direct_chats::refresh_write_permissions(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  const protocol::Uuid& own = view.online->session->account_id();
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    ChatEntry& entry = view.chats[chat];
    if (entry.room || entry.favourites || !entry.direct) continue;
    const auto peer = peer_of(*entry.direct, own);
    if (!peer) continue;
    const bool selected = view.selected_chat == chat;
    const ConversationStatus status = entry.direct->status;
    if (view.direct_chats.blocked_peers.contains(*peer) || status == ConversationStatus::BlockedByYou) {
      entry.may_write = false;
      if (selected) {
        // The user blocked the person they were reading: the chat closes.
        if (view.message_tools) view.message_tools->reset_conversation_state();
        view.selected_chat.reset();
        ++view.selection_generation;
        view.refocus_view = true;
      }
    } else if (status == ConversationStatus::BlockedByPeer) {
      const bool could_write = entry.may_write;
      entry.may_write = false;
      if (selected && could_write) {
        // Blocked by the peer: the chat stays open, read only.
        if (view.message_tools) view.message_tools->reset_conversation_state();
        view.refocus_view = true;
      }
    } else {
      entry.may_write = true;
    }
  }
  (void)cx;
}

void direct_chats::refresh_conversation_with(ChatPreview& root_view, const protocol::Uuid& account, ViewContext& cx) {
  const auto handles = online::session_handles(root_view);
  if (!handles) return;
  const std::optional<std::size_t> chat = conversation_with(root_view, handles->session->account_id(), account);
  if (!chat) return;
  const std::optional<protocol::DmKey> conversation = direct_chats::chat_key(*root_view.chats[*chat].direct);
  if (!conversation) return;
  spawn_background(root_view, cx,
                   client_core::dm::open_conversation(handles->http, *handles->session,
                                                      client_core::dm::ConversationTarget::id(account)),
                   [position = *chat, key = *conversation](
                       ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     if (!result) {
                       (void)online::end_session_on_auth_error(view, result.error(), context);
                       return;
                     }
                     // Only while the position still holds that conversation.
                     if (position >= view.chats.size() || !view.chats[position].direct ||
                         direct_chats::chat_key(*view.chats[position].direct) != key || result->id != key) {
                       return;
                     }
                     if (result->contact) set_contact_state(view, position, *result->contact, context);
                   });
}

// --- The cached history of a conversation ---

namespace {

/// Runs one change of the account's outbox file on the interface framework's
/// background threads; nothing waits for it and its outcome is not shown.
template <typename Change>
void change_cached_history(ChatPreview& view, ViewContext& cx, Change change) {
  if (!view.online || !view.online->account_files) return;
  cx.app().background_executor().spawn_detached(
      [scope = *view.online->account_files, change = std::move(change)]() mutable {
        try {
          (void)change(scope);
        } catch (const std::exception& error) {
          k_contacts_log.warn("cached history change failed: ", error.what());
        }
      });
}

}  // namespace

void direct_chats::clear_cached_history(ChatPreview& view, protocol::DmKey conversation, std::uint64_t marker,
                                        ViewContext& cx) {
  if (marker > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  auto position = protocol::Position::create(static_cast<std::int64_t>(marker));
  if (!position) return;
  change_cached_history(view, cx, [conversation, point = *position](const AccountFilesScope& scope) {
    return Mailbox::clear_history(scope, conversation, point);
  });
}

void direct_chats::forget_cached_message(ChatPreview& view, protocol::DmKey conversation, protocol::Uuid message,
                                         ViewContext& cx) {
  change_cached_history(view, cx, [conversation, message](const AccountFilesScope& scope) {
    return Mailbox::forget_message(scope, conversation, message);
  });
}

}  // namespace veska::desktop::chat_preview
