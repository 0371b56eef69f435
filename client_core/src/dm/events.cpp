#include "session/endpoint_call.hpp"
#include "veska/client_core/dm/events.hpp"

#include "veska/base/try.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::dm {

const protocol::json::RecordDesc& EventPage::json_record() {
  static const protocol::json::RecordDesc desc("EventPage", {
      protocol::json::required("events", &EventPage::events),
      protocol::json::required("has_more", &EventPage::has_more),
      protocol::json::optional("unread_count", &EventPage::unread_count),
  });
  return desc;
}
namespace {

constexpr std::uint16_t k_bad_request = 400;

bool message_ok(const DirectMessage& message, const Uuid& own_account) {
  const DmKey& key = message.conversation_id;
  const bool own_conversation = key.low() == own_account || key.high() == own_account;
  const bool by_participant = message.author_id == key.low() || message.author_id == key.high();
  // A message of attachments alone (a voice message, say) carries no text.
  const bool content_ok = protocol::is_valid_message_text(message.content) ||
                          (message.content.empty() && !message.attachments.empty());
  return own_conversation && by_participant && content_ok;
}

runtime::Async<std::expected<EventPage, ClientError>> fetch_page(ApiClient api, session::Session session, Position after,
                                                                 bool include_unread) {
  endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/dm/events", .query = {{"after", after.to_string()}},
                      .limit = k_events_limit};
  if (include_unread) call.query.push_back({"include_unread", "true"});
  co_return co_await endpoint::fetch_json<EventPage>(std::move(api), std::move(session), std::move(call));
}

}  // namespace

bool events_page_ok(const EventPage& page, const Uuid& own_account, Position after) {
  if (page.events.size() > k_events_page_size) return false;
  if (page.has_more && page.events.size() != k_events_page_size) return false;
  Position previous = after;
  for (const DeliveryEvent& event : page.events) {
    const auto& received = std::get<DeliveryEvent::Received>(event.value);
    if (received.position.value() < 1 || received.position <= previous) return false;
    previous = received.position;
    if (!message_ok(received.message, own_account)) return false;
  }
  return true;
}

runtime::Async<std::expected<EventPage, ClientError>> fetch_events(ApiClient api, session::Session session, Position after) {
  auto page = co_await fetch_page(api, session, after, true);
  if (!page && page.error().kind() == ClientError::Kind::Status && page.error().status_code() == k_bad_request) {
    page = co_await fetch_page(api, session, after, false);
  }
  if (!page) co_return page;
  if (!events_page_ok(*page, session.account_id(), after)) {
    co_return std::unexpected(ClientError::incompatible(k_bad_history_answer));
  }
  co_return page;
}

}  // namespace veska::client_core::dm
