/*
 * Turns RGBA pictures into H.264 and H.264 back into RGBA through Media Foundation transforms,
 * with NV12 as the format between. Both create functions hand a configure step to
 * first_configured; it prepares a transform, agrees on media types, sets codec options and starts
 * streaming before the object exists. Encoding converts into a reused staging buffer, wraps it in
 * a timed sample and joins the bytes that exchange returns. Decoding runs the same exchange, then
 * refreshes the stored frame layout before it reads the newest picture, because plane offsets and
 * cropping come from that layout. Each object keeps a frame counter and reused buffers that its
 * calls change without a lock, so calls on one object must not overlap.
 */
#include "windows/hardware_h264.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace veska::screen_capture {

namespace {

// Converts to any std::expected with a string error, so functions with different result types can
// return it directly.
std::unexpected<std::string> fail(std::string_view prefix, HRESULT code) {
  return std::unexpected(mf::failure(prefix, code));
}

// The division tests for overflow before the product is made, and a product too large becomes the
// greatest 64-bit value. Size checks rely on this: a wrapped product would look small and pass, a
// saturated one exceeds any real buffer length.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Media Foundation keeps sizes and ratios as two 32-bit halves of one 64-bit attribute: width or
// numerator above, height or denominator below. 30 frames a second is pack(30, 1).
constexpr std::uint64_t pack(std::uint32_t high, std::uint32_t low) { return (std::uint64_t{high} << 32) | low; }

// Bounds the loops over a transform's offered types, so they end even if it answers every index.
constexpr std::uint32_t k_most_type_offers = 1024;

// Each attribute is set only while the earlier ones succeeded, so the returned code is that of the
// first failure. The frame rate is left out when absent, as the decoder does for its input type.
HRESULT set_video_basics(IMFMediaType* type, const GUID& subtype, std::uint32_t width, std::uint32_t height,
                         std::optional<std::uint32_t> frame_rate) {
  HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
  if (SUCCEEDED(hr) && frame_rate) hr = type->SetUINT64(MF_MT_FRAME_RATE, pack(*frame_rate, 1));
  if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
  return hr;
}

std::expected<mf::ComPtr<IMFMediaType>, std::string> new_media_type() {
  mf::ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(&type);
  if (SUCCEEDED(hr) && !type) hr = S_OK;
  if (FAILED(hr) || !type) return fail("MFCreateMediaType failed: ", hr);
  return type;
}

// The peak is one and a half times the mean: 2,000,000 gives 3,000,000. The product is made in 64
// bits; once the triple no longer fits 32 bits the result stays at 2,147,483,647, which is also
// the largest value the other branch can give, so the peak does not fall as the rate rises.
std::uint32_t max_bit_rate(std::uint32_t rate) {
  const std::uint64_t triple = std::uint64_t{rate} * 3;
  return triple > std::numeric_limits<std::uint32_t>::max() ? 2'147'483'647U : static_cast<std::uint32_t>(triple / 2);
}

// --- encoder configuration ---

std::expected<bool, std::string> set_h264_output_type(mf::ActiveTransform& active, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t frame_rate,
                                                      std::uint32_t bit_rate) {
  auto type = new_media_type();
  if (!type) return std::unexpected(type.error());
  HRESULT hr = set_video_basics(type->Get(), MFVideoFormat_H264, width, height, frame_rate);
  if (SUCCEEDED(hr)) hr = (*type)->SetUINT32(MF_MT_AVG_BITRATE, bit_rate);
  if (FAILED(hr)) return fail("SetOutputType(H264) failed: ", hr);
  // High, Main, then Baseline; the first accepted fixes CABAC.
  constexpr std::array<std::pair<UINT32, bool>, 3> k_profiles{{{100, true}, {77, true}, {66, false}}};
  // The same type object is offered again with only its profile rewritten. The returned flag says
  // whether CABAC may be switched on, which Baseline does not allow; if all three are refused, the
  // error carries the code of the last attempt.
  for (const auto& [profile, cabac] : k_profiles) {
    hr = (*type)->SetUINT32(MF_MT_MPEG2_PROFILE, profile);
    if (SUCCEEDED(hr)) hr = active.transform()->SetOutputType(active.output_stream(), type->Get(), 0);
    if (SUCCEEDED(hr)) return cabac;
  }
  return fail("SetOutputType(H264) failed: ", hr);
}

std::expected<void, std::string> set_nv12_input_type(mf::ActiveTransform& active, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t frame_rate) {
  auto type = new_media_type();
  if (!type) return std::unexpected(type.error());
  HRESULT hr = set_video_basics(type->Get(), MFVideoFormat_NV12, width, height, frame_rate);
  // rgba_to_nv12 writes rows without padding, so one luma row is exactly width bytes.
  if (SUCCEEDED(hr)) hr = (*type)->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
  if (SUCCEEDED(hr)) hr = active.transform()->SetInputType(active.input_stream(), type->Get(), 0);
  if (SUCCEEDED(hr)) return {};
  for (DWORD index = 0; index < k_most_type_offers; ++index) {
    mf::ComPtr<IMFMediaType> offered;
    // A failing index is the normal end of the list, not an error of its own.
    if (FAILED(active.transform()->GetInputAvailableType(active.input_stream(), index, &offered)) || !offered) break;
    GUID subtype{};
    if (FAILED(offered->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12) continue;
    hr = offered->SetUINT64(MF_MT_FRAME_RATE, pack(frame_rate, 1));
    if (SUCCEEDED(hr)) hr = offered->SetUINT64(MF_MT_FRAME_SIZE, pack(width, height));
    if (SUCCEEDED(hr)) hr = offered->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = offered->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
    // A refused offer only moves the search on to the next index; the failure is reported once the
    // list is used up.
    if (SUCCEEDED(hr) && SUCCEEDED(active.transform()->SetInputType(active.input_stream(), offered.Get(), 0))) {
      return {};
    }
  }
  return std::unexpected(std::string("SetInputType(NV12) failed"));
}

// The outcome of each setting is not looked at here, so an encoder that lacks one of them is still
// used. Low latency and no B pictures belong together: a B picture would have to wait for a later
// frame.
void apply_codec_settings(ICodecAPI* codec, std::uint32_t frame_rate, std::uint32_t bit_rate, bool cabac) {
  mf::set_codec_bool(codec, CODECAPI_AVEncCommonLowLatency, true);
  mf::set_codec_u32(codec, CODECAPI_AVEncCommonRateControlMode, eAVEncCommonRateControlMode_PeakConstrainedVBR);
  mf::set_codec_u32(codec, CODECAPI_AVEncMPVDefaultBPictureCount, 0);
  // A key frame at least every four seconds' worth of frames: 30 a second gives 120. Above
  // 1,073,741,823 the product would wrap in 32 bits, so the greatest value is used instead.
  mf::set_codec_u32(codec, CODECAPI_AVEncMPVGOPSize, frame_rate > 1'073'741'823U ? 4'294'967'295U : 4 * frame_rate);
  mf::set_codec_u32(codec, CODECAPI_AVEncCommonMeanBitRate, bit_rate);
  mf::set_codec_u32(codec, CODECAPI_AVEncCommonMaxBitRate, max_bit_rate(bit_rate));
  mf::set_codec_u32(codec, CODECAPI_AVEncCommonQualityVsSpeed, 70);
  // Must match the profile that set_h264_output_type got accepted.
  mf::set_codec_bool(codec, CODECAPI_AVEncH264CABACEnable, cabac);
}

/// The parameter sets of the current output type, or none (never a failure).
std::vector<std::uint8_t> read_stream_header(mf::ActiveTransform& active) {
  // An empty result is a normal answer: encode_rgba asks again after later frames while it has no
  // header.
  mf::ComPtr<IMFMediaType> type;
  if (FAILED(active.transform()->GetOutputCurrentType(active.output_stream(), &type)) || !type) return {};
  UINT32 size = 0;
  // An empty header or one above 4096 bytes counts as absent, which also bounds the allocation
  // below.
  if (FAILED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0 || size > 4096) return {};
  std::vector<std::uint8_t> header(size, 0);
  UINT32 read = 0;
  if (FAILED(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &read))) return {};
  return header;
}

// --- decoder configuration ---

struct Nv12Output {
  // The stream description goes back to exchange after a format change, while the layout tells the
  // decoder how to read the planes. Both belong to the same accepted type.
  mf::OutputStreamInfo stream;
  mf::Nv12FrameLayout layout;
};

// Takes the first NV12 offer the decoder accepts. It runs at set-up and again whenever exchange
// reports a stream change, so it must not depend on an earlier choice.
std::expected<Nv12Output, std::string> negotiate_nv12_output(mf::ActiveTransform& active) {
  for (DWORD index = 0; index < k_most_type_offers; ++index) {
    mf::ComPtr<IMFMediaType> offered;
    if (FAILED(active.transform()->GetOutputAvailableType(active.output_stream(), index, &offered)) || !offered) break;
    GUID subtype{};
    if (FAILED(offered->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12) continue;
    // A refused offer is skipped, but once one is accepted, a failure to read its layout or stream
    // information ends the negotiation.
    if (FAILED(active.transform()->SetOutputType(active.output_stream(), offered.Get(), 0))) continue;
    auto layout = mf::read_nv12_frame_layout(offered.Get());
    if (!layout) return std::unexpected(layout.error());
    // Read after SetOutputType because buffer needs follow from the chosen type.
    auto stream = active.output_stream_info();
    if (!stream) return std::unexpected(stream.error());
    return Nv12Output{*stream, *layout};
  }
  return std::unexpected(std::string("Decoder does not expose NV12 output type"));
}

}  // namespace

namespace mf {

// --- conversions ---

namespace {

/// Columns [from, to) of one row pair, one 2 × 2 block at a time.
void rgba_to_nv12_blocks(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* luma_top,
                         std::uint8_t* luma_bottom, std::uint8_t* uv, std::size_t from, std::size_t to) {
  // Both bounds must be even, as each step reads and writes columns x and x + 1. This is the
  // scalar twin of the vector loop in rgba_to_nv12; the two must round alike, or the last columns
  // of a picture would differ in colour.
  for (std::size_t x = from; x < to; x += 2) {
    int r_sum = 0;
    int g_sum = 0;
    int b_sum = 0;
    for (const auto& [row, out] : {std::pair{top, luma_top}, std::pair{bottom, luma_bottom}}) {
      for (std::size_t dx = 0; dx < 2; ++dx) {
        const std::uint8_t* p = row + (x + dx) * 4;
        const int r = p[0];
        const int g = p[1];
        const int b = p[2];
        // Limited-range luma with weights in 256ths. White gives (220 * 255 + 128) >> 8 = 219,
        // plus 16 is 235; black gives 16.
        out[x + dx] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        r_sum += r;
        g_sum += g;
        b_sum += b;
      }
    }
    // Colour is averaged over the four pixels before conversion; adding 2 rounds the mean to
    // nearest.
    const int r = (r_sum + 2) >> 2;
    const int g = (g_sum + 2) >> 2;
    const int b = (b_sum + 2) >> 2;
    // The shift rounds towards minus infinity, so negative sums work too: pure red gives (-9690 +
    // 128) >> 8 = -38, and U becomes 90. U goes first and V second, the order nv12_to_rgba reads.
    uv[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    uv[x + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

/// The dot products of 16-bit R, G, B, A pairs with `weights`, one 32-bit
/// sum per pixel in lanes 0 and 1.
__m128i weighted_pair(__m128i pixels, __m128i weights) {
  // For each pixel this leaves R and G's weighted sum in one 32-bit lane and B and A's in the
  // next. The weights for A are 0, so alpha has no effect.
  const __m128i products = _mm_madd_epi16(pixels, weights);
  // Shifting each 64-bit half down by 32 lays the second sum over the first, so lanes 0 and 2 hold
  // the totals. The shuffle then brings them to lanes 0 and 1; the upper two lanes are leftovers
  // that callers drop.
  const __m128i sums = _mm_add_epi32(products, _mm_srli_epi64(products, 32));
  return _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0));
}

/// (v + 128) >> 8, plus `offset`, for four 32-bit lanes.
__m128i scale(__m128i v, __m128i offset) {
  // The shift must be the arithmetic one, since chroma sums can be negative.
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(128)), 8), offset);
}

// Narrows four 32-bit lanes to four bytes. Luma lies in 16 to 235 and chroma in 16 to 240, so the
// saturating packs do not change a value. memcpy is used because the target need not be aligned.
void store4(std::uint8_t* out, __m128i lanes) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lanes, lanes), _mm_setzero_si128());
  const int packed = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &packed, 4);
}

}  // namespace

