/*
 * Checks that a page of results agrees with the request and with its own cursor, so that a client
 * walking the pages moves on and does not repeat rows. Each check refuses the whole page on one
 * broken rule. The id check in its unique mode also needs a set that the caller keeps across
 * pages.
 */
#include "veska/client_core/connection/page_checks.hpp"

#include <cstring>

namespace veska::client_core::page_checks {

bool position_page_ok(std::span<const Position> positions, std::optional<Position> before,
                      std::optional<Position> next_before, const PositionPageRule& rule) {
  if (positions.size() > rule.max_rows) return false;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Position at = positions[i];
    if (at.value() == 0) return false;
    if (before && !(at < *before)) return false;
    if (i > 0) {
      const Position previous = positions[i - 1];
      const bool in_order = rule.order == Order::Falling ? at < previous : previous < at;
      if (!in_order) return false;
    }
  }
  if (next_before) {
    // With FullPageOnly and a limit of 50, a page of 49 rows may not carry a cursor.
    const bool may_continue = rule.cursor == CursorRule::FullPageOnly ? positions.size() == rule.max_rows
                                                                         : !positions.empty();
    if (!may_continue) return false;
    const Position oldest = rule.order == Order::Falling ? positions.back() : positions.front();
    if (*next_before != oldest) return false;
  }
  return true;
}

bool cursor_feed_ok(std::span<const Position> positions, std::optional<Position> after, Position next_after,
                    bool has_more, std::size_t max_events) {
  const Position b = after.value_or(Position{});
  if (next_after < b) return false;
  if (positions.size() > max_events) return false;
  // More to come without a moved cursor would make the caller ask for the same page again.
  if (next_after == b && has_more) return false;
  for (const Position at : positions) {
    // Positions must lie in (b, next_after]; their order among themselves is not checked.
    if (!(b < at) || next_after < at) return false;
  }
  return true;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t halves[2];
  std::memcpy(halves, id.bytes().data(), sizeof halves);
  return static_cast<std::size_t>(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL));
}

bool id_page_ok(std::span<const Uuid> ids, std::optional<Uuid> after, std::optional<Uuid> next_after,
                std::size_t max_items, IdOrder order, UuidSet* seen) {
  if (ids.size() > max_items) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (order == IdOrder::Unique) {
      // Ids inserted before a failure stay in `seen`.
      if (seen == nullptr || !seen->insert(ids[i]).second) return false;
    } else {
      // The first id is compared with the cursor of the request, the later ones with their
      // neighbour.
      const std::optional<Uuid> previous = i > 0 ? std::optional<Uuid>(ids[i - 1]) : after;
      if (previous && !(*previous < ids[i])) return false;
    }
  }
  if (next_after && (ids.empty() || *next_after != ids.back())) return false;
  return true;
}

}  // namespace veska::client_core::page_checks
