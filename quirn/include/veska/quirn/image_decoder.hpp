#pragma once

/// The image-decoder seam. quirn never links an image codec: the program
/// installs a decoder at start (the imaging module's), and image elements
/// decode through it off the interface thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::quirn {

/// The formats an image value can carry.
enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp, Gif, Svg, Bmp, Tiff, Ico, Pnm };

/// One decoded picture: straight-alpha BGRA, rows top-down; animations have
/// several, each a whole canvas shown for its delay.
struct DecodedFrame {
  std::vector<std::uint8_t> bgra;
  std::chrono::milliseconds delay{0};
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<DecodedFrame> frames;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  /// Decodes `bytes` of the named format; an error text (English, for logs)
  /// when the bytes are refused. Called from any thread.
  [[nodiscard]] virtual std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes,
                                                                        ImageFormat format) const = 0;
  /// Draws an SVG document into an 8-bit coverage mask of `width` × `height`
  /// (scaled to fit, centred), which `svg()` tints with the text colour.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string> render_svg_mask(
      std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) const {
    (void)bytes;
    (void)width;
    (void)height;
    return std::unexpected(std::string("svg: no rasteriser is installed"));
  }
};

/// Installs the process's decoder (replacing any earlier one).
void install_image_decoder(std::shared_ptr<const ImageDecoder> decoder);
/// The installed decoder, or null before one is installed.
std::shared_ptr<const ImageDecoder> image_decoder();

/// Recognises a format from the first bytes; nothing when none matches.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

/// Decodes through the installed decoder; an error when none is installed.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                                    ImageFormat format);

}  // namespace veska::quirn
