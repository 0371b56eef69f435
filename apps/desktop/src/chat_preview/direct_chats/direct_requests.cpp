// Direct-conversation requests made by screens outside the chat pane: the
// contact-state re-read after the blocked people changed, the conversation
// opened before a person's profile card shows (from a call's participants
// menu or a person link), the answer of an invitation sent to a contact, and
// the typing signals of a chat. Every answer comes through the bridge, whose
// delivery step is the guard they share: an answer of an ended session is
// dropped unseen, and a task that did not finish ends the session with
// "Соединение прервалось. Войдите снова." before any of these closures could
// run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_requests.hpp"

namespace veska::desktop::chat_preview {

namespace {

using client_core::ClientError;
using client_core::dm::Conversation;
using client_core::dm::ContactState;
using direct_chats::ProfileCardRequest;

constexpr log::Logger k_requests_log("chat_preview");

constexpr std::string_view k_invitation_not_sent_text = "Приглашение не отправлено. Можно повторить.";

/// The other participant of direct chat `direct` for the account `own`;
/// none when the account is not one of its two.
std::optional<protocol::Uuid> chat_peer(const DirectChat& direct, const protocol::Uuid& own) {
  if (direct.first_member == own) return direct.second_member;
  if (direct.second_member == own) return direct.first_member;
  return std::nullopt;
}

/// Whether a person's card may open for this conversation: its contact
/// state says nobody blocked anybody (a contact request may be pending).
bool contact_allows_card(const std::optional<ContactState>& contact) {
  return !contact || *contact == ContactState::Ready || *contact == ContactState::Pending;
}

/// Which screen's card step a conversation is for.
enum class CardStep : std::uint8_t { Participant, Person };

/// Queues the card step on the request's window, to run after the current
/// update; dropped when the window or the view is gone by then.
void queue_card_step(CardStep step, Conversation conversation, ProfileCardRequest request, ViewContext& cx) {
  cx.defer([weak = cx.weak_entity(), conversation = std::move(conversation), request, step](quirn::App& app) {
    quirn::Window* window = app.window(request.window);
    if (window == nullptr) return;
    auto strong = weak.upgrade();
    if (!strong) return;
    app.update_entity(*strong, [&](ChatPreview& preview, ViewContext& vcx) {
      if (step == CardStep::Participant) {
        direct_chats::show_participant_profile(preview, conversation, request, *window, vcx);
      } else {
        direct_chats::show_person_profile(preview, conversation, request, *window, vcx);
      }
    });
  });
}

/// The opened conversation joins the chat list, is selected and shows its
/// person's panel.
void show_conversation_peer(ChatPreview& view, const Conversation& conversation, ViewContext& cx) {
  const std::size_t chat = direct_chats::ensure_chat_composer(view, conversation, cx);
  reading::select_chat(view, chat, cx);
  if (view.selected_chat == chat) run_operation(view.profiles_operations->open_peer_profile, view, chat, cx);
}

}  // namespace

void direct_chats::reload_contact_state(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr || chat >= root_view.chats.size()) return;
  const ChatEntry& entry = root_view.chats[chat];
  // The favourites chat has no peer whose contact could change.
  if (!entry.direct || entry.favourites) return;
  const auto peer = chat_peer(*entry.direct, root_view.online->session->account_id());
  if (!peer) return;
  spawn_background(root_view, cx,
                   client_core::dm::open_conversation(root_view.online->http_client, *root_view.online->session,
                                                      client_core::dm::ConversationTarget::id(*peer)),
                   [chat](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     apply_reloaded_contact_state(view, std::move(result), chat, context);
                   });
}

void direct_chats::reopen_direct_conversation(ChatPreview& view, protocol::Uuid peer, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  const auto key = protocol::DmKey::create(view.online->session->account_id(), peer);
  if (!key) return;
  if (const auto chat = direct_chats::find_chat(view.direct_chats, *key)) reload_contact_state(view, *chat, cx);
}

void direct_chats::apply_reloaded_contact_state(ChatPreview& view, std::expected<Conversation, ClientError> result,
                                                std::size_t chat, ViewContext& cx) {
  // A failed re-read changes nothing: the chat keeps its state until the next one.
  if (!result || !result->contact) return;
  if (chat >= view.chats.size() || !view.chats[chat].direct) return;
  // The index names the chat the request was made for; an answer about
  // another conversation (the service's mistake) is not applied to it.
  if (direct_chats::chat_key(*view.chats[chat].direct) != result->id) {
    k_requests_log.warn("contact state answer for another conversation dropped");
    return;
  }
  set_contact_state(view, chat, *result->contact, cx);
}

