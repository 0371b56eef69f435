// The fetch of a message reached from outside its conversation (a link, a
// reaction banner): the message asked for, the direct conversation opened
// first when the client does not know it, and the answer handed to the
// opened-link handling with what the call captured.

#include <utility>
#include <variant>

#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;

/// The fetched message's position and, when it had to be opened, its conversation.
struct FetchedLink {
  protocol::Position position;
  // Set only when the fetch had to open the conversation itself; empty means that there is no new
  // conversation to hand on.
  std::optional<client_core::dm::Conversation> conversation;
};

// A thread that is not a direct key is read as a room's id; std::get throws if the variant holds
// anything else.
ForwardThread thread_of(const protocol::MessageLink& target) {
  if (const auto* key = std::get_if<protocol::DmKey>(&target.thread)) return ForwardThread::dm(*key);
  return ForwardThread::room(std::get<protocol::Uuid>(target.thread));
}

/// GET of the message; a direct conversation the client does not know is
/// opened with the peer and asked again once. A room never is.
runtime::Async<std::expected<FetchedLink, ClientError>> fetch_link(client_core::ApiClient api,
                                                                    client_core::session::Session session,
                                                                    protocol::MessageLink target, bool known) {
  // The parameters are taken by value and live in the coroutine's frame, so they stay valid across
  // each wait below, whatever happens to the view meanwhile.
  const ForwardThread thread = thread_of(target);
  auto first = co_await client_core::message_actions::fetch_message(api, session, thread, target.message);
  if (first) co_return FetchedLink{*first, std::nullopt};
  const auto* key = std::get_if<protocol::DmKey>(&target.thread);
  // Opening a conversation can help only with a direct one the client lacks; otherwise the first
  // error is final. The kind of error is not examined, so any failure of an unknown direct
  // conversation leads to the attempt.
  if (key == nullptr || known) co_return std::unexpected(std::move(first.error()));
  const protocol::Uuid own = session.account_id();
  // The key holds both accounts, so the peer is the one that is not our own: if low is ours, the
  // peer is high, otherwise low.
  const protocol::Uuid peer = key->low() == own ? key->high() : key->low();
  auto opened =
      co_await client_core::dm::open_conversation(api, session, client_core::dm::ConversationTarget::id(peer));
  // From here on the caller sees the error of the step that failed last, and the first one is
  // dropped.
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto second = co_await client_core::message_actions::fetch_message(api, session, thread, target.message);
  if (!second) co_return std::unexpected(std::move(second.error()));
  co_return FetchedLink{*second, std::move(*opened)};
}

}  // namespace

// The short form, for links without a particular origin: a default origin and a nil request id go
// along with the answer.
void pins::fetch_linked_message(ChatPreview& view, protocol::MessageLink target, ViewContext& cx) {
  fetch_linked_message(view, std::move(target), LinkOrigin{}, protocol::Uuid{}, cx);
}

// Starts the fetch in the background and hands its result, good or bad, to
// apply_opened_message_link. Without a runtime or session handles it returns silently, and no
// answer follows.
void pins::fetch_linked_message(ChatPreview& root_view, protocol::MessageLink target, LinkOrigin origin,
                                protocol::Uuid request, ViewContext& cx) {
  if (!root_view.online || !root_view.online->runtime) return;
  auto handles = online::session_handles(root_view);
  if (!handles) return;
  // Starts out true so that a room is never treated as a conversation to open; only a direct key
  // is looked up among the chats.
  bool known = true;
  if (const auto* key = std::get_if<protocol::DmKey>(&target.thread))
    known = direct_chats::direct_chat_of(root_view, *key).has_value();
  LinkedMessageRequest captured;
  // The session epoch, the selection and the account are recorded as they stand at the request,
  // because all of them may have changed by the time the answer arrives.
  captured.session_epoch = root_view.online->session_epoch;
  captured.selection_generation = root_view.selection_generation;
  captured.server = handles->session->account_key();
  captured.origin = origin;
  // Copied here, since the original is moved into the coroutine below.
  captured.target = target;
  captured.request = request;
  spawn_background(root_view, cx, fetch_link(std::move(handles->http), *handles->session, std::move(target), known),
                   [captured = std::move(captured)](ChatPreview& view, std::expected<FetchedLink, ClientError> answer,
                                                    ViewContext& context) mutable {
                     if (!answer) {
                       message_tools::forwarding::apply_opened_message_link(
                           view, std::move(captured), std::unexpected(std::move(answer.error())), context);
                       return;
                     }
                     // Has to happen before the captured request is moved into the call that
                     // follows.
                     captured.conversation = std::move(answer->conversation);
                     message_tools::forwarding::apply_opened_message_link(
                         view, std::move(captured),
                         LinkedMessage{static_cast<std::uint64_t>(answer->position.value()), std::nullopt}, context);
                   });
}

void pins::install_pins_operations(ChatPreview& view) {
  // A lambda is used because the name is overloaded; it binds the form without origin and request
  // id.
  view.pins_operations->fetch_linked_message = [](ChatPreview& self, protocol::MessageLink target, ViewContext& cx) {
    fetch_linked_message(self, std::move(target), cx);
  };
  view.pins_operations->open_reaction_target = &open_reaction_target;
}

}  // namespace veska::desktop::chat_preview
