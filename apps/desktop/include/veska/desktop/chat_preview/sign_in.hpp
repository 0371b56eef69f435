#pragma once

/// The records of the sign-in form: the step the server asked for, the
/// per-identifier memory of left mail-code steps and verified e-mails, the
/// request that opens the account form, and what the account form hands back.
/// The form's operations are members of `ChatPreview` (online.hpp).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview {

/// The open step of a sign-in (its challenge, method and resend moment).
using SignInStep = client_core::session::PendingCode;
using SignInMethod = client_core::session::SignInMethod;
/// An e-mail the server verified, waiting for the account form to continue it.
using VerifiedEntry = std::shared_ptr<const client_core::session::PendingRegistration>;

/// One remembered sign-in of an identifier.
struct CachedSignIn {
  /// When it was stored (monotonic).
  quirn::Instant stored_at{};
  /// A mail-code step the user left, or a verified e-mail.
  std::variant<SignInStep, VerifiedEntry> payload;
};

/// Keyed by the identifier folded to ASCII lower case.
using SignInCache = std::map<std::string, CachedSignIn, std::less<>>;

/// How long a verified e-mail is offered again without a request.
inline constexpr auto k_verified_entry_lifetime = std::chrono::seconds(600);

/// Drops what expired: a verified e-mail 600 s after it was stored (a store
/// time in the future has not passed), a step once its resend moment is not
/// after `now`.
void prune_sign_in_steps(SignInCache& cache, quirn::Instant now);

/// What the account form is opened for.
struct AccountFormRequest {
  struct Register {
    friend bool operator==(const Register&, const Register&) = default;
  };
  /// Password recovery, with the e-mail address typed on the sign-in screen (or empty).
  struct Recover {
    std::string email;
    friend bool operator==(const Recover&, const Recover&) = default;
  };
  /// Registration of the login the server did not know.
  struct RegisterWithUserName {
    std::string user_name;
    friend bool operator==(const RegisterWithUserName&, const RegisterWithUserName&) = default;
  };
  /// The profile of a verified e-mail (the identifier as typed).
  struct CompleteProfile {
    std::string email;
    VerifiedEntry ticket;
    friend bool operator==(const CompleteProfile&, const CompleteProfile&) = default;
  };
  std::variant<Register, Recover, RegisterWithUserName, CompleteProfile> request;
  friend bool operator==(const AccountFormRequest&, const AccountFormRequest&) = default;
};

/// What the account form hands back when it ends: a session it obtained, or
/// none with its message and the identifier it was opened for.
struct AccountFormOutcome {
  std::optional<client_core::session::Session> session;
  std::optional<std::string> message;
  std::optional<std::string> identifier;
};

/// The sign-in form's messages.
inline constexpr std::string_view k_empty_identifier_text = "Введите имя пользователя или почту.";
inline constexpr std::string_view k_six_digits_text = "Введите шесть цифр из письма.";
inline constexpr std::string_view k_fill_field_text = "Заполните поле.";
inline constexpr std::string_view k_code_resent_text = "Код отправлен повторно.";
/// The labels of the inputs.
inline constexpr std::string_view k_identifier_label = "Имя пользователя";
inline constexpr std::string_view k_cloud_identifier_label = "Имя пользователя или почта";
inline constexpr std::string_view k_password_label = "Пароль";
inline constexpr std::string_view k_mail_code_label = "Код из письма";
inline constexpr std::string_view k_totp_code_label = "Код аутентификатора или резервный код";

}  // namespace veska::desktop::chat_preview
