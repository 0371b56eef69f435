#include "session/endpoint_call.hpp"
#include "veska/client_core/account/profile.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/account/avatars.hpp"
#include "veska/client_core/communities/fetch_avatar.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

const protocol::json::RecordDesc& FeaturedServer::json_record() {
  static const protocol::json::RecordDesc desc("FeaturedServer", {
      protocol::json::required("id", &FeaturedServer::id),
      protocol::json::required("name", &FeaturedServer::name),
      protocol::json::required("description", &FeaturedServer::description),
      // Absent or null in an object; always present (maybe null) in an array.
      protocol::json::optional("avatar_id", &FeaturedServer::avatar_id),
  });
  return desc;
}

std::expected<std::vector<FeaturedServer>, protocol::json::ReadError> FeaturedServer::deserialize(std::string_view text) {
  return protocol::json::deserialize<std::vector<FeaturedServer>>(text);
}


namespace {

constexpr std::size_t k_profile_limit = 65536;
constexpr std::size_t k_confirm_email_limit = 16384;
constexpr std::size_t k_featured_servers_max = 3;
constexpr std::string_view k_profile_path = "/api/v1/account/profile";

/// A profile answer must describe the signed-in account itself.
[[nodiscard]] std::expected<AccountProfile, ClientError> own_account_only(AccountProfile profile, const session::Session& session) {
  if (profile.account_id != session.account_id()) return std::unexpected(ClientError::different_installation());
  return profile;
}

void write_optional_text(json::Writer& writer, std::string_view key, const std::optional<std::string>& value) {
  json::serialize_field(writer, key, value);
}

}  // namespace

const json::RecordDesc& AccountProfile::json_record() {
  static const json::RecordDesc desc("AccountProfile", {
      json::required("account_id", &AccountProfile::account_id),
      json::required("username", &AccountProfile::username),
      json::optional("email", &AccountProfile::email),
      json::required("first_name", &AccountProfile::first_name),
      json::required("last_name", &AccountProfile::last_name),
      json::required("bio", &AccountProfile::bio),
      json::optional("birthday", &AccountProfile::birthday),
      json::defaulted("has_avatar", &AccountProfile::has_avatar),
      json::required("has_password", &AccountProfile::has_password),
      json::required("totp_enabled", &AccountProfile::totp_enabled),
      json::defaulted("featured_servers", &AccountProfile::featured_servers),
  });
  return desc;
}

const json::RecordDesc& PeerProfile::json_record() {
  static const json::RecordDesc desc("PeerProfile", {
      json::optional("bio", &PeerProfile::bio),
      json::optional("birthday", &PeerProfile::birthday),
      json::required("common_servers", &PeerProfile::common_servers),
  });
  return desc;
}

runtime::Async<std::expected<AccountProfile, ClientError>> fetch_profile(ApiClient api, session::Session session) {
  endpoint::Call call{.method = HttpMethod::Get, .path = std::string(k_profile_path), .limit = k_profile_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto profile, co_await endpoint::fetch_json<AccountProfile>(api, session, std::move(call)));
  co_return own_account_only(std::move(profile), session);
}

runtime::Async<std::expected<AccountProfile, ClientError>> update_profile(ApiClient api, session::Session session,
                                                                          ProfileUpdate update) {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  write_optional_text(writer, "username", update.username);
  write_optional_text(writer, "first_name", update.first_name);
  write_optional_text(writer, "last_name", update.last_name);
  write_optional_text(writer, "bio", update.bio);
  if (update.birthday) json::serialize_field(writer, "birthday", *update.birthday);
  if (update.featured_servers) json::serialize_field(writer, "featured_servers", *update.featured_servers);
  writer.end_object();
  endpoint::Call call{.method = HttpMethod::Patch, .path = std::string(k_profile_path), .json_body = std::move(body),
                      .limit = k_profile_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto profile, co_await endpoint::fetch_json<AccountProfile>(api, session, std::move(call)));
  co_return own_account_only(std::move(profile), session);
}

runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> change_email(ApiClient api, session::Session session,
                                                                                    EmailChange change) {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "new_email", change.new_email);
  json::serialize_field(writer, "current", change.current);
  writer.end_object();
  if (change.current) change.current->wipe();
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/email/change", .json_body = std::move(body)};
  co_return co_await endpoint::send_write_with_cooldown(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<AccountProfile, ClientError>> confirm_email(ApiClient api, session::Session session,
                                                                         SecretText code) {
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "code", code);
  writer.end_object();
  code.wipe();
  endpoint::Call call{.method = HttpMethod::Post, .path = "/api/v1/account/email/confirm", .json_body = std::move(body),
                      .limit = k_confirm_email_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto profile, co_await endpoint::fetch_json<AccountProfile>(api, session, std::move(call)));
  // Checked like fetch and update: another account's profile must never be
  // taken for the own one.
  co_return own_account_only(std::move(profile), session);
}

runtime::Async<std::expected<OwnProfile, ClientError>> own_profile_load_task(ApiClient api, session::Session session) {
  VESKA_CO_ASSIGN_OR_RETURN(auto profile, co_await fetch_profile(api, session));
  if (!profile.has_avatar) co_return OwnProfile{std::move(profile), std::nullopt};
  auto picture = co_await fetch_own_avatar(api, session);
  if (!picture) {
    if (picture.error().kind() == ClientError::Kind::Status && picture.error().status_code() == 404) {
      co_return OwnProfile{std::move(profile), std::nullopt};
    }
    co_return std::unexpected(std::move(picture).error());
  }
  co_return OwnProfile{std::move(profile), std::move(*picture)};
}

runtime::Async<std::expected<PeerProfile, ClientError>> fetch_peer_profile(ApiClient api, session::Session session,
                                                                           Uuid account_id) {
  std::string path = "/api/v1/accounts/" + account_id.to_string() + "/profile";
  endpoint::Call call{.method = HttpMethod::Get, .path = std::move(path), .limit = k_profile_limit};
  co_return co_await endpoint::fetch_json<PeerProfile>(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<std::vector<FeaturedServer>, ClientError>> fetch_profile_servers(ApiClient api,
                                                                                              session::Session session,
                                                                                              Uuid account_id) {
  std::string path = "/api/v1/accounts/" + account_id.to_string() + "/profile-servers";
  endpoint::Call call{.method = HttpMethod::Get, .path = std::move(path), .limit = k_profile_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto servers, co_await endpoint::fetch_json<std::vector<FeaturedServer>>(
                                              std::move(api), std::move(session), std::move(call)));
  if (servers.size() > k_featured_servers_max) {
    co_return std::unexpected(ClientError::incompatible("Некорректный список серверов профиля"));
  }
  co_return servers;
}

runtime::Async<std::expected<std::vector<FeaturedWithPicture>, ClientError>> profile_servers_task(ApiClient api,
                                                                                                 session::Session session,
                                                                                                 Uuid account_id) {
  VESKA_CO_ASSIGN_OR_RETURN(auto servers, co_await fetch_profile_servers(api, session, account_id));
  std::vector<FeaturedWithPicture> out;
  out.reserve(servers.size());
  for (auto& server : servers) {
    std::optional<std::string> picture;
    if (server.avatar_id) {
      // The picture is addressed by the community; avatar_id only says one exists.
      auto bytes = co_await communities::fetch_avatar(api, session, server.id);
      if (bytes) picture = std::move(*bytes);
    }
    out.emplace_back(std::move(server), std::move(picture));
  }
  co_return out;
}

}  // namespace veska::client_core::account
