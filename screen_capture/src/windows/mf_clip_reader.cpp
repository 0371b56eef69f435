// The clip reader of the GIF catalog on Windows (see mf_clip_reader.hpp).
// The clips come from outside: the source reader sees only a memory stream
// over at most 5 MiB, every size is checked against the buffer it is read
// from, and a failure anywhere is the clip's refusal, never a text.

#if defined(_WIN32)

#include "windows/mf_clip_reader.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "veska/screen_capture/gif_video.hpp"

// Declared by the system's mfidl.h but not by the toolchain's; mfplat
// exports it.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byte_stream);

namespace veska::screen_capture {
namespace mf {

namespace {

// The SDK defines this selector as an enum constant, while the reader's methods take a DWORD; the
// one cast here serves every call below.
constexpr DWORD k_video_stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
// Media Foundation counts time in 100 ns units, so 150,000,000 is 15 seconds. The value caps the
// duration that is reported; a longer clip is not refused for it.
constexpr std::uint64_t k_longest_clip = 150'000'000;
// Boxes looked at on one level of an MP4 file before it counts as damaged.
constexpr int k_most_boxes = 4096;

// The 32-bit value `MFVideoArea`'s offsets carry: the integer part in the
// high half (the fraction is dropped).
std::int32_t area_offset(const MFOffset& offset) { return offset.value; }

// Reads one aperture attribute and accepts it only if it lies wholly inside the frame. `x` and `y`
// are written on success alone, so a caller can try a second key after a refusal. In a 1920×1088
// frame an area of 1920×1080 at (0, 0) passes, while the same area at (8, 0) is refused because 8
// + 1920 exceeds 1920.
std::optional<std::pair<std::uint32_t, std::uint32_t>> usable_aperture(IMFMediaType* type, const GUID& key,
                                                                       std::uint32_t frame_width,
                                                                       std::uint32_t frame_height,
                                                                       std::int32_t& x, std::int32_t& y) {
  UINT32 size = 0;
  // The stored size must match exactly before the blob is read into the fixed-size struct.
  if (FAILED(type->GetBlobSize(key, &size)) || size != sizeof(MFVideoArea)) return std::nullopt;
  MFVideoArea area{};
  if (FAILED(type->GetBlob(key, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) || size != sizeof area) {
    return std::nullopt;
  }
  const std::int32_t left = area_offset(area.OffsetX);
  const std::int32_t top = area_offset(area.OffsetY);
  // The offsets and sides are signed. Negative ones have to go here, before the casts below would
  // turn them into huge unsigned values.
  if (left < 0 || top < 0 || area.Area.cx < 2 || area.Area.cy < 2) return std::nullopt;
  const auto width = static_cast<std::uint64_t>(area.Area.cx);
  const auto height = static_cast<std::uint64_t>(area.Area.cy);
  // The sums are made in 64 bits so that they cannot wrap past the comparison.
  if (static_cast<std::uint64_t>(left) + width > frame_width || static_cast<std::uint64_t>(top) + height > frame_height) {
    return std::nullopt;
  }
  x = left;
  y = top;
  return std::pair{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// --- the MP4 file's own statement of its video codec ---

std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened before its shift, since a plain byte would be promoted to a signed int
  // and 24 places could reach its sign bit. Nothing is checked here: the caller must know that
  // four bytes exist at `at`.
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         std::uint32_t{bytes[at + 3]};
}

// Both members are views into the file's bytes, so a Box is valid only as long as those bytes are.
struct Box {
  std::string_view type;
  std::span<const std::uint8_t> body;
};

// The boxes of one level in order; empty when one of them does not fit the
// level (a damaged file) or there are more than the bound.
std::vector<Box> boxes_of(std::span<const std::uint8_t> level) {
  std::vector<Box> out;
  std::size_t at = 0;
  // `at` never passes the end, because each accepted size is at most what was left, so the
  // subtraction cannot wrap. A tail shorter than 8 bytes is ignored and does not count as damage.
  while (level.size() - at >= 8) {
    if (out.size() == k_most_boxes) return {};
    std::uint64_t size = big_endian_32(level, at);
    std::size_t header = 8;
    const std::size_t left = level.size() - at;
    // A size of 1 means that the real 64-bit size follows the type, which makes the header 16
    // bytes long; a size of 0 means that the box runs to the end of its level.
    if (size == 1) {
      if (left < 16) return {};
      size = std::uint64_t{big_endian_32(level, at + 8)} << 32 | big_endian_32(level, at + 12);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    // The lower bound keeps the body length from wrapping and makes every round advance by at
    // least 8 bytes. With size 24 and a plain header, the body is 16 bytes and the next box starts
    // 24 bytes on.
    if (size < header || size > left) return {};
    out.push_back(Box{std::string_view(reinterpret_cast<const char*>(level.data() + at + 4), 4),
                      level.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

// Gives the first box of that type. The whole level is parsed before the search, so damage
// anywhere in it hides even a matching box that comes earlier.
std::optional<std::span<const std::uint8_t>> child(std::span<const std::uint8_t> level, std::string_view type) {
  for (const Box& box : boxes_of(level)) {
    if (box.type == type) return box.body;
  }
  return std::nullopt;
}

// The video codec of one track, or nothing when it is not a video track.
std::optional<VideoCodec> track_codec(std::span<const std::uint8_t> track) {
  // The two kinds of failure differ for `mp4_stated_video_codec`: nothing lets it go on to the
  // next track, while `Other` ends its search. A track is passed over until its handler proves to
  // be video; from then on a missing table counts as `Other`.
  const auto media = child(track, "mdia");
  if (!media) return std::nullopt;
  // The handler's type follows its version, flags and a reserved word.
  const auto handler = child(*media, "hdlr");
  if (!handler || handler->size() < 12 || std::memcmp(handler->data() + 8, "vide", 4) != 0) return std::nullopt;
  const auto information = child(*media, "minf");
  const auto table = information ? child(*information, "stbl") : std::nullopt;
  const auto descriptions = table ? child(*table, "stsd") : std::nullopt;
  // Version and flags, the entry count, then the first entry's size and type.
  if (!descriptions || descriptions->size() < 16 || big_endian_32(*descriptions, 4) == 0) return VideoCodec::Other;
  // Four bytes of version and flags, four of entry count and four of entry size put the type at
  // bytes 12 to 15, hence the minimum of 16 above.
  const std::string_view entry(reinterpret_cast<const char*>(descriptions->data() + 12), 4);
  return entry == "avc1" || entry == "avc3" ? VideoCodec::H264 : VideoCodec::Other;
}

// --- the reader ---

std::optional<std::int32_t> declared_stride(IMFMediaType* type) {
  // The attribute is stored unsigned but carries a signed stride, negative for pictures stored
  // bottom row first. The cast restores the sign: 0xFFFFFF00 becomes -256.
  UINT32 stride = 0;
  if (FAILED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) return std::nullopt;
  return static_cast<std::int32_t>(stride);
}

// The source's own output is already decoded (a system whose source runs
// the decoder itself, as Wine's does).
bool is_decoded_type(const GUID& subtype) {
  return subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV ||
         subtype == MFVideoFormat_YV12 || subtype == MFVideoFormat_YUY2 || subtype == MFVideoFormat_RGB32 ||
         subtype == MFVideoFormat_ARGB32;
}

// Names only the major type and the subtype and leaves size, stride and aperture open. Success
// therefore says nothing about the layout, which `read_video_output_format` has to read back.
bool ask_output(IMFSourceReader* reader, const GUID& subtype) {
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(&type)) || FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(type->SetGUID(MF_MT_SUBTYPE, subtype))) {
    return false;
  }
  return SUCCEEDED(reader->SetCurrentMediaType(k_video_stream, nullptr, type.Get()));
}

// BT.601 at video range, the conversion libswscale makes on Linux.
void nv12_pixel(int luma, int blue_difference, int red_difference, std::uint8_t* out) {
  // The factors are scaled by 256, so adding 128 and shifting by 8 rounds the result. Luma 235
  // with neutral chroma 128 gives (298 × 219 + 128) >> 8 = 255 in all three channels, and luma 16
  // gives 0. Saturated colours can leave the range, hence the clamps. The bytes are written in the
  // order blue, green, red, alpha.
  const int c = 298 * (luma - 16);
  const int d = blue_difference - 128;
  const int e = red_difference - 128;
  out[0] = static_cast<std::uint8_t>(std::clamp((c + 516 * d + 128) >> 8, 0, 255));
  out[1] = static_cast<std::uint8_t>(std::clamp((c - 100 * d - 208 * e + 128) >> 8, 0, 255));
  out[2] = static_cast<std::uint8_t>(std::clamp((c + 409 * e + 128) >> 8, 0, 255));
  out[3] = 255;
}

// Locks a buffer for reading; unlocked when it goes.
class LockedBuffer {
 public:
  // Holds a plain pointer without a reference of its own, so the buffer must outlive this object.
  // The length taken is that of the valid data, not the buffer's capacity.
  explicit LockedBuffer(IMFMediaBuffer* buffer) : m_buffer(buffer) {
    DWORD length = 0;
    if (SUCCEEDED(buffer->Lock(&m_data, nullptr, &length))) {
      m_length = length;
      m_locked = true;
    }
  }
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;
  ~LockedBuffer() {
    if (m_locked) (void)m_buffer->Unlock();
  }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    // A failed lock yields an empty span, which the size checks of the copy functions refuse.
    return m_locked && m_data != nullptr ? std::span<const std::uint8_t>(m_data, m_length) : std::span<const std::uint8_t>();
  }
  [[nodiscard]] bool locked() const { return m_locked; }

 private:
  IMFMediaBuffer* m_buffer;
  BYTE* m_data = nullptr;
  std::size_t m_length = 0;
  bool m_locked = false;
};

// Copies the visible rectangle, top row first, from a picture stored in either direction. All
// bounds are proved before the frame is resized, so a refusal leaves the frame as it was.
bool copy_rgb32(std::span<const std::uint8_t> data, const ClipFrameFormat& format, VideoFrame& frame) {
  // Bytes from the start of a stored row to the right edge of the visible part, not just the
  // visible width.
  const std::uint64_t row = (std::uint64_t{static_cast<std::uint32_t>(format.x)} + format.width) * 4;
  const std::uint64_t stride = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(format.stride)));
  if (stride > k_clip_most_stride || stride < row) return false;
  // With a negative stride the buffer begins with the bottom row, so picture row 0 of 240 is
  // stored as row 239.
  const auto source_row = [&](std::uint64_t r) { return format.stride > 0 ? r : format.coded_height - 1 - r; };
  const std::uint64_t first = static_cast<std::uint32_t>(format.y);
  const std::uint64_t last = first + format.height - 1;
  // Has to come before `source_row` is called, whose subtraction would wrap for a row beyond the
  // coded height.
  if (format.coded_height == 0 || last >= format.coded_height) return false;
  // The visible row lying furthest into the buffer is the last one for a top-down picture and the
  // first for a bottom-up one. Only `row` bytes of it are required, so a final row without padding
  // is accepted. At 320×240 with stride -1280 that makes 1280 × 239 + 1280 = 307,200 bytes.
  const std::uint64_t deepest = std::max(source_row(first), source_row(last));
  if (data.size() < stride * deepest + row) return false;
  const std::size_t out_row = std::size_t{format.width} * 4;
  frame.bgra.resize(out_row * format.height);
  for (std::uint32_t r = 0; r < format.height; ++r) {
    const std::uint8_t* from = data.data() + stride * source_row(first + r) + std::uint64_t{static_cast<std::uint32_t>(format.x)} * 4;
    std::uint8_t* to = frame.bgra.data() + out_row * r;
    std::memcpy(to, from, out_row);
    // RGB32 gives its fourth byte no meaning, so the alpha is made opaque here.
    for (std::size_t i = 3; i < out_row; i += 4) to[i] = 255;
  }
  return true;
}

// Converts the visible rectangle of a luma plane followed by interleaved chroma at half
// resolution. An odd luma height rounds up, so 5 luma rows have 3 chroma rows. When no stride is
// stated, 115,200 bytes at 240 coded rows give 115,200 / 360 = 320.
bool copy_nv12(std::span<const std::uint8_t> data, const ClipFrameFormat& format, VideoFrame& frame) {
  const std::uint64_t luma_rows = format.coded_height;
  const std::uint64_t chroma_rows = (luma_rows + 1) / 2;
  if (luma_rows == 0 || format.stride < 0) return false;
  std::uint64_t stride = static_cast<std::uint64_t>(format.stride);
  // Without a stated stride the planes fill the buffer exactly.
  if (stride == 0 && data.size() % (luma_rows + chroma_rows) == 0) stride = data.size() / (luma_rows + chroma_rows);
  const std::uint64_t x = static_cast<std::uint32_t>(format.x);
  const std::uint64_t y = static_cast<std::uint32_t>(format.y);
  const std::uint64_t row = x + format.width;
  // A chroma pair covers two luma columns: an odd row end reads one more byte.
  if (stride > k_clip_most_stride || stride < row + (row % 2) || y + format.height > luma_rows) return false;
  if (data.size() < stride * (luma_rows + chroma_rows)) return false;
  const std::uint8_t* luma = data.data();
  // The chroma plane starts after the coded rows, not the visible ones: for 1080 visible rows in a
  // 1088-row frame it begins at row 1088.
  const std::uint8_t* chroma = luma + stride * luma_rows;
  const std::size_t out_row = std::size_t{format.width} * 4;
  frame.bgra.resize(out_row * format.height);
  for (std::uint32_t r = 0; r < format.height; ++r) {
    const std::uint64_t source = y + r;
    const std::uint8_t* luma_row = luma + stride * source;
    const std::uint8_t* chroma_row = chroma + stride * (source / 2);
    std::uint8_t* to = frame.bgra.data() + out_row * r;
    for (std::uint32_t c = 0; c < format.width; ++c) {
      const std::uint64_t column = x + c;
      // Two neighbouring columns share one chroma pair, so columns 4 and 5 both read bytes 4 and
      // 5.
      const std::uint64_t pair = column / 2 * 2;
      nv12_pixel(luma_row[column], chroma_row[pair], chroma_row[pair + 1], to + std::size_t{c} * 4);
    }
  }
  return true;
}

// `open` must succeed before anything is read. `read` then keeps the sample it got, and
// `copy_sample` converts that one with the format in force, until the next `read` drops it.
class MfGifVideoReader final : public GifVideoReader {
 public:
  MfGifVideoReader(ClipRuntime runtime, ComPtr<IMFSourceReader> reader)
      : m_runtime(std::move(runtime)), m_reader(std::move(reader)) {}

  bool open(std::optional<VideoCodec> stated_codec) {
    PROPVARIANT duration;
    // Initialised up front because the clear below runs even when the query fails.
    PropVariantInit(&duration);
    if (SUCCEEDED(m_reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration)) &&
        duration.vt == VT_UI8) {
      m_duration = std::min<std::uint64_t>(duration.uhVal.QuadPart, k_longest_clip);
    }
    PropVariantClear(&duration);
    // Everything is deselected first, so that audio or further video streams are not delivered or
    // decoded along with the clip.
    if (FAILED(m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE)) ||
        FAILED(m_reader->SetStreamSelection(k_video_stream, TRUE))) {
      return false;
    }
    ComPtr<IMFMediaType> native;
    GUID subtype{};
    if (FAILED(m_reader->GetNativeMediaType(k_video_stream, 0, &native)) ||
        FAILED(native->GetGUID(MF_MT_SUBTYPE, &subtype))) {
      return false;
    }
    // A decoded native type no longer shows which codec the file used, so it is accepted only when
    // the container itself states H.264. An empty `stated_codec` fails that comparison.
    if (subtype != MFVideoFormat_H264 && !(is_decoded_type(subtype) && stated_codec == VideoCodec::H264)) return false;
    const auto size = gif_video_frame_size(native.Get());
    if (!size) return false;
    m_size = *size;
    // A source that decodes by itself may not convert: NV12 is then taken
    // and converted here.
    if (!ask_output(m_reader.Get(), MFVideoFormat_RGB32) && !ask_output(m_reader.Get(), MFVideoFormat_NV12)) {
      return false;
    }
    m_format = read_video_output_format(m_reader.Get(), m_size.first, m_size.second);
    return m_format.has_value();
  }

  [[nodiscard]] std::optional<std::uint64_t> duration() const override { return m_duration; }
  [[nodiscard]] VideoCodec codec() const override { return VideoCodec::H264; }
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> native_size() const override { return m_size; }

  VideoRead read() override {
    VideoRead out;
    // Dropped before anything can fail, so after an error, the end or a gap `copy_sample` returns
    // false instead of repeating the previous picture.
    m_sample.Reset();
    DWORD stream = 0;
    DWORD flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    // A failure is permanent: once `m_failed` is set, the reader is not called again and each
    // later read reports the error.
    if (m_failed || FAILED(m_reader->ReadSample(k_video_stream, 0, &stream, &flags, &time, &sample)) ||
        (flags & MF_SOURCE_READERF_ERROR) != 0) {
      m_failed = true;
      out.error = true;
      return out;
    }
    out.timestamp = time;
    if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) {
      out.end_of_stream = true;
      return out;
    }
    if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0) {
      // The sample that comes with this flag already has the new layout, so the format must be
      // replaced before that sample can be copied. The native size found by `open` stays the
      // fallback.
      m_format = read_video_output_format(m_reader.Get(), m_size.first, m_size.second);
      if (!m_format) {
        m_failed = true;
        out.error = true;
        return out;
      }
    }
    // The source reader may succeed without a sample, for instance at a gap in the stream. That is
    // neither an error nor the end.
    if (!sample) return out;
    LONGLONG length = 0;
    if (SUCCEEDED(sample->GetSampleDuration(&length))) out.duration = length;
    out.sample = true;
    m_sample = std::move(sample);
    return out;
  }

