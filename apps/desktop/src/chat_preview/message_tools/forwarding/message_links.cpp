// Message links: the link of a message on the public site, recognising a
// link (a bare path or the site's own address), the text a favourites copy
// carries, saving a message to "Избранное", copying a message's text, and
// applying the answer of an opened link (select the chat, jump to the
// message, or tell that the message is unavailable).

#include <algorithm>
#include <limits>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_server.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;

// Only an excerpt that equals this word exactly is read back as empty; "Вложение 1" stays an
// excerpt like any other text.
constexpr std::string_view k_attachment_excerpt = "Вложение";

/// The link thread of a chat target: a direct conversation by its key, a room by its id.
std::optional<protocol::PermalinkThread> link_thread_of(const ChatTarget& target) {
  // With no first account the second id is the room's own id; with one, the two ids together make
  // the key. A pair that DmKey::create refuses gives nullopt, so the callers save nothing instead
  // of linking to a wrong thread.
  if (!target.first) return protocol::PermalinkThread{target.second};
  auto key = protocol::DmKey::create(*target.first, target.second);
  if (!key) return std::nullopt;
  return protocol::PermalinkThread{*key};
}

// A row's id is its position in the chat, not its server id. The pointer leads into
// entry.messages, so use it before anything can change that list; nullptr means the position is
// not loaded.
const ChatMessage* linked_row(const ChatEntry& entry, std::uint64_t position) {
  const auto row = std::ranges::find(entry.messages, position, &ChatMessage::id);
  return row == entry.messages.end() ? nullptr : &*row;
}

/// The first chat (in list order) of the room with id `room`.
std::optional<std::size_t> room_chat_of(const ChatPreview& view, const protocol::Uuid& room) {
  // The walk goes over chats, not communities, because callers need a chat index. Both indices of
  // the room link are checked against the current lists before use, so a link that no longer fits
  // is passed over.
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const auto& link = view.chats[chat].room;
    if (!link || link->community >= view.communities.size()) continue;
    const auto& rooms = view.communities[link->community].rooms;
    if (link->room >= rooms.size() || !rooms[link->room].server_room) continue;
    // Ids are compared as parsed values, not as strings, so two spellings of the same id that
    // parse alike still match.
    if (protocol::Uuid::parse(*rooms[link->room].server_room) == room) return chat;
  }
  return std::nullopt;
}


}  // namespace

// --- The link rules ---

std::optional<protocol::MessageLink> parse_site_message_link(std::string_view text, std::string_view site_origin) {
  // The bare path is tried first, so it is recognised even when no site origin is configured.
  if (auto link = protocol::parse_message_link(text)) return link;
  // The configured origin may end in "/" ("https://veska.invalid/"); the links
  // built from it never carry that slash before "/m/", so neither may the match.
  while (site_origin.ends_with('/')) site_origin.remove_suffix(1);
  // After the slashes are gone an origin of "/" is empty too. An empty prefix would match every
  // text, so it is refused here.
  if (site_origin.empty() || !text.starts_with(site_origin)) return std::nullopt;
  return protocol::parse_message_link(text.substr(site_origin.size()));
}

// The counterpart of parse_site_message_link: what is built here for an origin is what that
// function has to recognise for the same origin. Change the two together.
std::string site_message_link(const protocol::MessageLink& target, std::string_view site_origin) {
  return protocol::message_link_url(site_origin, target.thread, target.message);
}

// Joins a message's text and its link in the layout that parse_saved_message_text takes apart:
// text, one blank line, link. The link comes last because the parser looks for it after the final
// blank line.
std::string saved_message_text(std::string_view text, std::string_view link) {
  const std::string_view trimmed = base::trim_white_space(text);
  // A message of nothing but white space is saved as the bare link, with no blank line in front;
  // the parser accepts that form as well.
  if (trimmed.empty()) return std::string(link);
  std::string combined;
  combined.reserve(trimmed.size() + 2 + link.size());
  combined.append(trimmed).append("\n\n").append(link);
  // The joined text can break the message rules although the original alone did not, for example
  // by growing too long. Then the whole text is dropped and not shortened, so the link is never
  // cut.
  if (!protocol::is_valid_message_text(combined)) return std::string(link);
  return combined;
}

