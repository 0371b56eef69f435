// One glyph of one font at one size into pixels for the sprite atlas: a
// coverage mask from a glyph-run analysis (grayscale, or ClearType's three
// channels), or for emoji-flagged glyphs a colour bitmap: the built-in emoji
// face's cell on the emoji sheets, else the PNG picture the font carries for
// the glyph, else the glyph's colour layers drawn on the GPU, else a black
// silhouette of its outline.

#include <windows.h>

#include <dwrite_3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "directwrite/colour_bitmaps.hpp"
#include "directwrite/directwrite_gpu_state.hpp"
#include "directwrite/directwrite_state.hpp"
#include "directwrite/emoji_atlas.hpp"
#include "directwrite/glyph_pixels.hpp"
#include "veska/quirn/image_decoder.hpp"

namespace veska::windows_backend {

namespace {

/// A face's font table for as long as this lives.
class FontTable {
 public:
  // A missing table or a failed call leaves bytes() empty, which callers treat as no table. The
  // face is held by reference and must outlive this object.
  FontTable(IDWriteFontFace3& face, UINT32 tag) : m_face(face) {
    const void* data = nullptr;
    UINT32 size = 0;
    BOOL exists = FALSE;
    if (SUCCEEDED(face.TryGetFontTable(tag, &data, &size, &m_context, &exists)) && exists && data != nullptr) {
      m_bytes = {static_cast<const std::uint8_t*>(data), size};
    }
  }
  // A copy would release the same table context twice.
  FontTable(const FontTable&) = delete;
  FontTable& operator=(const FontTable&) = delete;
  ~FontTable() {
    if (m_context != nullptr) m_face.ReleaseFontTable(m_context);
  }
  // Points into memory that DirectWrite lends until the destructor runs, so the span must not
  // outlive this object.
  std::span<const std::uint8_t> bytes() const { return m_bytes; }

