#pragma once

// The GIF catalog's MP4 clips on Windows, read by Media Foundation's source
// reader entirely in memory: the runtime started and stopped around each
// clip on its own thread, the first video stream asked for 32-bit RGB (or
// NV12 where the system's source decodes by itself and cannot convert), and
// each kept sample copied into a top-down BGRA frame of its visible area.
// The pieces are here for the tests, which drive them over a source reader
// of their own; the program reaches them through `open_gif_video`.

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "veska/screen_capture/gif_video.hpp"
#include "windows/mf_transform.hpp"

namespace veska::screen_capture::mf {

/// Bounds of a clip: its bytes, its sides, a row of its decoded picture.
inline constexpr std::size_t k_clip_most_bytes = 5'242'880;
inline constexpr std::uint32_t k_clip_least_side = 2;
inline constexpr std::uint32_t k_clip_most_side = 640;
inline constexpr std::uint32_t k_clip_most_stride = 5120;

enum class ClipPixels : std::uint8_t { Rgb32, Nv12 };

/// Where a decoded picture lies in the reader's buffers. A stride of 0
/// (NV12 only, when the type states none) is read off each buffer's length.
struct ClipFrameFormat {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t coded_height = 0;
  std::int32_t stride = 0;
  ClipPixels pixels = ClipPixels::Rgb32;

  friend bool operator==(const ClipFrameFormat&, const ClipFrameFormat&) = default;
};

/// COM (multithreaded; a thread already in another apartment fails) and
/// Media Foundation on the calling thread.
[[nodiscard]] bool media_foundation_startup();
void media_foundation_shutdown();

/// One clip's hold on the runtime, released on the thread that took it.
class ClipRuntime {
 public:
  [[nodiscard]] static std::optional<ClipRuntime> start();
  ClipRuntime(ClipRuntime&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
  ClipRuntime& operator=(ClipRuntime&& other) noexcept;
  ClipRuntime(const ClipRuntime&) = delete;
  ClipRuntime& operator=(const ClipRuntime&) = delete;
  ~ClipRuntime();

 private:
  ClipRuntime() = default;
  bool m_held = true;
};

/// A media type's frame size when both sides are 2..640.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> gif_video_frame_size(IMFMediaType* type);

/// The first video stream's current output layout; nothing when it is not
/// RGB32 or NV12, has no usable size or no stride.
[[nodiscard]] std::optional<ClipFrameFormat> read_video_output_format(IMFSourceReader* reader,
                                                                      std::uint32_t fallback_width,
                                                                      std::uint32_t fallback_height);

/// The sample's visible picture as top-down BGRA with opaque alpha into
/// `frame` (its buffer reused); false when the buffer does not hold it.
[[nodiscard]] bool copy_video_sample(IMFSample* sample, const ClipFrameFormat& format, VideoFrame& frame);

/// The codec of the first video track's first sample entry as the MP4 file
/// states it ("avc1" or "avc3": H.264); nothing when no video track is found
/// within the file's boxes.
[[nodiscard]] std::optional<VideoCodec> mp4_stated_video_codec(std::span<const std::uint8_t> file);

/// The clip behind an opened source reader: its duration, its first video
/// stream selected alone and asked for RGB32 (else NV12). Nothing when the
/// stream is not H.264 (`stated_codec` decides for a source that hands out
/// decoded pictures as its native type), is outside 2..640 a side, or no
/// output format is had. The reader keeps `runtime` until it is dropped,
/// which must happen on the thread that started it.
[[nodiscard]] std::unique_ptr<GifVideoReader> open_source_reader_clip(ComPtr<IMFSourceReader> reader,
                                                                      std::optional<VideoCodec> stated_codec,
                                                                      ClipRuntime runtime);

}  // namespace veska::screen_capture::mf
