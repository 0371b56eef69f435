#pragma once

// The instance record as the record reader collects it, shared by the probe
// answer and the saved installation and sign-in records, which embed it.

#include <cstdint>
#include <expected>
#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::detail {

/// The hosting mode is read from the collected `mode` and
/// `cloud_installation_id` afterwards, by `info()`. Only the object form is read.
struct InstanceWire {
  std::uint16_t api_version = 0;
  Uuid installation_id;
  json::Value mode;
  json::Value cloud_installation_id;

  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("InstanceInfo",
                                       {
                                           json::required("api_version", &InstanceWire::api_version),
                                           json::required("installation_id", &InstanceWire::installation_id),
                                           json::required("mode", &InstanceWire::mode),
                                           json::defaulted("cloud_installation_id",
                                                           &InstanceWire::cloud_installation_id),
                                       },
                                       json::Openness::Open, json::ArrayForm::Refused);
    return desc;
  }

  [[nodiscard]] std::expected<InstanceInfo, json::ReadError> info() const {
    const json::Value* cloud = cloud_installation_id.kind == json::Kind::Null ? nullptr : &cloud_installation_id;
    VESKA_ASSIGN_OR_RETURN(auto hosting, Hosting::read(&mode, cloud));
    return InstanceInfo{api_version, installation_id, std::move(hosting)};
  }
};

}  // namespace veska::client_core::detail
