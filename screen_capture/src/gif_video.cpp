// No video decoder is linked into this build yet: every clip is refused,
// and the GIF surfaces show their stills instead.

#include "veska/screen_capture/gif_video.hpp"

namespace veska::screen_capture {

std::unique_ptr<GifVideoReader> open_gif_video(std::span<const std::uint8_t> bytes) {
  (void)bytes;
  return nullptr;
}

}  // namespace veska::screen_capture
