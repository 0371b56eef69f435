#pragma once

/// Attachments on the root view: the attachment dialog, the intake of picked,
/// dropped and pasted files and their preparation. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview::message_tools::attachments {

// --- Attach dialog ---
/// Applies a preparation result of request `request` for chat `chat` on
/// the interface thread: a stale one (another request id) is dropped; an
/// error shows in the open dialog of the chat or under the composer; files
/// join the open dialog (`options.add_to_dialog`) or open a new one.
void open_attach_modal(ChatPreview& view, std::size_t chat, protocol::Uuid request, AttachDialogOptions options,
                       AttachPreparationResult result, ViewContext& cx);
/// Sends the open dialog of the selected chat with `send_mode` (2: the
/// ordinary send): decides inline, moves the caption into the composer and
/// submits it; the wait notice while the chat's previous send runs.
void send_with_attachments(ChatPreview& view, std::uint8_t send_mode, ViewContext& cx);
/// The same with the send-mode menu's time `schedule` (ms since the epoch;
/// 0 for the modes without a time).
void send_with_attachments(ChatPreview& view, std::uint8_t send_mode, std::int64_t schedule, ViewContext& cx);
/// Escape's step for the dialog: closes its open emoji panel (the caption
/// focused), else the dialog, moving a caption into an empty composer;
/// false when no dialog is open.
bool close_attach_modal(ChatPreview& view, ViewContext& cx);

// --- Attachment queries ---
/// The notification level of room chat `chat` (0 all, 1 mentions, 2
/// muted); 255 for anything else.
[[nodiscard]] std::uint8_t room_notification_level(const ChatPreview& view, std::size_t chat);

// --- File drop ---
/// A drop on a card of the chat pane's file-drop overlay: the overlay
/// closes and non-empty `paths` go to `attach_file_paths`.
void drop_files_as(ChatPreview& view, std::size_t chat, std::vector<std::string> paths, bool as_photo, ViewContext& cx);
/// The chat pane's file-drop overlay, none unless files may be dropped there now.
[[nodiscard]] std::optional<quirn::AnyElement> render_file_drop_overlay(ChatPreview& view, std::size_t chat,
                                                                        quirn::ElementContext& ecx, ViewContext& cx);

// --- Intake tasks ---
/// Until their owners land: the recorder's start and the history jump of
/// a failed opening.
/// The file dialog for chat `chat` in picker `mode` (0 any file, 1 photo
/// or video, 2 file as document); `add_to_dialog` adds the files to the
/// chat's open attachment dialog.
void pick_attachment_files(ChatPreview& view, std::size_t chat, std::uint8_t mode, std::uint8_t add_to_dialog,
                           ViewContext& cx);
/// Files dropped on chat `chat` or pasted as a list: they go to the chat's
/// attachment dialog (as documents when `as_document`), or replace the
/// files of the chat's edited file or photo message.
void attach_file_paths(ChatPreview& view, std::size_t chat, std::vector<std::string> paths, bool as_document,
                       ViewContext& cx);
/// Takes a paste of files or a picture from the clipboard into the selected
/// chat; false leaves the paste to the focused input as text.
[[nodiscard]] bool paste_into_composer(ChatPreview& view, PasteSource source, quirn::Window& window, ViewContext& cx);
/// Dropped or pasted files become the replacement files of chat `chat`'s
/// edited file or photo message.
void replace_edit_files_with_paths(ChatPreview& view, std::size_t chat, std::vector<std::string> paths,
                                   ViewContext& cx);
/// The hand-over of an attachment intake for the attachment dialog: only
/// while `request` is still the chat's pending request.
void accept_attachment_intake(ChatPreview& view, std::size_t chat, protocol::Uuid request, AttachDialogOptions options,
                              PreparedSet prepared, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::attachments