 private:
  IDWriteFontFace3& m_face;
  void* m_context = nullptr;
  std::span<const std::uint8_t> m_bytes;
};

/// A glyph picture the font carries: DirectWrite's own, else the PNG of the
/// font's colour bitmap tables.
std::optional<ColourBitmap> glyph_image(const FontInfo& font, const quirn::GlyphKey& key) {
  const auto glyph = static_cast<UINT16>(key.glyph_id);
  const double em = static_cast<double>(key.font_size) * static_cast<double>(key.scale_factor);
  // Rounds the em in device pixels to a whole size of at least 1: font size 16 at scale 1.5 asks
  // for 24.
  const auto ppem = static_cast<UINT32>(std::clamp(std::round(em), 1.0, 65535.0));
  DwPtr<IDWriteFontFace4> face4;
  DWRITE_GLYPH_IMAGE_FORMATS formats = DWRITE_GLYPH_IMAGE_FORMATS_NONE;
  // Needs the newer face interface; the range 0 to 0xFFFFFFFF asks for formats at any size. If the
  // interface, the call or the PNG format is lacking, the font's own tables are tried below.
  if (SUCCEEDED(font.face.As(&face4)) && SUCCEEDED(face4->GetGlyphImageFormats_(glyph, 0, 0xFFFFFFFF, &formats)) &&
      (formats & DWRITE_GLYPH_IMAGE_FORMATS_PNG) != 0) {
    DWRITE_GLYPH_IMAGE_DATA data{};
    void* context = nullptr;
    if (SUCCEEDED(face4->GetGlyphImageData(glyph, ppem, DWRITE_GLYPH_IMAGE_FORMATS_PNG, &data, &context))) {
      std::optional<ColourBitmap> out;
      // A zero pixelsPerEm is refused because glyph_raster_bounds divides by it.
      if (data.imageData != nullptr && data.imageDataSize > 0 && data.pixelsPerEm > 0) {
        out.emplace();
        // The picture's own size per em, which may differ from the one requested; the bounds are
        // scaled from this value.
        out->pixels_per_em = data.pixelsPerEm;
        out->origin_x = data.horizontalLeftOrigin.x;
        out->origin_y = data.horizontalLeftOrigin.y;
        out->width = static_cast<std::int32_t>(data.pixelSize.width);
        out->height = static_cast<std::int32_t>(data.pixelSize.height);
        const auto* bytes = static_cast<const std::uint8_t*>(data.imageData);
        // The bytes must be copied before ReleaseGlyphImageData, which ends DirectWrite's loan of
        // them.
        out->png.assign(bytes, bytes + data.imageDataSize);
      }
      if (context != nullptr) face4->ReleaseGlyphImageData(context);
      // An unusable picture falls through to the colour bitmap tables.
      if (out) return out;
    }
  }
  return face_colour_bitmap(*font.face.Get(), glyph, ppem, true);
}

/// The built-in sheets, decoded on first use and kept for the process.
EmojiSheets& builtin_sheets() {
  // A function-local static is initialised once even when several threads arrive together.
  // Construction only stores the source function; decoding waits for sheet().
  static EmojiSheets sheets(builtin_emoji_sheet);
  return sheets;
}

/// The glyph's cell when it is an emoji of the built-in emoji face.
std::optional<EmojiCell> atlas_cell(const DirectWriteTextSystem::State& state, const FontInfo& font,
                                    const quirn::GlyphKey& key) {
  // Both are required: the same glyph requested without the emoji flag is drawn as an ordinary
  // mask.
  if (!key.is_emoji || !state.is_emoji_family(font)) return std::nullopt;
  return emoji_cell(builtin_emoji_cells(), static_cast<UINT16>(key.glyph_id));
}

struct Analysis {
  DWRITE_MATRIX transform{};
  float origin_x = 0;
  float origin_y = 0;
  DwPtr<IDWriteGlyphRunAnalysis> analysis;
};

// Sets up a run of one glyph and has DirectWrite analyse it. The bounds and the pixels of a glyph
// must come from the same settings, so analysis_bounds and mask both go through here. scale_factor
// must not be zero, as the origins are divided by it.
std::expected<Analysis, quirn::Error> analyse(DirectWriteTextSystem::State& state, const FontInfo& font,
                                             const quirn::GlyphKey& key, bool cleartype) {
  const auto glyph = static_cast<UINT16>(key.glyph_id);
  // With a single glyph no advance is needed to place a following one.
  const FLOAT advance = 0;
  const DWRITE_GLYPH_OFFSET offset{};
  DWRITE_GLYPH_RUN run{};
  run.fontFace = font.face.Get();
  run.fontEmSize = key.font_size;
  run.glyphCount = 1;
  run.glyphIndices = &glyph;
  run.glyphAdvances = &advance;
  run.glyphOffsets = &offset;
  Analysis out;
  // The em stays at the unscaled font size and this matrix carries the scale, so the size must not
  // be multiplied by scale_factor as well.
  out.transform = DWRITE_MATRIX{key.scale_factor, 0, 0, key.scale_factor, 0, 0};
  DWRITE_RENDERING_MODE1 mode = DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC;
  DWRITE_GRID_FIT_MODE grid_fit = DWRITE_GRID_FIT_MODE_DEFAULT;
  // 96 dpi makes one unit one pixel, leaving the matrix as the only scaling.
  HRESULT hr = font.face->GetRecommendedRenderingMode(key.font_size, 96, 96, &out.transform, FALSE,
                                                      DWRITE_OUTLINE_THRESHOLD_ANTIALIASED,
                                                      DWRITE_MEASURING_MODE_NATURAL, nullptr, &mode, &grid_fit);
  if (FAILED(hr)) return std::unexpected(to_error(failure(hr)));
  // A glyph-run analysis cannot be made in outline mode, which DirectWrite may recommend for very
  // large text, so a raster mode takes its place.
  if (mode == DWRITE_RENDERING_MODE1_OUTLINE) mode = DWRITE_RENDERING_MODE1_NATURAL_SYMMETRIC;
  // subpixel_x counts quarter pixels, while subpixel_y counts whole ones. Dividing by the scale
  // cancels the matrix: step 2 at scale 2 gives 0.25, which the matrix brings back to half a
  // pixel.
  out.origin_x = static_cast<float>(key.subpixel_x) * 0.25F / key.scale_factor;
  out.origin_y = static_cast<float>(key.subpixel_y) / key.scale_factor;
  hr = state.components.factory->CreateGlyphRunAnalysis(
      &run, &out.transform, mode, DWRITE_MEASURING_MODE_NATURAL, grid_fit,
      cleartype ? DWRITE_TEXT_ANTIALIAS_MODE_CLEARTYPE : DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, out.origin_x,
      out.origin_y, out.analysis.GetAddressOf());
  if (FAILED(hr)) return std::unexpected(to_error(failure(hr)));
  return out;
}

// The bounds query and the pixel copy must name the same texture type, and it must match the
// antialias mode the analysis was made with.
DWRITE_TEXTURE_TYPE texture_type(bool cleartype) {
  return cleartype ? DWRITE_TEXTURE_CLEARTYPE_3x1 : DWRITE_TEXTURE_ALIASED_1x1;
}

// Measures the glyph and leaves the analysis in state.last_analysis, so that a mask call for the
// same key need not build it again.
std::expected<quirn::RasterBounds, quirn::Error> analysis_bounds(DirectWriteTextSystem::State& state,
                                                                 const FontInfo& font, const quirn::GlyphKey& key) {
  auto analysis = analyse(state, font, key, key.subpixel_rendering);
  if (!analysis) return std::unexpected(analysis.error());
  RECT rect{};
  const HRESULT hr = analysis->analysis->GetAlphaTextureBounds(texture_type(key.subpixel_rendering), &rect);
  if (FAILED(hr)) return std::unexpected(to_error(failure(hr)));
  {
    // Callers hold the state's lock only as shared, so several threads can be here at once; the
    // one-entry slot therefore has its own mutex. A newer glyph simply replaces the older one.
    const std::lock_guard kept(state.last_analysis_lock);
    state.last_analysis = DirectWriteTextSystem::State::LastAnalysis{key, key.subpixel_rendering,
                                                                     std::move(analysis->analysis)};
  }
  // An inverted rectangle yields default bounds instead of a negative size.
  if (rect.right < rect.left || rect.bottom < rect.top) return quirn::RasterBounds{};
  // Edges become origin and size: left 1, top -12, right 9, bottom 2 gives x 1, y -12, width 8,
  // height 14.
  return quirn::RasterBounds{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

/// The coverage mask for the bounds: one byte a pixel, or R, G, B, 0.
std::expected<std::vector<std::uint8_t>, quirn::Error> mask(DirectWriteTextSystem::State& state, const FontInfo& font,
                                                            const quirn::GlyphKey& key, quirn::RasterBounds bounds,
                                                            bool cleartype) {
  // Uses the analysis kept by analysis_bounds when it fits, else builds one. Width and height must
  // be positive and limited, as rasterize_glyph ensures, since they size the allocation.
  DwPtr<IDWriteGlyphRunAnalysis> analysis;
  {
    const std::lock_guard kept(state.last_analysis_lock);
    // The antialias mode is compared apart from the key, because the silhouette path asks for
    // grayscale whatever the key says. An entry that does not match stays for its own glyph.
    if (state.last_analysis && state.last_analysis->key == key && state.last_analysis->cleartype == cleartype) {
      // Taken out rather than shared: the slot is emptied under the mutex, so one thread alone
      // gets this analysis, and the drawing below runs without holding the mutex.
      analysis = std::move(state.last_analysis->analysis);
      state.last_analysis.reset();
    }
  }
  if (!analysis) {
    auto made = analyse(state, font, key, cleartype);
    if (!made) return std::unexpected(made.error());
    analysis = std::move(made->analysis);
  }
  const RECT rect{bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
  const std::size_t pixels = static_cast<std::size_t>(bounds.width) * static_cast<std::size_t>(bounds.height);
  // ClearType fills three bytes a pixel but the buffer has room for four, so the spread needs no
  // second allocation. For 8 × 14 pixels, 448 bytes are allocated and 336 are offered to
  // DirectWrite.
  std::vector<std::uint8_t> bytes(pixels * (cleartype ? 4 : 1), 0);
  const HRESULT hr = analysis->CreateAlphaTexture(texture_type(cleartype), &rect, bytes.data(),
                                                  static_cast<UINT32>(cleartype ? pixels * 3 : pixels));
  if (FAILED(hr)) return std::unexpected(to_error(failure(hr)));
  if (cleartype) spread_rgb_to_rgbx(bytes, pixels);
  return bytes;
}

}  // namespace

std::optional<ColourBitmap> face_colour_bitmap(IDWriteFontFace3& face, std::uint16_t glyph,
                                               std::uint32_t pixels_per_em, bool with_pixels) {
  const FontTable cblc(face, DWRITE_MAKE_OPENTYPE_TAG('C', 'B', 'L', 'C'));
  // Without the index table there is nothing to look up, so the data table is not even requested.
  if (cblc.bytes().empty()) return std::nullopt;
  const FontTable cbdt(face, DWRITE_MAKE_OPENTYPE_TAG('C', 'B', 'D', 'T'));
  // Both tables stay borrowed until this returns, so the lookup runs while their bytes are still
  // valid.
  return find_colour_bitmap(cblc.bytes(), cbdt.bytes(), glyph, pixels_per_em, with_pixels);
}

// Scales design units to the em: 1024 units in a face of 2048 units per em, at em 16, give 8. An
// advance that cannot be read gives 0, the same as a true zero advance.
float face_table_advance(IDWriteFontFace3& face, std::uint16_t glyph, float em) {
  const FontTable hhea(face, DWRITE_MAKE_OPENTYPE_TAG('h', 'h', 'e', 'a'));
  const FontTable hmtx(face, DWRITE_MAKE_OPENTYPE_TAG('h', 'm', 't', 'x'));
  const auto units = table_advance(hhea.bytes(), hmtx.bytes(), glyph);
  DWRITE_FONT_METRICS1 metrics{};
  face.GetMetrics(&metrics);
  // The units-per-em test also protects the division below.
  if (!units || metrics.designUnitsPerEm == 0) return 0;
  return static_cast<float>(*units) * em / static_cast<float>(metrics.designUnitsPerEm);
}

std::optional<GlyphLigature> face_composition_ligature(IDWriteFontFace3& face, std::span<const std::uint16_t> glyphs) {
  // A face without this table passes an empty span on.
  const FontTable gsub(face, DWRITE_MAKE_OPENTYPE_TAG('G', 'S', 'U', 'B'));
  return composition_ligature(gsub.bytes(), glyphs);
}

// Converting a double outside the int32 range is undefined behaviour, so extreme sizes are pinned
// to the nearest limit. -2.5 gives -3.
static std::int32_t round_saturated(double value) {
  // Comes first because NaN fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

// Tries the sources in the same order as rasterize_glyph: sheet cell, carried picture, then
// outline. The two must stay in step, or pixels from one source would be fitted to bounds measured
// for another.
std::expected<quirn::RasterBounds, quirn::Error> DirectWriteTextSystem::glyph_raster_bounds(
    const quirn::GlyphKey& key) {
  // Held to the end, since `font` is a reference into the state.
  std::shared_lock lock(m_state->lock);
  const FontInfo& font = m_state->font(key.font_id);
  if (atlas_cell(*m_state, font, key)) {
    // The cell's square from the design ascent down, at its em's scale.
    DWRITE_FONT_METRICS1 metrics{};
    font.face->GetMetrics(&metrics);
    const double em = static_cast<double>(key.font_size) * key.scale_factor;
    const double ascent = metrics.designUnitsPerEm == 0 ? 0.0 : em * metrics.ascent / metrics.designUnitsPerEm;
    // An em of 61.875 gives 72, the cell's own side, so the pixels can be copied unscaled; an em
    // of 16.5 gives 19.2, rounded to 19. At least 1, because rasterize_glyph refuses empty bounds.
    const std::int32_t side = std::max(1, round_saturated(em * k_emoji_cell_side / k_emoji_cell_em));
    return quirn::RasterBounds{round_saturated(0.25 * key.subpixel_x),
                               round_saturated(static_cast<double>(key.subpixel_y) - ascent), side, side};
  }
  if (key.is_emoji) {
    if (auto image = glyph_image(font, key)) {
      // The factor from picture pixels to device pixels: a picture made for 128 pixels an em, at
      // font size 32 and scale 2, gets 0.5, so a width of 136 becomes 68.
      const double f = static_cast<double>(key.font_size) * key.scale_factor / image->pixels_per_em;
      // Subtracting the scaled origin puts the picture's origin point on the glyph's position.
      return quirn::RasterBounds{round_saturated(0.25 * key.subpixel_x - f * image->origin_x),
                                 round_saturated(static_cast<double>(key.subpixel_y) - f * image->origin_y),
                                 std::max(1, round_saturated(f * image->width)),
                                 std::max(1, round_saturated(f * image->height))};
    }
  }
  // Also reached by emoji with neither cell nor picture, so colour layers and silhouettes are
  // drawn within the outline's bounds.
  return analysis_bounds(*m_state, font, key);
}

// `bounds` should be what glyph_raster_bounds gave for the same key. Emoji come out at four bytes
// a pixel from each branch; other glyphs at four with subpixel rendering, else one.
std::expected<quirn::AtlasImage, quirn::Error> DirectWriteTextSystem::rasterize_glyph(const quirn::GlyphKey& key,
                                                                                      quirn::RasterBounds bounds) {
  if (bounds.width <= 0 || bounds.height <= 0) return std::unexpected(quirn::Error(std::string(quirn::k_glyph_bounds_empty)));
  // The atlas refuses anything larger; a hostile size never reaches an allocation.
  if (bounds.width > k_max_glyph_side || bounds.height > k_max_glyph_side) {
    return std::unexpected(quirn::Error("glyph bounds are too large"));
  }
  // Taken after the size checks, so refused bounds never wait for it.
  std::shared_lock lock(m_state->lock);
  const FontInfo& font = m_state->font(key.font_id);
  quirn::AtlasImage out;
  out.width = bounds.width;
  out.height = bounds.height;
  if (!key.is_emoji) {
    auto bytes = mask(*m_state, font, key, bounds, key.subpixel_rendering);
    if (!bytes) return std::unexpected(bytes.error());
    out.bytes = std::move(*bytes);
    return out;
  }
  if (auto cell = atlas_cell(*m_state, font, key)) {
    const BgraImage* sheet = builtin_sheets().sheet(cell->sheet);
    // An undecodable sheet is an error for the glyph; it does not fall through to the sources
    // below.
    if (sheet == nullptr) return std::unexpected(quirn::Error(std::string(k_emoji_sheet_undecodable)));
    out.bytes = emoji_cell_pixels(*sheet, *cell, bounds.width, bounds.height);
    return out;
  }
  if (auto image = glyph_image(font, key)) {
    auto decoded = quirn::decode_image(image->png, quirn::ImageFormat::Png);
    // Likewise, a carried picture that fails to decode ends the call rather than trying the colour
    // layers.
    if (!decoded) return std::unexpected(quirn::Error(decoded.error()));
    // The decoder gives BGRA already, the colour sprites' own order.
    BgraImage picture{static_cast<std::int32_t>(decoded->width), static_cast<std::int32_t>(decoded->height),
                      decoded->frames.empty() ? std::vector<std::uint8_t>() : std::move(decoded->frames[0].bgra)};
    // A decoded image without frames arrives here with no pixels, and fit_picture makes it
    // transparent at the requested size.
    out.bytes = fit_picture(picture, bounds.width, bounds.height);
    return out;
  }
  // An empty result means nothing was drawn from layers, and the outline is used instead.
  if (auto layers = draw_colour_layers(*m_state, font, key, bounds)) {
    out.bytes = std::move(*layers);
    return out;
  }
  // No picture and no layers: the outline's coverage in black.
  auto coverage = mask(*m_state, font, key, bounds, false);
  if (!coverage) return std::unexpected(coverage.error());
  // Widens one coverage byte to a four-byte pixel, so this last resort has the same layout as the
  // colour pictures.
  out.bytes = silhouette(*coverage);
  return out;
}

}  // namespace veska::windows_backend
