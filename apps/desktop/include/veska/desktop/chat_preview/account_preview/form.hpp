#pragma once

/// `AccountForm`: the view entity behind the account screens (sign-in to a
/// local example account, registration, recovery, profile completion). One
/// form carries every step of these flows; its step decides what the page
/// shows, what the submit does and what a cloud request carries.
///
/// A form runs either against the cloud's public account endpoints or
/// against the local example's in-memory `Directory`. Everything here runs on
/// the interface thread; password hashing and checking run as background
/// jobs whose interface-thread task sits in the `pending` slot.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veska/client_core/account/registration.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/desktop/chat_preview/account_preview/model.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::account_preview {

using model::Step;
using model::UserText;

/// The form's ten inputs, in the order the form makes them.
enum class FormInput : std::uint8_t {
  DemoLogin,
  RegisterEmail,
  RegisterFirst,
  RegisterLast,
  RegisterUser,
  AccountPassword,
  RecoverEmail,
  AccountSecondFactor,
  RecoverCode,
  AccountMailCode,
};
inline constexpr std::size_t k_form_input_count = 10;

/// What the next render of the page gives the keyboard focus.
struct FocusRequest {
  enum class Target : std::uint8_t { Input, Reader, TermsLink, PrivacyLink };
  Target target = Target::Input;
  FormInput input = FormInput::DemoLogin;
  friend bool operator==(const FocusRequest&, const FocusRequest&) = default;
};

/// The legal documents the consent links open.
enum class LegalDocument : std::uint8_t { PrivacyPolicy = 0, UserAgreement = 1, Cookies = 2, Contacts = 3 };

/// What a fresh local example root view is started from; the root view fills
/// it and alone reads it.
struct LocalStart {
  bool custom_titlebar = false;
  GraphicsAdapterState graphics_adapter_state;
};

/// Replaces the window's root view by a fresh local example root view for
/// one account of the directory (the root view provides it).
using LocalSessionOpener =
    std::function<void(quirn::App&, LocalStart, model::AccountSnapshot, quirn::Entity<model::Directory>)>;

/// The local example backend: the accounts and how a session opens.
struct LocalBackend {
  quirn::Entity<model::Directory> directory;
  /// Used at most once: a session opening takes it.
  std::optional<LocalStart> start;
  LocalSessionOpener open_session;
  /// The wall clock of the TOTP check.
  std::shared_ptr<runtime::Clock> wall_clock = runtime::real_clock();
};

struct CloudBackend;

/// The cloud backend; a form without one can only ask to be opened again.
struct CloudSlot {
  std::shared_ptr<CloudBackend> backend;
};

using FormBackend = std::variant<CloudSlot, LocalBackend>;

/// A single-line field of the account screens (masked: the typed text is hidden).
[[nodiscard]] ui::TextInput form_text_input(std::string id, std::string label, std::string placeholder,
                                            std::size_t limit, bool masked);

/// The text shown when a form lost its backend.
inline constexpr UserText k_reopen_form = "Откройте форму аккаунта заново";

struct AccountForm {
  using Cx = quirn::Context<AccountForm>;

  /// A new form at step 0 with its ten empty inputs (subscribed to here).
  [[nodiscard]] static AccountForm create(bool own_title_bar, FormBackend backend, Cx& cx);

  Step step = Step::SignIn;
  FormBackend backend;
  std::vector<quirn::Entity<ui::TextInput>> inputs;
  std::optional<UserText> error;
  /// The interface task of a running request or background job; empty: not busy.
  quirn::Task<void> pending;
  /// The once-a-second redraw of the local code's resend wait (the cloud's
  /// wait ticks through its backend's countdown).
  MailCountdown resend_countdown;
  std::optional<std::size_t> selected_account;
  /// The local example's mail code, wiped when it goes.
  std::optional<client_core::SecretText> issued_code;
  std::optional<runtime::Clock::SteadyTime> code_issued_at;
  bool terms_accepted = false;
  bool privacy_accepted = false;
  bool use_backup_code = false;
  bool demo_mail_open = false;
  std::optional<LegalDocument> open_document;
  std::optional<FocusRequest> focus_request;
  bool own_title_bar = false;
  quirn::ScrollHandle form_scroll;
  quirn::ScrollHandle reader_scroll;
  std::optional<quirn::FocusHandle> reader_focus;
  std::optional<quirn::FocusHandle> terms_link_focus;
  std::optional<quirn::FocusHandle> privacy_link_focus;
  /// One per block of the page, so the keyboard focus can rest on a block.
  std::vector<quirn::FocusHandle> section_focus;
  std::vector<quirn::Subscription> subscriptions;
  /// The random source of the local mail codes (tests replace it).
  std::function<bool(std::span<std::uint8_t>)> random;

