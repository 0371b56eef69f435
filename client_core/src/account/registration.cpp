#include "veska/client_core/account/registration.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

namespace {

constexpr std::size_t k_registration_answer_limit = 8192;
constexpr std::string_view k_cloud_only = "Публичная регистрация и восстановление доступны в облаке Veska";

struct RegistrationTicket {
  std::string ticket;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("RegistrationTicket", {json::required("ticket", &RegistrationTicket::ticket)});
    return desc;
  }
};

runtime::Async<std::expected<MailCheck, ClientError>> start_mail_check(ApiClient api, Connection connection,
                                                                       std::string email, std::string path,
                                                                       bool with_consents) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await cloud_post(api, connection, std::move(path)));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "email", email);
  if (with_consents) {
    // The account form starts registration only once both consents are given.
    json::serialize_field(writer, "terms_accepted", true);
    json::serialize_field(writer, "privacy_accepted", true);
  }
  writer.end_object();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto challenge,
                            co_await session::send_json_with_cooldown<session::Challenge>(std::move(request), k_registration_answer_limit));
  co_return MailCheck{std::move(connection), challenge.resend_after, std::move(challenge.value.challenge),
                      std::move(email)};
}

}  // namespace

runtime::Async<std::expected<PreparedRequest, ClientError>> cloud_post(ApiClient api, Connection connection,
                                                                       std::string path) {
  if (connection.info.hosting.mode != HostingMode::Cloud) co_return std::unexpected(ClientError::incompatible(k_cloud_only));
  co_return co_await session::build_request(std::move(api), std::move(connection), HttpMethod::Post, std::move(path));
}

runtime::Async<std::expected<MailCheck, ClientError>> start_registration(ApiClient api, Connection connection,
                                                                         std::string email) {
  co_return co_await start_mail_check(std::move(api), std::move(connection), std::move(email),
                                      "/api/v1/auth/registration", true);
}

runtime::Async<std::expected<MailCheck, ClientError>> start_recovery(ApiClient api, Connection connection,
                                                                     std::string email) {
  co_return co_await start_mail_check(std::move(api), std::move(connection), std::move(email),
                                      "/api/v1/auth/recovery", false);
}

runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> resend_account_mail(
    ApiClient api, std::shared_ptr<const MailCheck> check) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await cloud_post(api, check->connection, "/api/v1/auth/account-mail/resend"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "challenge", check->challenge);
  writer.end_object();
  request.json_body(std::move(body));
  co_return co_await session::send_no_content_with_cooldown(std::move(request));
}

runtime::Async<std::expected<session::PendingRegistration, ClientError>> verify_registration(
    ApiClient api, std::shared_ptr<const MailCheck> check, SecretText code) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await cloud_post(api, check->connection, "/api/v1/auth/registration/verify"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "challenge", check->challenge);
  json::serialize_field(writer, "code", code);
  writer.end_object();
  code.wipe();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto ticket,
                            co_await send_json<RegistrationTicket>(std::move(request), k_registration_answer_limit));
  co_return session::PendingRegistration{check->connection, std::move(ticket.ticket), false};
}

runtime::Async<std::expected<session::Session, ClientError>> complete_registration(
    ApiClient api, std::shared_ptr<const session::PendingRegistration> pending, std::string username, std::string first_name,
    std::string last_name, std::optional<SecretText> password) {
  session::RegistrationProfile profile;
  profile.ticket = pending->ticket;
  profile.username = std::move(username);
  profile.first_name = std::move(first_name);
  profile.last_name = std::move(last_name);
  if (password) {
    profile.password = Secret(std::string(password->view()));
    password->wipe();
  }
  profile.device = std::string(session::k_device_label);

  std::string path = pending->from_entry ? "/api/v1/auth/entry/complete" : "/api/v1/auth/registration/complete";
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await cloud_post(api, pending->connection, std::move(path)));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  if (pending->from_entry) {
    writer.begin_object();
    writer.key("profile");
    profile.serialize(writer);
    json::serialize_field(writer, "terms_accepted", true);
    json::serialize_field(writer, "privacy_accepted", true);
    writer.end_object();
  } else {
    profile.serialize(writer);
  }
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer,
                            co_await send_for_secret_body(std::move(request), k_registration_answer_limit));
  VESKA_CO_ASSIGN_OR_RETURN(auto issued, decode_secret_answer<session::IssuedSession>(answer));
  co_return session::attach_session(pending->connection, std::move(issued));
}

runtime::Async<std::expected<void, ClientError>> reset_password(ApiClient api, std::shared_ptr<const MailCheck> check,
                                                                SecretText code, SecretText new_password) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await cloud_post(api, check->connection, "/api/v1/auth/recovery/reset"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "challenge", check->challenge);
  json::serialize_field(writer, "code", code);
  json::serialize_field(writer, "new_password", new_password);
  writer.end_object();
  code.wipe();
  new_password.wipe();
  request.json_body(std::move(body));
  co_return co_await session::send_no_content(std::move(request));
}

}  // namespace veska::client_core::account
