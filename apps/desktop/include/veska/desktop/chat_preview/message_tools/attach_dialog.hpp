#pragma once

/// The attachment dialog's controls and drawing: removing, reordering and
/// the album/document, GIF and emoji switches act on the open `AttachModal`
/// (attach_modal.hpp); `render_attach_modal` draws it in the root view's
/// attachment layer. Also the sizes and texts the drawing is made of, and
/// the composer's attach menu.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/ui/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview {

// --- Sizes and texts ---

/// The previews' height limit P at window height `height`: H − 290 within [160, 320].
[[nodiscard]] float attach_preview_limit(float height);
/// The card's inset T: 8 % of the height, at least 44, at most a quarter.
[[nodiscard]] float attach_card_inset(float height);
/// The single picture's box: scaled into 384 × `max_height`, never enlarged,
/// at least 120 × 90; 280 × min(`max_height`, 210) for an unknown size.
[[nodiscard]] std::pair<float, float> media_preview_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels,
                                                         float max_height);

/// A picture with a preview that is no video: it may go in an album.
[[nodiscard]] bool photo_candidate(const AttachmentItem& item);
/// The dialog shows the photo layout: not as documents, every file a photo candidate.
[[nodiscard]] bool attach_photo_layout(const AttachModal& modal);
/// The effective "send as GIF" state of a file: a server attachment of
/// media type exactly "video/mp4", or the file's own GIF flag.
[[nodiscard]] bool attach_sends_as_gif(const AttachmentItem& item);
/// "Отправить фото", "Отправить GIF", "Отправить фото (3)", "Отправить файл", "Отправить файлы (2)".
[[nodiscard]] std::string attach_modal_title(const AttachModal& modal);

// --- The controls (each does nothing without the dialog; each redraws) ---

/// Removes file `position` (none at or past the end); the inline flags
/// follow the rest; the last one gone closes the dialog, the composer focused.
void remove_dialog_attachment(ChatPreview& view, std::size_t position, ViewContext& cx);
/// "Отправить как файл": stuck on while a file is no photo candidate, else flips.
void toggle_dialog_as_document(ChatPreview& view, ViewContext& cx);
/// The first file's GIF flag becomes the negation of its effective state.
void toggle_dialog_video_as_gif(ChatPreview& view, ViewContext& cx);
/// Opens the emoji panel (the emoji search emptied and focused) or closes
/// it (the caption focused).
void toggle_dialog_emoji_picker(ChatPreview& view, ViewContext& cx);

// --- Drawing ---

/// The dialog over the chat at window height `height`, or none while it is
/// closed or not to be shown (another chat selected, the chat's server
/// without `messages.batch_details`).
[[nodiscard]] std::optional<quirn::AnyElement> render_attach_modal(ChatPreview& view, float height,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// Puts the dialog into the root view's attachment layer.
void install_attach_dialog_layer(ChatPreview& view);

// --- The composer's attach menu ---

/// The hover of the attach button (`over_menu` false) or its menu (true)
/// of chat `chat`: a hovered part opens the menu, neither closes it.
void attach_menu_hover(ChatPreview& view, std::size_t chat, bool over_menu, bool hovered, ViewContext& cx);
/// "attach-hover-menu" with "Фото или видео" and "Файл".
[[nodiscard]] quirn::AnyElement attach_hover_menu(std::size_t chat, ViewContext& cx);
/// Gives the composer of chat `chat` its attach menu and the hover report.
void add_attach_menu(ui::Composer& composer, ChatPreview& view, std::size_t chat, ViewContext& cx);

// --- Captions and shared-file navigation of the popups over the chat ---

/// Appends "Показаны первые 100 участников" (a who-reacted list cut to 100).
[[nodiscard]] quirn::Div append_reaction_limit_caption(quirn::Div container);
/// Appends "История будет удалена у вас. У собеседника она сохранится."
[[nodiscard]] quirn::Div append_history_kept_caption(quirn::Div container);
/// The shared-file view's previous (`offset` −1) or next (+1) button:
/// disabled while the media library has no such neighbour; a click opens it.
[[nodiscard]] ui::IconButton shared_file_nav_button(ChatPreview& view, ViewContext& cx, std::string id,
                                                    ui::IconName icon, std::string label, int offset);
/// Appends the shared file's picture, 100 % wide and 160 px high, letterboxed.
[[nodiscard]] quirn::Div append_shared_file_preview(quirn::Div container, const quirn::ImageSource& picture);

}  // namespace veska::desktop::chat_preview
