#pragma once

// The query pairs of the thread operations (search, reaction feed, voice
// neighbours), each in its fixed order, optional pairs left out when unset.

#include <cstdint>
#include <optional>
#include <string_view>

#include "session/page_queries.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"

namespace veska::client_core::queries {

Pairs search_pairs(std::string_view text, std::optional<Position> before, std::optional<std::int64_t> from_ms,
                   std::optional<std::int64_t> until_ms, const message_actions::SearchFilter& filter);
/// "after" with the cursor, or "latest=true" without one.
Pairs feed_pairs(std::optional<Position> after);
Pairs voice_neighbor_pairs(Position position, const Uuid& file);

}  // namespace veska::client_core::queries
