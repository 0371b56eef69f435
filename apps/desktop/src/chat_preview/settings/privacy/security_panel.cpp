// The security prompt's panel, which replaces the page while the prompt is
// open: each step's texts, its input, the status line and the buttons, the
// new authenticator's QR code, the backup codes and their text file.

#include <chrono>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/files/file_io.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/free_name.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

namespace fs = std::filesystem;

// Zero when no prompt is open, no countdown runs or the page has no online state. Otherwise the
// time left is measured on the runtime's clock, the one submit_proof compares the same deadline
// with.
std::uint64_t countdown_seconds(const PrivacySettings& page) {
  if (!page.security_prompt || !page.security_prompt->countdown.deadline || !page.online) return 0;
  const auto now = page.online->runtime->clock()->now();
  const auto deadline = *page.security_prompt->countdown.deadline;
  // A deadline equal to now already counts as over, which matches submit_proof, where only a
  // deadline later than now refuses a new code.
  if (deadline <= now) return 0;
  // Rounded up, so the label does not reach zero while the wait still runs: 1.2 s left gives 2,
  // and 0.3 s left gives 1. Rounding down would enable the resend button up to a second before
  // submit_proof accepts the request.
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
  return static_cast<std::uint64_t>(left);
}

// Chosen by the way of confirming, not by the action being confirmed. An empty result means no
// instruction row: the panel tests for it before adding the hint.
std::string_view instruction_of(ConfirmMethodKind kind) {
  switch (kind) {
    case ConfirmMethodKind::AppOrBackupCode: return "Введите код из аутентификатора или резервный код.";
    case ConfirmMethodKind::Unavailable: return "Сервер проверит, что вы недавно вошли в аккаунт.";
    case ConfirmMethodKind::EmailNotSent: return "Отправим одноразовый код на почту аккаунта.";
    case ConfirmMethodKind::EmailCode: return "Проверьте почту аккаунта.";
    case ConfirmMethodKind::CurrentPassword: return {};
  }
  return {};
}

// An error takes the place of the progress line, so both are not shown together. The code that
// starts a task clears the old error first, which lets the progress line appear.
void status_line(const PrivacySettings& page, quirn::Div& column) {
  if (page.security_prompt->error) {
    column.child(privacy::error_line("security-result", std::string(*page.security_prompt->error)));
  } else if (page.security_task) {
    column.child(privacy::hint_line("security-working", "Выполняем действие…"));
  }
}

// Waits for the file job, then returns to the view to record the result. The view is held weakly,
// and the handles and the generation are taken by value, so they live in the coroutine across the
// wait.
quirn::Task<void> await_backup_codes_saved(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                           runtime::JoinHandle<std::expected<fs::path, std::error_code>> job,
                                           std::uint64_t generation) {
  auto outcome = co_await job;
  // Two layers of failure become one: the outer value says whether the job itself completed, the
  // inner one whether the file was written. A job that did not complete is reported as an I/O
  // error.
  std::expected<fs::path, std::error_code> result =
      outcome ? std::move(*outcome) : std::expected<fs::path, std::error_code>(std::unexpected(std::make_error_code(std::errc::io_error)));
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    PrivacySettings* page = privacy::page_of(root);
    if (page == nullptr) return;
    // Released before the generation is compared. The page has one task slot for all security
    // work, and a save whose prompt was closed meanwhile would otherwise keep it taken and block
    // every later action.
    privacy::release_security_task(*page);
    // Opening a step and closing the prompt both raise the generation. A save begun at generation
    // 4 that ends at 5 therefore leaves the new prompt alone, while its file stays on disk.
    if (generation == page->prompt_generation && page->security_prompt) {
      if (auto* codes = std::get_if<BackupCodesStep>(&page->security_prompt->step)) {
        if (result) {
          codes->saved_to = std::move(*result);
        } else {
          page->security_prompt->error = k_backup_save_failure;
        }
      }
    }
    // Needed even when the result is dropped, because the freed task slot enables buttons again.
    vcx.notify();
  });
}

}  // namespace

// Builds a heading, a rule line, an empty line and then one code to a line. Codes "A1" and "B2"
// end the text as "A1\nB2\n". The result holds the codes in plain form, so the caller takes it
// into a wiped string.
std::string backup_codes_text(std::span<const SecretText> codes) {
  std::string text = client_core::secret_body_buffer();
  text.append("Резервные коды Veska\nКаждый код действует один раз.\n\n");
  for (const SecretText& code : codes) {
    text.append(code.view());
    text.push_back('\n');
  }
  return text;
}

