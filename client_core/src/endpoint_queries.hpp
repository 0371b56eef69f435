#pragma once

// The query pairs of the endpoint operations: each operation's pairs in its
// fixed order, optional pairs left out when unset. The request form-encodes
// them (PreparedRequest::query).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query_pairs.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::queries {

using protocol::Position;
using protocol::Uuid;

Pairs before_pair(std::optional<Position> before);
Pairs after_position_pair(std::optional<Position> after);
Pairs history_pairs(bool peek, std::optional<Position> before);
Pairs search_pairs(std::string_view text, std::optional<Position> before, std::optional<std::int64_t> from_ms,
                   std::optional<std::int64_t> until_ms, const message_actions::SearchFilter& filter);
/// "after" with the cursor, or "latest=true" without one.
Pairs feed_pairs(std::optional<Position> after);
Pairs voice_neighbor_pairs(Position position, const Uuid& file);
/// "limit=100", then "after" when a cursor is set.
Pairs list_page_pairs(std::optional<Uuid> after);
Pairs uuid_after_pair(std::optional<Uuid> after);

}  // namespace veska::client_core::queries
