// The message tools' state block: its construction with the four search
// inputs, forgetting one conversation, invalidating the lookups and
// removing one loaded message.

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_refreshes.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/chat_rules/lookups.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// The history list's items before its first message row: the header item.
constexpr std::size_t k_history_leading_items = 1;

/// The longest last-message preview, in characters.
constexpr std::size_t k_preview_characters = 120;

// The views do not own their text, so a spec has to be built from strings that outlive it, as the
// literals below do.
struct SearchInputSpec {
  std::string_view id;
  std::string_view label;
  std::string_view placeholder;
  /// Shown by the picker search row, under its magnifier.
  bool magnifier = false;
};

// Paired by index with the slots in MessageTools::create: reordering one list without the other
// gives an input the wrong id, label and look. The two emoji searches share their texts and differ
// by id.
constexpr std::array<SearchInputSpec, 4> k_search_inputs = {{
    {"find-in-chat", "Поиск по истории", "Найти сообщение или файл"},
    {"history-author", "От кого", "Ник отправителя"},
    {"emoji-search", "Поиск эмодзи", "Поиск эмодзи", true},
    {"docked-emoji-search", "Поиск эмодзи", "Поиск эмодзи", true},
}};

/// The first `limit` characters (code points) of UTF-8 `text`.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    if ((byte & 0xC0U) == 0x80U) continue;
    // The cut falls on the first byte of the character after the limit. For "aéb" and a limit of 2
    // that is "b" at byte 3, so the three bytes of "aé" are returned.
    if (count == limit) return text.substr(0, at);
    ++count;
  }
  return text;
}

// For maps keyed by a pair whose first part is the chat. erase hands back the next iterator, so
// the loop does not step from an erased one.
template <typename Map>
void erase_chat(Map& map, std::size_t chat) {
  for (auto it = map.begin(); it != map.end();) {
    it = it->first.first == chat ? map.erase(it) : std::next(it);
  }
}

}  // namespace

// The inputs are created before the subscriptions, which need the finished entities. The handlers
// capture nothing and reach the block through the view they are given, so the block can be moved
// out on return without leaving them a stale pointer.
MessageTools MessageTools::create(ViewContext& cx) {
  MessageTools tools;
  // These point into the local block and serve only to fill it within this function.
  std::array<quirn::Entity<ui::TextInput>*, 4> slots = {&tools.find_in_chat_input, &tools.history_author_input,
                                                        &tools.emoji_search_input, &tools.docked_emoji_search_input};
  for (std::size_t index = 0; index < k_search_inputs.size(); ++index) {
    const SearchInputSpec& spec = k_search_inputs[index];
    *slots[index] = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
      auto input = ui::TextInput::create(std::string(spec.id), std::string(spec.label), std::string(spec.placeholder));
      // The pickers draw their magnifier over the field's left end: the
      // search look keeps the text clear of it and shows no label above.
      if (spec.magnifier) input.set_mode(ui::TextInputMode::Search);
      return input;
    });
  }
  tools.input_subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      tools.find_in_chat_input,
      [](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, ViewContext& vcx) {
        message_tools::state::on_find_in_chat_input(self, event, vcx);
      }));
  tools.input_subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      tools.history_author_input,
      [](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, ViewContext& vcx) {
        message_tools::state::on_history_author_input(self, event, vcx);
      }));
  // One handler for both emoji searches, whatever the event.
  for (const auto* input : {&tools.emoji_search_input, &tools.docked_emoji_search_input}) {
    tools.input_subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
        *input, [](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent&,
                   ViewContext& vcx) { message_tools::state::on_emoji_search_input(self, vcx); }));
  }
  for (int panel = 0; panel < 4; ++panel) tools.panel_focus.push_back(cx.app().focus_handle());
  return tools;
}

// Answers an edit only while the scheduled queue is open for the chat; the edit itself lives in
// composer_states and outlasts the page. The pointer leads into that entry, so it must not be kept
// across forget_chat or a reset of the edit.
const ScheduledEdit* MessageTools::scheduled_edit_of(std::size_t chat) const {
  if (!scheduled_queue_open_for(chat)) return nullptr;
  const auto found = composer_states.find(chat);
  if (found == composer_states.end() || !found->second.scheduled_edit) return nullptr;
  return &*found->second.scheduled_edit;
}

