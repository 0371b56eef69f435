#include "veska/client_core/account/preferences_sync.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

namespace {

constexpr std::size_t k_preferences_limit = 69632;
constexpr std::string_view k_preferences_path = "/api/v1/account/preferences";

/// A server without the endpoint: nothing more is uploaded to it.
bool endpoint_missing(const ClientError& error) {
  if (error.kind() != ClientError::Kind::Status) return false;
  const auto code = error.status_code();
  return code == 404 || code == 405 || code == 501;
}

}  // namespace

runtime::Async<std::expected<AccountPreferences, ClientError>> fetch_preferences(ApiClient api, Session session) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await authorized_request(HttpMethod::Get, api, session,
                                                                      std::string(k_preferences_path)));
  VESKA_CO_ASSIGN_OR_RETURN(auto fetched,
                            co_await send_json<AccountPreferences>(std::move(request), k_preferences_limit));
  if (fetched.updated_at_ms < 0 || !fetched.preferences.is_valid()) {
    co_return std::unexpected(ClientError::incompatible("Некорректный формат настроек аккаунта с сервера"));
  }
  co_return fetched;
}

runtime::Async<std::expected<void, ClientError>> save_preferences(ApiClient api, Session session,
                                                                  AccountPreferences preferences) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await authorized_request(HttpMethod::Put, api, session,
                                                                      std::string(k_preferences_path)));
  request.json_body(json::serialize(preferences));
  co_return co_await send_no_content(std::move(request));
}

runtime::Async<bool> PreferencesSync::upload(ApiClient api, Session session, AccountPreferences preferences) {
  auto saved = co_await save_preferences(std::move(api), std::move(session), std::move(preferences));
  // Failures are dropped: the next change uploads again.
  co_return saved || !endpoint_missing(saved.error());
}

}  // namespace veska::client_core::account
