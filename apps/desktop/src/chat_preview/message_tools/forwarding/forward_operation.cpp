// Forwarding one message to up to 20 destinations: where a chat's messages
// may go, the dialog's state changes (opening, ticking, browsing into a
// community, the two switches), the submit that forwards to every ticked
// recipient one after another on the network runtime, and the result that
// keeps only the recipients that failed. Everything but the requests runs on
// the interface thread.

#include <algorithm>
#include <functional>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;

// --- The pure rules ---

std::size_t ForwardPolicyKeyHash::operator()(const ForwardPolicyKey& key) const noexcept {
  // Starts from the string hash of the base URL and folds the ids in byte by byte. Each step
  // multiplies by 131, so the order of bytes and of ids counts: the same two ids in swapped places
  // normally give another hash.
  std::size_t hash = std::hash<std::string>{}(key.base_url);
  const auto mix = [&hash](const protocol::Uuid& id) {
    for (const std::uint8_t byte : id.bytes()) hash = hash * 131 + byte;
  };
  mix(key.installation_id);
  mix(key.account_id);
  // A room target has no first id and is hashed with the nil id in its place. At worst this makes
  // two keys collide, and the hash table then settles that by comparing the keys themselves.
  mix(key.target.first.value_or(protocol::Uuid{}));
  mix(key.target.second);
  return hash;
}

// Both the store and the lookup of a cached policy build their key here, so an answer saved for an
// account and target is found again under the same four parts.
ForwardPolicyKey forward_policy_key(const client_core::session::AccountKey& account, const ChatTarget& target) {
  return ForwardPolicyKey{account.base_url, account.installation_id, account.account_id, target};
}

std::string forward_search_query(std::string_view text) {
  // Text of nothing but white space becomes the empty query, which forward_title_matches takes as
  // "show everything".
  return protocol::to_lower_full(base::trim_white_space(text));
}

bool forward_title_matches(std::string_view title, std::string_view query) {
  // Lowers the title but not the query, so callers pass one made by forward_search_query: "team"
  // finds "Veska Team", while a raw "Team" would find nothing.
  return query.empty() || protocol::to_lower_full(title).find(query) != std::string::npos;
}

// Each slot keeps the title it was made from beside the lowered form, so redrawing a list lowers a
// title again just when the slot's title changed. The returned reference points into `entries`: a
// later call with a higher index may resize the vector and leave it dangling.
const std::string& cached_lower_title(std::vector<std::pair<std::string, std::string>>& entries, std::size_t index,
                                      const std::string& title) {
  // New slots hold two empty strings, which is already the right answer for an empty title.
  if (entries.size() <= index) entries.resize(index + 1);
  auto& [made_from, lowered] = entries[index];
  // The comparison also catches a list that was reordered or filtered, where the same index now
  // belongs to another title.
  if (made_from != title) {
    made_from = title;
    lowered = protocol::to_lower_full(title);
  }
  return lowered;
}

std::string forward_submit_label(std::size_t recipients) {
  // Zero and one recipient share the plain label; the number appears from two on, as in "Переслать
  // (2)".
  if (recipients < 2) return "Переслать";
  return "Переслать (" + std::to_string(recipients) + ")";
}

void toggle_recipient(std::vector<ForwardRecipient>& recipients, const ForwardThread& destination,
                      const protocol::Uuid& client_id) {
  // A recipient is recognised by destination alone. When the tick is taken away, the `client_id`
  // passed in goes unused.
  const auto found = std::ranges::find(recipients, destination, &ForwardRecipient::destination);
  if (found != recipients.end()) {
    recipients.erase(found);
    return;
  }
  // Checked after the removal above, so a full list can still be unticked; a further new
  // destination is ignored without a message.
  if (recipients.size() >= k_forward_recipient_limit) return;
  // The id stays with the recipient for as long as it is ticked. The submit reports success by
  // this id, and a retry sends the same id for the same destination again. Unticking and ticking
  // anew gives a fresh one.
  recipients.push_back(ForwardRecipient{destination, client_id});
}

