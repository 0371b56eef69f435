#include "veska/client_core/session/devices.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core {

namespace {
constexpr std::size_t k_session_page_limit = 49152;
}

const json::RecordDesc& SessionPage::json_record() {
  static const json::RecordDesc desc("SessionPage", {
                                                        json::required("sessions", &SessionPage::sessions),
                                                        json::optional("next", &SessionPage::next),
                                                    });
  return desc;
}

runtime::Async<std::expected<SessionPage, ClientError>> list_sessions(ApiClient api, Session session,
                                                                      std::optional<Uuid> after) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await authorized_request(HttpMethod::Get, api, session, "/api/v1/sessions"));
  if (after) request.query("after", after->to_string());
  co_return co_await send_json<SessionPage>(std::move(request), k_session_page_limit);
}

runtime::Async<std::expected<void, ClientError>> revoke_session(ApiClient api, Session session, Uuid session_id) {
  std::string path = "/api/v1/sessions/" + session_id.to_string();
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await authorized_request(HttpMethod::Delete, api, session, std::move(path)));
  co_return co_await send_no_content(std::move(request));
}

}  // namespace veska::client_core
