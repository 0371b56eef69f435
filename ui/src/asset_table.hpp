#pragma once

// The compiled-in file table, written at build time (make_asset_table.cmake).

#include <cstddef>
#include <string_view>

namespace veska::ui::detail {

struct AssetFile {
  std::string_view path;
  std::string_view bytes;
};

inline constexpr std::size_t k_asset_count = 87;
extern const AssetFile k_asset_files[k_asset_count];
extern const std::string_view k_icon_notice;

}  // namespace veska::ui::detail