// Checks no sizes itself. Width and height must be even, rgba must hold width * height * 4 bytes
// and nv12 one and a half times width * height; encode_rgba and create see to that. An odd height
// would make the last step read a row past the picture.
void rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> nv12) {
  const std::size_t w = width;
  std::uint8_t* luma = nv12.data();
  // The interleaved chroma plane follows the luma plane directly, with rows of the same byte width
  // but half as many of them.
  std::uint8_t* chroma = nv12.data() + w * height;
  // SSE2 (every x86-64 processor): four pixels of each row, two blocks, per step.
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma_weights = _mm_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0);
  const __m128i u_weights = _mm_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0);
  const __m128i v_weights = _mm_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0);
  const __m128i luma_offset = _mm_set1_epi32(16);
  const __m128i chroma_offset = _mm_set1_epi32(128);
  // Width rounded down to a multiple of four. A width of 6 gives 4, and the scalar loop does
  // columns 4 and 5.
  const std::size_t vector_end = w & ~std::size_t{3};
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = rgba.data() + std::size_t{y} * w * 4;
    const std::uint8_t* bottom = top + w * 4;
    std::uint8_t* luma_top = luma + std::size_t{y} * w;
    std::uint8_t* luma_bottom = luma_top + w;
    std::uint8_t* uv = chroma + std::size_t{y / 2} * w;
    for (std::size_t x = 0; x < vector_end; x += 4) {
      const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x * 4));
      const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x * 4));
      // Bytes are widened to 16 bits by pairing them with zeros, two pixels to a register, because
      // the weighted products need signed 16-bit input.
      const __m128i upper01 = _mm_unpacklo_epi8(upper, zero);
      const __m128i upper23 = _mm_unpackhi_epi8(upper, zero);
      const __m128i lower01 = _mm_unpacklo_epi8(lower, zero);
      const __m128i lower23 = _mm_unpackhi_epi8(lower, zero);
      store4(luma_top + x, scale(_mm_unpacklo_epi64(weighted_pair(upper01, luma_weights),
                                                    weighted_pair(upper23, luma_weights)),
                                 luma_offset));
      store4(luma_bottom + x, scale(_mm_unpacklo_epi64(weighted_pair(lower01, luma_weights),
                                                       weighted_pair(lower23, luma_weights)),
                                    luma_offset));
      // Block sums: each pixel's column pair, then its two pixels.
      const __m128i columns01 = _mm_add_epi16(upper01, lower01);
      const __m128i columns23 = _mm_add_epi16(upper23, lower23);
      // Moving the upper pixel onto the lower one leaves a block's four-pixel sum in the low half;
      // the upper half is ignored. The largest sum is 4 * 255 = 1020, far within 16 bits.
      const __m128i block0 = _mm_add_epi16(columns01, _mm_srli_si128(columns01, 8));
      const __m128i block1 = _mm_add_epi16(columns23, _mm_srli_si128(columns23, 8));
      const __m128i means =
          _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(block0, block1), _mm_set1_epi16(2)), 2);
      const __m128i u = scale(weighted_pair(means, u_weights), chroma_offset);
      const __m128i v = scale(weighted_pair(means, v_weights), chroma_offset);
      // Interleaving gives U0 V0 U1 V1. Four pixels across need four chroma bytes, so the chroma
      // offset is x itself.
      store4(uv + x, _mm_unpacklo_epi32(u, v));
    }
    // Does nothing when the width is a multiple of four.
    rgba_to_nv12_blocks(top, bottom, luma_top, luma_bottom, uv, vector_end, w);
  }
}

