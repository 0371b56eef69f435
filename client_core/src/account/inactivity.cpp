#include "session/endpoint_call.hpp"
#include "veska/client_core/account/inactivity.hpp"

#include <algorithm>
#include <utility>

#include "veska/base/try.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::account {

namespace {

constexpr std::size_t k_inactivity_limit = 1024;

struct InactivityPolicy {
  std::uint16_t days = 0;
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("InactivityPolicy", {json::required("days", &InactivityPolicy::days)});
    return desc;
  }
};

}  // namespace

runtime::Async<std::expected<std::uint16_t, ClientError>> update_inactivity(ApiClient api, session::Session session,
                                                                            std::optional<std::uint16_t> days) {
  const HttpMethod method = days ? HttpMethod::Put : HttpMethod::Get;
  endpoint::Call call{.method = method, .path = "/api/v1/account/inactivity", .limit = k_inactivity_limit};
  if (days) call.json_body = json::serialize(InactivityPolicy{*days});
  VESKA_CO_ASSIGN_OR_RETURN(auto policy, co_await endpoint::fetch_json<InactivityPolicy>(std::move(api), std::move(session),
                                                                                        std::move(call)));
  // The service's answer counts, not what was sent; it must be one of the offered periods.
  if (std::find(k_inactivity_days.begin(), k_inactivity_days.end(), policy.days) == k_inactivity_days.end()) {
    co_return std::unexpected(ClientError::incompatible("Некорректный срок автоудаления"));
  }
  co_return policy.days;
}

runtime::Async<std::expected<std::uint16_t, ClientError>> inactivity_task(ApiClient api, session::Session session,
                                                                          std::optional<std::size_t> choice) {
  std::optional<std::uint16_t> days;
  if (choice) {
    VESKA_VERIFY(*choice < k_inactivity_days.size());
    days = k_inactivity_days[*choice];
  }
  co_return co_await update_inactivity(std::move(api), std::move(session), days);
}

}  // namespace veska::client_core::account