  bool copy_sample(VideoFrame& frame) override {
    return m_sample && m_format && copy_video_sample(m_sample.Get(), *m_format, frame);
  }

 private:
  // Declared first: the runtime ends after the reader and the sample let go.
  ClipRuntime m_runtime;
  ComPtr<IMFSourceReader> m_reader;
  ComPtr<IMFSample> m_sample;
  std::optional<ClipFrameFormat> m_format;
  std::optional<std::uint64_t> m_duration;
  std::pair<std::uint32_t, std::uint32_t> m_size{0, 0};
  bool m_failed = false;
};

}  // namespace

// Each success must be paired with one `media_foundation_shutdown` on the same thread, because COM
// counts its initialisations per thread. A thread already set up as single-threaded makes
// `CoInitializeEx` fail, and the clip is then refused.
bool media_foundation_startup() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    // Takes back the COM initialisation, since the caller will not shut down after a false result.
    CoUninitialize();
    return false;
  }
  return true;
}

void media_foundation_shutdown() {
  (void)MFShutdown();
  CoUninitialize();
}

std::optional<ClipRuntime> ClipRuntime::start() {
  if (!media_foundation_startup()) return std::nullopt;
  return ClipRuntime();
}

// Gives up its own hold before taking over the other's, and leaves the other without one, so each
// startup is matched by a single shutdown. Without the self-check, a self-move would shut the
// runtime down and still count as holding it.
ClipRuntime& ClipRuntime::operator=(ClipRuntime&& other) noexcept {
  if (this != &other) {
    if (m_held) media_foundation_shutdown();
    m_held = std::exchange(other.m_held, false);
  }
  return *this;
}

