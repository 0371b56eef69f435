// WebP through libwebp: still pictures straight into the caller's buffer,
// animations through the demuxer's frame compositor (libwebpdemux), which
// hands back whole canvases with their timestamps. An animation's canvas and
// frame count are read from the demuxer and checked before the compositor is
// made, since it allocates two canvases of its own at once; those count in
// the limit too.

#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "decoders.hpp"

namespace veska::imaging::detail {

namespace {

Orientation read_orientation(const WebPData& data) {
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return Orientation::TopLeft;
  Orientation orientation = Orientation::TopLeft;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk) != 0) {
    if (const auto value = exif_orientation({chunk.chunk.bytes, chunk.chunk.size})) orientation = *value;
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return orientation;
}

// The canvases libwebp's compositor holds besides the frames handed back:
// the one it draws into and the previous one, for disposal.
constexpr std::uint64_t k_compositor_canvases = 2;

// Checks the animation's canvas against the limits from the demuxer's
// header alone, before anything canvas-sized is allocated.
std::expected<void, DecodeError> check_animation(const WebPData& data, const DecodeLimits& limits) {
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return std::unexpected(malformed(ImageFormat::Webp, "bad animation"));
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  const std::uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  WebPDemuxDelete(demux);
  const std::uint32_t kept = std::clamp<std::uint32_t>(frames, 1, std::max<std::uint32_t>(limits.max_frames, 1));
  return check_size(ImageFormat::Webp, width, height, std::uint64_t{kept} + k_compositor_canvases, limits);
}

DecodeResult decode_animation(const WebPData& data, const DecodeLimits& limits) {
  if (auto checked = check_animation(data, limits); !checked) return std::unexpected(checked.error());
  WebPAnimDecoderOptions options;
  if (WebPAnimDecoderOptionsInit(&options) == 0) return std::unexpected(malformed(ImageFormat::Webp, "bad library"));
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return std::unexpected(malformed(ImageFormat::Webp, "bad animation"));
  WebPAnimInfo info;
  if (WebPAnimDecoderGetInfo(decoder, &info) == 0) {
    WebPAnimDecoderDelete(decoder);
    return std::unexpected(malformed(ImageFormat::Webp, "bad animation"));
  }
  if (auto checked = check_size(ImageFormat::Webp, info.canvas_width, info.canvas_height,
                                std::uint64_t{std::clamp<std::uint32_t>(info.frame_count, 1,
                                                                        std::max<std::uint32_t>(limits.max_frames, 1))} +
                                    k_compositor_canvases,
                                limits);
      !checked) {
    WebPAnimDecoderDelete(decoder);
    return std::unexpected(checked.error());
  }
  DecodedImage image;
  image.format = ImageFormat::Webp;
  image.width = info.canvas_width;
  image.height = info.canvas_height;
  image.loop_count = info.loop_count;
  const std::size_t size = canvas_bytes(image.width, image.height);
  int previous = 0;
  const std::size_t wanted = std::max<std::uint32_t>(limits.max_frames, 1);
  while (WebPAnimDecoderHasMoreFrames(decoder) != 0 && image.frames.size() < wanted) {
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) == 0 || image.frames.size() >= info.frame_count) {
      WebPAnimDecoderDelete(decoder);
      return std::unexpected(malformed(ImageFormat::Webp, "damaged animation frame"));
    }
    // Each timestamp is when its frame ends; the difference is its delay.
    ImageFrame frame;
    frame.bgra.assign(canvas, canvas + size);
    frame.delay = std::chrono::milliseconds(std::max(0, timestamp - previous));
    previous = timestamp;
    image.frames.push_back(std::move(frame));
  }
  WebPAnimDecoderDelete(decoder);
  if (image.frames.empty()) return std::unexpected(malformed(ImageFormat::Webp, "animation without frames"));
  image.orientation = read_orientation(data);
  return image;
}

}  // namespace

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(malformed(ImageFormat::Webp, "not a WebP file"));
  }
  const WebPData data{bytes.data(), bytes.size()};
  if (features.has_animation != 0) return decode_animation(data, limits);
  if (auto checked = check_size(ImageFormat::Webp, static_cast<std::uint32_t>(features.width),
                                static_cast<std::uint32_t>(features.height), 1, limits);
      !checked) {
    return std::unexpected(checked.error());
  }
  DecodedImage image = still_image(ImageFormat::Webp, static_cast<std::uint32_t>(features.width),
                                  static_cast<std::uint32_t>(features.height));
  std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
  if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(),
                         static_cast<int>(image.width * 4)) == nullptr) {
    return std::unexpected(malformed(ImageFormat::Webp, "damaged picture data"));
  }
  image.orientation = read_orientation(data);
  return image;
}

}  // namespace veska::imaging::detail
