#include "session/endpoint_call.hpp"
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

runtime::Async<std::expected<AccountPreferences, ClientError>> fetch_preferences(ApiClient api, session::Session session) {
  endpoint::Call call{.method = HttpMethod::Get, .path = std::string(k_preferences_path), .limit = k_preferences_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto fetched, co_await endpoint::fetch_json<AccountPreferences>(
                                              std::move(api), std::move(session), std::move(call)));
  if (fetched.updated_at_ms < 0 || !fetched.preferences.is_valid()) {
    co_return std::unexpected(ClientError::incompatible("Некорректный формат настроек аккаунта с сервера"));
  }
  co_return fetched;
}

runtime::Async<std::expected<void, ClientError>> save_preferences(ApiClient api, session::Session session,
                                                                  AccountPreferences preferences) {
  endpoint::Call call{.method = HttpMethod::Put, .path = std::string(k_preferences_path),
                      .json_body = json::serialize(preferences)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<bool> PreferencesSync::upload(ApiClient api, session::Session session, AccountPreferences preferences) {
  auto saved = co_await save_preferences(std::move(api), std::move(session), std::move(preferences));
  // Failures are dropped: the next change uploads again.
  co_return saved || !endpoint_missing(saved.error());
}

}  // namespace veska::client_core::account