// Walks the Annex B start codes, of three bytes (0 0 1) or four (0 0 0 1), and looks at the byte
// after each. Its low five bits are the NAL unit type: 0x67 & 0x1F is 7, a sequence parameter set.
// The bounds keep that byte inside the data, so a start code at the very end is not counted.
bool contains_sequence_parameter_set(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 4) return false;
  std::size_t i = 0;
  while (i + 3 < n) {
    std::size_t p = 0;
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      p = i + 3;
    } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && i + 4 < n && b[i + 3] == 1) {
      p = i + 4;
    } else {
      ++i;
      continue;
    }
    if ((b[p] & 0x1F) == 7) return true;
    i = p;
  }
  return false;
}

// Separates the coded size, which fixes where planes lie in memory, from the visible rectangle,
// which is what gets converted. H.264 codes whole macroblocks, so 1080 visible rows usually come
// as 1088 coded ones.
std::expected<Nv12FrameLayout, std::string> read_nv12_frame_layout(IMFMediaType* type) {
  UINT64 size = 0;
  const HRESULT hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (FAILED(hr)) return fail("MF_MT_FRAME_SIZE missing: ", hr);
  Nv12FrameLayout layout;
  layout.coded_width = static_cast<std::uint32_t>(size >> 32);
  layout.coded_height = static_cast<std::uint32_t>(size);
  if (layout.coded_width == 0 || layout.coded_height == 0) {
    return std::unexpected(std::string("Invalid decoded video frame size"));
  }
  // The whole coded frame counts as visible unless a usable display aperture narrows it below.
  layout.visible_width = layout.coded_width;
  layout.visible_height = layout.coded_height;
  MFVideoArea area{};
  UINT32 area_size = 0;
  if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area),
                              &area_size)) &&
      area_size == sizeof(area)) {
    const std::int64_t x = area.OffsetX.value;
    const std::int64_t y = area.OffsetY.value;
    const std::int64_t cx = area.Area.cx;
    const std::int64_t cy = area.Area.cy;
    // Signed 64-bit values let negative offsets be refused and keep the sums from overflowing. An
    // aperture that does not fit inside the coded frame is ignored, not treated as an error.
    if (cx > 0 && cy > 0 && x >= 0 && y >= 0 && x + cx <= layout.coded_width && y + cy <= layout.coded_height) {
      layout.crop_x = static_cast<std::uint32_t>(x);
      layout.crop_y = static_cast<std::uint32_t>(y);
      layout.visible_width = static_cast<std::uint32_t>(cx);
      layout.visible_height = static_cast<std::uint32_t>(cy);
    }
  }
  // The limit applies to the visible size, so 1920x1088 coded with 1080 visible rows passes, while
  // the same frame without an aperture has 2,088,960 pixels and is refused. Portrait 1080x1920
  // passes as well.
  if (layout.visible_width > 1920 || layout.visible_height > 1920 ||
      std::uint64_t{layout.visible_width} * layout.visible_height > 2'073'600) {
    return std::unexpected(std::string("Decoded video exceeds 1920x1080 limit"));
  }
  UINT32 stride = 0;
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
    // The attribute is a signed number stored as unsigned, and a negative value marks bottom-up
    // rows. Only its magnitude is kept, raised to the coded width if smaller.
    const std::int64_t signed_stride = static_cast<std::int32_t>(stride);
    layout.stride = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llabs(signed_stride)), layout.coded_width);
  } else {
    layout.stride = layout.coded_width;
  }
  return layout;
}

