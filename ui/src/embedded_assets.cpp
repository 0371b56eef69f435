/*
 * Finds assets by scanning a table held in memory, either by exact path or by prefix; loaded bytes
 * are a view into that table, not a copy.
 */
#include "veska/ui/assets.hpp"

#include "asset_table.hpp"

namespace veska::ui {

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::load(std::string_view path) const {
  for (const detail::AssetFile& file : detail::k_asset_files) {
    if (file.path == path) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                           file.bytes.size());
    }
  }
  // An unknown path gives no value, which differs from an empty file's empty span.
  return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::list(std::string_view prefix) const {
  std::vector<std::string> paths;
  paths.reserve(4);
  for (const detail::AssetFile& file : detail::k_asset_files) {
    if (file.path.starts_with(prefix)) paths.emplace_back(file.path);
  }
  return paths;
}

std::string_view icon_licence_notice() { return detail::k_icon_notice; }

}  // namespace veska::ui
