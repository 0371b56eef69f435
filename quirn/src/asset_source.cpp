/*
 * Holds one process-wide asset source in an atomic shared pointer, null until one is installed. A
 * reader keeps the source it loaded alive even after a replacement.
 */
#include "veska/quirn/asset_source.hpp"

#include <atomic>

namespace veska::quirn {

namespace {

std::atomic<std::shared_ptr<const AssetSource>>& installed_source() {
  static std::atomic<std::shared_ptr<const AssetSource>> source;
  return source;
}

}  // namespace

void install_asset_source(std::shared_ptr<const AssetSource> source) { installed_source().store(std::move(source)); }

std::shared_ptr<const AssetSource> asset_source() { return installed_source().load(); }

}  // namespace veska::quirn