ClipRuntime::~ClipRuntime() {
  if (m_held) media_foundation_shutdown();
}

// The attribute packs the width into the high half and the height into the low half:
// 0x0000028000000168 is 640×360. Either side outside the clip limits refuses the whole size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> gif_video_frame_size(IMFMediaType* type) {
  UINT64 packed = 0;
  if (type == nullptr || FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(packed >> 32);
  const auto height = static_cast<std::uint32_t>(packed & 0xFFFF'FFFFU);
  const auto fits = [](std::uint32_t side) { return side >= k_clip_least_side && side <= k_clip_most_side; };
  if (!fits(width) || !fits(height)) return std::nullopt;
  return std::pair{width, height};
}

// Describes what the reader really delivers, which may be padded or flipped compared with what was
// asked for. `open` calls it once, and `read` again after each type change.
std::optional<ClipFrameFormat> read_video_output_format(IMFSourceReader* reader, std::uint32_t fallback_width,
                                                        std::uint32_t fallback_height) {
  ComPtr<IMFMediaType> type;
  GUID subtype{};
  if (FAILED(reader->GetCurrentMediaType(k_video_stream, &type)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
    return std::nullopt;
  }
  ClipFrameFormat format;
  if (subtype == MFVideoFormat_RGB32) {
    format.pixels = ClipPixels::Rgb32;
  } else if (subtype == MFVideoFormat_NV12) {
    format.pixels = ClipPixels::Nv12;
  } else {
    return std::nullopt;
  }
  const auto size = gif_video_frame_size(type.Get());
  if (!size) return std::nullopt;
  const auto [frame_width, frame_height] = *size;
  // A stated stride wins. Otherwise it is computed for RGB32, possibly as a negative value, while
  // for NV12 `copy_nv12` derives a zero stride from the buffer size.
  if (const auto stride = declared_stride(type.Get())) {
    format.stride = *stride;
  } else if (format.pixels == ClipPixels::Rgb32) {
    LONG computed = 0;
    if (FAILED(MFGetStrideForBitmapInfoHeader(MFVideoFormat_RGB32.Data1, frame_width, &computed))) return std::nullopt;
    format.stride = computed;
  }
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The display aperture is preferred to the geometric one. With neither usable, the native size
  // cuts off the padding: a 1920×1088 output of a 1920×1080 clip shows 1080 rows from the top left
  // corner.
  auto visible = usable_aperture(type.Get(), MF_MT_MINIMUM_DISPLAY_APERTURE, frame_width, frame_height, x, y);
  if (!visible) visible = usable_aperture(type.Get(), MF_MT_GEOMETRIC_APERTURE, frame_width, frame_height, x, y);
  if (!visible) {
    x = 0;
    y = 0;
    visible = std::pair{std::min(fallback_width, frame_width), std::min(fallback_height, frame_height)};
  }
  format.x = x;
  format.y = y;
  format.width = visible->first;
  format.height = visible->second;
  // Keeps the full height with its padding, which the copy functions need to flip rows and to find
  // the chroma plane.
  format.coded_height = frame_height;
  if (format.width == 0 || format.height == 0) return std::nullopt;
  return format;
}

bool copy_video_sample(IMFSample* sample, const ClipFrameFormat& format, VideoFrame& frame) {
  // The copy functions cast the offsets to unsigned and subtract 1 from the last row's index, so
  // they rely on these checks.
  if (sample == nullptr || format.width == 0 || format.height == 0 || format.x < 0 || format.y < 0) return false;
  ComPtr<IMFMediaBuffer> buffer;
  // A sample may consist of several buffers; the row arithmetic needs them as one block.
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || !buffer) return false;
  // Declared after `buffer`, so the unlock runs before the buffer is released.
  const LockedBuffer locked(buffer.Get());
  if (!locked.locked()) return false;
  const bool copied = format.pixels == ClipPixels::Rgb32 ? copy_rgb32(locked.bytes(), format, frame)
                                                         : copy_nv12(locked.bytes(), format, frame);
  if (!copied) return false;
  frame.width = format.width;
  frame.height = format.height;
  return true;
}

// Only the first video track decides. Nothing is returned when there is no readable movie box or
// no video track, and `open` then accepts only a native H.264 type.
std::optional<VideoCodec> mp4_stated_video_codec(std::span<const std::uint8_t> file) {
  const auto movie = child(file, "moov");
  if (!movie) return std::nullopt;
  for (const Box& box : boxes_of(*movie)) {
    if (box.type != "trak") continue;
    if (const auto codec = track_codec(box.body)) return codec;
  }
  return std::nullopt;
}

// Takes over both the reader and the runtime hold. When `open` refuses, destroying the clip lets
// go of them.
std::unique_ptr<GifVideoReader> open_source_reader_clip(ComPtr<IMFSourceReader> reader,
                                                        std::optional<VideoCodec> stated_codec, ClipRuntime runtime) {
  if (!reader) return nullptr;
  auto clip = std::make_unique<MfGifVideoReader>(std::move(runtime), std::move(reader));
  if (!clip->open(stated_codec)) return nullptr;
  return clip;
}

}  // namespace mf

