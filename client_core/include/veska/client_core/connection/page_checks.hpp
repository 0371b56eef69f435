#pragma once

/// The order and cursor rules of paged answers, shared by the endpoint
/// operations. Each rule differs a little from list to list, so each check
/// takes its rule as a parameter; all of them only look and answer yes or no,
/// and the operation turns a no into its own error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::page_checks {

using protocol::Position;
using protocol::Uuid;

/// Whether positions fall from row to row (newest first) or rise (oldest first).
enum class Order : std::uint8_t { Falling, Rising };

/// When a page may name a following page.
enum class CursorRule : std::uint8_t {
  FullPageOnly,  ///< only a page of exactly the maximum number of rows
  NonEmptyPage,  ///< any page with at least one row
};

/// The rule of one position-paged list.
struct PositionPageRule {
  Order order = Order::Falling;
  std::size_t max_rows = 50;
  CursorRule cursor = CursorRule::FullPageOnly;
};

/// A position-paged page: at most `max_rows` rows; every position non-zero,
/// below `before` when one was sent, and strictly falling (or rising) from
/// row to row; a `next_before` only as the rule allows it, and then equal to
/// the oldest row's position (the last row of a falling page, the first of a
/// rising one).
bool position_page_ok(std::span<const Position> positions, std::optional<Position> before,
                      std::optional<Position> next_before, const PositionPageRule& rule);

/// A page of a change feed read after a cursor. B is `after`, or 0 when no
/// cursor was sent; N is `next_after`: N not below B, at most `max_events`
/// events, `has_more` false when N equals B, and every event in (B, N].
bool cursor_feed_ok(std::span<const Position> positions, std::optional<Position> after, Position next_after,
                    bool has_more, std::size_t max_events = 50);

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};
using UuidSet = std::unordered_set<Uuid, UuidHash>;

/// How the ids of an id-paged list relate.
enum class IdOrder : std::uint8_t {
  Unique,      ///< no id twice in the whole list (across pages, through `seen`)
  Ascending,   ///< strictly ascending within the page and above `after`
};

/// An id-paged page: at most `max_items` items, ids as `order` says, and a
/// `next_after` only on a page that is not empty, equal to its last id.
/// With `IdOrder::Unique` the ids are added to `seen`, which the caller keeps
/// for the whole list; `after` is looked at only with `IdOrder::Ascending`.
bool id_page_ok(std::span<const Uuid> ids, std::optional<Uuid> after, std::optional<Uuid> next_after,
                std::size_t max_items, IdOrder order, UuidSet* seen);

/// The number of pages one call of an id-cursor list follows at most.
inline constexpr int k_max_block_pages = 20;

/// A following cursor must be strictly greater than the one sent (compared
/// as unsigned 128-bit numbers); with no cursor sent any cursor moves on.
inline bool cursor_moves_forward(const std::optional<Uuid>& sent, const Uuid& next) {
  return !sent || *sent < next;
}

}  // namespace veska::client_core::page_checks
