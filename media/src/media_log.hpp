#pragma once

// The one log of the media sessions (voice and rooms) and their transports,
// declared once so that the sources that write to it can share a unity batch.

#include "veska/base/log.hpp"

namespace veska::media {

inline constexpr log::Logger k_log{"media"};

}  // namespace veska::media