// The stride and chroma offset are separate arguments because they depend on how the buffer was
// obtained, not only on the layout: read_picture passes a different pair on each of its three
// paths.
std::expected<media::screen::DecodedPicture, std::string> nv12_to_rgba(std::span<const std::uint8_t> data,
                                                                       std::uint64_t stride,
                                                                       std::uint64_t chroma_offset,
                                                                       const Nv12FrameLayout& layout) {
  const std::uint64_t x_end = std::uint64_t{layout.crop_x} + layout.visible_width;
  const std::uint64_t y_last = std::uint64_t{layout.crop_y} + layout.visible_height - 1;
  const std::uint64_t length = data.size();
  // Checks the last byte the loops will touch in each plane, so the loops need no checks. Chroma
  // comes in pairs: a right edge of 5 needs ((5 - 1) & ~1) + 2 = 6 bytes in its row. The zero
  // tests come first because a height of 0 can make y_last wrap.
  if (layout.visible_width == 0 || layout.visible_height == 0 || stride < x_end ||
      length < saturating_add(saturating_multiply(stride, y_last), x_end) ||
      length < saturating_add(saturating_add(chroma_offset, saturating_multiply(stride, y_last / 2)),
                              ((x_end - 1) & ~std::uint64_t{1}) + 2)) {
    return std::unexpected(std::string("Decoded NV12 buffer smaller than expected layout"));
  }
  media::screen::DecodedPicture picture;
  picture.width = layout.visible_width;
  picture.height = layout.visible_height;
  picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
  std::uint8_t* out = picture.rgba.data();
  for (std::uint32_t r = 0; r < layout.visible_height; ++r) {
    const std::uint64_t y = std::uint64_t{layout.crop_y} + r;
    const std::uint8_t* luma = data.data() + y * stride;
    // Two picture rows share a chroma row. Using the uncropped y keeps the pairing right when
    // crop_y is odd.
    const std::uint8_t* chroma = data.data() + chroma_offset + (y / 2) * stride;
    for (std::uint32_t c = 0; c < layout.visible_width; ++c) {
      const std::uint64_t x = std::uint64_t{layout.crop_x} + c;
      // Luma below 16 is treated as black. With neutral chroma, 235 gives (298 * 219 + 128) >> 8 =
      // 255, full white.
      const int cc = std::max<int>(luma[x], 16) - 16;
      const std::uint64_t ux = x & ~std::uint64_t{1};
      const int d = chroma[ux] - 128;
      const int e = chroma[ux + 1] - 128;
      // Saturated colours can fall outside a byte on either side, hence the clamps.
      out[0] = static_cast<std::uint8_t>(std::clamp((298 * cc + 409 * e + 128) >> 8, 0, 255));
      out[1] = static_cast<std::uint8_t>(std::clamp((298 * cc - 100 * d - 208 * e + 128) >> 8, 0, 255));
      out[2] = static_cast<std::uint8_t>(std::clamp((298 * cc + 516 * d + 128) >> 8, 0, 255));
      out[3] = 255;
      out += 4;
    }
  }
  return picture;
}

