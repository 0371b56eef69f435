#pragma once

// One step of the hash combination that the caches' keys (glyphs, shaped
// lines, atlas tiles) are built with.

#include <cstddef>

namespace veska::quirn::detail {

inline std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

}  // namespace veska::quirn::detail
