#include "veska/client_core/account/avatars.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

namespace {

constexpr std::size_t k_avatar_versions_limit = 65536;
constexpr std::string_view k_own_avatar_path = "/api/v1/account/profile/avatar";

struct AccountAvatarBatch {
  std::vector<AccountAvatarVersion> avatars;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("AccountAvatarBatch", {json::required("avatars", &AccountAvatarBatch::avatars)});
    return desc;
  }
};

}  // namespace

runtime::Async<std::expected<std::string, ClientError>> authorized_get(ApiClient api, Session session,
                                                                       std::string path) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await authorized_request(HttpMethod::Get, api, session, std::move(path)));
  // Only the bytes that arrive count against the limit, not an announced length.
  VESKA_CO_ASSIGN_OR_RETURN(auto response, co_await send_prepared(std::move(request)));
  co_return co_await read_limited_body(std::move(response), k_picture_limit, AnnouncedLength::Ignored);
}

runtime::Async<std::expected<std::string, ClientError>> fetch_avatar(ApiClient api, Session session,
                                                                     Uuid account_id) {
  std::string path = "/api/v1/accounts/" + account_id.to_string() + "/avatar";
  co_return co_await authorized_get(std::move(api), std::move(session), std::move(path));
}

runtime::Async<std::expected<std::string, ClientError>> fetch_own_avatar(ApiClient api, Session session) {
  co_return co_await authorized_get(std::move(api), std::move(session), std::string(k_own_avatar_path));
}

runtime::Async<std::expected<void, ClientError>> update_avatar(ApiClient api, Session session, std::string path,
                                                               std::optional<std::string> picture) {
  // Refused before anything is built, so the service is left untouched.
  if (picture && picture->size() > k_picture_limit) co_return std::unexpected(ClientError::response_too_large());
  const HttpMethod method = picture ? HttpMethod::Put : HttpMethod::Delete;
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await authorized_request(method, api, session, std::move(path)));
  if (picture) request.body(std::move(*picture), "image/jpeg");
  co_return co_await send_no_content(std::move(request));
}

runtime::Async<std::expected<void, ClientError>> set_own_avatar(ApiClient api, Session session,
                                                                std::optional<std::string> picture) {
  co_return co_await update_avatar(std::move(api), std::move(session), std::string(k_own_avatar_path),
                                   std::move(picture));
}

runtime::Async<std::expected<std::vector<AccountAvatarVersion>, ClientError>> fetch_avatar_versions(
    ApiClient api, Session session, std::vector<Uuid> account_ids) {
  if (account_ids.empty()) co_return std::vector<AccountAvatarVersion>();
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await authorized_request(HttpMethod::Post, api, session, "/api/v1/accounts/avatars"));
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "ids", account_ids);
  writer.end_object();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto batch,
                            co_await send_json<AccountAvatarBatch>(std::move(request), k_avatar_versions_limit));
  co_return std::move(batch.avatars);
}

}  // namespace veska::client_core::account
