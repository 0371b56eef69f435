// Builds the Windows program's colour emoji sheets from the emoji font the
// program embeds: every glyph that has a colour picture gets the next 72 × 72
// cell, drawn for a 61.875-pixel em, on sheets of 16 × 16 cells (WebP). The
// glyph-to-cell table and the sheets' data go into one generated source.
// Runs natively at build time (FreeType, libwebp).
//
//   emoji_sheets <font.ttf> <output dir> <generated.cpp>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "directwrite/emoji_atlas.hpp"
#include "directwrite/glyph_pixels.hpp"

namespace {

using veska::windows_backend::BgraImage;
namespace atlas = veska::windows_backend;

// Returns the exit status 1, so main can report a problem and stop in a single return statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "emoji_sheets: %s\n", message.c_str());
  return 1;
}

/// The glyph's colour picture at the face's strike, straight alpha; empty
/// when the glyph has none.
BgraImage colour_picture(FT_Face face, FT_UInt glyph) {
  // An empty bgra is how main learns that the glyph has no picture, so every early return hands
  // back this untouched image.
  BgraImage out;
  // A glyph that fails to load counts as one without a picture and does not stop the build.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return out;
  // This refers to the face's single glyph slot, which the next FT_Load_Glyph overwrites, so the
  // pixels have to be copied out before returning.
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) return out;
  out.width = static_cast<std::int32_t>(bitmap.width);
  out.height = static_cast<std::int32_t>(bitmap.rows);
  out.bgra.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  for (std::int32_t row = 0; row < out.height; ++row) {
    // pitch is the distance in bytes between rows and can exceed width * 4, so rows are copied one
    // at a time into a tightly packed image.
    const unsigned char* from = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::copy_n(from, static_cast<std::size_t>(out.width) * 4,
                out.bgra.begin() + static_cast<std::ptrdiff_t>(row) * out.width * 4);
  }
  atlas::unpremultiply(out.bgra);  // FreeType's colour bitmaps are premultiplied
  return out;
}

