#pragma once

// Pictures the GIF tests make at run time: animated and still WebP files.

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

}  // namespace veska::desktop::chat_preview::testing