// --- encoder ---

MfHardwareH264Encoder::MfHardwareH264Encoder(ActiveTransform transform, std::vector<std::uint8_t> header,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                                             std::uint32_t bit_rate)
    : m_staging(std::size_t{width} * height + std::size_t{width} * height / 2, 0),
      m_stream_header(std::move(header)),
      m_transform(std::move(transform)),
      m_width(width),
      m_height(height),
      m_frame_rate(frame_rate),
      m_bit_rate(bit_rate) {}

// The shared way to an encoder: sizes are checked once here, and later calls rely on them.
std::expected<std::unique_ptr<MfHardwareH264Encoder>, std::string> MfHardwareH264Encoder::create(
    const CandidateSource& candidates, std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
    std::uint32_t bit_rate) {
  // Even sides are needed because each chroma sample covers a 2 × 2 block, and a frame rate of 0
  // would be a division by zero in encode_rgba. The product limit admits 1920x1080 and 1080x1920
  // but not 1920x1920.
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > 1920 || height > 1920 ||
      std::uint64_t{width} * height > 2'073'600 || frame_rate == 0) {
    return std::unexpected(std::string("Неподдерживаемый размер для аппаратного H.264"));
  }
  using Made = std::unique_ptr<MfHardwareH264Encoder>;
  // Captures the parameters by reference, so it may only be called while create is running. An
  // error means this transform cannot be used.
  const std::function<std::expected<Made, std::string>(ComPtr<IMFTransform>, MediaFoundationRuntime)> configure =
      [&](ComPtr<IMFTransform> transform, MediaFoundationRuntime runtime) -> std::expected<Made, std::string> {
    auto active = ActiveTransform::prepare(std::move(transform), std::move(runtime));
    if (!active) return std::unexpected(active.error());
    active->attach_d3d11_device_manager();
    // The order matters: output type, then input type, then codec settings that need the accepted
    // profile, then streaming.
    auto cabac = set_h264_output_type(*active, width, height, frame_rate, bit_rate);
    if (!cabac) return std::unexpected(cabac.error());
    if (auto input = set_nv12_input_type(*active, width, height, frame_rate); !input) {
      return std::unexpected(input.error());
    }
    ComPtr<ICodecAPI> codec;
    // The codec interface is optional. Without it the encoder still works, but set_bit_rate fails
    // and a key frame cannot be forced.
    if (SUCCEEDED(active->transform()->QueryInterface(__uuidof(ICodecAPI), reinterpret_cast<void**>(&codec))) &&
        codec) {
      apply_codec_settings(codec.Get(), frame_rate, bit_rate, *cabac);
      active->set_codec(std::move(codec));
    }
    // The value is not kept; a transform that cannot describe its output stream is turned down
    // here.
    if (auto info = active->output_stream_info(); !info) return std::unexpected(info.error());
    auto header = read_stream_header(*active);
    if (const HRESULT hr = active->begin_streaming(); FAILED(hr)) return fail("Encoder start streaming failed: ", hr);
    return std::make_unique<MfHardwareH264Encoder>(std::move(*active), std::move(header), width, height, frame_rate,
                                                   bit_rate);
  };
  return first_configured<Made>(candidates, k_encoder_not_found, configure);
}

