#pragma once

/// Short MP4 clips made at test time with libavcodec's encoders and the MP4
/// muxer, so no binary clip is ever committed.

#include <cstdint>
#include <vector>

namespace veska::screen_capture::testing {

enum class ClipCodec : std::uint8_t { H264, Mpeg4 };

struct TestClip {
  int width = 64;
  int height = 48;
  int fps = 30;
  int frames = 30;
  ClipCodec codec = ClipCodec::H264;
  /// The index in front of the samples (as streamed files have it) rather
  /// than behind them.
  bool index_first = false;
};

/// The clip's file bytes; frame k shows a pattern that moves with k, so
/// neighbouring frames differ. Aborts the test program when the encoder or
/// muxer is missing.
[[nodiscard]] std::vector<std::uint8_t> make_test_clip(const TestClip& clip);

/// `file` grown to exactly `size` bytes by a trailing free box, which an
/// MP4 reader skips (`size` at least 8 more than the file).
[[nodiscard]] std::vector<std::uint8_t> pad_mp4(std::vector<std::uint8_t> file, std::size_t size);

}  // namespace veska::screen_capture::testing
