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
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/window.hpp"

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
        preview.show_participant_profile(conversation, request, *window, vcx);
      } else {
        preview.show_person_profile(conversation, request, *window, vcx);
      }
    });
  });
}

}  // namespace

void ChatPreview::reload_contact_state(std::size_t chat, ViewContext& cx) {
  if (!online || online->session == nullptr || chat >= chats.size()) return;
  const ChatEntry& entry = chats[chat];
  // The favourites chat has no peer whose contact could change.
  if (!entry.direct || entry.favourites) return;
  const auto peer = chat_peer(*entry.direct, online->session->account_id());
  if (!peer) return;
  spawn_background(*this, cx,
                   client_core::dm::open_conversation(online->http_client, *online->session,
                                                      client_core::dm::ConversationTarget::id(*peer)),
                   [chat](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     view.apply_reloaded_contact_state(std::move(result), chat, context);
                   });
}

void ChatPreview::reopen_direct_conversation(protocol::Uuid peer, ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  const auto key = protocol::DmKey::create(online->session->account_id(), peer);
  if (!key) return;
  if (const auto chat = direct_chats::find_chat(direct_chats, *key)) reload_contact_state(*chat, cx);
}

void ChatPreview::apply_reloaded_contact_state(std::expected<Conversation, ClientError> result, std::size_t chat,
                                               ViewContext& cx) {
  // A failed re-read changes nothing: the chat keeps its state until the next one.
  if (!result || !result->contact) return;
  if (chat >= chats.size() || !chats[chat].direct) return;
  // The index names the chat the request was made for; an answer about
  // another conversation (the service's mistake) is not applied to it.
  if (direct_chats::chat_key(*chats[chat].direct) != result->id) {
    k_requests_log.warn("contact state answer for another conversation dropped");
    return;
  }
  set_contact_state(chat, *result->contact, cx);
}

void ChatPreview::open_participant_profile(protocol::Uuid participant, ProfileCardRequest request, ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  spawn_background(*this, cx,
                   client_core::dm::open_conversation(online->http_client, *online->session,
                                                      client_core::dm::ConversationTarget::id(participant)),
                   [request](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     view.apply_participant_conversation(std::move(result), request, context);
                   });
}

void ChatPreview::apply_participant_conversation(std::expected<Conversation, ClientError> result,
                                                 ProfileCardRequest request, ViewContext& cx) {
  if (!result) {
    (void)end_session_on_auth_error(result.error(), cx);
    return;
  }
  if (!contact_allows_card(result->contact)) return;
  if (direct_chats.blocked_peers.contains(result->peer_id)) return;
  queue_card_step(CardStep::Participant, std::move(*result), request, cx);
}

void ChatPreview::open_person_profile(client_core::dm::ConversationTarget person, ProfileCardRequest request,
                                      ViewContext& cx) {
  if (!online || online->session == nullptr) return;
  spawn_background(*this, cx, client_core::dm::open_conversation(online->http_client, *online->session, std::move(person)),
                   [request](ChatPreview& view, std::expected<Conversation, ClientError> result, ViewContext& context) {
                     view.apply_profile_conversation(std::move(result), request, context);
                   });
}

void ChatPreview::apply_profile_conversation(std::expected<Conversation, ClientError> result,
                                             ProfileCardRequest request, ViewContext& cx) {
  if (!result) {
    (void)end_session_on_auth_error(result.error(), cx);
    return;
  }
  queue_card_step(CardStep::Person, std::move(*result), request, cx);
}

void ChatPreview::apply_invitation_sent(std::expected<client_core::dm::MailboxMessage, ClientError> result,
                                        InvitationToken token, protocol::DmKey contact,
                                        protocol::Uuid client_message_id, ViewContext& cx) {
  // A refused session ends here, and the card goes with it.
  if (!result && end_session_on_auth_error(result.error(), cx)) return;
  // The dialog moved on (closed, another card on top, a new link, another
  // send for the contact): the answer is not this card's any more.
  ProfileCard* card = profile_stack.top();
  if (card == nullptr || card->kind != k_invitation_form_kind || !card->invitation) return;
  InvitationContacts& invitation = *card->invitation;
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

void ChatPreview::send_chat_signal(std::size_t chat, bool typing, ViewContext& cx) {
  auto context = chat_server_context(chat);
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
  spawn_background(*this, cx,
                   client_core::message_actions::send_typing(std::move(context->http), *context->session,
                                                             std::move(thread), typing),
                   [](ChatPreview& view, std::expected<void, ClientError> result, ViewContext& context_cx) {
                     view.on_typing_or_read_sent(std::move(result), context_cx);
                   });
}

void ChatPreview::stop_typing(std::size_t chat, ViewContext& cx) {
  if (!message_tools || message_tools->typing.erase(chat) == 0) return;
  if (!chat_server_supports_batch_details(chat)) return;
  send_chat_signal(chat, false, cx);
}

void ChatPreview::show_participant_profile(const Conversation& conversation, const ProfileCardRequest& request,
                                           quirn::Window& window, ViewContext& cx) {
  if (profile_card_hooks.participant) profile_card_hooks.participant(*this, conversation, request, window, cx);
}

void ChatPreview::show_person_profile(const Conversation& conversation, const ProfileCardRequest& request,
                                      quirn::Window& window, ViewContext& cx) {
  if (profile_card_hooks.person) profile_card_hooks.person(*this, conversation, request, window, cx);
}

}  // namespace veska::desktop::chat_preview
