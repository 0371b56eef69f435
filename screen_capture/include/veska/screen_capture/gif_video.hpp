#pragma once

/// The reader of one short video clip held in memory, as the GIF decoding
/// drives it: the clip's duration, its first video stream's codec and
/// native size, then successive reads of decoded frames. Times are in
/// 100-nanosecond units.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace veska::screen_capture {

enum class VideoCodec : std::uint8_t { H264, Other };

/// One decoded frame: the visible area, 4 bytes a pixel (blue, green, red,
/// alpha), rows top-down.
struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

/// One read: its flags, and whether it gave a decoded sample (none: a gap).
/// The sample's pixels are copied out only on request (`copy_sample`), so
/// the frames a caller skips cost no conversion.
struct VideoRead {
  bool error = false;
  bool end_of_stream = false;
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> duration;
  bool sample = false;
};

class GifVideoReader {
 public:
  virtual ~GifVideoReader() = default;
  /// The clip's duration, when the container gives one.
  [[nodiscard]] virtual std::optional<std::uint64_t> duration() const = 0;
  [[nodiscard]] virtual VideoCodec codec() const = 0;
  /// The first video stream's width and height.
  [[nodiscard]] virtual std::pair<std::uint32_t, std::uint32_t> native_size() const = 0;
  /// The next attempt to receive a decoded frame.
  [[nodiscard]] virtual VideoRead read() = 0;
  /// Fills `frame` with the last read's sample, a top-down frame of its
  /// visible area (reusing `frame`'s buffer); false when the last read gave
  /// none or it cannot be converted.
  [[nodiscard]] virtual bool copy_sample(VideoFrame& frame) = 0;
  /// The last read's sample's width and height (its visible area), when
  /// this reader can fit it into a smaller size while converting it
  /// (`copy_fitted_sample`); nothing when it cannot, or the read gave none.
  [[nodiscard]] virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> sample_size() const {
    return std::nullopt;
  }
  /// As `copy_sample`, with the sample scaled down to `size` (at most its
  /// own) by a triangle filter on the way: one pass over its pixels instead
  /// of a copy and a resize. False when the last read gave none, it cannot
  /// be converted, or this reader does not scale.
  [[nodiscard]] virtual bool copy_fitted_sample(VideoFrame& frame, std::pair<std::uint32_t, std::uint32_t> size) {
    (void)frame;
    (void)size;
    return false;
  }
};

/// A reader over the bytes of an MP4 clip (copied), or null when this build
/// has no decoder for it or the bytes are not an MP4 file with a video
/// stream. The codec and size are reported as the file states them; frames
/// are decoded only from an H.264 stream of 2 to 640 pixels a side (reads of
/// any other stream fail). Linux decodes through libavcodec; Windows through
/// Media Foundation's source reader, which refuses any other stream at once
/// and starts the system's media runtime on the calling thread: the reader
/// is dropped on the thread that opened it.
[[nodiscard]] std::unique_ptr<GifVideoReader> open_gif_video(std::span<const std::uint8_t> bytes);

}  // namespace veska::screen_capture
