// GIF through giflib, record by record (not DGifSlurp, which would allocate
// every frame's raster before the limits could be checked). Frames are
// composed onto a canvas of the logical screen's size with their disposal
// methods, so each decoded frame is a whole picture.

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

#include "decoders.hpp"

namespace veska::imaging::detail {

namespace {

struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

int read_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                                  source->size - source->offset);
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

struct FrameControl {
  int disposal = 0;
  int transparent = -1;
  int delay_centiseconds = 0;
};

DecodeError library_error(int code) {
  const char* text = GifErrorString(code);
  return malformed(ImageFormat::Gif, text != nullptr ? text : "damaged data");
}

// Browsers show frames with a delay under 20 ms for 100 ms; files rely on it.
std::chrono::milliseconds frame_delay(int centiseconds) {
  return std::chrono::milliseconds(centiseconds < 2 ? 100 : centiseconds * 10);
}

// What a walk over the file's blocks tells before anything canvas-sized is
// allocated: how many frames the decode keeps (at most `wanted`), and
// whether one of them but the last restores the canvas (disposal 3), for
// which the canvas is saved before that frame is drawn. The walk reads
// block lengths only, never the compressed pixels, so a file of a great
// many frames is counted in the time it takes to step over them.
struct FramePlan {
  std::uint64_t frames = 0;
  bool restores = false;
};

FramePlan plan_frames(std::span<const std::uint8_t> bytes, std::uint64_t wanted) {
  constexpr std::size_t k_screen_end = 13;  // signature and logical screen
  constexpr std::uint8_t k_colour_table = 0x80;
  FramePlan plan;
  if (bytes.size() < k_screen_end) return plan;
  const auto colour_table = [](std::uint8_t flags) -> std::size_t {
    return (flags & k_colour_table) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0;
  };
  std::size_t at = k_screen_end + colour_table(bytes[10]);
  // Steps over a chain of sub-blocks; false when the file ends inside it.
  const auto skip_blocks = [&] {
    while (at < bytes.size()) {
      const std::size_t length = bytes[at];
      at += 1 + length;
      if (length == 0) return true;
    }
    return false;
  };
  int disposal = 0;
  // The frame before restores the canvas, which is saved only when a frame
  // follows it.
  bool restoring = false;
  while (at < bytes.size() && plan.frames < wanted) {
    const std::uint8_t introducer = bytes[at++];
    if (introducer == 0x21) {
      if (at + 2 < bytes.size() && bytes[at] == GRAPHICS_EXT_FUNC_CODE && bytes[at + 1] >= 4) {
        disposal = (bytes[at + 2] >> 2) & 7;
      }
      ++at;
      if (!skip_blocks()) break;
      continue;
    }
    // The trailer, or bytes that are no record: the decoder stops there too.
    if (introducer != 0x2C || at + 9 > bytes.size()) break;
    at += 9 + colour_table(bytes[at + 8]) + 1;  // the descriptor, its colours, the code size
    ++plan.frames;
    plan.restores = plan.restores || restoring;
    restoring = disposal == 3;
    disposal = 0;
    if (!skip_blocks()) break;
  }
  return plan;
}

// The canvases a decode of `plan` holds at its peak: every kept frame, the
// canvas frames are composed on (the last frame takes it over, so a single
// frame costs one), and the saved canvas when a frame restores it.
std::uint64_t canvases(const FramePlan& plan) {
  return plan.frames + (plan.frames > 1 ? 1 : 0) + (plan.restores ? 1 : 0);
}

}  // namespace

