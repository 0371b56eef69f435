#pragma once

/// The chat screen's parts drawn from the root view: the chat list and its
/// rows, the conversation pane, the history rows, the title bar, and the
/// composer's submit and typing steps. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::ui {
struct MessageBubble;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

/// The line under a chat's title in the lists.
struct ChatListPreview {
  std::string text;
  bool has_image = false;
  bool has_file = false;
  bool is_voice = false;
  friend bool operator==(const ChatListPreview&, const ChatListPreview&) = default;
};

// --- The chat screen's parts ---
/// The chat-list width for a window `window_width` wide (the user's width
/// when it is between 352 and 560 px, else a default by window width).
[[nodiscard]] float chat_list_width(const ChatPreview& view, float window_width);
/// Chat `chat`'s row of the chat list; `list_focus`, when given, is the
/// list's one tab stop, which this row holds.
[[nodiscard]] quirn::AnyElement render_chat_row(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx,
                                                ViewContext& cx, const quirn::FocusHandle* list_focus = nullptr);
[[nodiscard]] quirn::AnyElement render_conversation_pane(ChatPreview& view, float window_width,
                                                         float conversation_width, quirn::ElementContext& ecx,
                                                         ViewContext& cx);
[[nodiscard]] quirn::AnyElement render_history_row(ChatPreview& view, std::size_t chat, std::size_t row,
                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// Reveals the spoiler [start, end) of message `message` when `chat` is
/// the selected chat (a click in a chat left behind changes nothing), and
/// redraws.
void reveal_spoiler(ChatPreview& view, std::size_t chat, std::uint64_t message, std::uint64_t start, std::uint64_t end,
                    ViewContext& cx);
/// Puts the message's formatting and still-hidden spoilers into its bubble
/// (or the spoiler placeholder text when its spoiler spans are missing).
void show_spoilers(const ChatPreview& view, ui::MessageBubble& bubble, std::size_t chat, const ChatMessage& message,
                   ViewContext& cx);
[[nodiscard]] quirn::AnyElement render_chat_pane(ChatPreview& view, std::size_t chat, quirn::AnyElement history,
                                                 quirn::ElementContext& ecx, ViewContext& cx);
[[nodiscard]] quirn::AnyElement render_main_titlebar(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx);
/// The composer of the selected chat when it is shown.
[[nodiscard]] std::optional<quirn::Entity<ui::TextInput>> active_composer_input(const ChatPreview& view,
                                                                                ViewContext& cx);
/// The one entry point of a composer send (mode 2: the ordinary send).
void submit_composer(ChatPreview& view, std::size_t chat, std::uint8_t send_mode, ViewContext& cx);
/// Whether the chat's direct peer shows as active.
[[nodiscard]] bool chat_peer_active(const ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Sends the typing signal after a change of the chat's composer text
/// (online, at most once every 2.4 s).
void send_typing(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// The docked side panel's width while the emoji picker is docked and
/// the conversation has room for it; none otherwise.
[[nodiscard]] std::optional<float> side_panel_width(const ChatPreview& view, std::size_t chat,
                                                    float conversation_width);
/// The width the docked side panel would take, docked or not.
[[nodiscard]] std::optional<float> side_panel_room(const ChatPreview& view, std::size_t chat, float conversation_width);
[[nodiscard]] bool draft_is_stored(const ChatPreview& view, std::size_t chat);
/// Forgets every stored-draft mark but the open chat's (the render's bookkeeping).
void prune_stored_drafts(ChatPreview& view);
/// The unsent draft of a chat, collapsed to one line, with its saving time.
[[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> draft_preview(const ChatPreview& view,
                                                                                std::size_t chat, ViewContext& cx);
/// Text and attachment flags of the line under a chat's title.
[[nodiscard]] ChatListPreview chat_list_preview(const ChatPreview& view, std::size_t chat);
/// Whether the peer has read an own message: none for a message of someone else.
[[nodiscard]] std::optional<bool> outgoing_message_read(const ChatPreview& view, std::size_t chat,
                                                        const ChatMessage& message);
/// Whether the chat's peer has read up to message `id`.
[[nodiscard]] bool peer_read_through(const ChatPreview& view, std::size_t chat, std::int64_t id);
/// An event of chat `chat`'s composer: Enter submits, a change completes
/// the start-up key record, clears the notice and sends typing, a refused
/// edit shows the size-limit notice. An event of a chat no longer in the
/// list (the list was rebuilt since) is dropped.
void on_composer_event(ChatPreview& view, std::size_t chat, ui::TextInputEvent event, ViewContext& cx);
/// Whether the community a context names (kind 0: of the chat with the
/// active call, none until calls are drawn; 2: of room chat `index`;
/// other kinds: community `index`) is a server community of the
/// signed-in session.
[[nodiscard]] bool is_session_community(const ChatPreview& view, std::uint8_t kind, std::size_t index);
/// `element`, made to open the direct conversation with `person` on a
/// click; unchanged for an unknown person or a community of no session.
[[nodiscard]] quirn::Div with_person_chat_opener(const ChatPreview& view, quirn::Div element,
                                                 const protocol::Uuid& person, std::uint8_t kind, std::size_t index,
                                                 ViewContext& cx);
/// `submit_composer` carrying the value of a scheduled mode (Unix
/// milliseconds for mode 0).
void submit_composer_at(ChatPreview& view, std::size_t chat, std::uint8_t send_mode, std::int64_t schedule,
                        ViewContext& cx);

/// The accessible name of the chat screen's root: "Veska — локальные чаты"
/// in the local example, "Veska — личные сообщения" online.
[[nodiscard]] std::string_view root_accessible_name(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview
