/*
 * Recognises a picture's format from its leading bytes and hands decoding to the one decoder
 * installed for the whole process. Until install_image_decoder has stored a decoder, decode_image
 * returns an error. The format passed to decode_image goes on as given, without being compared
 * with the bytes.
 */
#include "veska/quirn/image_decoder.hpp"

#include <atomic>
#include <cstring>
#include <string_view>

namespace veska::quirn {

namespace {

// Read from decoding threads while the program may (in tests) install
// another one, so the pointer itself is atomic.
std::atomic<std::shared_ptr<const ImageDecoder>>& installed_decoder() {
  static std::atomic<std::shared_ptr<const ImageDecoder>> decoder;
  return decoder;
}

}  // namespace

void install_image_decoder(std::shared_ptr<const ImageDecoder> decoder) { installed_decoder().store(std::move(decoder)); }

std::shared_ptr<const ImageDecoder> image_decoder() { return installed_decoder().load(); }

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
  // RIFF also opens other kinds of file, so the tag at byte 8 has to match too; the four size
  // bytes between are ignored.
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::Webp;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  // The explicit length keeps the NUL: without it "MM\0*" would shrink to "MM" and match far more.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
  if (starts("BM")) return ImageFormat::Bmp;
  if (starts(std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::Pnm;
  // SVG: text whose first element is <svg, after an optional declaration.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
  const std::size_t svg = text.find("<svg");
  // The first byte that is neither blank nor part of a byte order mark must be the first '<', so
  // "hello <svg" is refused (0 against 6).
  if (svg != std::string_view::npos && text.find_first_not_of(" \t\r\n\xef\xbb\xbf") == text.find('<')) {
    return ImageFormat::Svg;
  }
  return std::nullopt;
}

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                      const ImageLimits& limits) {
  // This reference keeps the decoder alive until decoding ends, even if another is installed
  // meanwhile.
  const auto decoder = image_decoder();
  if (!decoder) return std::unexpected(std::string("no image decoder is installed"));
  return decoder->decode(bytes, format, limits);
}

}  // namespace veska::quirn