ScheduledEdit* MessageTools::scheduled_edit_of(std::size_t chat) {
  // The object is not const in this overload, so casting away the const the shared lookup added is
  // well defined.
  return const_cast<ScheduledEdit*>(std::as_const(*this).scheduled_edit_of(chat));
}

// Ends what belongs to the conversation on screen. Composer states, loaded messages and marks are
// kept per chat and are not touched; forget_chat is what removes those.
void MessageTools::reset_conversation_state() {
  history_search_chat.reset();
  if (server_search) {
    // A delayed search start carries the generation it was armed with, so raising the number makes
    // it stale before its record is dropped.
    ++history_search_generation;
    server_search.reset();
  }
  chat_popup.reset();
  // The page goes with its conversation; an edit stays with its chat and
  // shows again when the page reopens.
  scheduled_queue.reset();
  operation_target.reset();
  clear_panel_focus();
  // restart_history_search reads this period, so dates left here would narrow the next
  // conversation's search.
  history_period = HistoryPeriod{};
}

// Clears the history period's dialog, error and form; the handles in panel_focus stay as they are.
void MessageTools::clear_panel_focus() {
  history_period_dialog.reset();
  history_period_error.reset();
  history_period_form.reset();
}

// Removes what the block holds under this chat's number, first the per-chat maps, then the single
// slots that may name it. Work on other chats is kept unless the shown-conversation state names
// this one, in which case that state is reset as a whole.
void MessageTools::forget_chat(std::size_t chat) {
  composer_states.erase(chat);
  erase_chat(loaded_messages, chat);
  for (auto it = message_marks.begin(); it != message_marks.end();) {
    it = it->chat == chat ? message_marks.erase(it) : std::next(it);
  }
  // One match among the popup, the history search, the scheduled queue and the operation target is
  // enough.
  const bool named = (chat_popup && chat_popup->chat == chat) || history_search_chat == chat ||
                     scheduled_queue_open_for(chat) || operation_target == chat;
  if (named) reset_conversation_state();
  typing.erase(chat);
  chat_activity.erase(chat);
  side_views.erase(chat);
  pending_sends.erase(chat);
  lookups.erase(chat);
  // The lowered texts and, under the top bit, the lowered attachment names.
  history_text_cache.erase(chat);
  // With a 64-bit size_t, chat 5 keeps its attachment names under 0x8000000000000005. Both keys
  // have to go, or a later chat with the same number would meet the old texts.
  history_text_cache.erase(chat | (std::size_t{1} << (sizeof(std::size_t) * 8 - 1)));
  if (current_match && current_match->chat == chat) current_match.reset();
  if (unread_target && unread_target->first == chat) unread_target.reset();
  if (reaction_animation && reaction_animation->chat == chat) reaction_animation.reset();
  // Raised whether or not a details request was for this chat, so one for another chat turns stale
  // as well.
  ++details_generation;
  // Still needed when the reset above did not run, because the search record names its chat
  // separately from history_search_chat. After a reset the record is already empty and the
  // generation is not raised a second time.
  if (server_search && server_search->chat == chat) {
    ++history_search_generation;
    server_search.reset();
  }
}

void message_tools::state::invalidate_message_lookups(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  // The awaited chat is taken out before the generations move on, which leaves the field empty for
  // the refresh at the end.
  const std::optional<std::size_t> awaited = std::exchange(tools.server->details_awaited, std::nullopt);
  ++tools.details_generation;
  ++tools.history_search_generation;
  tools.server_search.reset();
  // Finished lookups keep their answers; just those still waiting for one are dropped, so they can
  // be asked again.
  std::erase_if(tools.lookups, [](const auto& entry) { return entry.second.in_flight; });
  // The new generation makes a details request still on its way stale; the
  // rows it was for (a message that just arrived, say) would otherwise keep
  // no files, marks or card until something else asks again.
  if (awaited && view.selected_chat == awaited) message_tools::server::refresh_message_details(view, *awaited, cx);
}

