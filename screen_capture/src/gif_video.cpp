// The Windows build has no clip reader yet (Media Foundation's comes with
// the Windows layer): every clip is refused, and the GIF surfaces show
// their stills instead.

#if defined(_WIN32)

#include "veska/screen_capture/gif_video.hpp"

namespace veska::screen_capture {

std::unique_ptr<GifVideoReader> open_gif_video(std::span<const std::uint8_t> bytes) {
  (void)bytes;
  return nullptr;
}

}  // namespace veska::screen_capture

#endif
