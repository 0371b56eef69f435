#pragma once

/// Page 9 ("Конфиденциальность и безопасность"): the page state
/// `PrivacySettings`, built the first time the page is selected and kept for
/// the root view's life; the guided security prompt through which every
/// change of the account's protection goes (password set, changed or
/// removed, two-factor sign-in on or off, the backup codes shown and saved);
/// and the local example page, which demonstrates the same with a really
/// hashed password and a real TOTP key while nothing reaches a service.
///
/// Secrets typed or received here (passwords, codes, grants, keys, backup
/// codes) live in secret inputs or `SecretText` and are wiped when dropped;
/// leaving the page empties its inputs. Interface thread only: the prompt's
/// requests run on the network runtime, hashing and the backup-codes file on
/// the background executor, and their results come back through interface
/// tasks that check the prompt's generation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "veska/client_core/account/security.hpp"
#include "veska/client_core/blocks/blocks.hpp"
#include "veska/client_core/calls/call_privacy.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/settings/controls.hpp"
#include "veska/desktop/chat_preview/settings/program_source.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::runtime {
class Runtime;
}  // namespace veska::runtime
namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview::settings {

using SecretText = client_core::SecretText;
using TextInputHandle = quirn::Entity<ui::TextInput>;

// --- Texts ---

inline constexpr std::string_view k_generic_security_failure = "Не удалось выполнить действие. Попробуйте ещё раз.";
inline constexpr std::string_view k_backup_save_failure = "Не удалось сохранить файл. Проверьте папку загрузок Veska.";
inline constexpr std::string_view k_backup_codes_file_name = "Veska — резервные коды.txt";
inline constexpr std::string_view k_demo_failure = "Не удалось подготовить локальный пример. Попробуйте снова.";
/// The backup-code alphabet of the local example: no I, L, O, 0 or 1.
inline constexpr std::string_view k_backup_code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

/// Limits of what the service hands over before any of it is shown: the
/// authenticator key, the backup codes (count and length).
inline constexpr std::size_t k_max_totp_key_bytes = 256;
inline constexpr std::size_t k_max_backup_codes = 32;
inline constexpr std::size_t k_max_backup_code_bytes = 64;

/// The page's sections: the local example page uses all eight.
inline constexpr std::size_t k_privacy_section_count = 8;

// --- The online part ---

/// The signed-in session as the page copied it when it was made, with the
/// server's features: every request of the page goes through it, and the
/// page is released when the session ends, so no ended session's token stays.
struct PrivacyOnline {
  /// The root view's network runtime (owned by the root view, which also owns the page).
  runtime::Runtime* runtime = nullptr;
  client_core::ApiClient http;
  std::shared_ptr<const client_core::session::Session> session;
  /// The account's password is the cloud password, with two-factor
  /// sign-in; clear: it is the account password and no two-factor row shows.
  bool cloud_password = false;
  bool profile_details = false;
  bool profile_servers = false;
  bool direct_call_privacy = false;
  bool voice_message_privacy = false;
  bool security_confirmation = false;
  bool inactivity_deletion = false;
};

// --- The security prompt ---

/// What the prompt changes; its value picks the panel's title.
enum class SecurityAction : std::uint8_t { SetPassword = 0, RemovePassword = 1, EnableTwoFactor = 2, DisableTwoFactor = 3 };

/// How the user proves who they are in the `Confirm` step.
enum class ConfirmMethodKind : std::uint8_t { AppOrBackupCode, CurrentPassword, Unavailable, EmailNotSent, EmailCode };
struct ConfirmMethod {
  ConfirmMethodKind kind = ConfirmMethodKind::Unavailable;
  /// The service's opaque text sent with the mailed code (`EmailCode` only).
  std::string challenge;
};

/// How the new password is authorised: a grant, or the proof typed in the
/// `Confirm` step (possibly none), sent as "current".
using PasswordAuth = client_core::account::SecurityAuth;

struct PasswordChoiceStep {};
struct ConfirmStep {
  ConfirmMethod method;
  SecurityAction action = SecurityAction::SetPassword;
};
struct NewPasswordStep {
  PasswordAuth auth;
};
struct AppCodeStep {
  /// The new authenticator key as the service sent it.
  SecretText secret;
  quirn::ImageSource qr_image;
};
struct BackupCodesStep {
  std::vector<SecretText> codes;
  /// Where "Скачать .txt" last saved them.
  std::optional<std::filesystem::path> saved_to;
};
using SecurityStep = std::variant<PasswordChoiceStep, ConfirmStep, NewPasswordStep, AppCodeStep, BackupCodesStep>;

/// The open prompt. Each step has at most one input ("security-input").
struct SecurityPrompt {
  /// Present exactly with `input`.
  std::optional<quirn::Subscription> input_subscription;
  SecurityStep step;
  /// The resend wait of the mailed code; none after every reconfiguration.
  MailCountdown countdown;
  /// Holds the focus of a step without an input; made anew by each step.
  quirn::FocusHandle panel_focus;
  /// The element focused before the prompt opened; kept across steps.
  std::optional<quirn::GlobalElementId> return_focus;
  std::optional<TextInputHandle> input;
  std::optional<std::string_view> error;
};

/// What one submission asks of the service.
struct SecurityProof {
  struct RequestEmailCode {
    SecurityAction action;
  };
  struct Verify {
    SecurityAction action;
    std::optional<std::string> challenge;
    SecretText code;
  };
  struct Direct {
    SecurityAction action;
    std::optional<SecretText> secret;
  };
  struct NewPassword {
    PasswordAuth auth;
    SecretText new_password;
  };
  struct EnableTwoFactor {
    SecretText code;
  };
  std::variant<RequestEmailCode, Verify, Direct, NewPassword, EnableTwoFactor> kind;
};

/// The job of `proof` for `security_confirmation_task` (the secrets move along).
[[nodiscard]] client_core::account::SecurityJob security_job(SecurityProof proof, client_core::ApiClient api,
                                                              client_core::session::Session session);

// --- The activity manager ("Игры и программы", the whole page while open) ---

struct ProgramSearchPanel {
  /// What had the keyboard focus when the manager opened.
  std::optional<quirn::GlobalElementId> focus_to_restore;
  /// The scan loop; the manager is open exactly while it is present.
  std::optional<quirn::Task<void>> scan_task;
  /// The ".exe" pick in progress, at most one.
  std::optional<quirn::Task<void>> picker_task;
  /// "activity-program-search".
  TextInputHandle search;
  /// "activity-program-list".
  quirn::ScrollHandle list_scroll;
  std::size_t list_position = 0;
  quirn::Subscription search_subscription;
  /// Programs seen running while the manager was open, by program key, kept
  /// for the page's life (at most `k_max_running_programs` keys).
  std::map<std::string, Exclusion> running;
  /// A scan result has been applied.
  bool running_loaded = false;
  /// "activity-program-error".
  std::optional<std::string_view> error;

  [[nodiscard]] bool is_open() const { return scan_task.has_value(); }
  /// Stops the scan and the pick, clears the error, goes back to the
  /// list's start and releases the focus to restore (a caller that wants it
  /// takes it out first). The search text and the programs seen stay.
  void close();
};

/// One program of the manager's list.
struct ProgramMatch {
  std::string key;
  Exclusion program;
};
/// The manager's list: the exclusion entries, then the stored choices, then
/// the programs seen running (a later one replacing an earlier one under its
/// key), less plain programs whose executable is listed as a game, matching
/// `search` (trimmed and lower-cased here) in the lower-cased name or the
/// path as stored; added programs first, then games, then by lower-cased
/// name, then by key.
[[nodiscard]] std::vector<ProgramMatch> filter_programs(const Exclusions& exclusions,
                                                        const std::map<std::string, Exclusion>& running,
                                                        std::string_view search);

/// What a pick came to: nothing picked, a failure text, or the program.
using PickedProgram = std::expected<std::optional<Exclusion>, std::string_view>;

// --- Call privacy ---

/// The exception list holds at most this many people.
inline constexpr std::size_t k_max_call_exceptions = 128;
/// The pause after the last keystroke before the contact search is sent.
inline constexpr std::chrono::milliseconds k_contact_search_delay{180};

/// The picker's candidates: not loaded (also while a search waits or runs),
/// failed, or the people the service answered, in its order.
struct CallContacts {
  enum class State : std::uint8_t { NotLoaded, Failed, Loaded };
  State state = State::NotLoaded;
  std::vector<client_core::dm::PersonMatch> people;
};

// --- The local example ---

/// The example account's protection: backup codes, the PHC text of the
/// demo password, the TOTP generator.
using DemoSecurity = account_preview::model::SecuritySettings;

/// A demo two-factor set-up between "Включить 2FA" and "Подтвердить и включить".
struct DemoTwoFactorSetup {
  account_preview::model::TotpSettings totp;
  /// The secret in base32, 32 characters.
  SecretText key_text;
  std::vector<SecretText> backup_codes;
  quirn::ImageSource qr_image;
};

// --- The page state ---

struct PrivacySettings {
  /// Absent in the local example (no signed-in session, or the account's
  /// flags unknown when the page was made).
  std::optional<PrivacyOnline> online;
  std::optional<SecurityPrompt> security_prompt;
  /// Bumped when the prompt is reconfigured or closed: an older task's result is dropped.
  std::uint64_t prompt_generation = 0;
  /// The page's one security task (the prompt's requests, the backup-codes
  /// file, the demo hashing); while it runs no second one starts.
  std::optional<quirn::Task<void>> security_task;
  bool has_password = false;
  bool totp_enabled = false;
  /// "password-result".
  std::optional<std::string_view> password_notice;

  // --- "Личные сообщения": refusing incoming voice messages ---
  /// What the service last confirmed; none until the first read answers.
  std::optional<bool> voice_message_blocked;
  /// The one read or write in flight; a switch meanwhile is dropped.
  std::optional<quirn::Task<void>> voice_policy_task;
  /// "voice-privacy-error", cleared when the next request starts.
  std::optional<std::string_view> voice_policy_error;

  // --- "Личные звонки": who may call the account ---
  /// What the service last answered; none until the first read answers.
  std::optional<client_core::calls::Privacy> call_privacy;
  /// The one read or write in flight; a change meanwhile is dropped.
  std::optional<quirn::Task<void>> call_privacy_task;
  /// "call-privacy-error", cleared when the next request starts.
  std::optional<std::string_view> call_privacy_error;
  /// The picker's candidates and the one search waiting or in flight.
  CallContacts call_contacts;
  std::optional<quirn::Task<void>> call_contacts_task;
  bool call_contacts_open = false;

  // --- "Заблокированные пользователи" ---
  /// As last read, in the service's order, less the people unblocked since.
  std::vector<client_core::blocks::BlockEntry> blocked_peers;
  /// The list read in flight (a newer one drops it).
  std::optional<quirn::Task<void>> blocked_task;
  /// A read or an unblock is in flight: no other starts.
  bool blocked_busy = false;
  /// "blocks-error".
  std::optional<std::string_view> blocked_error;

  // --- "Автоудаление аккаунта" online (the period is `inactivity_period`) ---
  /// The period the service holds (an option index); none until the first read answers.
  std::optional<std::size_t> inactivity_saved;
  /// The one read or write in flight; a save meanwhile is dropped.
  std::optional<quirn::Task<void>> inactivity_task;
  /// "inactive-error", cleared when the next request starts.
  std::optional<std::string_view> inactivity_error;

  /// "Срок неактивности": "1 месяц" … "2 года", "18 месяцев" chosen.
  SettingsSelector inactivity_period;
  bool inactivity_choices_open = false;
  /// "Способ подтверждения": "Код из приложения" or "Пароль".
  SettingsSelector confirm_method;
  /// The program search of the activity section.
  ProgramSearchPanel program_search;
  /// "call-privacy-contact-search" of the picker; each change searches again.
  TextInputHandle call_contact_search;
  quirn::Subscription call_contact_subscription;
  /// "Показывать мою активность": 0 off, 1 on, 2 unknown (no signed-in
  /// account); the root view's value at each opening.
  std::uint8_t show_activity = 2;
  /// The working copy of the account's activity choices, the root view's at each opening.
  Exclusions exclusions;
  /// Where the manager learns what runs and what a picked file is.
  ProgramSource program_source = system_program_source();

  /// A copy of the example account's protection, taken when the page was made.
  DemoSecurity demo_security;
  /// The example account it belongs to in the known-accounts directory.
  std::optional<std::size_t> example_account;
  std::optional<DemoTwoFactorSetup> demo_setup;
  /// "privacy-password", "privacy-totp" (six digits) and "privacy-proof".
  TextInputHandle demo_password_input;
  TextInputHandle code_input;
  TextInputHandle proof_input;
  /// A change of any of the three clears `two_factor_message` and redraws.
  std::vector<quirn::Subscription> input_subscriptions;
  /// "totp-error".
  std::optional<std::string_view> two_factor_message;
  /// "Показывать профиль в поиске".
  bool searchable = true;
  bool reveal_password = false;

  /// The page's eight sections, its column's scroll and the section marker.
  SectionFocus sections;
  /// The wall clock the demo codes are checked at (tests replace it).
  std::shared_ptr<runtime::Clock> wall_clock = runtime::real_clock();
  /// The random source of the demo key and codes (tests replace it).
  account_preview::model::RandomSource random = account_preview::model::system_random;
  /// A tab stop of the page itself.
  std::optional<quirn::FocusHandle> page_focus;
};

// --- Building, opening and leaving the page ---

/// A secret single-line input with an empty text (masked, no undo, no
/// copy): `TextInput::with_value` in the input's own entity.
[[nodiscard]] TextInputHandle new_text_input_with_value(ViewContext& cx, std::string id, std::string label,
                                                        std::string placeholder, std::size_t limit);
/// Builds the page state once (nothing when it exists): the inputs, the
/// selectors, the sections; online with a copy of the session when the
/// view is signed in and knows the own profile's flags; the example
/// account's protection copied otherwise.
void new_privacy_settings(ChatPreview& view, ViewContext& cx);
/// Each selection of the page: back to the top.
void open_privacy_settings(ChatPreview& view, ViewContext& cx);
/// Leaving the page or closing the settings: the prompt and the program
/// search close, the inputs are emptied, a demo set-up is dropped.
void close_privacy_settings(ChatPreview& view, ViewContext& cx);
/// The back step on the page: closes the program search, the prompt or the
/// inactivity choices, innermost first; whether it closed anything.
bool privacy_go_back(ChatPreview& view, ViewContext& cx);
/// Whether the page shows one of its sub-pages (the prompt, the program search).
[[nodiscard]] bool privacy_subview_open(const ChatPreview& view);
/// The heading while a sub-page shows; none otherwise.
[[nodiscard]] std::optional<std::string_view> privacy_heading(const ChatPreview& view);
/// The local example's protection goes back into the known-accounts
/// directory (the root view returns to the account screens).
void store_demo_security(ChatPreview& view, ViewContext& cx);
/// Page 9's body: the program search, the prompt's panel, the online
/// sections or the local example page.
[[nodiscard]] quirn::AnyElement render_privacy_page(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx);

// --- The sections' operations ---

/// Whether a section's read was asked for by its "Повторить". A retry's
/// loading state shows at least `k_retry_shown_for`: an answer that comes
/// sooner waits, so a click answered at once by the same failure still
/// shows that it ran.
enum class Retried : bool { No = false, Yes = true };
inline constexpr std::chrono::milliseconds k_retry_shown_for{400};

/// The voice-message setting: a read (`blocked` none; on opening the page
/// and from "Повторить") or a write of `blocked` (the switch). Nothing while
/// one runs, offline, or when the service has no such setting.
void request_voice_message_policy(ChatPreview& view, std::optional<bool> blocked, ViewContext& cx,
                                  Retried retried = Retried::No);
/// The answer of a request made for `session`: the service's value, or
/// the read's or write's failure text with the last confirmed value kept.
/// An answer for another session than the page's changes nothing.
void apply_voice_message_policy(ChatPreview& view, const client_core::session::Session* session, bool write,
                                std::expected<bool, client_core::ClientError> blocked, ViewContext& cx);
/// Reads the blocked people afresh (each opening of the page).
void load_blocked_peers(ChatPreview& view, ViewContext& cx, Retried retried = Retried::No);
/// The read's answer for `session`: the list, or none for a failure (the list kept).
void apply_blocked_peers(ChatPreview& view, const client_core::session::Session* session,
                         std::optional<std::vector<client_core::blocks::BlockEntry>> list, ViewContext& cx);
/// "Разблокировать": unblocks `account` unless a request of the block runs.
void unblock_peer(ChatPreview& view, protocol::Uuid account, ViewContext& cx);
void apply_unblock_result(ChatPreview& view, const client_core::session::Session* session, bool ok,
                          protocol::Uuid account, ViewContext& cx);
/// The inactivity period: a read (`choice` none; on opening the page and
/// from "Повторить") or a write of option `choice`. Nothing while one runs,
/// offline, or when the service has no such setting.
void request_inactivity(ChatPreview& view, std::optional<std::size_t> choice, ViewContext& cx,
                        Retried retried = Retried::No);
/// The answer of a request made for `session`: the period's option index,
/// or none for a failure (any count but the six periods is one).
void apply_inactivity(ChatPreview& view, const client_core::session::Session* session, bool write,
                      std::optional<std::size_t> index, ViewContext& cx);
/// "inactive-save": closes the list on the saved period and writes the chosen one.
void save_inactivity(ChatPreview& view, ViewContext& cx);

/// The call privacy: a read (`update` none; on opening the page and from
/// "Повторить") or a write of the whole setting. Nothing while one runs,
/// offline, or when the service has no such setting.
void request_call_privacy(ChatPreview& view, std::optional<client_core::calls::CallPrivacyUpdate> update,
                          ViewContext& cx, Retried retried = Retried::No);
/// The answer of a request made for `session`: the service's setting (an
/// everybody setting closes the picker), or none for a failure (the last
/// confirmed setting kept, with the read's or write's failure text).
void apply_call_privacy(ChatPreview& view, const client_core::session::Session* session, bool write,
                        std::optional<client_core::calls::Privacy> reply, ViewContext& cx);
/// "Разрешать входящие личные звонки": flips everybody, the exceptions kept.
void toggle_allow_all_calls(ChatPreview& view, ViewContext& cx);
/// A row's "Убрать" (`adding` false) or "Разрешить": writes the exception
/// list without `account`, or with it last (nothing at the limit).
void change_call_exception(ChatPreview& view, protocol::Uuid account, bool adding, ViewContext& cx);
/// "choose-call-exceptions": closes the picker, or opens it with the focus
/// in its search and searches at once.
void toggle_call_contacts(ChatPreview& view, ViewContext& cx);
/// The picker closes: its candidates, its search and its text go.
void close_call_contacts(PrivacySettings& page, ViewContext& cx);
/// (Re)starts the search with the search text: an empty text at once, any
/// other after `k_contact_search_delay`; only the newest search applies. A
/// retry's answer shows the loading line for at least `k_retry_shown_for`.
void load_call_contacts(ChatPreview& view, ViewContext& cx, Retried retried = Retried::No);
/// The search's answer for `session`: the people, or none for a failure.
void apply_call_contacts(ChatPreview& view, const client_core::session::Session* session,
                         std::optional<std::vector<client_core::dm::PersonMatch>> people, ViewContext& cx);

/// "Показывать мою активность": flips the switch and hands it to the root view.
void toggle_show_activity(ChatPreview& view, ViewContext& cx);
/// "manage-activity-programs": opens (or restarts) the manager with an
/// empty search and its scan loop (a scan at once, then every 4 s).
void open_activity_programs(ChatPreview& view, ViewContext& cx);
/// Closes the manager; the focus goes back where it was when it opened.
void close_activity_programs(ChatPreview& view, ViewContext& cx);
/// One scan's programs: new keys added up to the limit, known ones replaced.
void apply_running_programs(ChatPreview& view, std::vector<Exclusion> programs, ViewContext& cx);
/// "add-activity-program": the file dialog for one ".exe" (nothing while a pick runs).
void pick_program_exe(ChatPreview& view, ViewContext& cx);
void apply_picked_program(ChatPreview& view, PickedProgram picked, ViewContext& cx);
/// A row's "share-activity-program": the opposite of the decision in force, stored as a choice.
void toggle_activity_program(ChatPreview& view, const Exclusion& program, ViewContext& cx);
/// A row's "remove-activity-program": the program's choices forgotten.
void remove_activity_program(ChatPreview& view, const Exclusion& program, ViewContext& cx);
/// The working copy goes to the root view (every change's common tail).
void publish_exclusions(ChatPreview& view, ViewContext& cx);
/// The root view's side: the sharing switch and the exclusions go into the
/// account's preferences, the own activity is detected again under them
/// (switched off: cleared) and the presence goes out again on a switch.
/// Nothing offline or without preferences.
void set_activity_sharing(ChatPreview& view, bool on, ViewContext& cx);
void set_activity_exclusions(ChatPreview& view, Exclusions exclusions, ViewContext& cx);

// --- The security prompt's operations ---

/// The method a confirmation of `action` starts with.
[[nodiscard]] ConfirmMethod default_confirm_method(const PrivacySettings& page);
/// "account-password-row": the choice between changing and removing with a
/// cloud password that is set, else the confirmation of a new password.
void open_password(ChatPreview& view, bool cloud_password, bool has_password, ViewContext& cx);
void open_change_password(ChatPreview& view, ViewContext& cx);
void open_remove_password(ChatPreview& view, ViewContext& cx);
/// A new password refused with 401: the confirmation again.
void restart_confirmation(ChatPreview& view, ViewContext& cx);
/// "account-totp-row": turning two-factor sign-in off (always with a code)
/// or on.
void open_two_factor(ChatPreview& view, bool totp_enabled, ViewContext& cx);
/// Makes `step` the prompt's step, opening the prompt when it is closed.
void configure_input(ChatPreview& view, SecurityStep step, ViewContext& cx);
/// The submit button and Enter: turns the input into a proof and submits
/// it, moves on to the new password, or does nothing.
void read_proof(ChatPreview& view, ViewContext& cx);
/// "security-resend": a new mailed code while the wait is over.
void resend_code(ChatPreview& view, ViewContext& cx);
/// Starts the task of `proof` (wiped and dropped when none may start).
void submit_proof(ChatPreview& view, SecurityProof proof, ViewContext& cx);
/// Closes the prompt; whether it was open. A task in flight finishes and
/// its account flags still apply.
bool close_security_prompt(ChatPreview& view, ViewContext& cx);
/// Applies a finished task's result (see the file comment); `password_after`
/// is what a password change leaves (true: set, false: removed).
void apply_security_outcome(ChatPreview& view, std::uint64_t generation, std::optional<bool> password_after,
                            std::expected<client_core::account::SecurityOutcome, client_core::ClientError> result,
                            ViewContext& cx);
/// The submit label and whether it may be pressed, for the prompt as it is.
struct SubmitState {
  std::string_view label;
  bool enabled = false;
};
[[nodiscard]] SubmitState security_submit_state(const PrivacySettings& page, std::string_view text,
                                                std::uint64_t seconds_left);
/// Whether `text` has six ASCII digits and nothing else.
[[nodiscard]] bool is_six_digit_code(std::string_view text);
/// The accepted lengths of a new password: 8 (cloud password) or 15 to 128 characters.
[[nodiscard]] std::size_t new_password_minimum(const PrivacySettings& page);

// --- The backup codes ---

/// "security-save-recovery": writes the codes into the downloads folder.
void save_backup_codes(ChatPreview& view, ViewContext& cx);
/// The file's text: the two heading lines, an empty line, a code a line.
[[nodiscard]] std::string backup_codes_text(std::span<const SecretText> codes);
/// Writes the file into `folder` (made when missing) under the first free
/// name of "Veska — резервные коды.txt" and its numbered variants, readable
/// by its owner only; the final path. Never replaces a file.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_backup_codes_file(
    const std::filesystem::path& folder, std::span<const SecretText> codes);
