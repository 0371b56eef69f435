// Message actions on the server: an edit, a deletion, adding or removing the
// user's reaction. One action per message runs at a time; its result brings
// the chat in line with the server or shows one line under the composer.
// Everything here runs on the interface thread; the requests run on the
// network runtime.

#include <algorithm>
#include <utility>

#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_reaction.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::MessageAction;

/// The loaded row of chat `entry` at `position`, or null.
const ChatMessage* loaded_row(const ChatEntry& entry, std::uint64_t position) {
  const auto row = std::find_if(entry.messages.begin(), entry.messages.end(),
                                [position](const ChatMessage& message) { return message.id == position; });
  return row == entry.messages.end() ? nullptr : &*row;
}

/// Clears the composer error of chat `chat` and the notice its input shows for it.
void clear_composer_error(ChatPreview& view, std::size_t chat, ConversationTools& state, ViewContext& cx) {
  if (!state.error) return;
  const std::string shown = std::move(*state.error);
  state.error.reset();
  // A pending hiding timer of the old line finds a newer generation.
  ++state.error_generation;
  if (chat >= view.chats.size()) return;
  cx.update_entity(message_tools::composer::chat_composer_input(view, chat),
                   [&](ui::TextInput& input, ui::TextInput::Cx&) {
                     if (input.error_text() == shown) input.set_error_text(std::nullopt);
                   });
}

}  // namespace

// --- The rules ---

std::string action_error_text(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Incompatible) return std::string(error.incompatible_text());
  if (error.kind() == ClientError::Kind::Status) {
    switch (error.status_code()) {
      case 403:
      case 404: return std::string(k_message_denied_text);
      case 413: return std::string(k_file_too_large_text);
      case 415:
      case 422: return std::string(k_file_format_text);
      default: break;
    }
  }
  return std::string(k_action_failed_text);
}

bool action_failure_silent(const ClientError& error, bool tolerate_missing) {
  if (!tolerate_missing || error.kind() != ClientError::Kind::Status) return false;
  const std::uint16_t code = error.status_code();
  return code == 400 || code == 404 || code == 405 || code == 501;
}

void remember_recent(std::vector<std::string>& list, const std::string& item, std::size_t limit) {
  std::erase(list, item);
  list.insert(list.begin(), item);
  if (list.size() > limit) list.resize(limit);
}

void record_reaction(std::vector<std::string>& recent, std::optional<std::string>& last, const std::string& reaction) {
  // A reaction given before the list was kept is not lost: it stays behind the new one.
  if (last && recent.empty()) recent.push_back(*last);
  last = reaction;
  message_list::push_recent_reaction(recent, reaction);
}

// --- Starting an action ---

void message_tools::server::send_message_action(ChatPreview& root_view, std::size_t chat, std::uint64_t position,
                                                MessageAction action, ViewContext& cx) {
  auto context = chat_server_context(root_view, chat);
  if (!context || !root_view.message_tools) return;
  const ChatMessage* row = loaded_row(root_view.chats[chat], position);
  // A message still on its way has no server id: nothing can act on it yet.
  if (row == nullptr || row->server_id.is_nil()) return;
  auto thread = forward_thread_of(context->target);
  if (!thread) return;
  if (!root_view.message_tools->server->pending_message_actions.insert(MessageRef{chat, position}).second) return;
  root_view.message_tools->chat_popup.reset();
  MessageActionCapture capture{chat, position, context->session->account_key(), context->target, std::nullopt, false,
                               std::nullopt};
  if (const auto* removal = std::get_if<MessageAction::Delete>(&action.value)) {
    if (const protocol::DmKey* key = thread->dm_key()) {
      capture.cache_key.emplace(*key, row->server_id);
    } else {
      capture.tolerate_missing = removal->only_for_me;
    }
  } else if (const auto* react = std::get_if<MessageAction::React>(&action.value); react != nullptr && react->enabled) {
    capture.reaction = react->emoji;
  }
  spawn_background(
      root_view, cx,
      client_core::message_actions::apply_message_action(std::move(context->http), *context->session,
                                                         std::move(*thread), row->server_id, std::move(action)),
      [capture = std::move(capture)](ChatPreview& view, std::expected<void, ClientError> result,
                                     ViewContext& vcx) mutable {
        apply_message_action_result(view, std::move(capture), std::move(result), vcx);
      });
  cx.notify();
}

void message_tools::server::send_reaction_change(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                 std::string emoji, ViewContext& cx) {
  bool mine = false;
  if (view.message_tools) {
    if (const auto loaded = view.message_tools->loaded_messages.find({chat, position});
        loaded != view.message_tools->loaded_messages.end()) {
      const auto reaction = loaded->second.reactions.find(emoji);
      mine = reaction != loaded->second.reactions.end() && reaction->second.mine;
    }
  }
  send_message_action(view, chat, position, MessageAction{MessageAction::React{std::move(emoji), !mine}}, cx);
}

// --- The picker's emoji ---