// Mean and peak change together to keep the ratio from set-up. Without a codec interface the
// stored rate stays as it was.
std::expected<void, std::string> MfHardwareH264Encoder::set_bit_rate(std::uint32_t bit_rate) {
  ICodecAPI* codec = m_transform.codec();
  if (codec == nullptr) return std::unexpected(std::string("ICodecAPI unavailable"));
  set_codec_u32(codec, CODECAPI_AVEncCommonMeanBitRate, bit_rate);
  set_codec_u32(codec, CODECAPI_AVEncCommonMaxBitRate, max_bit_rate(bit_rate));
  m_bit_rate = bit_rate;
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> MfHardwareH264Encoder::encode_rgba(
    std::span<const std::uint8_t> rgba, bool force_key) {
  // This check is what lets rgba_to_nv12 work on bare pointers.
  if (rgba.size() != std::size_t{m_width} * m_height * 4) {
    return std::unexpected(std::string("Некорректный размер RGBA-буфера"));
  }
  rgba_to_nv12(rgba, m_width, m_height, m_staging);
  // Set just before the frame goes in, so that the request meets this frame.
  if (force_key && m_transform.codec() != nullptr) set_codec_u32(m_transform.codec(), CODECAPI_AVEncVideoForceKeyFrame, 1);
  // Sample times count in units of 100 ns: at 30 frames a second each lasts 333,333.
  const std::int64_t duration = 10'000'000 / m_frame_rate;
  const std::uint64_t time = saturating_multiply(m_frames, static_cast<std::uint64_t>(duration));
  const auto sample_time = static_cast<std::int64_t>(std::min<std::uint64_t>(time, 9'223'372'036'854'775'807ULL));
  // Counted before anything can fail, so a frame that fails leaves a gap and the next one does not
  // repeat its time. The counter stops at its maximum instead of starting again at 0.
  if (m_frames != std::numeric_limits<std::uint64_t>::max()) ++m_frames;
  auto input = create_input_sample(m_staging, sample_time, duration);
  if (!input) return std::unexpected(input.error());
  // The pixel count, but at least 262,144: 640x360 has 230,400 and is raised, 1920x1080 passes
  // 2,073,600.
  const auto hint = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{m_width} * m_height, 262'144));
  auto outputs = m_transform.exchange(input->Get(), hint, {});
  if (!outputs) return std::unexpected(outputs.error());
  // Some encoders publish their parameter sets only once they have worked on a frame.
  if (m_stream_header.empty()) m_stream_header = read_stream_header(m_transform);
  std::vector<std::uint8_t> result;
  // All buffers of all samples are joined in order. The result may be empty without an error, when
  // the transform took the frame but gave nothing back yet.
  for (const auto& sample : *outputs) {
    DWORD count = 0;
    if (const HRESULT hr = sample->GetBufferCount(&count); FAILED(hr)) return fail("GetBufferCount failed: ", hr);
    for (DWORD index = 0; index < count; ++index) {
      ComPtr<IMFMediaBuffer> buffer;
      HRESULT hr = sample->GetBufferByIndex(index, &buffer);
      if (SUCCEEDED(hr) && !buffer) hr = S_OK;
      if (FAILED(hr) || !buffer) return fail("GetBufferByIndex(" + std::to_string(index) + ") failed: ", hr);
      auto lock = lock_media_buffer(buffer.Get());
      if (!lock) return std::unexpected(lock.error());
      result.insert(result.end(), lock->bytes().begin(), lock->bytes().end());
    }
  }
  // A receiver can start decoding only at a key frame with its parameter sets, so a forced one
  // gets the stored header in front unless the encoder already wrote one.
  if (force_key && !result.empty() && !contains_sequence_parameter_set(result) && !m_stream_header.empty()) {
    result.insert(result.begin(), m_stream_header.begin(), m_stream_header.end());
  }
  return result;
}

// --- decoder ---

MfHardwareH264Decoder::MfHardwareH264Decoder(ActiveTransform transform, Nv12FrameLayout layout)
    : m_transform(std::move(transform)), m_layout(layout) {}

std::expected<std::unique_ptr<MfHardwareH264Decoder>, std::string> MfHardwareH264Decoder::create(
    const CandidateSource& candidates) {
  using Made = std::unique_ptr<MfHardwareH264Decoder>;
  const std::function<std::expected<Made, std::string>(ComPtr<IMFTransform>, MediaFoundationRuntime)> configure =
      [](ComPtr<IMFTransform> transform, MediaFoundationRuntime runtime) -> std::expected<Made, std::string> {
    auto active = ActiveTransform::prepare(std::move(transform), std::move(runtime));
    if (!active) return std::unexpected(active.error());
    active->attach_d3d11_device_manager();
    auto type = new_media_type();
    if (!type) return std::unexpected(type.error());
    // 1280x720 is only a starting size; decode takes the real one from the type in force after
    // each exchange. The input type goes first because a decoder's output offers depend on it.
    HRESULT hr = set_video_basics(type->Get(), MFVideoFormat_H264, 1280, 720, std::nullopt);
    if (SUCCEEDED(hr)) hr = active->transform()->SetInputType(active->input_stream(), type->Get(), 0);
    if (FAILED(hr)) return fail("SetInputType(H264) failed: ", hr);
    ComPtr<ICodecAPI> codec;
    if (SUCCEEDED(active->transform()->QueryInterface(__uuidof(ICodecAPI), reinterpret_cast<void**>(&codec))) &&
        codec) {
      // Asks for pictures without the delay of a reordering queue, before streaming starts.
      set_codec_bool(codec.Get(), CODECAPI_AVLowLatencyMode, true);
      active->set_codec(std::move(codec));
    }
    auto output = negotiate_nv12_output(*active);
    if (!output) return std::unexpected(output.error());
    if (const HRESULT started = active->begin_streaming(); FAILED(started)) {
      return fail("Decoder start streaming failed: ", started);
    }
    return std::make_unique<MfHardwareH264Decoder>(std::move(*active), output->layout);
  };
  return first_configured<Made>(candidates, k_decoder_not_found, configure);
}

std::expected<std::optional<media::screen::DecodedPicture>, std::string> MfHardwareH264Decoder::decode(
    std::span<const std::uint8_t> bytes) {
  // A thirtieth of a second in units of 100 ns. The times are made up from the frame count, since
  // the caller passes none.
  constexpr std::int64_t k_duration = 333'333;
  const std::uint64_t time = saturating_multiply(m_frames, k_duration);
  const auto sample_time = static_cast<std::int64_t>(std::min<std::uint64_t>(time, 9'223'372'036'854'775'807ULL));
  if (m_frames != std::numeric_limits<std::uint64_t>::max()) ++m_frames;
  auto input = create_input_sample(bytes, sample_time, k_duration);
  if (!input) return std::unexpected(input.error());
  // The size in bytes of an NV12 frame in the present layout. A 1280x720 frame needs 1,382,400 and
  // is raised to the lower bound of 3,133,440; the upper bound keeps the cast to 32 bits from
  // cutting the value.
  const std::uint64_t wanted = saturating_multiply(3, saturating_multiply(m_layout.stride, m_layout.coded_height)) / 2;
  const auto hint = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(wanted, 3'133'440), std::numeric_limits<std::uint32_t>::max()));
  std::optional<Nv12FrameLayout> changed_layout;
  // Called from within exchange when the output format changes. The new layout is kept aside and
  // stored only after exchange succeeds, so a failed exchange leaves m_layout as it was; after
  // several changes the last one counts.
  const StreamChangeHandler renegotiate = [&]() -> std::expected<OutputStreamInfo, std::string> {
    auto output = negotiate_nv12_output(m_transform);
    if (!output) return std::unexpected(output.error());
    changed_layout = output->layout;
    return output->stream;
  };
  auto outputs = m_transform.exchange(input->Get(), hint, renegotiate);
  if (!outputs) return std::unexpected(outputs.error());
  if (changed_layout) {
    m_layout = *changed_layout;
  } else {
    ComPtr<IMFMediaType> current;
    // Without a reported change the current type is still read again; if that fails, the previous
    // layout stays in use.
    if (SUCCEEDED(m_transform.transform()->GetOutputCurrentType(m_transform.output_stream(), &current)) && current) {
      if (auto layout = read_nv12_frame_layout(current.Get())) m_layout = *layout;
    }
  }
  // No picture yet is a normal outcome, as a decoder may need more input first.
  if (outputs->empty()) return std::nullopt;
  // When one exchange yields several pictures, only the newest is converted and the others are
  // dropped.
  auto picture = read_picture(outputs->back().Get());
  if (!picture) return std::unexpected(picture.error());
  return std::optional<media::screen::DecodedPicture>(std::move(*picture));
}

