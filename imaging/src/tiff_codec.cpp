// TIFF through libtiff 4.5, reading from memory with error and warning
// handlers of this handle only (the process-wide ones would print and could
// race with other decodes), and a cap on any single allocation the library
// makes for tags and strips. The first directory is the picture.

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "decoders.hpp"

namespace veska::imaging::detail {

namespace {

// The state behind libtiff's opaque handle, passed both to the read and seek callbacks and to the
// error handler. It must outlive the TIFF handle. An empty error means that nothing has been
// reported.
struct TiffSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char error[200];
};

// Gives what is left when less remains than was asked: with 10 bytes left, a request for 16
// returns 10 and the next one 0. The first test also keeps the subtraction below from wrapping.
tmsize_t read_bytes(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length < 0 || source->offset > source->size) return 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(length), source->size - source->offset);
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }
// SEEK_SET leaves the base at 0. Offsets are unsigned, so a negative one arrives wrapped and the
// addition wraps it back: size 100 with SEEK_END and -8 gives 92. A target past the end is refused
// and the position stays as it was; the end itself is allowed.
toff_t seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = source->size;
  const std::uint64_t target = base + offset;
  if (target > source->size) return static_cast<toff_t>(-1);
  source->offset = static_cast<std::size_t>(target);
  return target;
}
int close_nothing(thandle_t) { return 0; }
toff_t size_of(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
// Returning 0 says that there is no mapping, so the library goes through read_bytes instead.
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  auto* source = static_cast<TiffSource*>(user);
  // Only the first message is kept, as later ones tend to be consequences of it.
  if (source->error[0] == '\0') {
    const int written = std::snprintf(source->error, sizeof source->error, "%s: ", module != nullptr ? module : "");
    std::vsnprintf(source->error + std::max(written, 0), sizeof source->error - static_cast<std::size_t>(std::max(written, 0)),
                   format, arguments);
  }
  return 1;  // handled: the library prints nothing
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the handle on every return path. In decode_tiff it is declared after the source and the
// options, so it is destroyed before them, while the callbacks can still use the source.
struct TiffCloser {
  TIFF* tiff;
  ~TiffCloser() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

struct OptionsFree {
  TIFFOpenOptions* options;
  ~OptionsFree() { TIFFOpenOptionsFree(options); }
};

}  // namespace

DecodeResult decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  TiffSource source{bytes.data(), bytes.size(), 0, {}};
  OptionsFree options{TIFFOpenOptionsAlloc()};
  if (options.options == nullptr) return std::unexpected(malformed(ImageFormat::Tiff, "out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.options, on_warning, &source);
  // The upper bound of 2^40 keeps the cast to a signed size from turning negative when the limit
  // is set near the top of the 64-bit range.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.options, static_cast<tmsize_t>(std::min<std::uint64_t>(limits.max_decoded_bytes, 1ull << 40)));
  TiffCloser file{TIFFClientOpenExt("memory", "rm", &source, read_bytes, write_nothing, seek, close_nothing, size_of,
                                    map_nothing, unmap_nothing, options.options)};
  if (file.tiff == nullptr) {
    return std::unexpected(malformed(ImageFormat::Tiff, source.error[0] != '\0' ? source.error : "not a TIFF file"));
  }
  // A missing tag leaves its variable untouched, so the zeros are what check_size sees then. That
  // check has to come before still_image, which takes the dimensions from the file.
  std::uint32_t width = 0, height = 0;
  TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
  if (auto checked = check_size(ImageFormat::Tiff, width, height, 1, limits); !checked) {
    return std::unexpected(checked.error());
  }
  std::uint16_t stored = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(file.tiff, TIFFTAG_ORIENTATION, &stored);
  // The value comes from the file and is cast to Orientation below, so anything outside 1 to 8 is
  // read as top left first.
  if (stored < 1 || stored > 8) stored = ORIENTATION_TOPLEFT;

  // libtiff takes no length for this buffer; its interface fixes the size at 1024 characters.
  char refusal[1024] = {};
  if (TIFFRGBAImageOK(file.tiff, refusal) == 0) return std::unexpected(malformed(ImageFormat::Tiff, refusal));

  DecodedImage image = still_image(ImageFormat::Tiff, width, height, static_cast<Orientation>(stored));
  // libtiff writes width × height 32-bit words through the bare pointer, so the vector must
  // already have its full size.
  std::vector<std::uint8_t>& pixels = image.frames[0].bgra;
  // Asking for the file's own orientation gives the rows in stored order;
  // the orientation is reported, not applied (the caller decides).
  if (TIFFReadRGBAImageOriented(file.tiff, width, height, reinterpret_cast<std::uint32_t*>(pixels.data()), stored,
                                1) == 0) {
    // The final argument of 1 makes libtiff stop at the first read error, so damage gives an error
    // and not a partly filled picture.
    return std::unexpected(malformed(ImageFormat::Tiff, source.error[0] != '\0' ? source.error : "damaged strips"));
  }
  // libtiff hands back premultiplied RGBA words (red in the low byte).
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // All four bytes are copied before any is written, since blue overwrites the place of red.
    const std::uint8_t red = pixels[i], green = pixels[i + 1], blue = pixels[i + 2], alpha = pixels[i + 3];
    // Adding alpha / 2 rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. The cap is for colours larger than their alpha, where 200 at alpha 100 would give 510.
    // Alpha 0 is answered first, as it would divide by zero.
    auto unpremultiply = [alpha](std::uint8_t value) {
      return alpha == 0 ? std::uint8_t{0}
                        : static_cast<std::uint8_t>(std::min(255, (value * 255 + alpha / 2) / alpha));
    };
    // Opaque pixels skip the division, which would return the same value; for them only red and
    // blue change places.
    pixels[i] = alpha == 255 ? blue : unpremultiply(blue);
    pixels[i + 1] = alpha == 255 ? green : unpremultiply(green);
    pixels[i + 2] = alpha == 255 ? red : unpremultiply(red);
  }
  return image;
}

}  // namespace veska::imaging::detail
