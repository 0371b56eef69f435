// The rules of one message's files, the picker modes of the file dialog and
// the preparation jobs of the attachment intake.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/message_tools/attachment_preparation.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_intake.hpp"
#include "veska/desktop/chat_preview/message_tools/file_filters.hpp"
#include "veska/desktop/native_text.hpp"

namespace veska::desktop::chat_preview {

namespace {

namespace downloads = media::downloads;

// These texts travel by different routes. add_attachment_files returns the first two directly, the
// skipped, first-picture and first-ten-chosen texts go out as the notice of a prepared set, and
// the last two are refusals of single files, which turn into the error only when no file could be
// prepared.
constexpr std::string_view k_message_full = "Можно прикрепить не более 10 файлов за одно сообщение.";
constexpr std::string_view k_first_ten_added = "Добавлены первые 10 файлов (лимит одного сообщения).";
constexpr std::string_view k_unsupported_skipped = "Часть файлов пропущена: формат не поддерживается.";
constexpr std::string_view k_not_pictures_skipped = "Часть файлов пропущена: для фото подходят только изображения.";
constexpr std::string_view k_first_picture_taken = "Для замены выбрано первое изображение.";
constexpr std::string_view k_first_ten_chosen = "Выбраны первые 10 файлов (лимит одного сообщения).";
constexpr std::string_view k_choose_picture = "Для замены фото выберите изображение (JPG, PNG, GIF, WebP).";
constexpr std::string_view k_choose_valid_picture = "Для замены фото выберите корректное изображение.";

constexpr std::string_view k_intake_picture_patterns = "*.jpg;*.jpeg;*.png;*.gif;*.webp";
constexpr std::string_view k_video_patterns = "*.mp4;*.mov;*.webm;*.mkv;*.avi;*.m4v";
// The two lists above joined by hand: an extension added to one of them must be added here too, or
// the combined row will not offer it.
constexpr std::string_view k_media_patterns = "*.jpg;*.jpeg;*.png;*.gif;*.webp;*.mp4;*.mov;*.webm;*.mkv;*.avi;*.m4v";

quirn::PathFilter filter_row(std::string name, std::string_view patterns) {
  quirn::PathFilter filter{std::move(name), {}};
  while (!patterns.empty()) {
    // Without a further ';' find returns npos, which min turns into the remaining length, so the
    // last pattern is taken whole.
    const std::size_t end = std::min(patterns.find(';'), patterns.size());
    filter.patterns.emplace_back(patterns.substr(0, end));
    // Removing more than the view holds is undefined, hence the clamp. For "*.a;*.bc" the first
    // pass removes 4 characters; the second finds end = 4 and removes 4, not 5, which ends the
    // loop.
    patterns.remove_prefix(std::min(end + 1, patterns.size()));
  }
  return filter;
}

// A video never counts as a picture, even when it carries a preview image.
bool shows_as_picture(const AttachmentItem& item) {
  return (item.picture_preview || item.preview_image != nullptr) && !item.video;
}

/// Counts refusals and keeps the first one's text.
struct Refusals {
  std::size_t count = 0;
  std::string first;
  void add(std::string_view text) {
    if (count++ == 0) first = std::string(text);
  }
};

std::string file_name_of(const std::string& path) {
  return utf8_of_native(path_of_utf8(path).filename().native());
}

// Consumes the image bytes. A successful result holds exactly one file, which
// prepare_replacement_image relies on.
PreparedSet one_image(quirn::ClipboardImage image, const std::filesystem::path& temporary_folder) {
  auto prepared = downloads::prepare_clipboard_image(std::move(image.bytes), image.format, temporary_folder);
  if (!prepared) return std::unexpected(std::string(prepared.error().text.view()));
  PreparedAttachments set;
  set.files.push_back(std::move(*prepared));
  return set;
}

}  // namespace

// Moves as many of the added files as fit into the list, then settles one display mode for the
// whole message. as_document is both read and written: once true it stays true through later
// calls. With 8 files present and 5 offered, the first 2 are taken and a notice is returned.
std::optional<std::string_view> add_attachment_files(std::vector<AttachmentItem>& files, bool& as_document,
                                                     std::vector<AttachmentItem> added, bool as_document_asked) {
  const std::size_t present = files.size();
  const std::size_t offered = added.size();
  // A full message leaves the list and the mode untouched. An empty offer passes on, so the mode
  // is still recomputed.
  if (present >= k_attachment_file_limit && offered >= 1) return k_message_full;
  // The inner min keeps the unsigned subtraction from wrapping if the list is already over the
  // limit.
  const std::size_t free_places = k_attachment_file_limit - std::min(present, k_attachment_file_limit);
  const std::size_t taken = std::min(free_places, offered);
  files.insert(files.end(), std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.begin() + static_cast<std::ptrdiff_t>(taken)));