// Tells a saved copy from an ordinary message by its tail: whatever follows the last blank line
// must be a message link in full, otherwise the result is nullopt and the message is shown as it
// is written.
std::optional<SavedMessageParts> parse_saved_message_text(std::string_view text, std::string_view site_origin) {
  // The last blank line is taken because the excerpt may hold blank lines itself: "a\n\nb\n\nlink"
  // splits into the excerpt "a\n\nb" and the link. Without any blank line the whole text is tried
  // as a link and the excerpt stays empty.
  const std::size_t split = text.rfind("\n\n");
  std::string_view excerpt;
  std::string_view link = text;
  if (split != std::string_view::npos) {
    excerpt = text.substr(0, split);
    link = text.substr(split + 2);
  }
  auto target = parse_site_message_link(link, site_origin);
  if (!target) return std::nullopt;
  if (excerpt == k_attachment_excerpt) excerpt = {};
  return SavedMessageParts{excerpt, std::move(*target)};
}

// Gives the position up to which history is loaded for a linked message. A known read_to wins;
// otherwise it is one past the message, so that the message itself is included: 41 without read_to
// gives 42, and with read_to 57 gives 57. The result always fits a signed 64-bit number, which
// jump_to_linked_message casts it to.
std::uint64_t linked_read_position(std::uint64_t position, std::optional<std::uint64_t> read_to) {
  constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (read_to) return std::min(*read_to, k_largest);
  // Adding one is skipped at the largest value, since the sum would no longer fit the signed
  // range.
  return position < k_largest ? position + 1 : k_largest;
}

// --- Saving and copying ---

std::optional<std::size_t> message_tools::forwarding::favourites_chat(const ChatPreview& view) {
  // Favourites belong to the signed-in account, so without a session there is no such chat to look
  // for.
  if (!view.online || !view.online->session) return std::nullopt;
  const protocol::Uuid own = view.online->session->account_key().account_id;
  // The favourites chat is the direct conversation of the account with itself, hence the same id
  // on both sides of the key.
  auto key = protocol::DmKey::create(own, own);
  if (!key) return std::nullopt;
  return direct_chats::direct_chat_of(view, *key);
}

// Saves by one of two ways. If the chat is served by the user's own account and that account has
// the saved capability, the server is asked to make the copy; otherwise a direct message with text
// and link is queued to the favourites chat. All checks come before either way starts, and a
// failed one ends the call without a hint.
void message_tools::forwarding::save_to_favourites(ChatPreview& root_view, std::size_t chat, std::uint64_t position,
                                                   ViewContext& cx) {
  (void)message_tools::menus::dismiss_topmost_overlay(root_view, cx);
  // A message that already lies in favourites is not saved there again.
  if (chat >= root_view.chats.size() || root_view.chats[chat].favourites) return;
  // Saving carries content out of the chat, so it needs the widest forwarding scope; any narrower
  // one refuses it.
  if (chat_forward_scope(root_view, chat).scope != ForwardScope::Anywhere) return;
  const ChatMessage* row = linked_row(root_view.chats[chat], position);
  // A nil server id means there is nothing yet that a link or a server request could name.
  if (row == nullptr || row->server_id.is_nil()) return;
  auto context = message_tools::server::chat_server_context(root_view, chat);
  const std::optional<std::size_t> favourites = favourites_chat(root_view);
  // The session read on the next line is known to exist, because favourites_chat returns a chat
  // only when there is one.
  if (!context || !favourites || *favourites == chat || !root_view.message_tools) return;
  const client_core::session::AccountKey own = root_view.online->session->account_key();
  auto own_key = protocol::DmKey::create(own.account_id, own.account_id);
  if (!own_key) return;

  // The account that serves this chat can differ from the user's main session, so the two keys are
  // compared before the server is asked to write into the main account's favourites.
  const client_core::session::AccountKey serving = context->session->account_key();
  if (serving == own && root_view.message_tools->capability_sets.saved.contains(own)) {
    // The server keeps the saved copy itself, linked to its source.
    auto thread = link_thread_of(context->target);
    // The thread is worked out before context->http is moved into the request.
    if (!thread) return;
    client_core::message_actions::ForwardRequest request;
    request.id = client_core::message_actions::random_uuid();
    request.destination = ForwardThread::dm(*own_key);
    request.save = true;
    // Copied for the callback, which runs after this function and its context are gone. With chat
    // and serving it lets the answer check that the index still means the same chat.
    const ChatTarget target = context->target;
    spawn_background(
        root_view, cx,
        client_core::message_actions::forward_message(std::move(context->http), *context->session,
                                                      ForwardThread{*thread}, row->server_id, std::move(request)),
        [chat, serving, target](ChatPreview& view, std::expected<protocol::Uuid, ClientError> result,
                                ViewContext& vcx) {
          apply_saved_to_favourites(view, chat, serving, target, std::move(result), vcx);
        });
    return;
  }
  // Another server, or one without saved messages: a new message carries the link.
  auto thread = link_thread_of(context->target);
  if (!thread) return;
  // The link names the message by server id and not by position, so it does not depend on the rows
  // loaded here.
  const std::string link = site_message_link(protocol::MessageLink{*thread, row->server_id}, client_core::site_origin());
  client_core::dm::OutgoingMessage message;
  // Trimming and the fall back to the bare link happen in saved_message_text; an attachment
  // without text therefore arrives as a link alone.
  message.content = saved_message_text(row->text, link);
  run_operation(root_view.direct_chats_operations->queue_direct_message, root_view, *favourites, *own_key,
                std::move(message), cx);
  // This way has no answer to wait for here, so the hint says that saving is under way, while the
  // server way reports success only from apply_saved_to_favourites.
  message_tools::state::show_conversation_hint(root_view, chat, "Сохраняем в Избранное", std::nullopt, cx);
}