// Reports each failure as an error code instead of showing it, which lets the save job pass the
// result on as it is.
std::expected<fs::path, std::error_code> write_backup_codes_file(const fs::path& folder,
                                                                 std::span<const SecretText> codes) {
  std::error_code error;
  // A folder that already exists is no error here; missing parents are made too.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error);
  client_core::WipedString text(backup_codes_text(codes));
  // Owner-only, flushed, then moved under the first free name with a rename
  // that never replaces: a file made there meanwhile stays as it was.
  auto temporary = client_core::files::write_temp_file(folder, text.get());
  if (!temporary) return std::unexpected(temporary.error());
  // The returned path can have another file name than the constant when that one was taken, so
  // callers show the name from the path.
  return media::downloads::place_in_folder(folder, k_backup_codes_file_name, *temporary);
}

// The folder is worked out anew at each save from the stored settings. The save job calls this
// overload; the other one takes any folder.
std::expected<fs::path, std::error_code> write_backup_codes_file(std::span<const SecretText> codes) {
  const media::downloads::StorageConfig config = media::downloads::StorageConfig::load();
  return write_backup_codes_file(media::downloads::effective_downloads_dir(config), codes);
}

// Starts the save and returns at once. The file is written on the background executor, and
// await_backup_codes_saved brings the result back to the prompt.
void save_backup_codes(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  // One security task at a time: while one runs, another call does nothing, whatever the button
  // shows.
  if (page == nullptr || !page->security_prompt || page->security_task) return;
  const auto* step = std::get_if<BackupCodesStep>(&page->security_prompt->step);
  if (step == nullptr) return;
  page->security_prompt->error.reset();
  // The job gets its own clones, since closing the prompt destroys the step and its codes while
  // the job may still be reading them on another thread.
  std::vector<SecretText> copy;
  for (const SecretText& code : step->codes) copy.push_back(code.clone());
  auto job = cx.app().background_executor().spawn([codes = std::move(copy)]() {
    // A failure of the file layer is a failed save, never an exception on the pool thread.
    try {
      return write_backup_codes_file(codes);
    } catch (const std::exception&) {
      return std::expected<fs::path, std::error_code>(std::unexpected(std::make_error_code(std::errc::io_error)));
    }
  });
  // Read before the wait begins, so it names the prompt the codes came from.
  const std::uint64_t generation = page->prompt_generation;
  // A filled slot is what marks the page busy. The lambda is mutable because it moves the job
  // handle on into the coroutine.
  page->security_task.emplace(cx.spawn([job = std::move(job), generation](quirn::WeakEntity<ChatPreview> weak,
                                                                          quirn::AsyncApp app) mutable {
    return await_backup_codes_saved(std::move(weak), std::move(app), std::move(job), generation);
  }));
  cx.notify();
}

