#include "veska/quirn/asset_source.hpp"

#include <atomic>

namespace veska::quirn {

namespace {

std::atomic<std::shared_ptr<const AssetSource>>& installed() {
  static std::atomic<std::shared_ptr<const AssetSource>> source;
  return source;
}

}  // namespace

void install_asset_source(std::shared_ptr<const AssetSource> source) { installed().store(std::move(source)); }

std::shared_ptr<const AssetSource> asset_source() { return installed().load(); }

}  // namespace veska::quirn
