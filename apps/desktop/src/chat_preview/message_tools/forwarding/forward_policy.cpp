// The forward ban of a direct conversation: one cache per server account and
// conversation, filled by the GET and PUT of the conversation's
// "forward-policy" and read wherever forwarding is offered; the conversation
// menu's item that forbids (after a confirmation) or allows forwarding.

#include <utility>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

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
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return false;
  }
  return message_tools::server::chat_context_unchanged(view, capture.chat, capture.account, capture.target);
}

void store_policy(ChatPreview& view, const PolicyCapture& capture, const ForwardPolicy& policy) {
  if (!view.message_tools) return;
  view.message_tools->forwarding->forward_policies.insert_or_assign(
      capture.key, policy.blocked ? k_forward_blocked : k_forward_allowed);
}

/// Starts the GET (`blocked` none) or PUT of chat `chat`'s forward policy;
/// `apply` runs with its answer.
template <typename F>
void start_policy_request(ChatPreview& view, std::size_t chat, std::optional<bool> blocked, F apply, ViewContext& cx) {
  auto context = message_tools::server::chat_server_context(view, chat);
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

std::uint8_t message_tools::forwarding::cached_forward_policy(const ChatPreview& view, std::size_t chat) {
  const auto context = message_tools::server::chat_server_context(view, chat);
  if (!context || context->session == nullptr || context->target.second.is_nil()) return k_forward_unknown;
  if (!view.message_tools || view.message_tools->forwarding->forward_policies.empty()) return k_forward_unknown;
  const auto found = view.message_tools->forwarding->forward_policies.find(
      forward_policy_key(context->session->account_key(), context->target));
  return found == view.message_tools->forwarding->forward_policies.end() ? k_forward_unknown : found->second;
}

void message_tools::forwarding::fetch_forward_policy(ChatPreview& root_view, std::size_t chat, ViewContext& cx) {
  if (!chat_server_supports_forwarding(root_view, chat) || chat >= root_view.chats.size() ||
      root_view.chats[chat].favourites)
    return;
  const auto context = message_tools::server::chat_server_context(root_view, chat);
  // Rooms are never asked: only a direct conversation carries a ban.
  if (!context || !context->target.first || context->session == nullptr) return;
  start_policy_request(
      root_view, chat, std::nullopt,
      [](ChatPreview& view, const PolicyCapture& capture, const std::expected<ForwardPolicy, ClientError>& answer,
         ViewContext& vcx) {
        // A failed fetch leaves the policy unknown, silently.
        if (!answer || !view.message_tools) return;
        store_policy(view, capture, *answer);
        vcx.notify();
      },
      cx);
}

void message_tools::forwarding::set_forward_policy(ChatPreview& root_view, std::size_t chat, bool blocked,
                                                   ViewContext& cx) {
  start_policy_request(
      root_view, chat, blocked,
      [](ChatPreview& view, const PolicyCapture& capture, const std::expected<ForwardPolicy, ClientError>& answer,
         ViewContext& vcx) {
        if (answer) {
          store_policy(view, capture, *answer);
        } else {
          message_tools::state::show_composer_error(view, capture.chat, std::string(k_forward_policy_failed_text), vcx);
        }
        vcx.notify();
      },
      cx);
}

void message_tools::forwarding::request_forward_ban(ChatPreview& view, std::size_t chat, bool blocked,
                                                    ViewContext& cx) {
  // The conversation menu the item belongs to closes first.
  if (view.message_tools && view.message_tools->chat_popup &&
      view.message_tools->chat_popup->kind == ChatPopupKind::ChatActions) {
    view.message_tools->chat_popup.reset();
    view.message_tools->popup_return_focus.reset();
    view.message_tools->popup_return_element.reset();
  }
  if (blocked) {
    set_forward_policy(view, chat, false, cx);
    cx.notify();
    return;
  }
  if (!view.online || view.online->session == nullptr || !view.message_tools) return;
  ForwardOverlay confirm;
  confirm.mode = ForwardOverlayMode::BanConfirm;
  confirm.scope_id = chat;
  // Replaces (and so drops) an open forward dialog with its inputs.
  view.message_tools->forward_overlay = std::move(confirm);
  view.refocus_view = true;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
