#pragma once

/// The attachment dialog of one chat: the prepared files waiting to be sent
/// (a photo grid or a file list), their caption and the album/document
/// choice. At most one dialog exists in the root view; `MessageTools` holds
/// it in `attach_modal`. Files come in through the intake (`add_files`),
/// leave through `message_tools::attachments::send_with_attachments`.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

/// Most files one message carries.
inline constexpr std::size_t k_attach_modal_file_limit = 10;

/// The element id of the dialog's caption input.
inline constexpr std::string_view k_attach_modal_caption_id = "attach-modal-caption";

/// What a file preparation hands to `message_tools::attachments::open_attach_modal` when it
/// did not fail: the prepared files (none when the user cancelled the file
/// dialog) and the preparation's own notice, e.g. "Часть файлов пропущена:
/// формат не поддерживается.". A failure is the error side of
/// `AttachPreparationResult`, a text.
struct AttachPreparation {
  std::vector<AttachmentItem> files;
  std::optional<std::string> notice;
};

/// A preparation's outcome: the files, or the error text to show.
using AttachPreparationResult = std::expected<AttachPreparation, std::string>;

/// The open attachment dialog.
struct AttachModal {
  /// The prepared files in dialog order, at most `k_attach_modal_file_limit`.
  /// The first item's role `SendAsGif` is the stored "send video as GIF" flag.
  std::vector<AttachmentItem> files;
  /// The caption ("attach-modal-caption"); it lives exactly as long as the dialog.
  quirn::Entity<ui::TextInput> caption_input;
  /// The chat (index in the chat list) the dialog belongs to.
  std::size_t chat = 0;
  /// The line shown in the dialog: the answer of the 10-file rule, the
  /// preparation's notice, an error or the wait message.
  std::optional<std::string> notice;
  /// Listens to the caption input (Enter sends); dropped with the dialog.
  quirn::Subscription caption_subscription;
  /// Files go as documents; when clear and every file is a picture with a
  /// preview, they go as an album. Once set by `add_files`, never cleared there.
  bool as_document = false;
  /// The caption's emoji panel is shown.
  bool emoji_panel_open = false;

  /// The attachment rules of one message: appends `added` up to 10 files in
  /// all and decides album or documents (`as_document` forces documents for
  /// good). Returns the rule's answer: "Можно прикрепить не более 10 файлов
  /// за одно сообщение." (nothing added) or "Добавлены первые 10 файлов
  /// (лимит одного сообщения)." (some dropped); none when all were taken.
  std::optional<std::string_view> add_files(std::vector<AttachmentItem> added, bool as_document);
};

/// The composer's attach menu while it is open: its chat and which of the
/// button and the menu the pointer is over.
struct AttachMenuHover {
  std::size_t chat = 0;
  bool button = false;
  bool menu = false;
};

}  // namespace veska::desktop::chat_preview