// Clears what refers to the message first, then its row and the chat's last-message data. A chat
// index out of range or a message already gone skips its part quietly, which the delayed
// finish_message_removal relies on: the chat may have changed during the fade.
void message_tools::state::remove_loaded_message(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                 ViewContext& cx) {
  if (view.message_tools) {
    MessageTools& tools = *view.message_tools;
    tools.message_marks.erase(MessageRef{chat, position});
    tools.loaded_messages.erase(std::pair{chat, position});
    // find is used rather than conversation(chat), so removing a message works on an existing
    // composer state and does not add one.
    if (auto found = tools.composer_states.find(chat); found != tools.composer_states.end()) {
      ConversationTools& state = found->second;
      if (state.edit_target == position) state.edit_target.reset();
      // The server-side edit of the removed message ends with it.
      if (state.edit_state && state.edit_state->position == position) state.edit_state.reset();
      if (state.reply_target && state.reply_target->position == position) {
        state.reply_target.reset();
        // The quote was taken for that reply, so it cannot outlive the target.
        state.quote.reset();
      }
    }
    // Loaded messages quoting the removed one lose their quote.
    for (auto& [key, message] : tools.loaded_messages) {
      if (key.first == chat && message.reply_target && message.reply_target->position == position) {
        message.reply_target.reset();
      }
    }
    // The popup is closed whichever chat or message it was opened for.
    tools.chat_popup.reset();
  }
  if (chat < view.chats.size()) {
    ChatEntry& entry = view.chats[chat];
    const auto found = std::find_if(entry.messages.begin(), entry.messages.end(),
                                    [&](const ChatMessage& message) { return message.id == position; });
    if (found != entry.messages.end()) {
      // The header shifts rows by one: row 3 is list item 4, and the splice below replaces items 4
      // to 5 with none. The index is taken before the erase, which invalidates found.
      const auto item = static_cast<std::size_t>(found - entry.messages.begin()) + k_history_leading_items;
      entry.messages.erase(found);
      // The list keeps its own item count, so it has to lose the same row as the message vector or
      // later indexes would be off by one.
      entry.message_list.splice(item, item + 1, 0);
      entry.message_list.remeasure();
      if (entry.direct) {
        DirectChat& direct = *entry.direct;
        if (entry.messages.empty()) {
          direct.preview = LastMessagePreview{};
          direct.last_message_id = 0;
          direct.last_message_own = false;
        } else {
          const ChatMessage& last = entry.messages.back();
          // The preview is rebuilt from whatever message is now last, even when the removed one
          // stood further up; the result is then simply the same message again.
          direct.preview.text = first_characters(last.text, k_preview_characters);
          // Message ids are unsigned and this field is signed: an id above the signed maximum is
          // held at that maximum instead of turning negative.
          direct.last_message_id = static_cast<std::int64_t>(std::min<std::uint64_t>(last.id, std::numeric_limits<std::int64_t>::max()));
          direct.last_message_own = last.outgoing;
        }
      }
      // A room's community activity and details follow with the community screens.
    }
  }
  cx.notify();
}

// --- The search inputs ---

void message_tools::state::on_find_in_chat_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  if (event == ui::TextInputEvent::Submitted) {
    message_tools::search::open_first_search_hit(view, cx);
  } else if (event == ui::TextInputEvent::Changed && view.online) {
    // Without a connection the typed text starts nothing here; the redraw below still follows,
    // whatever the event was.
    restart_history_search(view, cx);
  }
  cx.notify();
}

void message_tools::state::on_history_author_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx) {
  if (event == ui::TextInputEvent::Submitted) {
    message_tools::search::open_first_search_hit(view, cx);
  } else if (event == ui::TextInputEvent::Changed) {
    // Called without checking for a connection: restart_history_search itself then just raises the
    // generation and drops a waiting start.
    restart_history_search(view, cx);
  }
}

// Serves the popup and the docked picker alike and is not told which field changed, so it resets
// the state of both. emoji_picker is read unchecked and has to exist whenever the block does.
void message_tools::state::on_emoji_search_input(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->emoji_grid_scroll = 0;
  // The hover and the pending flag belong to the grid as it was before the new text.
  view.message_tools->emoji_hover.reset();
  view.message_tools->emoji_pending = false;
  // A new search shows its lines from the top and ends a pending long press.
  for (emoji::PickerForm* form :
       {&view.message_tools->emoji_picker->popup, &view.message_tools->emoji_picker->docked}) {
    form->list.set_logical_scroll_top(quirn::ListOffset{});
  }
  view.message_tools->emoji_picker->long_press.reset();
  cx.notify();
}

// --- The reading entry ---

