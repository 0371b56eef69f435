#pragma once

/// Whether a server supports a feature, as its capabilities answer says.

#include <cstdint>
#include <string_view>

#include "veska/client_core/connection/capabilities.hpp"

namespace veska::client_core {

/// No when `least_version` is 0 or the server's API version is not 1;
/// otherwise yes exactly when `features` lists `name` (compared byte for
/// byte) with a version of at least `least_version`.
bool supports_feature(std::uint16_t api_version, const FeatureMap& features, std::string_view name,
                      std::uint16_t least_version);

}  // namespace veska::client_core
