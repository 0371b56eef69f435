#pragma once

/// A person as searches and the call privacy list name one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::Uuid;

/// A person found by a search, or an exception of the call privacy rule. The
/// texts are taken as sent; callers that need stricter values check them.
struct PersonMatch {
  Uuid account_id;
  std::string username;
  std::string display_name;
  std::optional<Uuid> avatar_id;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<std::vector<PersonMatch>, protocol::json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const PersonMatch&, const PersonMatch&) = default;
};

}  // namespace veska::client_core::dm
