#pragma once

/// The image-decoder seam. quirn never links an image codec: the program
/// installs a decoder at start (the imaging module's), and image elements
/// decode through it off the interface thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::quirn {

/// The formats an image value can carry.
enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp, Gif, Svg, Bmp, Tiff, Ico, Pnm };

/// How long an animation frame shows: an exact fraction of a millisecond,
/// kept reduced. Video frames last whole 100 ns units (a 30 fps frame is
/// 333,333 of them); whole milliseconds would make it 33 ms, so a clip's
/// frames would drift from its own timing and its loop come short.
struct FrameDelay {
  /// A player's unit: every delay made from 100 ns units or whole
  /// milliseconds is a whole number of them.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1;

  constexpr FrameDelay() = default;
  /// Whole milliseconds (what picture formats give); a negative count is
  /// zero and one past the 32-bit range is cut to it.
  constexpr FrameDelay(std::chrono::milliseconds ms)  // NOLINT: whole milliseconds convert exactly
      : numerator(ms.count() <= 0 ? 0U
                  : ms.count() >= std::int64_t{std::numeric_limits<std::uint32_t>::max()}
                      ? std::numeric_limits<std::uint32_t>::max()
                      : static_cast<std::uint32_t>(ms.count())) {}
  /// `numerator` ÷ `denominator` milliseconds, reduced; a zero denominator
  /// gives no delay.
  [[nodiscard]] static constexpr FrameDelay fraction(std::uint32_t numerator, std::uint32_t denominator) {
    FrameDelay delay;
    if (denominator == 0 || numerator == 0) return delay;
    std::uint32_t divisor = numerator;
    for (std::uint32_t rest = denominator; rest != 0;) {
      const std::uint32_t next = divisor % rest;
      divisor = rest;
      rest = next;
    }
    delay.numerator = numerator / divisor;
    delay.denominator = denominator / divisor;
    return delay;
  }
  /// The delay in 100 ns ticks, rounded to the nearest one (exact when the
  /// denominator divides 10,000 times the numerator).
  [[nodiscard]] constexpr Ticks ticks() const {
    if (denominator == 0) return Ticks(0);
    const std::uint64_t scaled = std::uint64_t{numerator} * 10'000;
    return Ticks(static_cast<std::int64_t>((scaled + denominator / 2) / denominator));
  }
  friend constexpr bool operator==(const FrameDelay&, const FrameDelay&) = default;
};

/// One decoded picture: straight-alpha BGRA, rows top-down; animations have
/// several, each a whole canvas shown for its delay.
struct DecodedFrame {
  std::vector<std::uint8_t> bgra;
  FrameDelay delay;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<DecodedFrame> frames;
};

/// What one decode may cost. A picture past a side or the byte budget is
/// refused before its pixels are allocated; frames past `max_frames` are
/// not read. The budget counts every decoded frame and the decoder's own
/// working canvases. The defaults suit the user's own files; a picture from
/// a server comes with its caller's, smaller limits.
struct ImageLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_decoded_bytes = std::uint64_t{512} * 1024 * 1024;
  std::uint32_t max_frames = std::numeric_limits<std::uint32_t>::max();
  friend constexpr bool operator==(const ImageLimits&, const ImageLimits&) = default;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  /// Decodes `bytes` of the named format within `limits`; an error text
  /// (English, for logs) when the bytes are refused. Called from any thread.
  [[nodiscard]] virtual std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes,
                                                                        ImageFormat format,
                                                                        const ImageLimits& limits) const = 0;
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
                                                                    ImageFormat format, const ImageLimits& limits = {});

}  // namespace veska::quirn
