// Writes a Windows icon file of the brand mark for the program's resources,
// one 32-bit image per side asked for. Runs on the build machine (librsvg
// draws the mark).
//
//   program_icon MARK.svg OUT.ico SIDE...

#include <librsvg/rsvg.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFFU);
  put16(out, value >> 16U);
}

/// The mark drawn at `side` × `side` as an icon image: a BITMAPINFOHEADER of
/// twice the height, the bottom-up BGRA rows with straight alpha, then the
/// all-clear AND mask (rows padded to 32 bits).
std::vector<std::uint8_t> icon_image(RsvgHandle* mark, int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  GError* error = nullptr;
  if (!rsvg_handle_render_document(mark, cr, &viewport, &error)) {
    std::fprintf(stderr, "program_icon: drawing the mark at %d px: %s\n", side, error ? error->message : "failed");
    std::exit(1);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);

  std::vector<std::uint8_t> out;
  const auto width = static_cast<std::uint32_t>(side);
  const std::uint32_t mask_row = ((width + 31U) / 32U) * 4U;
  put32(out, 40);
  put32(out, width);
  put32(out, width * 2U);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, width * width * 4U + mask_row * width);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (int y = side - 1; y >= 0; --y) {
    for (int x = 0; x < side; ++x) {
      // Cairo's pixels are premultiplied native-endian ARGB words.
      std::uint32_t word = 0;
      const unsigned char* at = pixels + y * stride + x * 4;
      word = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8U) |
             (static_cast<std::uint32_t>(at[2]) << 16U) | (static_cast<std::uint32_t>(at[3]) << 24U);
      const std::uint32_t alpha = word >> 24U;
      const auto straight = [alpha](std::uint32_t premultiplied) {
        return alpha == 0 ? 0U : std::min<std::uint32_t>(255U, (premultiplied * 255U + alpha / 2U) / alpha);
      };
      out.push_back(static_cast<std::uint8_t>(straight(word & 0xFFU)));
      out.push_back(static_cast<std::uint8_t>(straight((word >> 8U) & 0xFFU)));
      out.push_back(static_cast<std::uint8_t>(straight((word >> 16U) & 0xFFU)));
      out.push_back(static_cast<std::uint8_t>(alpha));
    }
  }
  out.insert(out.end(), static_cast<std::size_t>(mask_row) * width, 0);
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: program_icon MARK.svg OUT.ico SIDE...\n");
    return 2;
  }
  GError* error = nullptr;
  RsvgHandle* mark = rsvg_handle_new_from_file(argv[1], &error);
  if (mark == nullptr) {
    std::fprintf(stderr, "program_icon: reading %s: %s\n", argv[1], error ? error->message : "failed");
    return 1;
  }
  std::vector<int> sides;
  for (int i = 3; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    if (side < 1 || side > 256) {
      std::fprintf(stderr, "program_icon: a side is 1 to 256 pixels, not %s\n", argv[i]);
      return 2;
    }
    sides.push_back(side);
  }
  std::vector<std::vector<std::uint8_t>> images;
  for (const int side : sides) images.push_back(icon_image(mark, side));
  g_object_unref(mark);

  // ICONDIR, one ICONDIRENTRY per image (256 is written as 0), the images.
  std::vector<std::uint8_t> file;
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6U + 16U * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto side = static_cast<std::uint8_t>(sides[i] == 256 ? 0 : sides[i]);
    file.push_back(side);
    file.push_back(side);
    file.push_back(0);
    file.push_back(0);
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "program_icon: writing %s failed\n", argv[2]);
    return 1;
  }
  return 0;
}
