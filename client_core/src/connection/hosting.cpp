#include "veska/client_core/connection/hosting.hpp"

namespace veska::client_core {

const json::EnumDesc& json_enum(json::Tag<HostingMode>) {
  static const json::EnumDesc desc("Hosting", {"cloud", "community", "private"});
  return desc;
}

std::expected<Hosting, json::ReadError> Hosting::read(const json::Value* mode, const json::Value* cloud_installation_id,
                                                      json::Location location) {
  if (mode == nullptr) return std::unexpected(json::ReadError{"missing field `mode`", location});
  Hosting hosting;
  json::ValueReader mode_reader(*mode, location);
  if (!json::deserialize_content(mode_reader, hosting.mode)) return std::unexpected(mode_reader.take_error());
  if (hosting.mode != HostingMode::Community) return hosting;
  if (cloud_installation_id == nullptr) {
    return std::unexpected(json::ReadError{"missing field `cloud_installation_id`", location});
  }
  json::ValueReader id_reader(*cloud_installation_id, location);
  if (!json::deserialize_content(id_reader, hosting.cloud_installation_id.emplace())) {
    return std::unexpected(id_reader.take_error());
  }
  return hosting;
}

}  // namespace veska::client_core