void drop_served_recipients(std::vector<ForwardRecipient>& recipients, std::span<const protocol::Uuid> served) {
  // Erasing keeps the order of those that remain, and an empty `served` removes nobody.
  std::erase_if(recipients, [&](const ForwardRecipient& recipient) {
    return std::ranges::find(served, recipient.client_id) != served.end();
  });
}

bool forward_error_ends_session(const ClientError& error) {
  // These errors concern the whole session, so trying further destinations is pointless. Other
  // statuses, such as 403 or 500, count against one destination.
  switch (error.kind()) {
    case ClientError::Kind::DifferentInstallation:
    case ClientError::Kind::InvalidSavedSession: return true;
    case ClientError::Kind::Status: return error.status_code() == 401;
    default: return false;
  }
}

std::optional<ForwardThread> forward_thread_of(const ChatTarget& target) {
  // A target without a first id is a room named by its second id; with both ids it is a direct
  // conversation between the two.
  if (!target.first) return ForwardThread::room(target.second);
  auto key = protocol::DmKey::create(*target.first, target.second);
  // The key can refuse a pair of ids. Callers take the empty result as "no request can be made".
  if (!key) return std::nullopt;
  return ForwardThread::dm(*key);
}

// The parameters are taken by value because the coroutine keeps running after its caller has
// returned; references to the caller's locals would dangle at the first suspension.
runtime::Async<ForwardAnswer> forward_messages_task(client_core::ApiClient api, client_core::session::Session session,
                                                    ForwardThread source, protocol::Uuid message,
                                                    std::vector<ForwardItem> items) {
  // Collects the client ids of the destinations that worked, in sending order. With A accepted, B
  // answered by 500 and C accepted, the result is A and C.
  std::vector<protocol::Uuid> served;
  for (ForwardItem& item : items) {
    client_core::message_actions::ForwardRequest request{item.client_id,  item.destination,       item.hide_author,
                                                         item.hide_caption, std::move(item.comment), item.save};
    // g++12: the operation is a named local, not a temporary inside co_await.
    auto sending = client_core::message_actions::forward_message(api, session, source, message, std::move(request));
    // Awaited inside the loop, so the next request starts after the previous one has been
    // answered.
    std::expected<protocol::Uuid, ClientError> answer = co_await std::move(sending);
    if (answer) {
      // The recipient's own id is recorded, not the one in the answer, since
      // drop_served_recipients compares client ids.
      served.push_back(item.client_id);
      continue;
    }
    // A failed destination is skipped; an ended session stops the loop.
    if (forward_error_ends_session(answer.error())) co_return ForwardAnswer(std::unexpect, std::move(answer.error()));
  }
  // This can be an empty list: if each destination failed for a reason of its own, the answer is
  // still a value and not an error.
  co_return ForwardAnswer(std::move(served));
}

namespace {

/// The loaded row of chat `entry` at `position`, or null.
const ChatMessage* row_at(const ChatEntry& entry, std::uint64_t position) {
  // The returned pointer leads into `entry.messages`, so it must not be kept across a change of
  // that list.
  const auto row = std::ranges::find(entry.messages, position, &ChatMessage::id);
  return row == entry.messages.end() ? nullptr : &*row;
}

/// The open dialog (not the ban confirmation), when it takes changes: not while a submit runs.
ForwardOverlay* idle_dialog(ChatPreview& view) {
  if (!view.message_tools || !view.message_tools->forward_overlay) return nullptr;
  ForwardOverlay& overlay = *view.message_tools->forward_overlay;
  // The ban confirmation shares the `forward_overlay` slot with the dialog, so the mode has to be
  // checked before the state is treated as a dialog. Refusing changes during a submit keeps the
  // recipients in step with the requests under way.
  if (overlay.mode == ForwardOverlayMode::BanConfirm || overlay.sending) return nullptr;
  return &overlay;
}

/// A new input of the dialog whose every event redraws the view.
quirn::Entity<ui::TextInput> dialog_input(std::string id, std::string label, std::string placeholder, bool search,
                                          std::vector<quirn::Subscription>& subscriptions, ViewContext& cx) {
  auto input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    ui::TextInput made = ui::TextInput::create(std::move(id), std::move(label), std::move(placeholder));
    if (search) made.set_mode(ui::TextInputMode::Search);
    return made;
  });
  // The subscription goes into the caller's list, which for this dialog belongs to the overlay, so
  // it lives as long as the input it listens to.
  subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [](ChatPreview&, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent&, ViewContext& vcx) {
        vcx.notify();
      }));
  return input;
}

}  // namespace

