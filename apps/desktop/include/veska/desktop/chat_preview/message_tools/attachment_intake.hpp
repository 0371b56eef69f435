#pragma once

/// How files reach a chat's outgoing message: the rules of one message's
/// files (at most ten; an album of pictures or documents), the file dialog's
/// three picker modes, and the background jobs that turn chosen paths or a
/// pasted picture into prepared attachments. The jobs block on the file
/// system and run on pool threads; they take their inputs by value and share
/// nothing with the interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/dialogs.hpp"

namespace veska::desktop::chat_preview {

/// The most files one message carries.
inline constexpr std::size_t k_attachment_file_limit = k_attach_modal_file_limit;

/// What a preparation job hands back: the prepared files in path order (at
/// most ten) and an optional notice (an empty list without notice adds
/// nothing), or the failure text the user reads.
using PreparedAttachments = AttachPreparation;
using PreparedSet = AttachPreparationResult;

/// The failure of a file dialog that could not be shown.
inline constexpr std::string_view k_file_dialog_failed = "Не удалось открыть окно выбора файла.";

// --- The attachment rules of one message ---

/// Merges `added` into a message's `files` under the ten-file rule and keeps
/// its album-or-documents choice (`as_document`, never cleared here; each
/// file's `inline_media`): a full message takes nothing and answers "Можно
/// прикрепить не более 10 файлов за одно сообщение."; a cut answers
/// "Добавлены первые 10 файлов (лимит одного сообщения).". `as_document_asked`
/// turns the whole message into documents, as does any file without a
/// picture preview or any video.
[[nodiscard]] std::optional<std::string_view> add_attachment_files(std::vector<AttachmentItem>& files,
                                                                   bool& as_document,
                                                                   std::vector<AttachmentItem> added,
                                                                   bool as_document_asked);

// --- The file dialog ---

/// The composer's picker modes: 0 any file ("Прикрепить файл или фото"),
/// 1 pictures and videos ("Фото или видео"), 2 files sent as documents ("Файл").
enum class PickerMode : std::uint8_t { General = 0, PhotoOrVideo = 1, File = 2 };

/// The dialog request of `mode`: its title, its filter rows in order and
/// multiple selection.
[[nodiscard]] quirn::PathPromptOptions attachment_picker_options(PickerMode mode);

/// What a dialog's answer gives the intake: the failure text of a dialog that
/// could not be shown, an empty list for a cancelled one (or one that went
/// away), else the chosen paths in order.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> dialog_paths(
    std::optional<quirn::PathsAnswer> answer);

// --- Preparation jobs (pool threads) ---

/// The first ten paths prepared in order (`media_only`: pictures and videos
/// only); refusals are skipped with "Часть файлов пропущена: формат не
/// поддерживается.", and when every path was refused the first refusal's text
/// is the failure. Temporary files go into `temporary_folder`.
[[nodiscard]] PreparedSet prepare_picked_files(std::vector<std::string> paths, bool media_only,
                                               const std::filesystem::path& temporary_folder);

/// The replacement files of an edited message: at most `maximum` (1 or 10)
/// paths; a photo edit takes only pictures (by the name's extension, then a
/// decoded preview) and marks them photos, a file edit marks them documents.
/// The notice tells what was skipped, else what was cut.
[[nodiscard]] PreparedSet prepare_replacement_files(std::vector<std::string> paths, std::size_t maximum,
                                                    bool photo_edit,
                                                    const std::filesystem::path& temporary_folder);

/// A pasted picture as a one-file set; the preparation's refusal as the failure.
[[nodiscard]] PreparedSet prepare_pasted_image(quirn::ClipboardImage image,
                                               const std::filesystem::path& temporary_folder);
/// The same, its photo flag then set to `photo_edit`.
[[nodiscard]] PreparedSet prepare_replacement_image(quirn::ClipboardImage image, bool photo_edit,
                                                    const std::filesystem::path& temporary_folder);

// --- The edit's replacement picker ---

struct ChatPreview;

/// Waits for the replacement dialog of the edit of `position`, prepares the
/// chosen files (at most `maximum`; photos when `photo`) on a pool thread and
/// hands them to `message_tools::composer::apply_replacement_files` under `request`.
[[nodiscard]] quirn::Task<void> replacement_dialog_task(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                                        quirn::PathsReceiver dialog, std::size_t chat,
                                                        std::uint64_t position, protocol::Uuid request,
                                                        std::size_t maximum, bool photo);

}  // namespace veska::desktop::chat_preview
