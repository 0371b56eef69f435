/*
 * Turns screen frames into H.264 access units through OpenH264. create checks the mode and obtains
 * a library encoder; encode_rgba converts a frame to I420 in a reused buffer and hands it to
 * encode_i420, which also takes ready I420 frames. The encoder is configured lazily: Impl::prepare
 * sets it up at the first frame and reconfigures it when the frame size changes. Impl owns the
 * encoder handle and the working buffer, and nothing here locks, so calls on one ScreenEncoder
 * must not overlap.
 */
#include <wels/codec_api.h>

#include <algorithm>


#include "screen/i420_rgba.hpp"
#include "screen/openh264_library.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::screen {
namespace {

const std::string k_encode_failed = "Не удалось закодировать кадр";

}  // namespace

// Only the listed heights and rates pass: 720 at 30 is accepted, 720 at 24 is not. The bit rate
// has a floor but no ceiling.
bool is_valid_mode(const ScreenMode& mode) noexcept {
  const bool height = mode.height == 360 || mode.height == 480 || mode.height == 720 || mode.height == 1080;
  const bool rate = mode.frame_rate == 15 || mode.frame_rate == 20 || mode.frame_rate == 30 || mode.frame_rate == 60;
  return height && rate && mode.bit_rate >= 100'000;
}

class ScreenEncoder::Impl {
 public:
  ScreenMode mode;
  ISVCEncoder* encoder = nullptr;
  SEncParamExt params{};
  bool initialised = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> i420;
  std::uint32_t i420_width = 0, i420_height = 0;

  ~Impl() {
    if (encoder != nullptr) {
      if (initialised) encoder->Uninitialize();
      // An encoder exists only when the library's entries were found.
      openh264()->destroy_encoder(encoder);
    }
  }

  void fill_params(std::uint32_t w, std::uint32_t h) {
    encoder->GetDefaultParams(&params);
    // The library's rate fields are signed, the mode's value is not: without the cap 3,000,000,000
    // would turn negative.
    const int rate = static_cast<int>(std::min<std::uint32_t>(mode.bit_rate, 0x7FFFFFFF));
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = static_cast<int>(w);
    params.iPicHeight = static_cast<int>(h);
    params.iTargetBitrate = rate;
    params.iRCMode = RC_QUALITY_MODE;
    params.fMaxFrameRate = static_cast<float>(mode.frame_rate);
    params.iTemporalLayerNum = 1;
    params.iSpatialLayerNum = 1;
    // The single spatial layer carries the whole picture, so its size and rates repeat the overall
    // values above.
    auto& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = static_cast<int>(w);
    layer.iVideoHeight = static_cast<int>(h);
    layer.fFrameRate = static_cast<float>(mode.frame_rate);
    layer.iSpatialBitrate = rate;
    layer.iMaxSpatialBitrate = rate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    layer.bVideoSignalTypePresent = false;
    params.iComplexityMode = HIGH_COMPLEXITY;
    // Counted in frames: at 30 frames per second this is 120, a key frame every four seconds at
    // full rate.
    params.uiIntraPeriod = 4 * mode.frame_rate;
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bEnableFrameSkip = false;
    params.iMaxQp = 51;
    params.iMinQp = 0;
    params.bEnableLongTermReference = false;
    params.iLtrMarkPeriod = 30;
    params.iMultipleThreadIdc = 4;
    params.iLoopFilterDisableIdc = 0;
    params.bEnableDenoise = false;
    params.bEnableBackgroundDetection = false;
    params.bEnableAdaptiveQuant = false;
    params.bEnableSceneChangeDetect = true;
  }

  [[nodiscard]] bool prepare(std::uint32_t w, std::uint32_t h) {
    if (initialised && w == width && h == height) return true;
    // The limit holds in either orientation: 3840x2160 and 2160x3840 pass, while 3000x3000 fails
    // both halves.
    const bool fits = (w <= 3840 && h <= 2160) || (w <= 2160 && h <= 3840);
    if (!fits) return false;
    fill_params(w, h);
    if (!initialised) {
      if (encoder->InitializeExt(&params) != 0) return false;
      // Set before the options below, so that a refused option still leads to Uninitialize in the
      // destructor.
      initialised = true;
      int level = WELS_LOG_QUIET;
      int format = videoFormatI420;
      if (encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level) != 0) return false;
      if (encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) return false;
    } else {
      if (encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params) != 0) return false;
      // Pictures of the new size cannot build on those of the old one, so the next frame has to be
      // a key frame.
      if (encoder->ForceIntraFrame(true) != 0) return false;
    }
    // Stored only after every step succeeded. After a failed first setup the size is still zero,
    // which no accepted frame matches, so the next call does not take the early return.
    width = w;
    height = h;
    return true;
  }
};

