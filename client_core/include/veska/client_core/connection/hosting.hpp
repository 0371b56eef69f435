#pragma once

/// The hosting mode of an installation, read from its description (the
/// instance answer and the saved records).

#include <cstdint>
#include <expected>
#include <optional>

#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core {

namespace json = protocol::json;
using protocol::Uuid;

enum class HostingMode : std::uint8_t { Cloud, Community, Private };
const json::EnumDesc& json_enum(json::Tag<HostingMode>);

/// The hosting mode of an installation, given by the members `mode` and, for
/// `community`, `cloud_installation_id` of the installation's description.
struct Hosting {
  HostingMode mode = HostingMode::Cloud;
  std::optional<Uuid> cloud_installation_id;  ///< set for `community` only

  /// Reads the mode from the collected values of the two members (null
  /// pointers for absent members); errors carry `location`.
  [[nodiscard]] static std::expected<Hosting, json::ReadError> read(const json::Value* mode,
                                                      const json::Value* cloud_installation_id,
                                                      json::Location location = {});
  friend bool operator==(const Hosting&, const Hosting&) = default;
};

}  // namespace veska::client_core
