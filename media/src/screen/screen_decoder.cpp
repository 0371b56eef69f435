/*
 * Turns H.264 access units into RGBA pictures: a unit is inspected, decoded by openh264 into I420
 * planes, checked for size and converted into the caller's picture. The codec handle, the
 * parameter-set flag and the conversion's scratch persist between calls in one state object. A
 * call ends in an error string, in false when there is no picture to show, or in true.
 */
#include <wels/codec_api.h>

#include <algorithm>

#include "screen/i420_rgba.hpp"
#include "screen/openh264_library.hpp"
#include "veska/media/screen/h264_checks.hpp"
#include "veska/media/screen/screen_codec.hpp"

namespace veska::media::screen {

class RemoteScreenDecoder::Impl {
 public:
  ISVCDecoder* decoder = nullptr;
  bool initialised = false;
  bool seen_parameter_set = false;
  // The chroma terms of the conversion's current row pair.
  std::vector<std::int32_t> chroma_terms;

  ~Impl() {
    if (decoder != nullptr) {
      // The flag tells a decoder that was only created from one that was also initialised, since
      // the factory can return between the two steps.
      if (initialised) decoder->Uninitialize();
      // A decoder exists only when the library's entries were found.
      openh264()->destroy_decoder(decoder);
    }
  }
};

RemoteScreenDecoder::RemoteScreenDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
RemoteScreenDecoder::RemoteScreenDecoder(RemoteScreenDecoder&&) noexcept = default;
RemoteScreenDecoder& RemoteScreenDecoder::operator=(RemoteScreenDecoder&&) noexcept = default;
RemoteScreenDecoder::~RemoteScreenDecoder() = default;

std::expected<RemoteScreenDecoder, std::string> new_h264_decoder() {
  const std::string unavailable = "H.264-декодер недоступен";
  auto impl = std::make_unique<RemoteScreenDecoder::Impl>();
  const OpenH264* library = openh264();
  if (library == nullptr || library->create_decoder(&impl->decoder) != 0 || impl->decoder == nullptr) {
    // With a null handle ~Impl skips its cleanup, whatever the failed creation left there.
    impl->decoder = nullptr;
    return std::unexpected(unavailable);
  }
  SDecodingParam params{};
  if (impl->decoder->Initialize(&params) != 0) return std::unexpected(unavailable);
  impl->initialised = true;
  int threads = 0;
  int trace = WELS_LOG_QUIET;
  // With concealment off, damaged data shows up as a decoding error instead of a picture patched
  // with guessed pixels.
  int concealment = ERROR_CON_DISABLE;
  if (impl->decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads) != 0 ||
      impl->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace) != 0 ||
      impl->decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment) != 0) {
    return std::unexpected(unavailable);
  }
  return RemoteScreenDecoder(std::move(impl));
}

std::expected<bool, std::string> decode_remote_screen_frame(RemoteScreenDecoder& decoder,
                                                           std::span<const std::uint8_t> bytes, DecodedPicture& into) {
  const auto inspected = inspect_h264_access_unit(bytes);
  if (!inspected) return std::unexpected(inspected.error());
  auto& s = decoder.impl();
  // Once set, the flag stays set, so later units need not repeat the parameter set.
  if (*inspected) s.seen_parameter_set = true;
  // Before the first parameter set nothing can be decoded.
  if (!s.seen_parameter_set) return false;
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state =
      s.decoder->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info);
  if (state != dsErrorFree) return std::unexpected(std::string("Не удалось декодировать видеокадр"));
  if (info.iBufferStatus != 1) {
    int remaining = 0;
    // The decoder may be holding a finished picture back; flushing fetches it now, with info
    // cleared so that no earlier status is read as the result.
    if (s.decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining) == 0 && remaining > 0) {
      info = SBufferInfo{};
      if (s.decoder->FlushFrame(planes, &info) != dsErrorFree) {
        return std::unexpected(std::string("Не удалось декодировать видеокадр"));
      }
    }
    if (info.iBufferStatus != 1) return false;
  }
  const int width = info.UsrData.sSystemBuffer.iWidth;
  const int height = info.UsrData.sSystemBuffer.iHeight;
  // Rejecting values below 1 first keeps the unsigned casts exact, and the 64-bit product catches
  // sizes whose sides each pass but whose area does not.
  if (width < 1 || height < 1 || width > static_cast<int>(k_max_picture_side) ||
      height > static_cast<int>(k_max_picture_side) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > k_max_picture_pixels) {
    return std::unexpected(std::string("Неподдерживаемый размер удалённой трансляции"));
  }
  for (int plane = 0; plane < 3; ++plane) info.pDst[plane] = planes[plane] != nullptr ? planes[plane] : info.pDst[plane];
  if (info.pDst[0] == nullptr || info.pDst[1] == nullptr || info.pDst[2] == nullptr) {
    return std::unexpected(std::string("Не удалось декодировать видеокадр"));
  }
  // The caller's picture is first touched here, so an error or false leaves its previous contents
  // intact.
  into.width = static_cast<std::uint32_t>(width);
  into.height = static_cast<std::uint32_t>(height);
  // The planes are borrowed from the decoder, so they are converted before another call can reuse
  // them; U and V share the second stride.
  const I420Picture decoded{{info.pDst[0], info.pDst[1], info.pDst[2]},
                            {info.UsrData.sSystemBuffer.iStride[0], info.UsrData.sSystemBuffer.iStride[1]},
                            into.width,
                            into.height};
  i420_to_rgba(decoded, into.rgba, s.chroma_terms);
  return true;
}

// Starts from an empty picture each time, while the overload above lets a caller keep one pixel
// buffer across frames.
std::expected<std::optional<DecodedPicture>, std::string> decode_remote_screen_frame(
    RemoteScreenDecoder& decoder, std::span<const std::uint8_t> bytes) {
  DecodedPicture picture;
  const auto decoded = decode_remote_screen_frame(decoder, bytes, picture);
  if (!decoded) return std::unexpected(decoded.error());
  if (!*decoded) return std::optional<DecodedPicture>{};
  return std::optional<DecodedPicture>(std::move(picture));
}

}  // namespace veska::media::screen
