#pragma once

/// The software H.264 path of a screen share: the sender's encoder (RGBA or
/// I420 in, one Annex B access unit out) and the receiver's checked decoder
/// (access unit in, RGBA out), both over OpenH264. Each object is used by
/// one thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::media::screen {

/// A share mode: height 360, 480, 720 or 1080; 15, 20, 30 or 60 frames per
/// second; at least 100,000 bits per second.
struct ScreenMode {
  std::uint32_t height = 720;
  std::uint32_t frame_rate = 30;
  std::uint32_t bit_rate = 2'000'000;
};

[[nodiscard]] bool is_valid_mode(const ScreenMode& mode) noexcept;

class ScreenEncoder {
 public:
  /// "Неизвестный режим демонстрации" for an invalid mode,
  /// "H.264-кодировщик недоступен" when OpenH264 gives no encoder. The
  /// encoder is set up for a size by the first frame.
  [[nodiscard]] static std::expected<ScreenEncoder, std::string> create(ScreenMode mode);
  ScreenEncoder(ScreenEncoder&&) noexcept;
  ScreenEncoder& operator=(ScreenEncoder&&) noexcept;
  ~ScreenEncoder();

  /// One frame of even width and height with width x height x 4 bytes (as
  /// `scale_captured_frame` gives it); the first frame and every frame after
  /// a size change are key frames, and so is every frame with `force_key`.
  /// The result may be empty when the encoder skipped the frame.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  std::span<const std::uint8_t> rgba,
                                                                                  bool force_key);
  /// The same from a frame already in I420: the Y, U and V planes packed,
  /// width x height x 3 / 2 bytes.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_i420(std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  std::span<const std::uint8_t> i420,
                                                                                  bool force_key);
  [[nodiscard]] const ScreenMode& mode() const noexcept;

  class Impl;

 private:
  explicit ScreenEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  ///< alpha 255
};

/// One received share's decoder; pictures come only after a unit with a
/// sequence parameter set.
class RemoteScreenDecoder {
 public:
  RemoteScreenDecoder(RemoteScreenDecoder&&) noexcept;
  RemoteScreenDecoder& operator=(RemoteScreenDecoder&&) noexcept;
  ~RemoteScreenDecoder();

  class Impl;
  explicit RemoteScreenDecoder(std::unique_ptr<Impl> impl);
  [[nodiscard]] Impl& impl() noexcept { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

/// "H.264-декодер недоступен" when OpenH264 gives no decoder.
[[nodiscard]] std::expected<RemoteScreenDecoder, std::string> new_h264_decoder();

/// Checks the unit (`inspect_h264_access_unit`), decodes it and converts
/// the picture to RGBA. Nothing when there is no picture for this unit;
/// "Не удалось декодировать видеокадр" when the decoder fails;
/// "Неподдерживаемый размер удалённой трансляции" for a picture over
/// 1920 x 1920 or 2,073,600 pixels.
[[nodiscard]] std::expected<std::optional<DecodedPicture>, std::string> decode_remote_screen_frame(
    RemoteScreenDecoder& decoder, std::span<const std::uint8_t> bytes);

/// The same into the caller's picture, whose buffer a stream of frames of
/// one size reuses: true when a picture was written, false when this unit
/// has none. `into` changes only when the result is true.
[[nodiscard]] std::expected<bool, std::string> decode_remote_screen_frame(RemoteScreenDecoder& decoder,
                                                                         std::span<const std::uint8_t> bytes,
                                                                         DecodedPicture& into);

}  // namespace veska::media::screen
