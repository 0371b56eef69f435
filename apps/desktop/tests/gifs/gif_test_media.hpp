#pragma once

// Pictures the GIF tests make at run time: animated and still WebP files,
// and GIF files.

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veska::desktop::chat_preview::testing {

/// An animated (or, with `animated` false, still) lossless WebP of
/// `width` × `height` with `frames` frames of 40 ms, each a different grey.
inline std::string make_webp(int width, int height, int frames, bool animated = true) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.method = 0;
  const auto picture_of = [&](int frame, WebPPicture& picture) {
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    const auto grey = static_cast<std::uint32_t>((frame * 37) & 0xff);
    for (int i = 0; i < width * height; ++i) picture.argb[i] = 0xff000000U | grey << 16 | grey << 8 | grey;
  };
  std::string out;
  if (!animated) {
    WebPPicture picture;
    picture_of(0, picture);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPEncode(&config, &picture);
    out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
  }
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  int timestamp = 0;
  for (int frame = 0; frame < frames; ++frame) {
    WebPPicture picture;
    picture_of(frame, picture);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 40;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  out.assign(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// A GIF of a `screen_width` × `screen_height` logical screen and `frames`
/// frames of 100 ms, each a red `frame_width` × `frame_height` picture at
/// the top left whose first pixel is transparent; the rest of the screen
/// is transparent too.
inline std::string make_gif(int screen_width, int screen_height, int frame_width, int frame_height, int frames) {
  struct Sink {
    static int write(GifFileType* gif, const GifByteType* data, int length) {
      static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
      return length;
    }
  };
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Sink::write, &error);
  GifColorType colors[2] = {{255, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen_width, screen_height, 1, 1, map);
  std::vector<GifPixelType> row(static_cast<std::size_t>(frame_width), 0);
  for (int frame = 0; frame < frames; ++frame) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = 10;
    control.TransparentColor = 1;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, 0, 0, frame_width, frame_height, false, nullptr);
    for (int y = 0; y < frame_height; ++y) {
      row[0] = y == 0 ? 1 : 0;
      EGifPutLine(gif, row.data(), frame_width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace veska::desktop::chat_preview::testing
