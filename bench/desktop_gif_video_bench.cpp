// One MP4 clip of the GIF catalog decoded, next to libavcodec alone:
//   BM_DecodeGifMp4/veska: a 10 s 320 × 240 H.264 clip at 30 fps (made at
//     start with libx264) through `decode_gif_animation` at tile size: the
//     reader's demuxing and decoding of all 300 frames, 80 of them converted
//     and fitted to 149 × 112.
//   BM_DecodeGifMp4/libavcodec: the same bytes through a bare demux and
//     send/receive loop (one thread), converting nothing.
//   Target: veska at most 1.3 × libavcodec.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/gifs/gif_decoding.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace gifs = veska::desktop::chat_preview::gifs;

// The clip is encoded on the first call and kept for the process, so both benchmarks decode
// identical bytes: 300 frames at 30 fps, or 10 s.
const std::vector<std::uint8_t>& clip() {
  static const std::vector<std::uint8_t> bytes = veska::screen_capture::testing::make_test_clip(
      veska::screen_capture::testing::TestClip{.width = 320, .height = 240, .fps = 30, .frames = 300});
  return bytes;
}

// A read cursor over bytes it does not own, so the vector must outlive it. Reading and seeking
// both keep the cursor between 0 and the size, which is why the unsigned subtraction in
// read_memory cannot wrap.
struct Memory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

// Hands out at most what is left: with a 16,384-byte buffer, a 20,000-byte clip is read as 16,384,
// then 3,616, then AVERROR_EOF. The end is reported by that code and not by a count of 0.
int read_memory(void* opaque, std::uint8_t* buffer, int size) {
  auto* in = static_cast<Memory*>(opaque);
  const std::size_t count = std::min(in->bytes->size() - in->at, static_cast<std::size_t>(size));
  if (count == 0) return AVERROR_EOF;
  std::memcpy(buffer, in->bytes->data() + in->at, count);
  in->at += count;
  return static_cast<int>(count);
}

// AVSEEK_SIZE only asks for the length and leaves the cursor alone. Otherwise, for 1,000 bytes,
// SEEK_END with -100 moves to 900, while a target of 1,001 is refused and the cursor stays. A
// target equal to the size is allowed, and the next read reports the end.
std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(in->bytes->size());
  if ((whence & AVSEEK_SIZE) != 0) return size;
  const std::int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<std::int64_t>(in->at)
                            : (whence & ~AVSEEK_FORCE) == SEEK_END ? size
                                                                   : 0;
  if (base + offset < 0 || base + offset > size) return AVERROR(EINVAL);
  in->at = static_cast<std::size_t>(base + offset);
  return base + offset;
}

// Every frame of the clip decoded, as an application using libavcodec
// directly would: the number of frames.
int bare_decode(const std::vector<std::uint8_t>& bytes) {
  Memory memory{&bytes};
  // libavformat may free and replace this buffer, so it has to come from av_malloc, and the
  // cleanup frees io->buffer instead of this pointer.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(16 * 1024));
  AVIOContext* io = avio_alloc_context(buffer, 16 * 1024, 0, &memory, read_memory, nullptr, seek_memory);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  // With custom I/O, avformat_close_input leaves the I/O context alone, so it is freed separately
  // at the end. A failed open frees the format context itself, which leaves only that cleanup, and
  // the result is 0 frames.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  int frames = 0;
  if (avformat_open_input(&format, nullptr, av_find_input_format("mp4"), nullptr) == 0) {
    const AVStream* stream = format->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    // The thread count takes effect only if set before avcodec_open2.
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive_all = [&] {
      // One packet can yield no frame or several, so frames are taken until the decoder has none
      // ready.
      while (avcodec_receive_frame(decoder, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) == 0) {
      avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      receive_all();
    }
    // The null packet starts draining. Frames the decoder still holds back for reordering come out
    // only now, and without this the count could fall short of 300.
    avcodec_send_packet(decoder, nullptr);
    receive_all();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return frames;
}

void BM_DecodeGifMp4_veska(benchmark::State& state) {
  // The decoder is given a string, so the bytes are copied once here, outside the timed loop.
  const std::string bytes(clip().begin(), clip().end());
  for (auto _ : state) {
    const gifs::DecodedGif gif = gifs::decode_gif_animation(bytes, gifs::GifSize::Preview);
    if (!gif.image) {
      state.SkipWithError("the clip did not decode");
      return;
    }
    benchmark::DoNotOptimize(gif.size);
  }
}
BENCHMARK(BM_DecodeGifMp4_veska)->Name("BM_DecodeGifMp4/veska")->Unit(benchmark::kMillisecond);

void BM_DecodeGifMp4_libavcodec(benchmark::State& state) {
  for (auto _ : state) {
    const int frames = bare_decode(clip());
    // Checking the full count, which must match the frames asked for in clip(), keeps a partial
    // decode from passing as a fast one.
    if (frames != 300) {
      state.SkipWithError("the clip did not decode");
      return;
    }
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_DecodeGifMp4_libavcodec)->Name("BM_DecodeGifMp4/libavcodec")->Unit(benchmark::kMillisecond);

}  // namespace
