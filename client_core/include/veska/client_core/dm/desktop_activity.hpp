#pragma once

/// The program or game that one of the user's contacts is running.

#include <cstdint>
#include <optional>
#include <string>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;
using protocol::Uuid;

struct DesktopActivityEntry {
  Uuid account_id;
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> icon_id;  ///< the key under which the decoded icon is cached
  /// A 32 × 32 PNG as standard Base64; read as any text, checked by the
  /// interface before it decodes and caches the icon.
  std::optional<std::string> icon_png;
  std::optional<std::uint32_t> game_elapsed_seconds;
  std::optional<std::uint32_t> app_elapsed_seconds;
  bool is_game = false;

  static const json::RecordDesc& json_record();
  friend bool operator==(const DesktopActivityEntry&, const DesktopActivityEntry&) = default;
};

}  // namespace veska::client_core::dm
