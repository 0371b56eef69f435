#pragma once

/// Decoding and encoding of raster pictures. Every decoder reads only from a
/// byte span, checks the picture's size against the caller's limits from the
/// header before it allocates the pixels, and turns every library failure into
/// an error value: a hostile or broken file never ends the program.
/// Decoded pixels are straight-alpha BGRA, four bytes a pixel, rows top-down,
/// in the order the file stores them (the EXIF orientation is only reported).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::imaging {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp, Gif, Tiff, Bmp, Exr };

/// The lower-case name of a format ("png", "jpeg", …), for messages.
std::string_view format_name(ImageFormat format);

/// Recognises a picture by its first bytes; nothing for an unknown format.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes);

/// What a decode may cost. The byte budget counts every decoded frame.
struct DecodeLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_decoded_bytes = std::uint64_t{512} * 1024 * 1024;
  /// The most frames an animation decodes; the rest are not read (a preview
  /// of a GIF needs only its first).
  std::uint32_t max_frames = UINT32_MAX;
  /// A JPEG may be decoded scaled down in libjpeg's steps of eighths, to the
  /// smallest size still at least this wide and high (zeros: whole); a
  /// picture that will be scaled down anyway then costs a fraction.
  std::uint32_t jpeg_at_least_width = 0;
  std::uint32_t jpeg_at_least_height = 0;
};

enum class DecodeErrorKind : std::uint8_t {
  /// The bytes are not a picture of a known (or the named) format.
  UnknownFormat,
  /// The header asks for more than the limits allow.
  TooLarge,
  /// The library refused the data: truncated, corrupt or unsupported.
  Malformed,
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Malformed;
  /// English detail for logs ("png: image width exceeds user limit").
  std::string message;
};

/// One picture of an image; an animation has several, each a full canvas.
struct ImageFrame {
  std::vector<std::uint8_t> bgra;
  /// How long the frame stays before the next one (zero for still pictures).
  std::chrono::milliseconds delay{0};
};

/// The EXIF orientation values 1 to 8; `TopLeft` when the file gives none.
enum class Orientation : std::uint8_t {
  TopLeft = 1,
  TopRight = 2,
  BottomRight = 3,
  BottomLeft = 4,
  LeftTop = 5,
  RightTop = 6,
  RightBottom = 7,
  LeftBottom = 8,
};

struct DecodedImage {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<ImageFrame> frames;
  Orientation orientation = Orientation::TopLeft;
  /// Loop count of an animation (0 = forever); 1 for still pictures.
  std::uint32_t loop_count = 1;
};

/// Decodes a picture whose format is recognised from its first bytes.
[[nodiscard]] std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes,
                                                                    const DecodeLimits& limits = {});
/// Decodes a picture of a named format (no sniffing: bytes of another format
/// are refused as malformed by that format's decoder).
[[nodiscard]] std::expected<DecodedImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes,
                                                                    ImageFormat format,
                                                                    const DecodeLimits& limits = {});

/// Encodes straight-alpha BGRA pixels as an 8-bit RGBA PNG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> bgra,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height);

/// Encodes BGRA pixels as an uncompressed 24-bit BMP file with the 40-byte
/// information header, bottom row first, rows padded to four bytes. Alpha is
/// dropped and the stored colour kept. Sizes that do not fit the header's
/// 32-bit fields give an error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_bmp24(std::span<const std::uint8_t> bgra,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height);

/// Reads the orientation tag from an EXIF block (a TIFF structure, with or
/// without the leading "Exif\0\0"); nothing when it has none or is damaged.
std::optional<Orientation> exif_orientation(std::span<const std::uint8_t> exif);

// --- Preparing pictures for sending: sizes from headers, scaling, orientation, JPEG ---

/// A still picture: straight-alpha BGRA, four bytes a pixel, rows top-down.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

/// Width and height read from the header of a PNG, JPEG, GIF, WebP, BMP or
/// TIFF picture (recognised from its first bytes) without decoding pixels;
/// nothing for another format, a damaged header or a side of 0.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> read_size(std::span<const std::uint8_t> bytes);

/// How `resize` weighs the source pixels: Box averages the source pixels
/// that fall in each target pixel (each source pixel counts in one target
/// pixel); Triangle interpolates linearly; Catmull-Rom is the sharper cubic.
enum class ResizeFilter : std::uint8_t { Box, Triangle, CatmullRom };

/// Scales a picture to `width` × `height` (each at least 1) with the filter,
/// colours weighted by their alpha so that transparent pixels leave no fringe.
[[nodiscard]] Bitmap resize(const Bitmap& source, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

/// Turns a picture stored in `orientation` upright (rotations and flips);
/// `TopLeft` gives it back unchanged.
[[nodiscard]] Bitmap apply_orientation(Bitmap picture, Orientation orientation);

/// Whether any pixel of straight-alpha BGRA pixels is not fully opaque.
[[nodiscard]] bool has_translucent_pixel(std::span<const std::uint8_t> bgra);

/// Why `decode_still_picture` refused the bytes.
enum class StillPictureError : std::uint8_t {
  /// No picture signature matches the first bytes.
  Unrecognised,
  /// A picture, but of a format other than PNG, JPEG, GIF or WebP (TIFF,
  /// BMP, ICO, DDS, Radiance HDR, AVIF, OpenEXR, QOI, PNM, farbfeld).
  OtherFormat,
  /// A side over the limit.
  TooLarge,
  /// The sides fit, but the pixels would take more than the byte budget.
  TooManyPixels,
  /// The decoder refused the data: truncated, corrupt or empty.
  Malformed,
};

struct StillPictureFailure {
  StillPictureError kind = StillPictureError::Malformed;
  /// English detail for logs.
  std::string message;
};

/// The one decode of a still PNG, JPEG, GIF or WebP picture: the format is
/// recognised from the first bytes, the size is read from the header and
/// checked against `limits` before any pixel is allocated, only the first
/// frame of an animation is read (`limits.max_frames` is ignored), and the
/// stored orientation is applied, so the picture comes out upright.
[[nodiscard]] std::expected<Bitmap, StillPictureFailure> decode_still_picture(std::span<const std::uint8_t> bytes,
                                                                              const DecodeLimits& limits);

/// Encodes BGRA pixels as a baseline JPEG of `quality` (1 to 100); alpha is
/// dropped and the stored colour kept.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> bgra,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height, int quality);

}  // namespace veska::imaging