// Checks the bytes, starts the runtime, wraps the bytes in a memory stream and builds a source
// reader on it; the codec is read from the same bytes separately. Each failure gives a null
// pointer.
std::unique_ptr<GifVideoReader> open_gif_video(std::span<const std::uint8_t> bytes) {
  // An MP4 file begins with a box whose type follows its four size bytes, hence offset 4. The
  // length test must come first, and the upper limit also lets the size fit the UINT cast below.
  if (bytes.size() < 8 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0 || bytes.size() > mf::k_clip_most_bytes) {
    return nullptr;
  }
  auto runtime = mf::ClipRuntime::start();
  if (!runtime) return nullptr;
  // Released before the runtime (declared after it).
  mf::ComPtr<IStream> memory;
  // `Attach` takes over the reference that the call returns without adding another. A failed
  // creation leaves `memory` null, which the condition below tests first.
  memory.Attach(SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
  mf::ComPtr<IMFByteStream> stream;
  mf::ComPtr<IMFAttributes> stream_attributes;
  mf::ComPtr<IMFAttributes> attributes;
  mf::ComPtr<IMFSourceReader> reader;
  if (!memory || FAILED(MFCreateMFByteStreamOnStream(memory.Get(), &stream)) ||
      FAILED(stream.As(&stream_attributes)) ||
      FAILED(stream_attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"video/mp4")) ||
      FAILED(MFCreateAttributes(&attributes, 1)) ||
      FAILED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE)) ||
      FAILED(MFCreateSourceReaderFromByteStream(stream.Get(), attributes.Get(), &reader))) {
    return nullptr;
  }
  return mf::open_source_reader_clip(std::move(reader), mf::mp4_stated_video_codec(bytes), std::move(*runtime));
}

}  // namespace veska::screen_capture

#endif