std::uint8_t message_tools::state::reading_entry_state(const ChatPreview& view, std::size_t chat) {
  const auto found = view.reading.find(chat);
  // A chat without an entry reads as phase 0, which callers cannot tell from an entry whose phase
  // is 0.
  return found == view.reading.end() ? 0 : found->second.phase;
}

// Records where the reader stands in a chat, by message id and not by row number, so the anchor
// still names the same message after rows are added or removed above it.
void message_tools::state::remember_scroll_anchor(ChatPreview& view, std::size_t chat) {
  if (!message_tools::server::chat_server_supports_reading_state(view, chat)) return;
  ScrollAnchor anchor;
  if (chat < view.chats.size()) {
    const ChatEntry& entry = view.chats[chat];
    const quirn::ListState& list = entry.message_list;
    const bool at_end = list.is_following_tail();
    const quirn::ListOffset top = list.logical_scroll_top();
    // A list following its tail counts as standing past the last item. The anchor then keeps its
    // default value, and that default is what gets stored.
    const std::size_t first = at_end ? list.item_count() : top.item_ix;
    if (!at_end && first != list.item_count()) {
      const bool before_rows = first < k_history_leading_items;
      // Undoes the header's shift: top item 5 is row 4. With the header itself on top (item 0) row
      // 0 is taken.
      const std::size_t row = before_rows ? 0 : first - k_history_leading_items;
      if (row < entry.messages.size()) {
        anchor.kind = ScrollAnchor::Kind::AtRow;
        anchor.row_position = entry.messages[row].id;
        // An offset measured inside the header means nothing for the first row, so it becomes 0
        // there.
        anchor.pixel_offset = before_rows ? 0.0F : top.offset_in_item;
      }
    }
  }
  ReadingEntry& entry = view.reading[chat];
  // An anchor already waiting to be restored wins; a second call before it is used does not
  // overwrite it.
  if (!entry.restore_anchor) entry.restore_anchor = anchor;
}

// The chat rules' lookups that read the loaded messages and the recent reactions.

const AttachmentItem* chat_rules::attachment_of(const ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                std::size_t number) {
  if (!view.message_tools) return nullptr;
  // The open library's record comes first: its pages may hold messages the
  // history has not loaded.
  if (const AttachmentItem* in_library = ask_operation(view.media_operations->library_attachment,
                                                       static_cast<const AttachmentItem*>(nullptr), view, chat,
                                                       position, number)) {
    return in_library;
  }
  // The pointer answered from here leads into the loaded message, so it ends when
  // remove_loaded_message or forget_chat erases that message.
  const auto found = view.message_tools->loaded_messages.find({chat, position});
  if (found == view.message_tools->loaded_messages.end()) return nullptr;
  return chat_rules::numbered_attachment(found->second.first_attachment, found->second.more_attachments, number);
}

std::optional<std::pair<std::size_t, const AttachmentItem*>> chat_rules::first_video_attachment(
    const ChatPreview& view, std::size_t chat, std::uint64_t position) {
  if (!view.message_tools) return std::nullopt;
  const auto found = view.message_tools->loaded_messages.find({chat, position});
  if (found == view.message_tools->loaded_messages.end()) return std::nullopt;
  return chat_rules::first_video_attachment(found->second.first_attachment, found->second.more_attachments);
}

std::vector<std::string> chat_rules::recent_reactions(const ChatPreview& view) {
  const std::vector<std::string>* own = view.message_tools ? &view.message_tools->recent_reactions : nullptr;
  // The stored preferences count only with a session; otherwise the block's own list is passed
  // alone, and that may be null too.
  if (view.online && view.online->session && view.shared_preferences) {
    // The list is built inside the callback and returned by value, so no reference to the
    // preferences leaves it.
    return view.shared_preferences->inspect(
        [&](const Preferences& preferences) { return chat_rules::recent_reactions(&preferences, own); });
  }
  return chat_rules::recent_reactions(nullptr, own);
}

// --- What the surfaces above read and change of the block ---

void message_tools::forget_chat(ChatPreview& view, std::size_t chat) {
  if (view.message_tools) view.message_tools->forget_chat(chat);
}

