#pragma once

// Answers that carry another record's keys at their own top level beside a
// few keys of their own: the own keys are read by the caller, every other
// key is kept, in order, to be read as the other record.

#include <functional>
#include <optional>
#include <string_view>

#include "veska/protocol/json.hpp"

namespace veska::client_core::communities {

/// Reads one JSON object from `reader`. `own_key` is called for each key
/// after its colon and returns whether it read the value (false with no
/// error recorded: the key is not an own one, and its value is kept in
/// `kept`). Refuses anything but an object with "invalid type: …, expected
/// struct `name`". The reader's error carries the fault.
[[nodiscard]] bool read_keeping_aside(protocol::json::TextReader& reader, std::string_view name,
                                      const std::function<std::optional<bool>(std::string_view key)>& own_key,
                                      protocol::json::Value& kept);

}  // namespace veska::client_core::communities
