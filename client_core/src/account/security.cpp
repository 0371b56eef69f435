#include "session/endpoint_call.hpp"
#include "veska/client_core/account/security.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/imaging/qr_image.hpp"

namespace veska::client_core::account {

namespace {

constexpr std::size_t k_security_answer_limit = 8192;
constexpr std::string_view k_needs_totp_code = "Требуется код 2FA";
constexpr std::string_view k_password_path = "/api/v1/account/password";
constexpr std::string_view k_totp_setup_path = "/api/v1/account/totp/setup";

struct SecurityGrant {
  SecretText ticket;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("SecurityGrant", {json::required("ticket", &SecurityGrant::ticket)});
    return desc;
  }
};

struct TotpSetup {
  SecretText secret;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("TotpSetup", {json::required("secret", &TotpSetup::secret)});
    return desc;
  }
};

struct BackupCodes {
  std::vector<SecretText> codes;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("BackupCodes", {json::required("codes", &BackupCodes::codes)});
    return desc;
  }
};

/// Sends for a JSON answer that carries secrets; the body is wiped after decoding.
template <class T>
runtime::Async<std::expected<T, ClientError>> send_for_secret(PreparedRequest request) {
  VESKA_CO_ASSIGN_OR_RETURN(auto body, co_await send_for_secret_body(std::move(request), k_security_answer_limit));
  co_return decode_secret_answer<T>(body);
}

template <class Field>
std::string object_body(std::string_view key, const Field& value) {
  std::string out = secret_body_buffer();
  json::Writer writer(out);
  writer.begin_object();
  json::serialize_field(writer, key, value);
  writer.end_object();
  return out;
}

std::string password_body(const std::optional<SecretText>& current, const std::optional<SecretText>& new_password) {
  std::string out = secret_body_buffer();
  json::Writer writer(out);
  writer.begin_object();
  json::serialize_field(writer, "current", current);
  json::serialize_field(writer, "new_password", new_password);
  writer.end_object();
  return out;
}

void wipe(std::optional<SecretText>& text) {
  if (text) text->wipe();
}

void wipe(SecurityAuth& auth) {
  if (auto* credential = std::get_if<SecurityAuth::Credential>(&auth.kind)) {
    wipe(credential->current);
  } else {
    std::get<SecurityAuth::Grant>(auth.kind).ticket.wipe();
  }
}

}  // namespace

SecurityAuth SecurityAuth::clone() const {
  if (const auto* credential = std::get_if<Credential>(&kind)) {
    Credential copy;
    if (credential->current) copy.current = credential->current->clone();
    return SecurityAuth{std::move(copy)};
  }
  return SecurityAuth{Grant{std::get<Grant>(kind).ticket.clone()}};
}

session::SecurityAction security_action_for(SecurityTarget target) noexcept {
  return target == SecurityTarget::SetupTotp ? session::SecurityAction::TotpSetup : session::SecurityAction::Password;
}