  // Looks at old and new files together, after the cut: one non-picture turns earlier pictures
  // into documents too, while a file that did not fit has no say.
  const bool any_document = std::ranges::any_of(files, [](const AttachmentItem& f) { return !shows_as_picture(f); });
  if (as_document_asked || any_document) {
    as_document = true;
    for (AttachmentItem& file : files) file.inline_media = false;
  } else if (files.empty()) {
    as_document = true;
  } else {
    // Once documents, later pictures stay documents.
    for (AttachmentItem& file : files) file.inline_media = !as_document;
  }
  if (free_places < offered) return k_first_ten_added;
  return std::nullopt;
}

quirn::PathPromptOptions attachment_picker_options(PickerMode mode) {
  quirn::PathPromptOptions options;
  options.files = true;
  options.multiple = true;
  switch (mode) {
    case PickerMode::PhotoOrVideo:
      options.title = "Фото или видео";
      options.filters = {filter_row("Фото и видео", k_media_patterns), filter_row("Изображения", k_intake_picture_patterns),
                         filter_row("Видео", k_video_patterns)};
      break;
    case PickerMode::File:
      options.title = "Файл";
      options.filters = full_file_filters();
      break;
    case PickerMode::General:
      options.title = "Прикрепить файл или фото";
      options.filters = full_file_filters();
      break;
  }
  return options;
}

// Unwraps three layers: no answer at all, a failed dialog, and an answer without a choice. Only
// the failure becomes an error; the other two give an empty list, for which the tasks prepare
// nothing.
std::expected<std::vector<std::string>, std::string> dialog_paths(std::optional<quirn::PathsAnswer> answer) {
  if (!answer) return std::vector<std::string>{};
  if (!*answer) return std::unexpected(std::string(k_file_dialog_failed));
  if (!**answer) return std::vector<std::string>{};
  return std::move(***answer);
}

// One bad file does not sink the rest. An empty path list yields an empty set without an error or
// a notice.
PreparedSet prepare_picked_files(std::vector<std::string> paths, bool media_only,
                                 const std::filesystem::path& temporary_folder) {
  // Paths past the tenth go without a notice: the dialog's own rule reports a cut.
  if (paths.size() > k_attachment_file_limit) paths.resize(k_attachment_file_limit);
  const downloads::PickedAs picked = media_only ? downloads::PickedAs::PhotoOrVideo : downloads::PickedAs::File;
  PreparedAttachments set;
  Refusals refused;
  for (const std::string& path : paths) {
    auto prepared = downloads::prepare_file_attachment(path, picked, temporary_folder);
    if (prepared) {
      set.files.push_back(std::move(*prepared));
    } else {
      refused.add(prepared.error().text.view());
    }
  }
  // With nothing prepared, the first refusal's own text is the error; otherwise the refusals
  // shrink to one general notice.
  if (set.files.empty() && refused.count > 0) return std::unexpected(std::move(refused.first));
  if (refused.count > 0) set.notice = std::string(k_unsupported_skipped);
  return set;
}

PreparedSet prepare_replacement_files(std::vector<std::string> paths, std::size_t maximum, bool photo_edit,
                                      const std::filesystem::path& temporary_folder) {
  // The cut comes before the checks, so a path past the maximum never takes the place of a refused
  // one.
  const bool cut = paths.size() > maximum;
  if (cut) paths.resize(maximum);
  PreparedAttachments set;
  Refusals refused;
  for (const std::string& path : paths) {
    // The cheap test by name comes first and spares other files the preparation.
    if (photo_edit && !downloads::has_image_extension(file_name_of(path))) {
      refused.add(k_choose_picture);
      continue;
    }
    auto prepared = downloads::prepare_file_attachment(
        path, photo_edit ? downloads::PickedAs::PhotoOrVideo : downloads::PickedAs::File, temporary_folder);
    if (!prepared) {
      refused.add(prepared.error().text.view());
      continue;
    }
    // A picture extension alone is not enough: the prepared item must also show as a picture.
    if (photo_edit && !shows_as_picture(*prepared)) {
      refused.add(k_choose_valid_picture);
      continue;
    }
    // The kind of edit decides the display here, overriding what the preparation set.
    prepared->inline_media = photo_edit;
    set.files.push_back(std::move(*prepared));
  }
  if (set.files.empty() && refused.count > 0) return std::unexpected(std::move(refused.first));
  // There is room for one notice, and refusals outrank the cut: 12 paths with a maximum of 10 and
  // one refusal give 9 files and the skipped text.
  if (refused.count > 0) {
    set.notice = std::string(photo_edit ? k_not_pictures_skipped : k_unsupported_skipped);
  } else if (cut) {
    set.notice = std::string(maximum == 1 ? k_first_picture_taken : k_first_ten_chosen);
  }
  return set;
}

PreparedSet prepare_pasted_image(quirn::ClipboardImage image, const std::filesystem::path& temporary_folder) {
  return one_image(std::move(image), temporary_folder);
}

PreparedSet prepare_replacement_image(quirn::ClipboardImage image, bool photo_edit,
                                      const std::filesystem::path& temporary_folder) {
  auto set = one_image(std::move(image), temporary_folder);
  // front() is valid because a successful one_image always holds a file.
  if (set) set->files.front().inline_media = photo_edit;
  return set;
}

}  // namespace veska::desktop::chat_preview
