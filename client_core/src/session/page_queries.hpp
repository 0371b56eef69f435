#pragma once

// The query pairs of paged lists that several domains share, each in its
// fixed order, optional pairs left out when unset. The request form-encodes
// them (PreparedRequest::query). A domain's own pairs live in its folder.

#include <optional>

#include "session/query_pairs.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::queries {

using protocol::Position;
using protocol::Uuid;

Pairs before_pair(std::optional<Position> before);
Pairs after_position_pair(std::optional<Position> after);
Pairs history_pairs(bool peek, std::optional<Position> before);
/// "limit=100", then "after" when a cursor is set.
Pairs list_page_pairs(std::optional<Uuid> after);
Pairs uuid_after_pair(std::optional<Uuid> after);

}  // namespace veska::client_core::queries
