#pragma once

/// Protected account changes: confirming identity again (an authenticator or
/// a mailed code gives a security grant), and the password and two-factor
/// actions that the confirmation or a current credential authorises.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/client_core/session/sign_in_steps.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::account {

/// What a confirmation is for.
enum class SecurityTarget : std::uint8_t { Confirm = 0, RemovePassword = 1, SetupTotp = 2, DisableTotp = 3 };

/// How a protected action is authorised.
struct SecurityAuth {
  /// The current password, or a current two-factor or backup code; may be absent.
  struct Credential {
    std::optional<SecretText> current;
  };
  /// The ticket of a security grant.
  struct Grant {
    SecretText ticket;
  };
  std::variant<Credential, Grant> kind;

  [[nodiscard]] SecurityAuth clone() const;
};

/// What the user typed to prove identity.
struct SecurityProof {
  struct Authenticator {
    SecretText code;
  };
  struct EmailCode {
    std::string challenge;
    SecretText code;
  };
  std::variant<Authenticator, EmailCode> kind;
};

/// What a security job hands back on success.
struct SecurityOutcome {
  struct CodeSent {
    std::string challenge;
    runtime::Clock::SteadyTime resend_after{};
    SecurityTarget target = SecurityTarget::Confirm;
  };
  struct Confirmed {
    SecurityAuth auth;
  };
  struct PasswordChanged {};
  struct TotpSetupReady {
    SecretText secret;
    std::vector<std::uint8_t> qr_png;  ///< the enrolment link as a PNG picture
  };
  struct TotpEnabled {
    std::vector<SecretText> backup_codes;
  };
  struct TotpDisabled {};
  std::variant<CodeSent, Confirmed, PasswordChanged, TotpSetupReady, TotpEnabled, TotpDisabled> kind;
};

/// The action named in the confirmation requests: "totp_setup" for SetupTotp,
/// "password" for every other target.
[[nodiscard]] session::SecurityAction security_action_for(SecurityTarget target) noexcept;

runtime::Async<std::expected<session::WithResendAfter<session::Challenge>, ClientError>> request_security_code(ApiClient api,
                                                                                             session::Session session,
                                                                                             session::SecurityAction action);
/// The grant's ticket.
runtime::Async<std::expected<SecretText, ClientError>> verify_security(ApiClient api, session::Session session,
                                                                       session::SecurityAction action, SecurityProof proof);

/// The enrolment link: "otpauth://totp/Veska:" account id "?secret=" the
/// secret exactly as the service sent it, "&issuer=Veska".
[[nodiscard]] SecretText totp_enrolment_uri(const Uuid& account_id, std::string_view secret);

runtime::Async<std::expected<void, ClientError>> change_password(ApiClient api, session::Session session,
                                                                 std::optional<SecretText> current,
                                                                 std::optional<SecretText> new_password);
runtime::Async<std::expected<void, ClientError>> change_password_with_grant(ApiClient api, session::Session session,
                                                                            SecretText grant,
                                                                            std::optional<SecretText> new_password);
/// The two-factor secret.
runtime::Async<std::expected<SecretText, ClientError>> setup_totp(ApiClient api, session::Session session,
                                                                  std::optional<SecretText> current);
runtime::Async<std::expected<SecretText, ClientError>> setup_totp_with_grant(ApiClient api, session::Session session,
                                                                             SecretText grant);
runtime::Async<std::expected<void, ClientError>> disable_totp(ApiClient api, session::Session session, SecretText code);
/// The backup codes.
runtime::Async<std::expected<std::vector<SecretText>, ClientError>> enable_totp(ApiClient api, session::Session session,
                                                                                SecretText code);

runtime::Async<std::expected<SecurityOutcome, ClientError>> password_change_task(
    SecurityAuth auth, std::optional<SecretText> new_password, ApiClient api, session::Session session);
runtime::Async<std::expected<SecurityOutcome, ClientError>> protected_action_task(SecurityTarget target,
                                                                                  SecurityAuth auth, ApiClient api,
                                                                                  session::Session session);

/// One security job of the privacy and security settings.
struct SecurityJob {
  struct SendCode {
    SecurityTarget target = SecurityTarget::Confirm;
  };
  struct Verify {
    SecurityTarget target = SecurityTarget::Confirm;
    SecurityProof proof;
  };
  struct Perform {
    SecurityTarget target = SecurityTarget::Confirm;
    SecurityAuth auth;
  };
  struct ChangePassword {
    SecurityAuth auth;
    std::optional<SecretText> new_password;
  };
  struct EnableTotp {
    SecretText code;
  };

  ApiClient api;
  session::Session session;
  std::variant<SendCode, Verify, Perform, ChangePassword, EnableTotp> kind;
};

runtime::Async<std::expected<SecurityOutcome, ClientError>> security_confirmation_task(SecurityJob job);

}  // namespace veska::client_core::account
