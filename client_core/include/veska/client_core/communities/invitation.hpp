#pragma once

/// Invitation links and bans of a community, read from the management pages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Uuid;

/// One invitation link of a community.
struct Invitation {
  Uuid id;
  std::optional<std::uint16_t> max_uses;  ///< none: no limit
  std::int32_t uses = 0;
  std::optional<std::int64_t> expires_at_ms;  ///< none: never expires

  static const json::RecordDesc& json_record();
  /// The position 0 to 3 of an invitation key, none for a key to skip; for
  /// answers that hold the invitation keys beside keys of their own.
  static std::optional<std::size_t> field_from_str(std::string_view key) {
    return json_record().field_from_str(key);
  }
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

/// One account banned from a community.
struct BannedMember {
  Uuid account_id;
  std::optional<std::string> username;
  std::optional<std::string> display_name;

  static const json::RecordDesc& json_record();
  friend bool operator==(const BannedMember&, const BannedMember&) = default;
};

}  // namespace veska::client_core::communities