// --- Where a chat's messages may go ---

bool message_tools::forwarding::chat_server_supports_forwarding(const ChatPreview& view, std::size_t chat) {
  return view.message_tools.has_value() &&
         message_tools::server::chat_server_announced(view, chat, &CapabilitySets::forwarding);
}

ForwardScopeAnswer message_tools::forwarding::chat_forward_scope(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return {};
  const ChatEntry& entry = view.chats[chat];
  if (!entry.room) {
    // Just a known ban blocks here. While the policy is unknown, because it was not fetched yet or
    // the fetch failed, forwarding stays on offer.
    if (cached_forward_policy(view, chat) == k_forward_blocked) return {};
    return {ForwardScope::Anywhere, 0};
  }
  const RoomLink link = *entry.room;
  // A room whose record is gone (a list being replaced) keeps its messages.
  if (link.community >= view.communities.size()) return {};
  const CommunityEntry& community = view.communities[link.community];
  if (link.room >= community.rooms.size()) return {};
  const RoomEntry& room = community.rooms[link.room];
  // A hidden community, one on its way out, and rooms that are closed,
  // read-only, voice, deleted or hidden from members keep their messages.
  if (community.hidden || community.pending_deletion()) return {};
  if (room.voice || room.deleted || room.is_private || room.member_view_denied || !room.writable) return {};
  // Rooms of a public community may be forwarded anywhere; those of any other community stay
  // inside it, and the index tells the caller which one that is.
  return {community.is_public ? ForwardScope::Anywhere : ForwardScope::OwnCommunity, link.community};
}

bool message_tools::forwarding::can_forward_message(const ChatPreview& view, std::size_t chat, std::uint64_t position) {
  if (!chat_server_supports_forwarding(view, chat)) return false;
  // Has to stay ahead of `view.chats[chat]` below, since chat_forward_scope is what compares the
  // index with the size of the list.
  if (chat_forward_scope(view, chat).scope == ForwardScope::Forbidden) return false;
  const ChatMessage* row = row_at(view.chats[chat], position);
  // The request names the message by its server id, so a row that has none yet cannot be
  // forwarded.
  if (row == nullptr || row->server_id.is_nil()) return false;
  const auto loaded = view.message_tools->loaded_messages.find({chat, position});
  // A message that is itself a forward is not forwarded again.
  return loaded == view.message_tools->loaded_messages.end() || !loaded->second.forwarding_notice;
}

// --- The dialog's state ---

