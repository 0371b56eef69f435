// The clip reader of the GIF catalog's MP4 files on Linux, over libavformat,
// libavcodec and libswscale. The files come from outside, so the libraries
// see only the bytes in memory: the MP4 demuxer alone, no protocols and no
// outside data references (a reference would open another file), H.264
// alone, on one thread, with every frame limited to 640 pixels a side before
// any of it is decoded.
//
// The libraries are opened when the first clip is, not linked into the
// program: with what they bring in themselves (librsvg, GnuTLS, libxml2 and
// every codec library, over a hundred in all) they would be mapped, relocated
// and started at every start, though most sessions never show a clip.

#if !defined(_WIN32)

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "veska/screen_capture/gif_video.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

namespace veska::screen_capture {

namespace {

constexpr int k_io_buffer_bytes = 16 * 1024;
constexpr int k_min_side = 2;
constexpr int k_max_side = 640;
// Packets of one read: the demuxer skips the other streams itself, so this
// only ends a file that never yields a packet of its video stream.
constexpr int k_max_packets_per_read = 64;
// More streams than a clip has are not worth their tables.
constexpr const char* k_max_streams = "8";
constexpr AVRational k_units{1, 10'000'000};

struct MemoryInput {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_memory(void* opaque, std::uint8_t* buffer, int size) {
  auto* input = static_cast<MemoryInput*>(opaque);
  const std::size_t left = input->bytes.size() - input->at;
  if (left == 0 || size <= 0) return AVERROR_EOF;
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  std::memcpy(buffer, input->bytes.data() + input->at, count);
  input->at += count;
  return static_cast<int>(count);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* input = static_cast<MemoryInput*>(opaque);
  const auto size = static_cast<std::int64_t>(input->bytes.size());
  if ((whence & AVSEEK_SIZE) != 0) return size;
  whence &= ~AVSEEK_FORCE;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<std::int64_t>(input->at);
  } else if (whence == SEEK_END) {
    base = size;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (offset < -base || offset > size - base) return AVERROR(EINVAL);
  input->at = static_cast<std::size_t>(base + offset);
  return base + offset;
}

// Every file the demuxer would open besides the clip itself (a data
// reference, a playlist entry) is refused, whatever the options say.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The functions the reader calls, each with the library that holds it.
#define VESKA_LIBAV_FUNCTIONS(X) \
  X(util, av_dict_count) \
  X(util, av_dict_free) \
  X(util, av_dict_set) \
  X(util, av_frame_alloc) \
  X(util, av_frame_free) \
  X(util, av_frame_get_buffer) \
  X(util, av_frame_unref) \
  X(util, av_free) \
  X(util, av_freep) \
  X(util, av_log_set_level) \
  X(util, av_malloc) \
  X(util, av_rescale_q) \
  X(codec, av_packet_alloc) \
  X(codec, av_packet_free) \
  X(codec, av_packet_unref) \
  X(codec, avcodec_alloc_context3) \
  X(codec, avcodec_find_decoder) \
  X(codec, avcodec_free_context) \
  X(codec, avcodec_open2) \
  X(codec, avcodec_parameters_to_context) \
  X(codec, avcodec_receive_frame) \
  X(codec, avcodec_send_packet) \
  X(format, av_find_input_format) \
  X(format, av_read_frame) \
  X(format, avformat_alloc_context) \
  X(format, avformat_close_input) \
  X(format, avformat_open_input) \
  X(format, avio_alloc_context) \
  X(format, avio_context_free) \
  X(scale, sws_freeContext) \
  X(scale, sws_getCachedContext) \
  X(scale, sws_isSupportedOutput) \
  X(scale, sws_scale)

struct Libav {
#define VESKA_LIBAV_POINTER(library, name) decltype(&::name) name = nullptr;
  VESKA_LIBAV_FUNCTIONS(VESKA_LIBAV_POINTER)
#undef VESKA_LIBAV_POINTER
};

// The libraries of the major versions this reader was built against, opened
// on the first clip and kept open to the program's end; null, and no clip
// decodes, when one of them or one of its functions is missing.
const Libav* load_libav() {
  static const std::unique_ptr<const Libav> loaded = []() -> std::unique_ptr<const Libav> {
    void* const util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* const codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* const format = dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* const scale = dlopen("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (util == nullptr || codec == nullptr || format == nullptr || scale == nullptr) return nullptr;
    auto av = std::make_unique<Libav>();
    bool complete = true;
#define VESKA_LIBAV_RESOLVE(library, name) \
  av->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && av->name != nullptr;
    VESKA_LIBAV_FUNCTIONS(VESKA_LIBAV_RESOLVE)
#undef VESKA_LIBAV_RESOLVE
    if (!complete) return nullptr;
    // Damaged clips would each write their complaints to the terminal.
    av->av_log_set_level(AV_LOG_QUIET);
    return av;
  }();
  return loaded.get();
}

#undef VESKA_LIBAV_FUNCTIONS

std::int64_t to_units(const Libav& av, std::int64_t value, AVRational base) {
  if (base.num <= 0 || base.den <= 0) return 0;
  return av.av_rescale_q(value, base, k_units);
}

class LibavGifVideoReader final : public GifVideoReader {
 public:
  explicit LibavGifVideoReader(const Libav& av) : m_av(av) {}
  LibavGifVideoReader(const LibavGifVideoReader&) = delete;
  LibavGifVideoReader& operator=(const LibavGifVideoReader&) = delete;

  ~LibavGifVideoReader() override {
    m_av.sws_freeContext(m_converter);
    m_av.sws_freeContext(m_fitter);
    m_av.av_frame_free(&m_fitted);
    m_av.av_frame_free(&m_frame);
    m_av.av_packet_free(&m_packet);
    m_av.avcodec_free_context(&m_decoder);
    m_av.avformat_close_input(&m_format);
    if (m_io != nullptr) {
      m_av.av_freep(&m_io->buffer);
      m_av.avio_context_free(&m_io);
    }
  }

  bool open(std::span<const std::uint8_t> bytes) {
    m_input.bytes.assign(bytes.begin(), bytes.end());
    auto* buffer = static_cast<std::uint8_t*>(m_av.av_malloc(k_io_buffer_bytes));
    if (buffer == nullptr) return false;
    m_io = m_av.avio_alloc_context(buffer, k_io_buffer_bytes, 0, &m_input, read_memory, nullptr, seek_memory);
    if (m_io == nullptr) {
      m_av.av_free(buffer);
      return false;
    }
    m_format = m_av.avformat_alloc_context();
    if (m_format == nullptr) return false;
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->io_open = refuse_open;
    AVDictionary* options = nullptr;
    m_av.av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    m_av.av_dict_set(&options, "codec_whitelist", "h264", 0);
    m_av.av_dict_set(&options, "protocol_whitelist", "", 0);
    m_av.av_dict_set(&options, "enable_drefs", "0", 0);
    m_av.av_dict_set(&options, "max_streams", k_max_streams, 0);
    const AVInputFormat* mp4 = m_av.av_find_input_format("mp4");
    // On failure the context is freed (and nulled); the memory input is ours.
    const int opened = mp4 == nullptr ? AVERROR_DEMUXER_NOT_FOUND : m_av.avformat_open_input(&m_format, nullptr, mp4, &options);
    // An option left over was not applied: better no clip than one read
    // without its safeguards.
    const bool all_applied = m_av.av_dict_count(options) == 0;
    m_av.av_dict_free(&options);
    if (opened < 0 || !all_applied) return false;

    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
      AVStream* stream = m_format->streams[i];
      if (m_stream == nullptr && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        m_stream = stream;
      } else {
        stream->discard = AVDISCARD_ALL;
      }
    }
    if (m_stream == nullptr) return false;
    const AVCodecParameters& parameters = *m_stream->codecpar;
    m_codec = parameters.codec_id == AV_CODEC_ID_H264 ? VideoCodec::H264 : VideoCodec::Other;
    m_size = {static_cast<std::uint32_t>(std::max(parameters.width, 0)),
              static_cast<std::uint32_t>(std::max(parameters.height, 0))};
    if (m_stream->duration > 0 && m_stream->duration != AV_NOPTS_VALUE) {
      m_duration = static_cast<std::uint64_t>(std::max<std::int64_t>(to_units(m_av, m_stream->duration, m_stream->time_base), 0));
    } else if (m_format->duration > 0 && m_format->duration != AV_NOPTS_VALUE) {
      m_duration = static_cast<std::uint64_t>(std::max<std::int64_t>(to_units(m_av, m_format->duration, AV_TIME_BASE_Q), 0));
    }
    open_decoder(parameters);
    return true;
  }

  [[nodiscard]] std::optional<std::uint64_t> duration() const override { return m_duration; }
  [[nodiscard]] VideoCodec codec() const override { return m_codec; }
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> native_size() const override { return m_size; }

  VideoRead read() override {
    VideoRead out;
    m_held = false;
    if (m_decoder == nullptr || m_failed) {
      out.error = true;
      return out;
    }
    if (m_ended) {
      out.end_of_stream = true;
      return out;
    }
    m_av.av_frame_unref(m_frame);
    int received = m_av.avcodec_receive_frame(m_decoder, m_frame);
    if (received == AVERROR(EAGAIN)) {
      if (!feed()) return fail();
      received = m_av.avcodec_receive_frame(m_decoder, m_frame);
    }
    if (received == AVERROR(EAGAIN)) return out;
    if (received == AVERROR_EOF) {
      m_ended = true;
      out.end_of_stream = true;
      return out;
    }
    if (received < 0) return fail();
    // A stream may change its size midway; each frame is held to the limits.
    if (m_frame->width < k_min_side || m_frame->height < k_min_side || m_frame->width > k_max_side ||
        m_frame->height > k_max_side) {
      return fail();
    }
    const std::int64_t stamp = m_frame->best_effort_timestamp != AV_NOPTS_VALUE ? m_frame->best_effort_timestamp
                               : m_frame->pts != AV_NOPTS_VALUE                 ? m_frame->pts
                                                                                : 0;
    out.timestamp = to_units(m_av, stamp, m_stream->time_base);
    if (m_frame->pkt_duration > 0) out.duration = to_units(m_av, m_frame->pkt_duration, m_stream->time_base);
    out.sample = true;
    m_held = true;
    return out;
  }

  [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> sample_size() const override {
    if (!m_held) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(m_frame->width), static_cast<std::uint32_t>(m_frame->height)};
  }

  bool copy_sample(VideoFrame& frame) override { return m_held && convert(*m_frame, frame); }

  bool copy_fitted_sample(VideoFrame& frame, std::pair<std::uint32_t, std::uint32_t> size) override {
    if (!m_held) return false;
    const auto width = static_cast<int>(std::min<std::uint32_t>(size.first, k_max_side + 1));
    const auto height = static_cast<int>(std::min<std::uint32_t>(size.second, k_max_side + 1));
    if (width < 1 || height < 1 || width > m_frame->width || height > m_frame->height) return false;
    if (width == m_frame->width && height == m_frame->height) return convert(*m_frame, frame);
    const auto format = static_cast<AVPixelFormat>(m_frame->format);
    if (m_av.sws_isSupportedOutput(format) == 0) {
      // A format the scalers cannot write: scaled and converted at once.
      return convert(*m_frame, frame, width, height, SWS_BILINEAR);
    }
    // Scaled in the decoder's own format first, then converted: its planes
    // hold a quarter to a half of the bytes of BGRA, and libswscale's planar
    // scalers are vectorised where its scaling BGRA writer is not, so this
    // costs about a third of converting the whole frame and resizing it.
    if (m_fitted == nullptr) m_fitted = m_av.av_frame_alloc();
    if (m_fitted == nullptr) return false;
    if (m_fitted->width != width || m_fitted->height != height || m_fitted->format != format) {
      m_av.av_frame_unref(m_fitted);
      m_fitted->width = width;
      m_fitted->height = height;
      m_fitted->format = format;
      if (m_av.av_frame_get_buffer(m_fitted, 0) < 0) {
        m_av.av_frame_unref(m_fitted);
        return false;
      }
    }
    m_fitter = m_av.sws_getCachedContext(m_fitter, m_frame->width, m_frame->height, format, width, height, format,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m_fitter == nullptr ||
        m_av.sws_scale(m_fitter, m_frame->data, m_frame->linesize, 0, m_frame->height, m_fitted->data, m_fitted->linesize) !=
            height) {
      return false;
    }
    return convert(*m_fitted, frame);
  }

 private:
  // `source` in BGRA, top-down, scaled to `width` × `height` (its own size
  // when 0) with `filter`.
  bool convert(const AVFrame& source, VideoFrame& frame, int width = 0, int height = 0, int filter = SWS_POINT) {
    if (width == 0) width = source.width;
    if (height == 0) height = source.height;
    m_converter = m_av.sws_getCachedContext(m_converter, source.width, source.height,
                                       static_cast<AVPixelFormat>(source.format), width, height, AV_PIX_FMT_BGRA,
                                       filter, nullptr, nullptr, nullptr);
    if (m_converter == nullptr) return false;
    // The converters write whole blocks of pixels, up to 14 past the end of
    // a row (and so of the last row's buffer): rows go out at a stride of
    // whole 32-pixel blocks and are closed up afterwards.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 32 * 4;
    frame.bgra.resize(stride * static_cast<std::size_t>(height));
    std::uint8_t* const pixels = frame.bgra.data();
    std::uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (m_av.sws_scale(m_converter, source.data, source.linesize, 0, source.height, planes, strides) != height) return false;
    if (stride != row) {
      for (std::size_t y = 1; y < static_cast<std::size_t>(height); ++y) {
        std::memmove(pixels + y * row, pixels + y * stride, row);
      }
    }
    frame.bgra.resize(row * static_cast<std::size_t>(height));
    frame.width = static_cast<std::uint32_t>(width);
    frame.height = static_cast<std::uint32_t>(height);
    return true;
  }

  void open_decoder(const AVCodecParameters& parameters) {
    if (m_codec != VideoCodec::H264 || parameters.width < k_min_side || parameters.height < k_min_side ||
        parameters.width > k_max_side || parameters.height > k_max_side) {
      return;
    }
    const AVCodec* h264 = m_av.avcodec_find_decoder(AV_CODEC_ID_H264);
    if (h264 == nullptr) return;
    m_decoder = m_av.avcodec_alloc_context3(h264);
    m_packet = m_av.av_packet_alloc();
    m_frame = m_av.av_frame_alloc();
    if (m_decoder == nullptr || m_packet == nullptr || m_frame == nullptr ||
        m_av.avcodec_parameters_to_context(m_decoder, &parameters) < 0) {
      m_av.avcodec_free_context(&m_decoder);
      return;
    }
    m_decoder->thread_count = 1;
    m_decoder->thread_type = 0;
    m_decoder->max_pixels = std::int64_t{k_max_side} * k_max_side;
    m_decoder->pkt_timebase = m_stream->time_base;
    AVDictionary* options = nullptr;
    m_av.av_dict_set(&options, "codec_whitelist", "h264", 0);
    const int opened = m_av.avcodec_open2(m_decoder, h264, &options);
    m_av.av_dict_free(&options);
    if (opened < 0) m_av.avcodec_free_context(&m_decoder);
  }

  // Hands the decoder the stream's next packet, or the end of the stream.
  bool feed() {
    if (m_flushed) return true;
    for (int i = 0; i < k_max_packets_per_read; ++i) {
      const int got = m_av.av_read_frame(m_format, m_packet);
      if (got == AVERROR_EOF) {
        m_flushed = true;
        return m_av.avcodec_send_packet(m_decoder, nullptr) >= 0;
      }
      if (got < 0) return false;
      if (m_packet->stream_index != m_stream->index) {
        m_av.av_packet_unref(m_packet);
        continue;
      }
      // A packet cut short by the end of the file is a damaged clip.
      const bool whole = (m_packet->flags & AV_PKT_FLAG_CORRUPT) == 0;
      const int sent = whole ? m_av.avcodec_send_packet(m_decoder, m_packet) : AVERROR_INVALIDDATA;
      m_av.av_packet_unref(m_packet);
      return sent >= 0 || sent == AVERROR(EAGAIN);
    }
    return false;
  }

  VideoRead fail() {
    m_failed = true;
    m_held = false;
    VideoRead out;
    out.error = true;
    return out;
  }

  const Libav& m_av;
  MemoryInput m_input;
  AVIOContext* m_io = nullptr;
  AVFormatContext* m_format = nullptr;
  AVStream* m_stream = nullptr;
  AVCodecContext* m_decoder = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwsContext* m_converter = nullptr;
  // The kept frame scaled to its fitted size, before its conversion.
  SwsContext* m_fitter = nullptr;
  AVFrame* m_fitted = nullptr;
  std::optional<std::uint64_t> m_duration;
  VideoCodec m_codec = VideoCodec::Other;
  std::pair<std::uint32_t, std::uint32_t> m_size{0, 0};
  bool m_held = false;
  bool m_flushed = false;
  bool m_ended = false;
  bool m_failed = false;
};

}  // namespace

std::unique_ptr<GifVideoReader> open_gif_video(std::span<const std::uint8_t> bytes) {
  const Libav* const av = load_libav();
  if (av == nullptr) return nullptr;
  auto reader = std::make_unique<LibavGifVideoReader>(*av);
  if (!reader->open(bytes)) return nullptr;
  return reader;
}

}  // namespace veska::screen_capture

#endif