// Builds the panel from the prompt's present step: the step adds its own rows, then the shared
// cancel and submit row follows unless the step has buttons of its own. The caller must have a
// page with an open prompt.
quirn::AnyElement privacy::render_security_panel(ChatPreview& view, ViewContext& cx) {
  PrivacySettings& page = *page_of(view);
  VESKA_VERIFY(page.security_prompt.has_value());
  SecurityPrompt& prompt = *page.security_prompt;
  const bool busy = page.security_task.has_value();
  quirn::Div column =
      quirn::div().id("security-form-scroll").flex().flex_col().gap(8).overflow_y_scroll().min_h(0).flex_shrink();
  const std::string_view typed = prompt.input ? input_text(cx, *prompt.input) : std::string_view();
  // Read once for the whole panel, so the resend button's label, its disabled state and the submit
  // button agree within one drawing.
  const std::uint64_t seconds_left = countdown_seconds(page);
  // Cleared by the password choice, whose two buttons each open the next step, and by the backup
  // codes, which bring their own row.
  bool buttons = true;

  if (std::holds_alternative<PasswordChoiceStep>(prompt.step)) {
    column.child(page_button("change-account-password", "Сменить пароль", false, false,
                             [](ChatPreview& root, ViewContext& vcx) { open_change_password(root, vcx); }, cx));
    column.child(page_button("remove-account-password", "Убрать пароль", false, false,
                             [](ChatPreview& root, ViewContext& vcx) { open_remove_password(root, vcx); }, cx));
    buttons = false;
  } else if (const auto* confirm = std::get_if<ConfirmStep>(&prompt.step)) {
    const std::string_view instruction = instruction_of(confirm->method.kind);
    if (!instruction.empty()) column.child(hint_line("security-instructions", std::string(instruction)));
    if (confirm->action == SecurityAction::RemovePassword) {
      column.child(hint_line("remove-password-help", "Облачный пароль будет удалён. Вход по кодам останется доступен."));
    }
    // Absent for the two ways that ask for nothing typed: the email not yet sent, and the
    // service's own check of a recent sign-in.
    if (prompt.input) column.child(quirn::view(*prompt.input));
    status_line(page, column);
    if (confirm->method.kind == ConfirmMethodKind::EmailCode) {
      column.child(page_button("security-resend", cooldown_label("Отправить код ещё раз", seconds_left), false,
                               busy || seconds_left > 0,
                               [](ChatPreview& root, ViewContext& vcx) { resend_code(root, vcx); }, cx));
    }
  } else if (std::holds_alternative<NewPasswordStep>(prompt.step)) {
    // The lower bound comes from the function that read_proof and the submit button also use, so
    // the hint follows the rule. The upper bound is written out in all three places and must be
    // changed together.
    column.child(hint_line("security-password-length",
                           "От " + std::to_string(new_password_minimum(page)) + " до 128 символов"));
    if (prompt.input) column.child(quirn::view(*prompt.input));
    status_line(page, column);
  } else if (auto* app_code = std::get_if<AppCodeStep>(&prompt.step)) {
    column.child(quirn::div()
                     .id("security-qr")
                     .accessibility(quirn::AccessibilityRole::Image, std::string("QR-код настройки 2FA"))
                     .w(180)
                     .h(180)
                     .child(quirn::img(app_code->qr_image).size_full()));
    // The handler looks up the page and the step again when pressed, because the prompt may have
    // moved on or closed since this drawing. It holds no pointer into the step drawn here.
    column.child(page_button("security-copy-key", "Скопировать ключ настройки", false, false,
                             [](ChatPreview& root, ViewContext& vcx) {
                               PrivacySettings* shown = page_of(root);
                               if (shown == nullptr || !shown->security_prompt) return;
                               const auto* step = std::get_if<AppCodeStep>(&shown->security_prompt->step);
                               if (step == nullptr) return;
                               vcx.app().platform().write_to_clipboard(quirn::ClipboardContent{
                                   {quirn::ClipboardText{std::string(step->secret.view()), std::nullopt}}});
                             },
                             cx));
    column.child(hint_line("security-qr-help", "Отсканируйте QR-код в приложении-аутентификаторе."));
    if (prompt.input) column.child(quirn::view(*prompt.input));
    status_line(page, column);
  } else if (auto* codes = std::get_if<BackupCodesStep>(&prompt.step)) {
    column.child(hint_line("security-recovery-help",
                           "Сохраните коды на случай потери доступа к аутентификатору. Каждый код работает один раз."));
    column.child(backup_code_rows(codes->codes));
    // Set by await_backup_codes_saved after a successful write. Just the file name is shown, which
    // may differ from the usual one if that was taken.
    if (codes->saved_to) {
      column.child(hint_line("security-recovery-saved",
                             "Сохранено в загрузках Veska · " + utf8_of_native(codes->saved_to->filename().native())));
    }
    status_line(page, column);
    buttons = false;
    quirn::Div row = quirn::div().flex().flex_row().gap(8);
    // Stays enabled during a save. Closing raises the generation, so the late result does not
    // touch the prompt, and the file is still written.
    row.child(page_button("security-close-recovery", "Закрыть", false, false,
                          [](ChatPreview& root, ViewContext& vcx) { (void)close_security_prompt(root, vcx); }, cx));
    // Disabled while a save runs, but not after it: saving again puts another file under the next
    // free name.
    row.child(page_button("security-save-recovery", "Скачать .txt", true, busy,
                          [](ChatPreview& root, ViewContext& vcx) { save_backup_codes(root, vcx); }, cx));
    column.child(std::move(row));
  }
  if (buttons) {
    // The label and the enabled state come from the same rules read_proof applies to the typed
    // text.
    const SubmitState submit = security_submit_state(page, typed, seconds_left);
    quirn::Div row = quirn::div().flex().flex_row().gap(8);
    // Unlike the close button of the backup codes, this one waits for the running task to end.
    row.child(page_button("security-cancel", "Отмена", false, busy,
                          [](ChatPreview& root, ViewContext& vcx) { (void)close_security_prompt(root, vcx); }, cx));
    row.child(page_button("security-submit", std::string(submit.label), true, busy || !submit.enabled,
                          [](ChatPreview& root, ViewContext& vcx) { read_proof(root, vcx); }, cx));
    column.child(std::move(row));
  }
  // The panel tracks the handle that configure_input focuses for a step without an input, so the
  // keyboard focus stays inside the prompt.
  return quirn::AnyElement(quirn::div()
                               .id("account-security-sheet")
                               .track_focus(prompt.panel_focus)
                               .flex()
                               .flex_col()
                               .flex_shrink()
                               .min_h(0)
                               .p(12)
                               .child(std::move(column)));
}

}  // namespace veska::desktop::chat_preview::settings
