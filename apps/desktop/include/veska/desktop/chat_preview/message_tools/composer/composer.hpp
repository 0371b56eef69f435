#pragma once

/// The composer on the root view: its controls and surface, the inputs, the
/// menu, message edits, the side panel and the send's completion. Interface
/// thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview::message_tools::composer {

/// Whose link card a dismissal belongs to.
enum class LinkComposer : std::uint8_t { Chat, Edit };

// --- Composer controls ---
/// `remove-pending-file`: only voice messages stay pending.
void remove_pending_files(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `attachment-retry`: the send again, with the attachments' remembered mode.
void retry_attachment_send(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The attach button: the file picker with no preset.
void pick_composer_files(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `cancel-message-mode` of the edit bar: the edit ends.
void cancel_message_edit(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `cancel-message-mode` of the reply bar: the reply and its fragment go.
void cancel_message_reply(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `dismiss-composer-link-preview`: the shown link stays hidden while the text keeps it.
void dismiss_composer_link_preview(ChatPreview& view, std::size_t chat, LinkComposer composer, ViewContext& cx);
/// `choose-composer-link`: the card moves to the text's next link (wrapping).
void choose_next_composer_link(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// `record-voice` pressed at window height `y` (0 and locked from the keyboard).
void press_record_voice(ChatPreview& view, std::size_t chat, float y, bool from_keyboard, ViewContext& cx);

// --- Composer inputs ---
/// The chat's composer field, "composer-" and the chat index.
[[nodiscard]] quirn::Entity<ui::TextInput> new_composer_input(ChatPreview& view, std::size_t chat, bool favourites,
                                                              bool may_write, ViewContext& cx);
/// The input acting as chat `chat`'s composer now (`chat` must be a valid
/// index): the scheduled edit's or the queue page's input while that page
/// shows the chat, else a sent message's edit input, else the chat's own.
[[nodiscard]] quirn::Entity<ui::TextInput> chat_composer_input(const ChatPreview& view, std::size_t chat);
/// Starts a reply to the loaded message at `position` of chat `chat`: the
/// reply bar shows its author and excerpt, an edit of the chat ends, and
/// the chat's own input takes the focus. Nothing for a chat the user may
/// not write in, while a scheduled edit of it is saving, or for a message
/// that is not loaded.
void start_reply(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The Escape cascade's step for the peer panel: closes its pop-up, else
/// leaves a sub-view for the main view scrolled to the top with the focus
/// on the panel; whether it closed something.
bool close_peer_panel_popup(ChatPreview& view, ViewContext& cx);

// --- Composer menu ---
void open_composer_context_menu(ChatPreview& view, std::size_t chat, quirn::Point pointer, std::uint8_t flags,
                                ViewContext& cx);
/// The attachment dialog's caption asked for its editing menu at `pointer`:
/// the composer's menu without formatting, editing the caption.
void open_caption_context_menu(ChatPreview& view, quirn::Point pointer, ViewContext& cx);

// --- Composer surface ---
/// The block at the bottom of conversation `chat`: the bare composer, the
/// recording bar, or the full composer with its bars above it and its
/// mention suggestions; `width` is the conversation's width.
[[nodiscard]] quirn::AnyElement render_composer(ChatPreview& view, std::size_t chat, float width,
                                                quirn::ElementContext& ecx, ViewContext& cx);
/// The composer's extra elements and the bar that replaces it while recording.
[[nodiscard]] quirn::AnyElement render_scheduled_group(ChatPreview& view, std::size_t chat, std::uint16_t count,
                                                       ViewContext& cx);
[[nodiscard]] quirn::AnyElement render_record_button(ChatPreview& view, std::size_t chat, ViewContext& cx);
[[nodiscard]] quirn::AnyElement render_recording_bar(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx,
                                                     ViewContext& cx);

// --- Conversation footer ---
/// The conversation column of chat `chat`: the history status rows, the
/// body (`history`, the opening state or the empty-chat text) and the
/// footer (the composer or why the user cannot write).
[[nodiscard]] quirn::AnyElement render_conversation_footer(ChatPreview& view, quirn::Div column, std::size_t chat,
                                                           std::uint8_t opening_phase, quirn::AnyElement history,
                                                           float width, quirn::ElementContext& ecx, ViewContext& cx);

// --- Message edit ---
/// The extras an edit of chat `chat` is saved with; none when the chat's
/// server lacks reading state or the message had none.
[[nodiscard]] std::optional<client_core::dm::MessageExtras> edit_message_extras(const ChatPreview& view,
                                                                                std::size_t chat,
                                                                                const ui::TextInput& input);
/// Starts editing the own message at `position` of chat `chat` in an edit
/// input that stands in for the composer.
void begin_message_edit(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// Opens the replacement file dialog of chat `chat`'s edit.
void pick_replacement_files(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Applies prepared replacement files (or the preparation's refusal) of
/// request `request` for the edit of `position`; a stale result is dropped.
void apply_replacement_files(ChatPreview& view, std::size_t chat, std::uint64_t position, protocol::Uuid request,
                             bool inline_files, std::expected<std::vector<AttachmentItem>, std::string> result,
                             ViewContext& cx);

// --- Send completion ---
/// The local example's end of a send: what the composer held for chat
/// `chat` (reply, attachments, extras, the preview decision) moves onto the
/// message at `position` just appended; the chat's composer state is gone.
void finish_composer_send(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// Whether no link preview goes with `text`: true unless the composer's
/// preview link is byte-equal to the link the text carries.
[[nodiscard]] bool link_preview_stale(const ChatPreview& view, std::size_t chat, std::string_view text);
/// The extras of a new message of chat `chat`: the input's formats, the
/// preview link, the reply's quoted fragment and its offset.
[[nodiscard]] client_core::dm::MessageExtras composer_message_extras(const ChatPreview& view, std::size_t chat,
                                                                     const ui::TextInput& input);
/// Gives the keyboard focus back to the selected chat's composer.
void focus_composer(ChatPreview& view, ViewContext& cx);

// --- Side panel ---
/// Layer 4's content: the favourites chat's materials or the chat's profile
/// in the side panel frame; nothing while no side panel shows.
[[nodiscard]] std::optional<quirn::AnyElement> render_side_panel_content(ChatPreview& view, quirn::Size viewport,
                                                                         quirn::ElementContext& ecx, ViewContext& cx);
/// The side panel's frame around `body` for chat `chat` (in range; signed in).
[[nodiscard]] quirn::AnyElement render_message_side_panel(ChatPreview& view, std::size_t chat, std::string title,
                                                          quirn::AnyElement body, float viewport_height,
                                                          ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::composer
