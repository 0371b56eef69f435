#pragma once

// The UUID reader without its error text, for hot checks that only ask
// whether a text is a UUID: nothing is allocated.

#include <string_view>

#include "veska/protocol/uuid.hpp"

namespace veska::protocol::detail {

/// Reads `text` as `Uuid::parse` does (the same forms); false where it fails.
[[nodiscard]] bool parse_uuid_quietly(std::string_view text, Uuid& out) noexcept;

}  // namespace veska::protocol::detail
