#pragma once

/// The two generic page records of list calls: a list paged by identifier
/// and a change feed paged by position.

#include <optional>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core {

/// One page of a list paged by identifier: "items" (required) and the cursor
/// "next_after" of the following page (none on the last page).
template <class T>
struct Items {
  std::vector<T> items;
  std::optional<protocol::Uuid> next_after;

  static const protocol::json::RecordDesc& json_record() {
    static const protocol::json::RecordDesc desc("Items", {
        protocol::json::required("items", &Items::items),
        protocol::json::optional("next_after", &Items::next_after),
    });
    return desc;
  }
  friend bool operator==(const Items&, const Items&) = default;
};

/// One page of a change feed: the events, the position to continue after,
/// whether more follow, and whether the client must reload a snapshot first.
template <class T>
struct Events {
  std::vector<T> events;
  protocol::Position next_after;
  bool has_more = false;
  bool requires_snapshot = false;

  static const protocol::json::RecordDesc& json_record() {
    static const protocol::json::RecordDesc desc("Events", {
        protocol::json::required("events", &Events::events),
        protocol::json::required("next_after", &Events::next_after),
        protocol::json::required("has_more", &Events::has_more),
        protocol::json::defaulted("requires_snapshot", &Events::requires_snapshot),
    });
    return desc;
  }
  friend bool operator==(const Events&, const Events&) = default;
};

}  // namespace veska::client_core
