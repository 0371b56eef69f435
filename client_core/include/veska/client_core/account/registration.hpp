#pragma once

/// Registration with a mailed code, its completion into a session (also of a
/// registration that a sign-in turned into), and recovery by a password
/// reset. The public cloud alone offers them.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::account {

/// A pending e-mail code of registration or recovery.
struct MailCheck {
  Connection connection;
  runtime::Clock::SteadyTime resend_after{};
  std::string challenge;
  std::string email;
  friend bool operator==(const MailCheck&, const MailCheck&) = default;
};

/// POST on a cloud installation: Incompatible anywhere else, nothing sent.
runtime::Async<std::expected<PreparedRequest, ClientError>> cloud_post(ApiClient api, Connection connection,
                                                                       std::string path);

runtime::Async<std::expected<MailCheck, ClientError>> start_registration(ApiClient api, Connection connection,
                                                                         std::string email);
runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> resend_account_mail(
    ApiClient api, std::shared_ptr<const MailCheck> check);
runtime::Async<std::expected<session::PendingRegistration, ClientError>> verify_registration(
    ApiClient api, std::shared_ptr<const MailCheck> check, SecretText code);
runtime::Async<std::expected<session::Session, ClientError>> complete_registration(
    ApiClient api, std::shared_ptr<const session::PendingRegistration> pending, std::string username, std::string first_name,
    std::string last_name, std::optional<SecretText> password);
runtime::Async<std::expected<MailCheck, ClientError>> start_recovery(ApiClient api, Connection connection,
                                                                     std::string email);
runtime::Async<std::expected<void, ClientError>> reset_password(ApiClient api, std::shared_ptr<const MailCheck> check,
                                                                SecretText code, SecretText new_password);

}  // namespace veska::client_core::account
