#pragma once

/// The asset-source seam: where elements that name a file by path (an
/// `svg()` icon, for one) find its bytes. The application installs one; the
/// widget library's compiled-in table is the usual source.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veska::quirn {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  /// The bytes of the file whose path equals `path` byte for byte, or nothing.
  virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
  /// The paths beginning with `prefix`, in the source's own order.
  virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

/// Installs the process's asset source (replacing any earlier one); safe
/// while other threads read it.
void install_asset_source(std::shared_ptr<const AssetSource> source);
/// The installed source, or null before one is installed.
std::shared_ptr<const AssetSource> asset_source();

}  // namespace veska::quirn
