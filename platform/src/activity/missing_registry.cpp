#include "veska/platform/activity/registry.hpp"

namespace veska::platform::activity {

namespace {

// Linux has no registry: Steam's state comes from its own files instead.
class MissingRegistry final : public Registry {
 public:
  std::optional<std::string> read_string(RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::uint32_t> read_u32(RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

}  // namespace

const Registry& system_registry() {
  static const MissingRegistry registry;
  return registry;
}

}  // namespace veska::platform::activity