  // ---- reading ---------------------------------------------------------------

  [[nodiscard]] const quirn::Entity<ui::TextInput>& input(FormInput which) const;
  [[nodiscard]] const std::string& text(FormInput which, const quirn::ContextBase& cx) const;
  [[nodiscard]] bool is_local() const { return std::holds_alternative<LocalBackend>(backend); }
  [[nodiscard]] LocalBackend* local() { return std::get_if<LocalBackend>(&backend); }
  [[nodiscard]] const LocalBackend* local() const { return std::get_if<LocalBackend>(&backend); }
  [[nodiscard]] CloudBackend* cloud() const;
  [[nodiscard]] bool busy() const { return pending.is_spawned(); }
  /// Whole seconds left of the resend wait (0 when none).
  [[nodiscard]] std::int64_t resend_seconds_left(runtime::Clock::SteadyTime now) const;
  /// The cloud's mail state for the resend wait of a typed address.
  [[nodiscard]] std::int64_t code_resend_seconds(std::string_view email, runtime::Clock::SteadyTime now) const;

  // ---- the page --------------------------------------------------------------

  /// The whole window content while the form is open (title bar included).
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);
  /// The blocks of the current step, in order.
  [[nodiscard]] std::vector<quirn::AnyElement> render_step_blocks(quirn::ElementContext& ecx, Cx& cx);

  // ---- steps -----------------------------------------------------------------

  void set_step(Step step, Cx& cx);
  /// The back action (back button, Escape).
  void go_back(Cx& cx);
  void start_resend_ticker(Cx& cx);

  // ---- the page's controls -----------------------------------------------------

  void toggle_consent(LegalDocument which, Cx& cx);
  void open_legal_document(LegalDocument which, Cx& cx);
  void toggle_demo_mail(Cx& cx);
  /// Switches the second factor between the app code and a backup code.
  void switch_proof(Cx& cx);
  void resend_mail_code(Cx& cx);

  // ---- submit ------------------------------------------------------------------

  /// The form's one "go on" action.
  void submit(Cx& cx);
  /// Draws a new local code and moves to `next` (steps 2 and 4).
  [[nodiscard]] std::optional<UserText> issue_local_code(Step next, Cx& cx);
  /// Adds the registered account and opens its session.
  [[nodiscard]] std::optional<UserText> finish_local_registration(model::LocalAccount record, Cx& cx);
  /// Replaces the window's root view by the account's local session.
  void open_local_session(std::size_t index, Cx& cx);

  void on_input_event(ui::TextInputEvent event, Cx& cx);
  void on_mail_code_event(ui::TextInputEvent event, Cx& cx);
  void on_local_password_hashed(std::expected<std::string, UserText> result, model::LocalAccount record, Cx& cx);
  void on_local_password_checked(bool matches, std::size_t index, Cx& cx);

  // ---- cloud answers (on the interface thread) -----------------------------------

  void on_registration_started(client_core::account::MailCheck answer, Cx& cx);
  void on_registration_verified(client_core::session::PendingRegistration answer, Cx& cx);
  void on_profile_completed(client_core::session::Session session, Cx& cx);
  void on_recovery_started(client_core::account::MailCheck answer, Cx& cx);
  void on_password_reset(Cx& cx);
  void on_mail_resent(runtime::Clock::SteadyTime resend_after, Cx& cx);
  /// The error branch shared by every cloud answer.
  void show_cloud_error(const client_core::ClientError& error, Cx& cx);
  void show_status_error(std::uint16_t status, Cx& cx);
  /// After a registration or recovery start: the challenge, its wait, the code step.
  void enter_code_step(client_core::account::MailCheck answer, Step next, Cx& cx);
  /// Hands the end of a cloud flow to the root view, which closes the form
  /// (after this update): an issued session, or a message for its sign-in screen.
  void finish_cloud_flow(std::optional<client_core::session::Session> session, std::optional<UserText> message, Cx& cx);
  /// Empties the pending slot from inside its own task: the task runs on to
  /// its end instead of being destroyed under itself.
  void release_pending();

 private:
  [[nodiscard]] std::optional<UserText> submit_local(Cx& cx);
  [[nodiscard]] std::optional<UserText> submit_cloud(Cx& cx);
  void resend_cloud_mail(Cx& cx);
  void clear_input(FormInput which, Cx& cx);
  void release_issued_code();
};

/// The element id of each input.
[[nodiscard]] std::string_view form_input_id(FormInput which) noexcept;

}  // namespace veska::desktop::chat_preview::account_preview
