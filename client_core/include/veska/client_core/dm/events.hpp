#pragma once

/// The page of direct-conversation events after a position, checked whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/direct_message.hpp"
#include "veska/client_core/dm/dm_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::dm {

/// One page of the direct-conversation events long poll.
struct EventPage {
  std::vector<DeliveryEvent> events;
  bool has_more = false;
  std::optional<std::uint64_t> unread_count;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const EventPage&, const EventPage&) = default;
};

/// The byte limit of an events page, for both attempts.
inline constexpr std::size_t k_events_limit = 4966400;
/// The most events one page may hold.
inline constexpr std::size_t k_events_page_size = 50;

/// Whether a page fits what was asked after `after`: at most 50 events,
/// `has_more` only with exactly 50, positions of at least 1 rising above
/// `after`, every message in a conversation of the own account, written by
/// one of its two participants, with a valid text.
[[nodiscard]] bool events_page_ok(const EventPage& page, const Uuid& own_account, Position after);

/// GET /api/v1/dm/events?after=…&include_unread=true, once more without
/// `include_unread` when that answers HTTP 400. Incompatible
/// "Некорректный ответ истории сообщений" for a page that breaks a rule of
/// `events_page_ok`.
runtime::Async<std::expected<EventPage, ClientError>> fetch_events(ApiClient api, session::Session session, Position after);

}  // namespace veska::client_core::dm
