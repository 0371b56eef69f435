/*
 * Lists sessions a page at a time and ends a single session by its id. Each operation fills an
 * `endpoint::Call` and hands it to the shared helpers, which build the authorised request, send it
 * and judge the answer's status. No state is kept between calls, so the caller holds the cursor.
 */
#include "session/endpoint_call.hpp"
#include "veska/client_core/session/devices.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::session {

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
  // `Call::limit` defaults to 0, so a call whose body is read has to bring its own limit.
  endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/sessions", .limit = k_session_page_limit};
  if (after) call.query.push_back({"after", after->to_string()});
  co_return co_await endpoint::fetch_json<SessionPage>(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<void, ClientError>> revoke_session(ApiClient api, Session session, Uuid session_id) {
  std::string path = "/api/v1/sessions/" + session_id.to_string();
  // No limit is set here: `send_write` judges the status alone and leaves the body unread.
  endpoint::Call call{.method = HttpMethod::Delete, .path = std::move(path)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace veska::client_core::session