void message_tools::reset_shown_conversation(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  // The state goes before the input is emptied: if emptying it is reported as a change,
  // restart_history_search already finds no open search and starts no request.
  view.message_tools->reset_conversation_state();
  if (view.message_tools->find_in_chat_input) set_input_text(cx.app(), view.message_tools->find_in_chat_input, "");
}

bool message_tools::chat_popup_open(const ChatPreview& view) {
  return view.message_tools && view.message_tools->chat_popup;
}

void message_tools::close_message_menu_popup(ChatPreview& view) {
  if (!view.message_tools) return;
  std::optional<ChatPopup>& popup = view.message_tools->chat_popup;
  // Popups of another kind stay open.
  if (popup && popup->kind == ChatPopupKind::MessageMenu) popup.reset();
}

bool message_tools::message_marked(const ChatPreview& view, std::size_t chat, std::uint64_t position) {
  return view.message_tools && view.message_tools->message_marks.contains(MessageRef{chat, position});
}

const ChatActivity* message_tools::chat_activity_of(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return nullptr;
  const auto found = view.message_tools->chat_activity.find(chat);
  return found == view.message_tools->chat_activity.end() ? nullptr : &found->second;
}

bool message_tools::side_panel_open(const ChatPreview& view) {
  return view.message_tools && view.message_tools->side_panel;
}

std::optional<std::size_t> message_tools::side_panel_chat(const ChatPreview& view) {
  return view.message_tools ? view.message_tools->side_panel_chat : std::nullopt;
}

void message_tools::hide_side_panel(ChatPreview& view) {
  // Just the flag drops. side_panel_chat and the remembered side views keep their values, so a
  // chat named by side_panel_chat does not mean that the panel is visible.
  if (view.message_tools) view.message_tools->side_panel = false;
}

void message_tools::show_side_view(ChatPreview& view, std::size_t chat, SideView side) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  tools.side_panel = true;
  tools.side_panel_chat = chat;
  // The view is remembered per chat, apart from the panel's own flag and chat, so each chat keeps
  // its last choice while the panel shows another.
  tools.side_views[chat] = side;
}

