// Test clips: frames of a moving pattern encoded with libx264 (or MPEG-4
// Part 2) and muxed as MP4 into a temporary file, whose bytes come back.

#include "veska/screen_capture/testing/test_clips.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace veska::screen_capture::testing {

namespace {

// Never returns, so the code after a failed check can rely on the check having held, and no
// function here needs an error result.
[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "make_test_clip: %s\n", what);
  std::abort();
}

// libav reports errors as negative numbers; zero and positive results both mean success, as
// avformat_write_header may return 1.
void check(int result, const char* what) {
  if (result < 0) give_up(what);
}

// Fills planar YUV 4:2:0: full-size luma, then two chroma planes of half the width and height.
// Rows start linesize bytes apart, which can be more than the width because of alignment.
void paint(AVFrame& frame, int k) {
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // The cast keeps the low 8 bits, so the ramp wraps: x = 100, y = 40, k = 0 gives 280, stored
      // as 24. Each frame adds 6 to every pixel.
      frame.data[0][y * frame.linesize[0] + x] = static_cast<std::uint8_t>((x + y + k * 3) * 2);
    }
  }
  for (int y = 0; y < frame.height / 2; ++y) {
    for (int x = 0; x < frame.width / 2; ++x) {
      frame.data[1][y * frame.linesize[1] + x] = static_cast<std::uint8_t>(128 + y + k * 2);
      frame.data[2][y * frame.linesize[2] + x] = static_cast<std::uint8_t>(64 + x + k * 5);
    }
  }
}

// Takes every packet the encoder has ready, which may be none or several for one frame sent.
// EAGAIN means it wants another frame, EOF that the flush has given everything.
void write_packets(AVCodecContext& encoder, AVFormatContext& muxer, AVStream& stream, AVPacket& packet) {
  for (;;) {
    const int got = avcodec_receive_packet(&encoder, &packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    check(got, "receive packet");
    // Every frame lasts one frame time, the last one too.
    packet.duration = 1;
    // The muxer may have replaced the stream's time base while writing the header. With 1/30
    // against 1/15360, a timestamp of 2 becomes 1024; the duration is converted along with it.
    av_packet_rescale_ts(&packet, encoder.time_base, stream.time_base);
    packet.stream_index = stream.index;
    // The muxer takes over the packet's data and leaves the packet blank, so the loop can receive
    // into it again.
    check(av_interleaved_write_frame(&muxer, &packet), "write packet");
  }
}

}  // namespace

std::vector<std::uint8_t> make_test_clip(const TestClip& clip) {
  // The encoder reports its statistics at every close.
  av_log_set_level(AV_LOG_QUIET);
  // Together with the process id this keeps file names apart between calls, threads and test
  // programs running at once.
  static std::atomic<int> counter{0};
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("veska-clip-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)) + ".mp4");
  const AVCodec* codec = clip.codec == ClipCodec::H264 ? avcodec_find_encoder_by_name("libx264")
                                                       : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) give_up("no encoder");
  AVFormatContext* muxer = nullptr;
  check(avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str()), "muxer");
  AVStream* stream = avformat_new_stream(muxer, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  if (stream == nullptr || encoder == nullptr) give_up("allocation");
  encoder->width = clip.width;
  encoder->height = clip.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, clip.fps};
  encoder->framerate = AVRational{clip.fps, 1};
  encoder->gop_size = clip.fps * 2;
  encoder->thread_count = 1;
  // MP4 keeps the parameter sets in its header, not in the samples. The flag must be set before
  // the encoder opens, so that the parameters copied below carry them.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (clip.codec == ClipCodec::H264) av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
  check(avcodec_open2(encoder, codec, nullptr), "open encoder");
  check(avcodec_parameters_from_context(stream->codecpar, encoder), "parameters");
  stream->time_base = encoder->time_base;
  check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  AVDictionary* options = nullptr;
  // The index is only known at the end, so the muxer then moves it in front of the samples, inside
  // av_write_trailer.
  if (clip.index_first) av_dict_set(&options, "movflags", "+faststart", 0);
  check(avformat_write_header(muxer, &options), "header");
  av_dict_free(&options);

  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = encoder->pix_fmt;
  frame->width = clip.width;
  frame->height = clip.height;
  check(av_frame_get_buffer(frame, 0), "frame buffer");
  for (int k = 0; k < clip.frames; ++k) {
    // The encoder may still hold the buffer of the frame sent before; painting into it would
    // change a queued picture.
    check(av_frame_make_writable(frame), "writable frame");
    paint(*frame, k);
    frame->pts = k;
    check(avcodec_send_frame(encoder, frame), "send frame");
    write_packets(*encoder, *muxer, *stream, *packet);
  }
  // A null frame starts draining: the frames still held back come out in the call below, before
  // the trailer writes the index.
  check(avcodec_send_frame(encoder, nullptr), "flush");
  write_packets(*encoder, *muxer, *stream, *packet);
  check(av_write_trailer(muxer), "trailer");
  avio_closep(&muxer->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  avformat_free_context(muxer);

  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  std::filesystem::remove(path);
  if (bytes.empty()) give_up("empty file");
  return bytes;
}

std::vector<std::uint8_t> pad_mp4(std::vector<std::uint8_t> file, std::size_t size) {
  // A box needs 8 bytes for its length and type. Growing 1000 bytes to 1500 appends a box of 500:
  // length 00 00 01 F4, "free", then 492 zeros.
  if (size < file.size() + 8) give_up("padding too small");
  const std::size_t box = size - file.size();
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(box >> shift));
  for (const char c : {'f', 'r', 'e', 'e'}) file.push_back(static_cast<std::uint8_t>(c));
  file.resize(size, 0);
  return file;
}

}  // namespace veska::screen_capture::testing