void message_tools::forwarding::apply_saved_to_favourites(ChatPreview& view, std::size_t chat,
                                                          client_core::session::AccountKey key, ChatTarget target,
                                                          std::expected<protocol::Uuid, ClientError> result,
                                                          ViewContext& cx) {
  // Asked before the chat is checked: an ended session matters even if the user's chat list has
  // changed since. When the error was handled as such, nothing more is shown.
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  // The chat index may point to another conversation by now. Neither an error nor a success is
  // then reported, as the hint would appear in the wrong chat.
  if (!message_tools::server::chat_context_unchanged(view, chat, key, target)) return;
  if (!result) {
    message_tools::server::report_action_error(view, chat, result.error(), cx);
    return;
  }
  message_tools::state::show_conversation_hint(view, chat, "Сохранено в Избранное", std::nullopt, cx);
}

void message_tools::forwarding::copy_message_text(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                  ViewContext& cx) {
  // Picks the text in order of preference: the fragment selected in this message, then the display
  // text of a saved copy, then the row's own text. It stays empty when the chat or the row is
  // gone; then the clipboard is left alone and no hint appears, but the overlay still closes.
  std::optional<std::string> text;
  if (auto fragment = ask_operation(view.message_list_operations->selected_quote_fragment,
                                    std::optional<QuoteFragment>{}, view, chat, position)) {
    text = std::move(fragment->text);
  } else if (chat < view.chats.size()) {
    if (const ChatMessage* row = linked_row(view.chats[chat], position)) {
      // A saved copy's raw text can end in a link; its display text is copied instead, so the user
      // gets what the row shows.
      auto saved = ask_operation(view.message_list_operations->resolve_saved_message_source,
                                 std::optional<message_list::SavedSource>{}, view, chat, *row);
      text = saved ? std::move(saved->display_text) : row->text;
    }
  }
  if (text) {
    cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(*text), std::nullopt}}});
  }
  (void)message_tools::menus::dismiss_topmost_overlay(view, cx);
  // The string was moved into the clipboard content above, but the optional still holds a value,
  // so this test remains true after the move. Do not read the text itself here.
  if (text) message_tools::state::show_conversation_hint(view, chat, "Текст скопирован", std::nullopt, cx);
}

// --- Opened links ---

