#include <wels/codec_api.h>

#include <algorithm>

#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::screen {

class RemoteScreenDecoder::Impl {
 public:
  ISVCDecoder* decoder = nullptr;
  bool initialised = false;
  bool seen_parameter_set = false;

  ~Impl() {
    if (decoder != nullptr) {
      if (initialised) decoder->Uninitialize();
      WelsDestroyDecoder(decoder);
    }
  }
};

RemoteScreenDecoder::RemoteScreenDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RemoteScreenDecoder::RemoteScreenDecoder(RemoteScreenDecoder&&) noexcept = default;
RemoteScreenDecoder& RemoteScreenDecoder::operator=(RemoteScreenDecoder&&) noexcept = default;
RemoteScreenDecoder::~RemoteScreenDecoder() = default;

std::expected<RemoteScreenDecoder, std::string> new_h264_decoder() {
  const std::string unavailable = "H.264-декодер недоступен";
  auto impl = std::make_unique<RemoteScreenDecoder::Impl>();
  if (WelsCreateDecoder(&impl->decoder) != 0 || impl->decoder == nullptr) {
    impl->decoder = nullptr;
    return std::unexpected(unavailable);
  }
  SDecodingParam params{};
  if (impl->decoder->Initialize(&params) != 0) return std::unexpected(unavailable);
  impl->initialised = true;
  int threads = 0;
  int trace = WELS_LOG_QUIET;
  int concealment = ERROR_CON_DISABLE;
  if (impl->decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads) != 0 ||
      impl->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace) != 0 ||
      impl->decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment) != 0) {
    return std::unexpected(unavailable);
  }
  return RemoteScreenDecoder(std::move(impl));
}

namespace {

inline std::uint8_t to_byte(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

void i420_to_rgba(const SBufferInfo& info, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{width} * height * 4);
  const int luma_stride = info.UsrData.sSystemBuffer.iStride[0];
  const int chroma_stride = info.UsrData.sSystemBuffer.iStride[1];
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* luma = info.pDst[0] + static_cast<std::ptrdiff_t>(y) * luma_stride;
    const std::uint8_t* u_row = info.pDst[1] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride;
    const std::uint8_t* v_row = info.pDst[2] + static_cast<std::ptrdiff_t>(y / 2) * chroma_stride;
    std::uint8_t* row = out.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double l = 1.1643835 * (luma[x] - 16);
      const double u = u_row[x / 2] - 128.0;
      const double v = v_row[x / 2] - 128.0;
      row[4 * x] = to_byte(l + 1.5960267 * v);
      row[4 * x + 1] = to_byte(l - 0.39176223 * u - 0.81296754 * v);
      row[4 * x + 2] = to_byte(l + 2.017232 * u);
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace

std::expected<std::optional<DecodedPicture>, std::string> decode_remote_screen_frame(
    RemoteScreenDecoder& decoder, std::span<const std::uint8_t> bytes) {
  const auto inspected = inspect_h264_access_unit(bytes);
  if (!inspected) return std::unexpected(inspected.error());
  auto& s = decoder.impl();
  if (*inspected) s.seen_parameter_set = true;
  // Before the first parameter set nothing can be decoded.
  if (!s.seen_parameter_set) return std::optional<DecodedPicture>{};
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state =
      s.decoder->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info);
  if (state != dsErrorFree) return std::unexpected(std::string("Не удалось декодировать видеокадр"));
  if (info.iBufferStatus != 1) {
    int remaining = 0;
    if (s.decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining) == 0 && remaining > 0) {
      info = SBufferInfo{};
      if (s.decoder->FlushFrame(planes, &info) != dsErrorFree) {
        return std::unexpected(std::string("Не удалось декодировать видеокадр"));
      }
    }
    if (info.iBufferStatus != 1) return std::optional<DecodedPicture>{};
  }
  const int width = info.UsrData.sSystemBuffer.iWidth;
  const int height = info.UsrData.sSystemBuffer.iHeight;
  if (width < 1 || height < 1 || width > static_cast<int>(k_max_picture_side) ||
      height > static_cast<int>(k_max_picture_side) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > k_max_picture_pixels) {
    return std::unexpected(std::string("Неподдерживаемый размер удалённой трансляции"));
  }
  for (int plane = 0; plane < 3; ++plane) info.pDst[plane] = planes[plane] != nullptr ? planes[plane] : info.pDst[plane];
  if (info.pDst[0] == nullptr || info.pDst[1] == nullptr || info.pDst[2] == nullptr) {
    return std::unexpected(std::string("Не удалось декодировать видеокадр"));
  }
  DecodedPicture picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  i420_to_rgba(info, picture.width, picture.height, picture.rgba);
  return std::optional<DecodedPicture>(std::move(picture));
}

}  // namespace veska::media::screen