/// The picture's centred square (the font pads its pictures sideways), as
/// one cell.
std::vector<std::uint8_t> cell_of(const BgraImage& picture) {
  // A 136 × 128 picture gives side 128, left 4 and top 0: four columns go from each edge and no
  // rows. With an odd difference the extra column or row is dropped at the right or bottom.
  const std::int32_t side = std::min(picture.width, picture.height);
  const std::int32_t left = (picture.width - side) / 2;
  const std::int32_t top = (picture.height - side) / 2;
  BgraImage square{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (std::int32_t row = 0; row < side; ++row) {
    const auto from = picture.bgra.begin() + (static_cast<std::ptrdiff_t>(row + top) * picture.width + left) * 4;
    std::copy_n(from, static_cast<std::size_t>(side) * 4, square.bgra.begin() + static_cast<std::ptrdiff_t>(row) * side * 4);
  }
  // main copies k_emoji_cell_side rows of k_emoji_cell_side * 4 bytes out of this result, so the
  // cell must keep exactly that packed size.
  return atlas::fit_picture(square, atlas::k_emoji_cell_side, atlas::k_emoji_cell_side);
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: emoji_sheets <font.ttf> <output dir> <generated.cpp>");
  const std::string font_path = argv[1];
  // The directory has to exist already, since opening a file for writing does not create it.
  const std::string out_dir = argv[2];
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return fail("FreeType does not start");
  FT_Face face = nullptr;
  if (FT_New_Face(library, font_path.c_str(), 0, &face) != 0) return fail("cannot open " + font_path);
  // Selecting the strike fixes the size at which all glyphs are loaded below; a font without fixed
  // sizes is refused here.
  if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) return fail(font_path + " has no colour strike");
  if (face->num_glyphs > 65536) return fail("the font has more than 65536 glyphs");

  // Zero means the glyph has no picture, so stored cell numbers start at 1.
  std::vector<std::uint16_t> table(static_cast<std::size_t>(face->num_glyphs), 0);
  std::vector<std::vector<std::uint8_t>> cells;
  for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
    const BgraImage picture = colour_picture(face, static_cast<FT_UInt>(glyph));
    if (picture.bgra.empty()) continue;
    // Checked before the push, so the sheets may be filled to the last cell; one picture more
    // stops the build.
    if (cells.size() >= atlas::k_emoji_sheet_count * atlas::k_emoji_cells_per_sheet) {
      return fail("the font's pictures do not fit the sheets");
    }
    cells.push_back(cell_of(picture));
    // Taken after the push, the size is the one-based cell number: the first picture is cells[0]
    // and is stored as 1.
    table[static_cast<std::size_t>(glyph)] = static_cast<std::uint16_t>(cells.size());
  }
  // The cells hold their own pixels, so FreeType can be closed before the sheets are built.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (cells.empty()) return fail(font_path + " has no colour pictures");

  // Rounds up: with 256 cells to a sheet, 256 pictures need one sheet and 257 need two.
  const std::size_t sheets = (cells.size() + atlas::k_emoji_cells_per_sheet - 1) / atlas::k_emoji_cells_per_sheet;
  std::string asm_text;
  std::string symbols;
  std::string sheet_table;
  for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
    const std::size_t first = sheet * atlas::k_emoji_cells_per_sheet;
    const std::size_t count = std::min(cells.size() - first, atlas::k_emoji_cells_per_sheet);
    const std::int32_t side = atlas::k_emoji_cell_side;
    const std::int32_t width = side * atlas::k_emoji_sheet_columns;
    // The last sheet is only as tall as its rows require. Of 300 cells, sheet 1 holds 44, giving
    // (44 + 15) / 16 = 3 rows and a height of 216 pixels; the width stays 1152.
    const auto rows = static_cast<std::int32_t>((count + atlas::k_emoji_sheet_columns - 1) / atlas::k_emoji_sheet_columns);
    const std::int32_t height = side * rows;
    // Zero bytes are transparent pixels, which is what unused cells at the end of the last row
    // remain.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const auto column = static_cast<std::int32_t>(i % atlas::k_emoji_sheet_columns);
      const auto row = static_cast<std::int32_t>(i / atlas::k_emoji_sheet_columns);
      const auto& cell = cells[first + i];
      for (std::int32_t y = 0; y < side; ++y) {
        // Cell 17 lands in column 1, row 1; its first line starts at pixel 72 * 1152 + 72 = 83016,
        // byte 332064.
        std::copy_n(cell.begin() + static_cast<std::ptrdiff_t>(y) * side * 4, static_cast<std::size_t>(side) * 4,
                    pixels.begin() + ((static_cast<std::ptrdiff_t>(row) * side + y) * width + column * side) * 4);
      }
    }
    std::uint8_t* encoded = nullptr;
    // Lossy encoding at quality 90; the encoder allocates the output and returns 0 on failure.
    const std::size_t size = WebPEncodeBGRA(pixels.data(), width, height, width * 4, 90.0F, &encoded);
    if (size == 0) return fail("WebP encoding failed");
    const std::string path = out_dir + "/emoji-sheet-" + std::to_string(sheet) + ".webp";
    const bool written = write_file(path, encoded, size);
    // Freed before the result is tested, so both outcomes release the encoder's buffer.
    WebPFree(encoded);
    if (!written) return fail("cannot write " + path);
    const std::string symbol = "veska_emoji_sheet_" + std::to_string(sheet);
    // The doubled escapes leave \n inside the generated string literal, where it becomes a line
    // break for the assembler. The image is read through .incbin when the generated source is
    // assembled, so the file must still be reachable under this path then.
    asm_text += "    \".balign 16\\n.global " + symbol + "\\n" + symbol + ":\\n.incbin \\\"" + path + "\\\"\\n\"\n";
    // The end label follows the data directly, before the next sheet's alignment padding, so end
    // minus begin is the exact file size.
    asm_text += "    \".global " + symbol + "_end\\n" + symbol + "_end:\\n\"\n";
    symbols += "extern const unsigned char " + symbol + "[];\nextern const unsigned char " + symbol + "_end[];\n";
    sheet_table += "      {" + symbol + ", " + symbol + "_end},\n";
  }

  // The data goes into a read-only section, and the closing .text puts the assembler back in the
  // code section for what follows. The extern "C" block keeps the symbol names equal to the
  // labels.
  std::string source =
      "// Generated at build time from the embedded emoji font: the glyph-to-cell\n"
      "// table and the colour emoji sheets.\n"
      "#include \"directwrite/emoji_atlas.hpp\"\n\n"
      "__asm__(\".section .rdata,\\\"dr\\\"\\n\"\n" +
      asm_text + "    \".text\\n\");\n\nextern \"C\" {\n" + symbols +
      "}\n\nnamespace veska::windows_backend {\n\n"
      "std::span<const std::uint16_t> builtin_emoji_cells() {\n  static const std::uint16_t table[] = {";
  // One entry per glyph in glyph order, so the glyph index is the table index.
  for (std::size_t i = 0; i < table.size(); ++i) {
    source += (i % 16 == 0 ? "\n      " : " ") + std::to_string(table[i]) + ",";
  }
  // The generated lookup returns an empty span for an index past the sheets actually built.
  source += "\n  };\n  return table;\n}\n\n"
            "std::span<const std::uint8_t> builtin_emoji_sheet(std::size_t index) {\n"
            "  struct Span {\n    const unsigned char* begin;\n    const unsigned char* end;\n  };\n"
            "  static const Span sheets[] = {\n" +
            sheet_table +
            "  };\n  if (index >= sizeof(sheets) / sizeof(sheets[0])) return {};\n"
            "  return {sheets[index].begin, sheets[index].end};\n}\n\n}  // namespace veska::windows_backend\n";
  // Written last, so the generated source is only replaced once every sheet it names has been
  // written.
  if (!write_file(argv[3], reinterpret_cast<const std::uint8_t*>(source.data()), source.size())) {
    return fail(std::string("cannot write ") + argv[3]);
  }
  std::printf("emoji_sheets: %zu cells on %zu sheets\n", cells.size(), sheets);
  return 0;
}
