#pragma once

/// What the surfaces above the message tools read and change of the tools'
/// state block (message_tools.hpp) through calls, so that a source that needs
/// a field or two does not see the block and its records, and is not
/// rebuilt with them. Each call does nothing, or answers empty, while the
/// view has no message tools. Interface thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "veska/client_core/message_actions/reaction_feed.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/chat_preview/pin_records.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/message_tools.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::desktop::chat_preview {
enum class SideView : std::uint8_t;
}  // namespace veska::desktop::chat_preview
namespace veska::desktop::chat_preview::media::downloads {
struct DownloadTools;
}  // namespace veska::desktop::chat_preview::media::downloads
namespace veska::desktop::chat_preview::media::library {
struct MediaLibrarySlots;
}  // namespace veska::desktop::chat_preview::media::library

namespace veska::desktop::chat_preview::message_tools {

// --- Chats and the shown conversation ---
/// Drops everything the tools keep for chat `chat`; closes what was open for it.
void forget_chat(ChatPreview& view, std::size_t chat);
/// Closes the shown conversation's history search, menus and dialogs and
/// empties the `find-in-chat` input.
void reset_shown_conversation(ChatPreview& view, ViewContext& cx);
/// A popup of the chat (a message menu, the attachment actions, …) is open.
[[nodiscard]] bool chat_popup_open(const ChatPreview& view);
/// Closes the open popup when it is a message menu.
void close_message_menu_popup(ChatPreview& view);
/// Message `position` of chat `chat` carries a mark of the tools (an edit,
/// a deletion or a send in flight).
[[nodiscard]] bool message_marked(const ChatPreview& view, std::size_t chat, std::uint64_t position);
/// Chat `chat`'s live activity; none before its first activity page.
[[nodiscard]] const ChatActivity* chat_activity_of(const ChatPreview& view, std::size_t chat);

// --- The side panel ---
/// The conversation's side panel is switched on.
[[nodiscard]] bool side_panel_open(const ChatPreview& view);
/// The chat the side panel was last shown for.
[[nodiscard]] std::optional<std::size_t> side_panel_chat(const ChatPreview& view);
/// Switches the side panel off.
void hide_side_panel(ChatPreview& view);
/// Shows `side` in the side panel of chat `chat` and switches the panel on for it.
void show_side_view(ChatPreview& view, std::size_t chat, SideView side);
/// Forgets `side` as chat `chat`'s side view (another view stays) and
/// switches the panel off when it was last shown for that chat.
void close_side_view(ChatPreview& view, std::size_t chat, SideView side);

// --- The peer panel ---
/// The peer panel's slot (empty while no panel is open); null without the tools.
[[nodiscard]] std::optional<PeerPanel>* peer_panel_slot(ChatPreview& view);
[[nodiscard]] const std::optional<PeerPanel>* peer_panel_slot(const ChatPreview& view);
/// The generation the peer panel's loads run under; 0 without the tools.
[[nodiscard]] std::uint64_t peer_load_generation(const ChatPreview& view);
/// Starts the next generation of the peer panel's loads, so that the older
/// loads' answers come late; answers it (0 without the tools).
std::uint64_t next_peer_load_generation(ChatPreview& view);
/// The "copied" mark of a copy button still shows.
[[nodiscard]] bool copy_feedback_shown(const ChatPreview& view);
/// Drops the "copied" mark's pending step, and the mark with it.
void drop_copy_feedback(ChatPreview& view);

// --- The reaction inbox ---
/// The threads with unread reactions of the last inbox answer that changed anything.
[[nodiscard]] const std::map<ThreadKey, client_core::message_actions::ReactionThreadState>* reaction_threads(
    const ChatPreview& view);
/// The rooms (by server room id) with unread mentions of that answer.
[[nodiscard]] const std::map<protocol::Uuid, client_core::message_actions::MentionThreadState>* reaction_mentions(
    const ChatPreview& view);

// --- Loaded messages ---
/// One attachment of a loaded message: the message, the attachment's number
/// among the message's (its first is 0) and its record.
struct LoadedAttachment {
  std::uint64_t message = 0;
  std::uint32_t number = 0;
  const AttachmentItem* item = nullptr;
};
/// The attachments of message `message` of chat `chat` as loaded; empty
/// while the message is not loaded.
[[nodiscard]] std::vector<const AttachmentItem*> loaded_attachments(const ChatPreview& view, std::size_t chat,
                                                                    std::uint64_t message);
/// The attachments of every loaded message of chat `chat`, in the order of
/// the chat's rows (rows not loaded are left out), in one list: the lightbox
/// asks for it every frame. Valid until the chat's messages or the loaded
/// messages change.
[[nodiscard]] std::vector<LoadedAttachment> loaded_row_attachments(const ChatPreview& view, std::size_t chat);

// --- The media viewer, the media library and the downloads ---
/// The media viewer's slot.
[[nodiscard]] LightboxSlot* viewer_slot(ChatPreview& view);
[[nodiscard]] const LightboxSlot* viewer_slot(const ChatPreview& view);
/// The media viewer's window while one is open and remembered (none
/// without the tools either).
[[nodiscard]] std::optional<quirn::WindowId>* media_viewer_window(ChatPreview& view);
/// The viewer window's opener is queued and has not run yet.
[[nodiscard]] bool media_viewer_opening(const ChatPreview& view);
void set_media_viewer_opening(ChatPreview& view, bool opening);
/// The media library's slots and counts.
[[nodiscard]] const media::library::MediaLibrarySlots* media_library_slots(const ChatPreview& view);
/// The downloads' records of the session.
[[nodiscard]] media::downloads::DownloadTools* download_tools(ChatPreview& view);
/// Every attachment met this session → its state byte (entries are never removed).
[[nodiscard]] std::map<media::downloads::DownloadItem, std::uint8_t>* download_states(ChatPreview& view);
[[nodiscard]] const std::map<media::downloads::DownloadItem, std::uint8_t>* download_states(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview::message_tools
