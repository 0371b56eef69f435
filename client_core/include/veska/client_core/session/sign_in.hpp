#pragma once

/// Signing in: the guided entry or the plain e-mail challenge opens a code
/// check (`PendingCode`), the typed values are verified factor by factor, a
/// mailed code can be sent again after its cool-down, and a private
/// installation signs in by local password.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/session_records.hpp"
#include "veska/client_core/session/sign_in_steps.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::session {

/// The device name every sign-in, verification and registration request
/// sends, which the account's list of sessions shows.
#if defined(_WIN32)
inline constexpr std::string_view k_device_label = "Veska для Windows";
#else
inline constexpr std::string_view k_device_label = "Veska для Linux";
#endif

/// The answer of every request that opens a mailed code check.
struct Challenge {
  std::string challenge;
  static const json::RecordDesc& json_record();
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

/// The open step of one sign-in, kept by the interface between submissions.
struct PendingCode {
  Connection connection;
  runtime::Clock::SteadyTime resend_after{};
  std::string challenge;
  /// The guided entry with an e-mail address opened it: verification and
  /// resend use the entry's own paths.
  bool entry_by_mail = false;
  SignInMethod factor = SignInMethod::EmailCode;
  friend bool operator==(const PendingCode&, const PendingCode&) = default;
};

/// A verified registration ticket waiting for its profile.
struct PendingRegistration {
  Connection connection;
  std::string ticket;
  /// The ticket came from the sign-in entry verification, so completion goes
  /// through the entry's path.
  bool from_entry = false;
  friend bool operator==(const PendingRegistration&, const PendingRegistration&) = default;
};

runtime::Async<std::expected<WithResendAfter<EntryStart>, ClientError>> start_entry(ApiClient api,
                                                                                     Connection connection,
                                                                                     std::string identifier,
                                                                                     std::string device);
/// Cloud installations only (Incompatible otherwise, nothing sent).
runtime::Async<std::expected<WithResendAfter<Challenge>, ClientError>> start_email_challenge(ApiClient api,
                                                                                             Connection connection,
                                                                                             std::string identifier,
                                                                                             std::string device);

/// The entry answered that registration must follow.
struct RegistrationFollows {
  friend bool operator==(RegistrationFollows, RegistrationFollows) = default;
};
using SignInStart = std::variant<PendingCode, RegistrationFollows>;

enum class EntryForm : std::uint8_t { Plain, Guided };

/// The task started when the user submits an identifier.
runtime::Async<std::expected<SignInStart, ClientError>> sign_in_start_task(ApiClient api, Connection connection,
                                                                           std::string identifier, EntryForm form);

/// Private installations only (Incompatible otherwise, nothing sent).
runtime::Async<std::expected<Session, ClientError>> sign_in_with_password(ApiClient api, Connection connection,
                                                                          std::string identifier,
                                                                          SecretText password, std::string device);
runtime::Async<std::expected<Session, ClientError>> password_sign_in_task(ApiClient api, Connection connection,
                                                                          std::string identifier,
                                                                          SecretText password);

/// Asks for the mailed code again; the new resend moment.
runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> resend_code(ApiClient api, PendingCode step);
struct ResendResult {
  PendingCode step;  ///< handed back unchanged
  std::expected<runtime::Clock::SteadyTime, ClientError> result;
};
runtime::Async<ResendResult> resend_code_task(ApiClient api, PendingCode step);

/// What a successful verification yields.
struct VerifyOutcome {
  struct Authenticated {
    Session session;
  };
  /// The pending code now names the next check.
  struct NextFactor {
    friend bool operator==(NextFactor, NextFactor) = default;
  };
  struct Registration {
    PendingRegistration pending;
  };
  std::variant<Authenticated, NextFactor, Registration> outcome;
};

struct VerifyResult {
  PendingCode pending;  ///< as the operation left it
  std::expected<VerifyOutcome, ClientError> result;
};
/// The task started when the user submits a value for `factor`. Every value
/// but a password is trimmed of Unicode white space first.
runtime::Async<VerifyResult> verify_sign_in(ApiClient api, PendingCode pending, SecretText value,
                                            SignInMethod factor);

/// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace veska::client_core::session