void message_tools::forwarding::apply_opened_message_link(ChatPreview& view, LinkedMessageRequest request,
                                                          std::expected<LinkedMessage, ClientError> result,
                                                          ViewContext& cx) {
  // The session epoch is compared before the error is looked at, so an authorisation error from an
  // earlier session cannot end the present one.
  if (!view.online || !view.online->session || view.online->session_epoch != request.session_epoch) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  // The user has chosen another chat since the link was opened; a late answer must not pull the
  // selection back.
  if (view.selection_generation != request.selection_generation) return;
  if (!(view.online->session->account_key() == request.server)) return;
  if (request.origin == k_pending_open_link) {
    const auto& pending = view.message_tools ? view.message_tools->forwarding->pending_link_open : std::nullopt;
    // For a pending open, only the request still being waited for may go on. One already marked
    // failed stays failed, even if its answer arrives later.
    if (!pending || pending->failed || pending->request != request.request) return;
  }
  if (!result) {
    show_link_unavailable(view, request, cx);
    return;
  }
  std::optional<std::size_t> chat;
  if (const auto* key = std::get_if<protocol::DmKey>(&request.target.thread)) {
    // An existing conversation is used first. Only if there is none, and the request brought its
    // conversation along, is a chat made for it; a room is never created this way.
    chat = direct_chats::direct_chat_of(view, *key);
    const auto& ensure_chat_composer = view.direct_chats_operations->ensure_chat_composer;
    if (!chat && request.conversation && ensure_chat_composer)
      chat = ensure_chat_composer(view, *request.conversation, cx);
  } else {
    chat = room_chat_of(view, std::get<protocol::Uuid>(request.target.thread));
  }
  // The message was found, but there is no chat here to show it in, so the user gets the same
  // notice as for a failed answer.
  if (!chat || *chat >= view.chats.size()) {
    show_link_unavailable(view, request, cx);
    return;
  }
  // Also true when no chat is selected at all, since an empty selection differs from any chat.
  if (view.selected_chat != chat) {
    // The conversation being left forgets its tools and its find-in-chat text.
    if (view.message_tools) {
      view.message_tools->reset_conversation_state();
      cx.update_entity(view.message_tools->find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        if (!input.text().empty()) input.set_text("", ui::InputWindow{}, icx);
      });
    }
    // Selecting keeps the reading place of the chat left, moves the
    // selection counter on and ends the chat list's search.
    run_operation(view.reading_operations->select_chat, view, *chat, cx);
  } else {
    // The linked chat is already open, so select_chat is not run and its tools and find text stay;
    // the palette is closed directly.
    view.search_palette_open = false;
  }
  // This origin is tested first and so takes precedence over through_reading_state.
  if (request.origin == k_reaction_feed_link) {
    // The reaction's message is jumped to and highlighted.
    constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast, because a larger unsigned value would turn negative in the signed
    // type.
    const auto at = protocol::Position::create(static_cast<std::int64_t>(std::min(result->position, k_largest)));
    if (at) {
      run_operation(view.pins_operations->open_reaction_target, view, *chat,
                    client_core::message_actions::ReactionTarget{request.target.message, *at, *at}, cx);
    }
  } else if (request.through_reading_state) {
    jump_to_linked_message(view, *chat, result->position, result->read_to, cx);
  } else {
    run_operation(view.message_list_operations->jump_to_message, view, *chat, result->position, cx);
  }
}

void message_tools::forwarding::show_link_unavailable(ChatPreview& view, const LinkedMessageRequest& request,
                                                      ViewContext& cx) {
  // A pending open keeps its own failure state in place of a hint. Only the matching request may
  // set it, so the late failure of an older request leaves a newer one waiting.
  if (request.origin == k_pending_open_link) {
    if (!view.message_tools || !view.message_tools->forwarding->pending_link_open) return;
    PendingLinkOpen& pending = *view.message_tools->forwarding->pending_link_open;
    if (pending.failed || pending.request != request.request) return;
    // Besides showing the failure, this makes apply_opened_message_link drop any further answer to
    // the same request.
    pending.failed = true;
    cx.notify();
    return;
  }
  if (view.selected_chat) {
    message_tools::state::show_conversation_hint(view, *view.selected_chat, "Сообщение по ссылке недоступно",
                                                 std::nullopt, cx);
  } else if (view.online && view.online->session) {
    // Without a chat the notice slot of the side panels shows it.
    view.online->sign_in_message = "Сообщение по ссылке недоступно";
    cx.notify();
  }
}

void message_tools::forwarding::jump_to_linked_message(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                       std::optional<std::uint64_t> read_to, ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  // The present place is remembered before the scroll request below replaces it; in the other
  // order the way back would start from the target.
  message_tools::state::remember_scroll_anchor(view, chat);
  // The reading entries go by the same index as the chats, so the bounds check above covers both.
  ReadingEntry& entry = view.reading[chat];
  constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto target = protocol::Position::create(static_cast<std::int64_t>(std::min(position, k_largest)));
  // An unusable position leaves an earlier scroll request as it was; the page is still requested.
  if (target) entry.scroll_request = ScrollRequest{.kind = 1, .position = *target, .offset_px = 0};
  // The new generation and the three lowered marks belong together: the page request below starts
  // from a clean state and not behind a request made for the old place.
  ++entry.generation;
  entry.fetch_in_flight = false;
  entry.read_request_in_flight = false;
  entry.mark_request_in_flight = false;
  // The history loads up to and including the message.
  const auto page_end = protocol::Position::create(static_cast<std::int64_t>(linked_read_position(position, read_to)));
  run_operation(view.reading_operations->request_reading_page, view, chat,
                page_end ? std::optional(*page_end) : std::nullopt, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