// Tries three ways to the pixels: the locked 2D surface, a contiguous copy of it, and the sample
// as one plain buffer. Each has its own stride, so stride and chroma offset must change together.
// m_layout must already describe this sample.
std::expected<media::screen::DecodedPicture, std::string> MfHardwareH264Decoder::read_picture(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, &buffer);
  if (SUCCEEDED(hr) && !buffer) hr = S_OK;
  if (FAILED(hr) || !buffer) return fail("GetBufferByIndex failed: ", hr);
  const std::uint64_t h = m_layout.coded_height;
  ComPtr<IMF2DBuffer> planes;
  if (SUCCEEDED(buffer.As(&planes)) && planes) {
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(planes->Lock2D(&scan0, &pitch))) {
      // A bottom-up surface has a negative pitch, and one narrower than the visible right edge
      // cannot hold the picture; both go on to the contiguous copy.
      if (scan0 != nullptr && pitch > 0 &&
          static_cast<std::uint64_t>(pitch) >= std::uint64_t{m_layout.crop_x} + m_layout.visible_width) {
        const auto p = static_cast<std::uint64_t>(pitch);
        // Luma rows plus half as many chroma rows, rounded up: 1088 gives 2176 - 544 = 1632, and 5
        // gives 8. Chroma starts after the coded rows, not the visible ones, so a pitch of 2048
        // puts it at 2048 * 1088.
        const std::uint64_t length = saturating_multiply(p, 2 * h - h / 2);
        auto picture = nv12_to_rgba({scan0, static_cast<std::size_t>(length)}, p, p * h, m_layout);
        // The picture owns its pixels by now, so the surface can be released before returning,
        // even when the conversion failed.
        planes->Unlock2D();
        return picture;
      }
      planes->Unlock2D();
    }
    DWORD contiguous = 0;
    if (SUCCEEDED(planes->GetContiguousLength(&contiguous)) && contiguous > 0) {
      // The scratch buffer only grows and is reused between frames. The span below covers just
      // this frame's bytes, so older content behind them is not read.
      if (m_scratch.size() < contiguous) m_scratch.resize(contiguous, 0);
      if (SUCCEEDED(planes->ContiguousCopyTo(m_scratch.data(), contiguous))) {
        // The contiguous form has no row padding, so its stride is the coded width whatever the
        // surface's pitch was.
        return nv12_to_rgba({m_scratch.data(), contiguous}, m_layout.coded_width,
                            std::uint64_t{m_layout.coded_width} * h, m_layout);
      }
    }
  }
  ComPtr<IMFMediaBuffer> whole;
  hr = sample->ConvertToContiguousBuffer(&whole);
  if (SUCCEEDED(hr) && !whole) hr = S_OK;
  if (FAILED(hr) || !whole) return fail("ConvertToContiguousBuffer failed: ", hr);
  auto lock = lock_media_buffer(whole.Get());
  if (!lock) return std::unexpected(lock.error());
  // Plain memory follows the stride of the media type. The lock must live until the conversion has
  // returned, since bytes() points into the buffer.
  return nv12_to_rgba(lock->bytes(), m_layout.stride, saturating_multiply(m_layout.stride, h), m_layout);
}

}  // namespace mf

