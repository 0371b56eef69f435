#include "veska/client_core/connection/feature_rules.hpp"

#include <string>

namespace veska::client_core {

bool supports_feature(std::uint16_t api_version, const FeatureMap& features, std::string_view name,
                      std::uint16_t least_version) {
  if (least_version == 0 || api_version != 1) return false;
  const auto found = features.find(std::string(name));
  return found != features.end() && found->second >= least_version;
}

}  // namespace veska::client_core