runtime::Async<std::expected<session::WithResendAfter<session::Challenge>, ClientError>> request_security_code(ApiClient api,
                                                                                             session::Session session,
                                                                                             session::SecurityAction action) {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  session::write_security_action_field(writer, action);
  writer.end_object();
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/security/email", .json_body = std::move(body),
                      .limit = k_security_answer_limit};
  co_return co_await endpoint::fetch_json_with_cooldown<session::Challenge>(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<SecretText, ClientError>> verify_security(ApiClient api, session::Session session,
                                                                       session::SecurityAction action, SecurityProof proof) {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  session::write_security_action_field(writer, action);
  writer.key("proof");
  writer.begin_object();
  if (auto* authenticator = std::get_if<SecurityProof::Authenticator>(&proof.kind)) {
    json::serialize_field(writer, "method", std::string("authenticator"));
    json::serialize_field(writer, "code", authenticator->code);
    authenticator->code.wipe();
  } else {
    auto& mailed = std::get<SecurityProof::EmailCode>(proof.kind);
    json::serialize_field(writer, "method", std::string("email_code"));
    json::serialize_field(writer, "challenge", mailed.challenge);
    json::serialize_field(writer, "code", mailed.code);
    mailed.code.wipe();
  }
  writer.end_object();
  writer.end_object();
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/security/verify", .json_body = std::move(body)};
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(auto grant, co_await send_for_secret<SecurityGrant>(std::move(request)));
  co_return std::move(grant.ticket);
}

SecretText totp_enrolment_uri(const Uuid& account_id, std::string_view secret) {
  // The secret goes in exactly as the service sent it, without percent-encoding.
  std::string uri;
  uri.reserve(64 + secret.size());
  uri.append("otpauth://totp/Veska:");
  uri.append(account_id.to_string());
  uri.append("?secret=");
  uri.append(secret);
  uri.append("&issuer=Veska");
  return SecretText(std::move(uri));
}

runtime::Async<std::expected<void, ClientError>> change_password(ApiClient api, session::Session session,
                                                                 std::optional<SecretText> current,
                                                                 std::optional<SecretText> new_password) {
  endpoint::Call call{.method = HttpMethod::Put, .path = std::string(k_password_path),
                      .json_body = password_body(current, new_password)};
  wipe(current);
  wipe(new_password);
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<void, ClientError>> change_password_with_grant(ApiClient api, session::Session session,
                                                                            SecretText grant,
                                                                            std::optional<SecretText> new_password) {
  endpoint::Call call{.method = HttpMethod::Put, .path = std::string(k_password_path),
                      .json_body = password_body(std::nullopt, new_password), .security_grant = std::move(grant)};
  wipe(new_password);
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<SecretText, ClientError>> setup_totp(ApiClient api, session::Session session,
                                                                  std::optional<SecretText> current) {
  endpoint::Call call{.method = HttpMethod::Post, .path = std::string(k_totp_setup_path),
                      .json_body = object_body("current", current)};
  wipe(current);
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(auto setup, co_await send_for_secret<TotpSetup>(std::move(request)));
  co_return std::move(setup.secret);
}

runtime::Async<std::expected<SecretText, ClientError>> setup_totp_with_grant(ApiClient api, session::Session session,
                                                                             SecretText grant) {
  endpoint::Call call{.method = HttpMethod::Post, .path = std::string(k_totp_setup_path),
                      .json_body = object_body("current", std::optional<SecretText>()),
                      .security_grant = std::move(grant)};
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(auto setup, co_await send_for_secret<TotpSetup>(std::move(request)));
  co_return std::move(setup.secret);
}

runtime::Async<std::expected<void, ClientError>> disable_totp(ApiClient api, session::Session session, SecretText code) {
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/totp/disable",
                      .json_body = object_body("current", code)};
  code.wipe();
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<std::vector<SecretText>, ClientError>> enable_totp(ApiClient api, session::Session session,
                                                                                SecretText code) {
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/totp/enable",
                      .json_body = object_body("code", code)};
  code.wipe();
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(auto codes, co_await send_for_secret<BackupCodes>(std::move(request)));
  co_return std::move(codes.codes);
}

runtime::Async<std::expected<SecurityOutcome, ClientError>> password_change_task(
    SecurityAuth auth, std::optional<SecretText> new_password, ApiClient api, session::Session session) {
  std::expected<void, ClientError> changed;
  if (auto* credential = std::get_if<SecurityAuth::Credential>(&auth.kind)) {
    changed = co_await change_password(api, session, std::move(credential->current), std::move(new_password));
  } else {
    changed = co_await change_password_with_grant(api, session, std::move(std::get<SecurityAuth::Grant>(auth.kind).ticket),
                                                  std::move(new_password));
  }
  wipe(auth);
  if (!changed) co_return std::unexpected(std::move(changed).error());
  co_return SecurityOutcome{SecurityOutcome::PasswordChanged{}};
}

runtime::Async<std::expected<SecurityOutcome, ClientError>> protected_action_task(SecurityTarget target,
                                                                                  SecurityAuth auth, ApiClient api,
                                                                                  session::Session session) {
  switch (target) {
    case SecurityTarget::Confirm:
      co_return SecurityOutcome{SecurityOutcome::Confirmed{std::move(auth)}};
    case SecurityTarget::RemovePassword:
      co_return co_await password_change_task(std::move(auth), std::nullopt, std::move(api), std::move(session));
    case SecurityTarget::SetupTotp: {
      std::expected<SecretText, ClientError> secret = std::unexpected(ClientError::response_too_large());
      if (auto* credential = std::get_if<SecurityAuth::Credential>(&auth.kind)) {
        secret = co_await setup_totp(api, session, std::move(credential->current));
      } else {
        secret = co_await setup_totp_with_grant(api, session, std::move(std::get<SecurityAuth::Grant>(auth.kind).ticket));
      }
      wipe(auth);
      if (!secret) co_return std::unexpected(std::move(secret).error());
      SecretText uri = totp_enrolment_uri(session.account_id(), secret->view());
      auto image = imaging::qr_png_image(uri.view());
      uri.wipe();
      if (!image) {
        secret->wipe();
        co_return std::unexpected(ClientError::incompatible(imaging::k_qr_image_error));
      }
      co_return SecurityOutcome{SecurityOutcome::TotpSetupReady{std::move(*secret), std::move(*image)}};
    }
    case SecurityTarget::DisableTotp: {
      auto* credential = std::get_if<SecurityAuth::Credential>(&auth.kind);
      if (credential == nullptr || !credential->current) {
        wipe(auth);
        co_return std::unexpected(ClientError::incompatible(k_needs_totp_code));
      }
      auto disabled = co_await disable_totp(api, session, std::move(*credential->current));
      wipe(auth);
      if (!disabled) co_return std::unexpected(std::move(disabled).error());
      co_return SecurityOutcome{SecurityOutcome::TotpDisabled{}};
    }
  }
  co_return std::unexpected(ClientError::incompatible(k_needs_totp_code));
}

runtime::Async<std::expected<SecurityOutcome, ClientError>> security_confirmation_task(SecurityJob job) {
  if (auto* send = std::get_if<SecurityJob::SendCode>(&job.kind)) {
    const SecurityTarget target = send->target;
    VESKA_CO_ASSIGN_OR_RETURN(auto sent,
                              co_await request_security_code(job.api, job.session, security_action_for(target)));
    co_return SecurityOutcome{
        SecurityOutcome::CodeSent{std::move(sent.value.challenge), sent.resend_after, target}};
  }
  if (auto* verify = std::get_if<SecurityJob::Verify>(&job.kind)) {
    const SecurityTarget target = verify->target;
    VESKA_CO_ASSIGN_OR_RETURN(auto ticket, co_await verify_security(job.api, job.session, security_action_for(target),
                                                                   std::move(verify->proof)));
    // g++12: a braced temporary inside a co_await expression is destroyed twice; built before the await.
    SecurityAuth granted{SecurityAuth::Grant{std::move(ticket)}};
    co_return co_await protected_action_task(target, std::move(granted), job.api, job.session);
  }
  if (auto* perform = std::get_if<SecurityJob::Perform>(&job.kind)) {
    co_return co_await protected_action_task(perform->target, std::move(perform->auth), job.api, job.session);
  }
  if (auto* change = std::get_if<SecurityJob::ChangePassword>(&job.kind)) {
    co_return co_await password_change_task(std::move(change->auth), std::move(change->new_password), job.api,
                                            job.session);
  }
  auto& enable = std::get<SecurityJob::EnableTotp>(job.kind);
  VESKA_CO_ASSIGN_OR_RETURN(auto codes, co_await enable_totp(job.api, job.session, std::move(enable.code)));
  co_return SecurityOutcome{SecurityOutcome::TotpEnabled{std::move(codes)}};
}

}  // namespace veska::client_core::account
