#include "veska/client_core/message_actions/desktop_activity_fetch.hpp"

#include <set>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

namespace {

template <class Record>
bool only_asked_once(const std::vector<Record>& records, const std::set<Uuid>& asked) {
  std::set<Uuid> seen;
  for (const auto& record : records) {
    if (!asked.contains(record.account_id) || !seen.insert(record.account_id).second) return false;
  }
  return true;
}

}  // namespace

const json::RecordDesc& DesktopActivityPage::json_record() {
  static const json::RecordDesc desc("DesktopActivityPage", {
      json::required("activities", &DesktopActivityPage::activities),
      json::defaulted("presence", &DesktopActivityPage::presence, json::WhenEmpty::Skip),
  });
  return desc;
}

bool desktop_activity_page_ok(const DesktopActivityPage& page, const std::vector<Uuid>& asked) {
  const std::set<Uuid> asked_set(asked.begin(), asked.end());
  return only_asked_once(page.activities, asked_set) && only_asked_once(page.presence, asked_set);
}

runtime::Async<std::expected<DesktopActivityPage, ClientError>> fetch_desktop_activity(
    ApiClient api, session::Session session, std::vector<Uuid> accounts, std::vector<std::string> cached_icons) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "accounts", accounts);
  json::serialize_field(writer, "cached_icons", cached_icons);
  writer.end_object();
  endpoint::Call call{.method = HttpMethod::Post,
                      .path = "/api/v1/social/desktop-activity",
                      .json_body = std::move(body),
                      .limit = k_desktop_activity_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string answer,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return endpoint::decode_checked<DesktopActivityPage>(
      answer, k_bad_messaging_answer, [&](const DesktopActivityPage& page) { return desktop_activity_page_ok(page, accounts); });
}

}  // namespace veska::client_core::message_actions
