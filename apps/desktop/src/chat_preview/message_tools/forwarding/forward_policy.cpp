// The forward ban of a direct conversation: one cache per server account and
// conversation, filled by the GET and PUT of the conversation's
// "forward-policy" and read wherever forwarding is offered; the conversation
// menu's item that forbids (after a confirmation) or allows forwarding.

#include <utility>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

using client_core::ClientError;
using client_core::message_actions::ForwardPolicy;

namespace {

/// What a policy request is checked against when it comes back.
struct PolicyCapture {
  std::size_t chat = 0;
  client_core::session::AccountKey account;
  ChatTarget target;
  ForwardPolicyKey key;
};

/// The common first steps of both answers: an ended session goes back to
/// sign-in, an answer for a chat no longer served as captured is dropped.
bool policy_answer_applies(ChatPreview& view, const PolicyCapture& capture,
                           const std::expected<ForwardPolicy, ClientError>& answer, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return false;
  if (!answer && forward_error_ends_session(answer.error())) {
    view.return_to_sign_in(cx, std::string(k_connection_lost_text));
    return false;
  }
  return view.chat_context_unchanged(capture.chat, capture.account, capture.target);
}

void store_policy(ChatPreview& view, const PolicyCapture& capture, const ForwardPolicy& policy) {
  if (!view.message_tools) return;
  view.message_tools->forward_policies.insert_or_assign(capture.key,
                                                        policy.blocked ? k_forward_blocked : k_forward_allowed);
}

/// Starts the GET (`blocked` none) or PUT of chat `chat`'s forward policy;
/// `apply` runs with its answer.
template <typename F>
void start_policy_request(ChatPreview& view, std::size_t chat, std::optional<bool> blocked, F apply, ViewContext& cx) {
  auto context = view.chat_server_context(chat);
  if (!context || context->session == nullptr) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  const auto account = context->session->account_key();
  PolicyCapture capture{chat, account, context->target, forward_policy_key(account, context->target)};
  spawn_background(view, cx,
                   client_core::message_actions::forward_policy(std::move(context->http), *context->session,
                                                                std::move(*thread), blocked),
                   [capture = std::move(capture), apply = std::move(apply)](
                       ChatPreview& self, std::expected<ForwardPolicy, ClientError> answer, ViewContext& vcx) {
                     if (!policy_answer_applies(self, capture, answer, vcx)) return;
                     apply(self, capture, answer, vcx);
                   });
}

}  // namespace

std::uint8_t ChatPreview::cached_forward_policy(std::size_t chat) const {
  const auto context = chat_server_context(chat);
  if (!context || context->session == nullptr || context->target.second.is_nil()) return k_forward_unknown;
  if (!message_tools || message_tools->forward_policies.empty()) return k_forward_unknown;
  const auto found =
      message_tools->forward_policies.find(forward_policy_key(context->session->account_key(), context->target));
  return found == message_tools->forward_policies.end() ? k_forward_unknown : found->second;
}

void ChatPreview::fetch_forward_policy(std::size_t chat, ViewContext& cx) {
  if (!chat_server_supports_forwarding(chat) || chat >= chats.size() || chats[chat].favourites) return;
  const auto context = chat_server_context(chat);
  // Rooms are never asked: only a direct conversation carries a ban.
  if (!context || !context->target.first || context->session == nullptr) return;
  start_policy_request(
      *this, chat, std::nullopt,
      [](ChatPreview& view, const PolicyCapture& capture, const std::expected<ForwardPolicy, ClientError>& answer,
         ViewContext& vcx) {
        // A failed fetch leaves the policy unknown, silently.
        if (!answer || !view.message_tools) return;
        store_policy(view, capture, *answer);
        vcx.notify();
      },
      cx);
}

void ChatPreview::set_forward_policy(std::size_t chat, bool blocked, ViewContext& cx) {
  start_policy_request(
      *this, chat, blocked,
      [](ChatPreview& view, const PolicyCapture& capture, const std::expected<ForwardPolicy, ClientError>& answer,
         ViewContext& vcx) {
        if (answer) {
          store_policy(view, capture, *answer);
        } else {
          view.show_composer_error(capture.chat, std::string(k_forward_policy_failed_text), vcx);
        }
        vcx.notify();
      },
      cx);
}

void ChatPreview::request_forward_ban(std::size_t chat, bool blocked, ViewContext& cx) {
  // The conversation menu the item belongs to closes first.
  if (message_tools && message_tools->chat_popup && message_tools->chat_popup->kind == ChatPopupKind::ChatActions) {
    message_tools->chat_popup.reset();
    message_tools->popup_return_focus.reset();
    message_tools->popup_return_element.reset();
  }
  if (blocked) {
    set_forward_policy(chat, false, cx);
    cx.notify();
    return;
  }
  if (!online || online->session == nullptr || !message_tools) return;
  ForwardOverlay confirm;
  confirm.mode = ForwardOverlayMode::BanConfirm;
  confirm.scope_id = chat;
  // Replaces (and so drops) an open forward dialog with its inputs.
  message_tools->forward_overlay = std::move(confirm);
  refocus_view = true;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