void message_tools::forwarding::open_forward_dialog(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                    ViewContext& cx) {
  // Passing this check also means the row exists, which the dereference on the next line relies
  // on.
  if (!can_forward_message(view, chat, position)) return;
  // The id, the attachment flag and the scope are all read before the topmost overlay is
  // dismissed. That call may change the view, which is why `message_tools` is tested again after
  // it.
  const protocol::Uuid message = row_at(view.chats[chat], position)->server_id;
  bool attachments = false;
  if (const auto loaded = view.message_tools->loaded_messages.find({chat, position});
      loaded != view.message_tools->loaded_messages.end()) {
    attachments = loaded->second.first_attachment.has_value() || !loaded->second.more_attachments.empty();
  }
  const ForwardScope scope = chat_forward_scope(view, chat).scope;
  (void)message_tools::menus::dismiss_topmost_overlay(view, cx);
  if (!view.message_tools) return;
  ForwardOverlay overlay;
  overlay.message_id = message;
  overlay.source_chat = chat;
  // Lets toggle_forward_option accept the caption switch; for a message without attachments it
  // stays off.
  overlay.caption_toggle = attachments;
  overlay.search_input = dialog_input("forward-search", "Поиск получателей",
                                      scope == ForwardScope::OwnCommunity ? "Название канала" : "Чат, сервер или канал",
                                      true, overlay.subscriptions, cx);
  // The comment takes the view's general text-input handler once the drafts
  // bring `subscribe_text_input`; until then the redraw serves it.
  overlay.comment_input =
      dialog_input("forward-comment", "Комментарий", "Добавить комментарий", false, overlay.subscriptions, cx);
  view.pending_focus = overlay.search_input;
  view.message_tools->forward_overlay = std::move(overlay);
  cx.notify();
}

void message_tools::forwarding::toggle_forward_recipient(ChatPreview& view, const ForwardThread& destination,
                                                         ViewContext& cx) {
  ForwardOverlay* overlay = idle_dialog(view);
  if (overlay == nullptr) return;
  // A fresh id is drawn on each call and kept if the destination is being added.
  toggle_recipient(overlay->recipients, destination, client_core::message_actions::random_uuid());
  cx.notify();
}

void message_tools::forwarding::select_community_entry(ChatPreview& view, ForwardOverlayMode mode, std::uint64_t id,
                                                       ViewContext& cx) {
  ForwardOverlay* overlay = idle_dialog(view);
  // The ban confirmation uses `scope_id` for a chat index and is set up by request_forward_ban, so
  // it cannot be entered by browsing.
  if (overlay == nullptr || mode == ForwardOverlayMode::BanConfirm) return;
  // Changes which list is shown and leaves `recipients` alone, so ticks made elsewhere survive
  // moving between lists.
  overlay->mode = mode;
  overlay->scope_id = id;
  // Both the scroll position and the search text belonged to the previous list; kept, they could
  // open the new one scrolled away or filtered.
  overlay->destination_scroll.set_offset({0, 0});
  cx.update_entity(overlay->search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.replace_text_quietly("", icx);
  });
  view.pending_focus = overlay->search_input;
  // The community's rooms as the server lists them now: the list shows the
  // rooms held meanwhile and follows when the details come.
  if (mode == ForwardOverlayMode::Community)
    run_operation(view.communities_operations->load_community_details, view, static_cast<std::size_t>(id), cx);
  cx.notify();
}

void message_tools::forwarding::toggle_forward_option(ChatPreview& view, bool caption, ViewContext& cx) {
  ForwardOverlay* overlay = idle_dialog(view);
  if (overlay == nullptr) return;
  if (caption) {
    if (!overlay->caption_toggle) return;
    overlay->hide_caption = !overlay->hide_caption;
  } else {
    overlay->hide_author = !overlay->hide_author;
  }
  cx.notify();
}

bool message_tools::forwarding::close_forward_dialog(ChatPreview& view, ViewContext& cx) {
  // Does not look at `sending`, so the dialog can be closed during a submit. The requests go on,
  // and apply_forward_result then finds no overlay to update. False tells the caller that nothing
  // was open.
  if (!view.online || !view.message_tools || !view.message_tools->forward_overlay) return false;
  // Taken out first: the inputs and their subscriptions go with the old state.
  std::optional<ForwardOverlay> old = std::exchange(view.message_tools->forward_overlay, std::nullopt);
  old.reset();
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
  return true;
}

void message_tools::forwarding::confirm_forward_ban(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  (void)close_forward_dialog(view, cx);
  // The cached policy changes when the server's answer arrives, not here.
  set_forward_policy(view, chat, true, cx);
}

