#pragma once

/// The message tools' shared state steps on the root view: the delayed steps,
/// conversation hints and the message tools' own setup. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/message_tools.hpp"

namespace veska::desktop::chat_preview::message_tools::state {

// --- Conversation hints ---
/// Shows the fixed hint `text` (with `value`) under chat `chat`'s composer
/// for 4.5 s, unless a newer hint replaces it; nothing without the message
/// tools.
void show_conversation_hint(ChatPreview& view, std::size_t chat, HintText text, std::optional<HintValue> value,
                            ViewContext& cx);
/// The same with an owned text (a scheduled time, a saved file's name).
void show_conversation_hint_text(ChatPreview& view, std::size_t chat, std::string text, std::optional<HintValue> value,
                                 ViewContext& cx);

// --- Delayed steps ---
/// The search changed: a new search generation, and the open search's
/// request 220 ms later unless another change comes first.
void restart_history_search(ChatPreview& view, ViewContext& cx);
/// Shows `text` under chat `chat`'s composer for 4.5 s (unless a newer
/// error replaces it); nothing without the message tools.
void show_composer_error(ChatPreview& view, std::size_t chat, std::string text, ViewContext& cx);
/// Starts the 4.5 s timer of the hint shown with `generation`.
void arm_hide_composer_hint(ChatPreview& view, std::size_t chat, std::uint64_t generation, ViewContext& cx);
/// Starts the 550 ms end of the reaction animation shown with `generation`.
void arm_end_reaction_animation(ChatPreview& view, std::uint64_t generation, ViewContext& cx);
/// Removes the message after its 230 ms fade.
void arm_finish_message_removal(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// While the settings show: `text` goes to the clipboard as plain text and
/// the settings show their copied state for 2 s (a new copy restarts it).
/// Nothing while they are closed.
void copy_settings_text(ChatPreview& view, std::string text, ViewContext& cx);
/// The profile card's "copy-profile-username": `name` goes to the
/// clipboard as text and the card shows it as copied for 2 s from the
/// last copy.
void copy_profile_username(ChatPreview& view, std::string name, ViewContext& cx);
/// A new people search: the generation moves on and the two requests
/// start 300 ms later unless another search replaces this one.
void arm_people_search_requests(ChatPreview& view, std::optional<std::string> community_query,
                                std::optional<std::string> people_query, ViewContext& cx);
void hide_composer_error(ChatPreview& view, std::size_t chat, std::uint64_t generation, ViewContext& cx);
void hide_composer_hint(ChatPreview& view, std::size_t chat, std::uint64_t generation, ViewContext& cx);
void end_reaction_animation(ChatPreview& view, std::uint64_t generation, ViewContext& cx);
void finish_message_removal(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
void clear_copied_indicator(ChatPreview& view, ViewContext& cx);
void reset_copy_feedback(ChatPreview& view, ViewContext& cx);
void start_people_search_requests(ChatPreview& view, std::optional<std::string> community_query,
                                  std::optional<std::string> people_query, std::uint64_t generation, ViewContext& cx);

// --- Message tools ---
/// Drops every cached lookup and makes late details and search answers stale;
/// details the open chat was still waiting for are asked for again.
void invalidate_message_lookups(ChatPreview& view, ViewContext& cx);
/// Removes message `position` from chat `chat`'s loaded state and list.
void remove_loaded_message(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The reading step's state code of chat `chat` (0 without an entry).
[[nodiscard]] std::uint8_t reading_entry_state(const ChatPreview& view, std::size_t chat);
/// Records once where the reader is in chat `chat`'s list (servers with
/// reading state only).
void remember_scroll_anchor(ChatPreview& view, std::size_t chat);
/// Events of the message tools' search inputs.
void on_find_in_chat_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx);
void on_history_author_input(ChatPreview& view, ui::TextInputEvent event, ViewContext& cx);
void on_emoji_search_input(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::state