void message_tools::server::toggle_reaction(ChatPreview& view, std::size_t chat, EmojiUse use, std::uint64_t position,
                                            std::string emoji, ViewContext& cx) {
  if (chat >= view.chats.size() || !view.chats[chat].may_write) return;
  if (view.message_tools) {
    view.message_tools->emoji_grid_scroll = 0;
    view.message_tools->emoji_pending = false;
    // A pick closes the skin-tone choice and ends a pending long press.
    view.message_tools->emoji_picker->tone_choice = emoji::ToneChoice{};
    view.message_tools->emoji_picker->long_press.reset();
  }
  if (use == EmojiUse::Reaction) {
    (void)message_tools::menus::dismiss_topmost_overlay(view, cx);
    if (view.online && view.online->session) {
      send_reaction_change(view, chat, position, std::move(emoji), cx);
      return;
    }
    // Without a session the reaction lives in the view alone.
    if (view.message_tools && loaded_row(view.chats[chat], position) != nullptr) {
      auto& reactions = view.message_tools->loaded_messages[{chat, position}].reactions;
      const auto found = reactions.find(emoji);
      if (found != reactions.end() && found->second.mine) {
        if (found->second.count <= 1) {
          reactions.erase(found);
        } else {
          --found->second.count;
          found->second.mine = false;
        }
      } else {
        message_list::push_recent_reaction(view.message_tools->recent_reactions, emoji);
        message_list::MessageReaction& reaction = reactions[emoji];
        ++reaction.count;
        reaction.mine = true;
        run_operation(view.message_list_operations->play_reaction_animation, view, chat, position, emoji, cx);
      }
      view.message_tools->chat_popup.reset();
      ChatEntry& entry = view.chats[chat];
      entry.message_list.splice(0, entry.message_list.item_count(), entry.message_list.item_count());
    }
    cx.notify();
    return;
  }
  if (view.message_tools) {
    remember_recent(view.message_tools->recent_emoji, emoji, k_recent_emoji_limit);
    publish_recent_emoji(view);
    // A held popover goes back to its hover phase.
    emoji::PopoverSlot& slot = view.message_tools->emoji_picker->emoji_slot;
    if (slot.state != emoji::PopoverSlot::k_closed) {
      slot.state = emoji::PopoverSlot::k_open;
      slot.close_timer.reset();
    }
  }
  // The attachment dialog open for the chat takes the emoji into its caption.
  if (view.message_tools && view.message_tools->attach_modal && view.message_tools->attach_modal->chat == chat) {
    insert_into_input(cx.app(), view.message_tools->attach_modal->caption_input, emoji);
    cx.notify();
    return;
  }
  insert_into_input(cx.app(), message_tools::composer::chat_composer_input(view, chat), emoji);
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
}

// --- Results ---

void message_tools::server::report_action_error(ChatPreview& view, std::size_t chat, const ClientError& error,
                                                ViewContext& cx) {
  if (chat >= view.chats.size()) return;
  message_tools::state::show_composer_error(view, chat, action_error_text(error), cx);
}

void message_tools::server::apply_message_action_result(ChatPreview& view, MessageActionCapture capture,
                                                        std::expected<void, ClientError> result, ViewContext& cx) {
  if (!view.message_tools) return;
  if (!result && online::end_session_on_auth_error(view, result.error(), cx)) return;
  // The mark goes before the context check: a result dropped because the
  // chat changed must not leave the message locked for the whole session.
  view.message_tools->server->pending_message_actions.erase(MessageRef{capture.chat, capture.position});
  if (!chat_context_unchanged(view, capture.chat, capture.key, capture.target)) return;
  const std::size_t chat = capture.chat;
  if (!result) {
    if (!action_failure_silent(result.error(), capture.tolerate_missing))
      report_action_error(view, chat, result.error(), cx);
    cx.notify();
    return;
  }
  if (capture.cache_key)
    run_operation(view.direct_chats_operations->forget_cached_message, view, capture.cache_key->first,
                  capture.cache_key->second, cx);
  ConversationTools& state = view.message_tools->conversation(chat);
  clear_composer_error(view, chat, state, cx);
  state.uploading = false;
  if (state.edit_target == capture.position) {
    // The edit just saved: edit mode ends and the focus goes back to the composer.
    state.edit_target.reset();
    state.override_input.reset();
    if (state.edit_state && state.edit_state->position == capture.position) state.edit_state.reset();
    run_operation(view.media_operations->close_media_lightbox, view, chat, capture.position, cx);
    view.pending_focus = message_tools::composer::chat_composer_input(view, chat);
  }
  refresh_selected_history(view, chat, cx);
  if (capture.reaction) {
    // The account's synced preferences keep the list for its other devices
    // and the next start; the view's own lists answer while they are absent.
    record_reaction(view.message_tools->recent_reactions, view.message_tools->server->last_reaction, *capture.reaction);
    if (view.shared_preferences) {
      view.shared_preferences->modify([&](Preferences& preferences) {
        record_reaction(preferences.recent_reactions, preferences.last_reaction, *capture.reaction);
      });
    }
    run_operation(view.message_list_operations->play_reaction_animation, view, chat, capture.position,
                  std::move(*capture.reaction), cx);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