/// The same into the downloads folder of the storage settings.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_backup_codes_file(
    std::span<const SecretText> codes);
/// The step of one row of codes (two at most): the chip of the code at
/// `position` ("code", position), or none after the last.
[[nodiscard]] std::optional<quirn::AnyElement> next_backup_code_chip(std::span<const SecretText> row,
                                                                      std::size_t& position);

// --- The local example ---

/// The first rule the demo password fails, or none.
[[nodiscard]] std::optional<std::string_view> demo_password_rule(std::string_view password);
void toggle_demo_search_visibility(ChatPreview& view, ViewContext& cx);
void toggle_demo_password_reveal(ChatPreview& view, ViewContext& cx);
void save_demo_password(ChatPreview& view, ViewContext& cx);
/// "setup-2fa": a fresh key, its QR code and ten backup codes, made here.
void start_local_totp_example(ChatPreview& view, ViewContext& cx);
void copy_demo_key(ChatPreview& view, ViewContext& cx);
void copy_demo_codes(ChatPreview& view, ViewContext& cx);
void enable_demo_two_factor(ChatPreview& view, ViewContext& cx);
void disable_demo_two_factor(ChatPreview& view, ViewContext& cx);
void finish_demo_two_factor_disable(ChatPreview& view, bool verdict, ViewContext& cx);
/// A fresh demo set-up from `random` (the system's by default); the failure text otherwise.
[[nodiscard]] std::expected<DemoTwoFactorSetup, std::string_view> make_demo_two_factor_setup(
    const account_preview::model::RandomSource& random);
/// Ten codes of four alphabet characters, "-", four more; none when a draw fails.
[[nodiscard]] std::optional<std::vector<SecretText>> draw_backup_codes(const account_preview::model::RandomSource& random);

}  // namespace veska::desktop::chat_preview::settings
