// Who reacted: a reaction count's click opens the chat popup of the people
// who gave that reaction and asks the server for them. Every opening draws a
// new generation, so only the newest request's answer fills the popup, and
// only while that very popup is still open.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::ReactionPeople;

/// Whether the chat popup is the who-reacted popup of `query`'s message.
bool popup_shows(const MessageTools& tools, const ReactionPeopleQuery& query) {
  // The message's position is kept in key_a. The emoji is not compared, so two reactions of one
  // message look alike here and only the generation tells them apart.
  const auto& popup = tools.chat_popup;
  return popup && popup->kind == ChatPopupKind::ReactionDetails && popup->chat == query.chat &&
         popup->key_a == query.message;
}

}  // namespace

// Sets up three things in order: the popup, the query that answers are matched against, and the
// still empty list that the popup draws. The fetch comes last because it reads the stored query.
// The emoji is copied into the query first and only then moved into the list.
void message_tools::forwarding::open_reaction_people(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                     std::string emoji, ViewContext& cx) {
  if (chat >= view.chats.size() || !view.message_tools) return;
  const auto& messages = view.chats[chat].messages;
  // The row may have gone between drawing the count and the click; then not even the popup opens.
  if (std::ranges::find(messages, position, &ChatMessage::id) == messages.end()) return;
  message_tools::menus::open_chat_popover(
      view, ChatPopup{ChatPopupKind::ReactionDetails, chat, position, 0, false, quirn::Point{}}, cx);
  // A new generation: answers to earlier openings are dropped.
  view.message_tools->forwarding->reaction_people =
      ReactionPeopleQuery{chat, position, emoji, ++view.message_tools->forwarding->reaction_people_generation};
  // Names start as nullopt, which differs from an empty list: no answer has come yet.
  view.reaction_people = ChatPreview::ReactionPeopleList{std::move(emoji), std::nullopt, false};
  fetch_reaction_people(view, cx);
}

void message_tools::forwarding::fetch_reaction_people(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.message_tools || !root_view.message_tools->forwarding->reaction_people) return;
  // A copy, because the callback needs the query as it was when sent, while the stored one may be
  // replaced by the next opening.
  const ReactionPeopleQuery query = *root_view.message_tools->forwarding->reaction_people;
  if (query.chat >= root_view.chats.size()) return;
  const auto& messages = root_view.chats[query.chat].messages;
  const auto row = std::ranges::find(messages, query.message, &ChatMessage::id);
  auto context = message_tools::server::chat_server_context(root_view, query.chat);
  // The server knows the message only by its server id, so a row without one cannot be asked
  // about.
  if (row == messages.end() || row->server_id.is_nil() || !context) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  const client_core::session::AccountKey key = context->session->account_key();
  const ChatTarget target = context->target;
  spawn_background(
      root_view, cx,
      client_core::message_actions::fetch_reaction_people(std::move(context->http), *context->session,
                                                          std::move(*thread), row->server_id, query.emoji),
      [query, key, target](ChatPreview& view, std::expected<ReactionPeople, ClientError> result, ViewContext& vcx) {
        // The chat must still be the same conversation on the same account; its index alone does
        // not prove that.
        if (!message_tools::server::chat_context_unchanged(view, query.chat, key, target)) return;
        on_reaction_people_loaded(view, query, std::move(result), vcx);
      });
}

void message_tools::forwarding::on_reaction_people_loaded(ChatPreview& view, ReactionPeopleQuery query,
                                                          std::expected<ReactionPeople, ClientError> result,
                                                          ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->forwarding->reaction_people) return;
  // Both tests are needed. Opening 👍 as generation 5 and then ❤ of the same message as 6 leaves a
  // popup that popup_shows accepts for both queries; the number 5 gives the first answer away. The
  // popup test covers the reverse case, where no newer query was made but the popup was closed or
  // replaced.
  if (view.message_tools->forwarding->reaction_people->generation != query.generation ||
      !popup_shows(*view.message_tools, query))
    return;
  if (!result) {
    // The popup says the list is not available.
    view.reaction_people.reset();
    cx.notify();
    return;
  }
  if (!view.reaction_people) return;
  // An empty list of names still counts as loaded, unlike nullopt.
  view.reaction_people->names = std::move(result->names);
  // Notes that the server had more people than it sent, so the names must not be taken as
  // complete.
  view.reaction_people->cut = result->more;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