// The remembered view is erased only if it is the one being closed, so closing one view does not
// forget another chosen since. The panel is hidden whenever it stands on this chat.
void message_tools::close_side_view(ChatPreview& view, std::size_t chat, SideView side) {
  if (!view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  if (const auto shown = tools.side_views.find(chat); shown != tools.side_views.end() && shown->second == side) {
    tools.side_views.erase(shown);
  }
  if (tools.side_panel_chat == chat) tools.side_panel = false;
}

// Two kinds of nothing: a null pointer means there is no block, an empty optional behind it means
// that no panel is open.
std::optional<PeerPanel>* message_tools::peer_panel_slot(ChatPreview& view) {
  return view.message_tools ? &view.message_tools->peer_panel : nullptr;
}

const std::optional<PeerPanel>* message_tools::peer_panel_slot(const ChatPreview& view) {
  return view.message_tools ? &view.message_tools->peer_panel : nullptr;
}

std::uint64_t message_tools::peer_load_generation(const ChatPreview& view) {
  return view.message_tools ? view.message_tools->peer_load_generation : 0;
}

std::uint64_t message_tools::next_peer_load_generation(ChatPreview& view) {
  // Answers the number after the step, the same one peer_load_generation gives until the next
  // call, so a load can keep it and compare later.
  return view.message_tools ? ++view.message_tools->peer_load_generation : 0;
}

// The kept task doubles as the flag: copy_profile_username sets it, and reset_copy_feedback clears
// it when the two seconds are over.
bool message_tools::copy_feedback_shown(const ChatPreview& view) {
  return view.message_tools && view.message_tools->copy_feedback_task;
}

void message_tools::drop_copy_feedback(ChatPreview& view) {
  // Dropping the task cancels its timer. This is for callers outside that task; the step running
  // inside it has to detach the task first, as reset_copy_feedback does.
  if (view.message_tools) view.message_tools->copy_feedback_task.reset();
}

const std::map<ThreadKey, client_core::message_actions::ReactionThreadState>* message_tools::reaction_threads(
    const ChatPreview& view) {
  return view.message_tools ? &view.message_tools->reaction_threads : nullptr;
}

const std::map<protocol::Uuid, client_core::message_actions::MentionThreadState>* message_tools::reaction_mentions(
    const ChatPreview& view) {
  return view.message_tools ? &view.message_tools->reaction_mentions : nullptr;
}

namespace {

// The first attachment leads and the others follow in their stored order. The pointers lead into
// the loaded message and last no longer than it does.
std::vector<const AttachmentItem*> attachments_of(const LoadedMessage& loaded) {
  std::vector<const AttachmentItem*> items;
  items.reserve(loaded.more_attachments.size() + 1);
  if (loaded.first_attachment) items.push_back(&*loaded.first_attachment);
  for (const AttachmentItem& more : loaded.more_attachments) items.push_back(&more);
  return items;
}

}  // namespace

std::vector<const AttachmentItem*> message_tools::loaded_attachments(const ChatPreview& view, std::size_t chat,
                                                                     std::uint64_t message) {
  if (!view.message_tools) return {};
  const auto found = view.message_tools->loaded_messages.find({chat, message});
  if (found == view.message_tools->loaded_messages.end()) return {};
  return attachments_of(found->second);
}

std::vector<message_tools::LoadedAttachment> message_tools::loaded_row_attachments(const ChatPreview& view,
                                                                                   std::size_t chat) {
  std::vector<LoadedAttachment> attachments;
  if (chat >= view.chats.size() || !view.message_tools) return attachments;
  const auto& loaded_messages = view.message_tools->loaded_messages;
  // Both the rows and the loaded messages go by position: one walk over each.
  auto loaded = loaded_messages.lower_bound({chat, 0});
  // The first key of the next chat bounds this chat's range; the check above keeps chat below the
  // number of chats, so adding one cannot overflow.
  const auto end = loaded_messages.lower_bound({chat + 1, 0});
  // With rows 10, 20, 30 and loaded messages 20 and 40, row 10 finds 20 and is skipped, row 20
  // matches, and row 30 moves on to 40 and is skipped.
  for (const ChatMessage& message : view.chats[chat].messages) {
    // A row out of order is looked up on its own.
    if (loaded != end && loaded->first.second > message.id) loaded = loaded_messages.lower_bound({chat, message.id});
    while (loaded != end && loaded->first.second < message.id) ++loaded;
    if (loaded == end || loaded->first.second != message.id) continue;
    // Numbering restarts at 0 for each message and counts the first attachment only if there is
    // one.
    std::uint32_t number = 0;
    const auto add = [&](const AttachmentItem& item) { attachments.push_back({message.id, number++, &item}); };
    if (loaded->second.first_attachment) add(*loaded->second.first_attachment);
    for (const AttachmentItem& item : loaded->second.more_attachments) add(item);
  }
  return attachments;
}

LightboxSlot* message_tools::viewer_slot(ChatPreview& view) {
  return view.message_tools ? &view.message_tools->viewer : nullptr;
}

const LightboxSlot* message_tools::viewer_slot(const ChatPreview& view) {
  return view.message_tools ? &view.message_tools->viewer : nullptr;
}

std::optional<quirn::WindowId>* message_tools::media_viewer_window(ChatPreview& view) {
  return view.message_tools ? &view.message_tools->media_viewer_window : nullptr;
}

bool message_tools::media_viewer_opening(const ChatPreview& view) {
  return view.message_tools && view.message_tools->media_viewer_opening;
}

void message_tools::set_media_viewer_opening(ChatPreview& view, bool opening) {
  if (view.message_tools) view.message_tools->media_viewer_opening = opening;
}

const media::library::MediaLibrarySlots* message_tools::media_library_slots(const ChatPreview& view) {
  // media_library is dereferenced unchecked, so it has to be set for as long as the block exists;
  // downloads below follows the same rule.
  return view.message_tools ? &*view.message_tools->media_library : nullptr;
}

media::downloads::DownloadTools* message_tools::download_tools(ChatPreview& view) {
  return view.message_tools ? &*view.message_tools->downloads : nullptr;
}

std::map<media::downloads::DownloadItem, std::uint8_t>* message_tools::download_states(ChatPreview& view) {
  // Null means there is no block; a block without downloads gives an empty map.
  return view.message_tools ? &view.message_tools->download_states : nullptr;
}

const std::map<media::downloads::DownloadItem, std::uint8_t>* message_tools::download_states(
    const ChatPreview& view) {
  return view.message_tools ? &view.message_tools->download_states : nullptr;
}

}  // namespace veska::desktop::chat_preview