// --- Sending ---

void message_tools::forwarding::forward_to_destinations(ChatPreview& root_view, ViewContext& cx) {
  if (!root_view.online || root_view.online->session == nullptr) return;
  ForwardOverlay* overlay = idle_dialog(root_view);
  if (overlay == nullptr || overlay->recipients.empty()) return;
  // Read once, so all recipients of this submit get the same comment; each item holds its own copy
  // because the task moves it out.
  const std::string comment = cx.read(overlay->comment_input).text();
  std::vector<ForwardItem> items;
  items.reserve(overlay->recipients.size());
  for (const ForwardRecipient& recipient : overlay->recipients) {
    items.push_back(ForwardItem{recipient.client_id, recipient.destination, comment, overlay->hide_author,
                                overlay->hide_caption, false});
  }
  // Locks the dialog through idle_dialog and marks it as the one waiting for an answer;
  // apply_forward_result ignores a dialog without this flag.
  overlay->sending = true;
  overlay->error_text.reset();
  auto context = message_tools::server::chat_server_context(root_view, overlay->source_chat);
  // Empty both when the chat has no server context and when its ids form no valid conversation
  // key.
  std::optional<ForwardThread> source = context ? forward_thread_of(context->target) : std::nullopt;
  if (!context || !source || detail::online_runtime(root_view) == nullptr) {
    // Nothing could be sent: the dialog takes input again.
    overlay->sending = false;
    cx.notify();
    return;
  }
  // Filled before parts of `context` are moved into the task. It holds copies to compare with the
  // view once the answer is back.
  ForwardCapture capture{overlay->source_chat, overlay->message_id, context->session->account_key(), context->target};
  spawn_background(root_view, cx,
                   forward_messages_task(std::move(context->http), *context->session, std::move(*source),
                                         overlay->message_id, std::move(items)),
                   [capture = std::move(capture)](ChatPreview& view, ForwardAnswer answer, ViewContext& vcx) mutable {
                     apply_forward_result(view, std::move(capture), std::move(answer), vcx);
                   });
  cx.notify();
}

void message_tools::forwarding::apply_forward_result(ChatPreview& view, ForwardCapture capture, ForwardAnswer answer,
                                                     ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  // Handled before any check of the dialog, so an ended session leads to sign-in even if the
  // dialog was closed meanwhile.
  if (!answer && forward_error_ends_session(answer.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  // The chat list may have changed during the requests, so the index alone proves nothing; account
  // and target must still match too.
  if (!message_tools::server::chat_context_unchanged(view, capture.chat, capture.account, capture.target) ||
      !view.message_tools || !view.message_tools->forward_overlay) {
    return;
  }
  ForwardOverlay& overlay = *view.message_tools->forward_overlay;
  // A dialog closed and opened again for another message or chat is not this one.
  // (one opened again for the same message has not sent anything yet).
  if (overlay.mode == ForwardOverlayMode::BanConfirm || !overlay.sending || overlay.source_chat != capture.chat ||
      overlay.message_id != capture.message) {
    return;
  }
  // A failure as a whole served nobody.
  const std::vector<protocol::Uuid> served = answer ? std::move(*answer) : std::vector<protocol::Uuid>{};
  // With A, B and C ticked and A and C served, B stays in the list. After an error answer `served`
  // is empty and all three stay.
  drop_served_recipients(overlay.recipients, served);
  overlay.sending = false;
  // The dialog stays open with those left over, so submitting again sends to them alone, under
  // their earlier client ids.
  if (!overlay.recipients.empty()) {
    overlay.error_text = std::string(k_forward_partial_failure_text);
    cx.notify();
    return;
  }
  view.message_tools->forward_overlay.reset();
  message_tools::state::show_conversation_hint(view, capture.chat, "Сообщение переслано", std::nullopt, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
