// GIF clips as animations: MP4 clips sampled from the video reader at a
// steady frame step, and animated WebP files through imaging's decoder,
// each bounded by size, frame count and reads before pixels are kept.

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "veska/imaging/image.hpp"

namespace veska::desktop::chat_preview::gifs {

namespace {

// Turns the bytes of a downloaded clip into a quirn animation and a count of its pixel bytes.
// decode_gif_animation picks the path from the bytes: "ftyp" at offset 4 leads to the video reader
// and decode_gif_video, other input to decode_webp. Both check the declared size before asking for
// pixels, and both report failure as a DecodedGif without an image, so callers test `image` rather
// than catch an error. DesktopGifDecoders wraps the outcome as shared pictures, with null standing
// for failure.
constexpr std::uint32_t k_preview_webp_canvas = 160;
constexpr std::uint32_t k_full_webp_canvas = 384;

// Reads three bytes, lowest first. The step through unsigned char matters: a plain char of 0x80 or
// more could be negative and would smear sign bits over the higher bytes. The caller guarantees
// that at + 2 is inside the view.
std::uint32_t read_u24(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16;
}

// The canvas of an extended WebP file whose animation flag is set; nothing
// for a still picture (lossy, lossless or extended without the flag).
std::optional<std::pair<std::uint32_t, std::uint32_t>> animated_webp_canvas(std::string_view bytes) {
  constexpr std::size_t k_header = 30;
  constexpr unsigned char k_animation_flag = 0x02;
  // The length test has to come first: it keeps the substr calls in range and covers the last byte
  // read below, 27 + 2 = 29.
  if (bytes.size() < k_header || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP" ||
      bytes.substr(12, 4) != "VP8X") {
    return std::nullopt;
  }
  if ((static_cast<unsigned char>(bytes[20]) & k_animation_flag) == 0) return std::nullopt;
  // The file stores both sides less one, so bytes 9F 00 00 mean 159 + 1 = 160, which still passes
  // the preview limit.
  return std::pair{read_u24(bytes, 24) + 1, read_u24(bytes, 27) + 1};
}

DecodedGif decode_webp(std::string_view bytes, GifSize size) {
  const auto canvas = animated_webp_canvas(bytes);
  if (!canvas) return {};
  const std::uint32_t limit = size == GifSize::Preview ? k_preview_webp_canvas : k_full_webp_canvas;
  if (canvas->first > limit || canvas->second > limit) return {};
  // Full clips keep their canvas, as the limit above already holds them to 384 a side. A preview
  // may still shrink: 160x160 passes the limit but the box is 112 high, so it becomes 112x112.
  const auto target = size == GifSize::Preview ? fit_gif_frame(canvas->first, canvas->second, gif_box(size)) : *canvas;
  imaging::DecodeLimits limits;
  limits.max_side = limit;
  limits.max_frames = k_gif_webp_max_frames;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto decoded = imaging::decode_image(data, imaging::ImageFormat::Webp, limits);
  // `target` was worked out from the header, so a decoder that reports another size would leave
  // frames whose buffers do not fit the size written on the image.
  if (!decoded || decoded->frames.empty() || decoded->width != canvas->first || decoded->height != canvas->second) {
    return {};
  }
  quirn::DecodedImage image;
  image.width = target.first;
  image.height = target.second;
  image.frames.reserve(decoded->frames.size());
  for (imaging::ImageFrame& frame : decoded->frames) {
    quirn::DecodedFrame out;
    out.delay = frame.delay;
    if (target == *canvas) {
      out.bgra = std::move(frame.bgra);
    } else {
      const imaging::Bitmap source{decoded->width, decoded->height, std::move(frame.bgra)};
      out.bgra = imaging::resize(source, target.first, target.second, imaging::ResizeFilter::Triangle).bgra;
    }
    image.frames.push_back(std::move(out));
  }
  DecodedGif result;
  // Widening the frame count first makes the whole product 64-bit. Ten frames of 112x112 give 10 *
  // 112 * 112 * 4 = 501,760 bytes. It must be computed before the next line moves the image away.
  result.size = std::uint64_t{image.frames.size()} * target.first * target.second * 4;
  result.image = quirn::ImageSource::from_frames(std::move(image));
  return result;
}

// Video times are in 100 ns units.
constexpr std::int64_t k_video_limit = 150'000'000;
constexpr std::int64_t k_video_last_stamp = 149'999'999;
constexpr std::int64_t k_video_early = 208'000;
constexpr std::int64_t k_video_default_sample = 416'667;
constexpr std::int64_t k_video_shortest_frame = 10'000;
constexpr std::size_t k_video_max_reads = 450;
constexpr std::uint32_t k_video_min_side = 2;
constexpr std::uint32_t k_video_max_side = 640;

// A sampled frame waiting for its delay, which is known only once the next kept frame, or the end
// of the clip, gives the time it is replaced.
struct KeptFrame {
  quirn::DecodedFrame frame;
  std::int64_t timestamp = 0;
};

// A frame fitted into the box; nothing when its pixels do not match its
// size. A frame that is scaled keeps its buffer for the next sample.
std::optional<std::vector<std::uint8_t>> fit_video_frame(screen_capture::VideoFrame& frame,
                                                         std::pair<std::uint32_t, std::uint32_t> target) {
  const std::uint64_t pixels = std::uint64_t{frame.width} * frame.height;
  if (pixels == 0 || frame.bgra.size() != pixels * 4) return std::nullopt;
  // An unscaled frame gives its buffer away and leaves the sample empty, while the scaled path
  // below lends the buffer to the bitmap and takes it back.
  if (target == std::pair{frame.width, frame.height}) return std::exchange(frame.bgra, {});
  imaging::Bitmap source{frame.width, frame.height, std::move(frame.bgra)};
  std::vector<std::uint8_t> fitted =
      imaging::resize(source, target.first, target.second, imaging::ResizeFilter::Triangle).bgra;
  frame.bgra = std::move(source.bgra);
  return fitted;
}

// The display time of a frame lasting `length` units, exactly (at least
// 1 ms): 10,000 units make a millisecond. Lengths stay within the 15 s cap.
quirn::FrameDelay video_delay(std::int64_t length) {
  const std::int64_t units = std::clamp(length, k_video_shortest_frame, k_video_limit);
  return quirn::FrameDelay::fraction(static_cast<std::uint32_t>(units), 10'000);
}

}  // namespace

// Walks the clip once and keeps the samples that fall on a grid of `step` units, then turns the
// gaps between their timestamps into delays. A failure on the way drops the whole clip; frames
// already kept are not returned.
DecodedGif decode_gif_video(screen_capture::GifVideoReader& reader, GifSize size) {
  const bool preview = size == GifSize::Preview;
  const std::int64_t min_step = preview ? 1'250'000 : 833'333;
  const std::int64_t divisor = preview ? 120 : 84;
  const std::optional<std::uint64_t> given = reader.duration();
  // The cap is applied while the value is unsigned, so a huge duration cannot turn negative in the
  // cast. An unknown duration counts as the full 15 s, which gives the coarsest step.
  const std::int64_t duration =
      given ? static_cast<std::int64_t>(std::min<std::uint64_t>(*given, k_video_limit)) : k_video_limit;
  // Long clips get a wider step, so the frame count stays bounded. A full-size clip of 15 s steps
  // 150,000,000 / 84 = 1,785,714 units, about 179 ms; below 7 s the minimum of 833,333 decides.
  const std::int64_t step = std::max(min_step, duration / divisor);
  const auto [native_width, native_height] = reader.native_size();
  if (reader.codec() != screen_capture::VideoCodec::H264 || native_width < k_video_min_side ||
      native_height < k_video_min_side || native_width > k_video_max_side || native_height > k_video_max_side) {
    return {};
  }
  std::vector<KeptFrame> kept;
  // One buffer serves every kept sample's copy.
  screen_capture::VideoFrame sample;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size;
  std::size_t reads = 0;
  std::int64_t due = 0;
  std::int64_t end = 0;
  for (;;) {
    // Tested before the read, so the end has to be seen by the 450th call. A clip still running
    // then is rejected, not cut short. Reads that bring no sample count too.
    if (reads == k_video_max_reads) return {};
    screen_capture::VideoRead read = reader.read();
    if (read.error) return {};
    if (read.end_of_stream || read.timestamp > k_video_last_stamp) break;
    ++reads;
    if (!read.sample) continue;
    const std::int64_t length =
        read.duration ? std::clamp<std::int64_t>(*read.duration, 1, k_video_limit) : k_video_default_sample;
    // Updated before the skip below, so samples that are not kept still extend the time of the
    // last kept frame.
    end = std::min(read.timestamp + length, k_video_limit);
    // A sample may be up to 20.8 ms early. With `due` at 1,250,000, one at 1,000,000 is skipped
    // and one at 1,333,333 is kept. `due` then moves by a whole step from its old value, not from
    // the sample's time, so lateness does not add up.
    if (read.timestamp + k_video_early < due) continue;
    // Only kept samples are converted; a sample that cannot be spoils the
    // clip. A reader that knows the sample's size fits it as it converts it.
    std::pair<std::uint32_t, std::uint32_t> target;
    if (const auto visible = reader.sample_size()) {
      target = fit_gif_frame(visible->first, visible->second, gif_box(size));
      if (!reader.copy_fitted_sample(sample, target) || std::pair{sample.width, sample.height} != target) return {};
    } else {
      if (!reader.copy_sample(sample)) return {};
      target = fit_gif_frame(sample.width, sample.height, gif_box(size));
    }
    // Every frame of a clip must be whole and of one size; one that is not
    // spoils the clip.
    if (frame_size && *frame_size != target) return {};
    frame_size = target;
    auto pixels = fit_video_frame(sample, target);
    if (!pixels) return {};
    kept.push_back(KeptFrame{quirn::DecodedFrame{std::move(*pixels), {}}, std::max<std::int64_t>(read.timestamp, 0)});
    due += step;
  }
  if (end <= 0 || kept.empty()) return {};
  quirn::DecodedImage image;
  image.width = frame_size->first;
  image.height = frame_size->second;
  image.frames.reserve(kept.size());
  DecodedGif result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Kept frames at 0 and 1,333,333 give the first a delay of 133.3 ms. The last one runs to
    // `end`.
    const std::int64_t until = i + 1 < kept.size() ? kept[i + 1].timestamp : end;
    kept[i].frame.delay = video_delay(until - kept[i].timestamp);
    result.size += kept[i].frame.bgra.size();
    image.frames.push_back(std::move(kept[i].frame));
  }
  result.image = quirn::ImageSource::from_frames(std::move(image));
  return result;
}

std::pair<std::uint32_t, std::uint32_t> gif_box(GifSize size) {
  return size == GifSize::Preview ? std::pair<std::uint32_t, std::uint32_t>{192, 112}
                                  : std::pair<std::uint32_t, std::uint32_t>{384, 384};
}

// Shrinks to fit the box with the aspect ratio kept, and never enlarges. For 640x360 in 192x112
// the scales are 0.311 by height and 0.3 by width; the smaller wins and gives 192x108. A zero side
// comes back unchanged, so callers must cope with it.
std::pair<std::uint32_t, std::uint32_t> fit_gif_frame(std::uint32_t width, std::uint32_t height,
                                                      std::pair<std::uint32_t, std::uint32_t> box) {
  if (width == 0 || height == 0) return {width, height};
  const float by_height = static_cast<float>(box.second) / static_cast<float>(height);
  const float by_width = static_cast<float>(box.first) / static_cast<float>(width);
  const float scale = std::min(1.0F, std::isnan(by_height) ? by_width : std::min(by_height, by_width));
  if (scale >= 1.0F) return {width, height};
  const auto side = [scale](std::uint32_t value) {
    // A very thin picture could round to nothing: 640x1 at scale 0.3 gives 0.3, which rounds to 0
    // and is raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(static_cast<float>(value) * scale)));
  };
  return {side(width), side(height)};
}

DecodedGif decode_gif_animation(std::string bytes, GifSize size) {
  const std::string_view view(bytes);
  if (view.size() >= 8 && view.substr(4, 4) == "ftyp") {
    if (view.size() > k_gif_mp4_max_bytes) return {};
    auto reader = screen_capture::open_gif_video(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
    // The reader holds its own copy; the download's bytes go now.
    bytes = std::string();
    // `view` pointed into the string just released, so nothing further in this branch may read it.
    if (!reader) return {};
    return decode_gif_video(*reader, size);
  }
  return decode_webp(view, size);
}

std::shared_ptr<const client_core::message_actions::GifPicture> DesktopGifDecoders::decode_gif_preview(
    std::string_view bytes) {
  DecodedGif gif = decode_gif_animation(std::string(bytes), GifSize::Preview);
  if (!gif.image) return nullptr;
  return std::make_shared<const DrawnGifPicture>(std::move(*gif.image), gif.size);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DesktopGifDecoders::image_dimensions(std::string_view bytes) {
  return imaging::read_size(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Takes the encoded bytes of a picture as they are, without the clip decoders above. Bytes of no
// recognised format give null before an image source is made.
std::shared_ptr<const client_core::message_actions::GifPicture> DesktopGifDecoders::image_from_bytes(std::string bytes) {
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  if (!quirn::sniff_image_format(data)) return nullptr;
  return std::make_shared<const DrawnGifPicture>(quirn::ImageSource::from_bytes(std::move(data), k_gif_still_limits));
}

}  // namespace veska::desktop::chat_preview::gifs