// The system's hardware codecs, for the share sender's policy and the remote
// screen's decode worker.

std::expected<std::unique_ptr<HardwareH264Encoder>, std::string> new_hardware_h264_encoder(std::uint32_t width,
                                                                                           std::uint32_t height,
                                                                                           std::uint32_t frame_rate,
                                                                                           std::uint32_t bit_rate) {
  // Encoders are searched by output format only; whether one takes NV12 shows when create sets its
  // input type.
  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  auto made = mf::MfHardwareH264Encoder::create(mf::hardware_candidates(MFT_CATEGORY_VIDEO_ENCODER, std::nullopt, h264),
                                                width, height, frame_rate, bit_rate);
  if (!made) return std::unexpected(made.error());
  return std::unique_ptr<HardwareH264Encoder>(std::move(*made));
}

std::expected<std::unique_ptr<HardwareH264Decoder>, std::string> new_hardware_h264_decoder() {
  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  // Decoders are searched by both ends, as negotiate_nv12_output accepts nothing but NV12.
  const MFT_REGISTER_TYPE_INFO nv12{MFMediaType_Video, MFVideoFormat_NV12};
  auto made = mf::MfHardwareH264Decoder::create(mf::hardware_candidates(MFT_CATEGORY_VIDEO_DECODER, h264, nv12));
  if (!made) return std::unexpected(made.error());
  return std::unique_ptr<HardwareH264Decoder>(std::move(*made));
}

}  // namespace veska::screen_capture
