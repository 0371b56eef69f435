// The QR dialog's state and operations: opening it for a text, copying its
// code to the clipboard as a picture and saving the code as a PNG file
// through the save prompt. The code is immutable and shared, so the save's
// background steps read it without a lock; the save's answer applies only
// while the dialog that started it is still the open one.

#include <cstdio>
#include <system_error>
#include <utility>

#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/clipboard_images.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/imaging/qr_image.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::profiles {

namespace fs = std::filesystem;

namespace {

/// Where the save stands once the prompt has answered.
enum class QrSaveOutcome : std::uint8_t { Cancelled, PromptFailed, Saved, Failed };

std::optional<std::string_view> status_of(QrSaveOutcome outcome) {
  switch (outcome) {
    case QrSaveOutcome::Cancelled:
      return std::nullopt;
    case QrSaveOutcome::PromptFailed:
      return k_qr_save_prompt_failed_text;
    case QrSaveOutcome::Saved:
      return k_qr_saved_text;
    case QrSaveOutcome::Failed:
      return k_qr_save_failed_text;
  }
  return std::nullopt;
}

/// The save's answer, applied only to the dialog that holds `code`.
void apply_save_outcome(ChatPreview& view, const std::shared_ptr<const imaging::QrMatrix>& code,
                        QrSaveOutcome outcome, ViewContext& cx) {
  if (!view.profiles->qr_dialog || view.profiles->qr_dialog->code != code) return;
  if (const auto status = status_of(outcome)) view.profiles->qr_dialog->status = *status;
  cx.notify();
}

quirn::Task<void> run_qr_save(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                              std::shared_ptr<const imaging::QrMatrix> code) {
  auto folder_job = app.background().spawn([] { return qr_save_folder(); });
  auto folder = co_await folder_job;
  if (!app.is_app_alive()) co_return;
  const std::string start = utf8_of_native(folder ? folder->native() : fs::temp_directory_path().native());
  auto receiver = app.update_entity(view, [&](ChatPreview&, ViewContext& cx) {
    return cx.app().prompt_for_new_path(start, std::string(k_qr_file_name));
  });
  if (!receiver) co_return;
  quirn::NewPathReceiver prompt = std::move(*receiver);
  std::optional<quirn::NewPathAnswer> answer = co_await prompt;
  QrSaveOutcome outcome = QrSaveOutcome::Cancelled;
  if (!answer || !*answer) {
    outcome = QrSaveOutcome::PromptFailed;
  } else if (**answer) {
    // g++12: the job is a named local built before the await.
    auto write_job = app.background().spawn([code, path = path_of_utf8(***answer)] {
      if (!write_qr_png(*code, path)) return QrSaveOutcome::Failed;
      // The next save starts here; a folder that cannot be remembered
      // only means the next prompt starts elsewhere.
      if (path.has_parent_path()) (void)media::downloads::save_last_save_directory(path.parent_path());
      return QrSaveOutcome::Saved;
    });
    auto written = co_await write_job;
    outcome = written ? *written : QrSaveOutcome::Failed;
  }
  if (outcome == QrSaveOutcome::Cancelled || !app.is_app_alive()) co_return;
  (void)app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
    apply_save_outcome(preview, code, outcome, cx);
  });
}

}  // namespace

void open_qr_dialog(ChatPreview& view, std::string title, std::string text, std::string caption,
                    quirn::Window& window, ViewContext& cx) {
  std::optional<imaging::QrMatrix> encoded = imaging::encode_qr(text);
  if (!encoded) return;
  QrDialog dialog;
  dialog.window = window_identity(window);
  dialog.restore_element = window.element_context().focused();
  quirn::FocusHandle card = cx.app().focus_handle();
  const quirn::FocusHandle close = cx.app().focus_handle();
  const quirn::FocusHandle save = cx.app().focus_handle();
  // The card itself is no Tab stop: Tab goes round its buttons.
  card.tab_stop(false);
  dialog.focus = DialogFocus{card, save, close};
  dialog.title = std::move(title);
  dialog.caption = std::move(caption);
  dialog.text = std::move(text);
  dialog.code = std::make_shared<const imaging::QrMatrix>(std::move(*encoded));
  window.element_context().focus(card);
  view.profiles->qr_dialog = std::move(dialog);
  cx.notify();
}

bool close_qr_dialog(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  return close_dialog_in(view, window, cx);
}

void copy_qr_image(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->qr_dialog) return;
  QrDialog& dialog = *view.profiles->qr_dialog;
  dialog.status = k_qr_copy_failed_text;
  if (auto png = imaging::render_qr_png(*dialog.code)) {
    if (auto content = media::downloads::decode_image_for_clipboard(
            quirn::clipboard_image(quirn::ImageFormat::Png, std::move(*png)))) {
      cx.app().platform().write_to_clipboard(std::move(*content));
      dialog.status = k_qr_copied_text;
    }
  }
  cx.notify();
}

void save_qr_image(ChatPreview& view, ViewContext& cx) {
  if (!view.profiles->qr_dialog) return;
  cx.spawn([code = view.profiles->qr_dialog->code](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) {
      return run_qr_save(std::move(weak), std::move(app), code);
    }).detach();
}

fs::path qr_save_folder() {
  if (auto last = media::downloads::load_last_save_directory()) return *last;
  fs::path folder = media::downloads::effective_downloads_dir(media::downloads::StorageConfig::load());
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error && fs::is_directory(folder, error)) return folder;
  fs::path temporary = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : temporary;
}

bool write_qr_png(const imaging::QrMatrix& code, const fs::path& path) {
  const auto png = imaging::render_qr_png(code);
  if (!png || !path.has_parent_path()) return false;
  // A picture the user saves is theirs to share as any file they make.
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  return !client_core::files::replace_file(path, bytes, {.readable_by_others = true});
}

}  // namespace veska::desktop::chat_preview::profiles
