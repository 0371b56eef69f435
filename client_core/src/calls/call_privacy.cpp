#include "veska/client_core/calls/call_privacy.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"

namespace veska::client_core::calls {

const protocol::json::RecordDesc& Privacy::json_record() {
  static const protocol::json::RecordDesc desc("Privacy", {
      protocol::json::required("allow_all", &Privacy::allow_all),
      protocol::json::required("exceptions", &Privacy::exceptions),
  });
  return desc;
}

namespace json = protocol::json;

namespace {
constexpr const char* k_privacy_path = "/api/v1/calls/privacy";
}

std::string CallPrivacyUpdate::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("allow_all");
  writer.boolean(allow_all);
  writer.key("exceptions");
  writer.begin_array();
  for (const auto& id : exceptions) json::write_value(writer, id);
  writer.end_array();
  writer.end_object();
  return out;
}

runtime::Async<std::expected<Privacy, ClientError>> get_call_privacy(ApiClient api, session::Session session) {
  endpoint::Call call{.path = k_privacy_path, .limit = k_call_privacy_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<Privacy>(body);
}

runtime::Async<std::expected<Privacy, ClientError>> put_call_privacy(ApiClient api, session::Session session,
                                                                    CallPrivacyUpdate update) {
  endpoint::Call call{
      .method = HttpMethod::Put, .path = k_privacy_path, .json_body = update.body(), .limit = k_call_privacy_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<Privacy>(body);
}

runtime::Async<std::expected<Privacy, ClientError>> call_privacy_task(ApiClient api, session::Session session,
                                                                     std::optional<CallPrivacyUpdate> update) {
  if (!update) co_return co_await get_call_privacy(std::move(api), std::move(session));
  co_return co_await put_call_privacy(std::move(api), std::move(session), std::move(*update));
}

}  // namespace veska::client_core::calls