void direct_chats::open_participant_profile(ChatPreview& root_view, protocol::Uuid participant,
                                            ProfileCardRequest request, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  spawn_background(root_view, cx,
                   client_core::dm::open_conversation(root_view.online->http_client, *root_view.online->session,
                                                      client_core::dm::ConversationTarget::id(participant)),
                   [request](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     apply_participant_conversation(view, std::move(result), request, context);
                   });
}

void direct_chats::apply_participant_conversation(ChatPreview& view, std::expected<Conversation, ClientError> result,
                                                  ProfileCardRequest request, ViewContext& cx) {
  if (!result) {
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    return;
  }
  if (!contact_allows_card(result->contact)) return;
  if (view.direct_chats.blocked_peers.contains(result->peer_id)) return;
  queue_card_step(CardStep::Participant, std::move(*result), request, cx);
}

void direct_chats::open_person_profile(ChatPreview& root_view, client_core::dm::ConversationTarget person,
                                       ProfileCardRequest request, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  spawn_background(
      root_view, cx,
      client_core::dm::open_conversation(root_view.online->http_client, *root_view.online->session, std::move(person)),
      [request](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
        apply_profile_conversation(view, std::move(result), request, context);
      });
}

void direct_chats::apply_profile_conversation(ChatPreview& view, std::expected<Conversation, ClientError> result,
                                              ProfileCardRequest request, ViewContext& cx) {
  if (!result) {
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    return;
  }
  queue_card_step(CardStep::Person, std::move(*result), request, cx);
}

void direct_chats::apply_invitation_sent(ChatPreview& view,
                                         std::expected<client_core::dm::MailboxMessage, ClientError> result,
                                         InvitationToken token, protocol::DmKey contact,
                                         protocol::Uuid client_message_id, ViewContext& cx) {
  // A refused session ends here, and the card goes with it.
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  // The dialog moved on (closed, another card on top, a new link, another
  // send for the contact): the answer is not this card's any more.
  ProfileCard* card = view.profile_stack.top();
  InvitationContacts* contacts = view.profile_stack.top_invitation();
  if (card == nullptr || contacts == nullptr) return;
  InvitationContacts& invitation = *contacts;
  if (invitation.identity_token != token) return;
  const auto marked = invitation.marked.find(contact);
  if (marked == invitation.marked.end() || marked->second.client_message_id != client_message_id) return;
  if (result) {
    marked->second.state = InviteSendState::Sent;
  } else {
    marked->second.state = InviteSendState::Ready;
    card->status = std::string(k_invitation_not_sent_text);
  }
  cx.notify();
}

void direct_chats::send_chat_signal(ChatPreview& root_view, std::size_t chat, bool typing, ViewContext& cx) {
  auto context = message_tools::server::chat_server_context(root_view, chat);
  if (!context) return;
  const ChatTarget& target = context->target;
  client_core::message_actions::ForwardThread thread = client_core::message_actions::ForwardThread::room(target.second);
  if (target.first) {
    const auto key = protocol::DmKey::create(*target.first, target.second);
    if (!key) return;
    thread = client_core::message_actions::ForwardThread::dm(*key);
  }
  // A signal only keeps the peer informed: its answer changes nothing and
  // shows nothing, except a lost authorisation, which ends the session.
  spawn_background(
      root_view, cx,
      client_core::message_actions::send_typing(std::move(context->http), *context->session, std::move(thread), typing),
      [](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context_cx) {
        message_tools::server::on_typing_or_read_sent(view, std::move(result), context_cx);
      });
}

void direct_chats::stop_typing(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools || view.message_tools->typing.erase(chat) == 0) return;
  if (!message_tools::server::chat_server_supports_batch_details(view, chat)) return;
  send_chat_signal(view, chat, false, cx);
}

void direct_chats::show_participant_profile(ChatPreview& view, const Conversation& conversation,
                                            const ProfileCardRequest& request, quirn::Window& window, ViewContext& cx) {
  if (view.profile_card_hooks->participant) {
    view.profile_card_hooks->participant(view, conversation, request, window, cx);
    return;
  }
  show_conversation_peer(view, conversation, cx);
}

void direct_chats::show_person_profile(ChatPreview& view, const Conversation& conversation,
                                       const ProfileCardRequest& request, quirn::Window& window, ViewContext& cx) {
  if (view.profile_card_hooks->person) {
    view.profile_card_hooks->person(view, conversation, request, window, cx);
    return;
  }
  show_conversation_peer(view, conversation, cx);
}

}  // namespace veska::desktop::chat_preview