DecodeResult decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  GifSource source{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifCloser file{DGifOpen(&source, read_bytes, &error)};
  if (file.gif == nullptr) return std::unexpected(library_error(error));
  GifFileType* gif = file.gif;
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (auto checked = check_size(ImageFormat::Gif, width, height, 1, limits); !checked) {
    return std::unexpected(checked.error());
  }
  const std::uint64_t wanted = std::max<std::uint32_t>(limits.max_frames, 1);
  const FramePlan plan = plan_frames(bytes, wanted);
  if (plan.frames == 0) return std::unexpected(malformed(ImageFormat::Gif, "no frames"));
  if (auto checked = check_size(ImageFormat::Gif, width, height, canvases(plan), limits); !checked) {
    return std::unexpected(checked.error());
  }

  DecodedImage image;
  image.format = ImageFormat::Gif;
  image.width = width;
  image.height = height;
  image.loop_count = 1;
  std::vector<std::uint8_t> canvas(canvas_bytes(width, height), 0);
  std::vector<std::uint8_t> saved;
  std::vector<GifByteType> line;
  FrameControl control;
  bool netscape_block = false;

  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(library_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(library_error(gif->Error));
      netscape_block = false;
      bool first = true;
      while (block != nullptr) {
        if (code == GRAPHICS_EXT_FUNC_CODE && first && block[0] >= 4) {
          control.disposal = (block[1] >> 2) & 7;
          control.transparent = (block[1] & 1) != 0 ? block[4] : -1;
          control.delay_centiseconds = block[2] | (block[3] << 8);
        } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
          netscape_block = block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
        } else if (netscape_block && block[0] >= 3 && block[1] == 1) {
          image.loop_count = static_cast<std::uint32_t>(block[2] | (block[3] << 8));
        }
        first = false;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(library_error(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(library_error(gif->Error));
    // The library reads the records the walk stepped over, in its order:
    // the decode ends at the walk's last frame.
    const bool last = image.frames.size() + 1 == plan.frames;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr || desc.Width <= 0 || desc.Height <= 0) {
      return std::unexpected(malformed(ImageFormat::Gif, "frame without colours or size"));
    }
    if (control.disposal == 3 && !last) saved = canvas;

    line.resize(static_cast<std::size_t>(desc.Width));
    const int passes = desc.Interlace ? 4 : 1;
    static constexpr int k_start[4] = {0, 4, 2, 1};
    static constexpr int k_step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? k_start[pass] : 0;
      const int step = desc.Interlace ? k_step[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return std::unexpected(library_error(gif->Error));
        const long y = static_cast<long>(desc.Top) + row;
        if (y < 0 || y >= static_cast<long>(height)) continue;
        for (int column = 0; column < desc.Width; ++column) {
          const long x = static_cast<long>(desc.Left) + column;
          const int index = line[static_cast<std::size_t>(column)];
          if (x < 0 || x >= static_cast<long>(width) || index == control.transparent || index >= colors->ColorCount) {
            continue;
          }
          const GifColorType& color = colors->Colors[index];
          std::uint8_t* pixel = canvas.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
          pixel[0] = color.Blue;
          pixel[1] = color.Green;
          pixel[2] = color.Red;
          pixel[3] = 255;
        }
      }
    }
    ImageFrame frame;
    frame.delay = frame_delay(control.delay_centiseconds);
    // The last frame takes the canvas over; the frames past it (past the
    // caller's count) are never read.
    if (last) {
      frame.bgra = std::move(canvas);
      image.frames.push_back(std::move(frame));
      break;
    }
    frame.bgra = canvas;
    image.frames.push_back(std::move(frame));

    // Disposal prepares the canvas for the next frame.
    if (control.disposal == 2) {
      for (long row = std::max(0, desc.Top); row < std::min<long>(desc.Top + desc.Height, height); ++row) {
        for (long column = std::max(0, desc.Left); column < std::min<long>(desc.Left + desc.Width, width); ++column) {
          std::memset(canvas.data() + (static_cast<std::size_t>(row) * width + static_cast<std::size_t>(column)) * 4,
                      0, 4);
        }
      }
    } else if (control.disposal == 3 && !saved.empty()) {
      canvas.swap(saved);
    }
    control = FrameControl{};
  }
  if (image.frames.empty()) return std::unexpected(malformed(ImageFormat::Gif, "no frames"));
  if (image.frames.size() == 1) image.frames[0].delay = std::chrono::milliseconds(0);
  return image;
}

}  // namespace veska::imaging::detail