ScreenEncoder::ScreenEncoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ScreenEncoder::ScreenEncoder(ScreenEncoder&&) noexcept = default;
ScreenEncoder& ScreenEncoder::operator=(ScreenEncoder&&) noexcept = default;
ScreenEncoder::~ScreenEncoder() = default;

const ScreenMode& ScreenEncoder::mode() const noexcept { return m_impl->mode; }

std::expected<ScreenEncoder, std::string> ScreenEncoder::create(ScreenMode mode) {
  if (!is_valid_mode(mode)) return std::unexpected(std::string("Неизвестный режим демонстрации"));
  auto impl = std::make_unique<Impl>();
  impl->mode = mode;
  const OpenH264* library = openh264();
  if (library == nullptr || library->create_encoder(&impl->encoder) != 0 || impl->encoder == nullptr) {
    // The destructor of Impl destroys any handle that is not null, so a failed creation must leave
    // null here.
    impl->encoder = nullptr;
    return std::unexpected(std::string("H.264-кодировщик недоступен"));
  }
  return ScreenEncoder(std::move(impl));
}

std::expected<std::vector<std::uint8_t>, std::string> ScreenEncoder::encode_rgba(std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::span<const std::uint8_t> rgba,
                                                                                 bool force_key) {
  auto& s = *m_impl;
  // The caller's promise, checked: an odd or mismatched frame would be read
  // out of bounds.
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 ||
      rgba.size() != std::size_t{width} * height * 4) {
    return std::unexpected(k_encode_failed);
  }
  if (s.i420.empty() || s.i420_width != width || s.i420_height != height) {
    // The exact size matters: encode_i420 refuses a span of any other length.
    s.i420.assign(std::size_t{width} * height * 3 / 2, 0);
    s.i420_width = width;
    s.i420_height = height;
  }
  rgba_to_i420(rgba, width, height, s.i420);
  return encode_i420(width, height, s.i420, force_key);
}

std::expected<std::vector<std::uint8_t>, std::string> ScreenEncoder::encode_i420(std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::span<const std::uint8_t> i420,
                                                                                 bool force_key) {
  auto& s = *m_impl;
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 ||
      i420.size() != std::size_t{width} * height * 3 / 2) {
    return std::unexpected(k_encode_failed);
  }
  // Before the first prepare there is nothing to force, as a freshly initialised encoder starts
  // with a key frame anyway.
  if (force_key && s.initialised) (void)s.encoder->ForceIntraFrame(true);
  if (!s.prepare(width, height)) return std::unexpected(k_encode_failed);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(width);
  picture.iPicHeight = static_cast<int>(height);
  picture.iStride[0] = static_cast<int>(width);
  picture.iStride[1] = picture.iStride[2] = static_cast<int>(width / 2);
  // OpenH264 reads the planes only.
  auto* planes = const_cast<std::uint8_t*>(i420.data());
  // The planes lie back to back: luma, then two chroma planes of a quarter its size. For 1280x720
  // they start at 0, 921,600 and 1,152,000 and end at 1,382,400, the length checked above.
  picture.pData[0] = planes;
  picture.pData[1] = planes + std::size_t{width} * height;
  picture.pData[2] = picture.pData[1] + std::size_t{width} * height / 4;
  picture.uiTimeStamp = 0;
  SFrameBSInfo info{};
  if (s.encoder->EncodeFrame(&picture, &info) != cmResultSuccess) return std::unexpected(k_encode_failed);
  std::vector<std::uint8_t> out;
  // A skipped frame is a success without bytes, so callers must tell an empty vector from an
  // error.
  if (info.eFrameType == videoFrameTypeSkip) return out;
  for (int layer = 0; layer < info.iLayerNum && layer < MAX_LAYER_NUM_OF_FRAME; ++layer) {
    const auto& bs = info.sLayerInfo[layer];
    std::size_t size = 0;
    // The NAL units of a layer lie end to end in pBsBuf, so the sum of their lengths is the byte
    // count to copy.
    for (int nal = 0; nal < bs.iNalCount; ++nal) size += static_cast<std::size_t>(bs.pNalLengthInByte[nal]);
    // Checked before the copy, so out never grows past k_max_access_unit.
    if (out.size() + size > k_max_access_unit) {
      return std::unexpected(std::string("Слишком большой кадр демонстрации"));
    }
    out.insert(out.end(), bs.pBsBuf, bs.pBsBuf + size);
  }
  return out;
}

}  // namespace veska::media::screen
