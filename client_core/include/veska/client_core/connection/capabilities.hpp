#pragma once

/// The optional features a server offers, as its capabilities answer lists
/// them: feature name (dotted, such as "chat.websocket") to a number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace veska::client_core {

/// Read as a JSON object of unsigned 16-bit numbers; a name given twice
/// keeps the value given last.
using FeatureMap = std::map<std::string, std::uint16_t>;

/// A feature is offered when its name is present with a value other than 0.
inline bool offers_feature(const FeatureMap& features, std::string_view name) {
  const auto found = features.find(std::string(name));
  return found != features.end() && found->second != 0;
}

}  // namespace veska::client_core
